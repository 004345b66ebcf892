"""--scale: how the cost of each program and its peer grows with the input, 1 MB to 10 GB."""
import os
import platform
import shlex
import subprocess
import time

from builds import ROOT, mawk_swap, program
from data import GB
from measure import evict, machine, medians, megabytes, peak_rss_kib, resident


def scale_chart(results, labels, path):
    """Seconds per GB against the bytes read, one line per command (ours solid, the peers
    dashed, wc -l dotted), drawn by gnuplot as SVG; log scales, as both span decades."""
    colours = {"takefield 2": "#1b6ac9", "cut -d, -f3": "#1b6ac9",
               "flipfields 1 3": "#c8371d", "mawk swap": "#c8371d",
               "joinlines a b": "#2e8b3a", "paste -d, a b": "#2e8b3a",
               "wc -l": "#555555", "wc -l a b": "#9a9a9a"}
    style = {"ours": "dt 1 pt 7", "peer": "dt 2 pt 6", "floor": "dt 3 pt 1"}
    script = ['set terminal svg name "seconds_per_GB" size 860,500 dynamic font "sans,12" '
              'background rgb "white"',
              f'set output "{path}"', "set logscale xy", "set grid",
              'set xlabel "input read (file in the page cache)"',
              'set ylabel "seconds per GB (median of the runs)"',
              "set xtics (" + ", ".join(f'"{l}" {s:g}' for l, s in labels) + ")",
              'set format y "%g"', "set key outside right top",
              f"set xrange [{labels[0][1] / 2:g}:{labels[-1][1] * 2:g}]"]
    plots = []
    for i, name in enumerate(dict.fromkeys(r["command"] for r in results)):
        rows = [r for r in results if r["command"] == name]
        script += [f"$d{i} << EOD"] + [f"{r['bytes']} {r['per_gb']}" for r in rows] + ["EOD"]
        plots.append(f'$d{i} with linespoints lw 2 {style[rows[0]["kind"]]} '
                     f'lc rgb "{colours[name]}" title "{name}"')
    script.append("plot " + ", \\\n     ".join(plots))
    subprocess.run(["gnuplot"], input="\n".join(script) + "\n", text=True, check=True)


def groups(bindir, one, a, b):
    """(files read, standard input, [(name, argv, kind)]) of each hyperfine run at one size;
    the first peer of each is the one ours/peer is taken against."""
    swap = shlex.split(mawk_swap)
    return [
        ([one], one, [("takefield 2", [program(bindir, "takefield"), "2"], "ours"),
                      ("cut -d, -f3", ["cut", "-d,", "-f3"], "peer"),
                      ("wc -l", ["wc", "-l"], "floor")]),
        ([one], one, [("flipfields 1 3", [program(bindir, "flipfields"), "1", "3"], "ours"),
                      ("mawk swap", swap, "peer")]),
        ([a, b], None, [("joinlines a b", [program(bindir, "joinlines"), a, b], "ours"),
                        ("paste -d, a b", ["paste", "-d,", a, b], "peer"),
                        ("wc -l a b", ["wc", "-l", a, b], "floor")]),
    ]


def measure_sizes(b, sizes, short, left, right):
    """Times and peak memory of every command at every size, on inputs grown from the files
    `short`, `left` and `right`: (results, the least share of a file found in the page cache)."""
    s = b.store
    results, least = [], 1.0
    for label, size in sizes:
        tag = label.replace(" ", "")
        # The 1 GB input is the one the other measurements take.
        one = s.grown("big.csv" if size == GB else f"scale-{tag}.csv", short, size)
        a = s.grown(f"scale-{tag}-a.csv", left, size // 2)
        bb = s.grown(f"scale-{tag}-b.csv", right, size // 2)
        n, rss_n = (10, 3) if size < GB else (3, 1) if size == GB else (1, 1)
        for files, stdin, commands in groups(b.bindir, one, a, bb):
            least = min(least, resident(files))
            read = sum(os.path.getsize(f) for f in files)
            times = medians([shlex.join(argv) for _, argv, _ in commands], stdin, "/dev/null", n)
            for (name, argv, kind), t in zip(commands, times):
                results.append({"size": label, "bytes": read, "command": name, "kind": kind,
                                "per_gb": t / (read / GB), "ratio": t / times[1],
                                "rss": peak_rss_kib(argv, stdin, rss_n) / 1024})
                r = results[-1]
                print(f"{label}: {name}: {r['per_gb']:.3f} s/GB, {r['rss']:.2f} MiB", flush=True)
        if size >= GB:
            evict([one, a, bb])
    return results, least


def run(b):
    """--scale: prints the table and writes it, with its chart, to bench/ (with --quick to
    $BENCH_DIR, so that a trial leaves the figures of the full run alone)."""
    started = time.time()
    sizes = [("1 MB", GB // 1000), ("10 MB", GB // 100), ("100 MB", GB // 10), ("1 GB", GB),
             ("10 GB", 10 * GB)]
    if b.quick:
        sizes = sizes[:3]
    out = os.path.join(ROOT, "bench") if not b.quick else b.store.folder
    table_path = os.path.join(out, "scale-quick.md" if b.quick else "scale.md")
    chart_path = os.path.join(out, "scale-quick.svg" if b.quick else "scale.svg")
    short = b.store.generate("short.csv", 200, 8, 1)
    left = b.store.generate("left.csv", 100, 8, 3)
    right = b.store.generate("right.csv", 100, 8, 4)
    machine()
    print(f"programs: {b.bindir}\ndata: {b.store.folder}\n")
    results, least = measure_sizes(b, sizes, short, left, right)
    minutes = (time.time() - started) / 60

    lines = [
        "| size | command | input read | seconds per GB | peak memory | ours/peer |",
        "|---|---|---|---|---|---|"]
    for r in results:
        ratio = f"{r['ratio']:.2f}" if r["kind"] == "ours" else "-"
        name = f"**{r['command']}**" if r["kind"] == "ours" else r["command"]
        lines.append(f"| {r['size']} | {name} | {megabytes(r['bytes'])} | {r['per_gb']:.3f} | "
                     f"{r['rss']:.2f} MiB | {ratio} |")
    runs_said = ("10 runs up to 100 MB" + (", 3 at 1 GB, 1 at 10 GB" if not b.quick else "") +
                 ", after a warm-up run")
    note = (f"`bench/run --scale{' --quick' if b.quick else ''}`: one run on a shared "
            f"{os.cpu_count()}-core machine ({platform.machine()}, {platform.release()}), "
            f"{time.strftime('%Y-%m-%d')}, {minutes:.0f} min in all. Each input is a file "
            f"in the page cache (fincore found at least {least:.0%} of each resident before "
            f"its timing); output to /dev/null. Seconds per GB of all input read: the median "
            f"of hyperfine's runs ({runs_said}), each command beside its peer in one hyperfine "
            "run; ours/peer is the ratio of those medians. joinlines and paste read two files "
            "of half the size each. wc -l is one pass over the same bytes. Peak memory: the "
            "maximum resident set size from /usr/bin/time -v (median of 3 runs up to 100 MB, "
            "one run above). Times on a shared machine move from run to run: read the ratios "
            "and the shape, not the absolute figures.")
    text = "\n".join(lines)
    print("\n" + text + "\n\n" + note)
    with open(table_path, "w") as f:
        f.write(f"<!-- made by bench/run --scale; see {os.path.basename(chart_path)} -->\n\n"
                f"{text}\n\n{note}\n")
    scale_chart(results, sizes, chart_path)
    print(f"\ntable: {table_path}\nchart: {chart_path}")
