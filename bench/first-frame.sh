#!/usr/bin/env bash
# Time from process start to the first painted frame, on a private Xvfb, for four programs in
# one run:
#   - a bare GTK window of the installer's size (bench/bare-gtk.c), the floor;
#   - qev-skinview showing the main skin (skin.xml) with its web views;
#   - the real installer, packed by scripts/demo with the sample product against the
#     simulated services, healthy;
#   - the same with the maker's API holding every answer (QEV_DEMO_STALL_API=1).
# For each run: the time the program measured from the start of main, and the time from
# starting the process until the bench saw its first frame (dynamic loading included); then
# their medians. The installer's runs go on to the end of the install; for them the time from
# the window's close ("QevWnd CloseQEV" in its log) until the process was gone is printed too.
# Targets: the installer under 150 ms, healthy and stalled, within 1.5x the bare window; gone
# within 1 s of its close.
#
#   bench/first-frame.sh            10 runs of the viewers, 5 of each installer case
#   BENCH_RUNS=20 BENCH_INSTALLER_RUNS=10 bench/first-frame.sh
#
# BENCH_NO_BUILD set to 1 to use build-release/bin as it is, without ninja
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${root}/build-release"
runs="${BENCH_RUNS:-10}"
installer_runs="${BENCH_INSTALLER_RUNS:-5}"

bench_name="first-frame.sh"
# shellcheck source=bench/lib.sh
source "${root}/bench/lib.sh"
die() { bench_die "$@"; }
[[ "${runs}" =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number, got '${runs}'"
[[ "${installer_runs}" =~ ^[0-9]+$ ]] || die "BENCH_INSTALLER_RUNS must be a number, got '${installer_runs}'"
command -v Xvfb >/dev/null || die "Xvfb is missing (scripts/bootstrap installs it)"

bench_build qev-skinview qev qev-pack qev-post qev-reg maker-sim qev-setup-sim qev-netfx-check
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

bare="${scratch}/bare-gtk"
# shellcheck disable=SC2046
cc -O2 -o "${bare}" "${root}/bench/bare-gtk.c" $(pkg-config --cflags --libs gtk+-3.0) || die "bare-gtk.c did not build"

median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# time_viewer NAME CMD...: runs a program that prints "first-frame MS" first and exits.
declare -A med_inner med_outer
time_viewer() {
  local name="$1" i result ms_inner ms_outer
  shift
  local inner=() outer=()
  echo "== ${name}"
  for i in $(seq 1 "${runs}"); do
    result=$(
      start=$(date +%s%N)
      "$@" </dev/null | {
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
  med_inner[${name}]=$(median "${inner[@]}")
  med_outer[${name}]=$(median "${outer[@]}")
}

# The installer, started by scripts/demo through this wrapper: it watches the log for the
# first frame and for the close, and writes "inner outer close-to-gone" to BENCH_FRAME_OUT.
cat >"${scratch}/wrap" <<'WRAP'
#!/usr/bin/env bash
log="${QEV_SYSROOT}/tmp/Corvane/QEV/cvQEV.log"
start=$(date +%s%N)
"$@" &
pid=$!
frame=""
while kill -0 "${pid}" 2>/dev/null; do
  frame=$(sed -nE 's/.*QevWnd first frame, \[([0-9.]+)\] ms after start\..*/\1/p' "${log}" 2>/dev/null)
  [[ -n "${frame}" ]] && break
  sleep 0.002
done
seen=$(date +%s%N)
closed=""
while kill -0 "${pid}" 2>/dev/null; do
  if grep -q "QevWnd CloseQEV" "${log}" 2>/dev/null; then closed=$(date +%s%N); break; fi
  sleep 0.002
done
wait "${pid}"
code=$?
gone=$(date +%s%N)
echo "${frame:-n/a} $(( (seen - start) / 1000000 )) $([[ -n "${closed}" ]] && echo $(( (gone - closed) / 1000000 )) || echo n/a)" >>"${BENCH_FRAME_OUT}"
exit "${code}"
WRAP
chmod +x "${scratch}/wrap"

time_installer() {
  local name="$1" stall="$2" i ms_inner ms_outer ms_gone
  local inner=() outer=() gone=()
  echo "== ${name}"
  : >"${scratch}/frames"
  for i in $(seq 1 "${installer_runs}"); do
    if ! BENCH_FRAME_OUT="${scratch}/frames" QEV_DEMO_WRAP="${scratch}/wrap" QEV_DEMO_BUILD=build-release \
      QEV_DEMO_STALL_API="${stall}" "${root}/scripts/demo" >"${scratch}/demo.out" 2>&1; then
      tail -20 "${scratch}/demo.out" >&2
      die "the demo failed (${name})"
    fi
    read -r ms_inner ms_outer ms_gone < <(tail -1 "${scratch}/frames")
    inner+=("${ms_inner}")
    outer+=("${ms_outer}")
    gone+=("${ms_gone}")
    printf 'run %2d: first frame %7s ms after main, %5d ms after the process was started; gone %s ms after its close\n' \
      "${i}" "${ms_inner}" "${ms_outer}" "${ms_gone}"
  done
  med_inner[${name}]=$(median "${inner[@]}")
  med_outer[${name}]=$(median "${outer[@]}")
  echo "   gone after the close: median $(median "${gone[@]}") ms (target < 1000 ms)"
}

time_viewer "bare GTK window" "${bare}"
time_viewer "qev-skinview" "${viewer}" --skin-dir "${root}/data/skin" --file skin.xml --exit-after-first-frame
if (( installer_runs > 0 )); then
  time_installer "installer, healthy API" 0
  time_installer "installer, stalled API" 1
fi

echo "== medians (first frame after main / after the process was started)"
floor="${med_outer[bare GTK window]}"
for name in "bare GTK window" "qev-skinview" "installer, healthy API" "installer, stalled API"; do
  [[ -n "${med_outer[${name}]:-}" ]] || continue
  printf '%-24s %7s ms / %5s ms   %sx the bare window\n' "${name}" "${med_inner[${name}]}" "${med_outer[${name}]}" \
    "$(echo "scale=2; ${med_outer[${name}]} / ${floor}" | bc)"
done
echo "targets: the installer under 150 ms healthy and stalled, within 1.5x the bare window"
