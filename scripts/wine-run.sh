#!/usr/bin/env bash
# Runs a Windows program under wine, quietly: the emulator for a Windows
# cross build's tests. Debian's wine64 keeps its binary out of PATH.
set -euo pipefail
wine=$(command -v wine64 || true)
[[ -n "$wine" ]] || wine=/usr/lib/wine/wine64
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$HOME/.wine-tald}
exec "$wine" "$@"
