// Inputs of the reading benchmark, shared with the toolkit's tests so that
// the record text read from them can be checked for changes: the Debian
// MARC 21 sample (Latin-1) and generated CNMARC records in GBK.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/codepage.h"

namespace marcbench {

inline constexpr const char* kDebianSample =
    "/usr/share/doc/idzebra-2.0/examples/marc21/sample-marc.gz";

/// One ISO 2709 record from (tag, data) pairs, data without terminators.
/// `order` lists the directory's entries by index into `fields` (the data
/// stand in the order of `fields`); empty means the same order.
inline std::string IsoRecord(std::string_view label,
                             const std::vector<std::pair<std::string, std::string>>& fields,
                             const std::vector<size_t>& order = {}) {
    std::vector<std::string> entries;
    std::string data;
    for (const auto& [tag, content] : fields) {
        char entry[16];
        std::snprintf(entry, sizeof entry, "%.3s%04zu%05zu", tag.c_str(), content.size() + 1,
                      data.size());
        entries.emplace_back(entry);
        data += content;
        data += '\x1E';
    }
    std::string directory;
    for (size_t i = 0; i < fields.size(); ++i)
        directory += entries[order.empty() ? i : order[i]];
    directory += '\x1E';
    const size_t base = 24 + directory.size();
    const size_t length = base + data.size() + 1;
    std::string out(label.substr(0, 24));
    out.resize(24, ' ');
    char number[8];
    std::snprintf(number, sizeof number, "%05zu", length);
    out.replace(0, 5, number);
    std::snprintf(number, sizeof number, "%05zu", base);
    out.replace(12, 5, number);
    return out + directory + data + '\x1D';
}

/// The i-th generated CNMARC record in GBK: Chinese titles, names and notes
/// of varying length, the characters that record text codes (blank, &, <,
/// >, quotes), now and then a tab, and every fifth record with its
/// directory in tag order while its data stand in another order.
inline std::string CnmarcGbkRecord(long i) {
    static const char* const kTitles[] = {
        "图书馆采访工作",   "中国古代文学史", "数据结构与算法分析", "汉语方言学导论",
        "现代编目规则详解", "信息检索原理",   "明清小说研究",       "计算机网络（第五版）",
    };
    static const char* const kNames[] = {"张三", "李四", "王小明", "欧阳修", "司马迁", "陈丽华"};
    static const char* const kPublishers[] = {"人民文学出版社", "高等教育出版社", "中华书局",
                                              "科学出版社", "清华大学出版社"};
    static const char* const kNotes[] = {
        "本书系统介绍了文献采访的基本理论与方法，并附有大量实例。",
        "全书共分十二章，内容包括：概论、\"采访\"流程、<订购>与验收、统计分析等。",
        "适合高等院校图书馆学专业师生及图书馆工作人员阅读参考 & 使用。",
        "作者'多年'从事编目工作，书中收录了常见问题的处理办法。",
    };
    auto pick = [](const auto& pool, long k) { return std::string(pool[k % std::size(pool)]); };
    const std::string n = std::to_string(i);
    std::string note;
    for (long k = 0; k <= i % 4; ++k)
        note += pick(kNotes, i + k);
    auto sf = [](char code, const std::string& text) { return '\x1F' + (code + text); };
    const std::string summary = note + (i % 7 == 0 ? "\t(附光盘)" : "");
    std::vector<std::pair<std::string, std::string>> fields = {
        {"001", "CN" + std::string(8 - std::min<size_t>(8, n.size()), '0') + n},
        {"005", "20240101123000.0"},
        {"010",
         "  " + sf('a', "978-7-5" + n) + sf('d', "CNY" + std::to_string(10 + i % 90) + ".00")},
        {"100", "  " + sf('a', "20240101d2024    em y0chiy50      ea")},
        {"101", "0 " + sf('a', "chi")},
        {"200", "1 " + sf('a', pick(kTitles, i) + " 第" + n + "卷") +
                    sf('f', pick(kNames, i) + " & " + pick(kNames, i / 3) + " 著")},
        {"210", "  " + sf('a', "北京") + sf('c', pick(kPublishers, i)) +
                    sf('d', std::to_string(1990 + i % 35))},
        {"215",
         "  " + sf('a', std::to_string(100 + i % 700) + "页") + sf('c', "图") + sf('d', "24cm")},
        {"330", "  " + sf('a', summary)},
        {"606", "0 " + sf('a', pick(kTitles, i / 2).substr(0, 6)) + sf('x', "研究")},
        {"690", "  " + sf('a', "I247.5") + sf('v', "5")},
        {"701", " 0" + sf('a', pick(kNames, i / 5)) + sf('4', "著")},
        {"801", " 0" + sf('a', "CN") + sf('b', "国家图书馆") + sf('c', "20240101")},
    };
    for (auto& f : fields)
        f.second = platform::codepage::ToGbk(platform::codepage::FromUtf8(f.second));
    std::vector<size_t> order;
    if (i % 5 == 0) {
        // The data of 330 stand first; the directory keeps tag order.
        std::rotate(fields.begin(), fields.begin() + 8, fields.begin() + 9);
        order = {1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 10, 11, 12};
    }
    return IsoRecord("00000nam0 2200000   450 ", fields, order);
}

}  // namespace marcbench
