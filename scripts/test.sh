#!/usr/bin/env bash
# Set-up (every package the tests use), build (every target), and every test of the default build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh default
ctest --preset default "$@"
