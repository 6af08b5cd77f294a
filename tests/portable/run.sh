#!/usr/bin/env bash
# The shipped installer on a desktop that is not the build machine. Checks the installer's
# needed libraries and symbol versions, then builds minimal root file systems from this
# machine's own files, holding only the C library family, what a bare GTK 3 program loads,
# zlib, SQLite, libcrypto and libcurl (opened at run time), plus a shell, fonts and the user
# table; the optional WebKitGTK and tray libraries are added or left out per case. In each
# root the packed sample installer runs a whole install with scripts/demo (against maker-sim
# on loopback), started with chroot, headless or on a private Xvfb.
#
#   tests/portable/run.sh [BUILD_DIR]     default build-release; needs root (chroot, mounts)
#   PORTABLE_CASES="needed-libraries installs-headless" tests/portable/run.sh   some cases only
#   PORTABLE_KEEP=1 keeps the scratch folder (roots, outputs and logs of every case)
#
# Every case is run; the script prints PASS or FAIL per case and fails when any failed.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$(pwd)
build=${1:-build-release}
bin="$top/$build/bin"
die() { echo "tests/portable: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || die "needs root (chroot and mounts)"
for tool in unshare chroot mount Xvfb readelf objdump ldd ldconfig; do
  command -v "$tool" >/dev/null || die "$tool is missing"
done
for prog in qev qev-pack qev-post qev-reg maker-sim qev-setup-sim qev-netfx-check; do
  [ -x "$bin/$prog" ] || die "$bin/$prog is missing (ninja -C $build first)"
done

work=$(mktemp -d /tmp/qev-portable.XXXXXX)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  if [ "${PORTABLE_KEEP:-0}" = 1 ]; then echo "tests/portable: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

failed=()
passed=()
wanted() { [ -z "${PORTABLE_CASES:-}" ] || [[ " $PORTABLE_CASES " == *" $1 "* ]]; }
verdict() {  # NAME STATUS [REASON]
  if [ "$2" = 0 ]; then
    passed+=("$1")
    echo "PASS $1"
  else
    failed+=("$1")
    echo "FAIL $1: $3"
  fi
}

# --- needed libraries and symbol versions ---------------------------------------------------
# Names the same on every mainstream distribution: the C library family, zlib, SQLite,
# libcrypto 3 and the GTK 3 stack.
allowed='^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|ld-linux-x86-64\.so\.2|libz\.so\.1|libsqlite3\.so\.0|libcrypto\.so\.3|libgtk-3\.so\.0|libgdk-3\.so\.0|libglib-2\.0\.so\.0|libgobject-2\.0\.so\.0|libgio-2\.0\.so\.0|libgmodule-2\.0\.so\.0|libpango-1\.0\.so\.0|libpangocairo-1\.0\.so\.0|libcairo\.so\.2|libcairo-gobject\.so\.2|libgdk_pixbuf-2\.0\.so\.0|libharfbuzz\.so\.0|libatk-1\.0\.so\.0)$'
check_needed() {
  local exe=$1 why="" name versions newest
  for name in $(readelf -d "$exe" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p'); do
    [[ "$name" =~ $allowed ]] || why+="needs $name; "
  done
  # Symbol versions it asks for: glibc's up to 2.34, OpenSSL 3's and zlib's; no GLIBCXX_,
  # CXXABI_ or a distribution's libcurl version.
  versions=$(readelf -V "$exe" | sed -nE 's/.*Name: ([^ ]+)  Flags.*/\1/p' | sort -u)
  [ -n "$versions" ] || why+="no symbol versions read; "
  for name in $versions; do
    case "$name" in
      GLIBC_[0-9]*|OPENSSL_3.*|ZLIB_*) ;;
      *) why+="asks for symbol version $name; " ;;
    esac
  done
  newest=$(printf '%s\n' $versions | sed -n 's/^GLIBC_//p' | sort -V | tail -1)
  if [ -n "$newest" ] && [ "$(printf '%s\n2.34\n' "$newest" | sort -V | tail -1)" != 2.34 ]; then
    why+="asks for GLIBC_$newest (at most 2.34): $(objdump -T "$exe" | grep "GLIBC_$newest" | awk '{print $NF}' | paste -sd' ');"
  fi
  [ -z "$why" ] || { echo "$why"; return 1; }
}
if wanted needed-libraries; then
  for exe in qev qev-netfx-check; do
    if why=$(check_needed "$bin/$exe"); then verdict "needed-libraries($exe)" 0; else verdict "needed-libraries($exe)" 1 "$why"; fi
  done
fi

