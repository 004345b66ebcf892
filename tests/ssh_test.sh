#!/usr/bin/env bash
# The README's recipes for several machines: GNU parallel sends parts of a file over ssh to two
# hosts, or the hosts read parts from a shared folder, and the output is that of one run. The
# hosts are two names for an OpenSSH server that the test starts on 127.0.0.1 with keys and
# settings of its own, so neither the machine's sshd nor the user's ~/.ssh takes part.
#   ssh_test.sh BIN_DIR WORK_DIR
set -euo pipefail
bin=$(cd "$1" && pwd) work=$2
skip() { echo "skipped: $*"; exit 77; }
command -v parallel >/dev/null || skip "parallel not found (Debian: apt-get install parallel)"
[ -x /usr/sbin/sshd ] || skip "no /usr/sbin/sshd (Debian: apt-get install openssh-server)"
if ! { command -v ssh && command -v ssh-keygen; } >/dev/null; then
  skip "no ssh client (Debian: apt-get install openssh-client)"
fi
rm -rf "$work"
mkdir -p "$work/parallel" "$work/parts" "$work/lines"

sshd_pid=''
cleanup() {
  if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# As root, sshd confines each connection's unprivileged half to /run/sshd, which only the
# system's service creates; as any other user it needs no such folder. Made here, it stays:
# another run of this test, from another build, may be using it (its sshd then refuses every
# connection, "Missing privilege separation directory").
if [ "$(id -u)" = 0 ] && [ ! -d /run/sshd ]; then
  mkdir -p -m 755 /run/sshd 2>/dev/null || skip "cannot create /run/sshd, which sshd needs as root"
fi
ssh-keygen -q -t ed25519 -N '' -C host -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -C user -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
user=$(id -un)

# Writes both configurations for PORT.
configure() {
  # SHLVL: bash started by sshd reads ~/.bashrc unless it is a nested shell, and a slow one
  # would cost each connection its time.
  cat >"$work/sshd_config" <<EOF
Port $1
ListenAddress 127.0.0.1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
AllowUsers $user
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
StrictModes no
UsePAM no
PrintMotd no
MaxStartups 64
SetEnv SHLVL=1
LogLevel INFO
EOF
  cat >"$work/ssh_config" <<EOF
Host h1 h2
  HostName 127.0.0.1
  Port $1
  User $user
  IdentityFile $work/user_key
  IdentitiesOnly yes
  IdentityAgent none
  StrictHostKeyChecking no
  UserKnownHostsFile $work/known_hosts
  GlobalKnownHostsFile /dev/null
  BatchMode yes
  ConnectTimeout 10
  KexAlgorithms curve25519-sha256
  LogLevel ERROR
EOF
}

# A free port is found by trying: sshd ends at once where another program holds it.
configure 22
/usr/sbin/sshd -t -f "$work/sshd_config" 2>"$work/sshd.log" || skip "sshd refuses to run here: $(cat "$work/sshd.log")"
for _ in 1 2 3 4 5 6 7 8; do
  configure $((20000 + RANDOM % 40000))
  /usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
  sshd_pid=$!
  # A busy machine may take a while; an sshd that runs on and never listens is a failure.
  for _ in $(seq 600); do
    grep -q 'Server listening' "$work/sshd.log" && break
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q 'Server listening' "$work/sshd.log" && break
  if kill -0 "$sshd_pid" 2>/dev/null; then
    echo "FAIL: sshd runs but does not listen after 30 s: $(cat "$work/sshd.log")" >&2
    exit 1
  fi
  kill "$sshd_pid" 2>/dev/null || true
  wait "$sshd_pid" 2>/dev/null || true
  sshd_pid=''
  grep -q 'Address already in use' "$work/sshd.log" || skip "sshd did not start: $(cat "$work/sshd.log")"
done
[ -n "$sshd_pid" ] || skip "no free port found for sshd"
ssh -F "$work/ssh_config" h1 true 2>"$work/ssh.log" ||
  skip "cannot log in to the test's own sshd: $(cat "$work/ssh.log" "$work/sshd.log")"

# Parallel keeps its settings and temporary files in the work folder too.
export PARALLEL_HOME=$work/parallel
hosts=(-S "1/ssh -F $work/ssh_config h1" -S "1/ssh -F $work/ssh_config h2")

# About 7 MB: 1 to 12 fields a line, empty ones among them, CR LF on every other line, a few
# lines of 350 KB (longer than the programs' 128 KiB input buffer), and a last line without LF.
awk 'BEGIN {
  srand(11)
  for (c = 0; c < 4096; c++) pool = pool sprintf("%c", 97 + int(rand() * 26))
  for (i = 0; i < 8; i++) long = long substr(pool, 1 + int(rand() * 4000), 1 + i) ","
  for (i = 0; i < 13; i++) long = long long
  for (i = 0; i < 150000; i++) {
    n = 1 + int(rand() * 12); line = i
    for (f = 1; f < n; f++) line = line "," substr(pool, 1 + int(rand() * 4000), int(rand() * 9))
    if (i % 25000 == 7) line = line "," long i
    printf "%s%s", line, (i % 2 ? "\r\n" : "\n")
  }
  printf "last,line,without,a,line,feed"
}' >"$work/big.csv"

