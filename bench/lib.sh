# Shared by the benchmarks: the message on failure, the optimised build and the scratch
# folder. Source it after setting bench_name and root.

bench_die() {
  echo "${bench_name}: $*" >&2
  exit 1
}

# bench_build TARGET...: builds the targets in build-release (the test build is -O0 with
# sanitizers, which says nothing about speed), unless BENCH_NO_BUILD=1.
bench_build() {
  [[ "${BENCH_NO_BUILD:-0}" == 1 ]] && return 0
  local build="${root}/build-release" log="${root}/build-release/${bench_name%.sh}-bench-build.log"
  echo "building $* in ${build}"
  cmake -S "${root}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEV_TESTS=OFF >/dev/null
  if ! ninja -C "${build}" "$@" >"${log}" 2>&1; then
    tail -40 "${log}" >&2
    bench_die "build failed (log: ${log}); BENCH_NO_BUILD=1 runs what is there"
  fi
}

# bench_scratch PREFIX NEED_MB: makes the scratch folder ${work} under BENCH_DIR (default
# /tmp), which must have NEED_MB free. At exit the server in ${bench_server_pid}, if any, is
# stopped and the folder removed.
bench_server_pid=""
bench_scratch() {
  local prefix="$1" need_mb="$2" parent="${BENCH_DIR:-/tmp}" free_mb
  mkdir -p "${parent}"
  free_mb="$(df -Pm "${parent}" | awk 'NR == 2 { print $4 }')"
  ((free_mb > need_mb)) || bench_die "${parent} has ${free_mb} MiB free, needs ${need_mb}"
  work="$(mktemp -d "${parent}/${prefix}.XXXXXX")"
  trap bench_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

bench_cleanup() {
  if [[ -n "${bench_server_pid}" ]]; then
    kill -TERM "${bench_server_pid}" 2>/dev/null || true
    wait "${bench_server_pid}" 2>/dev/null || true
  fi
  [[ -n "${work:-}" ]] && rm -rf "${work}"
  return 0
}

# bench_write_edge_case FILE COMMENT SIZE_BYTES SEED FAULT: an engine case (see
# tests/data/engine/README.md) of a generated package served by one loopback edge listener,
# with FAULT's [fault] lines.
bench_write_edge_case() {
  cat >"$1" <<EOF
# $2
[package]
size = $3
seed = $4
[expect]
status = 0
ends = 0
file = whole
[sim]
[listener edge]
address = 127.0.0.1
threads = 128
$5
EOF
}

# bench_serve_case SIM CASE NAME: starts maker-sim on the case (its pid in
# ${bench_server_pid}, stopped at exit) and sets ${url} to the package's address on the case's
# first listener.
bench_serve_case() {
  "$1" --case "$2" --ready-file "${work}/ready" &
  bench_server_pid=$!
  for _ in $(seq 100); do
    [[ -s "${work}/ready" ]] && break
    kill -0 "${bench_server_pid}" 2>/dev/null || bench_die "maker-sim ended before it was ready"
    sleep 0.1
  done
  [[ -s "${work}/ready" ]] || bench_die "maker-sim did not get ready"
  url="http://$(awk 'NR == 1 { print $2 }' "${work}/ready")/pkg/$3"
  [[ "${url}" == http://127.* ]] || bench_die "maker-sim listens on '${url}', not on loopback"
  echo "serving  ${url}"
}
