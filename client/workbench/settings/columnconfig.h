// TColumnConfig: the record grid's columns from Bin/Title.xml.
//
// The file is 8-bit text in the system code page (GBK). Every element after
// the root, whatever its tag and depth, is one column in document order; its
// attributes give caption, value source, width, alignment, data type,
// summing on merge and a format text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace drovi {

struct RColumnConfig {
    std::u16string Alias;      // "alias": the header caption
    std::u16string Fields;     // "fields": "200$a" or "%Order%"
    std::u16string Alignment;  // "alignment"
    std::u16string DataType;   // "datatype"
    int Width = 0;             // "width": 50 when not an integer
    bool Gather = false;       // "gather": "true" in any letter case
    std::u16string Format;     // "format": "0" when empty

    bool operator==(const RColumnConfig&) const = default;
};

class TColumnConfig {
public:
    /// \brief Reads and parses the file; false (and no columns) when it
    /// cannot be read.
    bool LoadFromFile(const std::filesystem::path& file);
    /// \brief Parses text already read (the lines joined with CR LF).
    void Parse(std::u16string_view text);

    int Count() const { return static_cast<int>(columns_.size()); }
    /// \brief A copy of column `index`; out of range gives the empty record
    /// (empty texts, Width 0, Gather false).
    RColumnConfig Get(int index) const;
    void Clear() { columns_.clear(); }

    /// \brief The file's text as last read.
    const std::u16string& Text() const { return text_; }

    /// \brief The "width" rule: optional blanks and sign, then only digits,
    /// within the int range; anything else gives `def`.
    static int ToIntDef(std::u16string_view text, int def);

private:
    std::u16string text_;
    std::vector<RColumnConfig> columns_;
};

}  // namespace drovi
