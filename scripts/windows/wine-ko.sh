#!/usr/bin/env bash
# Runs a Windows program under Wine as on a Korean Windows (code page 949), for ctest and by hand:
#   scripts/windows/wine-ko.sh build-win/bin/engine_windows.exe
# The Wine prefix, DLL path and Qt plugin path come from the environment (scripts/windows.sh sets
# them).
export LC_ALL=ko_KR.UTF-8
exec wine "$@"
