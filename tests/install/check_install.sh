#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what the desktop
# needs from it: the launcher entry is valid and names the icon, which lies
# where the hicolor theme looks for it.
#   tests/install/check_install.sh BUILD_DIR
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

passes=0
failures=0
check() {
  if "$@"; then
    echo "ok: $*"
    passes=$((passes + 1))
  else
    echo "FAILED: $*"
    failures=$((failures + 1))
  fi
}

entry="$prefix/share/applications/com.kestrova.telvo.desktop.desktop"
check test -x "$prefix/bin/telvo-desktop"
check test -f "$prefix/lib/telvo-desktop/web-extensions/telvo-web-extension.so"
check test -f "$entry"
check desktop-file-validate "$entry"
check grep -qx 'Icon=telvo-desktop' "$entry"
check grep -qx 'Exec=telvo-desktop' "$entry"
for size in 32 128 512; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/telvo-desktop.png"
  check test -f "$icon"
  check test "$(/usr/bin/identify -format '%wx%h' "$icon")" = "${size}x${size}"
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
