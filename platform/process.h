#pragma once
// Processes and the environment, as the command service uses them. Interface only.

#include <memory>

namespace kestin {

class Processes {
public:
    virtual ~Processes() = default;
};

std::unique_ptr<Processes> makePosixProcesses();

}  // namespace kestin
