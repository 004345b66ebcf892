"""The goals the programs are held to: one table, each row a goal with its figure and bound."""
from dataclasses import dataclass

from builds import narrow
from measure import met

# A wall time within 5 % of the build before counts as no worse: the noise of one run.
NOISE = 1.05
# The long-line goals allow this much growth in MiB: the figures move by about that.
WOBBLE = 0.125
# The programs that must keep their memory fixed over a quote never closed.
HELD = ("takefield --quoted 1", "joinlines --quoted a a")
KEYS = (("tf2", "takefield 2"), ("ff13", "flipfields 1 3"), ("jlab", "joinlines a b"))

# What a goal that needs something the run lacks says in its place.
REASONS = {"before": "(give --before DIR)",
           "portable": "(no portable build: give --portable DIR)",
           "before_portable": "(give --before-portable DIR)",
           "csv_peers": "(none installed: Debian's miller csvtool)"}


@dataclass(frozen=True)
class Goal:
    """A row of the table: what is measured, the figure it compares and the bound."""

    section: str  # "plain", "quoted": by the full run; "threads", "options": by those flags
    name: str  # may name the run's facts: {short_mb}, {long_mb}, {peers}, {records}
    figure: object  # measurements -> (value, text shown)
    bound: float = None  # met when value <= bound; None: the value says yes or no itself
    target: str = "<= {bound}"
    needs: tuple = ()  # of before, portable, before_portable, csv_peers: else n/a
    absent: dict = None  # need -> (name, target): one row that stands for goals lacking it
    cores: int = 0  # not judged on fewer cores


def brief(label):
    """takefield 2, 200 fields -> takefield 2 (200 fields); the 8 short fields go unsaid."""
    label = label.replace(", 8 short fields", "").replace(", SSE2 scan", "")
    return label.replace(", 200 fields", " (200 fields)")


def long_line_growth(store, cases, short_mb, long_mb):
    """The peak memory on the short and the long line of each shape, and its largest growth in
    MiB; flipfields keeps a whole line, so it is left out."""
    pairs = {(n, s): (store[(n, f"one {short_mb} MB line of {s}")] / 1024,
                      store[(n, f"one {long_mb} MB line of {s}")] / 1024)
             for n, _, _ in cases if not n.startswith("flipfields")
             for s in ("many fields", "field 2 is the line")}
    parts = [f"{n}, {s}: {a:.2f} -> {b:.2f} MiB" for (n, s), (a, b) in pairs.items()]
    return max(b - a for a, b in pairs.values()), "; ".join(parts)


def shown(v, form="{:.2f}"):
    """A figure of `v`, shown as `form` writes it."""
    return v, form.format(v)


def mib(kib):
    """A figure in MiB of a memory size in KiB."""
    return kib / 1024, f"{kib / 1024:.2f} MiB"


def counted(key):
    """Instructions a byte of the count row `key`, the SSE2 scan's beside it."""
    def figure(m):
        v = m.count(key)
        return v, f"{v:.2f} (SSE2 forced: {m.count(key, narrow):.2f})"
    return figure


def walled(label, peer):
    """The wall time of group `label` over `peer` to /dev/null, the SSE2 scan's beside it."""
    def figure(m):
        v = m.wall[(label, "/dev/null", peer)]
        sse2 = m.wall[(label + ", SSE2 scan", "/dev/null", peer)]
        return v, f"{v:.2f} (SSE2 forced: {sse2:.2f})"
    return figure


def piped(label, wc):
    """Into a pipe: the wider pipe and larger writes, against the build before them."""
    def figure(m):
        v = m.wall[(label, "pipe", "before")]
        return v, f"{v:.2f} (wc -l: {m.wall[(label, 'pipe', wc)]:.2f})"
    return figure


def counts_beside(m, env, ours, theirs):
    """Whether no count of KEYS with `env` is above that of the build `theirs`, and the parts."""
    parts = [f"{n} {m.count(k, env, ours):.2f} (before {m.count(k, env, theirs):.2f})"
             for k, n in KEYS]
    ok = all(m.count(k, env, ours) <= m.count(k, env, theirs) for k, _ in KEYS)
    return ok, parts


def sse2_counts(m):
    """With the SSE2 scan forced, whether every count is no worse than before."""
    ok, parts = counts_beside(m, narrow, m.bindir, m.before)
    return ok, "; ".join(parts)


