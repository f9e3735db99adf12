// The server side of an in-process COM module: class factories, the lookup
// behind DllGetClassObject and the registration behind DllRegisterServer.
//
// A module lists its creatable classes in a table of CoClass rows and forwards
// its three C exports to the functions below:
//
//   extern "C" HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** out);
//   extern "C" HRESULT DllCanUnloadNow();
//   extern "C" HRESULT DllRegisterServer();
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/com/dispatch.h"

namespace platform::com {

/// \brief Makes a new object and asks it for `iid` (the function owns no
/// reference afterwards but the one handed out in `out`).
using CreateFunction = HRESULT (*)(const Guid& iid, void** out);

struct CoClass {
    Guid clsid;
    std::u16string_view progId;
    CreateFunction create;
};

/// \brief CreateFunction for an automation class made with `new T(module)`.
template <class T, ModuleLock& (*Module)()>
HRESULT CreateObject(const Guid& iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        ComPtr<T> object = ComPtr<T>::Adopt(new T(Module()));
        return object->QueryInterface(iid, out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

/// \brief DllGetClassObject: a factory for one of the module's classes.
HRESULT GetClassObject(std::span<const CoClass> classes, ModuleLock& module, const Guid* clsid,
                       const Guid* iid, void** out);

/// \brief DllCanUnloadNow: S_OK when no object and no lock of the module lives.
HRESULT CanUnloadNow(const ModuleLock& module);

/// \brief Writes the registration of an in-process automation server for each
/// class: HKCR\<ProgID> (default = ProgID, CLSID = class id) and
/// HKCR\CLSID\<class id> (default = ProgID, ProgID, InProcServer32 = module path).
std::error_code RegisterClasses(std::span<const CoClass> classes,
                                const std::filesystem::path& modulePath);
/// \brief Removes what RegisterClasses wrote.
std::error_code UnregisterClasses(std::span<const CoClass> classes);

/// \brief The file of the shared object that holds `address` (dladdr).
std::filesystem::path ModulePathOf(const void* address);

}  // namespace platform::com
