#!/usr/bin/env bash
# The whole installer from an optimised build, as a user meets it: the demo's install against
# the simulated services, headless, with the setup package padded to BENCH_PACKAGE_MB MiB
# (256 by default). Prints the package size, the installer's wall time from its start to its
# exit (preparation, download, MD5 check, install, close) and its own peak resident memory
# (the high-water mark of the installer process; its setup program is not counted).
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

log="${root}/build/demo-installer-bench.log"
mkdir -p "${root}/build"
QEV_DEMO_BUILD=build-release QEV_DEMO_PAD_MB="${mb}" QEV_DEMO_TIME=1 QEV_HEADLESS=1 \
  scripts/demo >"${log}" 2>&1 || { tail -30 "${log}" >&2; exit 1; }

package=$(stat -c %s "${root}/build/demo/srv/lumen_setup.bin")
times="${root}/build/demo/installer.time"
wall=$(sed -nE 's/^wall (.*)/\1/p' "${times}")
rss=$(sed -nE 's/^VmHWM:[[:space:]]*([0-9]+) kB/\1/p' "${times}")
printf 'package            %d bytes (%.1f MiB)\n' "${package}" "$(echo "${package} / 1048576" | bc -l)"
printf 'installer wall     %s\n' "${wall}"
printf 'installer peak RSS %d KiB (%.1f MiB)\n' "${rss}" "$(echo "${rss} / 1024" | bc -l)"
grep -E 'multi, finished, retry' "${root}/build/demo/sysroot/tmp/Corvane/QEV/cvQEV.log" | sed -E 's/^\[[^]]*\] [0-9]+ - /  /' || true
