#include "sys/service.h"

#include <cstdint>
#include <string_view>

#include "console/console.h"

namespace kestin {

Call::Call(CallPlace where) : point_(FailurePoint::at(where)) {
    noteServiceCall(point_);
    checkEvents();
}

}  // namespace kestin
