"""The full run: wall time beside the peers, the counts, the portable build, memory, goals."""
import csv
import io
import os
import shlex
import shutil
import subprocess
from types import SimpleNamespace

import goals
from builds import mawk_swap, narrow, no_bmi2, ours_cmd, reads_quoted, scans
from measure import machine, medians, megabytes, met, ratio
from suites import counts, memory


def wall_groups(b, f):
    """(label, input, program, arguments, setting, [(peer label, peer command, kind)]) of the
    plain and of the quoted mode; kind is "peer" for a classic tool, "wc" for wc -l, "plain"
    for the plain mode of the same program. Commands read standard input unless they name
    their files."""
    ab = f"{shlex.quote(f.left)} {shlex.quote(f.right)}"
    wc_in = ("wc -l", "wc -l", "wc")
    wc_ab = ("wc -l a b", f"wc -l {ab}", "wc")
    cut = ("cut -d, -f3", "cut -d, -f3", "peer")
    mawk_print = ("mawk print $3", "mawk -F, '{print $3}'", "peer")
    swap = ("mawk swap", mawk_swap, "peer")
    paste = ("paste -d, a b", f"paste -d, {ab}", "peer")
    short = f.short
    plain = [
        ("takefield 2, 8 short fields", short, "takefield", "2", "", [cut, mawk_print, wc_in]),
        ("takefield 2, 8 short fields, SSE2 scan", short, "takefield", "2", narrow,
         [cut, wc_in]),
        ("takefield 2, 200 fields", f.wide, "takefield", "2", "", [cut]),
        ("flipfields 1 3, 8 short fields", short, "flipfields", "1 3", "", [swap, wc_in]),
        ("flipfields 1 3, 8 short fields, SSE2 scan", short, "flipfields", "1 3", narrow,
         [swap, wc_in]),
        ("flipfields 1 3, 200 fields", f.wide, "flipfields", "1 3", "", [swap]),
        ("joinlines a b", None, "joinlines", ab, "", [paste, wc_ab]),
        ("joinlines a b, SSE2 scan", None, "joinlines", ab, narrow, [paste, wc_ab]),
    ]
    # The quoted mode: on the quote-heavy data beside wc -l, and on the data above (no quotes
    # in it) beside the plain mode of the same program.
    plain_tf = ("takefield 2", ours_cmd(b.bindir, "takefield", "2", ""), "plain")
    plain_ff = ("flipfields 1 3", ours_cmd(b.bindir, "flipfields", "1 3", ""), "plain")
    plain_jl = ("joinlines a b", ours_cmd(b.bindir, "joinlines", ab, ""), "plain")
    quoted = f.quoted
    quoted_groups = [
        ("takefield --quoted 2, quote-heavy", quoted, "takefield", "--quoted 2", "", [wc_in]),
        ("takefield --quoted 2, quote-heavy, SSE2 scan", quoted, "takefield", "--quoted 2",
         narrow, [wc_in]),
        ("flipfields --quoted 1 3, quote-heavy", quoted, "flipfields", "--quoted 1 3", "",
         [wc_in]),
        ("takefield --quoted 2, 8 short fields", short, "takefield", "--quoted 2", "",
         [plain_tf, wc_in]),
        ("flipfields --quoted 1 3, 8 short fields", short, "flipfields", "--quoted 1 3", "",
         [plain_ff, wc_in]),
        ("joinlines --quoted a b", None, "joinlines", "--quoted " + ab, "", [plain_jl, wc_ab]),
    ]
    return plain, quoted_groups


def wall_times(b, groups):
    """Times each group's command and its peers, and the build before, to /dev/null, a file
    and (with the scan taken by default) a pipe: {(label, sink, peer label): ours/peer}."""
    wall = {}
    out_file = shlex.quote(b.store.path("out.tmp"))
    print("| command | peer | to | ours s | peer s | ours/peer |")
    print("|---|---|---|---|---|---|")
    for label, stdin, prog, args, env, peers in groups:
        if b.before and ("--quoted" not in args or reads_quoted(b.before)):
            peers = peers + [("before", ours_cmd(b.before, prog, args, env), "before")]
        # Into a pipe only with the scan taken by default: the pipe bounds it, not the scan.
        sinks = [("/dev/null", "/dev/null"), ("file", out_file)] + ([("pipe", "| cat")]
                                                                   if not env else [])
        for sink_name, sink in sinks:
            times = medians([ours_cmd(b.bindir, prog, args, env)] + [c for _, c, _ in peers],
                            stdin, sink, b.runs)
            for (peer_label, _, _), t in zip(peers, times[1:]):
                wall[(label, sink_name, peer_label)] = ratio(times[0], t)
                print(f"| {label} | {peer_label} | {sink_name} | {times[0]:.3f} | {t:.3f} | "
                      f"{ratio(times[0], t):.2f} |")
    os.remove(b.store.path("out.tmp"))
    return wall