def sse2_walls(m):
    """With the SSE2 scan forced, the worst wall time over the build before."""
    ratios = [m.wall[(g, "/dev/null", "before")] for g in m.sse2_groups]
    return max(ratios), "; ".join(f"{brief(g)} {r:.2f}" for g, r in zip(m.sse2_groups, ratios))


def portable_peers(m):
    """The portable build's worst wall time over a classic peer."""
    peer_ratios = {k: v for k, v in m.port_wall.items() if k[2] == "peer"}
    worst = max(peer_ratios, key=peer_ratios.get)
    parts = [f"{brief(k[0])} / {k[1]} {v:.2f}" for k, v in peer_ratios.items()]
    return peer_ratios[worst], f"max {peer_ratios[worst]:.2f}: {'; '.join(parts)}"


def portable_before(m):
    """Whether the portable build counts no more than the one before and runs within the noise."""
    ok, parts = counts_beside(m, "", m.portable, m.before_portable)
    ratios = {k[0]: v for k, v in m.port_wall.items() if k[2] == "before"}
    parts += [f"wall {brief(g)} {r:.2f} x before" for g, r in ratios.items()]
    return ok and max(ratios.values()) <= NOISE, "; ".join(parts)


def plain_counts(m):
    """Whether every count of the plain mode is no worse than before."""
    ok, parts = counts_beside(m, "", m.bindir, m.before)
    return ok, "; ".join(parts)


def highest(store):
    """The largest peak memory in `store` ((program, case) -> KiB), naming where."""
    top = max(store, key=store.get)
    return store[top] / 1024, f"{store[top] / 1024:.2f} MiB ({top[0]}, {top[1]})"


def quoted_over_plain(key, plain):
    """On data with no quotes the quoted mode costs at most a tenth more than the plain one."""
    def figure(m):
        r = m.count(key) / m.count(plain)
        sse2 = m.count(key, narrow) / m.count(plain, narrow)
        return r, (f"{m.count(key):.2f} / {m.count(plain):.2f} = {r:.2f} "
                   f"(SSE2 forced: {sse2:.2f})")
    return figure


def fastest_peer(m):
    """takefield --quoted 2's wall time over the fastest CSV tool installed."""
    fastest = min(m.csv_peers, key=m.csv_wall.get)
    ours = m.csv_wall["takefield --quoted 2"]
    parts = [f"/ {p} {ours / m.csv_wall[p]:.3f}" for p in m.csv_peers]
    v = ours / m.csv_wall[fastest]
    return v, f"{v:.3f} (fastest: {fastest}; {'; '.join(parts)})"


def agreed(m):
    """Whether every CSV tool found the same column 2 as ours."""
    wrong = [label for label, w in m.agree if w is not None]
    return not wrong, "disagree: " + ", ".join(wrong) if wrong else "all agree"


def unclosed(m):
    """The most memory that a program of HELD took over a quote never closed."""
    top = max(HELD, key=m.unclosed_rss.get)
    parts = [f"{n} {m.unclosed_rss[n] / 1024:.2f} MiB" for n in m.unclosed_rss]
    return m.unclosed_rss[top] / 1024, f"{'; '.join(parts)} (flipfields may grow)"


def header_over(quoted, source):
    """takefield --header b's peak memory over takefield 1's on the long line from `source`: from
    a pipe less the line, which it keeps for the walk to read again."""
    def figure(m):
        h = m.header_rss[(quoted, source)]
        kept = h["line"] if source == "a pipe" else 0
        more = (h["header"] - h["number"]) / 1024 - kept
        less = f" - the line {kept:.2f}" if kept else ""
        return more, (f"{more:.2f} MiB ({h['header'] / 1024:.2f} - {h['number'] / 1024:.2f}"
                      f"{less})")
    return figure


PIPE = {"before": ("into a pipe (cat), wall / before", "<= {bounds}")}
SSE2 = {"before": ("SSE2 forced", "no worse than before")}
PORTABLE = {"portable": ("portable build", "<= {bounds} x each peer; no worse than before")}
CSV_TOOLS = {"csv_peers": ("takefield --quoted 2, wall / the fastest CSV tool", "<= {bounds}")}
MIB = "<= {bound} MiB"
BEFORE = "no worse than before"
SINKS = ("/dev/null", "a file", "a pipe")
SHORT8 = ", 8 short fields"

