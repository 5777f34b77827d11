#include "sys/service.h"

#include <cstdint>
#include <string_view>

#include "console/console.h"

namespace kestin {

Call::Call(std::source_location where) : point_(FailurePoint::at(where)) {
    noteServiceCall(point_);
    checkEvents();
}

}  // namespace kestin
