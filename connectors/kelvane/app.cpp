/*
 * Gathers what a duplicate check needs from the environment and the settings file. Folder is the
 * root of it: the ini path and a relative key file both derive from it. Settings are read anew on
 * each call, while the plug-in table lives in the single instance.
 */
#include "connectors/kelvane/app.h"

#include <cstdlib>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace kelvane {

CKelvaneApp& CKelvaneApp::Instance() {
    static CKelvaneApp app;
    return app;
}

std::filesystem::path CKelvaneApp::Folder() const {
    if (const char* dir = std::getenv("OSTREL_APP_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    // The address of a function in this library tells ModuleDirOf which module to look for.
    std::filesystem::path own =
        platform::paths::ModuleDirOf(reinterpret_cast<const void*>(&CKelvaneApp::Instance));
    return own.empty() ? platform::paths::ExeDir() : own;
}

std::vector<AllowEntry> CKelvaneApp::AllowList() const {
    std::u16string text = platform::profile::GetString(IniPath(), u"HttpRequest", u"Allow", u"");
    return ParseAllowList(platform::codepage::ToUtf8(text));
}

CheckContext CKelvaneApp::MakeCheckContext() {
    namespace profile = platform::profile;
    CheckContext c;
    c.folder = Folder();
    c.ini = IniPath();
    // Points to the instance's own table, so every context shares it.
    c.plugins = &plugins_;
    c.provision.folder = c.folder;
    c.provision.ini = c.ini;
    c.provision.host = platform::codepage::ToUtf8(profile::GetString(
        c.ini, u"Provisioning", u"Host", platform::codepage::Widen(KELVANE_PROVISION_HOST)));
    c.provision.port = profile::GetInt(c.ini, u"Provisioning", u"Port", 80);
    std::u16string anchor = profile::GetString(c.ini, u"Provisioning", u"TrustAnchor", u"");
    std::filesystem::path anchorPath =
        anchor.empty() ? c.folder / "Kelvane.pub"
                       : std::filesystem::path(platform::codepage::ToUtf8(anchor));
    // A relative TrustAnchor counts from Kelvane's folder, not from the working directory.
    if (anchorPath.is_relative())
        anchorPath = c.folder / anchorPath;
    c.provision.keys = LoadTrustAnchor(anchorPath);
    return c;
}

}  // namespace kelvane
