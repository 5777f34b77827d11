#!/bin/sh
# Checks of tools/check-layers on small trees of its own making: it passes a
# tree whose includes and links run downward, and fails, naming the file, one
# with an include, a library link or a test binary's link that runs upward, or
# with two modules of one layer that include each other.
#   check_layers_test.sh SCRIPT
set -u
script=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failed=0

# A tree of the four layers, each including the one below; the libraries link
# downward too.
mkdir -p "$tree/platform" "$tree/sys" "$tree/console" "$tree/app" "$tree/tests"
printf '#pragma once\n#include <string>\n' >"$tree/platform/terminal.h"
printf '#include "platform/terminal.h"\n#include "sys/runtime.h"\n' >"$tree/sys/runtime.h"
printf '#include "sys/runtime.h"\n#include "platform/terminal.h"\n' >"$tree/console/console.cc"
printf '#include "console/console.h"\n#include "app/run.h"\n' >"$tree/app/run.cc"
printf '#include "app/run.h"\n' >"$tree/tests/run_test.cc"
cat >"$tree/CMakeLists.txt" <<'CMAKE'
target_link_libraries(kestin_platform PRIVATE PkgConfig::TERMKEY)
target_link_libraries(kestin_sys PUBLIC kestin_platform)
target_link_libraries(kestin_console PUBLIC kestin_sys)
target_link_libraries(kestin_app PUBLIC kestin_console)
target_link_libraries(kestin_test_platform PUBLIC kestin_platform)
target_link_libraries(kestin_test_sys PUBLIC kestin_test_platform kestin_sys GTest::gtest)
target_link_libraries(kestin_test_host PUBLIC kestin_test_sys kestin_app)
  kestin_test(platform_tests kestin_test_platform
  kestin_test(sys_memory_tests kestin_test_sys
  kestin_test(app_tests kestin_test_host
  kestin_test(e2e_tests kestin_test_host
CMAKE

expect() {
    want=$1 what=$2 text=${3:-}
    out=$(sh "$script" "$tree" 2>&1)
    status=$?
    if [ "$status" -ne "$want" ]; then
        echo "FAIL: $what: exit $status, expected $want"; echo "$out"; failed=1
    elif [ -n "$text" ] && ! printf '%s\n' "$out" | grep -qF "$text"; then
        echo "FAIL: $what: the output does not name \"$text\""; echo "$out"; failed=1
    else
        echo "ok: $what"
    fi
}

expect 0 "includes and links that run downward pass"

printf '#include "console/console.h"\n' >>"$tree/sys/runtime.h"
expect 1 "sys/ including console/ fails" "sys/runtime.h: includes console/console.h"
printf '#include "platform/terminal.h"\n' >"$tree/sys/runtime.h"

printf '  #  include "app/run.h"\n' >>"$tree/platform/terminal.h"
expect 1 "platform/ including app/ fails, however the include is spaced" "platform/terminal.h: includes app/run.h"
printf '#pragma once\n' >"$tree/platform/terminal.h"

sed 's/kestin_sys PUBLIC kestin_platform/kestin_sys PUBLIC kestin_platform kestin_console/' \
    "$tree/CMakeLists.txt" >"$tree/CMakeLists.new" && mv "$tree/CMakeLists.new" "$tree/CMakeLists.txt"
expect 1 "kestin_sys linking kestin_console fails" "kestin_sys links kestin_console"
sed 's/kestin_sys PUBLIC kestin_platform kestin_console/kestin_sys PUBLIC kestin_platform/' \
    "$tree/CMakeLists.txt" >"$tree/CMakeLists.new" && mv "$tree/CMakeLists.new" "$tree/CMakeLists.txt"

# The test support and the test binaries link downward too.
cp "$tree/CMakeLists.txt" "$tree/CMakeLists.good"
sed 's/kestin_test(sys_memory_tests kestin_test_sys/kestin_test(sys_memory_tests kestin_test_host/' \
    "$tree/CMakeLists.good" >"$tree/CMakeLists.txt"
expect 1 "a sys test binary linking the program's test host fails" "sys_memory_tests links kestin_test_host"
sed 's/kestin_test_platform PUBLIC kestin_platform/kestin_test_platform PUBLIC kestin_platform kestin_sys/' \
    "$tree/CMakeLists.good" >"$tree/CMakeLists.txt"
expect 1 "the platform's test support linking kestin_sys fails" "kestin_test_platform links kestin_sys"
mv "$tree/CMakeLists.good" "$tree/CMakeLists.txt"

# A source including its own header, and a module including another one way,
# are no pair.
printf '#include "platform/keys.h"\n#include "platform/terminal.h"\n' >"$tree/platform/keys.cc"
printf '#pragma once\n' >"$tree/platform/keys.h"
expect 0 "a source including its own header and another module passes"

printf '#pragma once\n#include "platform/keys.h"\n' >"$tree/platform/terminal.h"
expect 1 "two modules of one layer including each other fail" \
    "platform/keys.* and platform/terminal.* include each other"
printf '#pragma once\n' >"$tree/platform/terminal.h"

exit "$failed"
