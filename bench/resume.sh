#!/usr/bin/env bash
# What a kill costs: qev-fetch downloads a package from maker-sim on loopback, every
# connection held to a rate, once whole (fresh), and once killed with SIGKILL part-way
# (qev-fetch --kill-at) and started again until it is done (resumed). Prints the wall and CPU
# times of the three runs, the bytes the killed run kept, and resumed / fresh wall time:
# the share of the fresh time the run after a kill still takes.
#
#   bench/resume.sh                       256 MiB, 1 MiB/s per connection, killed at 30 %
#   BENCH_SIZE_MB=64 BENCH_RUNS=3 bench/resume.sh
#
# BENCH_SIZE_MB       package size in MiB (default 256)
# BENCH_RATE_KB       per-connection cap in KiB/s (default 1024)
# BENCH_KILL_PERCENT  share of the package that has arrived when the run is killed (default 30)
# BENCH_RUNS          rounds of fresh + killed + resumed; medians are printed (default 1)
# BENCH_TIMEOUT       seconds one run may take before the script gives up (default 600)
# BENCH_DIR           parent of the scratch folder (default /tmp); removed at exit
# BENCH_NO_BUILD      1: use build-release/bin/{qev-fetch,maker-sim} as they are
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${root}/build-release"
size_mb="${BENCH_SIZE_MB:-256}"
rate_kb="${BENCH_RATE_KB:-1024}"
kill_percent="${BENCH_KILL_PERCENT:-30}"
runs="${BENCH_RUNS:-1}"
per_run_timeout="${BENCH_TIMEOUT:-600}"
name="app.bin"

bench_name="resume.sh"
# shellcheck source=bench/lib.sh
source "${root}/bench/lib.sh"
die() { bench_die "$@"; }

for v in size_mb rate_kb kill_percent runs per_run_timeout; do
  [[ "${!v}" =~ ^[1-9][0-9]*$ ]] || die "${v} must be a positive whole number, got '${!v}'"
done
((kill_percent < 100)) || die "BENCH_KILL_PERCENT must be below 100"

bench_build qev-fetch maker-sim
fetch="${build}/bin/qev-fetch"
sim="${build}/bin/maker-sim"
[[ -x "${fetch}" && -x "${sim}" ]] || die "${fetch} or ${sim} is missing"
for tool in md5sum python3 timeout; do
  command -v "${tool}" >/dev/null || die "${tool} is missing"
done
[[ -x /usr/bin/time ]] || die "/usr/bin/time is missing"

# --- scratch folder, case, maker-sim ------------------------------------------------------

bench_scratch qev-resume-bench $((2 * size_mb + 64))
size_bytes=$((size_mb * 1048576))
seed=7
echo "scratch  ${work}"
echo "package  ${size_mb} MiB; per connection ${rate_kb} KiB/s; killed at ${kill_percent} %"
case_file="${work}/slow.case"
bench_write_edge_case "${case_file}" "Every connection held to ${rate_kb} KiB/s." "${size_bytes}" "${seed}" "[fault]
method = GET
rate = $((rate_kb * 1024))"
md5="$("${sim}" --generate "${size_bytes}" "${seed}" | md5sum | cut -d' ' -f1)"

bench_serve_case "${sim}" "${case_file}" "${name}"

# --- the runs ----------------------------------------------------------------------------

# One qev-fetch run into DIR under /usr/bin/time, in the sandbox ${sysroot} (its log is
# there); prints "wall cpu exit".
run_fetch() {
  local dir="$1" rc=0 times
  shift
  QEV_SYSROOT="${sysroot}" timeout -s KILL "${per_run_timeout}" /usr/bin/time -f "%e %U %S" -o "${dir}.time" \
    "${fetch}" --md5 "${md5}" "$@" "${url}" "${dir}" >"${dir}.out" 2>&1 || rc=$?
  times="$(tail -1 "${dir}.time")"
  awk -v t="${times}" -v rc="${rc}" 'BEGIN { split(t, f, " "); printf "%s %.2f %d\n", f[1], f[2] + f[3], rc }'
}

