#!/usr/bin/env bash
# Checks the habits CI enforces: every C++ source under src/, tests/ and bench/ as the committed
# .clang-format lays it out, and shellcheck clean over scripts/*.sh and the package's maintainer
# scripts. Prints each finding; exits non-zero when there is any.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

for tool in clang-format shellcheck; do
  command -v "$tool" >/dev/null || { echo "check-style: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done

status=0
mapfile -t sources < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "check-style: clang-format findings above; clang-format -i FILE lays a file out" >&2
  status=1
fi

shell_scripts=(scripts/*.sh debian/torvocalculation.postinst debian/torvocalculation.prerm
               debian/torvocalculation.postrm)
if ! shellcheck "${shell_scripts[@]}"; then
  echo "check-style: shellcheck findings above" >&2
  status=1
fi

[ "$status" -eq 0 ] && echo "check-style: ${#sources[@]} C++ files formatted, ${#shell_scripts[@]} shell scripts clean"
exit "$status"
