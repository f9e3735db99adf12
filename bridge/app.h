// CFennwickApp: the module's one application object. Its load-time check
// (InitInstance) finds the application folder, insists on the launcher and a
// readable Bin/Config.xml there, and takes the Z39.50 target of the
// duplicate check from that file; it keeps the gateway's drivers and the
// Z39.50 connection, which every CheckDup object of the process shares.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/config.h"
#include "bridge/zoomdrivers.h"

namespace fennwick {

class CFennwickApp {
public:
    /// \brief The object of this module (one per loaded copy of the library).
    static CFennwickApp& Instance();

    CFennwickApp();
    CFennwickApp(const CFennwickApp&) = delete;
    CFennwickApp& operator=(const CFennwickApp&) = delete;

    /// \brief The load-time check; false refuses the load. Reading is done
    /// afresh on every call, so a library loaded again checks again.
    bool InitInstance();
    bool Initialised() const;

    /// \brief The application folder: the folder of the registered server
    /// path when that folder still holds this library, else the folder of
    /// the loaded library.
    std::filesystem::path InstallDir() const;
    /// \brief The launcher file found in the application folder.
    std::filesystem::path LauncherPath() const;

    /// \brief The Z39.50 check of a PQF query: "<n> got", "none" (the search
    /// succeeded without a hit) or "fail". A lost connection is made again
    /// once and the search repeated.
    std::u16string CheckZ3950(std::u16string_view pqf);

private:
    enum class Outcome { Answer, LostConnection };

    bool ConnectZoom(bool force);  // with zoomMutex_ held
    Outcome SearchOnce(std::u16string_view pqf, std::u16string& answer);

    // mutex_ guards the folders and the target as read at load, zoomMutex_ the
    // gateway's drivers and the connection, so a hand-over never waits for a
    // search. When both are needed, zoomMutex_ comes first: the load-time
    // check runs under the COM layer's module lock and takes only mutex_,
    // while a search holds zoomMutex_ as the gateway's module is loaded.
    mutable std::mutex mutex_;
    std::mutex zoomMutex_;
    bool initialised_ = false;
    std::filesystem::path m_strInstallDir;
    std::filesystem::path m_strConfigPath;
    std::filesystem::path launcher_;
    ZTarget target_;
    unsigned targetLoads_ = 0;  // InitInstance calls; with mutex_

    // The target the connection is for, and the load it came from; with zoomMutex_.
    ZTarget zoomTarget_;
    unsigned zoomTargetLoad_ = 0;
    bool m_bConnected = false;
    bool m_bDriversCreated = false;
    CZoomConnDriver m_connDriver;
    CZoomRsDriver m_rsDriver;
    DispatchDriver m_recDriver;
};

}  // namespace fennwick
