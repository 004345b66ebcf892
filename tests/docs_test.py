#!/usr/bin/env python3
"""Runs every shell line of README.md and docs/*.md, so that none can go stale.

Usage: docs_test.py SOURCE_DIR BIN_DIR WORK_DIR [--strict]

Each fenced block is read by its language:
- console: a transcript. Each "$ " line is a command (a line ending in a backslash goes on);
  the lines after it, up to the next command, are what it must write: standard output, then
  standard error, as a terminal shows them: a CR before a line feed is not shown. "[...]" in
  a shown line stands for any text.
- sh: a script. It runs with bash -e and must succeed; its output is not compared.
- any other language, or none, shows no commands (a usage synopsis) and is left alone.

Commands run in a scratch folder of the block's own, with BIN_DIR first on PATH, HOME a scratch
folder, and the files the pages read made there (see FIXTURES). "build" there is the source
tree's build folder, so a line that uses a build (build/release/bin/takefield,
build/packages/...) uses the one made before. /shared stands for a scratch folder, and ssh and
scp are stand-ins that run the command here, as a host on a shared file system would.

Some lines build or install what a test cannot: those are checked instead of run.
- cmake --workflow --preset NAME: .ci/run must run exactly this line;
- [sudo] apt-get install [-y] PACKAGE...: .ci/run must install each package;
- bench/SCRIPT [--option ...]: the script must exist and its usage must name each option.

A block that uses a build folder which does not exist, or a command this machine lacks (status
127), is reported and passed over; with --strict (the end of .ci/run, once every build exists
and every tool is installed) it fails instead.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys

FIXTURES = {
    "orders.csv": "id,name,amount\n7,ann,12.50\n8,bob,3.20\n",
    "people.csv": "20,\"Smith, John\",6811.69\n",
    # Large enough to be walked by threads (16 MiB and more).
    "big.csv": "".join(f"{i},k{i % 7},v{i * 13 % 1000},q\n" for i in range(1000000)),
}
for _n in range(1, 61):
    FIXTURES[f"part{_n:02}.csv"] = "".join(f"p{_n},{i}\n" for i in range(5))
SHARED = {
    "big.csv": FIXTURES["big.csv"],
    "a.csv": "".join(f"a{i}\r\n" for i in range(2500)) + "tail\x1alost\n",
    "b.csv": "".join(f"b{i}\n" for i in range(1800)),
}

# Stand-ins on PATH. ssh runs the remote command here (the words after the host, joined with
# spaces as ssh joins them, in a shell), with SHELL set as sshd sets it: parallel's remote side
# runs each job with $SHELL, and the environment the tests run in may have none. scp copies;
# producer writes the big file.
SSH = r"""#!/usr/bin/env bash
while [ $# -gt 0 ]; do
  case $1 in
    -[bcDEeFIiJLlmOopQRSWw]) shift 2 ;;
    -*) shift ;;
    *) break ;;
  esac
done
shift
[ "${1-}" = -- ] && shift
export SHELL=/bin/bash
exec bash -c "cd && $*"
"""
SCP = r"""#!/usr/bin/env bash
args=()
for a in "$@"; do
  case $a in -*) ;; *:) args+=("$HOME/") ;; *:*) args+=("$HOME/${a#*:}") ;; *) args+=("$a") ;; esac
done
exec cp "${args[@]}"
"""


def blocks(path):
    """(language, first line number, lines) of each fenced block of a Markdown file."""
    found = []
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^(\s*)```(\S*)\s*$", lines[i])
        if not m:
            i += 1
            continue
        indent, lang, start = m.group(1), m.group(2), i + 1
        body = []
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        found.append((lang, start, body))
        i += 1
    return found


def ci_lines(src):
    text = open(os.path.join(src, ".ci", "run")).read()
    runs = {re.sub(r"^timed\s+", "", l.strip()) for l in text.split("\n")}
    install = re.search(r"apt-get install -y --no-install-recommends(.*?)\n\n", text, re.S)
    packages = set(install.group(1).replace("\\", " ").split()) if install else set()
    return runs, packages


def checked(line, src, ci):
    """Where the line is one to check rather than run: None if it passes, else why not; ""
    where it is to be run."""
    runs, packages = ci
    words = line.split("#")[0].strip()
    if words.startswith("cmake --workflow"):
        return None if words in runs else f".ci/run does not run `{words}`"
    m = re.match(r"^(sudo\s+)?apt-get install\s+(-y\s+)?(.*)$", words)
    if m:
        missing = [p for p in m.group(3).split() if p not in packages]
        return None if not missing else f".ci/run does not install {' '.join(missing)}"
    m = re.match(r"^(bench/[\w-]+)(.*)$", words)
    if m:
        script = os.path.join(src, m.group(1))
        if not os.path.isfile(script):
            return f"no script {m.group(1)}"
        usage = open(script).read()[:4000]
        missing = [o for o in re.findall(r"--[\w-]+", m.group(2)) if o not in usage]
        return None if not missing else f"{m.group(1)} names no option {' '.join(missing)}"
    return ""


def needs(text, src):
    """The build folders that the text uses and that do not exist."""
    missing = []
    for path in re.findall(r"\bbuild/[\w.*/-]+", text):
        parts = path.split("/")
        # The folder of the build, or the package file itself.
        probe = "/".join(parts[:3]) if parts[1] != "packages" else path
        if "*" in probe:
            probe = os.path.dirname(probe)
        if not os.path.exists(os.path.join(src, probe)) and probe not in missing:
            missing.append(probe)
    return missing


def setup(work, src, bindir):
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    fake = os.path.join(work, "fakebin")
    shared = os.path.join(work, "shared")
    for d in (home, fake, shared):
        os.makedirs(d)
    for name, text in (("ssh", SSH), ("scp", SCP),
                       ("producer", f"#!/bin/sh\nexec cat {shlex.quote(work)}/shared/big.csv\n")):
        with open(os.path.join(fake, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(fake, name), 0o755)
    for name, text in SHARED.items():
        with open(os.path.join(shared, name), "w", newline="") as f:
            f.write(text)
    env = dict(os.environ, HOME=home, PATH=f"{fake}:{bindir}:{os.environ['PATH']}", LC_ALL="C")
    env.pop("CSVFILTERS_KERNEL", None)
    return env, shared


def scratch(work, n, src):
    """A block's folder, with links to the fixtures, written once."""
    made = os.path.join(work, "fixtures")
    if not os.path.isdir(made):
        os.makedirs(made)
        for name, text in FIXTURES.items():
            with open(os.path.join(made, name), "w", newline="") as f:
                f.write(text)
    d = os.path.join(work, f"block{n}")
    os.makedirs(d)
    for name in FIXTURES:
        # The large file is only read: linked. The others may be written over: copied.
        if name == "big.csv":
            os.symlink(os.path.join(made, name), os.path.join(d, name))
        else:
            shutil.copyfile(os.path.join(made, name), os.path.join(d, name))
    os.symlink(os.path.join(src, "build"), os.path.join(d, "build"))
    return d