# --- the maker's kit ----------------------------------------------------------------------------
# Installed under a prefix, it packs an installer from the sample; as a Debian package it names
# the libraries its programs need.
kit_case() {
  local prefix="$work/prefix" why="" f listed deb fields
  cmake --install "$top/$build" --prefix "$prefix" >"$work/kit.out" 2>&1 || { echo "cmake --install failed"; return 1; }
  for f in bin/qev-pack bin/qev-reg bin/qev-post bin/qev-dump bin/qev-fetch bin/maker-sim lib/qev/qev \
           lib/qev/qev-netfx-check share/qev/sample/product.xml share/qev/sample/lang.xml \
           share/qev/sample/skin/skin.xml share/qev/sample/netfx/NFWCHK.exe.config; do
    [ -x "$prefix/$f" ] || [ -f "$prefix/$f" ] || why+="$f not installed; "
  done
  [ -z "$why" ] || { echo "$why"; return 1; }
  local kit="$prefix/share/qev/sample"
  "$prefix/bin/qev-pack" --exe "$prefix/lib/qev/qev" --out "$work/kit_setup" --product "$kit/product.xml" \
    --lang "$kit/lang.xml" --skin-dir "$kit/skin" --version 1.0.0.0 --netfx-check "$prefix/lib/qev/qev-netfx-check" \
    --netfx-config "$kit/netfx/NFWCHK.exe.config" >>"$work/kit.out" 2>&1 || { echo "qev-pack failed"; return 1; }
  listed=$("$prefix/bin/qev-pack" --list "$work/kit_setup" 2>&1)
  for f in "XML 106" "XML 131" "ZIPRES 133" "EXE 105" "XML 109" "VERSION 1"; do
    grep -qE "${f% *}[^0-9]+${f#* }\b" <<<"$listed" || why+="packed installer lacks $f; "
  done
  (cd "$work" && cpack -G DEB --config "$top/$build/CPackConfig.cmake" -B "$work/deb") >>"$work/kit.out" 2>&1 ||
    { echo "cpack failed: $(tail -5 "$work/kit.out")"; return 1; }
  deb=$(ls "$work"/deb/*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || { echo "no .deb made"; return 1; }
  fields=$(dpkg-deb -f "$deb" Depends)
  for f in libc6 libgtk-3-0 libsqlite3-0 libssl3 "libcurl4 (>= 7.85) | libcurl3-gnutls (>= 7.85)"; do
    [[ "$fields" == *"$f"* ]] || why+="Depends lacks $f ($fields); "
  done
  listed=$(dpkg-deb -c "$deb")
  for f in ./usr/bin/qev-pack ./usr/bin/maker-sim ./usr/lib/qev/qev ./usr/share/qev/sample/skin/skin.xml; do
    grep -q " $f\$" <<<"$listed" || why+="package lacks $f; "
  done
  [ -z "$why" ] || { echo "$why"; return 1; }
}
if wanted maker-kit; then
  if why=$(kit_case); then verdict maker-kit 0; else verdict maker-kit 1 "$why"; fi
fi

# --- the root file systems ---------------------------------------------------------------------
full="$work/full"
mkdir -p "$full"/{proc,dev,tmp,etc,root,usr/bin,usr/lib,usr/lib64}
chmod 1777 "$full/tmp"
for link in bin lib lib64 sbin; do
  [ -L "/$link" ] && ln -sfn "$(readlink "/$link")" "$full/$link"
done
# Copies a file to its own path in the root (folders resolved, so /lib/x.so lands in
# /usr/lib/x.so when /lib is a link) and notes it in the list of its group.
add_file() {  # GROUP PATH
  local dir real
  dir=$(cd "$(dirname "$2")" && pwd -P)
  real="$dir/$(basename "$2")"
  [ -e "$full$real" ] && return 0
  mkdir -p "$full$dir"
  cp -L "$2" "$full$real"
  echo "$real" >>"$work/group.$1"
}
# A program or library and every library it loads, as the dynamic loader finds them here.
add_closure() {  # GROUP FILE...
  local group=$1 f
  shift
  for f in "$@"; do
    add_file "$group" "$f"
    ldd "$f" | awk '/=> \// { print $3 } /^[[:space:]]*\/[^ ]*ld-linux/ { print $1 }' | while read -r lib; do
      add_file "$group" "$lib"
    done
  done
}
lib=/usr/lib/x86_64-linux-gnu
: >"$work/group.base"
# What a bare GTK 3 program loads, and the installer's other libraries.
add_closure base $lib/libgtk-3.so.0 $lib/libz.so.1 $lib/libsqlite3.so.0 $lib/libcrypto.so.3 /bin/sh
for d in $lib/gdk-pixbuf-2.0; do
  cp -a "$d" "$full$d"
  add_closure base $(find "$d" -name '*.so')
done
# libcurl and what it loads; opened at run time, so a root without it is a case of its own.
: >"$work/group.curl"
add_closure curl $lib/libcurl.so.4
# The optional parts.
: >"$work/group.webkit"
add_closure webkit $lib/libwebkit2gtk-4.1.so.0 $lib/libsoup-3.0.so.0 $(find $lib/webkit2gtk-4.1 -type f)
: >"$work/group.tray"
add_closure tray $lib/libayatana-appindicator3.so.1
[ -e $lib/libappindicator3.so.1 ] && add_closure tray $lib/libappindicator3.so.1
# Fonts, fontconfig's configuration, GLib's compiled settings schemas, the certificate store,
# the users; the loader's cache.
for d in /etc/fonts /usr/share/fontconfig /usr/share/fonts/truetype/dejavu /usr/share/glib-2.0/schemas; do
  [ -d "$d" ] && mkdir -p "$full$(dirname "$d")" && cp -a "$d" "$full$d"
done
cjk=$(find /usr/share/fonts -name 'NotoSansCJK-Regular.ttc' | head -1)
[ -n "$cjk" ] && mkdir -p "$full$(dirname "$cjk")" && cp "$cjk" "$full$cjk"
[ -f /etc/ssl/certs/ca-certificates.crt ] && mkdir -p "$full/etc/ssl/certs" && cp /etc/ssl/certs/ca-certificates.crt "$full/etc/ssl/certs/"
printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n' >"$full/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$full/etc/group"
printf '/usr/lib/x86_64-linux-gnu\n/lib/x86_64-linux-gnu\n' >"$full/etc/ld.so.conf"
for n in null zero random urandom tty; do
  cp -a "/dev/$n" "$full/dev/$n"
done
mkdir -p "$full/dev/shm" && chmod 1777 "$full/dev/shm"

# A variant: the full root less the files of some groups (hard links, no copying).
variant() {  # NAME GROUP...
  local dir="$work/root-$1" group
  shift
  cp -al "$full" "$dir"
  for group in "$@"; do
    while read -r f; do rm -f "$dir$f"; done <"$work/group.$group"
  done
  ldconfig -r "$dir"
  echo "$dir"
}

# --- the installs --------------------------------------------------------------------------------
start_xvfb() {
  [ -n "$xvfb_pid" ] && return 0
  exec {display_fd}>"$work/display"
  Xvfb -displayfd "$display_fd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  exec {display_fd}>&-
  for _ in $(seq 1 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || die "Xvfb did not start"
  display=":$(tr -d '[:space:]' <"$work/display")"
}

demo="$top/build/demo"
log="$demo/sysroot/tmp/Corvane/QEV/cvQEV.log"
# Runs scripts/demo with the installer started inside ROOT; then each expectation is a
# pattern the installer's log must hold ("+...") or must not hold ("-...").
install_in() {  # NAME ROOT headless|screen EXPECTATION...
  local name=$1 root=$2 mode=$3 code=0 why=""
  shift 3
  local env=(PORTABLE_ROOT="$root" PORTABLE_SHARE="$demo" QEV_DEMO_WRAP="$top/tests/portable/in-root.sh"
             QEV_DEMO_BUILD="$build" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent GSETTINGS_BACKEND=memory
             NO_AT_BRIDGE=1)
  if [ "$mode" = screen ]; then
    start_xvfb
    env+=(DISPLAY="$display")
  fi
  mkdir -p "$demo"
  env -u DISPLAY -u WAYLAND_DISPLAY "${env[@]}" timeout 120 scripts/demo >"$work/$name.out" 2>&1 || code=$?
  cp "$log" "$work/$name.log" 2>/dev/null || : >"$work/$name.log"
  local expect
  for expect in "$@"; do
    case "$expect" in
      exit=*) [ "$code" = "${expect#exit=}" ] || why+="exit code $code, not ${expect#exit=}; " ;;
      exit!=0) [ "$code" != 0 ] || why+="exit code 0; " ;;
      +*) grep -qF -- "${expect#+}" "$work/$name.log" || why+="log lacks \"${expect#+}\"; " ;;
      -*) ! grep -qF -- "${expect#-}" "$work/$name.log" || why+="log has \"${expect#-}\"; " ;;
    esac
  done
  if [ -z "$why" ]; then
    verdict "$name" 0
  else
    verdict "$name" 1 "${why}the demo's last lines and the log's errors follow"
    tail -25 "$work/$name.out" | sed 's/^/    /' || true
    { grep -E 'ERROR|WARN' "$work/$name.log" || true; } | tail -10 | sed 's/^/    log: /'
  fi
}

installed=(exit=0 "+Install success" "+exit!")
if wanted installs-headless; then
  install_in installs-headless "$(variant desktop)" headless "${installed[@]}"
fi
if wanted installs-on-screen; then
  [ -d "$work/root-desktop" ] || variant desktop >/dev/null
  install_in installs-on-screen "$work/root-desktop" screen "${installed[@]}" "-web views unavailable"
fi
if wanted installs-on-screen-without-webkit; then
  # The banner keeps the skin's own picture: no web view is made, the install goes on.
  install_in installs-on-screen-without-webkit "$(variant no-webkit webkit)" screen "${installed[@]}" \
    "+web views unavailable" "-DocumentComplete banner"
fi
if wanted installs-on-screen-without-tray; then
  # The bare desktop: neither WebKitGTK nor a tray library.
  install_in installs-on-screen-without-tray "$(variant no-tray webkit tray)" screen "${installed[@]}" \
    "+web views unavailable"
fi
if wanted refuses-to-start-without-libcurl; then
  install_in refuses-to-start-without-libcurl "$(variant no-curl curl)" headless exit!=0 \
    "+libcurl unavailable" "-StartDownTask"
fi

echo "tests/portable: ${#passed[@]} passed, ${#failed[@]} failed${failed:+: ${failed[*]}}"
[ "${#failed[@]}" = 0 ]
