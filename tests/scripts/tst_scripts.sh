#!/usr/bin/env bash
# Checks of the helper scripts: the demo builds only the programs it runs,
# the server's tools run from a folder their account can enter, and an
# ordinary user's plain PATH finds what the tests need.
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

# An ordinary user whose PATH holds no sbin folder: what the tests need is
# found, and the mail peers start. Root checks it as nobody.
plain_path=/usr/local/bin:/usr/bin:/bin
peers=$(mktemp -d)
chmod 755 "$peers"
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
check="source '$scripts/common.sh' && source '$scripts/mailpeers.sh' && check_test_needs &&
       mail_peers_start '$peers/mail' && mail_peers_stop '$peers/mail'"
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$peers"
  out=$(cd / && runuser -u nobody -- env -i PATH=$plain_path HOME="$peers" bash -c "$check" 2>&1) ||
    fail "the mail peers as an ordinary user with PATH=$plain_path: $out"
else
  out=$(env -i PATH=$plain_path HOME="$HOME" bash -c "$check" 2>&1) ||
    fail "the mail peers with PATH=$plain_path: $out"
fi
rm -rf "$peers"

# The demo's settings file: a logon the demo server refuses is replaced by
# the demo operator's, keeping the file's other values; a usable one stays.
if [ -n "${VLM_TEST_PGHOST:-}" ]; then
  PSQL_CONN=(-h "$VLM_TEST_PGHOST" -p "$VLM_TEST_PGPORT" -U "$VLM_TEST_SUPERUSER")
  psql "${PSQL_CONN[@]}" -q -X -d postgres -c "DROP ROLE IF EXISTS tst_scripts_pw; DROP ROLE IF EXISTS tst_scripts_nopw;
      CREATE ROLE tst_scripts_pw LOGIN PASSWORD 'secret'; CREATE ROLE tst_scripts_nopw LOGIN;" >/dev/null
  confdir=$(mktemp -d)
  conf=$confdir/VLM.conf
  expect_settings() {  # CASE SERVER LOGIN WIN [LANGUAGE]
    local got
    got="$(settings_value "$conf" ServerName)|$(settings_value "$conf" LastLogin)|$(settings_value "$conf" WinSecurity)"
    [ "$got" = "$2|$3|$4" ] || fail "demo settings, $1: $got, not $2|$3|$4"
    if [ -n "${5:-}" ]; then
      [ "$(settings_value "$conf" Language)" = "$5" ] || fail "demo settings, $1: Language lost"
      grep -q '^\[Layouts\]' "$conf" || fail "demo settings, $1: other section lost"
    fi
  }
  demo_settings "$conf" /demo/run anna 2>/dev/null
  expect_settings "no file" /demo/run anna 1
  printf '[General]\nLanguage=1\nServerName=/demo/run\nDataBase=velmora\nWinSecurity=0\nLastLogin=tst_scripts_pw\n[Layouts]\nx=1\n' > "$conf"
  demo_settings "$conf" /demo/run anna 2>/dev/null
  expect_settings "a role with a password" /demo/run tst_scripts_pw 0 1
  for refused in tst_scripts_nopw no_such_role; do
    printf '[Layouts]\nx=1\n[General]\nLanguage=1\nServerName=/demo/run\nDataBase=velmora\nWinSecurity=0\nLastLogin=%s\n' "$refused" > "$conf"
    demo_settings "$conf" /demo/run anna 2>/dev/null
    expect_settings "$refused" /demo/run anna 1 1
  done
  printf '[General]\nServerName=db.example.org\nDataBase=velmora\nWinSecurity=1\nLastLogin=anna\n' > "$conf"
  demo_settings "$conf" /demo/run anna 2>/dev/null
  expect_settings "another server" /demo/run anna 1
  rm -rf "$confdir"
  psql "${PSQL_CONN[@]}" -q -X -d postgres -c "DROP ROLE tst_scripts_pw; DROP ROLE tst_scripts_nopw;" >/dev/null
else
  echo "SKIP: the demo settings check needs the test server"
fi

# The demo cluster's logons: the demo operator by peer, every other role
# with its password over the same socket.
cluster=$(mktemp -d)
chmod 755 "$cluster"
demo_login=$(id -un)
out=$(
  set -e
  pg_init "$cluster/data" "$cluster/run" peer
  demo_hba "$cluster/data" "$demo_login"
  pg_start_socket "$cluster/data" "$cluster/run"
  psql -h "$cluster/run" -U vlm_super -X -q -d postgres \
      -c "CREATE ROLE \"$demo_login\" LOGIN; CREATE ROLE carl LOGIN PASSWORD 'carl-secret'" 2>&1
  psql -h "$cluster/run" -U "$demo_login" -X -At -d postgres -c "select session_user" 2>&1
  PGPASSWORD=carl-secret psql -h "$cluster/run" -U carl -X -At -d postgres -c "select session_user" 2>&1
  if PGPASSWORD=wrong psql -h "$cluster/run" -U carl -X -At -d postgres -c "select 1" >/dev/null 2>&1; then
    echo "a wrong password was taken"
  fi
) || true
pg_stop "$cluster/data"
[ "$out" = "$demo_login"$'\n'carl ] || fail "demo logons: $out"
rm -rf "$cluster"

[ "$failures" -eq 0 ] && echo "PASS" || exit 1
