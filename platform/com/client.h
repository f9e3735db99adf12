// The client side: creating objects of registered in-process servers.
//
// The module named by a class's InProcServer32 key is loaded once per process
// (dlopen, RTLD_NOW | RTLD_LOCAL) and stays loaded; objects are made through
// its DllGetClassObject.
//
// A module may refuse to load: when it exports the init entry
// `extern "C" HRESULT DllInitModule()`, the entry is called right after
// dlopen, and a failure code counts as a failed load (the library is closed
// again and tried anew the next time). The entry runs while the table of
// loaded modules is locked, so it must not create objects through this layer.
// Programs that load a module themselves to register it use LoadServerModule
// for the same rule.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/com/dispatch.h"
#include "platform/module.h"

namespace platform::com {

/// \brief The class id registered for a ProgID (HKCR\<ProgID>\CLSID).
/// CO_E_CLASSSTRING when the ProgID is not registered or its value is no GUID.
HRESULT CLSIDFromProgID(std::u16string_view progId, Guid* clsid);

/// \brief Creates an object of a registered class and asks it for `iid`.
/// REGDB_E_CLASSNOTREG when the class is not registered, CO_E_DLLNOTFOUND
/// when its module does not load, CO_E_ERRORINDLL when it lacks the export.
HRESULT CoCreateInstance(const Guid& clsid, const Guid& iid, void** out);

/// \brief The same, returning a smart pointer (null on failure, `hr` set when given).
template <class T>
ComPtr<T> CreateInstance(const Guid& clsid, const Guid& iid = T::kIid, HRESULT* hr = nullptr) {
    ComPtr<T> out;
    const HRESULT r = CoCreateInstance(clsid, iid, out.PutVoid());
    if (hr)
        *hr = r;
    return out;
}

/// \brief The text dlerror gave for the last module that failed to load in
/// this thread, or the failure of its init entry.
std::string LastLoadError();

/// \brief The name of a module's optional init entry.
inline constexpr char kInitEntryName[] = "DllInitModule";
using InitEntryFunction = HRESULT (*)();

/// \brief Loads a server module the way CoCreateInstance does: dlopen, then its
/// init entry when it has one. S_OK with `module` loaded; otherwise `module`
/// is left closed, `error` (when given) says why, and the result is
/// CO_E_DLLNOTFOUND (dlopen failed) or the init entry's failure code.
HRESULT LoadServerModule(const std::filesystem::path& path, platform::Module& module,
                         std::string* error = nullptr);

}  // namespace platform::com
