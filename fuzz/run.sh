#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, makes their seed corpora, and runs every target for a
# bounded time, all at once, on its seeds and its saved regression inputs. Any crash,
# leak, undefined behaviour, broken check or hang fails the run; the failing input is
# left in BUILD/fuzz-artifacts/<target>/.
# Usage: fuzz/run.sh [SECONDS_PER_TARGET [TARGET...]]   (default 60 s, every target)
# Environment: KVAL_FUZZ_BUILD (build folder, default build-fuzz), KVAL_CORPUS_DIR.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
shift || true
build="${KVAL_FUZZ_BUILD:-build-fuzz}"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DKVAL_BUILD_FUZZ=ON -DKVAL_SANITIZE=ON \
  -DKVAL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/fuzz/fuzz_*; do
    [ -x "$program" ] && targets+=("$(basename "$program")")
  done
fi

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
fuzz/make_seeds.sh "$seeds" ${KVAL_CORPUS_DIR:+"$KVAL_CORPUS_DIR"}

longest() {
  case "$1" in
    fuzz_find) echo 32770 ;;
    fuzz_pds_eol) echo 262160 ;;
    *) echo 65540 ;;
  esac
}

pids=()
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  regressions="tests/fixtures/regressions/$target"
  extra=()
  [ -d "$regressions" ] && extra+=("$regressions")
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(longest "$target")" -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "$seeds/$target" "${extra[@]}" >"$build/fuzz-$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for index in "${!targets[@]}"; do
  target="${targets[index]}"
  if wait "${pids[index]}"; then outcome=passed; else outcome=FAILED; failed=1; fi
  log="$build/fuzz-$target.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  coverage="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)"
  echo "fuzz: $target $outcome: ${runs:-?} runs, ${coverage:-no coverage figures}"
  if [ "$outcome" = FAILED ]; then
    tail -n 60 "$log"
    ls -l "$build/fuzz-artifacts/$target"
  fi
done
exit "$failed"
