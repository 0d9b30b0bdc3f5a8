#!/usr/bin/env bash
# Makes the pilots' Windows packages from a stripped Release build:
#   duzorav-<version>-setup.exe   the installer (NSIS, scripts/installer.nsi):
#                                 per user, no administrator rights
#   duzorav-<version>-win64.zip   the portable program
# Both hold the program (duzorav.exe, one static executable), the report
# reader (rptdecode.exe) and the pilot's guide in English (README.txt) and
# French (LISEZ-MOI.txt), from docs/pilot-guide/.
#
#   bash scripts/package-win.sh        # the packages land in build/mingw-release/
#
# Cross-builds the two programs first (Release, without the test-only
# environment variables: FR_TEST_HOOKS=OFF), strips them, then checks that
# duzorav.exe imports no DLL that Windows lacks: no mingw runtime, no zlib,
# nothing that would have to sit beside it.
#
# Environment:
#   FR_PACKAGE_BUILD  the Windows build directory (default build/mingw-release;
#                     the Wine tests pass their own build to save a second one)
#   FR_JOBS           parallel build jobs (default: number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=${FR_PACKAGE_BUILD:-build/mingw-release}
jobs=${FR_JOBS:-$(nproc)}
say() { echo "package-win: $*"; }

for tool in makensis x86_64-w64-mingw32-strip python3; do
  command -v "$tool" >/dev/null 2>&1 || { say "missing $tool (bash scripts/install-deps.sh)"; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DFR_TEST_HOOKS=OFF
fi
cmake --build "$build" -j "$jobs" --target duzorav rptdecode xpbridge

stage="$build/package"
rm -rf "$stage"
mkdir -p "$stage"
for program in app/duzorav.exe flightview/rptdecode.exe xpbridge/xpbridge.exe; do
  [ -f "$build/$program" ] || { say "not built: $build/$program"; exit 1; }
  x86_64-w64-mingw32-strip -o "$stage/$(basename "$program")" "$build/$program"
done
exe="$stage/duzorav.exe"

# The guides with Windows line ends, so that every text editor shows the
# lines, and a UTF-8 byte-order mark, so that the accents show in old
# Notepads.
for guide in README.txt LISEZ-MOI.txt; do
  python3 - "docs/pilot-guide/$guide" "$stage/$guide" <<'PY'
import sys
with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read().replace("\r\n", "\n").replace("\n", "\r\n")
with open(sys.argv[2], "wb") as f:
    f.write(b"\xef\xbb\xbf" + text.encode("utf-8"))
PY
done

# The version as the window shows it: the project version without its zero
# tail (1.3.0.0 -> 1.3).
version_full=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt | head -n1)
version=$version_full
while [[ "$version" == *.0 ]]; do version=${version%.0}; done
[ -n "$version" ] || { say "no project version in CMakeLists.txt"; exit 1; }

# Only DLLs every Windows has may be imported.
objdump=$(command -v x86_64-w64-mingw32-objdump || true)
if [ -n "$objdump" ]; then
  for program in duzorav.exe rptdecode.exe xpbridge.exe; do
    mapfile -t dlls < <("$objdump" -p "$stage/$program" | sed -n 's/^\s*DLL Name: //p' |
      tr 'A-Z' 'a-z' | sort -u)
    foreign=()
    for dll in "${dlls[@]}"; do
      case "$dll" in
        libstdc++*|libgcc*|libwinpthread*|zlib*|libz*|qt*|libcurl*|libssl*|libcrypto*) foreign+=("$dll") ;;
      esac
    done
    if [ ${#foreign[@]} -ne 0 ]; then
      say "$program needs DLLs that Windows lacks: ${foreign[*]}"; exit 1
    fi
    say "$program imports only system DLLs: ${dlls[*]}"
  done
fi

zip="$build/duzorav-$version-win64.zip"
python3 - "$zip" "$stage" duzorav.exe rptdecode.exe xpbridge.exe README.txt LISEZ-MOI.txt <<'PY'
import os
import sys
import zipfile

out, stage, *names = sys.argv[1:]
# Fixed time stamps: the same build gives the same archive.
stamp = (2024, 1, 1, 0, 0, 0)
with zipfile.ZipFile(out, "w") as archive:
    for name in names:
        info = zipfile.ZipInfo(name, stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        with open(os.path.join(stage, name), "rb") as f:
            archive.writestr(info, f.read())
PY
say "made $zip:"
python3 -m zipfile -l "$zip" | sed 's/^/  /'

case "$build" in /*) build_abs=$build ;; *) build_abs=$root/$build ;; esac
setup="$build_abs/duzorav-$version-setup.exe"
makensis -V2 -DVERSION="$version" -DVERSION_FULL="$version_full" -DSTAGE="$build_abs/package" \
  -DICON="$root/app/duzorav.ico" -DOUT_FILE="$setup" scripts/installer.nsi
say "made $setup ($(stat -c %s "$setup") bytes)"
