#!/usr/bin/env bash
# qev-fetch against aria2c and curl + md5sum under content-delivery conditions: maker-sim
# serves a generated package on loopback the way a CDN edge does (a per-connection rate
# cap, a delay before each answer's first byte, a share of answers cut mid-body). Run as
# root, everything also sits behind a total link cap: a tc token bucket on the loopback of a
# network namespace that the script creates and removes. Only loopback traffic is sent.
#
# Each client downloads and verifies the package several times, in rotating order; the
# script prints every wall time, the medians, and each median's ratio to the physical limit:
#   size / min(link cap, connections x per-connection cap)  +  one MD5 pass of the package
#
#   bench/cdn.sh                   256 MiB, 3 rounds, 4 MiB/s per connection, 50 ms, 5 % cut
#   BENCH_SIZE_MB=64 BENCH_RUNS=1 bench/cdn.sh
#
# BENCH_RATE_KB     per-connection cap in KiB/s (default 4096)
# BENCH_LATENCY_MS  delay before each answer (default 50)
# BENCH_CUT_PERCENT answers cut half-way (default 5)
# BENCH_LINK_MBIT   total link cap in Mbit/s when root (default 400; 0: none)
# BENCH_CURL        0 skips curl + md5sum (one connection: by far the slowest leg)
# BENCH_TIMEOUT     seconds one download may take before the script gives up (default 600)
# BENCH_DIR         parent of the scratch folder (default /tmp); removed at exit
# BENCH_NO_BUILD    1: use build-release/bin/{qev-fetch,maker-sim} as they are
# BENCH_FETCH_BASE  another qev-fetch (an older build) run alongside, for a before/after
# BENCH_CASE        an engine case file (tests/data/engine/*.case): its server, faults and
#                   package instead of the edge above (BENCH_SIZE_MB, _RATE_KB, _LATENCY_MS
#                   and _CUT_PERCENT are then ignored; the limit uses the case's first rate)
#
# The edge is itself written as an engine case, which maker-sim serves with --case.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${root}/build-release"
size_mb="${BENCH_SIZE_MB:-256}"
runs="${BENCH_RUNS:-3}"
rate_kb="${BENCH_RATE_KB:-4096}"
latency_ms="${BENCH_LATENCY_MS:-50}"
cut_percent="${BENCH_CUT_PERCENT:-5}"
link_mbit="${BENCH_LINK_MBIT:-400}"
per_run_timeout="${BENCH_TIMEOUT:-600}"
name="app.bin"

bench_name="cdn.sh"
# shellcheck source=bench/lib.sh
source "${root}/bench/lib.sh"
die() { bench_die "$@"; }

for v in size_mb runs rate_kb per_run_timeout; do
  [[ "${!v}" =~ ^[1-9][0-9]*$ ]] || die "${v} must be a positive whole number, got '${!v}'"
done
for v in latency_ms cut_percent link_mbit; do
  [[ "${!v}" =~ ^[0-9]+$ ]] || die "${v} must be a whole number, got '${!v}'"
done
((EUID == 0)) || link_mbit=0

# --- optimised builds (the test build is -O0 with sanitizers) ----------------------------

[[ "${BENCH_IN_NETNS:-0}" == 1 ]] || bench_build qev-fetch maker-sim
fetch="${build}/bin/qev-fetch"
sim="${build}/bin/maker-sim"
[[ -x "${fetch}" && -x "${sim}" ]] || die "${fetch} or ${sim} is missing"
for tool in aria2c curl md5sum python3 timeout; do
  command -v "${tool}" >/dev/null || die "${tool} is missing"
done

# --- the link cap: the rest of the script runs again inside a fresh namespace --------------

if ((link_mbit > 0)) && [[ "${BENCH_IN_NETNS:-0}" != 1 ]]; then
  ns="qev-cdn-bench-$$"
  ip netns add "${ns}" || die "cannot create a network namespace"
  trap 'ip netns del "${ns}" 2>/dev/null || true' EXIT
  ip netns exec "${ns}" ip link set lo up
  # The bucket holds a few milliseconds of the rate, as a real line's queue would.
  ip netns exec "${ns}" tc qdisc add dev lo root tbf rate "${link_mbit}mbit" burst 256kb latency 50ms
  echo "link     ${link_mbit} Mbit/s on loopback of namespace ${ns}"
  rc=0
  BENCH_IN_NETNS=1 BENCH_LINK_MBIT="${link_mbit}" ip netns exec "${ns}" "${BASH_SOURCE[0]}" || rc=$?
  exit "${rc}"
fi

# --- scratch folder, case, maker-sim ------------------------------------------------------

