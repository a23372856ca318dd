#!/bin/bash
# Ctrl-C during a long call of the front end's compiled path: an interactive
# octave-cli gets SIGINT a third of the way into a call of several seconds;
# the prompt must come back within a second, the memory of the call must be
# returned, and the next call must give the uninterrupted result.
# Usage: interrupt_check.sh <octave-cli> <folder of the built front end>
set -u
octave=$1
folder=$2
work=$(mktemp -d)
pid=
cleanup() {
    exec 3>&- 2>/dev/null
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; fi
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
"$octave" --norc --no-history --quiet --interactive < "$work/in" > "$work/out" 2>&1 &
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

# One thread, the divergence: a little over a second per call on an idle
# machine (the check below needs one), several on a loaded one.
call="tavlin_segment(cube, 400, 3, [], true, true, true, 1)"
send "addpath('$folder'); cd('$folder/private'); cube = tavlin_synthetic_scene(360, 360, 200);"
send "t0 = time(); [l0, n0, s0, i0] = $call; printf('FULL %.3f\n', time() - t0);"
line=$(wait_for FULL 300) || fail "the uninterrupted call did not finish"
full=$line
awk -v t="$full" 'BEGIN { exit !(t >= 1.0) }' || fail "the call took $full s, too short to interrupt"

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
# The engine's copy of the cube alone is 207 MB.
[ $((after - before)) -lt 25000 ] || fail "resident memory grew by $((after - before)) kB over the interrupted call"

send "[l2, n2, s2, i2] = $call; printf('SAME %d\n', isequal(l0, l2) && isequal(n0, n2) && isequal(s0, s2));"
line=$(wait_for SAME 300) || fail "the call after the interrupt did not finish"
[ "$line" = "1" ] || fail "the call after the interrupt gave another result"
send "exit"
echo "full call $full s; prompt back $latency s after SIGINT; resident memory $before -> $after kB"
