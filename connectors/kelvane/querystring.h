// Key lookups in a check query: "provider=abc&custid=7&isbn=...".
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

class CQueryString {
public:
    explicit CQueryString(std::u16string query) : query_(std::move(query)) {}

    /// \brief The value of `key`: after "&key=", or after "key=" at the very
    /// start, up to the next "&". With `decode` the value is %-decoded.
    /// \retval false the key is missing; `out` is then empty.
    bool GetValue(std::u16string_view key, std::u16string& out, bool decode) const;

    /// \brief %-decoding: "%uXXXX" is one UTF-16 unit; a run of "%XX" bytes is
    /// read as GBK text as a whole; a "%" that starts neither is dropped and
    /// the characters after it are kept. "+" stays "+".
    static std::u16string Decode(std::u16string_view value);

    const std::u16string& text() const { return query_; }

private:
    std::u16string query_;
};

}  // namespace kelvane
