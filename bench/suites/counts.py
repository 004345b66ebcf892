"""Instructions per input byte, counted by callgrind: the table of every build side by side."""
import concurrent.futures
import os

from builds import narrow, no_bmi2, program, reads_quoted, scans
from measure import instructions, machine


def count_data(b):
    """The first 10 MB of each data file (a tenth with --quick), and a CR LF copy; of the
    quote-heavy data its first records up to 10 MB, made as a file of their own."""
    s, ten = b.store, b.ten
    short = s.generate("short.csv", 10 if b.count_only else 200, 8, 1)
    wide = s.generate("wide.csv", 10 if b.count_only else 100, 200, 2)
    left = s.generate("left.csv", 5 if b.count_only else 100, 8, 3)
    right = s.generate("right.csv", 5 if b.count_only else 100, 8, 4)
    mid = s.derived("mid.csv", short, ten)
    return {
        "mid": mid,
        "crlf": s.derived("mid-crlf.csv", mid, ten, lambda blk: blk.replace(b"\n", b"\r\n")),
        "wide": s.derived("mid-wide.csv", wide, ten),
        "a": s.derived("mid-a.csv", left, ten // 2),
        "b": s.derived("mid-b.csv", right, ten // 2),
        "heavy": s.generate_quoted("mid-quoted.csv", ten, 5),
    }


def count_rows(b, files):
    """(key, command, data, program, arguments, standard input, bytes, settings). With
    --quoted-only, the quoted rows and the plain ones they are held against."""
    size = {k: os.path.getsize(v) for k, v in files.items()}
    all3 = ("", narrow, no_bmi2)
    two = ("", narrow)
    short8 = "8 short fields"
    heavy = "quote-heavy"
    ab = [files["a"], files["b"]]
    rows = [
        ("tf2", "takefield 2", short8, "takefield", ["2"], files["mid"], size["mid"], all3),
        ("tf0", "takefield 0", short8, "takefield", ["0"], files["mid"], size["mid"], two),
        ("tf7", "takefield 7 (the last of eight)", short8, "takefield", ["7"], files["mid"],
         size["mid"], two),
        ("tf9", "takefield 9 (no such column)", short8, "takefield", ["9"], files["mid"],
         size["mid"], two),
        ("tf2crlf", "takefield 2", short8 + ", CR LF", "takefield", ["2"], files["crlf"],
         size["crlf"], two),
        ("ff13", "flipfields 1 3", short8, "flipfields", ["1", "3"], files["mid"], size["mid"],
         all3),
        ("tf2wide", "takefield 2", "200 fields", "takefield", ["2"], files["wide"],
         size["wide"], two),
        ("ff13wide", "flipfields 1 3", "200 fields", "flipfields", ["1", "3"], files["wide"],
         size["wide"], two),
        ("jlab", "joinlines a b", "8 short fields, per byte of both", "joinlines",
         [files["a"], files["b"]], None, size["a"] + size["b"], two),
        # The quoted mode on the same data (no quotes in it), then on quote-heavy data.
        ("qtf2", "takefield --quoted 2", short8, "takefield", ["--quoted", "2"], files["mid"],
         size["mid"], two),
        ("qff13", "flipfields --quoted 1 3", short8, "flipfields", ["--quoted", "1", "3"],
         files["mid"], size["mid"], two),
        ("qjlab", "joinlines --quoted a b", "8 short fields, per byte of both", "joinlines",
         ["--quoted"] + ab, None, size["a"] + size["b"], two),
        ("qtf2heavy", "takefield --quoted 2", heavy, "takefield", ["--quoted", "2"],
         files["heavy"], size["heavy"], all3),
        ("qff13heavy", "flipfields --quoted 1 3", heavy, "flipfields", ["--quoted", "1", "3"],
         files["heavy"], size["heavy"], all3),
        ("qjlheavy", "joinlines --quoted a a", heavy + ", the file twice, per byte of both",
         "joinlines", ["--quoted", files["heavy"], files["heavy"]], None, 2 * size["heavy"],
         ("",)),
        ("tf2heavy", "takefield 2 (plain: splits at every comma)", heavy, "takefield", ["2"],
         files["heavy"], size["heavy"], ("",)),
    ]
    if b.quoted_only:
        rows = [r for r in rows
                if r[0].startswith("q") or r[0] in ("tf2", "ff13", "jlab", "tf2heavy")]
    return rows


def count_all(b, columns):
    """Instructions per input byte of each build in `columns` ((label, folder)): the rows,
    {(key, setting, folder): value} with wc -l's under ("wc", file), and the files counted."""
    files = count_data(b)
    rows = count_rows(b, files)
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for key, _, _, prog, argv, stdin, size, settings in rows:
            for env in settings:
                for _, d in columns:
                    if "--quoted" in argv and not reads_quoted(d):
                        jobs[(key, env, d)] = (None, size)
                        continue
                    jobs[(key, env, d)] = (pool.submit(instructions, [program(d, prog)] + argv,
                                                       stdin, env), size)
        wc = {k: pool.submit(instructions, ["wc", "-l"], files[k]) for k in ("mid", "heavy")}
        counts = {k: (None if f is None or f.result() is None else f.result() / size)
                  for k, (f, size) in jobs.items()}
        for k, f in wc.items():
            counts[("wc", k)] = f.result() / os.path.getsize(files[k])
    return rows, counts, files


def print_counts(b, columns, rows, counts, ratios):
    """The table of counts, one column per build, and ratios (label, i, j): column i / j."""
    print(f"\nInstructions per input byte, callgrind on the first {b.ten / 1e6:g} MB of each file "
          "(valgrind runs no AVX-512: these are counts with AVX2 at most; under valgrind the "
          "processor looks like an Intel one, so the pdep select is taken where BMI2 is on)")
    head = " | ".join(label for label, _ in columns)
    print(f"\n| command | data | scan | {head} |" + "".join(f" {r[0]} |" for r in ratios))
    print("|---|---|---|" + "---|" * (len(columns) + len(ratios)))
    for key, name, what, _, _, _, _, settings in rows:
        for env in settings:
            values = [counts[(key, env, d)] for _, d in columns]
            cells = " | ".join("-" if v is None else f"{v:.2f}" for v in values)
            extra = "".join(" - |" if None in (values[i], values[j]) else
                            f" {values[i] / values[j]:.2f} |" for _, i, j in ratios)
            print(f"| {name} | {what} | {scans[env]} | {cells} |{extra}")
    for k, what in (("mid", "8 short fields"), ("heavy", "quote-heavy")):
        wc = " | ".join(f"{counts[('wc', k)]:.2f}" for _ in columns)
        print(f"| wc -l (one pass over the bytes) | {what} | - | {wc} |" + " - |" * len(ratios))


def run(b):
    """--count-only: the counts of each BIN_DIR, and the last over the first."""
    machine()
    cols = [(d, d) for d in b.bindirs]
    rows, counts, _ = count_all(b, cols)
    print_counts(b, cols, rows, counts,
                 [("last/first", len(cols) - 1, 0)] if len(cols) > 1 else [])
