#!/usr/bin/env bash
# Checks the Linux packages of one machine as a user meets them:
#   CSV_PROGRAMS="NAME..." package_test.sh SOURCE_DIR VERSION MACHINE PACKAGE_DIR BUILD_DIR
#     WORK_DIR [GENERATOR CXX]
# MACHINE is x86_64, i686 or arm64. BUILD_DIR is the package build (cmake/LinuxPackage.cmake)
# that packed PACKAGE_DIR; given GENERATOR and CXX (the compiler for x86_64), the test first
# configures and builds one of its own there, for MACHINE alone, as the package preset does.
# The static tarball and the .deb must hold the programs of CSV_PROGRAMS (stripped, for
# MACHINE, static in the tarball and needing only the C library in the .deb), their pages, the
# licence and the changelog, and SHA256SUMS beside them their checksums; the .deb must carry the right control fields. Unpacked (tar,
# dpkg -x), and installed from the builds with cmake --install, the programs must work:
# natively, or under qemu-user (with the cross C library's root for the .deb's).
set -euo pipefail
src=$1 version=$2 machine=$3 packages=$4 build=$5 work=$6
read -ra programs <<<"${CSV_PROGRAMS:?the programs, as cmake/Programs.cmake lists them}"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/check_sum.sh"

# How file(1) names the machine, Debian's name for it, and what runs its programs here.
case $machine in
  x86_64) elf=x86-64 deb_arch=amd64 qemu=() triple= ;;
  i686) elf="Intel 80386" deb_arch=i386 qemu=(qemu-i386) triple=i686-linux-gnu ;;
  arm64) elf="ARM aarch64" deb_arch=arm64 qemu=(qemu-aarch64) triple=aarch64-linux-gnu ;;
  *) die "no packages for the machine $machine" ;;
esac
# Where the tools are missing the packages cannot be checked: that is reported as Skipped.
for tool in cmake dpkg-deb dpkg tar file readelf "${qemu[@]}" ${triple:+$triple-g++}; do
  command -v "$tool" >/dev/null || {
    echo "skipped: $tool not found (Debian: apt-get install cmake dpkg binutils file qemu-user" \
      "g++-i686-linux-gnu g++-aarch64-linux-gnu)"
    exit 77
  }
done

