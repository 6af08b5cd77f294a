#!/usr/bin/env bash
# Md5OfFile against md5sum on the same 1 GiB file, both reading from the page cache.
# Builds qev-md5 in a Release configuration (the test build is -O0 with sanitizers, which
# says nothing about speed) and prints each run's wall time and the ratio of the medians.
#
#   bench/md5.sh            1 GiB, 3 runs each
#   MD5_BENCH_MIB=256 RUNS=5 bench/md5.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${root}/build-bench"
mib="${MD5_BENCH_MIB:-1024}"
runs="${RUNS:-3}"

cmake -S "${root}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEV_TESTS=OFF >/dev/null
if ! ninja -C "${build}" -j2 qev-md5 >"${build}/md5-bench-build.log" 2>&1; then
  tail -40 "${build}/md5-bench-build.log" >&2
  exit 1
fi
tool="${build}/bin/qev-md5"

work="$(mktemp -d "${TMPDIR:-/tmp}/qev-md5-bench.XXXXXX")"
trap 'rm -rf "${work}"' EXIT
file="${work}/package.bin"

echo "creating ${mib} MiB of random data in ${work}"
dd if=/dev/urandom of="${file}" bs=1M count="${mib}" status=none
# Warm the page cache once so neither side pays for the disk.
cat "${file}" >/dev/null

# Wall time of one command in seconds; its standard output goes to the named file.
run_timed() {
  local out="$1"
  shift
  local t0 t1
  t0="${EPOCHREALTIME}"
  "$@" >"${out}"
  t1="${EPOCHREALTIME}"
  awk -v a="${t0}" -v b="${t1}" 'BEGIN { printf "%.3f", b - a }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ref_times=()
tool_times=()
for ((i = 1; i <= runs; ++i)); do
  t="$(run_timed "${work}/ref.txt" md5sum "${file}")"
  ref_times+=("${t}")
  printf 'run %d  md5sum   %6.3f s\n' "${i}" "${t}"
  t="$(run_timed "${work}/tool.txt" "${tool}" "${file}")"
  tool_times+=("${t}")
  printf 'run %d  qev-md5  %6.3f s\n' "${i}" "${t}"
done

ref_digest="$(cut -d' ' -f1 "${work}/ref.txt")"
tool_digest="$(cut -d' ' -f1 "${work}/tool.txt")"
if [[ "${ref_digest}" != "${tool_digest}" ]]; then
  echo "DIGESTS DIFFER: md5sum ${ref_digest}, qev-md5 ${tool_digest}" >&2
  exit 1
fi

ref_med="$(median "${ref_times[@]}")"
tool_med="$(median "${tool_times[@]}")"
awk -v r="${ref_med}" -v t="${tool_med}" -v mib="${mib}" 'BEGIN {
  printf "digest   %s (same from both)\n", "'"${ref_digest}"'"
  printf "median   md5sum %.3f s (%.0f MiB/s), qev-md5 %.3f s (%.0f MiB/s)\n", r, mib / r, t, mib / t
  printf "ratio    qev-md5 / md5sum = %.3f (target <= 1.10)\n", t / r
}'
