# Shared by the benchmark scripts: build, galleries served by nginx on a free loopback port, and
# reading figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"  # a Release build of its own
work=$(mktemp -d)
# Harvests are recorded in a library of the run's own, never the user's.
export PICVAULT_LIBRARY="$work/library.sqlite"
nginx_pid=
viewer_pid=

cleanup() {
  # Each line on its own: a process that ends by the signal makes `wait` fail.
  { [ -n "${relay_pid:-}" ] && kill "$relay_pid" 2>/dev/null && wait "$relay_pid" 2>/dev/null; } || true
  { [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null; } || true
  { [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null && wait "$viewer_pid" 2>/dev/null; } || true
  rm -rf "$work"
}
trap cleanup EXIT

ensure_built() {
  "$root/scripts/deps.sh" --with hyperfine time nginx-light openssl
  PICVAULT_BUILD_TYPE=Release "$root/scripts/build.sh" "$build" >/dev/null
}

# make_tls: a CA made now and a certificate for 127.0.0.1 it signed, in $work/tls; sets
# CA_FILE. Nothing of it outlives the script.
make_tls() {
  local d="$work/tls"
  mkdir -p "$d"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -keyout "$d/ca.key" -out "$d/ca.pem" -subj "/CN=Picvault bench CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$d/server.key" \
    -out "$d/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$d/ext"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
    -days 2 -out "$d/server.pem" -extfile "$d/ext" 2>/dev/null
  CA_FILE="$d/ca.pem"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_site PAGES PHOTOS PAGE_KB [--new N] ACCOUNT...: writes the galleries as static files and
# serves them with nginx, in the foreground as a process of its own, on a free loopback port;
# sets HOST to its host:port and SCHEME to http. With SITE_TLS=1 nginx speaks TLS and HTTP/2
# with a certificate of make_tls (SCHEME https, CA_FILE set). With NGINX_DEFAULTS=1, sendfile,
# tcp_nopush and tcp_nodelay are left at nginx's built-in defaults (off, off, on) instead of
# the tuned on, on, on. A second call replaces the first.
start_site() {
  stop_site
  log_seen=0
  local port site listen tls_lines="" io_lines="sendfile on; tcp_nopush on; tcp_nodelay on;"
  [ "${NGINX_DEFAULTS:-0}" = 1 ] && io_lines="# sendfile, tcp_nopush, tcp_nodelay: nginx's defaults"
  port=${SITE_PORT:-$(free_port)}
  HOST="127.0.0.1:$port"
  SCHEME=http
  listen="127.0.0.1:$port"
  if [ "${SITE_TLS:-0}" = 1 ]; then
    [ -n "${CA_FILE:-}" ] || make_tls
    SCHEME=https
    listen="127.0.0.1:$port ssl http2"
    tls_lines="ssl_certificate $work/tls/server.pem; ssl_certificate_key $work/tls/server.key;"
  fi
  site="$work/site-$port"
  # SITE_HOST: the host the pages name (a relay in front of nginx), HOST by default.
  "$build/bench/make_site" "$site" "${SITE_HOST:-$HOST}" "$@"
  SITE="$site"
  mkdir -p "$work/nginx"
  : >"$work/nginx/access.log"
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log stderr warn;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  log_format picvault '\$connection \$request_uri \$server_protocol';
  access_log $work/nginx/access.log picvault;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  $io_lines
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  server {
    listen $listen;
    $tls_lines
    root $site;
    # /n/ACCOUNT?vm=grid and /n/ACCOUNT/?npk=MARKER&vm=grid
    location ~ ^/n/([^/]+)/?\$ {
      default_type "text/html; charset=utf-8";
      try_files /n/\$1/npk-\$arg_npk.html =404;
    }
    location /urls/ { default_type text/plain; }
    location /lists/ { default_type text/plain; }
    location /photos/ { types { image/jpeg jpg; } default_type image/jpeg; }
    # Every thumbnail is the one picture make_site wrote.
    location ~ ^/photos/.*_6\.jpg\$ { default_type image/jpeg; try_files /thumbnail.jpg =404; }
    # /pictures/NAME/ANYTHING: the picture NAME that make_pictures wrote.
    location ~ ^/pictures/([^/]+)/ { default_type image/jpeg; try_files /pictures/\$1 =404; }
  }
}
CONF
  /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e stderr 2>"$work/nginx/err" &
  nginx_pid=$!
  for _ in $(seq 1 200); do
    curl -sf --cacert "${CA_FILE:-/dev/null}" -o /dev/null "$SCHEME://$HOST/n/${*: -1}?vm=grid" && return 0
    sleep 0.05
  done
  echo "nginx did not start: $(cat "$work/nginx/err")" >&2
  exit 1
}

# start_viewer [viewer options...]: the sample viewer on a free port, for the figures that need
# a viewer misbehaving on purpose (--fail-every); sets HOST.
start_viewer() {
  "$build/picvault-sample-viewer" --port 0 "$@" 2>"$work/viewer.err" &
  viewer_pid=$!
  HOST=
  for _ in $(seq 1 200); do
    HOST=$(sed -n 's#.*serving on http://\(127\.0\.0\.1:[0-9]*\).*#\1#p' "$work/viewer.err")
    [ -n "$HOST" ] && return 0
    sleep 0.05
  done
  echo "the sample viewer did not start" >&2
  exit 1
}

# Requests and connections nginx served since the last call, and the protocols they used: sets
# REQUESTS, CONNECTIONS and PROTOCOLS.
log_seen=0
served() {
  local total
  total=$(wc -l <"$work/nginx/access.log")
  REQUESTS=$((total - log_seen))
  CONNECTIONS=$(tail -n +"$((log_seen + 1))" "$work/nginx/access.log" | awk '{print $1}' | sort -u | wc -l)
  PROTOCOLS=$(tail -n +"$((log_seen + 1))" "$work/nginx/access.log" | awk '{print $3}' | sort -u | tr '\n' ' ')
  log_seen=$total
}

stop_site() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
}

# curl_config ACCOUNT FILE [HOST:PORT]: a curl config fetching every page of ACCOUNT's gallery
# to /dev/null, over the site's scheme, at HOST:PORT when given (a relay in front of the site).
curl_config() {
  local via=${3:-$HOST}
  curl -sf --cacert "${CA_FILE:-/dev/null}" "$SCHEME://$HOST/urls/$1" | while read -r url; do
    url="$SCHEME://$via${url#http://$HOST}"
    printf 'url = "%s"\noutput = "/dev/null"\n' "$url"
  done >"$2"
}

# start_relay ROUND_TRIP_MS: the delaying relay in front of the site, on RELAY_PORT if set;
# sets VIA to its host:port.
relay_pid=
start_relay() {
  "$build/bench/delay_relay" "${RELAY_PORT:-0}" "${HOST##*:}" "$1" 3600 >"$work/relay.out" &
  relay_pid=$!
  VIA=
  for _ in $(seq 1 200); do
    VIA=$(sed -n 's/relaying on \(127\.0\.0\.1:[0-9]*\)/\1/p' "$work/relay.out")
    [ -n "$VIA" ] && return 0
    sleep 0.05
  done
  echo "the relay did not start" >&2
  exit 1
}

# mean_of JSON COMMAND_INDEX: the mean time in seconds hyperfine measured for a command.
mean_of() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["mean"])' "$1" "$2"
}