# KEY of SECTION in a case file, spaces dropped; empty when it is not there.
case_key() {
  awk -F= -v want="$2" -v section="$3" '/^\[/ { s = $0 } (section == "" || s == section) && $1 ~ "^ *" want " *$" {
    gsub(/ /, "", $2); print $2; exit }' "$1"
}

case_file="${BENCH_CASE:-}"
if [[ -n "${case_file}" ]]; then
  [[ -r "${case_file}" ]] || die "BENCH_CASE: cannot read ${case_file}"
  case_file="$(cd "$(dirname "${case_file}")" && pwd)/$(basename "${case_file}")"
  size_bytes="$(case_key "${case_file}" size "[package]")"
  seed="$(case_key "${case_file}" seed "[package]")"
  rate="$(case_key "${case_file}" rate "")"
  [[ "${size_bytes}" =~ ^[1-9][0-9]*$ ]] || die "BENCH_CASE: no package size in ${case_file}"
  seed="${seed:-0}"
  rate_kb=$(((${rate:-0} + 1023) / 1024))
  size_mb=$(((size_bytes + 1048575) / 1048576))
fi

bench_scratch qev-cdn-bench $((2 * size_mb + 64))
mkdir -p "${work}/sysroot"
echo "scratch  ${work}"

if [[ -z "${case_file}" ]]; then
  size_bytes=$((size_mb * 1048576))
  seed=7
  echo "package  ${size_mb} MiB; per connection ${rate_kb} KiB/s, ${latency_ms} ms to the first byte, ${cut_percent} % cut"
  fault="[fault]
rate = $((rate_kb * 1024))"
  ((latency_ms > 0)) && fault+="
stall = $(awk -v ms="${latency_ms}" 'BEGIN { printf "%.3f", ms / 1000 }')"
  ((cut_percent > 0)) && fault+="
method = GET
cut_percent = ${cut_percent}"
  case_file="${work}/edge.case"
  bench_write_edge_case "${case_file}" \
    "A content-delivery edge: ${rate_kb} KiB/s per connection, ${latency_ms} ms, ${cut_percent} % cut." \
    "${size_bytes}" "${seed}" "${fault}"
else
  echo "case     ${case_file}: ${size_bytes} bytes; per connection ${rate_kb} KiB/s (0: uncapped)"
fi
md5="$("${sim}" --generate "${size_bytes}" "${seed}" | md5sum | cut -d' ' -f1)"
echo "md5      ${md5}"

# The download's address names the case's first listener.
bench_serve_case "${sim}" "${case_file}" "${name}"

# --- one download per client -----------------------------------------------------------

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

check_file() {
  local client="$1" file="$2" got
  [[ -f "${file}" ]] || die "${client}: ${file} was not written"
  [[ "$(stat -c %s "${file}")" == "${size_bytes}" ]] || die "${client}: ${file} has the wrong size"
  got="$(md5sum "${file}" | cut -d' ' -f1)"
  [[ "${got}" == "${md5}" ]] || die "${client}: MD5 MISMATCH, got ${got}, want ${md5}"
}

# Each prints the wall time of one download (and its verification) into the empty folder DIR.
run_qev() {
  local dir="$1" rc=0 t0 t1
  shift
  t0="$(now)"
  QEV_SYSROOT="${work}/sysroot" timeout "${per_run_timeout}" "${binary:-${fetch}}" --md5 "${md5}" "$@" "${url}" "${dir}" \
    >"${dir}.out" 2>&1 || rc=$?
  t1="$(now)"
  ((rc == 0)) || { tail -5 "${dir}.out" >&2; die "qev-fetch $* exited with ${rc}"; }
  check_file qev-fetch "${dir}/${name}"
  elapsed "${t0}" "${t1}"
}
run_qev_default() { run_qev "$1"; }
run_qev_server() { run_qev "$1" --segments 64 --concurrency 16; }
run_base_default() { binary="${base}" run_qev "$1"; }
run_base_server() { binary="${base}" run_qev "$1" --segments 64 --concurrency 16; }

run_aria2c() {
  local dir="$1" rc=0 t0 t1
  t0="$(now)"
  timeout "${per_run_timeout}" aria2c -x16 -s16 -k1M --checksum=md5="${md5}" \
    --no-conf=true --quiet=true --allow-overwrite=true --auto-file-renaming=false \
    --file-allocation=falloc --max-tries=0 --retry-wait=0 -d "${dir}" -o "${name}" "${url}" \
    >"${dir}.out" 2>&1 || rc=$?
  t1="$(now)"
  ((rc == 0)) || { tail -5 "${dir}.out" >&2; die "aria2c exited with ${rc}"; }
  check_file aria2c "${dir}/${name}"
  elapsed "${t0}" "${t1}"
}

