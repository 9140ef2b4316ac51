#!/usr/bin/env bash
# lintian_clean.sh FILE...: fails unless lintian --pedantic --display-info
# gives no tag for any of the .changes or .dsc files named. A lintian older
# than debian/control's Standards-Version (Debian 12's knows policy up to
# 4.6.2) can only say so, with newer-standards-version: that one tag is left
# out there, and only there.
set -euo pipefail
control="$(dirname "$0")/../debian/control"
standards=$(sed -n 's/^Standards-Version: *//p' "$control")
args=(--pedantic --display-info)
if ! grep -qF "\"$standards.0\"" /usr/share/lintian/data/debian-policy/releases.json; then
  args+=(--suppress-tags newer-standards-version)
  echo "lintian $(lintian --print-version) predates policy $standards: newer-standards-version left out"
fi
for target in "$@"; do
  said=$(lintian "${args[@]}" "$target" 2>&1 | grep -vx 'running with root privileges is not recommended!') || true
  if [ -n "$said" ]; then
    printf 'lintian %s on %s:\n%s\n' "$(lintian --print-version)" "$target" "$said" >&2
    exit 1
  fi
  echo "lintian $(lintian --print-version): no tag for $(basename "$target")"
done
