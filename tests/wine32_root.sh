#!/bin/sh
# Unpacks Debian's 32-bit wine into $1/root, with the prefix $1/prefix that it runs in. apt
# works in $1 with lists and a cache of its own, so the machine's architectures and packages
# stay as they are. The 32-bit loader talks to the installed 64-bit wineserver, so both come
# from the same wine version.
set -e
dir=$1
version=$(dpkg-query -W -f '${Version}' wine64)
[ "$(cat "$dir/root.stamp" 2>/dev/null)" = "$version" ] && exit 0

rm -rf "$dir/debs"
mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial" "$dir/debs"
apt_in_dir() {
  apt-get -q -o Dir::State::Lists="$dir/apt/lists" -o Dir::Cache="$dir/apt/cache" \
    -o Dir::State::status=/dev/null -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)" \
    -o APT::Architecture=i386 -o APT::Architectures::=i386 "$@"
}
apt_in_dir update >"$dir/apt.log"
(cd "$dir/debs" && apt_in_dir download libwine:i386="$version" wine32:i386="$version" \
  wine32-preloader:i386="$version" libc6:i386 >>"$dir/apt.log")

rm -rf "$dir/root" "$dir/prefix"
for deb in "$dir"/debs/*.deb; do dpkg -x "$deb" "$dir/root"; done
# The libraries that wine loads before it reads the prefix's registry.
mkdir -p "$dir/prefix/drive_c/windows/system32"
for dll in ntdll kernelbase kernel32 msvcrt; do
  cp "$dir/root/usr/lib/i386-linux-gnu/wine/i386-windows/$dll.dll" "$dir/prefix/drive_c/windows/system32/"
done
echo "$version" >"$dir/root.stamp"
