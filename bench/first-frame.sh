#!/usr/bin/env bash
# Time from process start to the first painted frame of the main skin (skin.xml), on a
# private Xvfb: qev-skinview from an optimised build shows the skin with its web views and
# exits after the first frame. Prints, for each run, the time the program measured from the
# start of main and the time from starting the process (dynamic loading included) until its
# "first-frame" line arrived, then their medians. Target: under 150 ms.
#
#   bench/first-frame.sh            10 runs
#   BENCH_RUNS=20 bench/first-frame.sh
#
# BENCH_NO_BUILD set to 1 to use build-release/bin/qev-skinview as it is, without ninja
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${root}/build-release"
runs="${BENCH_RUNS:-10}"

bench_name="first-frame.sh"
# shellcheck source=bench/lib.sh
source "${root}/bench/lib.sh"
die() { bench_die "$@"; }
[[ "${runs}" =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number, got '${runs}'"
command -v Xvfb >/dev/null || die "Xvfb is missing (scripts/bootstrap installs it)"

bench_build qev-skinview
viewer="${build}/bin/qev-skinview"
[[ -x "${viewer}" ]] || die "${viewer} is missing"

scratch="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  [[ -n "${xvfb_pid}" ]] && kill "${xvfb_pid}" 2>/dev/null && wait "${xvfb_pid}" 2>/dev/null
  rm -rf "${scratch}"
}
trap cleanup EXIT

exec {display_fd}>"${scratch}/display"
Xvfb -displayfd "${display_fd}" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec {display_fd}>&-
for _ in $(seq 1 50); do [[ -s "${scratch}/display" ]] && break; sleep 0.1; done
[[ -s "${scratch}/display" ]] || die "Xvfb did not start"
export DISPLAY=":$(tr -d '[:space:]' <"${scratch}/display")"
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY

inner=()
outer=()
for i in $(seq 1 "${runs}"); do
  # The first line the viewer prints is "first-frame MS"; its arrival is timed from outside.
  result=$(
    start=$(date +%s%N)
    "${viewer}" --skin-dir "${root}/data/skin" --file skin.xml --exit-after-first-frame </dev/null | {
      read -r line
      end=$(date +%s%N)
      cat >/dev/null
      echo "${line#first-frame } $(( (end - start) / 1000000 ))"
    }
  )
  read -r ms_inner ms_outer <<<"${result}"
  inner+=("${ms_inner}")
  outer+=("${ms_outer}")
  printf 'run %2d: first frame %7s ms after main, %5d ms after the process was started\n' "${i}" "${ms_inner}" "${ms_outer}"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
echo "median: first frame $(median "${inner[@]}") ms after main, $(median "${outer[@]}") ms after the process was started (target < 150 ms)"
