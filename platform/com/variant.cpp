/*
 * Implements the Automation value as a std::variant whose active alternative gives its type, along
 * with its conversions and two helpers for calls by name. The conversions switch on type() and
 * return none where a value has no such form, so callers can tell that from 0 or an empty string.
 * CallByName turns a name into an id on the object and passes the Variant arguments on to Invoke.
 */
#include "platform/com/variant.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/com/dispatch.h"

namespace platform::com {

// The special members are defined here because the header only declares IDispatch, and copying or
// destroying a ComPtr to it needs the full type.
Variant::Variant() = default;
Variant::Variant(int32_t v) : v_(v) {}
Variant::Variant(double v) : v_(v) {}
Variant::Variant(bool v) : v_(v) {}
Variant::Variant(std::u16string v) : v_(std::move(v)) {}
Variant::Variant(std::u16string_view v) : v_(std::u16string(v)) {}
// A null pointer becomes an empty string. Without this overload a char16_t pointer would convert
// to bool and choose that constructor.
Variant::Variant(const char16_t* v) : v_(std::u16string(v ? v : u"")) {}
Variant::Variant(ComPtr<IDispatch> v) : v_(std::move(v)) {}
Variant::Variant(const Variant&) = default;
Variant::Variant(Variant&&) noexcept = default;
Variant& Variant::operator=(const Variant&) = default;
Variant& Variant::operator=(Variant&&) noexcept = default;
Variant::~Variant() = default;

Variant::Type Variant::type() const {
    // Relies on Type listing its values in the same order as the alternatives of v_; change both
    // together.
    return static_cast<Type>(v_.index());
}

std::optional<int32_t> Variant::ToInt() const {
    switch (type()) {
        case Type::Empty:
            return 0;
        case Type::Int:
            return std::get<int32_t>(v_);
        case Type::Double: {
            // In the default rounding mode ties go to the even number, so 2.5 gives 2 and 3.5
            // gives 4.
            const double d = std::nearbyint(std::get<double>(v_));
            // Written as a negated range test so that NaN, which fails both comparisons, also
            // gives none; casting it would be undefined.
            if (!(d >= std::numeric_limits<int32_t>::min() &&
                  d <= std::numeric_limits<int32_t>::max()))
                return std::nullopt;
            return static_cast<int32_t>(d);
        }
        case Type::Bool:
            return std::get<bool>(v_) ? -1 : 0;
        case Type::String: {
            const std::u16string& s = std::get<std::u16string>(v_);
            std::string narrow;
            for (char16_t c : s) {
                if (c > 0x7F)
                    return std::nullopt;
                narrow.push_back(static_cast<char>(c));
            }
            size_t b = narrow.find_first_not_of(' ');
            size_t e = narrow.find_last_not_of(' ');
            // Empty or all-blank text is no number, unlike an Empty value, which gives 0.
            if (b == std::string::npos)
                return std::nullopt;
            std::string_view t(narrow.data() + b, e - b + 1);
            // from_chars takes a minus sign but no plus sign, so " +42 " is cut to "+42" and then
            // to "42".
            if (!t.empty() && t.front() == '+')
                t.remove_prefix(1);
            int32_t out = 0;
            auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
            // The whole text must be used up: "3.5" stops at the dot and gives none, as does a
            // number beyond 32 bits.
            if (ec != std::errc() || p != t.data() + t.size())
                return std::nullopt;
            return out;
        }
        case Type::Dispatch:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::u16string> Variant::ToString() const {
    // Widening char by char is right only for ASCII, which is what number formatting produces.
    auto widen = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    switch (type()) {
        case Type::Empty:
            return std::u16string();
        case Type::Int:
            return widen(std::to_string(std::get<int32_t>(v_)));
        case Type::Double: {
            char buf[64];
            // Gives the shortest text that reads back as the same double, whatever the locale: 0.5
            // becomes "0.5".
            auto [p, ec] = std::to_chars(buf, buf + sizeof buf, std::get<double>(v_));
            return widen(std::string(buf, ec == std::errc() ? p : buf));
        }
        case Type::Bool:
            return std::get<bool>(v_) ? std::u16string(u"True") : std::u16string(u"False");
        case Type::String:
            return std::get<std::u16string>(v_);
        case Type::Dispatch:
            return std::nullopt;
    }
    return std::nullopt;
}

ComPtr<IDispatch> Variant::ToDispatch() const {
    if (const auto* p = std::get_if<ComPtr<IDispatch>>(&v_))
        return *p;
    return {};
}

// Folds only A to Z, by adding 32 to the code unit; other letters must match exactly, so É and é
// differ.
bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = static_cast<char16_t>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// A name that the object does not know ends the call with the lookup's own error, before Invoke is
// reached.
HRESULT CallByName(IDispatch* object, std::u16string_view name, std::span<const Variant> args,
                   Variant* result) {
    if (!object)
        return E_POINTER;
    DispId id = -1;
    if (HRESULT hr = object->GetIDsOfNames(name, &id); Failed(hr))
        return hr;
    return object->Invoke(id, args, result);
}

}  // namespace platform::com
