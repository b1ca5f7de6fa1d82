#!/usr/bin/env bash
# kval json over every label of the shared corpus: with one job per core against one job,
# and against running KVAL_report once per file (the loop a script pays without kval).
# The corpus list is repeated so that each run reads enough files to time; each figure is
# the best of several runs, in seconds.
# MB/s counts the whole size of the files named (1 MB = 10^6 bytes), although only their
# labels are read: the rate at which an archive is gone through.
# Usage: bench/kval_corpus.sh [BUILD] [REPEAT] [RUNS]   (defaults: build, 20, 3)
# The corpus is $KVAL_CORPUS, else ../shared/corpus beside the checkout.
# Build with -DCMAKE_BUILD_TYPE=Release for figures worth quoting.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
repeat="${2:-20}"
runs="${3:-3}"
corpus="${KVAL_CORPUS:-$root/../shared/corpus}"
kval="$build/cli/kval"
report="$build/KVAL_report"
[ -x "$kval" ] && [ -x "$report" ] || { echo "kval_corpus.sh: no kval or KVAL_report in $build" >&2; exit 1; }
[ -f "$corpus/MANIFEST.tsv" ] || { echo "kval_corpus.sh: no corpus at $corpus" >&2; exit 1; }

list="$(mktemp)"
trap 'rm -f "$list"' EXIT
for ((round = 0; round < repeat; ++round)); do
  awk -F'\t' -v dir="$corpus" 'NR > 1 && $6 == "label" { print dir "/" $1 "/" $2 }' "$corpus/MANIFEST.tsv"
done > "$list"
files=$(wc -l < "$list")
bytes=$(xargs -d '\n' cat < "$list" | wc -c)
cores=$(nproc)

# A run that gave no JSON line for some file measured less than the whole corpus.
lines=$("$kval" json --no-limit -j "$cores" --files-from "$list" 2> /dev/null | wc -l) || true
[ "$lines" -eq "$files" ] || { echo "kval_corpus.sh: kval json gave $lines lines for $files files" >&2; exit 1; }

# best_of COMMAND...: the shortest wall time of the runs.
best_of() {
  local best="" start end took
  for ((run = 0; run < runs; ++run)); do
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1 || true
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then best=$took; fi
  done
  printf '%.3f' "$best"
}

report_each() {
  while IFS= read -r file; do "$report" "$file"; done < "$list"
}

parallel=$(best_of "$kval" json --no-limit -j "$cores" --files-from "$list")
single=$(best_of "$kval" json --no-limit -j 1 --files-from "$list")
looped=$(best_of report_each)

# row LABEL SECONDS: one line of the table.
row() {
  printf '%-30s %8s s %9.0f files/s %8.1f MB/s\n' "$1" "$2" "$(echo "$files / $2" | bc -l)" \
    "$(echo "$bytes / $2 / 1000000" | bc -l)"
}

echo "kval json over $files label files ($(echo "$bytes / 1000000" | bc) MB of files), best of $runs runs"
row "kval json -j $cores" "$parallel"
row "kval json -j 1" "$single"
row "KVAL_report once per file" "$looped"
printf 'speed-up of -j %s over -j 1: %.1fx; over one KVAL_report per file: %.1fx\n' "$cores" \
  "$(echo "$single / $parallel" | bc -l)" "$(echo "$looped / $parallel" | bc -l)"
