#pragma once
// The host file system, as the file services use it. Interface only.

#include <memory>

namespace kestin {

class HostFs {
public:
    virtual ~HostFs() = default;
};

std::unique_ptr<HostFs> makePosixFs();

}  // namespace kestin
