// IUnknown and the smart pointer that holds one reference.
//
// Objects cross module boundaries as C++ abstract classes: every module of the
// system is built by the same compiler, so the vtable layout is shared.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace platform::com {

inline constexpr Guid IID_IUnknown = GuidOf("{00000000-0000-0000-C000-000000000046}");
inline constexpr Guid IID_IDispatch = GuidOf("{00020400-0000-0000-C000-000000000046}");
inline constexpr Guid IID_IClassFactory = GuidOf("{00000001-0000-0000-C000-000000000046}");

struct IUnknown {
    static constexpr const Guid& kIid = IID_IUnknown;
    virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

/// \brief Holds one reference; copies add one, destruction releases it.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    /// Takes a new reference on `p`.
    explicit ComPtr(T* p) : p_(p) {
        if (p_)
            p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.Get())) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }

    /// Adopts a reference that the caller already owns.
    static ComPtr Adopt(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }

    void Reset() {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    /// Releases what is held and gives the address for an out parameter.
    T** Put() {
        Reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    /// Asks the object for another interface (U's own identifier or `iid`).
    template <class U>
    ComPtr<U> As(const Guid& iid = U::kIid) const {
        ComPtr<U> out;
        if (p_ && Succeeded(p_->QueryInterface(iid, out.PutVoid())))
            return out;
        return {};
    }

private:
    T* p_ = nullptr;
};

}  // namespace platform::com
