// A supplier's CNMARC order file in GBK, generated: the import benchmark reads
// 100,000 of these records and the import tests compare what a few thousand
// of them store. Deterministic, so a file made today and one made tomorrow
// hold the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"

namespace qorp::testing {

/// \brief One ISO 2709 record from (tag, content) pairs whose content are
/// the field's bytes as they are; lengths counted in bytes.
inline std::string BytesRecord(const std::vector<std::pair<std::string, std::string>>& fields,
                               const std::string& label = "nam0 22") {
    std::string directory;
    std::string data;
    for (const auto& [tag, content] : fields) {
        const std::string bytes = content + "\x1E";
        char entry[16];
        std::snprintf(entry, sizeof entry, "%.3s%04zu%05zu", tag.c_str(), bytes.size(),
                      data.size());
        directory += entry;
        data += bytes;
    }
    directory += "\x1E";
    const size_t base = 24 + directory.size();
    char leader[32];
    std::snprintf(leader, sizeof leader, "%05zu%s%05zu   450 ", base + data.size() + 1,
                  label.c_str(), base);
    return std::string(leader) + directory + data + "\x1D";
}

/// \brief One ISO 2709 record from (tag, content) pairs given as UTF-8; data
/// fields carry their indicators and subfields in `content`. The bytes are
/// GBK, lengths counted in bytes.
inline std::string GbkRecord(std::vector<std::pair<std::string, std::string>> fields,
                             const std::string& label = "nam0 22") {
    for (auto& [tag, content] : fields)
        content = platform::codepage::ToGbk(platform::codepage::FromUtf8(content));
    return BytesRecord(fields, label);
}

/// \brief `count` records of the kind suppliers send: every field of the
/// installed template filled in some records and missing in others, repeated
/// fields and subfields, special characters, blanks at the ends of values,
/// numbers in free text, and an existing 960 with and without a status.
inline std::string SupplierOrderFile(int count) {
    static const char* const kTitles[] = {"数据库系统概念",    "C++ 程序设计语言",
                                          "图书馆学 & 情报学", "\"经典\" 文献 <选读>",
                                          "O'Reilly 手册",     "算法导论 (第3版)"};
    static const char* const kPlaces[] = {"北京", "上海", "Beijing", "  广州  "};
    static const char* const kPublishers[] = {"机械工业出版社", "清华大学出版社", "人民邮电出版社",
                                              "Springer & Co."};
    std::string out;
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        const uint32_t r = next();
        std::vector<std::pair<std::string, std::string>> f;
        f.emplace_back("001", "SUP" + std::to_string(1000000 + i));
        if (r % 17 != 0) {
            std::string isbn =
                "  \x1F"
                "a978-7-" +
                std::to_string(100 + r % 900) + "-" + std::to_string(10000 + i % 90000) + "-" +
                std::to_string(i % 10);
            if (r % 3 == 0)
                isbn +=
                    "\x1F"
                    "b平装";
            isbn +=
                "\x1F"
                "dCNY" +
                std::to_string(10 + r % 190) + "." + std::to_string(r % 10) + "0";
            f.emplace_back("010", isbn);
        }
        f.emplace_back("100",
                       "  \x1F"
                       "a20240101d2024    em y0chiy50      ea");
        f.emplace_back("101",
                       "0 \x1F"
                       "achi");
        std::string title =
            "1 \x1F"
            "a" +
            std::string(kTitles[r % 6]) + " 第" + n + "卷";
        if (r % 4 == 0)
            title +=
                "\x1F"
                "e副书名 " +
                n;
        title +=
            "\x1F"
            "f张三 著";
        if (r % 5 == 0)
            title +=
                "\x1F"
                "f王五 校";  // a repeated subfield: the column takes the first
        if (r % 7 == 0)
            title +=
                "\x1F"
                "g李四 译\x1F"
                "h第" +
                std::to_string(r % 9 + 1) +
                "册\x1F"
                "i上编";
        f.emplace_back("200", title);
        if (r % 6 == 0)
            f.emplace_back("205",
                           "  \x1F"
                           "a第" +
                               std::to_string(r % 5 + 1) + "版");
        f.emplace_back("210",
                       "  \x1F"
                       "a" +
                           std::string(kPlaces[r % 4]) +
                           "\x1F"
                           "c" +
                           kPublishers[(r / 4) % 4] +
                           "\x1F"
                           "d" +
                           std::to_string(1990 + r % 35));
        f.emplace_back("215",
                       "  \x1F"
                       "a" +
                           std::to_string(100 + r % 700) +
                           "页\x1F"
                           "c图\x1F"
                           "d" +
                           std::to_string(16 + r % 14) + "cm");
        if (r % 3 != 1)
            f.emplace_back("225",
                           "2 \x1F"
                           "a计算机科学丛书\x1F"
                           "v" +
                               std::to_string(r % 40));
        if (r % 2 == 0) {
            std::string summary =
                "  \x1F"
                "a本书";
            for (uint32_t k = 0; k < 3 + r % 12; ++k)
                summary += "系统介绍了相关的理论与方法, 'notes' & <remarks>; ";
            f.emplace_back("330", summary + " ");
        }
        f.emplace_back("606",
                       "0 \x1F"
                       "a计算机\x1F"
                       "x程序设计");
        if (r % 2 == 1)
            f.emplace_back("606",
                           "0 \x1F"
                           "a数据库\x1F"
                           "x教材");
        f.emplace_back("690",
                       "  \x1F"
                       "aTP311." +
                           std::to_string(r % 100) +
                           "\x1F"
                           "v5");
        f.emplace_back("701",
                       " 0\x1F"
                       "a张三\x1F"
                       "4著");
        if (r % 3 == 2)
            f.emplace_back("701",
                           " 0\x1F"
                           "a王五\x1F"
                           "4校");
        f.emplace_back("801",
                       " 0\x1F"
                       "aCN\x1F"
                       "bSUP\x1F"
                       "c20240101");
        switch (r % 4) {
            case 0:
                f.emplace_back("960",
                               "  \x1F"
                               "a供应商甲\x1F"
                               "bB" +
                                   std::to_string(r % 50) +
                                   "\x1F"
                                   "n" +
                                   std::to_string(1 + r % 5) + " 册");
                break;
            case 1:
                f.emplace_back("960",
                               "  \x1F"
                               "a供应商乙\x1F"
                               "v已订\x1F"
                               "z备注 " +
                                   n);
                break;
            default:
                break;  // no 960: the import adds one
        }
        out += GbkRecord(f);
    }
    return out;
}

}  // namespace qorp::testing
