#include "zoom/query.h"

#include <pugixml.hpp>

#include "platform/codepage.h"

namespace zoom {
namespace cp = platform::codepage;

namespace {
// The table is small configuration; anything larger is not ours.
constexpr std::uintmax_t kMaxTableSize = 4u << 20;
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
    AccessPoints t;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxTableSize)
        return t;
    t.impl_->loaded = static_cast<bool>(t.impl_->doc.load_file(file.c_str()));
    if (!t.impl_->loaded)
        t.impl_->doc.reset();
    return t;
}

AccessPoints AccessPoints::FromText(std::string_view xml) {
    AccessPoints t;
    t.impl_->loaded = static_cast<bool>(t.impl_->doc.load_buffer(xml.data(), xml.size()));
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
