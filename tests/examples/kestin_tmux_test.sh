#!/bin/sh
# examples/kestin-tmux end to end: the script starts the real program in a
# detached session of a tmux server of the test's own (a private socket, never
# the default server), the TIC screen shows through capture-pane, and a SIGTERM
# to the program ends it and the session.
#
#   kestin_tmux_test.sh SOURCE-DIR PROGRAM
#
# Run as root, it does the same again as the user nobody through -u, where
# nobody can reach the program. Exit 77 (skipped) without tmux.
set -u
source_dir=$1
program=$2
command -v tmux >/dev/null 2>&1 || { echo "tmux is not installed: skipped"; exit 77; }

work=$(mktemp -d)
socket=$work/sock/tmux
cleanup() {
    [ -S "$socket" ] && tmux -S "$socket" kill-server 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/sock" "$work/home"
# No one's tmux configuration but the defaults.
export HOME="$work/home"
# tmux falls back on the user's login shell without SHELL, as under a service
# manager or cron; nobody's is nologin, as the mailer's user's often is.
unset SHELL

fail() {
    echo "FAIL: $*"
    if [ -S "$socket" ]; then
        echo "--- the pane:"
        tmux -S "$socket" capture-pane -p -t "=$session:" 2>/dev/null
    fi
    exit 1
}

# An inbound with its settings and one TIC file: the sample's KESTIN.CFG (drive
# D, the TIC directory D:\TIC, a pause of 3 seconds).
make_inbound() {
    inbound=$1
    mkdir -p "$inbound/tic"
    cp "$source_dir/sample/KESTIN.CFG" "$inbound/"
    cp "$source_dir/sample/tic/HT5E0001.TIC" "$inbound/tic/"
}

# Up to 20 seconds for `text` in the pane (the banner stands for 5).
wait_for_screen() {
    tries=0
    while [ $tries -lt 200 ]; do
        if tmux -S "$socket" capture-pane -p -t "=$session:" 2>/dev/null | grep -qF "$1"; then return 0; fi
        sleep 0.1
        tries=$((tries + 1))
    done
    return 1
}

# Starts the script, sees the TIC screen, ends the program with SIGTERM.
run_case() {
    label=$1
    shift
    inbound=$work/$label
    make_inbound "$inbound"
    [ -n "${chown_to:-}" ] && chown -R "$chown_to" "$inbound" "$work/sock"
    session=kestin-test-$label
    KESTIN_DRIVES="D=$inbound" KESTIN_PROGRAM=$program KESTIN_TMUX_SOCKET=$socket \
        sh "$source_dir/examples/kestin-tmux" -d "$inbound" -s "$session" "$@" ||
        fail "$label: the script failed"
    wait_for_screen "CURRENT TIC FILE   -> # 1 HT5E0001.TIC" || fail "$label: no TIC screen"
    pid=$(tmux -S "$socket" list-panes -t "=$session:" -F '#{pane_pid}')
    [ -n "$pid" ] || fail "$label: no pane process"
    # The pane's own process is the program, as the user asked for.
    case $(cat "/proc/$pid/comm" 2>/dev/null) in
    kestin*) ;;
    *) fail "$label: the pane runs $(cat "/proc/$pid/comm" 2>/dev/null), not kestin" ;;
    esac
    if [ -n "${expect_user:-}" ]; then
        owner=$(ps -o user= -p "$pid" | tr -d ' ')
        [ "$owner" = "$expect_user" ] || fail "$label: the program runs as $owner, not $expect_user"
    fi
    kill -TERM "$pid"
    tries=0
    while kill -0 "$pid" 2>/dev/null; do
        [ $tries -lt 50 ] || fail "$label: the program still runs 5 seconds after SIGTERM"
        sleep 0.1
        tries=$((tries + 1))
    done
    tries=0
    while tmux -S "$socket" has-session -t "=$session" 2>/dev/null; do
        [ $tries -lt 50 ] || fail "$label: the session outlived the program"
        sleep 0.1
        tries=$((tries + 1))
    done
    echo "$label: started, showed the TIC screen, ended by SIGTERM"
}

# A second start under a name already running is refused.
refuse_twice() {
    inbound=$work/twice
    make_inbound "$inbound"
    session=kestin-test-twice
    KESTIN_DRIVES="D=$inbound" KESTIN_PROGRAM=$program KESTIN_TMUX_SOCKET=$socket \
        sh "$source_dir/examples/kestin-tmux" -d "$inbound" -s "$session" >/dev/null || fail "twice: first start"
    if KESTIN_DRIVES="D=$inbound" KESTIN_PROGRAM=$program \
        sh "$source_dir/examples/kestin-tmux" -S "$socket" -d "$inbound" -s "$session" 2>/dev/null; then
        fail "twice: a second session of the same name was started"
    fi
    tmux -S "$socket" kill-session -t "=$session"
    # And a directory without settings is refused before tmux is asked.
    mkdir "$work/empty"
    if KESTIN_PROGRAM=$program KESTIN_TMUX_SOCKET=$socket \
        sh "$source_dir/examples/kestin-tmux" -d "$work/empty" -s none 2>/dev/null; then
        fail "a directory without KESTIN.CFG was started"
    fi
    echo "twice: the second start and a directory without settings are refused"
}

run_case self
refuse_twice
tmux -S "$socket" kill-server 2>/dev/null

if [ "$(id -u)" -eq 0 ] && command -v runuser >/dev/null 2>&1 && id nobody >/dev/null 2>&1; then
    if runuser -u nobody -- test -x "$program"; then
        chmod 755 "$work"
        chown_to=nobody expect_user=nobody run_case nobody -u nobody
    else
        echo "nobody: the user nobody cannot run $program here; that case is left out"
    fi
fi
