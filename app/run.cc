#include "app/run.h"

namespace kestin {

namespace {

/// The current run.
Run* current = nullptr;

}  // namespace

Run::Run(const Platform& platform) : sys(platform), outer_(current) { current = this; }

Run::~Run() {
    if (current == this) current = outer_;
}

AppRun& appRun() { return current->app; }

}  // namespace kestin
