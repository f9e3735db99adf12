/*
 * Answers class lookups from a module's table and writes that table to the registry or removes it.
 * A lookup builds a factory, which makes objects through the create function of its row and locks
 * the module from construction to destruction. Registering and unregistering each put the whole
 * table through one registry update.
 */
#include "platform/com/server.h"

#include <dlfcn.h>

#include "platform/codepage.h"
#include "platform/com/registry.h"

namespace platform::com {
namespace {

class ClassFactory final : public IClassFactory {
public:
    ClassFactory(CreateFunction create, ModuleLock& module) : create_(create), module_(module) {
        module_.Lock();
    }

    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            AddRef();
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() override {
        // The new count is kept in a local because refs_ is gone after the delete. Acquire-release
        // order lets the deleting thread see what other threads did before their own release.
        const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return create_(iid, out);
    }
    HRESULT LockServer(bool lock) override {
        // Counts on the module, not on the factory, so a client can release the factory and still
        // hold the module. Each true call needs a matching false.
        if (lock) {
            module_.Lock();
        } else {
            module_.Unlock();
        }
        return S_OK;
    }

private:
    ~ClassFactory() { module_.Unlock(); }

    CreateFunction create_;
    ModuleLock& module_;
    std::atomic<uint32_t> refs_{1};
};

}  // namespace

HRESULT GetClassObject(std::span<const CoClass> classes, ModuleLock& module, const Guid* clsid,
                       const Guid* iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!clsid || !iid)
        return E_INVALIDARG;
    for (const CoClass& c : classes) {
        if (!(c.clsid == *clsid))
            continue;
        try {
            // The factory starts with one reference, owned by this smart pointer and dropped on
            // return. A successful QueryInterface adds the caller's; a refused interface leaves
            // none, so the factory deletes itself and unlocks the module.
            ComPtr<IClassFactory> factory =
                ComPtr<IClassFactory>::Adopt(new ClassFactory(c.create, module));
            return factory->QueryInterface(*iid, out);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow(const ModuleLock& module) {
    return module.CanUnload() ? S_OK : S_FALSE;
}

std::error_code RegisterClasses(std::span<const CoClass> classes,
                                const std::filesystem::path& modulePath) {
    const std::u16string path = platform::codepage::FromUtf8(modulePath.string());
    return registry::Update([&](registry::Tree& t) {
        for (const CoClass& c : classes) {
            const std::u16string clsid = FormatGuidU16(c.clsid);
            const std::u16string progKey = registry::Join({registry::kClassesRoot, c.progId});
            t.Set(progKey, u"", c.progId);
            t.Set(registry::Join({progKey, u"CLSID"}), u"", clsid);
            const std::u16string classKey =
                registry::Join({registry::kClassesRoot, u"CLSID", clsid});
            t.Set(classKey, u"", c.progId);
            t.Set(registry::Join({classKey, u"ProgID"}), u"", c.progId);
            t.Set(registry::Join({classKey, u"InProcServer32"}), u"", path);
        }
    });
}

std::error_code UnregisterClasses(std::span<const CoClass> classes) {
    return registry::Update([&](registry::Tree& t) {
        for (const CoClass& c : classes) {
            // DeleteKey takes the subkeys along, so they need no calls of their own. Its result is
            // ignored: a class that was not registered is no error.
            t.DeleteKey(registry::Join({registry::kClassesRoot, c.progId}));
            t.DeleteKey(registry::Join({registry::kClassesRoot, u"CLSID", FormatGuidU16(c.clsid)}));
        }
    });
}

std::filesystem::path ModulePathOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname)
        return {};
    std::error_code ec;
    // The loader's name may be relative or a symbolic link, so the resolved path is preferred and
    // the loader's own name is the fallback.
    auto p = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::filesystem::path(info.dli_fname) : p;
}

}  // namespace platform::com
