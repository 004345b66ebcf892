#!/usr/bin/env bash
# Builds the release package from the sources in a scratch folder and checks what it holds:
#   package_test.sh SOURCE_DIR WORK_DIR VERSION GENERATOR CXX_COMPILER
# A release build of its own (not the sanitised build of the tests) is configured the way the
# release preset does, installed with cmake --install, and packed with CPack as a .deb and a
# .tar.gz. The .deb must list the three programs and their pages (dpkg-deb -c) and carry the
# right control fields; unpacked into a scratch root (dpkg -x), and the .tar.gz likewise, the
# programs must work.
set -euo pipefail
src=$1 work=$2 version=$3 generator=$4 cxx=$5
programs=(takefield flipfields joinlines)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }

for tool in cmake cpack dpkg-deb dpkg tar; do
  command -v "$tool" >/dev/null || die "$tool not found (Debian: apt-get install cmake dpkg)"
done

rm -rf "$work"
mkdir -p "$work"
build=$work/build out=$work/out
echo "== configure and build a release package in $build"
cmake -S "$src" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCSV_TESTS=OFF >"$work/configure.log" ||
  { cat "$work/configure.log"; die "configure failed"; }
cmake --build "$build" -j 2 >"$work/build.log" || { cat "$work/build.log"; die "build failed"; }
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$work/cpack.log" ||
  { cat "$work/cpack.log"; die "cpack failed"; }
cat "$work/cpack.log"

# What a working installation must do, run from ROOT/bin.
check_programs() {
  local where=$1 bin=$2 got dir
  dir=$(mktemp -d "$work/run.XXXX")
  got=$(printf 'a,b,c\r\nd,e\n' | "$bin/takefield" 1 | od -An -c | tr -s ' ')
  [ "$got" = " b \r \n e \r \n" ] || fail "$where: takefield 1 wrote '$got'"
  got=$(printf 'a,b,c,d\n' | "$bin/flipfields" 3 1 | tr -d '\r')
  [ "$got" = "a,d,c,b" ] || fail "$where: flipfields 3 1 wrote '$got'"
  printf 'ann\nbob\n' >"$dir/names"
  printf '7,x\n9,y\n' >"$dir/scores"
  got=$("$bin/joinlines" "$dir/names" "$dir/scores" | "$bin/flipfields" 0 1 | "$bin/takefield" 0 |
    tr -d '\r' | paste -sd' ')
  [ "$got" = "7 9" ] || fail "$where: the chain joinlines | flipfields | takefield wrote '$got'"
  for p in "${programs[@]}"; do
    local status=0
    "$bin/$p" </dev/null >"$dir/usage" || status=$?
    [ "$status" = 255 ] || fail "$where: $p without arguments ended with $status, not 255"
    grep -q "^Usage: $p " "$dir/usage" || fail "$where: $p without arguments wrote no usage text"
  done
}

# The pages installed must be the pages in the sources, compressed as Debian policy asks
# (gzip -9n: no name or time stamp inside), and the licence must be there as the copyright.
check_pages() {
  local where=$1 root=$2
  for p in "${programs[@]}"; do
    local page=$root/share/man/man1/$p.1.gz
    gzip -dc "$page" | cmp -s "$src/man/$p.1" - || fail "$where: $page is not man/$p.1 compressed"
    # The header's flags and time stamp (bytes 3 to 7) are all zero: no name, no time.
    [ "$(od -An -tx1 -j3 -N5 "$page" | tr -d ' ')" = 0000000000 ] ||
      fail "$where: $page carries a name or time stamp"
  done
  cmp -s "$src/LICENSE" "$root/share/doc/csvfilters/copyright" ||
    fail "$where: $root/share/doc/csvfilters/copyright is not LICENSE"
}

echo "== cmake --install"
cmake --install "$build" --prefix "$work/prefix" >/dev/null || die "cmake --install failed"
check_programs "cmake --install" "$work/prefix/bin"
check_pages "cmake --install" "$work/prefix"

echo "== the .deb"
debs=("$out"/*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || die "expected one .deb in $out, found: ${debs[*]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "csvfilters_${version}_$arch.deb" ] ||
  fail "the .deb is named $(basename "$deb"), not csvfilters_${version}_$arch.deb"
dpkg-deb -c "$deb" | tee "$work/deb-contents"
for p in "${programs[@]}"; do
  grep -Eq "^-rwxr-xr-x .* \./usr/bin/$p$" "$work/deb-contents" ||
    fail "the .deb has no executable ./usr/bin/$p"
  grep -Eq "^-rw-r--r-- .* \./usr/share/man/man1/$p\.1\.gz$" "$work/deb-contents" ||
    fail "the .deb has no page ./usr/share/man/man1/$p.1.gz"
done
dpkg-deb -f "$deb" | tee "$work/deb-control"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = csvfilters ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
# Found by dpkg-shlibdeps (Debian: dpkg-dev); without it the package would claim no dependency.
field Depends | grep -q 'libc6' || fail "Depends '$(field Depends)' does not name libc6"
dpkg -x "$deb" "$work/root"
check_programs "dpkg -x" "$work/root/usr/bin"
check_pages "dpkg -x" "$work/root/usr"

echo "== the .tar.gz"
tgzs=("$out"/*.tar.gz)
[ ${#tgzs[@]} = 1 ] && [ -f "${tgzs[0]}" ] || die "expected one .tar.gz in $out, found: ${tgzs[*]}"
top=$(basename "${tgzs[0]}" .tar.gz)
[[ $top == csvfilters-$version-* ]] || fail "the .tar.gz is named $top.tar.gz"
tar -tzf "${tgzs[0]}" | tee "$work/tgz-contents"
for p in "${programs[@]}"; do
  grep -qx "$top/bin/$p" "$work/tgz-contents" || fail "the .tar.gz has no $top/bin/$p"
  grep -qx "$top/share/man/man1/$p.1.gz" "$work/tgz-contents" ||
    fail "the .tar.gz has no $top/share/man/man1/$p.1.gz"
done
mkdir "$work/tgz"
tar -xzf "${tgzs[0]}" -C "$work/tgz"
check_programs "the .tar.gz" "$work/tgz/$top/bin"
check_pages "the .tar.gz" "$work/tgz/$top"

[ "$failures" = 0 ] || die "$failures check(s) failed"
echo "ok: $(basename "$deb") and $top.tar.gz hold the three programs and their pages, and they work"
