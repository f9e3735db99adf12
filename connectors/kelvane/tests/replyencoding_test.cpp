/*
 * Checks how the bytes of a reply are judged to be UTF-8 or GBK, and what UTF-16 text they become.
 * One table drives both IsUtf8Reply and DecodeReply. The same character is used in both encodings,
 * so a wrong verdict would also show up as wrong text.
 */
#include "connectors/kelvane/replyencoding.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace kelvane {
namespace {

// A utf-8 charset in the header settles the matter even for plain ASCII. Otherwise the bytes
// decide: they count as UTF-8 if they hold at least one multi-byte sequence and no broken one,
// even when the header says gbk.
TEST(IsUtf8Reply, DecidesByCharsetThenByBytes) {
    const std::string utf8Body = "\xE4\xB9\xA6";  // one character in UTF-8
    const std::string gbkBody = "\xCA\xE9";       // the same character in GBK
    struct Case {
        const char* name;
        std::string reply;
        bool utf8;
        std::u16string text;
    };
    const Case cases[] = {
        {"utf-8 bytes, no header", "HTTP/1.1 200 OK\r\n\r\n" + utf8Body, true,
         u"HTTP/1.1 200 OK\r\n\r\n\u4E66"},
        {"gbk bytes, no header", "HTTP/1.1 200 OK\r\n\r\n" + gbkBody, false,
         u"HTTP/1.1 200 OK\r\n\r\n\u4E66"},
        {"ascii is read as gbk", "HTTP/1.1 200 OK\r\n\r\nnone", false,
         u"HTTP/1.1 200 OK\r\n\r\nnone"},
        {"charset utf-8, header in any case",
         "HTTP/1.1 200 OK\r\ncontent-TYPE: text/html; charset=UTF-8\r\n\r\nabc", true,
         u"HTTP/1.1 200 OK\r\ncontent-TYPE: text/html; charset=UTF-8\r\n\r\nabc"},
        {"charset gbk, gbk bytes",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\n\r\n" + gbkBody, false,
         u"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\n\r\n\u4E66"},
        {"charset gbk but utf-8 bytes",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\n\r\n" + utf8Body, true,
         u"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\n\r\n\u4E66"},
        {"charset in the body does not count",
         "HTTP/1.1 200 OK\r\n\r\nContent-Type: x; charset=utf-8\r\n" + gbkBody, false,
         u"HTTP/1.1 200 OK\r\n\r\nContent-Type: x; charset=utf-8\r\n\u4E66"},
        {"valid sequence then invalid byte",
         "HTTP/1.1 200 OK\r\n\r\n" + utf8Body + "\xFF",
         false,
         {}},
        {"lead byte cut at the end", "HTTP/1.1 200 OK\r\n\r\n\xE4\xB9", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsUtf8Reply(c.reply), c.utf8);
        // The two rows with broken sequences give no text, so only the verdict is checked for
        // them.
        if (!c.text.empty()) {
            EXPECT_EQ(DecodeReply(c.reply), c.text);
        }
    }
}

}  // namespace
}  // namespace kelvane
