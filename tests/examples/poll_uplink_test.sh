#!/bin/sh
# examples/poll-uplink: with a fake binkd first along PATH, each run either
# polls the uplink once or leaves it out, by the age of the stamp file.
#
#   poll_uplink_test.sh SOURCE-DIR
set -u
script=$1/examples/poll-uplink

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/program"
# The fake mailer writes down each call, one line of arguments.
cat >"$work/bin/binkd" <<EOF
#!/bin/sh
echo "\$*" >>"$work/calls"
EOF
chmod +x "$work/bin/binkd"
: >"$work/calls"

status=0
calls() { wc -l <"$work/calls" | tr -d ' '; }

# Runs the batch file in the program directory as Kestin would; `want` is the
# number of calls binkd should have had by then.
run() {
    label=$1 want=$2
    (cd "$work/program" && PATH="$work/bin:$PATH" POLL_UPLINK=2:5020/1 POLL_MINUTES=10 \
        POLL_BINKD_CONFIG=/etc/binkd/binkd.cfg sh "$script") || { echo "FAIL: $label: the batch file failed"; status=1; }
    got=$(calls)
    if [ "$got" != "$want" ]; then
        echo "FAIL: $label: binkd called $got times in all, wanted $want"
        status=1
    fi
}
stamp=$work/program/.poll-uplink.stamp

run "first run, no stamp" 1
run "second run at once" 1
run "third run at once" 1
touch -d '9 minutes ago' "$stamp"
run "stamp 9 of 10 minutes old" 1
touch -d '11 minutes ago' "$stamp"
run "stamp 11 of 10 minutes old" 2
run "right after that poll" 2

# Each poll is one binkd -p -P of the uplink with the configuration.
expected='-p -P 2:5020/1 /etc/binkd/binkd.cfg'
while IFS= read -r line; do
    [ "$line" = "$expected" ] || { echo "FAIL: binkd called as: $line"; status=1; }
done <"$work/calls"
[ -f "$stamp" ] || { echo "FAIL: no stamp file in the program directory"; status=1; }
[ "$status" -eq 0 ] && echo "poll-uplink: one poll per 10 minutes, however often it runs"
exit "$status"
