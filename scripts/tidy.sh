#!/usr/bin/env bash
# clang-tidy over our own sources (the repository's .clang-tidy), with the compile commands of a
# configured build (default unless given). Warnings are errors. Reads only the sources changed
# since the commit in .ci/tidy-clean (or including a changed header) unless --all is given;
# --record then writes HEAD there: every source is clean at HEAD, the unread ones unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/default}"
shift || true
[ -f "$build/compile_commands.json" ] || { echo "error: configure $build first" >&2; exit 1; }
TIDY=$(command -v clang-tidy || command -v clang-tidy-14)
export TIDY
mapfile -t sources < <(python3 scripts/tidy_selection.py "$build" "$@")
if [ ${#sources[@]} -gt 0 ]; then
  printf '%s\n' "${sources[@]}" |
    xargs -P "$(nproc)" -n 1 "$TIDY" -p "$build" --quiet 2>/dev/null
fi
if [[ " $* " == *" --record "* ]]; then
  [ -z "$(git status --porcelain --untracked-files=no)" ] ||
    { echo "error: --record needs a clean work tree (what passed must be HEAD)" >&2; exit 1; }
  { git rev-parse HEAD; "$TIDY" --version | grep -m1 version | sed 's/^ *//'; } >.ci/tidy-clean
  echo "recorded $(git rev-parse --short HEAD) in .ci/tidy-clean: commit it"
fi
echo "clang-tidy: clean"