def csv_values(output):
    """The records of a one-column CSV output, each as its value (quotes undone, CR LF inside a
    value made LF): how two outputs are compared whatever their quoting and line ends."""
    rows = csv.reader(io.StringIO(output.decode("utf-8"), newline=""))
    return [",".join(r).replace("\r\n", "\n") for r in rows]


def agreement(commands, sample):
    """Runs each (label, command) on `sample` and holds its values against the first's: a list
    of (label, None if they agree, else what differs)."""
    def run(command):
        with open(sample, "rb") as i:
            return subprocess.run(command, shell=True, stdin=i, capture_output=True)

    want = csv_values(run(commands[0][1]).stdout)
    found = []
    for label, command in commands[1:]:
        done = run(command)
        if done.returncode != 0:
            found.append((label, f"status {done.returncode}: {done.stderr.decode()[:200]!r}"))
            continue
        got = csv_values(done.stdout)
        wrong = [k for k, (a, b) in enumerate(zip(want, got)) if a != b]
        if len(got) != len(want):
            wrong.append(min(len(got), len(want)))
        if not wrong:
            found.append((label, None))
            continue
        k = wrong[0]
        first = (f"record {k + 1}: ours {want[k]!r}, theirs {got[k]!r}"
                 if k < min(len(got), len(want)) else "")
        found.append((label, f"{len(want)} records, theirs {len(got)}; "
                             f"{len(wrong)} differ; {first}"))
    return found


# Miller's CSV reader refuses a line of more or fewer fields than the first (the data has 5 to
# 8) unless told it may: --allow-ragged-csv-input, which then names the fields 1, 2, ... of each
# line as --implicit-csv-header does.
CSV_PEERS = [
    ("mlr cut -f 3", "mlr", "mlr --csv --implicit-csv-header --allow-ragged-csv-input "
                            "--headerless-csv-output cut -f 3"),
    ("csvtool col 3", "csvtool", "csvtool col 3 -"),
    ("Python csv", "python3", "python3 -c " + shlex.quote(
        'import csv, sys; sys.stdin.reconfigure(newline=""); '
        'sys.stdout.reconfigure(newline=""); '
        "csv.writer(sys.stdout).writerows(r[2:3] for r in csv.reader(sys.stdin))")),
]


def beside_csv_tools(b, quoted):
    """Column 2 of the quote-heavy data by ours and by each CSV tool installed: first whether
    they agree, then their times. (peer labels, agreement, records compared, times by label)."""
    missing = [tool for _, tool, _ in CSV_PEERS if not shutil.which(tool)]
    peers = [(label, command) for label, tool, command in CSV_PEERS if tool not in missing]
    ours = ("takefield --quoted 2", ours_cmd(b.bindir, "takefield", "--quoted 2", ""))
    sample = b.store.generate_quoted("sample-quoted.csv", 1, 5)  # the first 2000 records
    agree = agreement([ours] + peers, sample)
    print(f"\nThe quoted mode beside CSV tools: column 2 of the quote-heavy data, "
          f"{megabytes(os.path.getsize(quoted))}, in one hyperfine run, to /dev/null" +
          (f" (not installed: {', '.join(missing)}; Debian: miller csvtool)" if missing else ""))
    with open(sample, newline="") as f:
        records = sum(1 for _ in csv.reader(f))
    print(f"Same values as takefield --quoted 2 on the first {records} records "
          "(each output read as CSV, CR LF inside a value taken as LF):")
    for label, wrong in agree:
        print(f"- {label}: {'yes' if wrong is None else 'NO: ' + wrong}")
    timed = [ours, ("takefield 2 (plain mode)", ours_cmd(b.bindir, "takefield", "2", ""))] + peers
    times = medians([c for _, c in timed], quoted, "/dev/null", b.runs)
    print("\n| command | s | takefield --quoted 2 / this |")
    print("|---|---|---|")
    for (label, _), t in zip(timed, times):
        print(f"| {label} | {t:.3f} | {times[0] / t:.3f} |")
    return [label for label, _ in peers], agree, records, dict(zip([l for l, _ in timed], times))


