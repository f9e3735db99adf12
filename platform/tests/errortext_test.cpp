/*
 * Checks the two texts an error number gets, English for the log and Chinese for the user, and the
 * parsing of gettext catalogues. The text tests call the lookups directly. The catalogue tests
 * build file images in memory, with MoFile for well-formed ones in either byte order and by hand
 * for one whose entries share a single text, and pass them to Catalogue::Parse. A refused image
 * gives an empty catalogue and not an error, so those tests ask Empty().
 */
#include "platform/errortext.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <cstdint>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace et = platform::errortext;
using namespace std::string_literals;

namespace {

// A catalogue in the .mo form: header, the two string tables, the strings.
std::string MoFile(const std::vector<std::pair<std::string, std::string>>& entries,
                   bool bigEndian = false) {
    std::string out;
    // Appends one 32-bit word in the chosen byte order: 28 becomes 1C 00 00 00 in little-endian
    // form and 00 00 00 1C in big-endian form.
    auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            const int shift = bigEndian ? 24 - 8 * i : 8 * i;
            out.push_back(static_cast<char>((v >> shift) & 0xff));
        }
    };
    const auto n = static_cast<uint32_t>(entries.size());
    // Offsets count from the start of the file, so they are settled before any string is placed.
    // With three entries the id table is at 28, the text table at 52 and the first string at 76.
    const uint32_t ids = 28, texts = ids + 8 * n;
    uint32_t at = texts + 8 * n;
    std::string strings;
    std::vector<std::pair<uint32_t, uint32_t>> idTable, textTable;
    for (const auto& [id, text] : entries) {
        // The offset is taken before the string is appended, and the length leaves out the closing
        // NUL. A NUL inside a plural entry does count towards its length.
        idTable.emplace_back(static_cast<uint32_t>(id.size()), at + strings.size());
        strings += id + '\0';
        (void)text;
    }
    for (const auto& [id, text] : entries) {
        textTable.emplace_back(static_cast<uint32_t>(text.size()), at + strings.size());
        strings += text + '\0';
    }
    // The first word is what tells a reader the byte order, so it goes through the same writer as
    // the rest. The count and the two table offsets follow in the order the format fixes.
    for (uint32_t v : {0x950412deu, 0u, n, ids, texts, 0u, 0u})
        word(v);
    for (const auto& [length, offset] : idTable) {
        word(length);
        word(offset);
    }
    for (const auto& [length, offset] : textTable) {
        word(length);
        word(offset);
    }
    return out + strings;
}

}  // namespace

