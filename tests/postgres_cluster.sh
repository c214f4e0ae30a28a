#!/usr/bin/env bash
# A PostgreSQL cluster of the tests' own, never a server of the user's:
#   tests/postgres_cluster.sh start DIR   makes it in DIR (initdb) unless it is there, starts it
#                                         on a Unix socket in DIR (no TCP port; with
#                                         POSTGRES_PORT=N, on 127.0.0.1:N as well), and writes
#                                         DIR/uri: its URI, for its one role (a password,
#                                         scram-sha-256) and the database "postgres"; with
#                                         POSTGRES_PEER=1 the socket takes the caller's own
#                                         login for that role instead (peer, as a server on the
#                                         same machine is reached), and with a port DIR/socket_uri
#                                         is the URI for that
#   tests/postgres_cluster.sh stop DIR    stops it (its files are the caller's to remove)
# initdb refuses to run as root: as root, the cluster is the postgres user's (Debian's package
# makes that user), in DIR made over to it.
set -euo pipefail
what=$1
dir=$2
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$bin/initdb" ] || { echo "postgres_cluster.sh: no PostgreSQL server (Debian's postgresql)" >&2; exit 2; }
as_owner=()
if [ "$(id -u)" = 0 ]; then
  as_owner=(runuser -u postgres --)
fi
case $what in
  start)
    if [ ! -d "$dir/data" ]; then
      mkdir -p "$dir"
      if [ ${#as_owner[@]} -gt 0 ]; then
        chown postgres "$dir"
        # The folder it is in must let the postgres user through (a private temporary one would
        # not); nothing in it is opened to others.
        chmod o+x "$(dirname "$dir")"
      fi
      password=$(head -c 18 /dev/urandom | base64 | tr '+/' 'xy')
      (umask 077 && printf '%s\n' "$password" >"$dir/password")
      [ ${#as_owner[@]} -gt 0 ] && chown postgres "$dir/password"
      "${as_owner[@]}" "$bin/initdb" -D "$dir/data" -U picvault_test --pwfile="$dir/password" \
        -A scram-sha-256 -E UTF8 --locale=C --no-sync >"$dir/initdb.log" 2>&1 ||
        { cat "$dir/initdb.log" >&2; exit 1; }
      if [ "${POSTGRES_PEER:-0}" = 1 ]; then
        # The caller, whoever the server runs as, is the role on the socket; the rest as before.
        hba=$dir/data/pg_hba.conf
        { echo "local all all peer map=caller"; cat "$hba"; } >"$hba.new"
        mv "$hba.new" "$hba"
        echo "caller $(id -un) picvault_test" >>"$dir/data/pg_ident.conf"
        if [ ${#as_owner[@]} -gt 0 ]; then chown postgres "$hba" "$dir/data/pg_ident.conf"; fi
      fi
    fi
    password=$(cat "$dir/password")
    # On the socket only, unless a port is asked for.
    listen="-c listen_addresses=''"
    if [ -n "${POSTGRES_PORT:-}" ]; then
      listen="-c listen_addresses=127.0.0.1 -p $POSTGRES_PORT"
      printf 'postgresql://picvault_test:%s@127.0.0.1:%s/postgres\n' "$password" "$POSTGRES_PORT" >"$dir/uri"
      if [ "${POSTGRES_PEER:-0}" = 1 ]; then
        printf 'postgresql://picvault_test@/postgres?host=%s&port=%s\n' "$dir" "$POSTGRES_PORT" >"$dir/socket_uri"
      fi
    else
      printf 'postgresql://picvault_test:%s@/postgres?host=%s\n' "$password" "$dir" >"$dir/uri"
    fi
    # POSTGRES_FSYNC=on keeps the server's own default (a benchmark's); the tests need no
    # durability.
    sync="-c fsync=off"
    [ "${POSTGRES_FSYNC:-off}" = on ] && sync=""
    "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "$listen -k $dir $sync -c max_connections=200" start >/dev/null ||
      { cat "$dir/server.log" >&2; exit 1; }
    ;;
  stop)
    [ -d "$dir/data" ] && "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: postgres_cluster.sh start|stop DIR" >&2
    exit 2
    ;;
esac
