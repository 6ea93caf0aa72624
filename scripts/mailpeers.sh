# Private mail peers for the tests: Dovecot POP3 and aiosmtpd on free
# loopback ports, with their configuration and mail in a folder of their
# own. Sourced after common.sh, not run.

# free_port: prints a free loopback port.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    port_free "$port" && { echo "$port"; return 0; }
  done
}

# mail_peers_start DIR: starts both peers under DIR and exports
#   VLM_TEST_POP3_PORT VLM_TEST_POP3_USER VLM_TEST_POP3_PASS VLM_TEST_POP3_MAILDIR
#   VLM_TEST_SMTP_PORT VLM_TEST_SMTP_USER VLM_TEST_SMTP_PASS VLM_TEST_SMTP_SPOOL
# A peer that does not start ends the test run: the mail tests must not
# pass by skipping.
mail_peers_start() {
  local dir=$1 uid gid pop_port smtp_port pass tries
  mkdir -p "$dir/run" "$dir/state" "$dir/mail/gate/new" "$dir/mail/gate/cur" "$dir/mail/gate/tmp" "$dir/spool"
  chmod 755 "$dir" "$dir/run"
  uid=$(id -u); gid=$(id -g)
  if [ "$uid" -eq 0 ]; then
    # Dovecot gives no mail access to root: the mailbox belongs to nobody.
    uid=$(id -u nobody); gid=$(id -g nobody)
    chown -R "$uid:$gid" "$dir/mail"
    chmod 777 "$dir/mail/gate/new"
  fi
  pass=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  printf 'gate:{PLAIN}%s::::::\n' "$pass" > "$dir/passwd"
  chmod 644 "$dir/passwd"
  pop_port=$(free_port)
  {
    echo "base_dir = $dir/run"
    echo "state_dir = $dir/state"
    echo "log_path = $dir/dovecot.log"
    echo "protocols = pop3"
    echo "listen = 127.0.0.1"
    echo "ssl = no"
    echo "disable_plaintext_auth = no"
    echo "auth_mechanisms = plain login"
    echo "mail_location = maildir:$dir/mail/%u"
    echo "first_valid_uid = $uid"
    echo "first_valid_gid = $gid"
    if [ "$(id -u)" -ne 0 ]; then
      echo "default_login_user = $(id -un)"
      echo "default_internal_user = $(id -un)"
      echo "default_internal_group = $(id -gn)"
    fi
    echo "service anvil {"
    echo "  chroot ="
    echo "}"
    echo "passdb {"
    echo "  driver = passwd-file"
    echo "  args = scheme=PLAIN username_format=%u $dir/passwd"
    echo "}"
    echo "userdb {"
    echo "  driver = static"
    echo "  args = uid=$uid gid=$gid home=$dir/mail/%u"
    echo "}"
    echo "service pop3-login {"
    echo "  chroot ="
    echo "  inet_listener pop3 {"
    echo "    address = 127.0.0.1"
    echo "    port = $pop_port"
    echo "  }"
    echo "  inet_listener pop3s {"
    echo "    port = 0"
    echo "  }"
    echo "}"
  } > "$dir/dovecot.conf"
  if dovecot -c "$dir/dovecot.conf" 2>"$dir/dovecot.err"; then
    tries=0
    while port_free "$pop_port" && [ $tries -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
    port_free "$pop_port" && die "Dovecot does not listen on $pop_port: $(cat "$dir/dovecot.log" 2>/dev/null)"
    export VLM_TEST_POP3_PORT=$pop_port VLM_TEST_POP3_USER=gate VLM_TEST_POP3_PASS=$pass
    export VLM_TEST_POP3_MAILDIR=$dir/mail/gate
    log "POP3 test server on 127.0.0.1:$pop_port"
  else
    die "Dovecot did not start: $(cat "$dir/dovecot.err")"
  fi

  smtp_port=$(free_port)
  /usr/bin/python3 "$VLM_ROOT/scripts/smtppeer.py" "$smtp_port" "$dir/spool" gate "$pass" \
      >"$dir/smtp.log" 2>&1 &
  echo $! > "$dir/smtp.pid"
  tries=0
  while port_free "$smtp_port" && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
  if port_free "$smtp_port"; then
    die "aiosmtpd did not start: $(cat "$dir/smtp.log")"
  else
    export VLM_TEST_SMTP_PORT=$smtp_port VLM_TEST_SMTP_USER=gate VLM_TEST_SMTP_PASS=$pass
    export VLM_TEST_SMTP_SPOOL=$dir/spool
    log "SMTP test server on 127.0.0.1:$smtp_port"
  fi
}

# mail_peers_stop DIR: stops both peers by their pids.
mail_peers_stop() {
  local dir=$1 pid
  if [ -f "$dir/run/master.pid" ]; then
    pid=$(cat "$dir/run/master.pid")
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  if [ -f "$dir/smtp.pid" ]; then
    pid=$(cat "$dir/smtp.pid")
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  return 0
}
