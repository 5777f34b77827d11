#!/bin/sh
# examples/kestin.service: holds what running on a virtual console needs, and
# systemd-analyze verify finds nothing to say about it.
#
#   kestin_service_test.sh SOURCE-DIR PROGRAM
#
# verify looks for the program at ExecStart= and for the page Documentation=
# names, neither installed here: it checks a copy that runs PROGRAM, with the
# manual page found in a folder of the test's own, and with User= the user
# running the test (a user the machine has, whatever the unit names). Any line
# verify prints fails the test: it exits 0 after a warning, an unknown key
# included. Exit 77 (skipped) without systemd-analyze.
set -u
source_dir=$1
program=$2
unit=$source_dir/examples/kestin.service
command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze is not installed: skipped"; exit 77; }

status=0
for line in 'TTYPath=/dev/tty' 'StandardInput=tty' 'StandardOutput=tty' 'User=' 'WorkingDirectory=/' \
    'Environment=KESTIN_DRIVES=' 'ExecStart=/usr/bin/kestin' 'TTYReset=yes' 'TTYVHangup=yes'; do
    grep -q "^$line" "$unit" || { echo "FAIL: no line beginning $line"; status=1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/man/man1"
cp "$source_dir/doc/kestin.1" "$work/man/man1/"
sed -e "s|^ExecStart=/usr/bin/kestin|ExecStart=$program|" -e "s|^User=.*|User=$(id -un)|" \
    "$unit" >"$work/kestin.service"
out=$(MANPATH="$work/man" systemd-analyze verify "$work/kestin.service" 2>&1)
rc=$?
if [ "$rc" -ne 0 ] || [ -n "$out" ]; then
    echo "FAIL: systemd-analyze verify: exit $rc"
    printf '%s\n' "$out"
    status=1
fi
[ "$status" -eq 0 ] && echo "kestin.service: verified"
exit "$status"
