// Late binding: IDispatch, class factories, and a table-driven implementation
// of IDispatch for automation objects.
//
// An object lists its methods in a table; the dispatch id of a method is its
// position in the table counted from 1, names are matched without regard to
// letter case, and arguments come in declaration order. A method may throw:
// Invoke turns every exception into DISP_E_EXCEPTION, so none escapes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace platform::com {

using DispId = int32_t;

struct IDispatch : IUnknown {
    static constexpr const Guid& kIid = IID_IDispatch;
    /// \brief The dispatch id of a method name (any letter case).
    virtual HRESULT GetIDsOfNames(std::u16string_view name, DispId* id) = 0;
    /// \brief Calls a method with its arguments in declaration order.
    virtual HRESULT Invoke(DispId id, std::span<const Variant> args, Variant* result) = 0;

protected:
    ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
    static constexpr const Guid& kIid = IID_IClassFactory;
    virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

/// \brief Counts a module's live objects and server locks, for DllCanUnloadNow.
class ModuleLock {
public:
    void Lock() { count_.fetch_add(1, std::memory_order_relaxed); }
    void Unlock() { count_.fetch_sub(1, std::memory_order_acq_rel); }
    long Count() const { return count_.load(std::memory_order_acquire); }
    bool CanUnload() const { return Count() == 0; }

private:
    std::atomic<long> count_{0};
};

/// \brief Calls a method by name (any case) on an object, the way a late-bound
/// caller does: GetIDsOfNames, then Invoke. Returns the failure code, if any.
HRESULT CallByName(IDispatch* object, std::u16string_view name, std::span<const Variant> args,
                   Variant* result);

// ---- argument and result conversion -------------------------------------

namespace detail {

template <class A>
std::optional<A> FromVariant(const Variant& v);
template <>
inline std::optional<int32_t> FromVariant<int32_t>(const Variant& v) {
    return v.ToInt();
}
template <>
inline std::optional<std::u16string> FromVariant<std::u16string>(const Variant& v) {
    return v.ToString();
}
template <>
inline std::optional<ComPtr<IDispatch>> FromVariant<ComPtr<IDispatch>>(const Variant& v) {
    return v.ToDispatch();
}

template <class T>
struct MethodTraits;
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...)> {
    using Class = C;
    using Result = R;
    using Args = std::tuple<std::decay_t<A>...>;
    static constexpr size_t kArity = sizeof...(A);
};

template <auto Fn, size_t... I>
HRESULT InvokeWith(typename MethodTraits<decltype(Fn)>::Class& self,
                   [[maybe_unused]] std::span<const Variant> args, Variant* result,
                   std::index_sequence<I...>) {
    using Traits = MethodTraits<decltype(Fn)>;
    using Args = typename Traits::Args;
    std::tuple<std::optional<std::tuple_element_t<I, Args>>...> converted{
        FromVariant<std::tuple_element_t<I, Args>>(args[I])...};
    if (!(std::get<I>(converted).has_value() && ...))
        return DISP_E_TYPEMISMATCH;
    if constexpr (std::is_void_v<typename Traits::Result>) {
        (self.*Fn)(std::move(*std::get<I>(converted))...);
        if (result)
            *result = Variant();
    } else {
        auto value = (self.*Fn)(std::move(*std::get<I>(converted))...);
        if (result)
            *result = Variant(std::move(value));
    }
    return S_OK;
}

}  // namespace detail

/// \brief One row of a dispatch table.
template <class T>
struct DispEntry {
    std::u16string_view name;
    size_t arity;
    HRESULT (*invoke)(T& self, std::span<const Variant> args, Variant* result);
};

/// \brief The table row for member function `Fn` under `name`.
template <auto Fn>
constexpr DispEntry<typename detail::MethodTraits<decltype(Fn)>::Class> Method(
    std::u16string_view name) {
    using Traits = detail::MethodTraits<decltype(Fn)>;
    return {name, Traits::kArity,
            [](typename Traits::Class& self, std::span<const Variant> args, Variant* result) {
                return detail::InvokeWith<Fn>(self, args, result,
                                              std::make_index_sequence<Traits::kArity>{});
            }};
}

/// \brief ASCII case-insensitive equality of method names.
bool SameName(std::u16string_view a, std::u16string_view b);

/// \brief Reference counting, QueryInterface and table-driven IDispatch for an
/// automation class `T`. `T` provides `static std::span<const DispEntry<T>>
/// Methods()` and `static constexpr Guid kInterfaceId` (its dispatch interface).
/// Objects are created with `new` and delete themselves on the last Release;
/// each one holds a lock on its module while it lives.
template <class T>
class DispatchObject : public IDispatch {
public:
    explicit DispatchObject(ModuleLock& module) : module_(module) { module_.Lock(); }
    DispatchObject(const DispatchObject&) = delete;
    DispatchObject& operator=(const DispatchObject&) = delete;

    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == T::kInterfaceId) {
            AddRef();
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() override {
        const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT GetIDsOfNames(std::u16string_view name, DispId* id) override {
        if (!id)
            return E_POINTER;
        const auto table = T::Methods();
        for (size_t i = 0; i < table.size(); ++i) {
            if (SameName(table[i].name, name)) {
                *id = static_cast<DispId>(i + 1);
                return S_OK;
            }
        }
        *id = -1;
        return DISP_E_UNKNOWNNAME;
    }

    HRESULT Invoke(DispId id, std::span<const Variant> args, Variant* result) override {
        const auto table = T::Methods();
        if (id < 1 || static_cast<size_t>(id) > table.size())
            return DISP_E_MEMBERNOTFOUND;
        const DispEntry<T>& entry = table[static_cast<size_t>(id) - 1];
        if (args.size() != entry.arity)
            return DISP_E_BADPARAMCOUNT;
        try {
            return entry.invoke(static_cast<T&>(*this), args, result);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return DISP_E_EXCEPTION;
        }
    }

    /// \brief A new object with its first reference held by the result.
    template <class... A>
    static ComPtr<T> Create(A&&... a) {
        return ComPtr<T>::Adopt(new T(std::forward<A>(a)...));
    }

protected:
    virtual ~DispatchObject() { module_.Unlock(); }

private:
    ModuleLock& module_;
    std::atomic<uint32_t> refs_{1};
};

}  // namespace platform::com
