#!/usr/bin/env bash
# Runs every test program of a build (the GoogleTest suites and the fuzz replays) under
# valgrind memcheck, then the report program on the sample files and on inputs that are
# no labels; any memory error or leak fails the run. Use a build without sanitizers.
# The report program that some suites start many times is followed into only with
# KVAL_VALGRIND_CHILDREN=1 (much slower: every corpus file, in every listing; the tests
# of the usage text then fail, as valgrind hands the program its full path as argv[0]).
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
          --errors-for-leak-kinds=definite,indirect --quiet)
if [ "${KVAL_VALGRIND_CHILDREN:-0}" = 1 ]; then
  memcheck+=(--trace-children=yes "--trace-children-skip=/bin/*,/usr/bin/*,/usr/sbin/*")
fi
regressions="$root/tests/fixtures/regressions"

failed=()
# run NAME ALLOWED PROGRAM ARGS...: ALLOWED "0" for test programs; "any" for the report
# program, whose status 1 is one of its documented outcomes (memcheck itself exits 99).
run() {
  local name="$1" allowed="$2"
  shift 2
  local log="$build/valgrind-$name.log"
  rm -f "$log" "$log".*
  local status=0
  "${memcheck[@]}" --log-file="$log.%p" "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ] || { [ "$allowed" = any ] && [ "$status" -ne 99 ] && [ "$status" -lt 128 ]; }; then
    echo "valgrind: $name clean"
  else
    if [ "$status" -eq 77 ]; then echo "valgrind: $name skipped"; return; fi
    echo "valgrind: $name FAILED (status $status)"
    cat "$log".* | head -80
    failed+=("$name")
  fi
}

# The damage test reads every corpus label again some 90,000 times: the sanitizer build
# runs it; under memcheck only its instruments run.
declare -A gtest_filters=([test_damage]="DamageInstruments.*")
for program in "$build"/tests/test_*; do
  [ -x "$program" ] && [ -f "$program" ] || continue
  name="$(basename "$program")"
  if [ -n "${gtest_filters[$name]:-}" ]; then
    run "$name" 0 "$program" "--gtest_filter=${gtest_filters[$name]}"
  else
    run "$name" 0 "$program"
  fi
done
for program in "$build"/fuzz/fuzz_*_replay; do
  [ -x "$program" ] || continue
  target="$(basename "$program" _replay)"
  run "$target" 0 "$program" "$regressions/$target"
done

report="$build/KVAL_report"
if [ -x "$report" ]; then
  inputs=(/dev/zero "$build" "$root/README.md")
  for sample in "$root"/examples/*; do [ -f "$sample" ] && inputs+=("$sample"); done
  index=0
  for input in "${inputs[@]}"; do
    run "KVAL_report-$index" any "$report" -r -v -f NAME "$input"
    index=$((index + 1))
  done
fi

if [ ${#failed[@]} -ne 0 ]; then
  echo "valgrind: failures under memcheck in ${failed[*]}" >&2
  exit 1
fi
echo "valgrind: every test program clean"
