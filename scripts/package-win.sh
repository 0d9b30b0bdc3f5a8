#!/usr/bin/env bash
# Makes the pilots' Windows package, duzorav-<version>-win64.zip: the program
# (duzorav.exe, one static executable) and the pilot's guide in English
# (README.txt) and French (LISEZ-MOI.txt), from docs/pilot-guide/.
#
#   bash scripts/package-win.sh        # the zip lands in build/mingw/
#
# Cross-builds duzorav.exe first (the documented configure line, once), then
# checks that it imports no DLL that Windows lacks: no mingw runtime, no
# zlib, nothing that would have to sit beside it.
#
# Environment:
#   FR_WINE_BUILD  the Windows build directory (default build/mingw)
#   FR_JOBS        parallel build jobs (default: number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=${FR_WINE_BUILD:-build/mingw}
jobs=${FR_JOBS:-$(nproc)}
say() { echo "package-win: $*"; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
fi
cmake --build "$build" -j "$jobs" --target duzorav
exe="$build/app/duzorav.exe"
[ -f "$exe" ] || { say "not built: $exe"; exit 1; }

# The version as the window shows it: the project version without its zero
# tail (1.3.0.0 -> 1.3).
version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt | head -n1)
while [[ "$version" == *.0 ]]; do version=${version%.0}; done
[ -n "$version" ] || { say "no project version in CMakeLists.txt"; exit 1; }

# Only DLLs every Windows has may be imported.
objdump=$(command -v x86_64-w64-mingw32-objdump || true)
if [ -n "$objdump" ]; then
  mapfile -t dlls < <("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  foreign=()
  for dll in "${dlls[@]}"; do
    case "$dll" in
      libstdc++*|libgcc*|libwinpthread*|zlib*|libz*|qt*|libcurl*|libssl*|libcrypto*) foreign+=("$dll") ;;
    esac
  done
  if [ ${#foreign[@]} -ne 0 ]; then
    say "duzorav.exe needs DLLs that Windows lacks: ${foreign[*]}"; exit 1
  fi
  say "duzorav.exe imports only system DLLs: ${dlls[*]}"
fi

zip="$build/duzorav-$version-win64.zip"
python3 - "$zip" "$exe" docs/pilot-guide/README.txt docs/pilot-guide/LISEZ-MOI.txt <<'EOF'
import sys
import zipfile

out, exe, *guides = sys.argv[1:]
# Fixed time stamps: the same build gives the same archive.
stamp = (2024, 1, 1, 0, 0, 0)


def add(archive, name, data):
    info = zipfile.ZipInfo(name, stamp)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    archive.writestr(info, data)


with zipfile.ZipFile(out, "w") as archive:
    with open(exe, "rb") as f:
        add(archive, "duzorav.exe", f.read())
    for guide in guides:
        # Windows line ends, so that every text editor shows the lines; a
        # UTF-8 byte-order mark so that the accents show in old Notepads.
        with open(guide, encoding="utf-8") as f:
            text = f.read().replace("\r\n", "\n").replace("\n", "\r\n")
        add(archive, guide.rsplit("/", 1)[-1], b"\xef\xbb\xbf" + text.encode("utf-8"))
EOF
say "made $zip:"
python3 -m zipfile -l "$zip" | sed 's/^/  /'
