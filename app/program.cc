/*
 * Makes the newest run current and restores the one before when it is destroyed.
 */
#include "app/program.h"

namespace kestin {

namespace {

/// The current run.
Program* current = nullptr;

}  // namespace

// The pointer moves last, so a throw while building the parts leaves the outer run current.
Program::Program(const Platform& platform) : sys(platform), outer_(current) { current = this; }

Program::~Program() {
    if (current == this) current = outer_;
}

AppPart& appPart() { return current->app; }

}  // namespace kestin