def transcript(body):
    """(command, shown output) of each command of a console block."""
    steps = []
    for line in body:
        if line.startswith("$ "):
            steps.append([line[2:], []])
        elif steps and steps[-1][0].endswith("\\") and not steps[-1][1]:
            steps[-1][0] += "\n" + line
        elif steps:
            steps[-1][1].append(line)
    return [(cmd, "".join(l + "\n" for l in shown)) for cmd, shown in steps]


def matches(shown, got):
    pattern = "".join(".*?" if part == "[...]" else re.escape(part)
                      for part in re.split(r"(\[\.\.\.\])", shown))
    return re.fullmatch(pattern, got, re.S) is not None


def main(argv):
    strict = "--strict" in argv
    src, bindir, work = [os.path.abspath(a) for a in argv if a != "--strict"]
    ci = ci_lines(src)
    env, shared = setup(work, src, bindir)
    pages = [os.path.join(src, "README.md")] + sorted(
        os.path.join(src, "docs", f) for f in os.listdir(os.path.join(src, "docs"))
        if f.endswith(".md"))
    failures, passed, skipped, n = [], 0, [], 0
    for page in pages:
        name = os.path.relpath(page, src)
        for lang, start, body in blocks(page):
            if lang not in ("console", "sh"):
                continue
            n += 1
            where = f"{name}:{start}"
            text = "\n".join(body).replace("/shared/", shared + "/").replace("/shared ", shared + " ")
            script = []
            for line in text.split("\n"):
                why = checked(line, src, ci)
                if why is None:
                    script.append(":")
                elif why:
                    failures.append(f"{where}: {why}")
                    script.append(":")
                else:
                    script.append(line)
            missing = needs("\n".join(script), src)
            if missing:
                (failures if strict else skipped).append(
                    f"{where}: needs {', '.join(missing)} (not built)")
                continue
            d = scratch(work, n, src)
            if lang == "sh":
                # The ERR trap names the line that ended the block, in the page's numbering.
                trap = (f"trap 'echo \"{name}:$(({start} + LINENO - 1)): status $?: "
                        f"$BASH_COMMAND\" >&2' ERR")
                r = subprocess.run(["bash", "-e", "-o", "pipefail", "-c",
                                    "\n".join([trap] + script)],
                                   cwd=d, env=env, capture_output=True, timeout=300)
                if r.returncode == 127 and not strict:
                    skipped.append(f"{where}: " + r.stderr.decode(errors="replace").strip())
                    continue
                if r.returncode != 0:
                    failures.append(f"{where}: the block ended with status {r.returncode}:\n"
                                    + r.stderr.decode(errors="replace"))
                    continue
            else:
                for cmd, shown in transcript(script):
                    r = subprocess.run(["bash", "-o", "pipefail", "-c", cmd], cwd=d, env=env,
                                       capture_output=True, timeout=300)
                    got = (r.stdout + r.stderr).decode(errors="replace").replace("\r\n", "\n")
                    if not matches(shown, got):
                        failures.append(f"{where}: `{cmd}` wrote\n{got!r}\nnot\n{shown!r}")
            passed += 1
    for s in skipped:
        print(f"passed over: {s}")
    for f in failures:
        print(f"FAIL {f}")
    print(f"{passed} of {n} blocks ran and passed, {len(skipped)} passed over, "
          f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
