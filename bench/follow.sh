#!/usr/bin/env bash
# Followed accounts (picvault-cli and its library):
# - checking 200 followed accounts with nothing new (3 pages of 100 KB, 50 photos each, served by
#   nginx; their result files already hold every address): `--update-followed --all --jobs 4`
#   against `curl --parallel --parallel-max 4` fetching the same 200 first pages, and against
#   `--input --update` over the same accounts; alternating runs, wall time and CPU; the page
#   requests nginx served per run, and the check's peak resident memory;
# - a library of 1,000 followed accounts and 1,000,000 addresses found new over 10 checks each
#   (bench/make_library): `--following` and `--new ACCOUNT` (hyperfine), the Library window
#   opened and painted (bench/library_bench), and the file's size.
source "$(dirname "$0")/lib.sh"
ensure_built
runs=${RUNS:-9}
accounts=$(for i in $(seq -w 1 200); do echo "f$i"; done)
echo "$accounts" >"$work/names.txt"
# shellcheck disable=SC2086
start_site 3 50 100 $accounts
: >"$work/curl.cfg"
for account in $accounts; do
  printf 'url = "http://%s/n/%s?vm=grid"\noutput = "/dev/null"\n' "$HOST" "$account" >>"$work/curl.cfg"
done
export PICVAULT_LIBRARY=$work/library.sqlite XDG_CONFIG_HOME=$work/no-config
mkdir -p "$work/out"
cd "$work"
"$build/picvault-cli" --viewer "$HOST" --input names.txt --jobs 4 --output-dir out >/dev/null 2>&1
for account in $accounts; do
  "$build/picvault-cli" --viewer "$HOST" --follow "$account" --output-dir out >/dev/null
done
echo "== checking 200 followed accounts with nothing new"
served
alternate "$runs" curl "curl -s --parallel --parallel-max 4 --config $work/curl.cfg" \
  picvault-cli "$build/picvault-cli --update-followed --all --jobs 4"
echo "check ratio (picvault-cli / curl): $(ratio "$WALL_B" "$WALL_A") (pairs $PAIR_RATIO)"
served
echo "page requests served in those runs: $REQUESTS, $((REQUESTS / (2 * (runs + 1)) )) a run of each"
alternate "$runs" "--input --update" "$build/picvault-cli --viewer $HOST --input names.txt --update --jobs 4 --output-dir out" \
  picvault-cli "$build/picvault-cli --update-followed --all --jobs 4"
echo "--update-followed / --input --update: $(ratio "$WALL_B" "$WALL_A") (pairs $PAIR_RATIO)"
served
/usr/bin/time -f "%M" -o "$work/peak" "$build/picvault-cli" --update-followed --all --jobs 4 \
  >/dev/null 2>&1
served
echo "one check: $REQUESTS page requests; peak resident memory $(( $(cat "$work/peak") / 1024 )) MB"

echo "== a library of 1,000 followed accounts and 1,000,000 addresses"
"$build/bench/make_library" "$work/big.sqlite" 1000 10 100
echo "the file: $(( $(stat -c %s "$work/big.sqlite") / 1024 / 1024 )) MB"
hyperfine -N -w 3 -r "${RUNS:-9}" --export-json "$work/h.json" \
  "$build/picvault-cli --library $work/big.sqlite --following" \
  "$build/picvault-cli --library $work/big.sqlite --new a0500" >/dev/null
echo "--following: $(python3 -c "print(round($(mean_of "$work/h.json" 0) * 1000, 1))") ms (mean)"
echo "--new a0500: $(python3 -c "print(round($(mean_of "$work/h.json" 1) * 1000, 1))") ms (mean)"
export QT_QPA_PLATFORM=offscreen
for _ in $(seq 1 5); do "$build/bench/library_bench" "$work/big.sqlite" 2>/dev/null; done |
  tee "$work/open"
echo "median Library window opened and painted: $(field first_paint_ms "$work/open" | median) ms"
