#!/bin/sh
# Checks of what `cmake --install` puts on an operator's machine.
#   install_test.sh man PAGE         the manual page renders without a warning
#   install_test.sh install BUILDDIR  the program and its page land where man finds them
# Exit 77 (skipped) when a tool the check needs is not installed.
set -u

case "${1:-}" in
man)
    page=$2
    command -v man >/dev/null 2>&1 || { echo "man is not installed: skipped"; exit 77; }
    out=$(mktemp) err=$(mktemp)
    trap 'rm -f "$out" "$err"' EXIT
    # --warnings turns on troff's warnings; any line on standard error fails.
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$out" 2>"$err"
    status=$?
    if [ "$status" -ne 0 ] || [ -s "$err" ]; then
        echo "man -l $page: exit $status"; cat "$err"; exit 1
    fi
    # The synopsis names the four forms of the command line.
    for form in "kestin m" "kestin c" "kestin ?"; do
        grep -qF "$form" "$out" || { echo "synopsis lacks: $form"; exit 1; }
    done
    for section in NAME SYNOPSIS KEYS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
        grep -q "^$section" "$out" || { echo "missing section: $section"; exit 1; }
    done
    echo "man page renders cleanly"
    ;;
install)
    build=$2
    prefix=$(mktemp -d)
    trap 'rm -rf "$prefix"' EXIT
    cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "cmake --install failed"; exit 1; }
    [ -x "$prefix/bin/kestin" ] || { echo "bin/kestin not installed"; exit 1; }
    [ -f "$prefix/share/man/man1/kestin.1" ] || { echo "share/man/man1/kestin.1 not installed"; exit 1; }
    if command -v man >/dev/null 2>&1; then
        # man finds the page by name under the prefix, as it will under /usr.
        MANPATH="$prefix/share/man" MANWIDTH=80 man kestin 2>/dev/null | grep -q "kestin c" ||
            { echo "man kestin does not find the installed page"; exit 1; }
    fi
    echo "installed: bin/kestin, share/man/man1/kestin.1"
    ;;
*)
    echo "usage: $0 man PAGE | install BUILDDIR" >&2; exit 2
    ;;
esac
