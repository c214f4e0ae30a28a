#!/usr/bin/env bash
# A library many machines share, on a PostgreSQL cluster of the script's own (initdb into its
# work folder, on a loopback port; tests/postgres_cluster.sh), the galleries served by nginx:
# - ACCOUNTS (10,000) followed accounts, due, with nothing new (one page of 20 KB each, every
#   address already in its result file): four processes standing for four machines (each its
#   own name and its own mount of the shared folder, --jobs 4) running --update-followed --all
#   on the shared library at once, against the same checks split by hand into four lists, each
#   process on a SQLite library of its own, at once; alternating runs, wall time. Then, from one
#   more run of the shared four, the page requests nginx served (each account once?) and how
#   many accounts each process took;
# - one machine, 200 of them: --update-followed --all --jobs 4 on PostgreSQL against the same on
#   SQLite, the server reached on its socket with the caller's login and on loopback with a
#   password; then the check on SQLite against curl --parallel --parallel-max 4 fetching the same
#   200 first pages (the processor time, user + system, is the figure), the same duties on one
#   loop (bench/check_floor) against curl, with its records through the recorder and on the loop
#   itself, the requests served and the check's peak resident memory.
source "$(dirname "$0")/lib.sh"
ensure_built
"$root/scripts/deps.sh" --with postgresql postgresql-client
runs=${RUNS:-5}
accounts=${ACCOUNTS:-10000}
for i in $(seq 1 "$accounts"); do printf 'a%05d\n' "$i"; done >"$work/names.txt"
# shellcheck disable=SC2046
start_site 1 10 20 $(cat "$work/names.txt")
export XDG_CONFIG_HOME=$work/no-config

# The shared folder, mounted by each machine at a place of its own. It stands for a network
# mount; on this machine's disk each check's lock file costs what its file system costs (an ext4
# made without a journal looks past every inode removed in the last half minute to make one).
# SHARED_IN_MEMORY=1 keeps it in memory (/dev/shm) instead, to see the rest without that.
shared_folder=
if [ "${SHARED_IN_MEMORY:-0}" = 1 ]; then
  shared_folder=$(mktemp -d -p /dev/shm picvault-bench.XXXXXX)
  ln -s "$shared_folder" "$work/archive"
fi
mkdir -p "$work/archive/out"
for m in 1 2 3 4; do ln -s "$work/archive" "$work/mount$m"; done
PICVAULT_LIBRARY=$work/seed.sqlite "$build/picvault-cli" --viewer "$HOST" --input "$work/names.txt" \
  --jobs 8 --output-dir "$work/archive/out" >/dev/null 2>&1

cluster=$work/cluster
# The server as it comes (its commits written through to the disk), on a loopback port with a
# password, and on its socket for whoever runs the script (as a server on the same machine is
# reached).
POSTGRES_FSYNC=on POSTGRES_PEER=1 POSTGRES_PORT=$(free_port) "$root/tests/postgres_cluster.sh" start "$cluster"
stop_cluster() { "$root/tests/postgres_cluster.sh" stop "$cluster"; }
trap 'stop_cluster; cleanup; [ -z "$shared_folder" ] || rm -rf "$shared_folder"' EXIT
admin=$(cat "$cluster/uri")
for db in shared one; do psql -q "$admin" -c "CREATE DATABASE $db" >/dev/null; done
shared=${admin%/postgres}/shared
one=${admin%/postgres}/one
socket_uri=$(cat "$cluster/socket_uri")
one_socket=${socket_uri/\/postgres\?//one?}
"$build/bench/make_followed" "$shared" "$work/mount1" "http://$HOST" "$work/names.txt"
quarter=$((accounts / 4))
for m in 1 2 3 4; do
  "$build/bench/make_followed" "$work/split$m.sqlite" "$work/mount$m" "http://$HOST" \
    "$work/names.txt" $(((m - 1) * quarter)) "$quarter"
done

# (Each waits for its own four: the script's nginx is a child too.)
four_shared() {
  local m pids=()
  for m in 1 2 3 4; do
    PICVAULT_MACHINE=m$m PICVAULT_ARCHIVE=$work/mount$m "$build/picvault-cli" --library "$shared" \
      --update-followed --all --jobs 4 >/dev/null 2>&1 &
    pids+=($!)
  done
  wait "${pids[@]}"
}
four_split() {
  local m pids=()
  for m in 1 2 3 4; do
    PICVAULT_MACHINE=m$m PICVAULT_ARCHIVE=$work/mount$m "$build/picvault-cli" \
      --library "$work/split$m.sqlite" --update-followed --all --jobs 4 >/dev/null 2>&1 &
    pids+=($!)
  done
  wait "${pids[@]}"
}
export -f four_shared four_split
export build work shared

echo "== $accounts followed accounts, four machines at once"
alternate "$runs" "split, SQLite" four_split "shared, PostgreSQL" four_shared
echo "four machines on one PostgreSQL / the same split by hand on SQLite: $(ratio "$WALL_B" "$WALL_A") (pairs $PAIR_RATIO)"
served
sleep 1  # the runs counted below began after this second
since=$(date -u +%s)
four_shared
served
echo "one run of the shared four: $REQUESTS page requests, $(awk '{print $2}' "$work/nginx/access.log" |
  tail -n "$REQUESTS" | sort -u | wc -l) of them to different accounts"