failures=0
# Runs the recipe CMD... and compares its output with one.out; NAME says which recipe it is.
check() {
  local name=$1
  shift
  if ! "$@" >"$work/split.out"; then
    echo "FAIL: $name failed"
    failures=$((failures + 1))
  elif ! cmp -s "$work/one.out" "$work/split.out"; then
    echo "FAIL: $name differs from one run"
    failures=$((failures + 1))
  fi
}

split -n l/4 -d -a 4 "$work/big.csv" "$work/parts/big."
for cmd in "takefield 2" "flipfields 1 3"; do
  read -r prog args <<<"$cmd"
  # shellcheck disable=SC2086
  "$bin/$prog" $args <"$work/big.csv" >"$work/one.out"
  # The input through ssh, in blocks from the file and from standard input.
  # shellcheck disable=SC2086
  check "$cmd, --pipepart over ssh" \
    parallel --pipepart -a "$work/big.csv" --block -3 -k "${hosts[@]}" "$bin/$prog" $args
  # shellcheck disable=SC2086
  check "$cmd, --pipe over ssh" \
    parallel --pipe --block 1M -k "${hosts[@]}" "$bin/$prog" $args <"$work/big.csv"
  # Each host reads its part from the shared folder.
  check "$cmd, parts read by the hosts" \
    parallel -k "${hosts[@]}" "$bin/$cmd <{}" ::: "$work/parts/"big.*
done

# joinlines, split by line numbers of all inputs at once: inputs of different lengths (the
# long CR LF one, a shorter one with a Ctrl-Z in its second line, an empty one). Each input
# is cut at its first Ctrl-Z before it is split, as one run reads it.
printf 'x,y\ncut\032here\n' >"$work/b.csv"
head -c 2500000 "$work/big.csv" >>"$work/b.csv"
: >"$work/c.csv"
"$bin/joinlines" "$work/big.csv" "$work/b.csv" "$work/c.csv" >"$work/one.out"
cd "$work/lines"
for f in big b c; do
  perl -e 'while (read STDIN, $b, 65536) { $i = index $b, "\x1a"; print $i < 0 ? $b : substr $b, 0, $i; exit if $i >= 0 }' \
    <"../$f.csv" | split -l 40000 -d -a 6 - "$f."
done
count=$(printf '%s\n' * | sed 's/.*\.//' | sort -u | wc -l)
for n in $(seq -f %06g 0 $((count - 1))); do touch "big.$n" "b.$n" "c.$n"; done
check "joinlines split by line numbers" \
  parallel -k "${hosts[@]}" "$bin/joinlines" "$work/lines/big.{}" "$work/lines/b.{}" "$work/lines/c.{}" \
  ::: $(seq -f %06g 0 $((count - 1)))

[ "$failures" = 0 ] && echo "ok: runs on two hosts equal one run"
[ "$failures" = 0 ]
