#!/usr/bin/env python3
"""--quoted against Python's csv module, on seeded random well-formed CSV.

    quoted_differential.py --bin=DIR [--suffix=.exe] [--launcher=CMD] WORK_DIR

Runs takefield --quoted N, flipfields --quoted A B and joinlines --quoted F1 F2 [F3] of DIR on
random CSV: plain and quoted fields, empty ones and "", quoted ones holding commas, LFs, CR LF,
lone CRs and doubled quotes, UTF-8 text, records of any number of fields, LF and CR LF line
ends, inputs with and without a final line end, and records and fields of 100 to 300 KB, so
that quoted runs and records cross the programs' 64-byte scan windows, their 64 KiB blocks and
their 128 KiB buffer. Our output is read back with csv.reader, and its values must be those
that csv.reader reads from the input, record by record. Where they differ, the inputs stay in
WORK_DIR, so that the failure, which names the seed, the command and the first differing
record, can be run again.
Where CSVFILTERS_KERNEL names a kernel this machine cannot run, ends with 77 (Skipped).
"""
import argparse
import csv
import io
import os
import random
import re
import shutil
import string
import subprocess
import sys

# Fields of 300 KB are well past csv's default limit of 128 KiB.
csv.field_size_limit(1 << 30)

# How the comparison is exact. Our programs drop every CR byte of their input, and write each
# LF, a line end or one inside a quoted field, as CR LF. The input that they read is therefore
# the input with every CR removed, and that is what the expected values are read from. Its
# records are those of the input as it stands: the generator puts CRs outside quoted runs only
# in CR LF line ends, which csv reads as it reads LF. Inside a quoted run a CR is part of the
# value ("a\r\nb" reads as a\r\nb), and ours drops it, so the CR-less reading is the one that
# says what ours holds (a\nb). Ours then writes that LF as CR LF, and csv keeps the CR LF
# inside the quotes of our output: a value v of the CR-less input must come back as
# v.replace("\n", "\r\n"), exactly. Nothing is taken out of our output before it is read, so a
# CR left in, a CR LF written as a bare LF or a CR added anywhere else still shows.
#
# csv reads an empty line as no field at all ([]), where ours sees a record of one empty
# field; both sides count them as [""].

# Text of plain fields: anything but a comma, a quote, CR and LF, with UTF-8 of two, three
# and four bytes (and U+0085 and U+2028, which str.splitlines, unlike csv, takes for line ends).
PLAIN = list(string.ascii_letters + string.digits + " .;:-_/\t'") + list(
    "\u00e9\u00df\u03a9\u4e2d\u6587\U0001F600\u00a0\u2028\u0085")
# The values of quoted fields also hold commas, quotes (doubled when written), LFs, CR LFs and
# now and then a lone CR.
QUOTED = PLAIN + [",", '"', "\n", "\r\n", "\r"]
QUOTED_WEIGHTS = [1] * len(PLAIN) + [8, 6, 6, 4, 1]


def quote(value):
    return '"' + value.replace('"', '""') + '"'


def small_field(rng):
    kind = rng.random()
    if kind < 0.1:
        return ""
    if kind < 0.2:
        return '""'
    if kind < 0.55:
        return "".join(rng.choices(PLAIN, k=rng.randint(1, 20)))
    return quote("".join(rng.choices(QUOTED, QUOTED_WEIGHTS, k=rng.randint(0, 40))))