def portable_times(b, groups):
    """The portable build beside the peers (and its build before), to /dev/null, with the
    scan taken by default: {(label, peer label, kind): portable/peer}."""
    port_wall = {}
    print("\n| portable build: command | peer | portable s | peer s | portable/peer |")
    print("|---|---|---|---|---|")
    for label, stdin, prog, args, env, peers in groups:
        if env:
            continue
        if b.before_portable:
            peers = peers + [("portable before", ours_cmd(b.before_portable, prog, args, ""),
                              "before")]
        times = medians([ours_cmd(b.portable, prog, args, "")] + [c for _, c, _ in peers],
                        stdin, "/dev/null", b.runs)
        for (peer_label, _, kind), t in zip(peers, times[1:]):
            port_wall[(label, peer_label, kind)] = times[0] / t
            print(f"| {label} | {peer_label} | {times[0]:.3f} | {t:.3f} | {times[0] / t:.2f} |")
    return port_wall


def quoted_shares(path):
    """What the quote-heavy data holds, as Python's csv module reads the file `path`."""
    with open(path, newline="") as f:
        records = list(csv.reader(f))
    fields = [x for r in records for x in r]
    share = {what: sum(what in x for x in fields) / len(fields) for what in (",", "\n", '"')}
    size = os.path.getsize(path)
    return (f"{len(fields) / len(records):.2f} fields a record, {size / len(fields):.1f} bytes "
            f"a field with its quotes and comma; fields with a comma {share[',']:.1%}, "
            f"a line feed {share[chr(10)]:.2%}, a quote (written \"\") {share[chr(34)]:.2%}")


def plain_also(m):
    """Counts of more rows of the plain mode, each no worse than before."""
    print("\nAlso reported, instructions / byte (no worse than before):\n")
    print("| command | ours | before | met |")
    print("|---|---|---|---|")
    for key, name in (("tf0", "takefield 0"), ("tf7", "takefield 7 (the last of eight)"),
                      ("tf2wide", "takefield 2, 200 fields"),
                      ("ff13wide", "flipfields 1 3, 200 fields")):
        for env in ("", narrow):
            v, b = m.count(key, env), m.count(key, env, m.before) if m.before else None
            print(f"| {name}, {scans[env]} | {v:.2f} | {'-' if b is None else f'{b:.2f}'} | "
                  f"{met(None if b is None else v <= b)} |")


def quoted_also(m):
    """Figures of the quoted mode that no goal bounds."""
    print("\nAlso reported, the quoted mode:\n")
    print("| what | measured |")
    print("|---|---|")
    for label, plain in (("takefield --quoted 2, 8 short fields", "takefield 2"),
                         ("flipfields --quoted 1 3, 8 short fields", "flipfields 1 3"),
                         ("joinlines --quoted a b", "joinlines a b")):
        print(f"| {goals.brief(label)}, wall / {plain} (no quotes in the data) | "
              f"{m.wall[(label, '/dev/null', plain)]:.2f} |")
    label = "flipfields --quoted 1 3, quote-heavy"
    print(f"| {label}, wall / wc -l | {m.wall[(label, '/dev/null', 'wc -l')]:.2f} |")
    for key, name in (("qtf2heavy", "takefield --quoted 2"), ("qff13heavy",
                                                              "flipfields --quoted 1 3")):
        print(f"| {name}, quote-heavy, instructions / byte, AVX2 with BMI2 off | "
              f"{m.count(key, no_bmi2):.2f} |")
    print(f"| joinlines --quoted a a, quote-heavy, instructions / byte (both inputs) | "
          f"{m.count('qjlheavy'):.2f} |")
    print(f"| takefield 2 (plain mode) on the quote-heavy data, instructions / byte | "
          f"{m.count('tf2heavy'):.2f} |")
    print(f"| wc -l on the quote-heavy data, instructions / byte | "
          f"{m.counts[('wc', 'heavy')]:.2f} |")
    print(f"| the quote-heavy data | {quoted_shares(m.heavy)} |")


