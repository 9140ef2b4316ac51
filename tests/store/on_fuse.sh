#!/bin/sh
# Runs a store test program (with its arguments) in a folder of a FUSE file
# system, as a list kept over sshfs would be: no unnamed files, no flags for
# renameat2, and link counts shown as they were a moment ago. bindfs mirrors
# a temporary folder there. Exit status 77 (skipped) where this machine
# cannot mount one: not root, no /dev/fuse, or no bindfs.
set -u
if [ "$(id -u)" -ne 0 ] || [ ! -c /dev/fuse ] || ! command -v bindfs >/dev/null 2>&1; then
  echo "no FUSE folder to be had here (needs root, /dev/fuse and bindfs)"
  exit 77
fi
base=$(mktemp -d) || exit 1
mkdir "$base/files" "$base/mounted"
if ! bindfs "$base/files" "$base/mounted"; then
  rmdir "$base/files" "$base/mounted" "$base"
  echo "bindfs could not mount a folder here"
  exit 77
fi
trap 'fusermount3 -u "$base/mounted" 2>/dev/null || fusermount -u "$base/mounted" 2>/dev/null || umount "$base/mounted"; rm -rf "$base"' EXIT
mkdir "$base/mounted/tmp"
chmod 1777 "$base/mounted/tmp"
chmod 0755 "$base"
TMPDIR="$base/mounted/tmp" "$@"
