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
    std::filesystem::path own =
        platform::paths::ModuleDirOf(reinterpret_cast<const void*>(&CKelvaneApp::Instance));
    return own.empty() ? platform::paths::ExeDir() : own;
}

std::vector<AllowEntry> CKelvaneApp::AllowList() const {
    std::u16string text = platform::profile::GetString(IniPath(), u"HttpRequest", u"Allow", u"");
    return ParseAllowList(platform::codepage::ToUtf8(text));
}

}  // namespace kelvane
