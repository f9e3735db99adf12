// ISO 2709 records of test orders (UTF-8 text), for tests and benchmarks
// that import them with the order module.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace drovi::testing {

/// \brief One ISO 2709 record (UTF-8 text) from (tag, content) pairs; a data
/// field's content holds its indicators and subfields already.
inline std::string IsoRecord(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string directory;
    std::string data;
    for (const auto& [tag, content] : fields) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%s%04zu%05zu", tag.c_str(), content.size() + 1,
                      data.size());
        directory += entry;
        data += content + "\x1E";
    }
    directory += "\x1E";
    const size_t base = 24 + directory.size();
    const size_t length = base + data.size() + 1;
    char leader[40];
    std::snprintf(leader, sizeof leader, "%05zunam0 22%05zu   450 ", length, base);
    return std::string(leader) + directory + data + "\x1D";
}

/// A book of a test order.
struct Book {
    std::string title;
    std::string isbn;
    std::string count = "1";
};

inline std::string BookRecord(const Book& b) {
    return IsoRecord({
        {"001", "id-" + b.isbn},
        {"010",
         "  \x1F"
         "a" +
             b.isbn +
             "\x1F"
             "dCNY25.00"},
        {"200",
         "1 \x1F"
         "a" +
             b.title +
             "\x1F"
             "f张三"},
        {"210",
         "  \x1F"
         "c出版社\x1F"
         "d2024"},
        {"960",
         "  \x1F"
         "n" +
             b.count},
    });
}

/// \brief Writes the books as one ISO 2709 file.
inline void WriteIsoFile(const std::filesystem::path& file, const std::vector<Book>& books) {
    std::ofstream out(file, std::ios::binary);
    for (const Book& b : books)
        out << BookRecord(b);
}

}  // namespace drovi::testing