rm -rf "$work"
mkdir -p "$work"
if [ $# -ge 8 ]; then
  echo "== configure and build the packages for $machine in $build"
  rm -rf "$packages"
  cmake -S "$src" -B "$build" -G "$7" -DCMAKE_CXX_COMPILER="$8" -DCSV_LINUX_PACKAGE=ON \
    -DCSV_PACKAGE_MACHINES="$machine" -DCSV_PACKAGE_DIR="$packages" >"$work/configure.log" ||
    { cat "$work/configure.log"; die "configure failed"; }
  cmake --build "$build" -j 2 >"$work/build.log" || { cat "$work/build.log"; die "build failed"; }
  grep 'CPack: - package' "$work/build.log" || true
fi

# What a working installation must do, run from BIN through the command words in run_with.
check_programs() {
  local where=$1 bin=$2 got dir
  dir=$(mktemp -d "$work/run.XXXX")
  got=$(printf 'a,b,c\r\nd,e\n' | "${run_with[@]}" "$bin/takefield" 1 | od -An -c | tr -s ' ')
  [ "$got" = " b \r \n e \r \n" ] || fail "$where: takefield 1 wrote '$got'"
  got=$(printf 'a,b,c,d\n' | "${run_with[@]}" "$bin/flipfields" 3 1 | tr -d '\r')
  [ "$got" = "a,d,c,b" ] || fail "$where: flipfields 3 1 wrote '$got'"
  printf 'ann\nbob\n' >"$dir/names"
  printf '7,x\n9,y\n' >"$dir/scores"
  got=$("${run_with[@]}" "$bin/joinlines" "$dir/names" "$dir/scores" |
    "${run_with[@]}" "$bin/flipfields" 0 1 | "${run_with[@]}" "$bin/takefield" 0 |
    tr -d '\r' | paste -sd' ')
  [ "$got" = "7 9" ] || fail "$where: the chain joinlines | flipfields | takefield wrote '$got'"
  for p in "${programs[@]}"; do
    local status=0
    "${run_with[@]}" "$bin/$p" </dev/null >"$dir/usage" || status=$?
    [ "$status" = 255 ] || fail "$where: $p without arguments ended with $status, not 255"
    grep -q "^Usage: $p " "$dir/usage" || fail "$where: $p without arguments wrote no usage text"
  done
}

# The programs in BIN are stripped ELF programs for this machine, linked as LINK says.
check_binaries() {
  local where=$1 bin=$2 link=$3 what
  for p in "${programs[@]}"; do
    what=$(file -b "$bin/$p")
    [[ $what == ELF*", $elf,"*", $link"* ]] || fail "$where: $p is not $link for $elf: $what"
    [[ $what == *", stripped" ]] || fail "$where: $p is not stripped: $what"
  done
}

# The pages installed must be the pages in the sources, compressed as Debian policy asks
# (gzip -9n: no name or time stamp inside); the licence must be there as the copyright, and
# the changelog, its newest entry this version's.
check_docs() {
  local where=$1 root=$2
  for p in "${programs[@]}"; do
    local page=$root/share/man/man1/$p.1.gz
    gzip -dc "$page" | cmp -s "$src/man/$p.1" - || fail "$where: $page is not man/$p.1 compressed"
    # The header's flags and time stamp (bytes 3 to 7) are all zero: no name, no time.
    [ "$(od -An -tx1 -j3 -N5 "$page" | tr -d ' ')" = 0000000000 ] ||
      fail "$where: $page carries a name or time stamp"
  done
  local doc=$root/share/doc/csvfilters
  cmp -s "$src/LICENSE" "$doc/copyright" || fail "$where: $doc/copyright is not LICENSE"
  gzip -dc "$doc/changelog.gz" | head -1 | grep -q "^csvfilters ($version) " ||
    fail "$where: $doc/changelog.gz does not begin with version $version"
}

# The authors as LICENSE names them; the .deb's maintainer and every sign-off of the
# changelog must be they.
authors=$(sed -n 's/^Copyright (c) [0-9]* //p' "$src/LICENSE")
[ -n "$authors" ] || die "LICENSE names no copyright holder"

echo "== cmake --install of the builds in $build"
for link in static dynamic; do
  prefix=$work/install-$link
  cmake --install "$build/$machine-$link" --prefix "$prefix" >/dev/null ||
    die "cmake --install $build/$machine-$link failed"
  [ $link = static ] && want="statically linked" || want="dynamically linked"
  check_binaries "cmake --install ($link)" "$prefix/bin" "$want"
  [ $link = static ] && run_with=("${qemu[@]}") || run_with=("${qemu[@]}" ${triple:+-L /usr/$triple})
  check_programs "cmake --install ($link)" "$prefix/bin"
  check_docs "cmake --install ($link)" "$prefix"
done

echo "== the tarball"
top=csvfilters-$version-linux-$machine
tgz=$packages/$top.tar.gz
[ -f "$tgz" ] || die "no $tgz"
check_sum "$tgz"
tar -tzf "$tgz" | tee "$work/tgz-contents"
files=(share/doc/csvfilters/copyright share/doc/csvfilters/changelog.gz)
for p in "${programs[@]}"; do files+=("bin/$p" "share/man/man1/$p.1.gz"); done
for file in "${files[@]}"; do
  grep -qx "$top/$file" "$work/tgz-contents" || fail "the tarball has no $top/$file"
done
mkdir "$work/tgz"
tar -xzf "$tgz" -C "$work/tgz"
check_binaries "the tarball" "$work/tgz/$top/bin" "statically linked"
run_with=("${qemu[@]}")
check_programs "the tarball" "$work/tgz/$top/bin"
if [ "$machine" = x86_64 ]; then
  # A static program chooses its kernel as the others do, and takes the one it is told to.
  run_with=(env CSVFILTERS_KERNEL=sse2)
  check_programs "the tarball with the SSE2 kernel" "$work/tgz/$top/bin"
fi
check_docs "the tarball" "$work/tgz/$top"

echo "== the .deb"
deb=$packages/csvfilters_${version}_$deb_arch.deb
[ -f "$deb" ] || die "no $deb"
check_sum "$deb"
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
[ "$(field Architecture)" = "$deb_arch" ] || fail "Architecture is '$(field Architecture)'"
maintainer=$(field Maintainer)
[[ $maintainer == "$authors <"*@*">" ]] || fail "Maintainer '$maintainer' is not $authors <ADDRESS>"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
libc6='^libc6 \(>= 2\.[0-9]+\)$'
[[ $depends =~ $libc6 ]] || fail "Depends is '$depends', not libc6 (>= 2.N)"
dpkg -x "$deb" "$work/root"
bin=$work/root/usr/bin
check_binaries "dpkg -x" "$bin" "dynamically linked"
for p in "${programs[@]}"; do
  needed=$(readelf -d "$bin/$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd' ')
  [ "$needed" = libc.so.6 ] || fail "dpkg -x: $p needs '$needed', not just libc.so.6"
done
if [ "$machine" = x86_64 ] && command -v dpkg-shlibdeps >/dev/null; then
  # Debian's own tool, which knows this machine's C library, must find the same dependency.
  mkdir -p "$work/shlibdeps/debian"
  echo "Source: csvfilters" >"$work/shlibdeps/debian/control"
  want=$(cd "$work/shlibdeps" && dpkg-shlibdeps -O "${programs[@]/#/$bin/}" 2>/dev/null)
  [ "$want" = "shlibs:Depends=$depends" ] || fail "Depends is '$depends'; dpkg-shlibdeps says '$want'"
fi
run_with=("${qemu[@]}" ${triple:+-L /usr/$triple})
check_programs "dpkg -x" "$bin"
check_docs "dpkg -x" "$work/root/usr"
cmp -s "$work/root/usr/share/doc/csvfilters/changelog.gz" \
  "$work/tgz/$top/share/doc/csvfilters/changelog.gz" ||
  fail "the .deb and the tarball hold different changelogs"
signoffs=$(gzip -dc "$work/root/usr/share/doc/csvfilters/changelog.gz" | grep '^ -- ' || true)
[ -n "$signoffs" ] || fail "the changelog has no sign-off"
others=$(grep -Fv " -- $maintainer  " <<<"$signoffs" || true)
[ -z "$others" ] || fail "sign-offs of the changelog that are not '$maintainer':"$'\n'"$others"

[ "$failures" = 0 ] || die "$failures check(s) failed"
echo "ok: $(basename "$tgz") and $(basename "$deb") hold the three programs, their pages, the" \
  "licence and the changelog, and the programs work"
