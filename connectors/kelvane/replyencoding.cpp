/*
 * Picks the decoder for a raw reply and converts the text to UTF-16. A UTF-8 charset in the header
 * block settles the choice; another charset, or none, leaves it to a scan of the bytes, with GBK
 * as the fallback. That scan starts at the first byte of the reply, so the header block is part of
 * it.
 */
#include "connectors/kelvane/replyencoding.h"

#include "platform/codepage.h"

namespace kelvane {
namespace {

namespace cp = platform::codepage;

// The charset named by the Content-Type line of the header block, if any.
std::string CharsetOf(std::string_view reply) {
    size_t headEnd = reply.find("\r\n\r\n");
    // Without a blank line headEnd is npos and the whole reply is searched as header lines.
    std::string_view head = reply.substr(0, headEnd);
    size_t pos = 0;
    while (pos < head.size()) {
        size_t eol = head.find('\n', pos);
        std::string_view line = head.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
        pos = eol == std::string_view::npos ? head.size() : eol + 1;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos ||
            !cp::EqualsNoCase(line.substr(0, colon), std::string_view("Content-Type"))) {
            continue;
        }
        std::string lower = cp::AsciiLower(line.substr(colon + 1));
        size_t cs = lower.find("charset=");
        if (cs == std::string::npos)
            return {};
        std::string value = lower.substr(cs + 8);
        // Lines are split at "\n" only, so the "\r" is still there and must go before the quotes
        // are looked at: "UTF-8" in quotes plus "\r" becomes utf-8.
        size_t end = value.find_first_of("; \t\r");
        if (end != std::string::npos)
            value.resize(end);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

}  // namespace

bool IsUtf8Reply(std::string_view reply) {
    std::string charset = CharsetOf(reply);
    if (charset == "utf-8" || charset == "utf8")
        return true;
    int sequences = 0;
    size_t i = 0;
    while (i < reply.size() && sequences < 12) {
        auto b = static_cast<unsigned char>(reply[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t follow = (b & 0xF8) == 0xF0   ? 3
                        : (b & 0xF0) == 0xE0 ? 2
                        : (b & 0xE0) == 0xC0 ? 1
                                             : 0;
        // A sequence cut off by the end of the reply counts as not UTF-8, as does a byte that
        // cannot lead one. The GBK pair D6 D0 passes here with follow 1 and fails below, because
        // D0 is no continuation byte.
        if (follow == 0 || i + follow >= reply.size())
            return false;
        for (size_t k = 1; k <= follow; ++k) {
            if ((static_cast<unsigned char>(reply[i + k]) & 0xC0) != 0x80)
                return false;
        }
        ++sequences;
        i += follow + 1;
    }
    return sequences > 0;
}

std::u16string DecodeReply(std::string_view reply) {
    return IsUtf8Reply(reply) ? cp::FromUtf8(reply) : cp::FromGbk(reply);
}

}  // namespace kelvane
