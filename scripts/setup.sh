#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then configures and
# builds one preset (default unless given). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:-default}"
packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libpugixml-dev libexpat1-dev libcli11-dev
          nlohmann-json3-dev libre2-dev libcsv-dev libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core
          zlib1g-dev libb64-dev libssl-dev openssl help2man bash-completion chromium python3-junitparser
          default-jre-headless libhdrhistogram-java pybind11-dev python3-dev python3-pytest python3-locust
          libpcap-dev tcpdump python3-scapy)
case "$preset" in
  fuzz) packages+=(clang libclang-rt-dev) ;;
esac
[ "${ZDV_WITH_XVFB:-0}" = 1 ] && packages+=(xvfb xauth)
[ "${CI:-}" = true ] && packages+=(clang-tidy)
# More for callers that need them (the package check: lintian, dpkg-dev, man-db).
read -r -a extra_packages <<<"${ZDV_EXTRA_PACKAGES:-}"
packages+=("${extra_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  if [ "$(id -u)" = 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "error: these Debian packages are missing and neither root nor sudo is available:" >&2
    echo "  ${missing[*]}" >&2
    echo "Install them (apt-get install ${missing[*]}) and run this again." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

extra=()
[ "${CI:-}" = true ] && extra+=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
cmake --preset "$preset" "${extra[@]}" >/dev/null
cmake --build --preset "$preset"