GOALS = [
    Goal("plain", "takefield 2, instructions / byte", counted("tf2"), 1.2),
    Goal("plain", "flipfields 1 3, instructions / byte", counted("ff13"), 2.0),
    Goal("plain", "joinlines a b, instructions / byte (both inputs)", counted("jlab"), 0.9),
    Goal("plain", "takefield 2, CR LF line ends, instructions / byte", counted("tf2crlf"), 1.8),
    Goal("plain", "takefield 2, wall / wc -l", walled("takefield 2" + SHORT8, "wc -l"), 1.0),
    Goal("plain", "flipfields 1 3, wall / wc -l", walled("flipfields 1 3" + SHORT8, "wc -l"),
         1.4),
    Goal("plain", "joinlines a b, wall / wc -l a b", walled("joinlines a b", "wc -l a b"), 1.1),
    Goal("plain", "takefield 2 into a pipe (cat), wall / before",
         piped("takefield 2" + SHORT8, "wc -l"), 0.85, needs=("before",), absent=PIPE),
    Goal("plain", "flipfields 1 3 into a pipe (cat), wall / before",
         piped("flipfields 1 3" + SHORT8, "wc -l"), 0.75, needs=("before",), absent=PIPE),
    Goal("plain", "joinlines a b into a pipe (cat), wall / before",
         piped("joinlines a b", "wc -l a b"), 0.75, needs=("before",), absent=PIPE),
    Goal("plain", "takefield 2 on 1 GB, threads, wall / wc -l",
         lambda m: shown(m.threads_wall[("takefield 2", "/dev/null", "wc")]), 0.75,
         target="<= 0.55 (both cores free), <= {bound} (shared)"),
    Goal("plain", "flipfields 1 3 on 1 GB, threads, wall / before",
         lambda m: shown(m.threads_wall[("flipfields 1 3", "/dev/null", "before")]), 0.65,
         needs=("before",)),
    Goal("plain", "peak memory with threads",
         lambda m: mib(max(m.threads_rss[(l, "threads")] for l in m.threads_rows)), 4,
         target=MIB),
    Goal("plain", "peak memory into a pipe, one thread",
         lambda m: mib(max(m.threads_rss[(l, "one, pipe")] for l in m.threads_rows)), 2,
         target=MIB),
    Goal("plain", "instructions / byte, 2 threads / one",
         lambda m: shown(max(m.threads_count[(l, "two")] / m.threads_count[(l, "one")]
                             for l in m.threads_rows), "{:.3f}"), 1.03),
    # No worse than before: instruction counts exactly, wall within the noise.
    Goal("plain", "SSE2 forced, instructions / byte", sse2_counts, target=BEFORE,
         needs=("before",), absent=SSE2),
    Goal("plain", "SSE2 forced, wall ours / before", sse2_walls, NOISE,
         target=BEFORE + " (<= {bound})", needs=("before",), absent=SSE2),
    Goal("plain", "portable build, wall / each peer (cut, mawk, paste)", portable_peers, 0.5,
         needs=("portable",), absent=PORTABLE),
    Goal("plain", "portable build", portable_before, target=BEFORE,
         needs=("portable", "before_portable"), absent=PORTABLE),
    Goal("plain", "peak memory, max over programs and inputs", lambda m: highest(m.rss), 2,
         target=MIB),
    Goal("plain", "peak memory fixed for long lines ({short_mb} MB -> {long_mb} MB line)",
         lambda m: long_line_growth(m.rss, m.memory_cases, m.short_mb, m.long_mb), WOBBLE,
         target="no growth"),
    Goal("plain", "takefield --header b, a {long_mb} MB first line from a file, peak memory "
         "over takefield 1", header_over(False, "a file"), 1, target=MIB),
    Goal("plain", "the same from a pipe, over takefield 1 and the line",
         header_over(False, "a pipe"), 1, target=MIB),

    Goal("quoted", "takefield --quoted 2, instructions / byte, 8 short fields (no quotes)",
         quoted_over_plain("qtf2", "tf2"), 1.1, target="<= {bound} x takefield 2"),
    Goal("quoted", "flipfields --quoted 1 3, instructions / byte, 8 short fields (no quotes)",
         quoted_over_plain("qff13", "ff13"), 1.1, target="<= {bound} x flipfields 1 3"),
    Goal("quoted", "joinlines --quoted a b, instructions / byte, 8 short fields (no quotes)",
         quoted_over_plain("qjlab", "jlab"), 1.1, target="<= {bound} x joinlines a b"),
    Goal("quoted", "plain mode, instructions / byte", plain_counts, target=BEFORE,
         needs=("before",)),
    Goal("quoted", "takefield --quoted 2, quote-heavy, instructions / byte",
         counted("qtf2heavy"), 2.0),
    Goal("quoted", "flipfields --quoted 1 3, quote-heavy, instructions / byte",
         counted("qff13heavy"), 3.0),
    Goal("quoted", "takefield --quoted 2, quote-heavy, wall / wc -l",
         walled("takefield --quoted 2, quote-heavy", "wc -l"), 1.6),
    Goal("quoted", "takefield --quoted 2, quote-heavy, wall / the fastest of {peers}",
         fastest_peer, 0.1, needs=("csv_peers",), absent=CSV_TOOLS),
    Goal("quoted", "the same column 2 as each of them, first {records} records", agreed,
         target="all agree", needs=("csv_peers",), absent=CSV_TOOLS),
    Goal("quoted", "peak memory, quoted mode, max over programs and inputs",
         lambda m: highest(m.qrss), 2, target=MIB),
    Goal("quoted",
         "peak memory fixed for long lines, quoted mode ({short_mb} MB -> {long_mb} MB line)",
         lambda m: long_line_growth(m.qrss, m.quoted_cases, m.short_mb, m.long_mb), WOBBLE,
         target="no growth"),
    Goal("quoted", "takefield --quoted --header b, a {long_mb} MB first line from a file, peak "
         "memory over takefield --quoted 1", header_over(True, "a file"), 1, target=MIB),
    Goal("quoted", "the same from a pipe, over takefield --quoted 1 and the line",
         header_over(True, "a pipe"), 1, target=MIB),
    Goal("quoted", f"peak memory, a quote never closed then 1 GB ({', '.join(HELD)})", unclosed,
         2, target=MIB),
] + [
    Goal("threads", "default / best thread count, into " + sink,
         lambda m, sink=sink: shown(max(m.ratio_best[(l, sink)] for l in m.threads_rows)),
         1.10, target="<= {bound:.2f}")
    for sink in SINKS
] + [
    Goal("threads", label + ", wall / wc -l",
         lambda m, label=label: shown(m.ratio_wc[(label, "/dev/null")]), 0.40,
         target="<= {bound:.2f} ({cores} or more cores)", cores=8)
    for label in ("takefield --quoted 2", "flipfields --quoted 1 3")
] + [
    Goal("threads", "peak memory a thread more", lambda m: mib(max(m.per_thread.values())), 3,
         target=MIB),
    Goal("threads", "flipfields 1 3, 200 KB lines, 8 threads", lambda m: mib(m.eight), 32,
         target=MIB),
] + [
    Goal("options", f"{option}, wall / the default (--unquote: / --quoted), one thread, max",
         lambda m, option=option: shown(max(v for k, v in m.ratio.items() if k[1] == option)),
         bound, target="<= {bound:.2f}")
    for option, bound in (("--lf", 1.05), ("--separator", 1.05), ("--unquote", 1.10))
]


