#!/usr/bin/env bash
# Lets a double-click on a flight report (.rpt) open its page: installs, for
# the current user only, a shared-mime-info type for reports
# (application/x-ventora-report, *.rpt) and a desktop entry that runs
# `rptdecode --open`, and makes it the default for that type.
#
#   scripts/install-desktop.sh [PATH/TO/rptdecode]   (default: build/flightview/rptdecode)
#   scripts/install-desktop.sh --remove
#
# Everything goes under ${XDG_DATA_HOME:-~/.local/share}; nothing needs root.
set -euo pipefail

data="${XDG_DATA_HOME:-$HOME/.local/share}"
mime_file="$data/mime/packages/ventora-report.xml"
desktop_file="$data/applications/ventora-rptdecode.desktop"

refresh() {
  if command -v update-mime-database >/dev/null; then update-mime-database "$data/mime"; fi
  if command -v update-desktop-database >/dev/null; then
    update-desktop-database "$data/applications" || true
  fi
}

if [ "${1:-}" = "--remove" ]; then
  rm -f "$mime_file" "$desktop_file"
  if [ -f "${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list" ]; then
    sed -i '/^application\/x-ventora-report=/d' "${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
  fi
  refresh
  echo "install-desktop: removed"
  exit 0
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:-$root/build/flightview/rptdecode}"
if [ ! -x "$program" ] || [ -d "$program" ]; then
  echo "install-desktop: $program is not a program (build rptdecode first, or give its path)" >&2
  exit 1
fi
program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"

mkdir -p "$(dirname "$mime_file")" "$(dirname "$desktop_file")"
cat >"$mime_file" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-ventora-report">
    <comment>Flight report</comment>
    <glob pattern="*.rpt"/>
  </mime-type>
</mime-info>
XML

# Exec: the path quoted as freedesktop desktop entries require (", `, $ and
# \ escaped inside double quotes); %f is the one file double-clicked.
quoted="${program//\\/\\\\}"
quoted="${quoted//\"/\\\"}"
quoted="${quoted//\`/\\\`}"
quoted="${quoted//\$/\\\$}"
cat >"$desktop_file" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Flight report
Comment=Shows a flight report in the web browser
Exec="$quoted" --open %f
Terminal=false
NoDisplay=true
MimeType=application/x-ventora-report;
Categories=Utility;
DESKTOP

refresh
if command -v xdg-mime >/dev/null; then
  xdg-mime default ventora-rptdecode.desktop application/x-ventora-report
fi
echo "install-desktop: .rpt files open with $program --open"
