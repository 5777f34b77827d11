#include "sys/service.h"

#include "sys/runtime.h"

namespace kestin {

Call::Call(CallPlace where) : point_(FailurePoint::at(where)) {
    // Outside a run there is no program whose events could be pending.
    if (currentSysRun() == nullptr) return;
    noteServiceCall(point_);
    consoleHooks().checkEvents();
}

}  // namespace kestin
