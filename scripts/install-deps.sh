#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need.
# Idempotent: only packages that are missing are installed. Run as root
# (or with sudo available) on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libssl-dev openssl gzip
  libcurl4-openssl-dev ca-certificates
  nlohmann-json3-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb xauth
  # libFuzzer and its sanitizer runtimes (scripts/fuzz.sh).
  clang libclang-rt-14-dev
  # Opens the page of rptdecode --html in the tests (headless) and draws its
  # screenshots.
  chromium fonts-dejavu-core
  # Reads back the GPX and KML that rptdecode writes, and validates them
  # (xmllint) against the schemas in tests/flightview/schemas.
  gpsbabel libxml2-utils
  # The CSV read back with Python's csv module; the .rpt type and desktop
  # entry of scripts/install-desktop.sh checked with xdg-mime and
  # update-mime-database.
  python3 xdg-utils shared-mime-info
)

# The Windows build is cross-compiled with mingw-w64 and run under Wine;
# skip with FR_NO_WINE=1 where that is not wanted. zlib for mingw is linked
# statically into the Windows programs (the report's GZip). python3 compares
# the reports of the flight under Wine (scripts/compare-reports.py) and makes
# the pilots' zip (scripts/package-win.sh); nsis makes the installer there.
if [ "${FR_NO_WINE:-0}" != "1" ]; then
  packages+=(g++-mingw-w64-x86-64 wine wine64 libz-mingw-w64-dev python3)
  # The pilots' installer (scripts/package-win.sh) and the real key and mouse
  # events of the window's keyboard checks (scripts/wine-tests.sh).
  packages+=(nsis xdotool)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
