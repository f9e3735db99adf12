/*
 * Supplies the built-in Z39.50 target and overlays it with what the configuration file carries.
 * The caller fills the target first, since attributes that are absent leave its fields alone.
 */
#include "bridge/config.h"

#include <pugixml.hpp>

#include "platform/codepage.h"
#include "platform/protect.h"

namespace fennwick {
namespace {

namespace cp = platform::codepage;

// Presence decides, not content: an attribute that is present but empty clears the value, while an
// absent one keeps it.
void TakeAttribute(const pugi::xml_node& node, const char* name, std::u16string& value) {
    if (const pugi::xml_attribute a = node.attribute(name))
        value = cp::FromUtf8(a.value());
}

}  // namespace

ZTarget DefaultZTarget() {
    return {u"z3950.loc.gov:7090", u"Voyager", u"", u""};
}

bool ReadZTarget(const std::filesystem::path& configFile, ZTarget& target) {
    pugi::xml_document doc;
    // The client writes the file as UTF-16LE with a byte-order mark; the
    // parser takes the encoding from the mark, else UTF-8.
    if (!doc.load_file(configFile.c_str(), pugi::parse_default, pugi::encoding_auto))
        return false;
    const pugi::xml_node root = doc.document_element();
    if (!root)
        return false;
    // A well-formed file without ZServer counts as success, and the caller goes on with the values
    // it passed in.
    const pugi::xml_node server = root.child("ZServer");
    if (!server)
        return true;
    TakeAttribute(server, "RemoteHost", target.remoteHost);
    TakeAttribute(server, "Database", target.database);
    TakeAttribute(server, "User", target.user);
    if (const pugi::xml_attribute a = server.attribute("Password")) {
        const std::string stored = a.value();
        target.password = stored.empty() ? std::u16string() : platform::protect::Unprotect(stored);
    }
    return true;
}

}  // namespace fennwick
