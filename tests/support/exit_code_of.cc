// The GoogleTest side of the test host: a run that was meant to end the
// program and did not is a failure of the test.

#include <gtest/gtest.h>

#include "tests/support/sys_host.h"

namespace kestin {

int exitCodeOf(const std::function<void()>& body) {
    if (const std::optional<int> exitCode = exitCodeIfEnded(body)) return *exitCode;
    ADD_FAILURE() << "the program did not end";
    return -1;
}

}  // namespace kestin
