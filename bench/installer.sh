#!/usr/bin/env bash
# The whole installer from an optimised build, as a user meets it: the demo's install against
# the simulated services, headless, with the setup package padded to BENCH_PACKAGE_MB MiB
# (256 by default), once with a healthy maker's API and once with the API holding every
# answer (QEV_DEMO_STALL_API=1: a firewall that drops its packets). Prints the package size,
# and for each case the installer's wall time from its start to its exit (preparation,
# download, MD5 check, install, close) and its own peak resident memory (the high-water mark
# of the installer process; its setup program is not counted). Target: the stalled case at
# most the healthy one plus the strategy's 5 s and the relation query's 10 s it may wait for.
#
#   bench/installer.sh
#   BENCH_PACKAGE_MB=64 bench/installer.sh
#   BENCH_NO_BUILD=1 bench/installer.sh     uses build-release/bin as it is
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mb="${BENCH_PACKAGE_MB:-256}"
[[ "${mb}" =~ ^[0-9]+$ ]] || { echo "installer.sh: BENCH_PACKAGE_MB must be a number" >&2; exit 1; }

cd "${root}"
if [[ "${BENCH_NO_BUILD:-0}" != 1 ]]; then
  echo "building the installer and its companions in build-release"
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C build-release qev qev-pack qev-post qev-reg maker-sim qev-setup-sim qev-netfx-check >/dev/null
fi

mkdir -p "${root}/build"
log_of() { echo "${root}/build/demo-installer-bench-$1.log"; }
run_case() {
  local name="$1" stall="$2" log
  log=$(log_of "${name}")
  QEV_DEMO_BUILD=build-release QEV_DEMO_PAD_MB="${mb}" QEV_DEMO_TIME=1 QEV_HEADLESS=1 QEV_DEMO_STALL_API="${stall}" \
    scripts/demo >"${log}" 2>&1 || { tail -30 "${log}" >&2; exit 1; }
  local times="${root}/build/demo/installer.time" wall rss
  wall=$(sed -nE 's/^wall (.*)/\1/p' "${times}")
  rss=$(sed -nE 's/^VmHWM:[[:space:]]*([0-9]+) kB/\1/p' "${times}")
  if [[ "${name}" == healthy ]]; then
    package=$(stat -c %s "${root}/build/demo/srv/lumen_setup.bin")
    printf 'package            %d bytes (%.1f MiB)\n' "${package}" "$(echo "${package} / 1048576" | bc -l)"
  fi
  printf '%-8s API: installer wall %s, peak RSS %d KiB (%.1f MiB)\n' "${name}" "${wall}" "${rss}" "$(echo "${rss} / 1024" | bc -l)"
  grep -E 'multi, finished, retry' "${root}/build/demo/sysroot/tmp/Corvane/QEV/cvQEV.log" | sed -E 's/^\[[^]]*\] [0-9]+ - /  /' || true
}
run_case healthy 0
run_case stalled 1
