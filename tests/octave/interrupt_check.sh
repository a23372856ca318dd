#!/bin/bash
# Ctrl-C during a long call of the front end: an interactive octave-cli gets
# SIGINT a third of the way into a call of a second and a half or more; the
# prompt must come back within a second, the memory of the call must be
# returned, and the next call must give the uninterrupted result. Octave runs
# in a scratch folder with its workspace dumps switched off, and ends by
# `exit`, so that it leaves no octave-workspace anywhere.
# Usage: interrupt_check.sh <octave-cli> <folder of the built front end>
set -u
octave=$1
folder=$2
work=$(mktemp -d)
pid=
cleanup() {
    exec 3>&- 2>/dev/null
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- octave output:"
    cat "$work/out"
    exit 1
}

mkfifo "$work/in"
# One thread, so that the call is long and its length depends on the
# machine alone, not on how many cores it has free.
(cd "$work" && exec env TAVLIN_NUM_THREADS=1 "$octave" --norc --no-history --quiet --interactive \
    < "$work/in" > "$work/out" 2>&1) &
pid=$!
exec 3> "$work/in"
send() { printf '%s\n' "$1" >&3; }
# Waits up to $2 seconds for the output to show the word $1 and prints what
# follows it on its line (the prompt may stand before it).
wait_for() {
    local tries=$(($2 * 20))
    for ((i = 0; i < tries; ++i)); do
        if grep -q "$1 " "$work/out"; then sed -n "s/.*$1 //p" "$work/out" | tail -n 1; return 0; fi
        if grep -q "error:" "$work/out"; then return 1; fi
        sleep 0.05
    done
    return 1
}
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }

send "crash_dumps_octave_core (false); sighup_dumps_octave_core (false); sigterm_dumps_octave_core (false);"
# The divergence on a synthetic scene, grown (to at most 1000 x 1000 pixels of
# 100 bands) until the uninterrupted call takes 1.5 s: about 0.8 s at
# 250 x 250 on an idle machine of 2024, several seconds on a loaded one.
call="tavlin_superpixels (cube, 400, 'Distance', 'sid')"
send "addpath('$folder'); side = 250; cube = tavlin_synthetic_scene (side, side, 100);"
send "for attempt = 1:4; t0 = time (); [l0, n0, s0, i0] = $call; full = time () - t0; if full >= 1.5 || side >= 1000; break; end; side = min (1000, ceil (side * sqrt (1.8 / full))); cube = tavlin_synthetic_scene (side, side, 100); end; printf ('FULL %.3f %d\n', full, side);"
line=$(wait_for FULL 300) || fail "the uninterrupted call did not finish"
read -r full side <<< "$line"
awk -v t="$full" 'BEGIN { exit !(t >= 1.0) }' || fail "the call took $full s on $side x $side pixels, too short to interrupt"

before=$(rss_kb)
send "[l1, n1, s1, i1] = $call; disp('NOT INTERRUPTED');"
sleep "$(awk -v t="$full" 'BEGIN { print t / 3 }')"
kill -INT "$pid"
sent=$(date +%s.%N)
send "printf('BACK %.3f\n', time());"
line=$(wait_for BACK 60) || fail "no prompt after the interrupt"
back=$line
latency=$(awk -v a="$back" -v b="$sent" 'BEGIN { printf "%.3f", a - b }')
after=$(rss_kb)
grep -q 'NOT INTERRUPTED' "$work/out" && fail "the call ran to its end (full call $full s)"
awk -v t="$latency" 'BEGIN { exit !(t < 1.0) }' || fail "the prompt came back $latency s after SIGINT"
# The engine's copy of the cube alone is 8 bytes a value: 50 MB or more. The
# scene is double, whose scaled copy is a block of its own that the C
# library maps and unmaps by itself; a cube read in its own class would copy
# only 4 bytes a value (single), a block the library may keep for the next
# call when it is freed, which is no growth of the call's own.
[ $((after - before)) -lt 25000 ] || fail "resident memory grew by $((after - before)) kB over the interrupted call"

send "[l2, n2, s2, i2] = $call; printf('SAME %d\n', isequal(l0, l2) && isequal(n0, n2) && isequal(s0, s2) && isequal(i0, i2));"
line=$(wait_for SAME 300) || fail "the call after the interrupt did not finish"
[ "$line" = "1" ] || fail "the call after the interrupt gave another result"
send "exit"
exec 3>&-
for ((i = 0; i < 200; ++i)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "octave did not exit"
wait "$pid"
status=$?
pid=
[ "$status" -eq 0 ] || fail "octave exited with status $status"
dumps=$(find "$work" "$folder" -name octave-workspace)
[ -z "$dumps" ] || fail "octave left a workspace dump: $dumps"
echo "full call $full s on $side x $side pixels; prompt back $latency s after SIGINT; resident memory $before -> $after kB"
