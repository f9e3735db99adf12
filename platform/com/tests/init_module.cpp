// A server module with a load-time check, for the tests of module loading:
// its init entry answers the code in $COM_TEST_INIT_RESULT (none: S_OK).
#include <cstdlib>

#include "platform/com/client.h"
#include "platform/com/server.h"

// C linkage keeps the plain names a loader looks up, and default visibility exports them even when
// the build hides symbols.
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace com = platform::com;

namespace {

com::ModuleLock& Module() {
    static com::ModuleLock lock;
    return lock;
}

constexpr com::Guid kIidProbe = com::GuidOf("{0B8E0A52-58E4-4C43-9F1B-5C1E2A7D3A01}");

class Probe : public com::DispatchObject<Probe> {
public:
    static constexpr const com::Guid& kInterfaceId = kIidProbe;
    explicit Probe(com::ModuleLock& m) : DispatchObject(m) {}
    int32_t Answer() { return 42; }
    static std::span<const com::DispEntry<Probe>> Methods() {
        static constexpr com::DispEntry<Probe> table[] = {com::Method<&Probe::Answer>(u"Answer")};
        return table;
    }
};

const com::CoClass kClasses[] = {
    {com::GuidOf("{0B8E0A52-58E4-4C43-9F1B-5C1E2A7D3A02}"), u"comtest.Probe",
     &com::CreateObject<Probe, &Module>},
};

}  // namespace

TEST_EXPORT com::HRESULT DllInitModule() {
    const char* code = std::getenv("COM_TEST_INIT_RESULT");
    // Base 0 accepts decimal as well as hexadecimal such as 0x80004005. Text that does not start
    // with a number reads as 0, which is S_OK.
    return code ? static_cast<com::HRESULT>(std::strtoul(code, nullptr, 0)) : com::S_OK;
}

TEST_EXPORT com::HRESULT DllGetClassObject(const com::Guid* clsid, const com::Guid* iid,
                                           void** out) {
    return com::GetClassObject(kClasses, Module(), clsid, iid, out);
}

TEST_EXPORT com::HRESULT DllRegisterServer() {
    // The function's own address lies in this shared object, so the path registered is this
    // module's file and not that of the program that loaded it.
    const auto path = com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    // An error code is true on failure, so whatever went wrong in the registry update is reported
    // as SELFREG_E_CLASS.
    return com::RegisterClasses(kClasses, path) ? com::SELFREG_E_CLASS : com::S_OK;
}
