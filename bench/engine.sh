#!/usr/bin/env bash
# qev-fetch against aria2c and curl + md5sum: the same file of random bytes served by a
# private nginx on loopback, downloaded several times by each client into a fresh folder.
# Each download runs under /usr/bin/time -v; the script prints the medians of wall time,
# user + system CPU time and peak resident memory per client, and how qev-fetch compares.
#
#   bench/engine.sh                 1 GiB, 5 rounds
#   bench/engine.sh 64              64 MiB
#   BENCH_SIZE_MB=64 BENCH_RUNS=2 bench/engine.sh
#
# BENCH_DIR      parent of the scratch folder (default /tmp); the folder is removed at exit
# BENCH_NO_BUILD set to 1 to use build-release/bin/qev-fetch as it is, without ninja
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${root}/build-release"
size_mb="${1:-${BENCH_SIZE_MB:-1024}}"
runs="${BENCH_RUNS:-5}"
name="package.bin"

bench_name="engine.sh"
# shellcheck source=bench/lib.sh
source "${root}/bench/lib.sh"
die() { bench_die "$@"; }

[[ "${size_mb}" =~ ^[1-9][0-9]*$ ]] || die "size must be a whole number of MiB, got '${size_mb}'"
[[ "${runs}" =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number, got '${runs}'"

for tool in /usr/bin/time /usr/sbin/nginx aria2c curl md5sum python3; do
  command -v "${tool}" >/dev/null || die "${tool} is missing (scripts/bootstrap installs the others;" \
    "/usr/bin/time comes with Debian's 'time' package)"
done

# --- qev-fetch: an optimised build; the test build is -O0 with sanitizers -----------------

bench_build qev-fetch
fetch="${build}/bin/qev-fetch"
if [[ ! -x "${fetch}" ]]; then
  echo "qev-fetch: ${fetch} does not exist (tools/qev-fetch not there yet?); its leg is SKIPPED"
  fetch=""
fi

# --- scratch folder, test file, nginx ----------------------------------------------------

bench_scratch qev-engine-bench $((2 * size_mb + 64))

www="${work}/www"
ngx="${work}/nginx"
mkdir -p "${www}" "${ngx}/tmp" "${work}/sysroot"

echo "scratch  ${work} on $(findmnt -n -o FSTYPE -T "${work}" 2>/dev/null || echo '?')"
echo "creating ${size_mb} MiB of random data"
dd if=/dev/urandom of="${www}/${name}" bs=1M count="${size_mb}" status=none
md5="$(md5sum "${www}/${name}" | cut -d' ' -f1)"
size_bytes="$(stat -c %s "${www}/${name}")"
echo "md5      ${md5}"

free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

write_nginx_conf() {
  local port="$1" user_line=""
  # A master started as root hands its workers to "nobody", who cannot read the 0700
  # scratch folder; keep them as the current user.
  if ((EUID == 0)); then user_line="user $(id -un) $(id -gn);"; fi
  cat >"${ngx}/nginx.conf" <<EOF
${user_line}
daemon off;
worker_processes auto;
pid ${ngx}/nginx.pid;
lock_file ${ngx}/nginx.lock;
error_log ${ngx}/error.log warn;
events { worker_connections 512; }
http {
  access_log ${ngx}/access.log;
  client_body_temp_path ${ngx}/tmp/body;
  proxy_temp_path ${ngx}/tmp/proxy;
  fastcgi_temp_path ${ngx}/tmp/fastcgi;
  uwsgi_temp_path ${ngx}/tmp/uwsgi;
  scgi_temp_path ${ngx}/tmp/scgi;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:${port};
    root ${www};
  }
}
EOF
}

# The port is free when asked but may be taken before nginx binds it; try a few.
url=""
for attempt in 1 2 3 4 5; do
  port="$(free_port)"
  write_nginx_conf "${port}"
  /usr/sbin/nginx -p "${ngx}" -c "${ngx}/nginx.conf" -e "${ngx}/error.log" &
  bench_server_pid=$!
  for _ in $(seq 50); do
    if curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:${port}/${name}"; then
      url="http://127.0.0.1:${port}/${name}"
      break 2
    fi
    kill -0 "${bench_server_pid}" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "${bench_server_pid}" 2>/dev/null || true
  wait "${bench_server_pid}" 2>/dev/null || true
  bench_server_pid=""
done
if [[ -z "${url}" ]]; then
  tail -20 "${ngx}/error.log" >&2 || true
  die "nginx did not start"
fi
echo "serving  ${url} (nginx pid ${bench_server_pid})"

# --- one download per client -----------------------------------------------------------

# Runs a command under /usr/bin/time -v, its output in LOG.out; prints "wall cpu rss_kib".
measure() {
  local log="$1"
  shift
  local rc=0
  /usr/bin/time -v -o "${log}.time" "$@" >"${log}.out" 2>&1 || rc=$?
  awk -F': ' '
    /Elapsed \(wall clock\)/ {
      n = split($2, p, ":"); wall = 0
      for (i = 1; i <= n; ++i) wall = wall * 60 + p[i]
    }
    /User time \(seconds\)/ { cpu += $2 }
    /System time \(seconds\)/ { cpu += $2 }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%.3f %.3f %d\n", wall, cpu, rss }' "${log}.time"
  return "${rc}"
}

# The downloaded file must be whole and carry the served MD5, whatever the client said.
check_file() {
  local client="$1" file="$2"
  [[ -f "${file}" ]] || die "${client}: ${file} was not written"
  [[ "$(stat -c %s "${file}")" == "${size_bytes}" ]] || die "${client}: ${file} has the wrong size"
  local got
  got="$(md5sum "${file}" | cut -d' ' -f1)"
  [[ "${got}" == "${md5}" ]] || die "${client}: MD5 MISMATCH, got ${got}, want ${md5}"
}

# Each prints "wall cpu rss_kib" for one download into the empty folder DIR.
# qev-fetch runs in a sandbox so its log lands in the scratch folder, not in /tmp/Corvane.
run_qev_fetch() {
  local dir="$1" rc=0 stats
  stats="$(QEV_SYSROOT="${work}/sysroot" measure "${dir}.qev" "${fetch}" --md5 "${md5}" "${url}" "${dir}")" || rc=$?
  ((rc == 0)) || { cat "${dir}.qev.out" >&2; die "qev-fetch exited with ${rc} (0 means downloaded and verified)"; }
  check_file qev-fetch "${dir}/${name}"
  echo "${stats}"
}

# falloc reserves the file's blocks up front as qev-fetch does; prealloc would write the
# whole file twice. The control file goes away by itself when the download completes.
run_aria2c() {
  local dir="$1" rc=0 stats
  stats="$(measure "${dir}.aria2c" aria2c -x16 -s16 -k1M --checksum=md5="${md5}" \
    --no-conf=true --quiet=true --allow-overwrite=true --auto-file-renaming=false \
    --file-allocation=falloc -d "${dir}" -o "${name}" "${url}")" || rc=$?
  ((rc == 0)) || { cat "${dir}.aria2c.out" >&2; die "aria2c exited with ${rc}"; }
  [[ ! -e "${dir}/${name}.aria2" ]] || die "aria2c left its control file behind"
  check_file aria2c "${dir}/${name}"
  echo "${stats}"
}

# Two commands: wall and CPU add up, the peak is the larger one. The timed md5sum is the check.
run_curl_md5sum() {
  local dir="$1" rc=0 a b got
  a="$(measure "${dir}.curl" curl -s -o "${dir}/${name}" "${url}")" || rc=$?
  ((rc == 0)) || die "curl exited with ${rc}"
  b="$(measure "${dir}.md5sum" md5sum "${dir}/${name}")" || rc=$?
  ((rc == 0)) || die "md5sum exited with ${rc}"
  got="$(cut -d' ' -f1 "${dir}.md5sum.out")"
  [[ "${got}" == "${md5}" ]] || die "curl: MD5 MISMATCH, got ${got}, want ${md5}"
  echo "${a} ${b}" | awk '{ printf "%.3f %.3f %d\n", $1 + $4, $2 + $5, ($3 > $6 ? $3 : $6) }'
}

clients=(qev-fetch aria2c curl+md5sum)
runners=(run_qev_fetch run_aria2c run_curl_md5sum)
results="${work}/results.txt"
: >"${results}"

for ((round = 1; round <= runs; ++round)); do
  # Rotate the order each round so no client always runs first or last.
  for ((k = 0; k < 3; ++k)); do
    c=$(((round - 1 + k) % 3))
    client="${clients[c]}"
    [[ "${client}" != qev-fetch || -n "${fetch}" ]] || continue
    dir="${work}/dl-${round}-${c}"
    mkdir "${dir}"
    stats="$("${runners[c]}" "${dir}")"
    rm -rf "${dir}" "${dir}".*
    read -r wall cpu rss <<<"${stats}"
    echo "${client} ${wall} ${cpu} ${rss}" >>"${results}"
    printf 'round %d  %-12s wall %7.3f s  cpu %7.3f s  peak %6.1f MiB\n' \
      "${round}" "${client}" "${wall}" "${cpu}" "$(awk -v k="${rss}" 'BEGIN { print k / 1024 }')"
  done
done

# --- medians and targets -----------------------------------------------------------------

python3 - "${results}" "${size_mb}" "${runs}" <<'EOF'
import statistics
import sys

path, size_mb, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
samples = {}
for line in open(path):
    client, wall, cpu, rss = line.split()
    samples.setdefault(client, []).append((float(wall), float(cpu), int(rss) / 1024))

med = {c: [statistics.median(s[i] for s in v) for i in range(3)] for c, v in samples.items()}

print(f"\nmedians of {runs} runs, {size_mb} MiB over loopback")
print(f"{'client':<14}{'wall s':>9}{'CPU s':>9}{'peak MiB':>10}{'MiB/s':>9}")
for c in ("qev-fetch", "aria2c", "curl+md5sum"):
    if c in med:
        w, u, m = med[c]
        print(f"{c:<14}{w:>9.3f}{u:>9.3f}{m:>10.1f}{size_mb / w if w else 0:>9.0f}")
    else:
        print(f"{c:<14}{'skipped':>9}")

print()
q, a, r = med.get("qev-fetch"), med["aria2c"], med["curl+md5sum"]
checks = [
    ("qev-fetch wall / aria2c wall", lambda: q[0] / a[0], 0.5, ""),
    ("qev-fetch wall / (curl+md5sum) wall", lambda: q[0] / r[0], 1.2, ""),
    ("qev-fetch CPU / (curl+md5sum) CPU", lambda: q[1] / r[1], 1.5, ""),
    ("qev-fetch peak memory", lambda: q[2], 160, " MiB"),
]
for label, value, target, unit in checks:
    if q is None:
        print(f"{label:<38} n/a  (qev-fetch not built)")
        continue
    try:
        v = value()
    except ZeroDivisionError:
        print(f"{label:<38} n/a  (too fast to time; use a larger size)")
        continue
    verdict = "met" if v <= target else "NOT met"
    shown = f"{v:.2f}{unit}"
    print(f"{label:<38}{shown:>11}   target <= {target}{unit}  {verdict}")
EOF
