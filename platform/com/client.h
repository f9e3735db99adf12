// The client side: creating objects of registered in-process servers.
//
// The module named by a class's InProcServer32 key is loaded once per process
// (dlopen, RTLD_NOW | RTLD_LOCAL) and stays loaded; objects are made through
// its DllGetClassObject.
#pragma once

#include <string_view>

#include "platform/com/dispatch.h"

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

/// \brief The text dlerror gave for the last module that failed to load in this thread.
std::string LastLoadError();

}  // namespace platform::com