// The causes a user meets, as the C library says them in English for the log
// and in its own Chinese for the user, whatever form the number comes in.
TEST(ErrorText, TheCausesUsersMeetReadInChinese) {
    struct Case {
        int number;
        const char* system;
        const char* user;
    };
    const Case cases[] = {
        {ENOENT, "No such file or directory", "没有那个文件或目录"},
        {EACCES, "Permission denied", "权限不够"},
        {EPERM, "Operation not permitted", "不允许的操作"},
        {ENOSPC, "No space left on device", "设备上没有空间"},
        {EDQUOT, "Disk quota exceeded", "超出磁盘限额"},
        {EADDRINUSE, "Address already in use", "地址已在使用"},
        {EADDRNOTAVAIL, "Cannot assign requested address", "无法指定被请求的地址"},
        {ECONNREFUSED, "Connection refused", "拒绝连接"},
        {ETIMEDOUT, "Connection timed out", "连接超时"},
        {EHOSTUNREACH, "No route to host", "没有到主机的路由"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        EXPECT_EQ(et::SystemText(c.number), c.system);
        EXPECT_EQ(et::UserText(c.number), c.user);
        // The same errno value must read alike as a bare number and in either standard category;
        // the last check starts from the English text instead.
        EXPECT_EQ(et::UserText(std::error_code(c.number, std::generic_category())), c.user);
        EXPECT_EQ(et::UserText(std::error_code(c.number, std::system_category())), c.user);
        EXPECT_EQ(et::UserTextOf(c.system), c.user);
    }
    // Resolver codes are numbered apart from errno, so they need lookups of their own.
    const Case lookups[] = {
        {EAI_NONAME, "Name or service not known", "未知的名称或服务"},
        {EAI_AGAIN, "Temporary failure in name resolution", "域名解析暂时失败"},
    };
    for (const Case& c : lookups) {
        SCOPED_TRACE(c.system);
        EXPECT_EQ(et::ResolverSystemText(c.number), c.system);
        EXPECT_EQ(et::ResolverUserText(c.number), c.user);
    }
}

TEST(ErrorText, TextsWithoutATranslationStayAsTheyAre) {
    EXPECT_EQ(et::UserTextOf("the server said no"), "the server said no");
    EXPECT_EQ(et::UserTextOf(""), "");
    EXPECT_EQ(et::SystemText(99999), "Unknown error 99999");
    // Another category's message is its own.
    const std::error_code future = std::make_error_code(std::future_errc::no_state);
    // The number of a future error may equal some errno value; looking it up without regard to its
    // category would give an unrelated text.
    EXPECT_EQ(et::UserText(future), future.message());
}

TEST(ErrorText, CataloguesAreReadInEitherByteOrderAndBadOnesAreEmpty) {
    // The s suffix keeps the NUL between singular and plural; a plain literal would end at "One
    // file".
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"", "Content-Type: text/plain; charset=UTF-8\n"},  // the header: no message
        {"Disk full", "磁盘满"},
        {"One file\0%d files"s, "一个文件\0%d 个文件"s},
    };
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        const et::Catalogue c = et::Catalogue::Parse(MoFile(entries, bigEndian));
        EXPECT_EQ(c.Find("Disk full"), "磁盘满");
        EXPECT_EQ(c.Find("One file"), "一个文件");  // a plural message's first form
        EXPECT_EQ(c.Find(""), std::nullopt);
        // A lookup needs the whole id: "Disk" is only the beginning of "Disk full".
        EXPECT_EQ(c.Find("Disk"), std::nullopt);
    }
    const std::string good = MoFile(entries);
    std::string pastTheEnd = good;
    // Byte 43 is the high byte of the second id's offset in little-endian form, which turns 77
    // into 0x7F00004D.
    pastTheEnd[28 + 8 + 4 + 3] = '\x7f';  // the second message id starts far outside
    // In turn: the last closing NUL is missing, the 28-byte header is cut at 20, the first word is
    // wrong, an offset is out of range, and there is no data at all.
    for (const std::string& bad :
         {good.substr(0, good.size() - 1), good.substr(0, 20),
          std::string("\x12\x34\x56\x78", 4) + good.substr(4), pastTheEnd, std::string()}) {
        EXPECT_TRUE(et::Catalogue::Parse(bad).Empty());
    }
    EXPECT_TRUE(et::Catalogue::Load("/nonexistent/libc.mo").Empty());
}

// Entries whose texts all point at one long string: a few kilobytes of file
// would make gigabytes of catalogue. What a catalogue holds is never more than
// its file, as every string of a real one stands in it once.
TEST(ErrorText, ACatalogueNeverHoldsMoreThanItsFile) {
    // 2048 entries of 16384 bytes would unfold to 32 MiB, from a file of about 60 KB.
    constexpr uint32_t kEntries = 2048;
    const std::string text(16384, 'x');
    std::string ids;
    for (uint32_t i = 0; i < kEntries; ++i)
        ids += "m" + std::to_string(i) + '\0';
    const uint32_t idTable = 28, textTable = idTable + 8 * kEntries;
    const uint32_t idsAt = textTable + 8 * kEntries;
    const auto textAt = static_cast<uint32_t>(idsAt + ids.size());
    std::string file;
    auto word = [&file](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    for (uint32_t v : {0x950412deu, 0u, kEntries, idTable, textTable, 0u, 0u})
        word(v);
    // The ids are proper, each with its own string; the step of length + 1 passes over the closing
    // NUL and must match how ids was built.
    for (uint32_t i = 0, at = idsAt; i < kEntries; ++i) {
        const auto length = static_cast<uint32_t>(("m" + std::to_string(i)).size());
        word(length);
        word(at);
        at += length + 1;
    }
    // Each entry is in bounds by itself, so only a limit on the total can refuse this file.
    for (uint32_t i = 0; i < kEntries; ++i) {
        word(static_cast<uint32_t>(text.size()));
        word(textAt);
    }
    file += ids + text + '\0';
    EXPECT_TRUE(et::Catalogue::Parse(file).Empty());
}
