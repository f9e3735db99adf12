/*
 * Exposes the duplicate checks and the download hand-over to script by name. openUrl picks a check
 * from Kelvane.ini; the Z39.50 route builds a PQF query and passes it to the shared CFennwickApp,
 * while the connector routes call a named function in a library kept by this object. Failures of
 * the checks reach the caller as result texts, so script has to compare the returned string.
 */
#include "bridge/checkdup.h"

#include "bridge/app.h"
#include "bridge/launch.h"
#include "bridge/pqf.h"
#include "connectors/kelvane/kelvane.h"
#include "platform/profile.h"

namespace fennwick {

namespace com = platform::com;

namespace {

// IKx5200's CheckDuplicate writes at most this many units with the terminator.
constexpr size_t kKx5200ResultUnits = 128;

// The check methods that Kelvane.ini [Kelvane] Default selects for openUrl.
enum CheckMethod { kZ3950 = 0, kKelvane = 1, kSru = 2 };

}  // namespace

CCheckDup::CCheckDup(com::ModuleLock& module) : DispatchObject(module) {}

std::span<const com::DispEntry<CCheckDup>> CCheckDup::Methods() {
    // Static storage is needed because the returned span only points at the table and is used
    // after this call ends.
    static constexpr com::DispEntry<CCheckDup> table[] = {
        com::Method<&CCheckDup::ifExist>(u"ifExist"),
        com::Method<&CCheckDup::openUrl>(u"openUrl"),
        com::Method<&CCheckDup::sru>(u"sru"),
        com::Method<&CCheckDup::z3950>(u"z3950"),
        com::Method<&CCheckDup::downLoad>(u"downLoad"),
        com::Method<&CCheckDup::sendHttpRequest>(u"sendHttpRequest"),
        com::Method<&CCheckDup::kx5200>(u"kx5200"),
    };
    return table;
}

int32_t CCheckDup::ifExist() {
    return 1;
}

// GetInt gets kZ3950 as its default, so a missing setting selects the Z39.50 check. A number
// outside the enum, such as 7, gives an empty string.
std::u16string CCheckDup::openUrl(std::u16string szUrl) {
    const auto ini = CFennwickApp::Instance().InstallDir() / "Kelvane.ini";
    switch (platform::profile::GetInt(ini, u"Kelvane", u"Default", kZ3950)) {
        case kZ3950:
            return z3950(std::move(szUrl));
        case kKelvane:
            return KelvaneCheck(szUrl);
        case kSru:
            return sru(std::move(szUrl));
        default:
            return u"";
    }
}

std::u16string CCheckDup::sru(std::u16string /*szUrl*/) {
    return u"fail";
}

std::u16string CCheckDup::z3950(std::u16string szUrl) {
    const std::u16string pqf = BuildPqf(szUrl);
    if (pqf.empty())
        return u"fail";  // nothing to search for
    return CFennwickApp::Instance().CheckZ3950(pqf);
}

// The result is 0 whether or not the launcher started, so callers cannot read success from it.
int32_t CCheckDup::downLoad(std::u16string szUrl, std::u16string szCookie, std::u16string szRefer) {
    HandOverDownload(szUrl, szCookie, szRefer);
    return 0;
}

std::u16string CCheckDup::sendHttpRequest(std::u16string szHttpRequest) {
    // Shares m_hKelvane with KelvaneCheck but calls another function with its own result size.
    // When the call yields no value the caller gets an empty string.
    return m_hKelvane
        .Call(CFennwickApp::Instance().InstallDir(), "HttpRequest", szHttpRequest,
              KELVANE_HTTP_RESULT_UNITS)
        .value_or(u"");
}

std::u16string CCheckDup::kx5200(std::u16string szUrl) {
    return m_hKx5200
        .Call(CFennwickApp::Instance().InstallDir(), "CheckDuplicate", szUrl, kKx5200ResultUnits)
        .value_or(u"faile");
}

std::u16string CCheckDup::KelvaneCheck(const std::u16string& query) {
    return m_hKelvane
        .Call(CFennwickApp::Instance().InstallDir(), "CheckDuplicate", query,
              KELVANE_CHECK_RESULT_UNITS)
        .value_or(u"");
}

void HandOverDownload(std::u16string_view url, std::u16string_view cookie,
                      std::u16string_view referer) {
    // A launcher that cannot be started is not reported to the page.
    StartLauncher(CFennwickApp::Instance().LauncherPath(), url, cookie, referer);
}

}  // namespace fennwick
