#!/usr/bin/env bash
# Many accounts: 64 accounts of 20 pages (100 KB pages, 50 photos each) served by nginx,
# picvault-cli --input with --jobs 4 against curl --parallel --parallel-max 4 fetching the same
# 1,280 addresses. Medians of alternating runs, wall time and CPU, and the harvester's peak
# resident memory.
source "$(dirname "$0")/lib.sh"
ensure_built
accounts=$(for i in $(seq -w 1 64); do echo "acc$i"; done)
echo "$accounts" >"$work/names.txt"
curl_cmd="curl -s --parallel --parallel-max 4 --config $work/curl.cfg"  # the floor of every row
# With nginx as bench/ tunes it, then with sendfile, tcp_nopush and tcp_nodelay at its defaults.
for defaults in 0 1; do
  # shellcheck disable=SC2086
  NGINX_DEFAULTS=$defaults start_site 20 50 100 $accounts
  : >"$work/curl.cfg"
  for account in $accounts; do
    curl -sf "http://$HOST/urls/$account" | while read -r url; do
      printf 'url = "%s"\noutput = "/dev/null"\n' "$url"
    done >>"$work/curl.cfg"
  done
  sed -n 's/^url = "\(.*\)"$/\1/p' "$work/curl.cfg" >"$work/urls.txt"
  cd "$work"
  [ $defaults = 1 ] && echo "nginx with sendfile, tcp_nopush and tcp_nodelay at its defaults:"
  alternate "${RUNS:-7}" curl "$curl_cmd" \
    picvault-cli "$build/picvault-cli --viewer $HOST --input $work/names.txt --jobs 4 --output-dir $work/out"
  echo "batch ratio (picvault-cli / curl): $(ratio "$WALL_B" "$WALL_A")"
done
# nginx's defaults again, the result files on tmpfs: curl writes nothing, and on an ext4 without
# a journal every file made after others were removed searches past the removed ones (ext4's
# recently_deleted), a cost of the disk, not of the harvest, that grows with every run.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  shm=$(mktemp -d /dev/shm/picvault-bench.XXXXXX)
  trap 'rm -rf "$shm"; cleanup' EXIT
  echo "the same, the result files on tmpfs:"
  alternate "${RUNS:-7}" curl "$curl_cmd" \
    picvault-cli "$build/picvault-cli --viewer $HOST --input $work/names.txt --jobs 4 --output-dir $shm/out"
  echo "batch ratio on tmpfs (picvault-cli / curl): $(ratio "$WALL_B" "$WALL_A")"
  # What one loop could reach: bench/read_floor fetches the same addresses as curl, four at a
  # time on one thread, reads every page with the built-in rules and (the second row) writes its
  # addresses as the harvester does, with no chain, lock or sync.
  echo "one loop that reads the pages, against the same curl:"
  alternate "${RUNS:-7}" curl "$curl_cmd" \
    read_floor "$build/bench/read_floor $work/urls.txt 4"
  echo "read floor ratio (read_floor / curl): $(ratio "$WALL_B" "$WALL_A")"
  mkdir -p "$shm/floor"
  alternate "${RUNS:-7}" curl "$curl_cmd" \
    "read_floor DIR" "$build/bench/read_floor $work/urls.txt 4 $shm/floor"
  echo "read and write floor ratio (read_floor DIR / curl): $(ratio "$WALL_B" "$WALL_A")"
fi
/usr/bin/time -f "%M" -o "$work/peak" "$build/picvault-cli" --viewer "$HOST" --input "$work/names.txt" \
  --jobs 4 --output-dir "$work/out" >/dev/null 2>&1
echo "picvault-cli peak resident memory: $(( $(cat "$work/peak") / 1024 )) MB; $(cat "$work"/out/*.txt | wc -l) addresses"
