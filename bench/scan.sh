#!/usr/bin/env bash
# Scan: decoding a 10 MB page, both scans and every rewrite, against one PCRE2 JIT find-all pass
# of the photo pattern over the same text; with the built-in rules and, in the same runs, with
# a profile of patterns such as users write (bench/heavier.profile), each against its own
# pattern's pass and against the built-in rules.
source "$(dirname "$0")/lib.sh"
ensure_built
for _ in $(seq 1 "${RUNS:-5}"); do "$build/bench/scan_bench" 10 "$root/bench/heavier.profile"; done
