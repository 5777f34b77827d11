#include "sys/service.h"

#include "sys/console_hooks.h"

namespace kestin {

Call::Call(CallPlace where) : site_{where, lineLabel()} {
    // Outside a run there is no program whose events could be pending.
    if (currentEnds() == nullptr) return;
    noteServiceCall(site_);
    consoleHooks().actOnEvents();
}

}  // namespace kestin
