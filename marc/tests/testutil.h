// Small helpers shared by the toolkit's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

/// The standard output of a command made of our own paths and fixed options.
inline std::string CommandOutput(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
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

namespace ravelt::test {

struct IsoField {
    std::u16string tag;
    std::u16string data;  // without the terminator
};

/// An ISO 2709 record in units with lengths and starts counted in units and
/// the directory in the order given.
inline std::u16string BuildIso(std::u16string_view label, const std::vector<IsoField>& fields) {
    auto num = [](long v, int digits) {
        std::string s = std::to_string(v);
        s.insert(0, static_cast<size_t>(digits) - std::min<size_t>(s.size(), digits), '0');
        return std::u16string(s.begin(), s.end());
    };
    std::u16string dir, data;
    for (const auto& f : fields) {
        dir += f.tag + num(static_cast<long>(f.data.size() + 1), 4) +
               num(static_cast<long>(data.size()), 5);
        data += f.data + u'\x1e';
    }
    const long base = static_cast<long>(24 + dir.size() + 1);
    std::u16string out(label);
    out.resize(24, u' ');
    out += dir + u'\x1e' + data + u'\x1d';
    out.replace(0, 5, num(static_cast<long>(out.size()), 5));
    out.replace(12, 5, num(base, 5));
    return out;
}

}  // namespace ravelt::test
