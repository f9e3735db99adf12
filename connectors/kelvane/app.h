// The library's process-wide state: where Kelvane lies, its settings file,
// the loaded plug-ins, and the lock that keeps raw HTTP requests one at a time.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "connectors/kelvane/checkrequest.h"
#include "connectors/kelvane/destination.h"
#include "connectors/kelvane/plugins.h"

namespace kelvane {

class CKelvaneApp {
public:
    /// \brief The one application object (created on first use).
    static CKelvaneApp& Instance();

    /// \brief Kelvane's folder: $OSTREL_APP_DIR when set, else the folder of
    /// the loaded library. Plug-ins, their signatures and Kelvane.ini lie here.
    std::filesystem::path Folder() const;
    std::filesystem::path IniPath() const { return Folder() / "Kelvane.ini"; }

    /// \brief [HttpRequest] Allow: destinations web-page script may reach even
    /// when they are not public.
    std::vector<AllowEntry> AllowList() const;

    /// \brief [Provisioning] Host, Port and TrustAnchor (a file of public keys,
    /// by default Kelvane.pub in Kelvane's folder), with the plug-in table.
    CheckContext MakeCheckContext();

    PluginTable& Plugins() { return plugins_; }

    /// \brief Serialises raw HTTP requests (web-page script's calls).
    std::mutex& CallLock() { return callLock_; }

private:
    CKelvaneApp() = default;
    std::mutex callLock_;
    PluginTable plugins_;
};

}  // namespace kelvane