ratio() { python3 -c 'import sys; print(f"{float(sys.argv[1]) / float(sys.argv[2]):.2f}")' "$1" "$2"; }
# median [FILE]: of the numbers in FILE, or on standard input.
median() { sort -n "${1:--}" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# field NAME [FILE]: the value of each NAME=VALUE in FILE (or standard input), a line each; a
# longer name that ends in NAME (click_process_cpu_ms for process_cpu_ms) is another field.
field() { sed -n "s/.*\\b$1=\\([0-9.]*\\).*/\\1/p" "${2:--}"; }
# pair_ratio FILE_A FILE_B: the median of B / A, line by line (one pair of runs a line). The
# machine's phases move both sides of a pair alike: each pair's own ratio is steadier than the
# ratio of the medians.
pair_ratio() {
  paste "$1" "$2" | awk '$1 > 0 {print $2 / $1}' | sort -g |
    awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]}'
}

# alternate RUNS NAME_A "COMMAND A" NAME_B "COMMAND B": runs the two commands in turn RUNS
# times (after one warm-up each) and prints, per command, the medians of wall time and of CPU
# (user + sys) in ms, and the median of each pair's own ratio of wall times (B / A); sets WALL_A,
# WALL_B, CPU_A, CPU_B and PAIR_RATIO. PREP_A and PREP_B, when set, run before each run of A and
# B, untimed.
alternate() {
  local TIMEFORMAT='%3R %3U %3S'
  local runs=$1 name_a=$2 cmd_a=$3 name_b=$4 cmd_b=$5
  bash -c "${PREP_A:-true}"; bash -c "$cmd_a" >/dev/null 2>&1
  bash -c "${PREP_B:-true}"; bash -c "$cmd_b" >/dev/null 2>&1
  : >"$work/a.wall"; : >"$work/a.cpu"; : >"$work/b.wall"; : >"$work/b.cpu"
  for _ in $(seq 1 "$runs"); do
    for side in a b; do
      local cmd=$cmd_a prep=${PREP_A:-true}; [ $side = b ] && cmd=$cmd_b && prep=${PREP_B:-true}
      bash -c "$prep"
      # bash's own timer: to the millisecond (time(1) gives hundredths of a second).
      { time bash -c "$cmd" >/dev/null 2>&1; } 2>"$work/t"
      read -r wall user sys <"$work/t"
      python3 -c "print(round($wall * 1000))" >>"$work/$side.wall"
      python3 -c "print(round(($user + $sys) * 1000))" >>"$work/$side.cpu"
    done
  done
  WALL_A=$(median "$work/a.wall"); CPU_A=$(median "$work/a.cpu")
  WALL_B=$(median "$work/b.wall"); CPU_B=$(median "$work/b.cpu")
  printf '%-16s wall %6s ms  cpu %6s ms  (medians of %s; walls: %s)\n' "$name_a" "$WALL_A" "$CPU_A" "$runs" "$(tr '\n' ' ' <"$work/a.wall")"
  printf '%-16s wall %6s ms  cpu %6s ms  (medians of %s; walls: %s)\n' "$name_b" "$WALL_B" "$CPU_B" "$runs" "$(tr '\n' ' ' <"$work/b.wall")"
  PAIR_RATIO=$(pair_ratio "$work/a.wall" "$work/b.wall")
  echo "median of the pairs' ratios ($name_b / $name_a): $PAIR_RATIO"
}
