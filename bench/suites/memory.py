"""Peak memory of the full run, with --header on a long first line, and the threads over its 1 GB
input."""
import os
import shlex

from builds import ours_cmd, program
from measure import instructions, medians, megabytes, peak_rss_kib

# One thread: the memory of the threads over a large file is measured with them.
ONE_THREAD = "CSVFILTERS_THREADS=1"
ONE = ["env", ONE_THREAD]
THREADS_ROWS = (("takefield 2", "takefield", "2"), ("flipfields 1 3", "flipfields", "1 3"))


def one_line(block):
    """The block with its line feeds made commas."""
    return block.replace(b"\n", b",")


def one_field(block):
    """The block with its line feeds and commas made full stops."""
    return block.replace(b"\n", b".").replace(b",", b".")


def long_lines(b, short):
    """A single line of the short data with its line feeds made commas (many fields), and one
    whose field 2 is nearly all of it; each of 2 MB and of 200 MB (20 MB with --quick):
    {(shape, MB): path}, the short and the long size."""
    short_mb, long_mb = 2, 200 // b.scale
    lines = {}
    for shape, change, prefix in (("many fields", one_line, b""),
                                  ("field 2 is the line", one_field, b"a,b,")):
        for mb in (short_mb, long_mb):
            tag = "many" if shape == "many fields" else "huge"
            lines[(shape, mb)] = b.store.derived(f"line-{tag}-{mb:g}.csv", short,
                                                 int(mb * 1000 * 1000), change, prefix)
    return lines, short_mb, long_mb


def cases(bindir, quoted):
    """(name, argv, whether it reads two files) of each program measured, plain or quoted."""
    if quoted:
        return (
            ("takefield --quoted 2", [program(bindir, "takefield"), "--quoted", "2"], False),
            ("flipfields --quoted 1 3", [program(bindir, "flipfields"), "--quoted", "1", "3"],
             False),
            ("joinlines --quoted a b", [program(bindir, "joinlines"), "--quoted"], True))
    return (
        ("takefield 2", ONE + [program(bindir, "takefield"), "2"], False),
        ("flipfields 1 3", ONE + [program(bindir, "flipfields"), "1", "3"], False),
        ("joinlines a b", [program(bindir, "joinlines")], True))


def by_input(cases, inputs, store):
    """Peak memory of each case on each input: (label, (file, second file for joinlines))."""
    print("\n| program | " + " | ".join(f"peak RSS, {label}" for label, _ in inputs) + " |")
    print("|---|" + "---|" * len(inputs))
    for name, argv, paired in cases:
        sizes = [peak_rss_kib(argv + [a, b], None) if paired else peak_rss_kib(argv, a)
                 for _, (a, b) in inputs]
        for (label, _), size in zip(inputs, sizes):
            store[(name, label)] = size
        print(f"| {name} | " + " | ".join(f"{v / 1024:.2f} MiB" for v in sizes) + " |")


def on_long_lines(cases, lines, short_mb, long_mb, store):
    """Peak memory on the single lines, but flipfields', which keeps a whole line."""
    print(f"\n| program | one line of | peak RSS, {short_mb} MB line | "
          f"peak RSS, {long_mb} MB line |")
    print("|---|---|---|---|")
    for name, argv, paired in cases:
        if name.startswith("flipfields"):
            continue
        for shape in ("many fields", "field 2 is the line"):
            sizes = []
            for mb in (short_mb, long_mb):
                path = lines[(shape, mb)]
                sizes.append(peak_rss_kib(argv + [path, path], None) if paired
                             else peak_rss_kib(argv, path))
            store[(name, f"one {short_mb} MB line of {shape}")] = sizes[0]
            store[(name, f"one {long_mb} MB line of {shape}")] = sizes[1]
            print(f"| {name} | {shape} | {sizes[0] / 1024:.2f} MiB | "
                  f"{sizes[1] / 1024:.2f} MiB |")
    print("(flipfields keeps the whole line it exchanges in: its memory grows with the longest "
          "line, by design)")


def with_header(bindir, path, quoted, store):
    """Peak memory of takefield --header b beside takefield 1, the same column by number, on
    the single line at `path` whose field 2 is nearly all of it, from the file and from a pipe
    (cat), one thread; store[(quoted, source)] = {"header": KiB, "number": KiB, "line": MiB}.
    From a file --header holds none of the line; from a pipe it holds the bytes it read, which
    the walk then reads again."""
    q = ["--quoted"] if quoted else []
    name = "takefield " + ("--quoted " if quoted else "")
    line_mib = os.path.getsize(path) / (1 << 20)
    print(f"\n| command | first line of {megabytes(os.path.getsize(path))}, from | "
          f"peak RSS, {name}--header b | peak RSS, {name}1 | more |")
    print("|---|---|---|---|---|")
    for source in ("a file", "a pipe"):
        sizes = {}
        for key, args in (("header", q + ["--header", "b"]), ("number", q + ["1"])):
            argv = ONE + [program(bindir, "takefield")] + args
            if source == "a pipe":
                argv = ["sh", "-c", "cat | " + shlex.join(argv)]
            sizes[key] = peak_rss_kib(argv, path)
        store[(quoted, source)] = dict(sizes, line=line_mib)
        print(f"| {name}--header b | {source} | {sizes['header'] / 1024:.2f} MiB | "
              f"{sizes['number'] / 1024:.2f} MiB | "
              f"{(sizes['header'] - sizes['number']) / 1024:.2f} MiB |")
    print(f"(from a pipe --header keeps the bytes it read for the walk: the line, "
          f"{line_mib:.2f} MiB)")


