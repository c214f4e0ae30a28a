#!/usr/bin/env bash
# HTTPS: nginx speaking TLS and HTTP/2 with a certificate of a CA made by the script.
#  1. Loopback, the 1,000-page gallery (100 KB pages, 50 photos each): picvault-cli against curl
#     fetching the same 1,000 addresses in one process over one TLS connection.
#  2. A 40 ms round trip (the delaying relay, which holds every chunk 20 ms each way), 60 pages:
#     picvault-cli, and the window from the click to the idle look, against curl fetching the same
#     60 addresses through the same relay over one connection.
# Medians of alternating runs; connections counted from nginx's log.
source "$(dirname "$0")/lib.sh"
ensure_built
export SITE_TLS=1
runs=${RUNS:-7}

echo "== loopback, 1,000 pages over TLS"
start_site 1000 50 100 bench
curl_config bench "$work/curl.cfg"
cd "$work"
alternate "$runs" curl "curl -s --cacert $CA_FILE --config $work/curl.cfg" \
  picvault-cli "$build/picvault-cli --viewer https://$HOST --ca-file $CA_FILE --output $work/bench.txt bench"
echo "TLS loopback ratio (picvault-cli / curl): $(ratio "$WALL_B" "$WALL_A")"
served
"$build/picvault-cli" --viewer "https://$HOST" --ca-file "$CA_FILE" --output "$work/bench.txt" bench >/dev/null 2>&1
served
echo "one harvest: $REQUESTS requests over $CONNECTIONS connection(s), $PROTOCOLS; $(wc -l <"$work/bench.txt") addresses"

echo "== 40 ms round trip, 60 pages over TLS"
start_site 60 50 100 slow
start_relay 40
curl_config slow "$work/slow.cfg" "$VIA"
alternate "$runs" curl "curl -s --cacert $CA_FILE --config $work/slow.cfg" \
  picvault-cli "$build/picvault-cli --viewer https://$VIA --ca-file $CA_FILE --output $work/slow.txt slow"
echo "40 ms ratio (picvault-cli / curl): $(ratio "$WALL_B" "$WALL_A")"

mkdir -p "$work/program" && cp "$build/bench/window_harvest" "$work/program/"
export QT_QPA_PLATFORM=offscreen PICVAULT_VIEWER_HOST="https://$VIA" PICVAULT_CA_FILE="$CA_FILE"
: >"$work/c.txt"; : >"$work/w.txt"
"$work/program/window_harvest" slow >/dev/null 2>&1  # warm-up
for _ in $(seq 1 "$runs"); do
  /usr/bin/time -f "%e" -o "$work/t" curl -s --cacert "$CA_FILE" --config "$work/slow.cfg"
  python3 -c "print(round($(cat "$work/t") * 1000))" >>"$work/c.txt"
  "$work/program/window_harvest" slow 2>/dev/null | tee -a "$work/window.log" |
    field click_to_idle_ms >>"$work/w.txt"
done
curl_ms=$(median "$work/c.txt"); window_ms=$(median "$work/w.txt")
echo "curl   wall $curl_ms ms (walls: $(tr '\n' ' ' <"$work/c.txt"))"
echo "window click to idle $window_ms ms (walls: $(tr '\n' ' ' <"$work/w.txt"))"
tail -1 "$work/window.log"
echo "40 ms window ratio (window / curl): $(ratio "$window_ms" "$curl_ms")"
served
"$work/program/window_harvest" slow >/dev/null 2>&1
served
echo "one window harvest through the relay: $REQUESTS requests over $CONNECTIONS connection(s), $PROTOCOLS"
