#!/usr/bin/env bash
# Runs the journal export benchmark once per journal size (30 and 365 period
# files), each in a process of its own so that its peak memory is its own,
# and checks both targets: the export at most 10 times the raw read of the
# files, and peak memory below 64 MB at both sizes and within 16 MB of each
# other (the export streams, so memory does not grow with the journal).
#   bench/skvfs_export.sh [folder on the disk under test]   (default: build/bench/skvfs)
set -euo pipefail
cd "$(dirname "$0")/.."

folder="${1:-build/bench/skvfs}"
mkdir -p "$folder"
echo "folder: $folder ($(stat -f -c %T "$folder")), $(uptime | sed 's/.*load/load/')"

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXO_TESTS=OFF >/dev/null
cmake --build build/bench --target vexo_bench -j3 >/dev/null

out="$(mktemp)"
trap 'rm -f "$out"' EXIT
declare -A ratio rss
for size in 30 365; do
  VEXO_BENCH_DIR="$folder" build/bench/bench/vexo_bench --benchmark_filter="^skvfs_export/$size/" \
    --benchmark_format=json >"$out"
  ratio[$size]=$(jq -r '.benchmarks[0].ratio' "$out")
  rss[$size]=$(jq -r '.benchmarks[0].peak_rss_mb' "$out")
  jq -r '.benchmarks[0] | "\(.name): export \(.ours_ms) ms, raw read \(.raw_ms) ms, ratio \(.ratio), journal \(.journal_mb) MB, export \(.export_mb) MB, peak RSS \(.peak_rss_mb) MB"' "$out"
done
jq -n --argjson a "${ratio[30]}" --argjson b "${ratio[365]}" --argjson r30 "${rss[30]}" --argjson r365 "${rss[365]}" '
  ($a <= 10 and $b <= 10) as $fast
  | ($r30 < 64 and $r365 < 64 and (($r365 - $r30) | fabs) <= 16) as $small
  | "time ratio <= 10: \($fast); peak RSS < 64 MB and within 16 MB: \($small)", ($fast and $small)' |
  tee /dev/stderr | tail -n1 | grep -q true
