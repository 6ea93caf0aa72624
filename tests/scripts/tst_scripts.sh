#!/usr/bin/env bash
# Checks of the helper scripts: the demo builds only the programs it runs,
# and the server's tools run from a folder their account can enter.
# Usage: tst_scripts.sh BUILD-DIR
set -euo pipefail
source "$(dirname "$0")/../../scripts/common.sh"
build=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Every command that building the demo's programs from nothing would run:
# none of them belongs to a test or a benchmark.
commands=$(ninja -C "$build" -t commands "${DEMO_PROGRAMS[@]}")
[ -n "$commands" ] || fail "no build commands for ${DEMO_PROGRAMS[*]}"
if grep -qE '/(tests|bench)/' <<<"$commands"; then
  fail "the demo's programs pull in tests or benchmarks:"
  grep -E '/(tests|bench)/' <<<"$commands" | head -5
fi
for program in "${DEMO_PROGRAMS[@]}"; do
  grep -q -- "-o bin/$program\b" <<<"$commands" || fail "no link step for $program"
done

# As root the tools run as postgres, which must not depend on entering the
# caller's folder.
if [ "$(id -u)" -eq 0 ] && id postgres >/dev/null 2>&1; then
  closed=$(mktemp -d)
  chmod 700 "$closed"
  out=$(cd "$closed" && as_pg sh -c 'ls . >/dev/null && pwd' 2>&1) || fail "as_pg from a closed folder: $out"
  [ "$out" = / ] || fail "as_pg ran in '$out', not in /"
  rmdir "$closed"
else
  echo "SKIP: the postgres account check needs root"
fi

[ "$failures" -eq 0 ] && echo "PASS" || exit 1
