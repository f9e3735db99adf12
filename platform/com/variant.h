// Automation values: empty, 32-bit integer, double, Boolean, UTF-16 string or
// an object reference, with the conversions that late-bound calls need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/com/unknown.h"

namespace platform::com {

struct IDispatch;

class Variant {
public:
    enum class Type { Empty, Int, Double, Bool, String, Dispatch };

    Variant();
    Variant(int32_t v);
    Variant(double v);
    Variant(bool v);
    Variant(std::u16string v);
    Variant(std::u16string_view v);
    Variant(const char16_t* v);
    Variant(ComPtr<IDispatch> v);
    Variant(const Variant&);
    Variant(Variant&&) noexcept;
    Variant& operator=(const Variant&);
    Variant& operator=(Variant&&) noexcept;
    ~Variant();

    Type type() const;
    bool IsEmpty() const { return type() == Type::Empty; }

    /// \brief The value as a 32-bit integer: numbers (doubles rounded to the
    /// nearest, out of range = none), Booleans (-1 / 0), decimal text, empty = 0.
    std::optional<int32_t> ToInt() const;
    /// \brief The value as text: numbers in decimal, Booleans "True"/"False",
    /// empty = "", objects = none.
    std::optional<std::u16string> ToString() const;
    /// \brief The object held, or null.
    ComPtr<IDispatch> ToDispatch() const;

private:
    std::variant<std::monostate, int32_t, double, bool, std::u16string, ComPtr<IDispatch>> v_;
};

}  // namespace platform::com
