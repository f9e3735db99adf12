// The module's exports: class objects, unload test and self-registration.
#include "zoom/module.h"

#include <cstdio>
#include <exception>

#include "platform/com/server.h"
#include "zoom/ids.h"
#include "zoom/zoomconn.h"
#include "zoom/zoomrs.h"
#include "zoom/zoomsvr.h"

// C linkage keeps the names unmangled and default visibility exports them, so that a loader can
// find the functions by name.
#define ZOOM_EXPORT extern "C" __attribute__((visibility("default")))

namespace zoom {

namespace com = platform::com;

namespace {

// Lookup, registration and unregistration all work from this table, so a class added here takes
// part in all three.
const com::CoClass kClasses[] = {
    {CLSID_ZoomConn, kProgIdZoomConn, &com::CreateObject<CZoomConn, &ZoomModule>},
    {CLSID_ZoomRs, kProgIdZoomRs, &com::CreateObject<CZoomRs, &ZoomModule>},
    {CLSID_ZoomRec, kProgIdZoomRec, &com::CreateObject<CZoomRec, &ZoomModule>},
    {CLSID_ZoomSvr, kProgIdZoomSvr, &com::CreateObject<CZoomSvr, &ZoomModule>},
};

}  // namespace
}  // namespace zoom

using platform::com::Guid;
using platform::com::HRESULT;

// The catch-all turns exceptions into a result code, because none may cross this C interface into
// the caller.
ZOOM_EXPORT HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** out) {
    try {
        return platform::com::GetClassObject(zoom::kClasses, zoom::ZoomModule(), clsid, iid, out);
    } catch (...) {
        return platform::com::E_FAIL;
    }
}

ZOOM_EXPORT HRESULT DllCanUnloadNow() {
    try {
        return platform::com::CanUnloadNow(zoom::ZoomModule());
    } catch (...) {
        // S_FALSE means that the module is still in use, so a failed check keeps it loaded rather
        // than letting it go under live objects.
        return platform::com::S_FALSE;
    }
}

// Reports success in every case, as callers register on every start and must
// not stop over it; a failed write is described on standard error.
ZOOM_EXPORT HRESULT DllRegisterServer() {
    try {
        // The function's own address identifies the module whose path is registered, wherever it
        // was loaded from.
        const auto path =
            platform::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
        // A set error code means failure; it is printed and the function still goes on to S_OK.
        if (const std::error_code ec = platform::com::RegisterClasses(zoom::kClasses, path)) {
            std::fprintf(stderr, "zoom: registration not written: %s\n", ec.message().c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zoom: registration not written: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "zoom: registration not written\n");
    }
    return platform::com::S_OK;
}

ZOOM_EXPORT HRESULT DllUnregisterServer() {
    try {
        // Unlike registration, a failure here reaches the caller, as SELFREG_E_CLASS.
        return platform::com::UnregisterClasses(zoom::kClasses) ? platform::com::SELFREG_E_CLASS
                                                                : platform::com::S_OK;
    } catch (...) {
        return platform::com::SELFREG_E_CLASS;
    }
}
