// What a supplier's records say, read by the benchmarks themselves: the
// fields of a well-formed ISO 2709 record by its directory, the value a
// subfield path takes from them, and the place of each column of the record
// template. The benchmarks check what the system stored or showed against
// these, so they read the records without the toolkit's reader.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/core/modifier.h"
#include "platform/codepage.h"

namespace bench::source {

/// One field of a record: its tag and its data bytes, without the terminator.
using Field = std::pair<std::string, std::string>;

/// \brief The fields of one record whose label, directory and lengths count
/// its bytes, in directory order.
inline std::vector<Field> FieldsOf(std::string_view record) {
    const auto number = [](std::string_view digits) {
        return static_cast<size_t>(std::atol(std::string(digits).c_str()));
    };
    std::vector<Field> fields;
    if (record.size() < 24)
        return fields;
    const size_t base = number(record.substr(12, 5));
    for (size_t at = 24; at + 12 < base && base <= record.size(); at += 12) {
        const std::string_view entry = record.substr(at, 12);
        const size_t length = number(entry.substr(3, 4));
        const size_t start = number(entry.substr(7, 5));
        if (length == 0 || base + start + length > record.size())
            break;
        fields.emplace_back(std::string(entry.substr(0, 3)),
                            std::string(record.substr(base + start, length - 1)));
    }
    return fields;
}

/// \brief Where a value is taken from: a field's tag and a subfield's code
/// (none: the control field's whole data).
struct Place {
    std::string tag, code;
    bool operator==(const Place&) const = default;

    /// \brief From a subfield path, "200$a" or "001".
    static Place Of(std::string_view path) {
        const size_t dollar = path.find('$');
        if (dollar == std::string_view::npos)
            return {std::string(path), ""};
        return {std::string(path.substr(0, dollar)), std::string(path.substr(dollar + 1))};
    }
};

/// \brief The value at `place`: the first subfield of its code in the first
/// field of its tag, or that field's whole data; empty when there is none.
inline std::string ValueAt(const std::vector<Field>& fields, const Place& place) {
    for (const auto& [tag, data] : fields) {
        if (tag != place.tag)
            continue;
        if (place.code.empty())
            return data;
        const std::string mark = "\x1F" + place.code;
        const size_t from = data.find(mark);
        if (from == std::string::npos)
            return {};
        const size_t begin = from + mark.size();
        return data.substr(begin, data.find('\x1F', begin) - begin);
    }
    return {};
}

/// The import stamps every record it stores as not yet checked for
/// duplicates: this value at this path.
inline constexpr std::u16string_view kStampPath = u"960$v";
inline constexpr std::u16string_view kStamp = u"未查重";

/// One column of the record template and the place its value comes from.
struct Column {
    std::string name;  // UTF-8
    Place place;
};

/// \brief The columns of the record template `file`, in the order in which
/// the store makes them.
inline std::vector<Column> TemplateColumns(const std::filesystem::path& file) {
    core::TModifier m;
    m.LoadTemplate(file);
    m.BuildColumnsFromTemplate();
    const core::TParse& t = m.TemplateParse();
    std::vector<Column> columns;
    for (int i = 0; i < m.IndexCount(); ++i) {
        const core::TIndex index = m.GetIndex(i);
        const core::TRecordField leaf = t.GetNodeByPath(index.Path);
        const core::TRecordField parent = t.GetNodeById(leaf.ParentId);
        const bool control = parent.Tag != u"field";
        namespace cp = platform::codepage;
        columns.push_back({cp::ToUtf8(index.Column),
                           {cp::ToUtf8(control ? leaf.Name : parent.Name),
                            control ? "" : cp::ToUtf8(leaf.Name)}});
    }
    return columns;
}

}  // namespace bench::source