check_file() {
  local file="$1" got
  [[ -f "${file}" && "$(stat -c %s "${file}")" == "${size_bytes}" ]] || die "${file}: missing or wrong size"
  got="$(md5sum "${file}" | cut -d' ' -f1)"
  [[ "${got}" == "${md5}" ]] || die "${file}: MD5 MISMATCH, got ${got}, want ${md5}"
}

results="${work}/results.txt"
: >"${results}"
for ((round = 1; round <= runs; ++round)); do
  fresh="${work}/fresh-${round}"
  sysroot="${fresh}.sysroot"
  mkdir -p "${fresh}" "${sysroot}"
  read -r fresh_wall fresh_cpu rc < <(run_fetch "${fresh}")
  ((rc == 0)) || { tail -5 "${fresh}.out" >&2; die "the fresh run exited with ${rc}"; }
  check_file "${fresh}/${name}"
  rm -rf "${fresh}" "${fresh}".*

  again="${work}/again-${round}"
  sysroot="${again}.sysroot"
  mkdir -p "${again}" "${sysroot}"
  read -r killed_wall killed_cpu rc < <(run_fetch "${again}" --kill-at "${kill_percent}")
  # /usr/bin/time reports a child ended by a signal as 128 + the signal; timeout -s KILL too.
  ((rc == 137)) || { tail -5 "${again}.out" >&2; die "the killed run exited with ${rc}, not by its SIGKILL"; }
  read -r resumed_wall resumed_cpu rc < <(run_fetch "${again}")
  ((rc == 0)) || { tail -5 "${again}.out" >&2; die "the resumed run exited with ${rc}"; }
  check_file "${again}/${name}"
  # The log of these two runs (a day's log may be moved aside); no "cached=[...]" line: the
  # killed run left nothing to resume from.
  cached="$(cat "${sysroot}"/tmp/Corvane/QEV/qev-fetch*.log | { grep -o 'cached=\[[0-9]*\]' || true; } | tail -1 |
    tr -dc '0-9')"
  rm -rf "${again}" "${again}".*
  echo "${fresh_wall} ${fresh_cpu} ${killed_wall} ${killed_cpu} ${resumed_wall} ${resumed_cpu} ${cached:-0}" >>"${results}"
  printf 'round %d  fresh %7.2f s (cpu %6.2f)  killed after %7.2f s (cpu %6.2f)  resumed %7.2f s (cpu %6.2f)  cached %s bytes\n' \
    "${round}" "${fresh_wall}" "${fresh_cpu}" "${killed_wall}" "${killed_cpu}" "${resumed_wall}" "${resumed_cpu}" "${cached:-0}"
done

python3 - "${results}" "${size_bytes}" "${kill_percent}" <<'EOF'
import statistics
import sys

path, size, percent = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rows = [[float(v) for v in line.split()] for line in open(path)]
med = [statistics.median(col) for col in zip(*rows)]
fresh, fresh_cpu, killed, killed_cpu, resumed, resumed_cpu, cached = med
arrived = size * percent / 100
print(f"\nmedians of {len(rows)} rounds")
print(f"fresh    wall {fresh:8.2f} s  cpu {fresh_cpu:7.2f} s")
print(f"killed   wall {killed:8.2f} s  cpu {killed_cpu:7.2f} s  at {percent} % = {arrived / 1048576:.1f} MiB arrived")
print(f"resumed  wall {resumed:8.2f} s  cpu {resumed_cpu:7.2f} s  cached {cached / 1048576:.1f} MiB"
      f" (lost {(arrived - cached) / 1048576:.1f} MiB of what had arrived)")
print(f"resumed / fresh wall time: {resumed / fresh:.2f}")
EOF
