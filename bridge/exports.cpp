// The module's exports: its init entry (the load-time check), class objects,
// unload test and self-registration.
#include <cstdio>
#include <exception>

#include "bridge/app.h"
#include "bridge/checkdup.h"
#include "bridge/ids.h"
#include "bridge/menuhook.h"
#include "bridge/module.h"
#include "platform/com/registry.h"
#include "platform/com/server.h"

#define FENNWICK_EXPORT extern "C" __attribute__((visibility("default")))

namespace fennwick {

namespace com = platform::com;

com::ModuleLock& FennwickModule() {
    static com::ModuleLock lock;
    return lock;
}

namespace {

const com::CoClass kClasses[] = {
    {CLSID_CheckDup, kProgIdCheckDup, &com::CreateObject<CCheckDup, &FennwickModule>},
    {CLSID_MenuHook, kProgIdMenuHook, &com::CreateObject<CMenuHook, &FennwickModule>},
};

// CheckDup is marked safe for scripting and for initialising; MenuHook is not.
std::error_code WriteCategories() {
    namespace registry = platform::registry;
    return registry::Update([](registry::Tree& t) {
        const std::u16string categories =
            registry::Join({registry::kClassesRoot, u"CLSID", com::FormatGuidU16(CLSID_CheckDup),
                            u"Implemented Categories"});
        t.CreateKey(registry::Join({categories, CATID_SafeForScripting}));
        t.CreateKey(registry::Join({categories, CATID_SafeForInitializing}));
    });
}

}  // namespace
}  // namespace fennwick

using platform::com::Guid;
using platform::com::HRESULT;

FENNWICK_EXPORT HRESULT DllInitModule() {
    try {
        return fennwick::CFennwickApp::Instance().InitInstance() ? platform::com::S_OK
                                                                 : platform::com::E_FAIL;
    } catch (...) {
        return platform::com::E_FAIL;
    }
}

FENNWICK_EXPORT HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** out) {
    try {
        // A host that skipped the init entry gets no objects.
        if (!fennwick::CFennwickApp::Instance().Initialised()) {
            if (out)
                *out = nullptr;
            return platform::com::E_UNEXPECTED;
        }
        return platform::com::GetClassObject(fennwick::kClasses, fennwick::FennwickModule(), clsid,
                                             iid, out);
    } catch (...) {
        return platform::com::E_FAIL;
    }
}

FENNWICK_EXPORT HRESULT DllCanUnloadNow() {
    try {
        return platform::com::CanUnloadNow(fennwick::FennwickModule());
    } catch (...) {
        return platform::com::S_FALSE;
    }
}

// Reports success in every case, as the launcher registers on every start
// and must not stop over it; a failed write is described on standard error.
FENNWICK_EXPORT HRESULT DllRegisterServer() {
    try {
        const auto path =
            platform::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
        std::error_code ec = platform::com::RegisterClasses(fennwick::kClasses, path);
        if (!ec)
            ec = fennwick::WriteCategories();
        if (ec)
            std::fprintf(stderr, "Fennwick: registration not written: %s\n", ec.message().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Fennwick: registration not written: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Fennwick: registration not written\n");
    }
    return platform::com::S_OK;
}
