#!/usr/bin/env bash
# Checks every C++ file of ours against .clang-format (Debian 12's clang-format).
# Lists the files that differ and fails if there are any; `--fix` rewrites them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.inl')
if [ "${1:-}" = "--fix" ]; then
    clang-format -i --style=file "${files[@]}"
    exit 0
fi
clang-format --dry-run --Werror --style=file "${files[@]}"
echo "[format] ${#files[@]} files follow .clang-format"