def run(b):
    """Everything but --scale and --threads, then the goals (with --quoted-only, the quoted
    mode's measurements and the counts of the plain mode they are held against)."""
    s = b.store
    f = SimpleNamespace(short=s.generate("short.csv", 200, 8, 1),
                        wide=s.generate("wide.csv", 100, 200, 2),
                        left=s.generate("left.csv", 100, 8, 3),
                        right=s.generate("right.csv", 100, 8, 4))
    small = s.derived("small.csv", f.short, 1000 * 1000)
    big = s.concatenated("big.csv", f.short, 5 * b.scale)  # about 1 GB
    f.quoted = s.generate_quoted("quoted.csv", 100 * 1000 * 1000 // b.scale, 5)  # about 100 MB
    plain_groups, quoted_groups = wall_groups(b, f)

    machine()
    print(f"programs: {b.bindir}" + (f"; before: {b.before}" if b.before else "") +
          (f"; portable: {b.portable}" if b.portable else "") +
          (f"; portable before: {b.before_portable}" if b.before_portable else ""))
    print(f"data: {s.folder}{' (quick: a tenth)' if b.quick else ''}; {b.runs} runs each; "
          "median seconds" + ("; the quoted mode only" if b.quoted_only else "") + "\n")
    m = SimpleNamespace(before=b.before, portable=b.portable, before_portable=b.before_portable,
                        bindir=b.bindir, cores=len(os.sched_getaffinity(0)),
                        sse2_groups=[g[0] for g in plain_groups if g[4] == narrow])
    m.wall = wall_times(b, ([] if b.quoted_only else plain_groups) + quoted_groups)
    m.csv_peers, m.agree, records, m.csv_wall = beside_csv_tools(b, f.quoted)

    columns = ([("before", b.before)] if b.before else []) + [("ours", b.bindir)]
    if b.portable:
        columns += ([("portable before", b.before_portable)] if b.before_portable else [])
        columns += [("portable", b.portable)]
    rows, m.counts, files = counts.count_all(b, columns)
    m.heavy = files["heavy"]
    m.count = lambda key, env="", d=b.bindir: m.counts.get((key, env, d))
    names = [label for label, _ in columns]
    counts.print_counts(b, columns, rows, m.counts,
                        [(f"{x}/{y}", names.index(x), names.index(y))
                         for x, y in (("ours", "before"), ("portable", "portable before"))
                         if x in names and y in names])
    m.port_wall = portable_times(b, plain_groups) if b.portable and not b.quoted_only else {}

    big_b = s.concatenated("big-b.csv", f.right, 10 * b.scale)
    lines, m.short_mb, m.long_mb = memory.long_lines(b, f.short)
    m.facts = {"short_mb": m.short_mb, "long_mb": m.long_mb, "peers": ", ".join(m.csv_peers),
               "records": records}
    m.rss = {}  # (program, case) -> KiB
    m.header_rss = {}  # (quoted, source) -> KiB with --header and by number, MiB of the line
    huge_line = lines[("field 2 is the line", m.long_mb)]
    m.memory_cases = memory.cases(b.bindir, quoted=False)
    m.threads_rows = [label for label, _, _ in memory.THREADS_ROWS]
    if not b.quoted_only:
        memory.by_input(m.memory_cases, [("1 MB input", (small, small)),
                                         ("1 GB input", (big, big_b))], m.rss)
        memory.on_long_lines(m.memory_cases, lines, m.short_mb, m.long_mb, m.rss)
        memory.with_header(b.bindir, huge_line, False, m.header_rss)
        m.threads_wall, m.threads_rss, m.threads_count = memory.threads(b, big, f.short)

    # The quoted mode: the same inputs (no quotes in them), 1 GB of the quote-heavy data
    # (copies of quoted.csv end to end), and a quote never closed before the 1 GB input.
    m.qrss = {}
    big_quoted = s.concatenated("big-quoted.csv", f.quoted, 10)
    unclosed = s.derived("unclosed.csv", big, os.path.getsize(big), prefix=b'a,"')
    m.quoted_cases = memory.cases(b.bindir, quoted=True)
    print("\nThe quoted mode:")
    memory.by_input(m.quoted_cases, [("1 MB input", (small, small)),
                                     ("1 GB input", (big, big_b)),
                                     ("1 GB quote-heavy input", (big_quoted, big_quoted))], m.qrss)
    memory.on_long_lines(m.quoted_cases, lines, m.short_mb, m.long_mb, m.qrss)
    memory.with_header(b.bindir, huge_line, True, m.header_rss)
    m.unclosed_rss = memory.unclosed(b, unclosed)

    print("\n## Goals\n")
    if b.quick:
        print("(--quick: counts on 1 MB, where start-up weighs more, and times of a few "
              "milliseconds, which move a lot: this checks the script, it measures nothing)\n")
    goals.header()
    if not b.quoted_only:
        goals.report("plain", m)
    goals.report("quoted", m)
    if not b.quoted_only:
        plain_also(m)
    quoted_also(m)
