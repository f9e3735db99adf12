/*
 * Turns a ProgID into a class id, and a class id into an object, by reading registry keys and then
 * calling into the module they name. Modules loaded for object creation go into one table keyed by
 * path and guarded by one mutex, while failure text is kept per thread. LoadServerModule applies
 * the same init rule but bypasses that table, so its caller's Module holds the library.
 */
#include "platform/com/client.h"

#include <dlfcn.h>

#include <cstdio>

#include <map>
#include <mutex>
#include <string>

#include "platform/codepage.h"
#include "platform/com/registry.h"

namespace platform::com {
namespace {

using GetClassObjectFn = HRESULT (*)(const Guid*, const Guid*, void**);

// A loaded server module; closed only when the process ends, as objects of
// it may be alive anywhere.
class LoadedModule {
public:
    explicit LoadedModule(void* handle) : handle_(handle) {}
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    ~LoadedModule() = default;  // deliberately not dlclose'd: see above
    void* handle() const { return handle_; }

private:
    void* handle_;
};

std::mutex& ModulesMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, LoadedModule>& Modules() {
    static auto* modules = new std::map<std::string, LoadedModule>();  // lives to exit
    return *modules;
}

// Written only when LoadModule fails and not cleared by a later success, so it means something
// only right after a failed load.
thread_local std::string tLastLoadError;

// Runs a module's init entry (`entry` may be null: no entry, nothing to check).
HRESULT RunInitEntry(void* entry) {
    if (!entry)
        return S_OK;
    // An exception becomes E_FAIL so that the caller still reaches the code that closes the
    // library.
    try {
        return reinterpret_cast<InitEntryFunction>(entry)();
    } catch (...) {
        return E_FAIL;
    }
}

std::string InitFailureText(HRESULT hr) {
    char text[64];
    std::snprintf(text, sizeof text, "%s failed (0x%08X)", kInitEntryName,
                  static_cast<unsigned>(hr));
    return text;
}

void* LoadModule(const std::string& path) {
    // Held across dlopen and the init entry, so two threads asking for the same path cannot both
    // initialise it.
    std::lock_guard lock(ModulesMutex());
    auto& modules = Modules();
    // The key is the exact path text; a second spelling of one file gets its own entry and runs
    // the init entry again.
    if (auto it = modules.find(path); it != modules.end())
        return it->second.handle();
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = ::dlerror();
        tLastLoadError = e ? e : "dlopen failed";
        return nullptr;
    }
    if (const HRESULT hr = RunInitEntry(::dlsym(h, kInitEntryName)); Failed(hr)) {
        ::dlclose(h);
        tLastLoadError = InitFailureText(hr);
        return nullptr;
    }
    // Recorded only after the init entry succeeded. The entry is built in place because
    // LoadedModule cannot be copied.
    modules.try_emplace(path, h);
    return h;
}

}  // namespace

// On failure `*clsid` keeps its old value.
HRESULT CLSIDFromProgID(std::u16string_view progId, Guid* clsid) {
    if (!clsid)
        return E_POINTER;
    try {
        auto value = registry::GetValue(registry::Join({registry::kClassesRoot, progId, u"CLSID"}));
        if (!value)
            return CO_E_CLASSSTRING;
        auto g = ParseGuid(std::u16string_view(*value));
        if (!g)
            return CO_E_CLASSSTRING;
        *clsid = *g;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CoCreateInstance(const Guid& clsid, const Guid& iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        auto path = registry::GetValue(registry::Join(
            {registry::kClassesRoot, u"CLSID", FormatGuidU16(clsid), u"InProcServer32"}));
        if (!path || path->empty())
            return REGDB_E_CLASSNOTREG;
        void* handle = LoadModule(platform::codepage::ToUtf8(*path));
        if (!handle)
            return CO_E_DLLNOTFOUND;
        auto get = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
        if (!get)
            return CO_E_ERRORINDLL;
        // Holds the factory only for this call; its reference is dropped on return.
        ComPtr<IClassFactory> factory;
        if (HRESULT hr = get(&clsid, &IID_IClassFactory, factory.PutVoid()); Failed(hr))
            return hr;
        // Covers a module that reports success but hands back no factory.
        if (!factory)
            return E_UNEXPECTED;
        return factory->CreateInstance(nullptr, iid, out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

std::string LastLoadError() {
    return tLastLoadError;
}

HRESULT LoadServerModule(const std::filesystem::path& path, platform::Module& module,
                         std::string* error) {
    if (!module.Load(path)) {
        if (error)
            *error = module.Error();
        return CO_E_DLLNOTFOUND;
    }
    if (const HRESULT hr = RunInitEntry(module.Symbol(kInitEntryName)); Failed(hr)) {
        // Closed before returning, so a refused module is not left loaded in the caller's hands.
        module.Close();
        if (error)
            *error = InitFailureText(hr);
        return hr;
    }
    return S_OK;
}

}  // namespace platform::com
