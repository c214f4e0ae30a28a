#!/usr/bin/env bash
# Update: a 1,000-page account (100 KB pages, 50 photos each, served by nginx) is harvested
# whole; then 20 new photos appear at the top of its first page, and picvault-cli --update
# harvests them. Counts the pages the update fetched and checks its list.
source "$(dirname "$0")/lib.sh"
ensure_built
start_site 1000 50 100 bench
cd "$work"
"$build/picvault-cli" --viewer "$HOST" --output "$work/bench.txt" bench >/dev/null 2>&1
old=$(wc -l <"$work/bench.txt")
"$build/bench/make_site" "$work/site-${HOST##*:}" "$HOST" 1000 50 100 --new 20 bench
served
start=$(date +%s%N)
"$build/picvault-cli" --viewer "$HOST" --output "$work/bench.txt" --update bench >"$work/new.txt" 2>"$work/update.err"
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
served
echo "update: $REQUESTS page(s) fetched in $elapsed ms; $(wc -l <"$work/new.txt") new addresses printed; $(tail -1 "$work/update.err")"
echo "result file: $old lines before, $(wc -l <"$work/bench.txt") after; first line: $(head -1 "$work/bench.txt" | tr -d '\r')"
