# Shared parts of the setup, demo and test scripts. Sourced, not run.

VLM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PG_BIN=/usr/lib/postgresql/15/bin
VLM_PACKAGES=(cmake ninja-build g++ pkg-config
  qt6-base-dev libqt6sql6-psql libgl-dev
  postgresql-15 postgresql-contrib libpq-dev
  libcurl4-openssl-dev libgmime-3.0-dev
  dovecot-pop3d python3-aiosmtpd
  xvfb xauth poppler-utils fonts-dejavu-core)

# Dovecot and runuser live in /usr/sbin, which is not on an ordinary
# user's PATH on Debian: the scripts look there themselves.
for sbin in /usr/sbin /sbin; do
  case ":$PATH:" in *":$sbin:"*) ;; *) PATH=$PATH:$sbin ;; esac
done
export PATH

log() { printf '[velmora] %s\n' "$*" >&2; }
die() { printf '[velmora] error: %s\n' "$*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages that are not there yet.
install_packages() {
  local missing=()
  for p in "${VLM_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# check_test_needs: the programs the tests run besides the build (the
# private PostgreSQL, the mail peers), checked before the build so that a
# missing one ends the run at once and says which.
check_test_needs() {
  local missing=() tool
  for tool in initdb pg_ctl createdb dropdb; do
    [ -x "$PG_BIN/$tool" ] || missing+=("$PG_BIN/$tool")
  done
  command -v psql >/dev/null || missing+=(psql)
  command -v dovecot >/dev/null || missing+=("dovecot (package dovecot-pop3d)")
  /usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null || missing+=("aiosmtpd for /usr/bin/python3 (package python3-aiosmtpd)")
  if [ "$(id -u)" -eq 0 ]; then
    command -v runuser >/dev/null || missing+=(runuser)
    id postgres >/dev/null 2>&1 || missing+=("the postgres account")
  fi
  [ ${#missing[@]} -eq 0 ] || die "the tests need: ${missing[*]}"
}

# Configures $VLM_BUILD (default build/). Extra arguments go to cmake.
configure_tree() {
  VLM_BUILD=${VLM_BUILD:-$VLM_ROOT/build}
  cmake -S "$VLM_ROOT" -B "$VLM_BUILD" -G Ninja "$@" >/dev/null
}

# Configures and builds everything into $VLM_BUILD. Extra arguments go to cmake.
build_tree() {
  configure_tree "$@"
  cmake --build "$VLM_BUILD" -j "${VLM_JOBS:-$(nproc)}"
}

# The programs the demo runs: the client and the administration tool it
# starts. The language and help files come with the configuration.
DEMO_PROGRAMS=(Velmora VLMAdmin)

# build_programs TARGET...: configures, then builds only those targets and
# what they need (no tests, no benchmarks).
build_programs() {
  configure_tree
  cmake --build "$VLM_BUILD" -j "${VLM_JOBS:-$(nproc)}" --target "$@"
}

# Runs a command as the owner of a private cluster: postgres when we are
# root (the server refuses to run as root), else ourselves.
pg_owner() { if [ "$(id -u)" -eq 0 ]; then echo postgres; else id -un; fi; }
# As root the tools run from /, a folder postgres can enter: the caller's
# folder may be closed to it (its tools then warn that they cannot change
# back to it). Paths given to them are absolute.
as_pg() {
  if [ "$(id -u)" -eq 0 ]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi
}

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# pg_init DATADIR SOCKDIR HBA-KIND: a new cluster whose superuser is vlm_super.
#   HBA-KIND "trust": every local role is trusted (private test server);
#   HBA-KIND "peer": local logins by operating-system account, the cluster
#   owner's account maps to vlm_super.
pg_init() {
  local data=$1 sock=$2 kind=$3 owner
  owner=$(pg_owner)
  mkdir -p "$data" "$sock"
  chmod 700 "$data"
  [ "$(id -u)" -eq 0 ] && chown "$owner" "$data" "$sock"
  chmod 700 "$sock"
  as_pg "$PG_BIN/initdb" -D "$data" -U vlm_super -E UTF8 --locale=C.UTF-8 \
      --auth-local=peer --auth-host=scram-sha-256 >/dev/null
  if [ "$kind" = trust ]; then
    as_pg sh -c "printf 'local all all trust\nhost all all 127.0.0.1/32 scram-sha-256\n' > '$data/pg_hba.conf'"
  else
    as_pg sh -c "printf 'local all vlm_super peer map=owner\nlocal all all peer\nhost all all 127.0.0.1/32 scram-sha-256\n' > '$data/pg_hba.conf'
                 printf 'owner %s vlm_super\nowner root vlm_super\n' '$owner' > '$data/pg_ident.conf'"
  fi
}

# demo_hba DATADIR LOGIN: who may log on to the demo cluster. Over its
# socket the cluster's owner is vlm_super and LOGIN (the demo operator)
# is its operating-system account, both by peer; every other role logs on
# with its password, so that operators made in VLMAdmin can be tried.
# Reloads a running server when the rules changed.
demo_hba() {
  local data=$1 login=$2 rules
  rules=$(printf 'local all vlm_super peer map=owner\nlocal all "%s" peer\nlocal all all scram-sha-256\nhost all all 127.0.0.1/32 scram-sha-256' "$login")
  if [ "$(as_pg cat "$data/pg_hba.conf")" != "$rules" ]; then
    as_pg sh -c 'cat > "$1/pg_hba.conf"' sh "$data" <<<"$rules"
    if pg_running "$data"; then as_pg "$PG_BIN/pg_ctl" -D "$data" reload >/dev/null; fi
  fi
  return 0
}

# settings_value FILE KEY: a value of the [General] section of a settings file.
settings_value() {
  awk -v key="$2" '/^\[/ { general = ($0 == "[General]"); next }
                   general && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$1"
}

# demo_settings FILE SOCKDIR LOGIN: the programs' settings file names the
# demo server and a logon it takes: the operating-system logon, or a role
# that has a password. Otherwise (a first run, another server, a login the
# server refuses) server, database and logon are set to the demo's; the
# file's other values stay. PSQL_CONN reaches the server as a superuser.
demo_settings() {
  local conf=$1 sock=$2 login=$3 server database win last usable=1
  if [ -f "$conf" ]; then
    server=$(settings_value "$conf" ServerName)
    database=$(settings_value "$conf" DataBase)
    win=$(settings_value "$conf" WinSecurity)
    last=$(settings_value "$conf" LastLogin)
    if [ "$server" != "$sock" ] || [ "$database" != velmora ]; then
      usable=0
    elif [ "$win" != 1 ] && [ "$win" != true ]; then
      printf "SELECT 1 FROM pg_authid WHERE rolname = :'login' AND rolcanlogin AND rolpassword IS NOT NULL;\n" |
        psql "${PSQL_CONN[@]}" -X -At -v login="$last" -d postgres -f - | grep -q 1 || usable=0
    fi
    [ "$usable" = 1 ] && return 0
    log "the settings in $conf name a logon the demo server refuses: set to the demo operator"
  fi
  mkdir -p "$(dirname "$conf")"
  {
    printf '[General]\nServerName=%s\nDataBase=velmora\nWinSecurity=1\nLastLogin=%s\n' "$sock" "$login"
    if [ -f "$conf" ]; then
      awk '/^\[/ { seen = 1; general = ($0 == "[General]"); if (!general) other = other $0 "\n"; next }
           general || !seen { if ($0 !~ /^(ServerName|DataBase|WinSecurity|LastLogin)=/) kept = kept $0 "\n"; next }
           { other = other $0 "\n" }
           END { printf "%s%s", kept, other }' "$conf"
    fi
  } > "$conf.new"
  mv "$conf.new" "$conf"
}

# pg_start_tcp DATADIR SOCKDIR: starts the cluster on a socket folder of its
# own and a free loopback port; prints the port it took.
pg_start_tcp() {
  local data=$1 sock=$2 port tries=0 starts=0
  while :; do
    port=$((20000 + RANDOM % 30000))
    tries=$((tries + 1))
    [ $tries -gt 200 ] && die "no free port for PostgreSQL"
    port_free "$port" || continue
    if as_pg "$PG_BIN/pg_ctl" -D "$data" -w -t 60 -l "$data/server.log" \
         -o "-p $port -k $sock -c listen_addresses=127.0.0.1 -c fsync=${VLM_PG_FSYNC:-on}" start >/dev/null; then
      echo "$port"; return 0
    fi
    starts=$((starts + 1))
    [ $starts -ge 5 ] && { cat "$data/server.log" >&2; die "PostgreSQL did not start"; }
  done
}

# pg_start_socket DATADIR SOCKDIR: starts the cluster on its socket folder
# only (no TCP), with the default port number, so that the folder alone
# names the server.
pg_start_socket() {
  local data=$1 sock=$2
  as_pg "$PG_BIN/pg_ctl" -D "$data" -w -t 60 -l "$data/server.log" \
      -o "-p 5432 -k $sock -c listen_addresses=''" start >/dev/null \
    || { cat "$data/server.log" >&2; die "PostgreSQL did not start"; }
}

pg_running() {
  [ -f "$1/postmaster.pid" ] && as_pg "$PG_BIN/pg_ctl" -D "$1" status >/dev/null 2>&1
}

# pg_stop DATADIR: stops the cluster by the pid in its pid file.
pg_stop() {
  local data=$1 pid
  [ -f "$data/postmaster.pid" ] || return 0
  pid=$(head -n 1 "$data/postmaster.pid")
  as_pg "$PG_BIN/pg_ctl" -D "$data" -m fast -w -t 30 stop >/dev/null 2>&1 && return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 60); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.5; done
  kill -KILL "$pid" 2>/dev/null || true
}

# create_database NAME [demo]: an empty database with the collation the
# schema expects, then create.sql (and demo.sql with the operator account
# DEMO_LOGIN). PSQL_CONN holds psql's connection arguments.
create_database() {
  local name=$1 demo=${2:-}
  "$PG_BIN/createdb" "${PSQL_CONN[@]}" -E UTF8 --locale-provider=icu --icu-locale=und \
      --locale=C.UTF-8 -T template0 "$name"
  # A database that did not load completely is removed again, so that the
  # next run does not take it for a finished one.
  if ! psql "${PSQL_CONN[@]}" -q -X -v ON_ERROR_STOP=1 -d "$name" -f "$VLM_ROOT/shared/sql/create.sql" >/dev/null ||
     { [ "$demo" = demo ] && ! psql "${PSQL_CONN[@]}" -q -X -1 -v ON_ERROR_STOP=1 -v demo_login="$DEMO_LOGIN" \
         -d "$name" -f "$VLM_ROOT/shared/sql/demo.sql" >/dev/null; }; then
    "$PG_BIN/dropdb" "${PSQL_CONN[@]}" --if-exists "$name" || true
    die "could not load database $name"
  fi
}

# Folder of the demo cluster: the user's data folder; root's home is closed
# to the postgres account, so root's cluster lives under /var/lib.
demo_base() {
  if [ "$(id -u)" -eq 0 ]; then echo /var/lib/velmora; else echo "${XDG_DATA_HOME:-$HOME/.local/share}/velmora"; fi
}
