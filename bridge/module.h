// The bridge module's count of live objects and server locks.
#pragma once

#include "platform/com/dispatch.h"

namespace fennwick {

platform::com::ModuleLock& FennwickModule();

}  // namespace fennwick
