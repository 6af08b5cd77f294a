#!/usr/bin/env bash
# Starts a program inside the minimal root file system $PORTABLE_ROOT, in a mount namespace of
# its own, so every mount made here ends with the program. Inside the root: /proc, the folder
# $PORTABLE_SHARE at its own path (the demo's sandbox, packed installer and opener live there)
# and the X server's socket folder. Used by tests/portable/run.sh through QEV_DEMO_WRAP.
#
#   PORTABLE_ROOT=/tmp/root PORTABLE_SHARE=/work/x/build/demo tests/portable/in-root.sh PROGRAM ARGS...
set -euo pipefail
root=${PORTABLE_ROOT:?PORTABLE_ROOT names the root file system}
share=${PORTABLE_SHARE:?PORTABLE_SHARE names the folder shared at its own path}

if [ "${1:-}" != --inside ]; then
  # unshare without --fork runs the program in this very process, so the caller's process id
  # stays the installer's.
  exec unshare --mount --propagation private -- "$0" --inside "$@"
fi
shift
# The root becomes a mount point of its own, as / is on a real machine: the installer reads its
# drives from the mount table.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mkdir -p "$root$share"
mount --bind "$share" "$root$share"
if [ -d /tmp/.X11-unix ]; then
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
fi
exec chroot "$root" "$@"
