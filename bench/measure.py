"""The measurements: wall time by hyperfine, instructions by callgrind, peak memory by time -v."""
import json
import os
import platform
import shlex
import subprocess
import tempfile

from data import GB


def machine():
    """Prints the machine and its processor, with the scans it can take."""
    print(f"machine: {platform.node()} {platform.machine()}, {os.cpu_count()} cores, "
          f"{platform.platform()}")
    try:
        info = open("/proc/cpuinfo").read().splitlines()
        cpu = [l.split(":", 1)[1].strip() for l in info if l.startswith("model name")]
        fl = [l.split(":", 1)[1].split() for l in info if l.startswith("flags")][0]
        has = [f for f in ("sse2", "avx2", "bmi2", "avx512f") if f in fl]
        print(f"cpu: {cpu[0]} ({', '.join(has)})")
    except (OSError, IndexError):
        pass


def met(ok):
    """The last cell of a goal's row: n/a where it could not be judged."""
    return "n/a" if ok is None else ("yes" if ok else "**NO**")


def ratio(ours, theirs):
    """ours / theirs; a median of a few milliseconds (--quick) can come out as 0."""
    return ours / theirs if theirs > 0 else float("inf")


def medians(commands, stdin, sink, n):
    """Median seconds of each command over `n` runs, measured side by side in one hyperfine
    run. A sink "| cat" pipes the output through cat to /dev/null, as a user's pipeline does."""
    redirect = (f" <{shlex.quote(stdin)}" if stdin else "") + (
        " | cat >/dev/null" if sink == "| cat" else f" >{sink}")
    with tempfile.NamedTemporaryFile(suffix=".json") as js:
        subprocess.run(["hyperfine", "--style", "none", "-w", "1", "-r", str(n),
                        "--export-json", js.name] + [c + redirect for c in commands],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return [r["median"] for r in json.load(open(js.name))["results"]]


def peak_rss_kib(argv, stdin, n=3):
    """Maximum resident set size in KiB, as /usr/bin/time -v reports it: the median of `n`
    runs (one run's figure moves by about 0.1 MiB)."""
    sizes = []
    for _ in range(n):
        with open(stdin or os.devnull, "rb") as i:
            r = subprocess.run(["/usr/bin/time", "-v"] + argv, stdin=i,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               check=True)
        line = [l for l in r.stderr.splitlines() if "Maximum resident set size" in l][0]
        sizes.append(int(line.split(":")[1]))
    return sorted(sizes)[n // 2]


def instructions(argv, stdin, env=""):
    """Instructions the command executes, counted by callgrind; None where the program refuses
    the kernel that env names (status 255: a build without that row, such as the portable
    one)."""
    extra = dict(e.split("=", 1) for e in env.split())
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "callgrind.out")
        with open(stdin or os.devnull, "rb") as i:
            done = subprocess.run(
                ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + argv, stdin=i,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ, **extra))
        if done.returncode == 255 and "CSVFILTERS_KERNEL" in extra:
            return None
        if done.returncode != 0:
            raise subprocess.CalledProcessError(done.returncode, argv)
        totals = [l for l in open(out) if l.startswith(("summary:", "totals:"))]
        return int(totals[0].split()[1])


def resident(paths):
    """Reads each file once, so that it is timed from the page cache, and returns the smallest
    share of a file that fincore then finds there."""
    for p in paths:
        subprocess.run(["cat", p], stdout=subprocess.DEVNULL, check=True)
    shares = []
    for p in paths:
        out = subprocess.run(["fincore", "--bytes", "--noheadings", "--output", "RES", p],
                             capture_output=True, text=True, check=True).stdout
        shares.append(int(out.split()[0]) / os.path.getsize(p))
    return min(shares)


def evict(paths):
    """Drops the files from the page cache: only the size being timed need be resident."""
    for p in paths:
        fd = os.open(p, os.O_RDONLY)
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)


def megabytes(size):
    """A size in bytes as MB, or as GB from 1 GB on."""
    return f"{size / 1e6:,.0f} MB" if size < GB else f"{size / GB:.2f} GB"
