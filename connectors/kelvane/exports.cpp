// The C exports of libKelvane.so. No exception leaves through them.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "connectors/kelvane/app.h"
#include "connectors/kelvane/checkrequest.h"
#include "connectors/kelvane/kelvane.h"
#include "connectors/kelvane/rawrequest.h"
#include "platform/codepage.h"
#include "platform/paths.h"

namespace {

using kelvane::CKelvaneApp;

std::u16string_view View(const char16_t* text) {
    return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

// Copies a text into a caller's buffer of `units`, always terminated.
void Put(char16_t* out, size_t units, std::u16string_view text) {
    if (out == nullptr || units == 0)
        return;
    size_t n = std::min(text.size(), units - 1);
    std::copy_n(text.data(), n, out);
    out[n] = u'\0';
}

}  // namespace

extern "C" KELVANE_API int HttpRequest(char16_t* result, const char16_t* request) {
    try {
        CKelvaneApp& app = CKelvaneApp::Instance();
        std::lock_guard lock(app.CallLock());
        kelvane::RawRequestSettings settings;
        settings.allow = app.AllowList();
        settings.dumpDir = platform::paths::SystemDir() / "Kelvane";
        std::u16string text;
        int rc = kelvane::PerformRequest(text, View(request), settings);
        Put(result, KELVANE_HTTP_RESULT_UNITS, text);
        return rc;
    } catch (...) {
        Put(result, KELVANE_HTTP_RESULT_UNITS, u"fail");
        return 0;
    }
}

extern "C" KELVANE_API int CheckDuplicate(char16_t* result, const char16_t* query) {
    try {
        // No library-wide lock: the plug-in table, the kept connection and each
        // plug-in's calls guard themselves, so a check that waits on a slow
        // OPAC holds up nobody else.
        CKelvaneApp& app = CKelvaneApp::Instance();
        kelvane::CCheckRequest check{std::u16string(View(query))};
        if (check.Check(app.MakeCheckContext()) != 0) {
            Put(result, KELVANE_CHECK_RESULT_UNITS, u"fail");
            return -1;
        }
        Put(result, KELVANE_CHECK_RESULT_UNITS, platform::codepage::FromGbk(check.result()));
        return 0;
    } catch (...) {
        Put(result, KELVANE_CHECK_RESULT_UNITS, u"fail");
        return -1;
    }
}

extern "C" KELVANE_API int ServMain(ServConn* conn, const char* data, int length) {
    try {
        // Safe on several threads at once for different connections (the
        // service host serves them from a pool); one record is never passed
        // to two calls at a time.
        CKelvaneApp& app = CKelvaneApp::Instance();
        auto check = [&app](std::u16string_view query) -> std::string {
            kelvane::CCheckRequest request{std::u16string(query)};
            if (request.Check(app.MakeCheckContext()) != 0)
                return "fail";
            return request.result();
        };
        return kelvane::ServeRequest(conn, data, length, check, [] { return std::time(nullptr); });
    } catch (...) {
        return SERVMAIN_REFUSED;
    }
}

extern "C" KELVANE_API int Config(void* /*reserved*/, int* first, int* second) {
    // The host's settings for this service: at most 200 connections at once,
    // and 600 seconds before an idle connection is closed.
    if (first != nullptr)
        *first = 200;
    if (second != nullptr)
        *second = 600;
    return 0;
}
