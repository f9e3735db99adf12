// Small helpers shared by the toolkit's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "marc/comerror.h"
#include "marc/marc.h"

namespace ravelt::test {

/// Runs `f` and returns the HRESULT it raised, or 0 when it raised nothing.
template <typename F>
int32_t ErrorOf(F&& f) {
    try {
        f();
    } catch (const ComError& e) {
        return e.Error();
    }
    return 0;
}

/// The content of a subfield or field as a string (restore flag as given).
template <typename T>
std::u16string ContentOf(T& obj, int restore = 0) {
    std::u16string buf(200000, u'\0');
    if (!obj.GetContent(buf.data(), static_cast<long>(buf.size()), restore))
        return u"<none>";
    buf.resize(std::char_traits<char16_t>::length(buf.c_str()));
    return buf;
}

/// Readable text for failure messages.
inline std::string Show(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[12];
            snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}

/// A record loaded from the text.
inline CMarc Load(std::u16string_view text) {
    CMarc m;
    m.SetContent(text);
    return m;
}

}  // namespace ravelt::test
