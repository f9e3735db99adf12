/*
 * Moves the server settings between a TMoon document and ZServerSettings, and supplies the default
 * document. The password is unprotected on reading and protected on writing, so callers handle
 * clear text while the document holds the stored form. Nothing here loads or saves the file;
 * ConfigFile only names it.
 */
#include "client/workbench/settings/config.h"

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/protect.h"

namespace drovi::config {
namespace cp = platform::codepage;

std::filesystem::path ConfigFile() {
    return platform::paths::AppDir() / "Bin" / "Config.xml";
}

std::u16string ProtectPassword(std::u16string_view password) {
    // Protect is skipped, so an unset password is stored as an empty attribute, which
    // UnprotectPassword likewise returns as empty.
    if (password.empty())
        return {};
    return cp::Widen(platform::protect::Protect(password));
}

std::u16string UnprotectPassword(std::u16string_view stored) {
    if (stored.empty())
        return {};
    // Protected values are pure base64; anything else is handed over as UTF-8
    // and comes back unchanged.
    return platform::protect::Unprotect(cp::ToUtf8(stored));
}

ZServerSettings ReadZServer(const TMoon& doc) {
    ZServerSettings s;
    s.RemoteHost = doc.GetAttribute(kZServerPath, u"RemoteHost");
    s.Port = doc.GetAttribute(kZServerPath, u"Port");
    s.Database = doc.GetAttribute(kZServerPath, u"Database");
    s.User = doc.GetAttribute(kZServerPath, u"User");
    s.Password = UnprotectPassword(doc.GetAttribute(kZServerPath, u"Password"));
    return s;
}

void WriteZServer(TMoon& doc, const ZServerSettings& settings) {
    // Done before the document is touched, because a throw between the SetAttribute calls would
    // leave it half changed.
    const std::u16string stored = ProtectPassword(settings.Password);
    // SetAttribute takes no path, so the node has to be selected first; the reads name the path in
    // each call.
    doc.SelectNode(kZServerPath);
    doc.SetAttribute(u"RemoteHost", settings.RemoteHost);
    doc.SetAttribute(u"Port", settings.Port);
    doc.SetAttribute(u"Database", settings.Database);
    doc.SetAttribute(u"User", settings.User);
    doc.SetAttribute(u"Password", stored);
}

std::u16string DefaultConfigXml() {
    TMoon doc;
    doc.SetXml(
        u"<Config><Homepage>about:blank</Homepage>"
        u"<ZServer RemoteHost=\"z3950.example.org\" Port=\"210\" Database=\"Default\" "
        u"User=\"\" Password=\"\"/></Config>");
    return doc.GetXml();
}

bool EnsureDefaultElements(TMoon& doc) {
    // A single node is enough to keep the document as it is, even if the ZServer element is
    // absent.
    if (doc.Count() > 0)
        return false;
    doc.SetXml(DefaultConfigXml());
    return true;
}

}  // namespace drovi::config
