#!/usr/bin/env bash
# Installs, with apt-get, whichever of the Debian 12 packages this project needs are missing.
# Checks first and downloads nothing else; safe to run any number of times.
set -euo pipefail

packages=(
  cmake g++ make
  qt6-base-dev libsqlite3-dev nlohmann-json3-dev
  python3-qgis qgis-providers qgis-common python3-gdal python3-pytest python3-ezdxf python3-matplotlib python3-pyqt6
  xvfb xauth fonts-nanum gdal-bin sqlite3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
