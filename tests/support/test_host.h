#pragma once
// The host of the program's tests and of the fuzz targets: the whole run of
// the program (app/program.h) on the host platform (see tests/support/sys_host.h).

#include "app/program.h"
#include "tests/support/sys_host.h"

namespace kestin {

using TestHost = HostOf<Program>;

}  // namespace kestin