def threads(b, big, short):
    """takefield 2 and flipfields 1 3 on the 1 GB file as they start by default (a thread for
    each processor) beside CSVFILTERS_THREADS=1, wc -l and the build before, to /dev/null and
    into a pipe; the peak memory of each way; and the instructions a byte of two threads
    against one (callgrind counts every thread's), on a 20 MB head, above the size from which
    threads start. (wall ratios, peak memory, counts)."""
    wall, rss, count = {}, {}, {}
    print(f"\n### Threads: {megabytes(os.path.getsize(big))}, {os.cpu_count()} processors\n")
    print("| command | to | threads ms | one thread ms | wc -l ms | before ms | "
          "threads / wc -l | threads / one | threads / before |")
    print("|---|---|---|---|---|---|---|---|---|")
    for label, prog, args in THREADS_ROWS:
        cmds = [ours_cmd(b.bindir, prog, args, ""), ours_cmd(b.bindir, prog, args, ONE_THREAD),
                "wc -l"] + ([ours_cmd(b.before, prog, args, "")] if b.before else [])
        for sink_name, sink in (("/dev/null", "/dev/null"), ("pipe", "| cat")):
            t = medians(cmds, big, sink, b.runs)
            before = t[3] if b.before else None
            for key, v in (("wc", t[0] / t[2]), ("one", t[0] / t[1]),
                           ("before", t[0] / before if before else None)):
                wall[(label, sink_name, key)] = v
            print(f"| {label} | {sink_name} | {t[0] * 1000:.0f} | {t[1] * 1000:.0f} | "
                  f"{t[2] * 1000:.0f} | {'-' if before is None else f'{before * 1000:.0f}'} | "
                  f"{t[0] / t[2]:.2f} | {t[0] / t[1]:.2f} | "
                  f"{'-' if before is None else f'{t[0] / before:.2f}'} |")
        argv = [program(b.bindir, prog)] + args.split()
        rss[(label, "threads")] = peak_rss_kib(argv, big)
        rss[(label, "one")] = peak_rss_kib(ONE + argv, big)
        # Into a pipe: the largest of the processes, ours or cat (about 1 MiB).
        rss[(label, "one, pipe")] = peak_rss_kib(
            ["sh", "-c", f"{ONE_THREAD} {ours_cmd(b.bindir, prog, args, '')} | cat >/dev/null"],
            big)
    twenty = b.store.head("threads-20MB.csv", short, 20 * 1000 * 1000)
    print("\n| command | peak memory, threads | one thread | one thread, into a pipe | "
          "instructions / byte, 2 threads | one thread |")
    print("|---|---|---|---|---|---|")
    for label, prog, args in THREADS_ROWS:
        argv = [program(b.bindir, prog)] + args.split()
        size = os.path.getsize(twenty)
        for key, env in (("two", "CSVFILTERS_THREADS=2"), ("one", ONE_THREAD)):
            count[(label, key)] = instructions(argv, twenty, env) / size
        print(f"| {label} | {rss[(label, 'threads')] / 1024:.2f} MiB | "
              f"{rss[(label, 'one')] / 1024:.2f} MiB | "
              f"{rss[(label, 'one, pipe')] / 1024:.2f} MiB | "
              f"{count[(label, 'two')]:.2f} | {count[(label, 'one')]:.2f} |")
    return wall, rss, count


def unclosed(b, path):
    """Peak memory on `a,"` before the 1 GB input: a quote never closed, so that field 1 runs
    to the end of the input, over commas and line feeds."""
    print("\n| program | peak RSS, a quote never closed, then 1 GB |")
    print("|---|---|")
    held = (
        ("takefield --quoted 1", [program(b.bindir, "takefield"), "--quoted", "1"], False),
        ("joinlines --quoted a a", [program(b.bindir, "joinlines"), "--quoted"], True),
        ("flipfields --quoted 1 3", [program(b.bindir, "flipfields"), "--quoted", "1", "3"],
         False))
    found = {}
    for name, argv, paired in held:
        size = (peak_rss_kib(argv + [path, path], None) if paired
                else peak_rss_kib(argv, path))
        found[name] = size
        print(f"| {name} | {size / 1024:.2f} MiB |")
    print("(flipfields gathers the record it exchanges in: here one of the whole input)")
    return found
