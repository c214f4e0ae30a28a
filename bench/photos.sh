#!/usr/bin/env bash
# Photos, served by nginx as static files (make_site --photo-kb).
#  1. 2,000 photos of 200 KB, `picvault-cli --photos DIR --list FILE` with 4 transfers at once,
#     against `curl --parallel --parallel-max 4` writing the same 2,000 files.
#  2. 4 photos of 64 MB: the saver's peak resident memory (photos go straight to disk).
#  3. Over a 40 ms round trip (the delaying relay in front of nginx, for pages and photos alike):
#     a 100-page gallery of 10 photos a page (20 KB each) harvested with its photos, against the
#     longer of the harvest alone and its photos alone.
# Medians of alternating runs; folders are emptied before each run, untimed.
source "$(dirname "$0")/lib.sh"
ensure_built
runs=${RUNS:-5}
cli="$build/picvault-cli"

echo "== 2,000 photos of 200 KB, 4 at once"
start_site 40 50 20 --photo-kb 200 pics
list="$SITE/lists/pics.txt"
while read -r url; do
  printf 'url = "%s"\noutput = "%s/c/%s"\n' "$url" "$work" "${url##*/}"
done <"$list" >"$work/photos.cfg"
echo "create-dirs" >>"$work/photos.cfg"
PREP_A="rm -rf $work/c" PREP_B="rm -rf $work/p" alternate "$runs" \
  curl "curl -s --parallel --parallel-max 4 --config $work/photos.cfg" \
  picvault-cli "$cli --photos $work/p --list $list --photo-jobs 4"
echo "photos ratio (picvault-cli / curl): $(ratio "$WALL_B" "$WALL_A")"
saved=$(find "$work/p" -name '*.jpg' | wc -l)
differ=$(cd "$SITE/photos/pics" && for f in *.jpg; do cmp -s "$f" "$work/p/$f" || echo "$f"; done | wc -l)
echo "saved $saved photos; $differ differ from the site's; .part files left: $(find "$work/p" -name '*.part' | wc -l)"

echo "== 4 photos of 64 MB"
start_site 1 4 20 --photo-kb 65536 big
rm -rf "$work/big"
/usr/bin/time -f "%M %e" -o "$work/t" "$cli" --photos "$work/big" --list "$SITE/lists/big.txt" 2>/dev/null
read -r peak wall <"$work/t"
echo "peak resident memory: $((peak / 1024)) MB for $(du -sm "$work/big" | cut -f1) MB of photos in $wall s"

echo "== 100 pages with their photos over a 40 ms round trip"
RELAY_PORT=$(free_port)
SITE_HOST="127.0.0.1:$RELAY_PORT" start_site 100 10 20 --photo-kb 20 relayed
start_relay 40
slow_list="$SITE/lists/relayed.txt"
for what in harvest photos both; do : >"$work/$what.wall"; done
for _ in $(seq 1 "$runs"); do
  rm -rf "$work/r"
  /usr/bin/time -f "%e" -o "$work/t" "$cli" --viewer "$VIA" --output "$work/r.txt" relayed >/dev/null 2>&1
  python3 -c "print(round($(cat "$work/t") * 1000))" >>"$work/harvest.wall"
  /usr/bin/time -f "%e" -o "$work/t" "$cli" --viewer "$VIA" --photos "$work/r" --list "$slow_list" >/dev/null 2>&1
  python3 -c "print(round($(cat "$work/t") * 1000))" >>"$work/photos.wall"
  rm -rf "$work/r"
  /usr/bin/time -f "%e" -o "$work/t" "$cli" --viewer "$VIA" --photos "$work/r" --output "$work/r.txt" relayed >/dev/null 2>"$work/both.err"
  python3 -c "print(round($(cat "$work/t") * 1000))" >>"$work/both.wall"
done
h=$(median "$work/harvest.wall"); p=$(median "$work/photos.wall"); b=$(median "$work/both.wall")
longer=$(( h > p ? h : p ))
echo "harvest alone $h ms, photos alone $p ms, both $b ms (walls: $(tr '\n' ' ' <"$work/both.wall"))"
tail -1 "$work/both.err"
echo "both / longer alone: $(ratio "$b" "$longer")"
