#!/usr/bin/env bash
# Window: the 1,000-page harvest (100 KB pages, 50 photos each, served by nginx) in the window
# program, offscreen, from the click on the Download picture to the idle look, against curl
# fetching the same 1,000 addresses in one process over one connection. Medians of alternating
# runs, and the same split by curl's mode: each window run goes with the curl run just before
# it, and curl was in its fast mode when that run was within 15 % of its fastest. The window's
# own line (CPU of its user-interface thread and of the process) is printed for every run. The
# longest event-loop stall comes from runs of its own with a 1 ms heartbeat (--stalls), which
# would otherwise add its wake-ups to the timed runs.
source "$(dirname "$0")/lib.sh"
ensure_built
start_site 1000 50 100 bench
curl_config bench "$work/curl.cfg"
mkdir -p "$work/program" && cp "$build/bench/window_harvest" "$work/program/"
export QT_QPA_PLATFORM=offscreen PICVAULT_VIEWER_HOST=$HOST
: >"$work/curl.txt"; : >"$work/curl.cpu"; : >"$work/window.txt"; : >"$work/window.cpu"
for _ in $(seq 1 "${RUNS:-7}"); do
  /usr/bin/time -f "%e %U %S" -o "$work/t" curl -s --config "$work/curl.cfg"
  read -r wall user sys <"$work/t"
  python3 -c "print(round($wall * 1000))" >>"$work/curl.txt"
  python3 -c "print(round(($user + $sys) * 1000))" >>"$work/curl.cpu"
  "$work/program/window_harvest" bench 2>/dev/null | tee -a "$work/window.log" >"$work/w"
  field click_to_idle_ms "$work/w" >>"$work/window.txt"
  field process_cpu_ms "$work/w" >>"$work/window.cpu"
done
for _ in 1 2 3; do "$work/program/window_harvest" bench --stalls 2>/dev/null | tee -a "$work/window.log"; done
cat "$work/window.log"
curl_ms=$(median "$work/curl.txt"); window_ms=$(median "$work/window.txt")
echo "curl   wall $curl_ms ms  cpu $(median "$work/curl.cpu") ms  (walls: $(tr '\n' ' ' <"$work/curl.txt"))"
echo "window wall $window_ms ms  cpu $(median "$work/window.cpu") ms (click to idle; walls: $(tr '\n' ' ' <"$work/window.txt"))"
echo "window ratio (window / curl): $(ratio "$window_ms" "$curl_ms")"
python3 - "$work/curl.txt" "$work/window.txt" <<'PY'
import statistics, sys
curl = [float(x) for x in open(sys.argv[1])]
window = [float(x) for x in open(sys.argv[2])]
fast = [(c, w) for c, w in zip(curl, window) if c <= 1.15 * min(curl)]
slow = [(c, w) for c, w in zip(curl, window) if c > 1.15 * min(curl)]
for name, pairs in (("fast", fast), ("slow", slow)):
    if pairs:
        c = statistics.median(p[0] for p in pairs)
        w = statistics.median(p[1] for p in pairs)
        print(f"curl in its {name} mode ({len(pairs)} runs): curl {c:.0f} ms, window {w:.1f} ms, ratio {w / c:.2f}")
PY
