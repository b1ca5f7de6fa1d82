#!/usr/bin/env bash
# Runs every test program of a build (the GoogleTest suites and the fuzz replays) under
# valgrind memcheck; any memory error or leak fails the run. The report program that
# some suites start is checked too. Use a build without sanitizers.
# Usage: tests/valgrind.sh [BUILD]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
[ -d "$build/tests" ] || { echo "valgrind.sh: no test programs in $build" >&2; exit 1; }
if grep -q '^KVAL_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "valgrind.sh: $build is a sanitizer build; use a plain one" >&2
  exit 1
fi

memcheck=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect
          --errors-for-leak-kinds=definite,indirect --trace-children=yes
          "--trace-children-skip=/bin/*,/usr/bin/*,/usr/sbin/*" --quiet)
regressions="$root/tests/fixtures/regressions"

failed=()
run() {
  local name="$1"
  shift
  local log="$build/valgrind-$name.log"
  rm -f "$log" "$log".*
  if "${memcheck[@]}" --log-file="$log.%p" "$@" >"$log" 2>&1; then
    echo "valgrind: $name clean"
  else
    local status=$?
    if [ "$status" -eq 77 ]; then echo "valgrind: $name skipped"; return; fi
    echo "valgrind: $name FAILED (status $status)"
    cat "$log".* | head -80
    failed+=("$name")
  fi
}

for program in "$build"/tests/test_*; do
  [ -x "$program" ] && [ -f "$program" ] || continue
  run "$(basename "$program")" "$program"
done
for program in "$build"/fuzz/fuzz_*_replay; do
  [ -x "$program" ] || continue
  target="$(basename "$program" _replay)"
  run "$target" "$program" "$regressions/$target"
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "valgrind: memory errors in ${failed[*]}" >&2
  exit 1
fi
echo "valgrind: every test program clean"