psql -qAt "$shared" -c "SELECT machine || ': ' || count(*) || ' accounts (' ||
    round(100.0 * count(*) / $accounts, 1) || ' %)' FROM runs WHERE started >= $since
    GROUP BY machine ORDER BY machine"

echo "== one machine, 200 unchanged accounts"
head -200 "$work/names.txt" >"$work/two-hundred.txt"
"$build/bench/make_followed" "$one" "$work/mount1" "http://$HOST" "$work/two-hundred.txt"
# The server's tidying of the four machines' runs (their dead rows, the pages they left to
# write out) done now rather than during these, and the new library's statistics in.
psql -q "$shared" -c "VACUUM ANALYZE" && psql -q "$one" -c "VACUUM ANALYZE" &&
  psql -q "$admin" -c "CHECKPOINT"
"$build/bench/make_followed" "$work/one.sqlite" "$work/mount1" "http://$HOST" "$work/two-hundred.txt"
: >"$work/curl.cfg"
while read -r account; do
  printf 'url = "http://%s/n/%s?vm=grid"\noutput = "/dev/null"\n' "$HOST" "$account" >>"$work/curl.cfg"
done <"$work/two-hundred.txt"
check="PICVAULT_ARCHIVE=$work/mount1 $build/picvault-cli --update-followed --all --jobs 4 --library"
# A check here is some tens of milliseconds: three times the runs, for medians that hold.
one_runs=$((runs * 3))
alternate "$one_runs" SQLite "$check $work/one.sqlite" "PostgreSQL, socket" "$check '$one_socket'"
echo "PostgreSQL on its socket / SQLite: $(ratio "$WALL_B" "$WALL_A") (pairs $PAIR_RATIO); CPU $CPU_B vs $CPU_A ms"
alternate "$one_runs" SQLite "$check $work/one.sqlite" "PostgreSQL, TCP" "$check $one"
echo "PostgreSQL on loopback with a password / SQLite: $(ratio "$WALL_B" "$WALL_A") (pairs $PAIR_RATIO); CPU $CPU_B vs $CPU_A ms"
alternate "$one_runs" curl "curl -s --parallel --parallel-max 4 --config $work/curl.cfg" \
  "SQLite check" "$check $work/one.sqlite"
echo "processor time, the check on SQLite / curl: $(ratio "$CPU_B" "$CPU_A") ($CPU_B vs $CPU_A ms)"
# What the same duties cost on one loop (bench/check_floor): the floor of a check whose
# harvests ran as steps on one loop rather than on a thread each.
floor="$build/bench/check_floor $work/one.sqlite $work/mount1 4"
alternate "$one_runs" curl "curl -s --parallel --parallel-max 4 --config $work/curl.cfg" \
  "check_floor" "$floor"
echo "processor time, the same duties on one loop / curl: $(ratio "$CPU_B" "$CPU_A") ($CPU_B vs $CPU_A ms)"
# The same with each batch's records written on the loop's own thread, in one transaction before
# its next claim, not handed to the recorder's threads.
alternate "$one_runs" curl "curl -s --parallel --parallel-max 4 --config $work/curl.cfg" \
  "floor, records on the loop" "$floor recorder"
echo "processor time, the same duties on one loop, records on it too / curl: $(ratio "$CPU_B" "$CPU_A") ($CPU_B vs $CPU_A ms)"
served
for library in "$work/one.sqlite" "$one_socket"; do
  /usr/bin/time -f "%M" -o "$work/peak" bash -c "$check '$library'" >/dev/null 2>&1
  served
  echo "$(basename "${library%%\?*}"): $REQUESTS page requests, peak resident memory $(($(cat "$work/peak") / 1024)) MB"
done
