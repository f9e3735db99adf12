#include "zoom/query.h"

#include <pugixml.hpp>

#include <charconv>
#include <fstream>

#include "platform/codepage.h"

namespace zoom {
namespace cp = platform::codepage;

namespace {
// The table is small configuration; anything larger is not ours.
constexpr std::uintmax_t kMaxTableSize = 4u << 20;

// Encoding names an XML declaration may give, as code pages. UTF-8 and
// UTF-16 are not listed: the parser reads them itself.
struct NamedCodePage {
    std::string_view name;
    int codePage;
};
constexpr NamedCodePage kEncodings[] = {
    {"gb2312", 936},        {"gbk", 936},         {"cp936", 936},        {"x-gbk", 936},
    {"euc-cn", 936},        {"windows-936", 936}, {"gb18030", 54936},    {"big5", 950},
    {"cp950", 950},         {"shift_jis", 932},   {"euc-kr", 51949},     {"euc-jp", 51932},
    {"iso-8859-1", 28591},  {"latin1", 28591},    {"iso-8859-2", 28592}, {"iso-8859-5", 28595},
    {"iso-8859-15", 28605}, {"koi8-r", 20866},    {"us-ascii", 20127},
};

// The code page of the encoding the document's declaration names; 0 when it
// names none, or one the parser reads by itself (UTF-8, UTF-16), or one we do
// not know.
int DeclaredCodePage(std::string_view bytes) {
    if (bytes.substr(0, 5) != "<?xml")
        return 0;  // no declaration, or a byte-order mark the parser reads
    const std::string_view decl = bytes.substr(0, bytes.find("?>"));
    const size_t key = decl.find("encoding");
    if (key == std::string_view::npos)
        return 0;
    size_t at = decl.find_first_not_of(" \t\r\n=", key + 8);
    if (at == std::string_view::npos || (decl[at] != '"' && decl[at] != '\''))
        return 0;
    const size_t end = decl.find(decl[at], at + 1);
    if (end == std::string_view::npos)
        return 0;
    const std::string name = cp::AsciiLower(decl.substr(at + 1, end - at - 1));
    for (const NamedCodePage& e : kEncodings) {
        if (e.name == name)
            return e.codePage;
    }
    // windows-N, cpN
    for (std::string_view prefix : {"windows-", "cp"}) {
        if (name.rfind(prefix, 0) == 0) {
            int n = 0;
            const std::string_view digits = std::string_view(name).substr(prefix.size());
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            if (ec == std::errc() && p == digits.data() + digits.size() && n != cp::kUtf8 &&
                cp::IsKnown(n))
                return n;
        }
    }
    return 0;
}

}  // namespace

struct AccessPoints::Impl {
    pugi::xml_document doc;
    bool loaded = false;
};

AccessPoints::AccessPoints() : impl_(std::make_unique<Impl>()) {}
AccessPoints::~AccessPoints() = default;
AccessPoints::AccessPoints(AccessPoints&&) noexcept = default;
AccessPoints& AccessPoints::operator=(AccessPoints&&) noexcept = default;

AccessPoints AccessPoints::Load(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxTableSize)
        return AccessPoints();
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return AccessPoints();
    return FromText(bytes);
}

AccessPoints AccessPoints::FromText(std::string_view xml) {
    AccessPoints t;
    // A document in an 8-bit encoding other than UTF-8 (the access-point
    // names are usually Chinese, in GB2312 or GBK) is decoded by the encoding
    // its declaration names; UTF-8 and UTF-16 the parser reads itself.
    pugi::xml_parse_result parsed;
    if (const int codePage = DeclaredCodePage(xml); codePage != 0) {
        const std::string utf8 = cp::ToUtf8(cp::Decode(xml, codePage));
        parsed = t.impl_->doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default,
                                          pugi::encoding_utf8);
    } else {
        parsed = t.impl_->doc.load_buffer(xml.data(), xml.size());
    }
    t.impl_->loaded = static_cast<bool>(parsed);
    if (!t.impl_->loaded)
        t.impl_->doc.reset();
    return t;
}

bool AccessPoints::HasRoot() const {
    return impl_->loaded && impl_->doc.document_element();
}

std::optional<std::u16string> AccessPoints::UseAttribute(std::u16string_view accessPoint) const {
    // An access point holding a double quote matches nothing, by definition of the table.
    if (!HasRoot() || accessPoint.empty() || accessPoint.find(u'"') != std::u16string_view::npos)
        return std::nullopt;
    const std::string wanted = cp::ToUtf8(accessPoint);
    pugi::xml_node found;
    const pugi::xpath_node_set items = impl_->doc.select_nodes("//item");
    for (const char* attr : {"name", "uni_name", "comment"}) {
        for (const pugi::xpath_node& n : items) {
            const pugi::xml_attribute a = n.node().attribute(attr);
            if (a && wanted == a.value()) {
                found = n.node();
                break;
            }
        }
        if (found)
            break;
    }
    if (!found)
        return std::nullopt;
    const pugi::xml_attribute value = found.attribute("value");
    if (!value)
        return std::nullopt;
    const std::string_view v = value.value();
    if (v.empty() || v.size() > 9)
        return std::nullopt;
    for (char c : v) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return cp::FromUtf8(v);
}

std::u16string QuotePqfTerm(std::u16string_view term) {
    std::u16string out = u"\"";
    for (char16_t c : term) {
        if (c == u'\\' || c == u'"')
            out.push_back(u'\\');
        out.push_back(c);
    }
    out.push_back(u'"');
    return out;
}

std::u16string BuildSearchQuery(const AccessPoints& table, std::u16string_view accessPoint,
                                std::u16string_view term) {
    std::u16string plain;
    for (char16_t c : term) {
        if (c != u'"')
            plain.push_back(c);
    }
    if (auto use = table.UseAttribute(accessPoint)) {
        return u"@attr 1=" + *use + u" " + QuotePqfTerm(plain);
    }
    return QuotePqfTerm(plain);
}

}  // namespace zoom
