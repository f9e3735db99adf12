/*
 * Checks how a configured entry is split into a plug-in name and an address, and which names are
 * accepted. The address part goes on to CHttpUrl and the name part to PluginFileName, so the first
 * test also follows one entry through both.
 */
#include "connectors/kelvane/pluginentry.h"

#include <gtest/gtest.h>

#include "connectors/kelvane/httpurl.h"
#include "platform/codepage.h"

namespace kelvane {
namespace {

TEST(PluginEntry, SplitsNameAndAddress) {
    struct Case {
        const char16_t* entry;
        const char16_t* name;
        const char16_t* url;
    };
    // Only the first comma separates, so "h/x,y" stays whole; without a comma the entire text is
    // the address and the name is empty. The name is lowercased and loses one .dll or .so ending:
    // "a.b.dll" becomes "a.b".
    const Case cases[] = {
        {u"Opac.DLL , opachost:8080/cgi/find", u"opac", u"opachost:8080/cgi/find"},
        {u" Opac.dll,h", u" opac", u"h"},  // only trailing white space leaves the name
        {u"opac.so,h/x,y", u"opac", u"h/x,y"},
        {u"opachost/find", u"", u"opachost/find"},
        {u"a.b.dll,\th", u"a.b", u"h"},
    };
    for (const Case& c : cases) {
        PluginEntry e = SplitEntry(c.entry);
        EXPECT_EQ(e.name, c.name) << platform::codepage::ToUtf8(c.entry);
        EXPECT_EQ(e.url, c.url) << platform::codepage::ToUtf8(c.entry);
    }
    CHttpUrl url(SplitEntry(u"Opac.DLL , opachost:8080/cgi/find").url);
    EXPECT_EQ(url.host, u"opachost");
    EXPECT_EQ(url.port, 8080);
    EXPECT_EQ(url.path, u"/cgi/find");
    EXPECT_EQ(PluginFileName(u"opac"), "opac.so");
}

TEST(PluginEntry, NamesAreChecked) {
    struct Case {
        const char16_t* text;
        bool pluginName;
        bool queryName;
    };
    // Plug-in names are the stricter kind: capitals and a leading dot pass only as query names.
    // Separators, "]" and line breaks fail both, since names end up in file paths, request lines
    // and INI sections. The two long rows lie on either side of the length limit.
    const Case cases[] = {
        {u"opac", true, true},
        {u"opac_2.v-1", true, true},
        {u"Opac", false, true},
        {u" opac", false, false},
        {u"", false, false},
        {u".hidden", false, true},
        {u"..", false, true},
        {u"a/b", false, false},
        {u"a\\b", false, false},
        {u"a]b", false, false},
        {u"a\r\nb=c", false, false},
        {u"\u4E66", false, false},
        {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true, true},
        {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPluginName(c.text), c.pluginName) << platform::codepage::ToUtf8(c.text);
        EXPECT_EQ(IsQueryName(c.text), c.queryName) << platform::codepage::ToUtf8(c.text);
    }
}

}  // namespace
}  // namespace kelvane