def header():
    """The head of the table of goals."""
    print("| goal | target | measured | met |")
    print("|---|---|---|---|")


def report(section, m):
    """Prints a row for each goal of `section`, judged on the measurements `m`; goals that lack
    what they need and share a row in its place print it once."""
    goals = [g for g in GOALS if g.section == section]
    last = None
    for g in goals:
        missing = next((n for n in g.needs if not getattr(m, n)), None)
        if missing:
            stand_in = (g.absent or {}).get(missing)
            if stand_in is None:
                row = (g.name, g.target.format(bound=g.bound, cores=g.cores))
            else:
                bounds = ", ".join(f"{x.bound}" for x in goals if x.bound is not None and
                                   (x.absent or {}).get(missing) is stand_in)
                row = (stand_in[0], stand_in[1].format(bounds=bounds))
            if row != last:
                print(f"| {row[0].format(**m.facts)} | {row[1]} | {REASONS[missing]} | n/a |")
            last = row
            continue
        last = None
        value, text = g.figure(m)
        if m.cores < g.cores:
            verdict = "n/a: fewer cores"
        else:
            verdict = met(value if g.bound is None else value <= g.bound)
        print(f"| {g.name.format(**m.facts)} | {g.target.format(bound=g.bound, cores=g.cores)} "
              f"| {text} | {verdict} |")
