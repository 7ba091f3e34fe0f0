#!/usr/bin/env bash
# Runs every test tier: the native tests, the fuzz targets for a bounded time each, the
# Windows-side tests under the Wine bench, the 32-bit uninstaller's presence, then the soak under faults (150 s of streaming).
# Exits non-zero when any test of any tier fails.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

ctest --preset native
native=$?
scripts/fuzz.sh
fuzz=$?
scripts/winebench.sh ctest --preset win64
windows=$?
# The product's uninstaller is a 32-bit program: the x86 tree must have built it (its logic
# runs in the Windows tests through the x64 build of the same sources).
if i686-w64-mingw32-objdump -f build/win32/uninstall/PtaUninstall.exe | grep -q 'file format pei-i386'; then
    echo "ok: the 32-bit PtaUninstall.exe is built"
    x86=0
else
    echo "FAILED: no 32-bit PtaUninstall.exe in build/win32/uninstall"
    x86=1
fi
# The soak under faults, shortened.
scripts/soak.sh "${SOAK_SECONDS:-150}"
soak=$?

[ $native -eq 0 ] && [ $fuzz -eq 0 ] && [ $x86 -eq 0 ] && [ $windows -eq 0 ] && [ $soak -eq 0 ]
