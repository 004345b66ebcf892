#!/usr/bin/env bash
# The kernel each program takes on a processor that lacks one feature, and its output there:
#   cpu_models_test.sh BIN_DIR
# Runs the x86-64 programs under qemu-x86_64 with CPU models that take away one of POPCNT,
# BMI1, BMI2 or AVX2 at a time: each must choose the best row it can still run, as --version
# says, and write what the word kernel writes natively. Skipped (77) where qemu-x86_64 is
# missing. CSV_PROGRAMS names the programs.
#
# The C library chooses its own string functions by the same features, and glibc's AVX2 ones
# use BMI1's tzcnt on a processor that has AVX2 without BMI1, which no real one is: they are
# turned off under qemu (GLIBC_TUNABLES), which leaves the programs' own choice as it is.
set -euo pipefail
bin=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v qemu-x86_64 >/dev/null ||
  { echo "skipped: qemu-x86_64 not found (Debian: apt-get install qemu-user)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Fields across a long line, CR LF and lone CRs, a NUL, a Ctrl-Z near the end.
{
  printf 'a,b,c,d\r\nx\ry,z\n,,\n'
  head -c 300000 /dev/zero | tr '\0' 'q' | sed 's/q\{40\}/&,/g'
  printf '\nn\0ul,1,2\nlast,line\x1atail\n'
} >"$work/in.csv"
printf '1\n2\n' >"$work/b.csv"

run() {  # PROGRAM: the arguments each program gets
  case $1 in
    takefield) echo 2 ;;
    flipfields) echo "0 2" ;;
    joinlines) echo "$work/in.csv $work/b.csv" ;;
    *) return 1 ;;
  esac
}
for program in $CSV_PROGRAMS; do
  run "$program" >/dev/null || fail "no arguments for $program in run() of $0"
done

# MODEL ROW-TAKEN ROW-IT-CANNOT-RUN ROWS-IT-RUNS
for model in "max,-popcnt sse2 avx2 sse2,_word" "max,-bmi1 avx2 avx2-pdep avx2,_sse2,_word" \
             "max,-bmi2 avx2 avx2-pdep avx2,_sse2,_word" "max,-avx2 sse2 avx2 sse2,_word" \
             "max,-pclmulqdq sse2 avx2 sse2,_word"; do
  read -r cpu want refused runs <<<"$model"
  runs=${runs//_/ }
  for program in $CSV_PROGRAMS; do
    # shellcheck disable=SC2046
    line=$(GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2 qemu-x86_64 -cpu "$cpu" "$bin/$program" --version | sed -n 2p | tr -d '\r')
    [[ $line == "kernel: $want ("* ]] || fail "$program on -cpu $cpu says '$line', not kernel $want"
    # shellcheck disable=SC2046
    got=$(GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2 qemu-x86_64 -cpu "$cpu" "$bin/$program" $(run "$program") <"$work/in.csv" | od -An -tx1 | md5sum)
    # shellcheck disable=SC2046
    expected=$(CSVFILTERS_KERNEL=word "$bin/$program" $(run "$program") <"$work/in.csv" | od -An -tx1 | md5sum)
    [ "$got" = "$expected" ] || fail "$program on -cpu $cpu writes other bytes than the word kernel"
    # A row this processor cannot run, named: status 255, and the rows it can.
    status=0
    err=$(CSVFILTERS_KERNEL=$refused GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2 qemu-x86_64 -cpu "$cpu" \
      "$bin/$program" 1 2>&1 >"$work/out" </dev/null) || status=$?
    if [ "$status" != 255 ] || [ -s "$work/out" ] ||
      [ "$err" != "$program: CSVFILTERS_KERNEL: this machine cannot run \"$refused\"; it runs $runs" ]; then
      fail "$program on -cpu $cpu with $refused forced: status $status, '$err'"
    fi
  done
  echo "ok -cpu $cpu: kernel $want, the same output"
done
