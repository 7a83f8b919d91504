#!/usr/bin/env bash
# clang-tidy over our own sources (the repository's .clang-tidy), with the compile commands of a
# configured build (default unless given). Warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/default}"
[ -f "$build/compile_commands.json" ] || { echo "error: configure $build first" >&2; exit 1; }
tidy=$(command -v clang-tidy || command -v clang-tidy-14)
git ls-files '*.cpp' | grep -v '^tests/fuzz/' |
  xargs -P "$(nproc)" -n 4 "$tidy" -p "$build" --quiet 2>/dev/null
echo "clang-tidy: clean"
