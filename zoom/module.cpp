#include "zoom/module.h"

namespace zoom {

platform::com::ModuleLock& ZoomModule() {
    static platform::com::ModuleLock lock;  // one count for the whole module
    return lock;
}

}  // namespace zoom
