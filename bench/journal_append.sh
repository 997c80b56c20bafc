#!/usr/bin/env bash
# Runs the journal append benchmark against its floor with interleaved
# repetitions and prints the ratio of their medians (target: at most 1.2).
#   bench/journal_append.sh [folder on the disk under test]   (default: build/bench/journal)
set -euo pipefail
cd "$(dirname "$0")/.."

folder="${1:-build/bench/journal}"
mkdir -p "$folder"
fs_type="$(stat -f -c %T "$folder")"
echo "folder: $folder ($fs_type)"
if [ "$fs_type" = tmpfs ] || [ "$fs_type" = ramfs ]; then
  echo "journal_append: $folder is in memory; give a folder on a disk" >&2
  exit 2
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXO_TESTS=OFF >/dev/null
cmake --build build/bench --target vexo_bench -j3 >/dev/null

out="$(mktemp)"
trap 'rm -f "$out"' EXIT
VEXO_BENCH_DIR="$folder" build/bench/bench/vexo_bench --benchmark_filter='^journal_append_' \
  --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$out"

median() { jq -r --arg name "$1" '.benchmarks[] | select(.run_name == $name and .aggregate_name == "median") | .real_time' "$out"; }
record="$(median journal_append_record/iterations:1000/real_time)"
floor="$(median journal_append_floor/iterations:1000/real_time)"
ratio="$(jq -n --argjson a "$record" --argjson b "$floor" '$a / $b * 1000 | round / 1000')"
echo "record: ${record} us per event, floor: ${floor} us per event, ratio: ${ratio} (target <= 1.2)"
jq -n --argjson r "$ratio" '$r <= 1.2' | grep -q true
