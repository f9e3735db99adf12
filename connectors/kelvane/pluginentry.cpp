/*
 * Turns an ini entry into a plug-in name and an address, and decides which names may be used in
 * file names and queries. SplitEntry only normalises: it accepts any text and may return an empty
 * name, so IsPluginName has to pass the name before PluginFileName is given it. Both checks share
 * NameChar, which knows lower-case letters only.
 */
#include "connectors/kelvane/pluginentry.h"

#include "platform/codepage.h"

namespace kelvane {
namespace {

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool EndsWith(std::u16string_view s, std::u16string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool NameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'.' ||
           c == u'-';
}

}  // namespace

PluginEntry SplitEntry(std::u16string_view entry) {
    PluginEntry e;
    size_t comma = entry.find(u',');
    if (comma == std::u16string_view::npos) {
        e.url = std::u16string(entry);
    } else {
        std::u16string_view name = entry.substr(0, comma);
        while (!name.empty() && IsSpace(name.back()))
            name.remove_suffix(1);
        e.name = platform::codepage::AsciiLower(name);
        // The name is already trimmed and lower case, so "Opac.DLL " matches here and becomes
        // "opac". At most one ending is cut.
        if (EndsWith(e.name, u".dll")) {
            e.name.resize(e.name.size() - 4);
        } else if (EndsWith(e.name, u".so")) {
            e.name.resize(e.name.size() - 3);
        }
        e.url = std::u16string(entry.substr(comma + 1));
    }
    size_t lead = 0;
    while (lead < e.url.size() && IsSpace(e.url[lead]))
        ++lead;
    e.url.erase(0, lead);
    return e;
}

bool IsPluginName(std::u16string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == u'.')
        return false;
    for (char16_t c : name) {
        if (!NameChar(c))
            return false;
    }
    return true;
}

bool IsQueryName(std::u16string_view value) {
    if (value.empty() || value.size() > 64)
        return false;
    for (char16_t c : value) {
        // Each character is lowered just for the test, so capitals pass here while IsPluginName
        // refuses them.
        if (!NameChar(platform::codepage::AsciiLower(c)))
            return false;
    }
    return true;
}

std::string PluginFileName(std::u16string_view name) {
    return platform::codepage::ToUtf8(name) + ".so";
}

}  // namespace kelvane
