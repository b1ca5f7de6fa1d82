#!/usr/bin/env bash
# Makes the seed corpus of every fuzz target under OUT/<target>/ from the real labels of
# the shared corpus and from the test fixtures, read where they lie (nothing is copied
# into the project). Each seed is a file's leading bytes behind the target's choice
# bytes; the choices cycle over the files so that every setting gets seeds.
# Usage: make_seeds.sh OUT [CORPUS_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$1"
corpus="${2:-$here/../../shared/corpus}"
fixtures="$here/../tests/fixtures"

mkdir -p "$out"/{fuzz_scan_aggregate,fuzz_read_aggregate,fuzz_round_trip,fuzz_write_read,fuzz_find,fuzz_pds_eol}

sources=()
kinds=()
if [ -f "$corpus/MANIFEST.tsv" ]; then
  while IFS=$'\t' read -r source path _ _ kind role; do
    [ "$role" = label ] || continue
    sources+=("$corpus/$source/$path")
    kinds+=("$kind")
  done < <(tail -n +2 "$corpus/MANIFEST.tsv")
else
  echo "make_seeds: no corpus at $corpus; seeds from the test fixtures only" >&2
fi
if [ -d "$fixtures" ]; then
  while IFS= read -r -d '' file; do sources+=("$file"); kinds+=(fixture); done \
    < <(find "$fixtures" -type f ! -path '*/regressions/*' -print0 | sort -z)
fi

# seed TARGET INDEX HEX_CHOICE MAX_BYTES FILE
seed() {
  { printf "$3"; head -c "$4" "$5"; } > "$out/$1/seed-$(printf %04d "$2")"
}

scan_choices=('\x00' '\x01' '\x02' '\x04' '\x05' '\x03')
read_choices=('\x00' '\x50' '\x48' '\x78' '\x30' '\x51' '\x54' '\x7a' '\x32' '\x40')
trip_choices=('\x00' '\x01' '\x02' '\x04' '\x03')
for index in "${!sources[@]}"; do
  file="${sources[index]}"
  [ -r "$file" ] || continue
  seed fuzz_scan_aggregate "$index" "${scan_choices[index % ${#scan_choices[@]}]}" 65536 "$file"
  seed fuzz_read_aggregate "$index" "${read_choices[index % ${#read_choices[@]}]}" 65536 "$file"
  seed fuzz_round_trip "$index" "${trip_choices[index % ${#trip_choices[@]}]}" 65536 "$file"
  # Any bytes make a tree for the writer's target; a label's make a varied one.
  seed fuzz_write_read "$index" "$(printf '\\x%02x' $((index % 2)))" 2048 "$file"
  seed fuzz_find "$index" "$(printf '\\x%02x\\x%02x' $((index % 2)) $((index * 37 % 256)))" 32768 "$file"
  case "${kinds[index]}" in
    vicar*|fixture) seed fuzz_pds_eol "$index" "$(printf '\\x%02x' $((index % 4)))" 262144 "$file" ;;
  esac
done

# Structured front labels for the end-of-file label target: eight keyword values, a
# format choice and a body, among them offsets inside the body, past its end, negative,
# and beyond 32 bits.
structured() {
  perl -e '
    my ($name, @values) = @ARGV;
    my $format = pop @values;
    my $body = pop @values;
    open(my $file, ">:raw", $name) or die;
    print $file "\x04", pack("q<8", @values), chr($format), $body;
  ' "$@"
}
eol="$out/fuzz_pds_eol"
body=$'\r\nLBLSIZE = 30 EOL_ITEM = 1 END\r\n'
structured "$eol/structured-inside"   1 100 0 10 20 1 0 0 "$(printf '%*s' 300 '')$body" 0
structured "$eol/structured-half"     1 100 22 3 5 2 12 1 "$(printf '%*s' 300 '')$body" 1
structured "$eol/structured-past-end" 1 100 0 10 20 1 0 0 "short" 0
structured "$eol/structured-negative" 1 100 0 -10 20 1 0 0 "$body" 0
structured "$eol/structured-wide"     1 2147483647 2147483647 2147483647 2147483647 2147483647 2147483647 2147483647 "$body" 1
structured "$eol/structured-64-bit"   1 4294967396 0 10 20 1 0 0 "$body" 0
structured "$eol/structured-no-eol"   0 100 0 10 20 1 0 0 "$body" 0
structured "$eol/structured-lower"    1 100 0 10 20 1 0 0 "$body" 3

# Multiplied labels for the stream reader (choice bytes 0xF8 to 0xFF; then the prefix
# length, the unit length less one, the run): a statement of each kind grown past the
# 1 MiB window, one just below it, and one to twice it.
read="$out/fuzz_read_aggregate"
printf '\xf8\x00\x00\x50x = 1\nEND\nDATA' > "$read/multiplied-name"
printf '\xf8\x04\x00\x50A = x\nEND\nDATA' > "$read/multiplied-identifier"
printf '\xf8\x05\x3f\x50A = (xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx, 2)\nEND\nDATA' > "$read/multiplied-sequence"
printf '\xf8\x07\x00\x50A = 1 <m>\nEND\nDATA' > "$read/multiplied-units"
printf '\xf8\x02\x00\x50/*c*/\nA = 1\nEND\nDATA' > "$read/multiplied-comment"
printf '\xf9\x05\x00\x50A = "s"\nEND\nDATA' > "$read/multiplied-string"
printf '\xf8\x05\x00\x00A = "s"\nEND\nDATA' > "$read/multiplied-below-the-window"
printf '\xfc\x0f\x00\xd0GROUP = G\nA = (x)\nEND_GROUP\nEND\nDATA' > "$read/multiplied-twice-the-window"

for target in "$out"/*/; do
  echo "make_seeds: $(ls "$target" | wc -l) seeds in $target" >&2
done