def big_record(rng, kind):
    """A record of 100 to 300 KB."""
    size = rng.randint(100_000, 300_000)
    small = [small_field(rng) for _ in range(rng.randint(0, 4))]
    if kind == "quoted":  # one quoted field, its commas, quotes and LFs throughout
        fields = small + [quote("".join(rng.choices(QUOTED, QUOTED_WEIGHTS, k=size)))]
    elif kind == "plain":
        fields = small + ["".join(rng.choices(PLAIN, k=size))]
    elif kind == "many":  # some 30000 fields, which takefield 20000 reaches
        fields = [small_field(rng) for _ in range(30_000)]
    else:  # "dense": quotes close together, a run opening or closing in most windows
        pieces = ['""', '""""', '"a""b"', '","', '"\n"', '"\r\n"', "x", ""]
        fields = [rng.choice(pieces) for _ in range(size // 4)]
    rng.shuffle(fields)
    return fields


def make_csv(rng, records, bigs, final_end):
    """records small records with a big one of each kind in bigs among them; final_end says
    whether the last record has a line end."""
    rows = []
    for _ in range(records):
        n = rng.choice([1, 1, 2, 3, 3, 4, 5, 6, 8, 12])
        rows.append([small_field(rng) for _ in range(n)])
    for kind in bigs:
        rows.insert(rng.randint(0, len(rows)), big_record(rng, kind))
    text = []
    for i, row in enumerate(rows):
        text.append(",".join(row))
        if i + 1 < len(rows) or final_end:
            text.append(rng.choice(["\n", "\r\n"]))
    return "".join(text).encode("utf-8")


class Malformed(Exception):
    def __init__(self, error, rows, line):
        super().__init__(str(error))
        self.rows, self.line = rows, line


def read_csv(data):
    """The records of CSV bytes, an empty line as [""]; raises Malformed, with the records
    before, where the bytes are not well-formed CSV."""
    text = data.decode("utf-8", "surrogateescape")
    reader = csv.reader(io.StringIO(text, newline=""), strict=True)
    rows = []
    try:
        for row in reader:
            rows.append(row if row else [""])
    except csv.Error as e:
        raise Malformed(e, rows, reader.line_num) from None
    return rows


def expected_records(data):
    """The records that ours must write values of: see the comment at the top."""
    rows = read_csv(data.replace(b"\r", b""))
    return [[v.replace("\n", "\r\n") for v in row] for row in rows]


def clip(value, at, width=40):
    lo = max(0, at - width)
    return ("..." if lo else "") + repr(value[lo:at + width]) + ("..." if at + width < len(value) else "")


def first_difference(want, got):
    """None where the records agree, or a text naming the first record that differs."""
    for i in range(max(len(want), len(got))):
        if i >= len(got):
            return f"record {i} missing from the output (want {len(want)} records, got {len(got)})"
        if i >= len(want):
            return f"record {i} is extra (want {len(want)} records, got {len(got)}): {clip(repr(got[i]), 0)}"
        w, g = want[i], got[i]
        if w == g:
            continue
        head = f"record {i} ({len(w)} fields wanted, {len(g)} got)"
        k = next((k for k, (a, b) in enumerate(zip(w, g)) if a != b), None)
        if k is None:
            return f"{head}: the first {min(len(w), len(g))} agree\n  want {clip(repr(w), 0)}\n  got  {clip(repr(g), 0)}"
        at = next((j for j, (a, b) in enumerate(zip(w[k], g[k])) if a != b), min(len(w[k]), len(g[k])))
        return (f"{head}, field {k} ({len(w[k])} and {len(g[k])} characters) differs at character {at}:\n"
                f"  want {clip(w[k], at)}\n  got  {clip(g[k], at)}")
    return None


class Checker:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.suffix = args.suffix
        self.launcher = args.launcher.split(";") if args.launcher else []
        self.work = os.path.abspath(args.work)
        self.failures = 0

    def run(self, program, args, stdin_path=None):
        cmd = self.launcher + [os.path.join(self.bin, program + self.suffix)] + args
        with open(stdin_path or os.devnull, "rb") as stdin:
            return subprocess.run(cmd, stdin=stdin, capture_output=True, cwd=self.work, timeout=120)

    def check(self, seed, program, args, stdin_name, want):
        shown = " ".join([program] + args) + (f" < {stdin_name}" if stdin_name else "")
        r = self.run(program, args, stdin_name and os.path.join(self.work, stdin_name))
        problems = []
        if r.returncode != 0:
            problems.append(f"exit status {r.returncode}")
        if r.stderr:
            problems.append(f"standard error: {r.stderr.decode('utf-8', 'replace')[:500]!r}")
        # Every line end, and every LF inside a field, leaves as CR LF; no other CR leaves.
        out = r.stdout
        bare = re.search(rb"(?<!\r)\n|\r(?!\n)", out)
        if bare:
            at = bare.start()
            problems.append(f"a bare LF or CR at byte {at} of the output: {out[max(0, at - 30):at + 30]!r}")
        if out and not out.endswith(b"\r\n"):
            problems.append(f"the output does not end with CR LF: ...{out[-30:]!r}")
        try:
            diff = first_difference(want, read_csv(out))
        except Malformed as e:
            n = len(e.rows)
            diff = first_difference(want[:n], e.rows) or (
                f"record {n} of the output, which ends on its line {e.line}, is not well-formed CSV"
                f" ({e}); want {clip(repr(want[n]) if n < len(want) else 'no record', 0)}")
        if diff:
            problems.append(diff)
        if problems:
            self.failures += 1
            print(f"FAIL: seed {seed}: {shown} (in {self.work})", file=sys.stderr)
            for p in problems:
                print("  " + p.replace("\n", "\n  "), file=sys.stderr)

    def write(self, name, data):
        with open(os.path.join(self.work, name), "wb") as f:
            f.write(data)


# Inputs of the filters on standard input: seed, small records, big records, final line end.
FILTER_INPUTS = [
    (1, 300, ["quoted", "many"], True),
    (2, 300, ["dense", "plain"], False),
    (3, 200, ["quoted", "dense"], False),
]
TAKE = [0, 2, 9, 20_000]  # 9 lies past most records, 20000 past all but the "many" ones
FLIP = [(0, 1), (2, 2), (4, 1), (20_000, 3)]
# Inputs of joinlines: seed, then per file its small records, big records and final line end.
JOIN_INPUTS = [
    (11, [(120, ["quoted"], True), (40, ["dense"], False)]),
    (12, [(30, [], False), (150, ["plain", "quoted"], True), (0, [], True)]),
    (13, [(90, ["dense"], True), (10, ["quoted"], False), (60, [], False)]),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the directory of the programs")
    parser.add_argument("--suffix", default="", help="file name suffix of the programs (.exe)")
    parser.add_argument("--launcher", default="", help="the command that runs them (;-separated words)")
    parser.add_argument("work", help="a directory for the inputs, emptied first")
    c = Checker(parser.parse_args())
    shutil.rmtree(c.work, ignore_errors=True)
    os.makedirs(c.work)

    if os.environ.get("CSVFILTERS_KERNEL"):
        r = c.run("takefield", ["--version"])
        if r.returncode == 255:
            print("skipped: this machine cannot run the kernel:", r.stderr.decode("utf-8", "replace"))
            return 77

    for seed, records, bigs, final_end in FILTER_INPUTS:
        data = make_csv(random.Random(seed), records, bigs, final_end)
        name = f"in{seed}.csv"
        c.write(name, data)
        rows = expected_records(data)
        for n in TAKE:
            want = [[row[n] if n < len(row) else ""] for row in rows]
            c.check(seed, "takefield", ["--quoted", str(n)], name, want)
        for a, b in FLIP:
            want = []
            for row in rows:
                row = list(row)
                if a < len(row) and b < len(row):
                    row[a], row[b] = row[b], row[a]
                want.append(row)
            c.check(seed, "flipfields", ["--quoted", str(a), str(b)], name, want)

    for seed, files in JOIN_INPUTS:
        rng = random.Random(seed)
        names, inputs = [], []
        for k, (records, bigs, final_end) in enumerate(files):
            data = make_csv(rng, records, bigs, final_end)
            names.append(f"join{seed}-{k}.csv")
            c.write(names[-1], data)
            inputs.append(expected_records(data))
        count = max(len(rows) for rows in inputs)
        want = [sum((rows[i] if i < len(rows) else [""] for rows in inputs), []) for i in range(count)]
        c.check(seed, "joinlines", ["--quoted"] + names, None, want)

    if c.failures:
        print(f"{c.failures} runs differ from Python's csv", file=sys.stderr)
        return 1
    shutil.rmtree(c.work)
    print("ok: takefield, flipfields and joinlines --quoted agree with Python's csv")
    return 0


if __name__ == "__main__":
    sys.exit(main())