# A cut answer is resumed where it stopped (-C -), as a careful script would.
run_curl_md5sum() {
  local dir="$1" t0 t1 got tries=0
  t0="$(now)"
  until timeout "${per_run_timeout}" curl -sf -C - -o "${dir}/${name}" "${url}"; do
    ((++tries < 50)) || die "curl gave up after ${tries} tries"
  done
  got="$(md5sum "${dir}/${name}" | cut -d' ' -f1)"
  t1="$(now)"
  [[ "${got}" == "${md5}" ]] || die "curl: MD5 MISMATCH, got ${got}, want ${md5}"
  elapsed "${t0}" "${t1}"
}

clients=(qev-fetch qev-fetch-64/16 aria2c curl+md5sum)
runners=(run_qev_default run_qev_server run_aria2c run_curl_md5sum)
# Connections each client keeps open: the engine's default thread count, the strategy's
# concurrency, aria2c's -x16, curl's one.
connections=(24 16 16 1)
[[ "${BENCH_CURL:-1}" == 0 ]] && unset 'clients[3]' 'runners[3]' 'connections[3]'
base="${BENCH_FETCH_BASE:-}"
if [[ -n "${base}" ]]; then
  [[ -x "${base}" ]] || die "BENCH_FETCH_BASE: ${base} is not a program"
  clients+=(base base-64/16)
  runners+=(run_base_default run_base_server)
  connections+=(24 16)
fi
clients=("${clients[@]}") runners=("${runners[@]}") connections=("${connections[@]}")
n=${#clients[@]}
results="${work}/results.txt"
: >"${results}"

for ((round = 1; round <= runs; ++round)); do
  for ((k = 0; k < n; ++k)); do
    c=$(((round - 1 + k) % n))
    dir="${work}/dl-${round}-${c}"
    mkdir "${dir}"
    wall="$("${runners[c]}" "${dir}")"
    rm -rf "${dir}" "${dir}".*
    echo "${clients[c]} ${wall}" >>"${results}"
    printf 'round %d  %-16s wall %8.3f s\n' "${round}" "${clients[c]}" "${wall}"
  done
done

# One verification, the last term of the limit.
t0="$(now)"
"${sim}" --generate "${size_bytes}" "${seed}" >"${work}/${name}"
t1="$(now)"
md5sum "${work}/${name}" >/dev/null
t2="$(now)"
verify="$(elapsed "${t1}" "${t2}")"
rm -f "${work}/${name}"

# --- medians and limits --------------------------------------------------------------------

python3 - "${results}" "$(awk -v b="${size_bytes}" 'BEGIN { printf "%.6f", b / 1048576 }')" "${runs}" "${rate_kb}" "${link_mbit}" "${verify}" \
  "${clients[*]}" "${connections[*]}" <<'EOF'
import statistics
import sys

path, size_mb, runs, rate_kb, link_mbit, verify = sys.argv[1:7]
size_mb, runs, rate_kb, link_mbit, verify = float(size_mb), int(runs), int(rate_kb), int(link_mbit), float(verify)
clients, conns = sys.argv[7].split(), [int(c) for c in sys.argv[8].split()]
samples = {}
for line in open(path):
    client, wall = line.split()
    samples.setdefault(client, []).append(float(wall))

link_mib = link_mbit * 1e6 / 8 / 1048576 if link_mbit else float("inf")
print(f"\nmedians of {runs} runs, {size_mb:.1f} MiB; one MD5 pass {verify:.3f} s;"
      f" link {'%.1f MiB/s' % link_mib if link_mbit else 'uncapped'}")
print(f"{'client':<18}{'conns':>6}{'wall s':>9}{'limit s':>9}{'ratio':>7}")
walls = {}
for client, n in zip(clients, conns):
    if client not in samples:
        continue
    wall = statistics.median(samples[client])
    walls[client] = wall
    # Without a link cap or a per-connection cap there is no physical limit to compare with.
    cap = min(link_mib, n * rate_kb / 1024 if rate_kb else float("inf"))
    if cap == float("inf"):
        print(f"{client:<18}{n:>6}{wall:>9.3f}{'-':>9}{'-':>7}")
        continue
    limit = size_mb / cap + verify
    print(f"{client:<18}{n:>6}{wall:>9.3f}{limit:>9.3f}{wall / limit:>7.2f}")
if "aria2c" in walls:
    for client in ("qev-fetch", "qev-fetch-64/16", "base", "base-64/16"):
        if client in walls:
            print(f"{client} / aria2c wall time: {walls[client] / walls['aria2c']:.2f}")
for new, old in (("qev-fetch", "base"), ("qev-fetch-64/16", "base-64/16")):
    if new in walls and old in walls:
        print(f"{new} / {old} wall time: {walls[new] / walls[old]:.2f}")
EOF
