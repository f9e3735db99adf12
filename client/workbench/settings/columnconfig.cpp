/*
 * Turns the column file into a list of RColumnConfig records. LoadFromFile reads the bytes, evens
 * out the line ends, decodes the text from GBK, keeps it in text_ and hands it to Parse, which
 * rebuilds columns_ from the elements. Parse can also be called alone and then leaves text_ as it
 * was.
 */
#include "client/workbench/settings/columnconfig.h"

#include <climits>

#include "client/workbench/settings/moon.h"
#include "platform/codepage.h"
#include "platform/fsutil.h"

namespace drovi {
namespace cp = platform::codepage;

namespace {
constexpr size_t kMaxTitleFile = 4 * 1024 * 1024;
}

bool TColumnConfig::LoadFromFile(const std::filesystem::path& file) {
    // Cleared before the read, so a failed load leaves nothing of the previous file.
    columns_.clear();
    text_.clear();
    const std::optional<std::string> bytes = platform::fsutil::ReadFile(file, kMaxTitleFile);
    if (!bytes)
        return false;
    // Read as lines and joined again with CR LF after each line.
    std::string joined;
    joined.reserve(bytes->size() + bytes->size() / 16 + 2);
    size_t i = 0;
    while (i < bytes->size()) {
        size_t e = i;
        // Splitting before decoding works because no byte of a GBK double-byte character equals CR
        // or LF.
        while (e < bytes->size() && (*bytes)[e] != '\r' && (*bytes)[e] != '\n')
            ++e;
        joined.append(*bytes, i, e - i);
        joined += "\r\n";
        // At most one CR and then one LF are taken, so CR LF ends one line, while LF LF ends two.
        // A last line without an ending gains one.
        if (e < bytes->size() && (*bytes)[e] == '\r')
            ++e;
        if (e < bytes->size() && (*bytes)[e] == '\n')
            ++e;
        i = e;
    }
    text_ = cp::FromGbk(joined);
    Parse(text_);
    return true;
}

void TColumnConfig::Parse(std::u16string_view text) {
    columns_.clear();
    TMoon doc;
    doc.SetXml(text);
    // Starts at 1 because node 0 is the root, which is not a column.
    for (int i = 1; i < doc.Count(); ++i) {
        const std::u16string attrs = doc.GetNodeByIndex(i).Attributes;
        RColumnConfig c;
        c.Alias = TMoon::AttributeValue(attrs, u"alias");
        c.Fields = TMoon::AttributeValue(attrs, u"fields");
        c.Width = ToIntDef(TMoon::AttributeValue(attrs, u"width"), 50);
        c.Alignment = TMoon::AttributeValue(attrs, u"alignment");
        c.DataType = TMoon::AttributeValue(attrs, u"datatype");
        c.Gather = cp::AsciiLower(TMoon::AttributeValue(attrs, u"gather")) == u"true";
        c.Format = TMoon::AttributeValue(attrs, u"format");
        if (c.Format.empty())
            c.Format.push_back(u'0');
        columns_.push_back(std::move(c));
    }
}

RColumnConfig TColumnConfig::Get(int index) const {
    if (index < 0 || index >= Count())
        return {};
    return columns_[static_cast<size_t>(index)];
}

int TColumnConfig::ToIntDef(std::u16string_view text, int def) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    // Empty text, blanks alone or a lone sign end here.
    if (i == text.size())
        return def;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return def;
        v = v * 10 + (text[i] - u'0');
        // Checked after each digit, so v stays small enough that the next multiplication cannot
        // overflow. The extra 1 lets 2147483648 through for "-2147483648"; without the minus sign
        // the range check below rejects it.
        if (v > static_cast<long long>(INT_MAX) + 1)
            return def;
    }
    if (negative)
        v = -v;
    if (v > INT_MAX || v < INT_MIN)
        return def;
    return static_cast<int>(v);
}

}  // namespace drovi
