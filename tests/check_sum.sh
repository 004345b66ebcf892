# Sourced by the package tests: check_sum FILE fails (through their `fail`) unless SHA256SUMS
# beside FILE has a line for it with its checksum, as `sha256sum -c` reads it.
check_sum() {
  local dir name line
  dir=$(dirname "$1") name=$(basename "$1")
  line=$(awk -v n="$name" 'length($1) == 64 && substr($0, 67) == n' "$dir/SHA256SUMS" \
    2>/dev/null) || true
  [ -n "$line" ] || { fail "$dir/SHA256SUMS has no line for $name"; return; }
  (cd "$dir" && sha256sum --check --quiet - <<<"$line") ||
    fail "the checksum of $name in SHA256SUMS is not its own"
}
