"""The builds being measured: their programs, the scan settings, and how a command is written."""
import os
import re
import shlex
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# On x86 the programs take the AVX2 scan where the processor has it (with BMI2's pdep where the
# processor does it fast); these settings make them take the SSE2 scan, or the AVX2 scan
# without pdep. CSVFILTERS_KERNEL pins the row; GLIBC_TUNABLES beside it turns the same
# features off in the C library (its memchr) and in builds from before the variable, so that
# counts of older builds stay comparable.
narrow = "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2 CSVFILTERS_KERNEL=sse2"
no_bmi2 = "GLIBC_TUNABLES=glibc.cpu.hwcaps=-BMI2 CSVFILTERS_KERNEL=avx2"
scans = {"": "default (AVX2)", narrow: "SSE2 forced", no_bmi2: "AVX2, BMI2 off"}
mawk_swap = "mawk 'BEGIN{FS=OFS=\",\"}{t=$2;$2=$4;$4=t;print}'"


def programs():
    """The programs as cmake/Programs.cmake lists them."""
    text = open(os.path.join(ROOT, "cmake", "Programs.cmake")).read()
    return re.findall(r"^\s*csv_program\((\w+)", text, re.M)


def lacking(d):
    """None where the folder `d` holds every program, else what to say of it."""
    names = programs()
    missing = [p for p in names if not os.path.isfile(os.path.join(d, p))]
    if not missing:
        return None
    if len(missing) == len(names):
        return f"no programs in {d}"
    return f"no {', '.join(missing)} in {d}"


def program(d, name):
    """The path of the program `name` of the build in `d`."""
    return os.path.join(d, name)


def ours_cmd(d, prog, args, env):
    """A shell command running `prog` of the build in `d` with `args`, `env` before it."""
    return (env + " " if env else "") + f"{shlex.quote(program(d, prog))} {args}"


_reads_quoted = {}


def reads_quoted(d):
    """Whether the build in `d` has the quoted mode (one from before it may take --quoted for a
    column number): its takefield --quoted 1 finds z in "x,y",z."""
    if d not in _reads_quoted:
        done = subprocess.run([program(d, "takefield"), "--quoted", "1"], input=b'"x,y",z\n',
                              capture_output=True)
        _reads_quoted[d] = done.returncode == 0 and done.stdout == b"z\r\n"
    return _reads_quoted[d]
