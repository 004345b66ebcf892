"""--threads: the threaded walk alone, its curve over thread counts and its memory."""
import os
from types import SimpleNamespace

import goals
from builds import ours_cmd, program
from measure import medians, megabytes, peak_rss_kib


def long_lines(b):
    """About 200 MB of 200 KB lines: flipfields holds a line longer than its buffer whole, one
    at a time a thread."""
    line = bytearray(b"x" * 200000)
    line[::1000] = b"," * 200
    path = b.store.path("long-lines.csv")
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write((bytes(line) + b"\n") * (1000 // b.scale))
    return path


def run(b):
    """Times each command at each thread count beside wc -l, then the peak memory, then the
    goals of the threaded walk."""
    s = b.store
    short = s.generate("short.csv", 200, 8, 1)
    big = s.concatenated("big.csv", short, 5 * b.scale)  # about 1 GB
    quoted = s.generate_quoted("quoted.csv", 100 * 1000 * 1000 // b.scale, 5)
    big_quoted = s.concatenated("big-quoted.csv", quoted, 10)  # about 1 GB
    cores = len(os.sched_getaffinity(0))
    counts = sorted({n for n in (1, 2, 4, 8) if n < cores} | {cores})
    rows = (("takefield 2", "takefield", "2", big),
            ("flipfields 1 3", "flipfields", "1 3", big),
            ("takefield --quoted 2", "takefield", "--quoted 2", big_quoted),
            ("flipfields --quoted 1 3", "flipfields", "--quoted 1 3", big_quoted))
    out = s.path("threads-out.csv")
    sinks = dict(zip(goals.SINKS, ("/dev/null", out, "| cat")))
    print(f"\nThreads on {cores} cores: medians of {b.runs} runs in ms, each row one hyperfine "
          f"run with wc -l; 'default' is the program as it starts.\n")
    print("| command | to | " + " | ".join(f"{n} threads" for n in counts) +
          " | default | wc -l | default / best | default / wc -l |")
    print("|---|---|" + "---|" * (len(counts) + 5))
    ratio_best, ratio_wc = {}, {}
    for label, prog, args, file in rows:
        plain = ours_cmd(b.bindir, prog, args, "")
        for sink_name, sink in sinks.items():
            cmds = [ours_cmd(b.bindir, prog, args, f"CSVFILTERS_THREADS={n}") for n in counts]
            cmds += [plain, "wc -l"]
            t = medians(cmds, file, sink, b.runs)
            best = min(t[:len(counts)])
            ratio_best[(label, sink_name)] = t[-2] / best
            ratio_wc[(label, sink_name)] = t[-2] / t[-1]
            print(f"| {label} | {sink_name} | " + " | ".join(f"{v * 1000:.0f}" for v in t) +
                  f" | {t[-2] / best:.2f} | {t[-2] / t[-1]:.2f} |")
    if os.path.exists(out):
        os.remove(out)
    print("\n| command | peak memory, 1 thread | 2 threads | " + f"{cores} threads | "
          "a thread more |")
    print("|---|---|---|---|---|")
    per_thread = {}
    for label, prog, args, file in rows:
        argv = [program(b.bindir, prog)] + args.split()
        rss = [peak_rss_kib(["env", f"CSVFILTERS_THREADS={n}"] + argv, file) for n in (1, 2, cores)]
        per_thread[label] = (rss[2] - rss[0]) / max(cores - 1, 1)
        print(f"| {label} | {rss[0] / 1024:.2f} MiB | {rss[1] / 1024:.2f} MiB | "
              f"{rss[2] / 1024:.2f} MiB | {per_thread[label] / 1024:.2f} MiB |")
    lines = long_lines(b)
    eight = peak_rss_kib(["env", "CSVFILTERS_THREADS=8", program(b.bindir, "flipfields"), "1", "3"],
                         lines)
    print(f"\nflipfields 1 3 on {megabytes(os.path.getsize(lines))} of 200 KB lines, "
          f"8 threads: {eight / 1024:.2f} MiB")

    print()
    goals.header()
    goals.report("threads", SimpleNamespace(
        facts={}, cores=cores, threads_rows=[r[0] for r in rows], ratio_best=ratio_best,
        ratio_wc=ratio_wc, per_thread=per_thread, eight=eight))
