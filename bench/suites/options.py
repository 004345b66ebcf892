"""--options: what each opt-in option costs against the program's default, with one thread."""
import os
import shlex
from types import SimpleNamespace

import goals
from builds import ours_cmd, program
from measure import instructions, medians

ONE = "CSVFILTERS_THREADS=1"


def semicolons(block):
    """The block with its commas made semicolons."""
    return block.replace(b",", b";")


def fed(command, path):
    """The command with standard input from `path`, where it reads one."""
    return command + (f" <{shlex.quote(path)}" if path else "")


def count(b, prog, args, path):
    """Instructions a byte of the command on the head of `path` (one thread)."""
    head = b.store.head(os.path.basename(path) + ".head", path, b.ten)
    return instructions([program(b.bindir, prog)] + args, head, ONE) / os.path.getsize(head)


def run(b):
    """Times each option beside the default in one hyperfine run (one thread, to /dev/null and
    into a file), counts their instructions a byte, then the goals."""
    s = b.store
    short = s.generate("short.csv", 200, 8, 1)
    semi = s.derived("short-semicolons.csv", short, os.path.getsize(short), semicolons)
    quoted = s.generate_quoted("quoted.csv", 100 * 1000 * 1000 // b.scale, 5)
    left = s.generate("left.csv", 100, 8, 3)
    right = s.generate("right.csv", 100, 8, 4)
    semi_left = s.derived("left-semicolons.csv", left, os.path.getsize(left), semicolons)
    semi_right = s.derived("right-semicolons.csv", right, os.path.getsize(right), semicolons)
    pair, semi_pair = f"{left} {right}", f"{semi_left} {semi_right}"
    # label, program, the default's arguments and input; each option's name, arguments, input
    rows = (("takefield 2", "takefield", ["2"], short,
             (("--lf", ["--lf", "2"], short), ("--separator", ["--separator=;", "2"], semi))),
            ("takefield --quoted 2, quote-heavy", "takefield", ["--quoted", "2"], quoted,
             (("--unquote", ["--unquote", "2"], quoted),)),
            ("flipfields 1 3", "flipfields", ["1", "3"], short,
             (("--lf", ["--lf", "1", "3"], short),
              ("--separator", ["--separator=;", "1", "3"], semi))),
            ("joinlines a b", "joinlines", pair.split(), None,
             (("--lf", ["--lf"] + pair.split(), None),
              ("--separator", ["--separator=;"] + semi_pair.split(), None))))
    out = s.path("options-out.csv")
    print(f"\nOptions against the default, one thread: medians of {b.runs} runs in ms, each "
          "option in one hyperfine run with the default; instructions a byte (callgrind) on "
          f"the first {b.ten // 1000000} MB.\n")
    print("| command | option | to | default | with it | ratio | instructions / byte, default "
          "| with it |")
    print("|---|---|---|---|---|---|---|---|")
    ratio = {}
    for label, prog, args, path, options in rows:
        plain = fed(ours_cmd(b.bindir, prog, shlex.join(args), ONE), path)
        base = count(b, prog, args, path) if path else None
        for name, opt_args, opt_path in options:
            with_it = fed(ours_cmd(b.bindir, prog, shlex.join(opt_args), ONE), opt_path)
            counts = f"{base:.2f} | {count(b, prog, opt_args, opt_path):.2f}" if path else " | "
            for sink in ("/dev/null", out):
                t = medians([plain, with_it], None, sink, b.runs)
                ratio[(label, name, sink)] = t[1] / t[0]
                print(f"| {label} | {name} | {'a file' if sink == out else sink} | "
                      f"{t[0] * 1000:.0f} | {t[1] * 1000:.0f} | {t[1] / t[0]:.2f} | {counts} |")
    if os.path.exists(out):
        os.remove(out)
    print()
    goals.header()
    goals.report("options", SimpleNamespace(facts={}, cores=os.cpu_count(), ratio=ratio))
