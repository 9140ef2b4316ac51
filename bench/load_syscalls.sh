#!/bin/sh
# The system calls of one load of a 10-entry list with nothing set aside,
# beside a plain open, read and close of the same file: each call listed as
# strace shows it, then their number.
#
# usage: load_syscalls.sh LOAD_ONCE [BASE]
#   LOAD_ONCE  the built load_once (build/bench/bench/load_once)
#   BASE       where the list's folder is made (/dev/shm unless given)
set -eu

if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then
  echo "usage: $0 LOAD_ONCE [BASE]" >&2
  exit 2
fi
load_once=$1
base=${2:-/dev/shm}
command -v strace >/dev/null || { echo "$0: needs strace (Debian: apt-get install strace)" >&2; exit 1; }

folder=$(mktemp -d "$base/load_syscalls.XXXXXX")
# Outside the folder, which the load lists.
trace=$(mktemp)
trap 'rm -rf "$folder" "$trace"' EXIT
# The list is made by another process, so that the traced one starts as a
# game does.
"$load_once" fill "$folder"
echo "In $folder ($(stat -f -c %T "$folder")): $(find "$folder" -mindepth 1 -printf '%P ')"
strace -f -qq -o "$trace" "$load_once" load "$folder" >/dev/null

# The calls between a section's two marker writes, the markers left out.
section() {
  awk -v begins="\"$1 begins\"" -v ends="\"$1 ends\"" '
    index($0, ends) { inside = 0 }
    inside { sub(/^[0-9]+ +/, ""); print "  " $0; calls++ }
    index($0, begins) { inside = 1 }
    END { printf "  %d system calls\n", calls }' "$trace"
}
echo "One load of the list, as a game makes it:"
section load
echo "A plain open, read and close of the same file:"
section read
