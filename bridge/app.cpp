/*
 * Finds the application folder and launcher, loads the Z39.50 target, and answers duplicate
 * queries over one shared connection. InitInstance stores what it found under mutex_ and raises
 * targetLoads_. CheckZ3950 compares that counter with the load it last used and, when they differ,
 * copies the target and drops the connected state. ConnectZoom and SearchOnce then work on the
 * copy under zoomMutex_.
 */
#include "bridge/app.h"

#include "bridge/ids.h"
#include "platform/codepage.h"
#include "platform/com/registry.h"
#include "platform/com/server.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace fennwick {

namespace cp = platform::codepage;
namespace fs = std::filesystem;
namespace registry = platform::registry;

namespace {

// The gateway's error code for a connection that was lost.
constexpr int32_t kConnectionLost = 10004;
// Longest user name or password taken from marvo.ini.
constexpr size_t kMaxMarvoValue = 128;

// A registered server path such as C:\App\x.dll gives C:\App. A missing or empty value, or a bare
// file name, gives an empty path, which sends InitInstance to its fallback.
fs::path RegisteredFolder() {
    const auto value = registry::GetValue(
        registry::Join({registry::kClassesRoot, u"CLSID",
                        platform::com::FormatGuidU16(CLSID_CheckDup), u"InProcServer32"}));
    if (!value || value->empty())
        return {};
    const fs::path folder = fs::path(cp::ToUtf8(*value)).parent_path();
    if (folder.empty())
        return {};
    std::error_code ec;
    const fs::path full = fs::weakly_canonical(folder, ec);
    return ec ? folder : full;
}

// The launcher in `dir`, its name compared without regard to case.
fs::path FindLauncher(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_regular_file(dir / kLauncherName, ec))
        return dir / kLauncherName;
    // Reached when the exact name missed, as it can on a case-sensitive file system. A folder that
    // cannot be read sets ec, which skips the loop and gives an empty path.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (cp::EqualsNoCase(it->path().filename().string(), kLauncherName) &&
            it->is_regular_file(ec))
            return it->path();
    }
    return {};
}

std::u16string Limited(std::u16string text) {
    if (text.size() > kMaxMarvoValue)
        text.resize(kMaxMarvoValue);
    return text;
}

}  // namespace

CFennwickApp& CFennwickApp::Instance() {
    static CFennwickApp app;
    return app;
}

CFennwickApp::CFennwickApp() : target_(DefaultZTarget()), zoomTarget_(DefaultZTarget()) {}

bool CFennwickApp::InitInstance() {
    std::lock_guard lock(mutex_);
    initialised_ = false;
    ++targetLoads_;  // the next check connects afresh: the target may have changed

    fs::path dir = RegisteredFolder();
    std::error_code ec;
    if (dir.empty() || !fs::exists(dir / kModuleFileName, ec)) {
        // The address of a function in this library identifies the loaded module, so the folder is
        // found even when the registration is absent or stale.
        dir = platform::com::ModulePathOf(reinterpret_cast<const void*>(&CFennwickApp::Instance))
                  .parent_path();
    }
    m_strInstallDir = dir;
    m_strConfigPath = dir / "Bin" / "Config.xml";

    launcher_ = FindLauncher(dir);
    if (launcher_.empty())
        return false;

    // Starting from the defaults rather than target_ keeps an attribute dropped from the file from
    // living on from an earlier load. After a failed read target_ stays as it was.
    ZTarget target = DefaultZTarget();
    if (!ReadZTarget(m_strConfigPath, target))
        return false;
    target_ = std::move(target);
    initialised_ = true;
    return true;
}

bool CFennwickApp::Initialised() const {
    std::lock_guard lock(mutex_);
    return initialised_;
}

fs::path CFennwickApp::InstallDir() const {
    std::lock_guard lock(mutex_);
    return m_strInstallDir;
}

fs::path CFennwickApp::LauncherPath() const {
    std::lock_guard lock(mutex_);
    return launcher_;
}

bool CFennwickApp::ConnectZoom(bool force) {
    if (!m_bDriversCreated) {
        // All three or none: a gateway that is not registered is tried
        // again on the next check.
        if (!m_connDriver.CreateDispatch(u"zoom.ZoomConn") ||
            !m_rsDriver.CreateDispatch(u"zoom.ZoomRs") ||
            !m_recDriver.CreateDispatch(u"zoom.ZoomRec"))
            return false;
        m_bDriversCreated = true;
    }
    if (zoomTarget_.remoteHost.empty())
        return false;
    if (m_bConnected && !force)
        return true;

    const std::u16string& host = zoomTarget_.remoteHost;
    // The section is the host without its port: host:7090 gives host. Without a colon, find
    // returns npos and substr keeps the whole text.
    const std::u16string section = host.substr(0, host.find(u':'));
    const fs::path marvo = platform::paths::SystemDir() / "marvo.ini";
    const std::u16string user =
        Limited(platform::profile::GetString(marvo, section, u"user", zoomTarget_.user));
    if (!user.empty()) {
        m_connDriver.SetOption(u"user", user);
        const std::u16string password =
            Limited(platform::profile::GetString(marvo, section, u"pass", zoomTarget_.password));
        m_connDriver.SetOption(u"password", password);
    }
    const int32_t r = m_connDriver.Connect(host, u"000");
    m_bConnected = r == 0;
    return m_bConnected;
}

// Three hits give "3 got". With no hits errno decides, and on a lost connection answer is left
// unwritten so that the caller can retry.
CFennwickApp::Outcome CFennwickApp::SearchOnce(std::u16string_view pqf, std::u16string& answer) {
    m_connDriver.SetOption(u"databaseName", zoomTarget_.database);
    m_rsDriver.Attach(m_connDriver.SearchPqf(pqf));
    const int32_t n = m_rsDriver.GetSize();
    if (n > 0) {
        answer = cp::Widen(std::to_string(n)) + u" got";
        return Outcome::Answer;
    }
    const int32_t error = m_connDriver.GetOptionLong(u"errno");
    if (error == kConnectionLost)
        return Outcome::LostConnection;
    // No hit is "none" only when the search itself succeeded.
    answer = error == 0 ? u"none" : u"fail";
    return Outcome::Answer;
}

std::u16string CFennwickApp::CheckZ3950(std::u16string_view pqf) {
    std::lock_guard lock(zoomMutex_);
    {
        // Held just for the comparison and copy, so InitInstance does not wait for a connect or
        // search. If the last check used load 1 and targetLoads_ is now 2, the new target is
        // copied.
        std::lock_guard loaded(mutex_);
        if (zoomTargetLoad_ != targetLoads_) {
            zoomTarget_ = target_;
            zoomTargetLoad_ = targetLoads_;
            m_bConnected = false;
        }
    }
    if (!m_bConnected && !ConnectZoom(false))
        return u"fail";
    std::u16string answer = u"fail";
    if (SearchOnce(pqf, answer) == Outcome::Answer)
        return answer;
    // SearchOnce leaves m_bConnected true when the connection is lost, so without force
    // ConnectZoom would return early and the retry would use the dead connection.
    if (!ConnectZoom(true))
        return u"fail";
    if (SearchOnce(pqf, answer) == Outcome::Answer)
        return answer;
    return u"fail";
}

}  // namespace fennwick
