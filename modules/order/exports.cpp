// The provider module's exports over module-wide state: the uploader, the
// notify window and the program folder, and the texts last returned.
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "client/core/bom.h"
#include "modules/order/orderimport.h"
#include "modules/order/orderisbns.h"
#include "modules/order/provider.h"
#include "modules/order/uploader.h"
#include "modules/order/uploadrequest.h"
#include "platform/codepage.h"

namespace {

namespace fs = std::filesystem;

struct ModuleState {
    // Recursive: UploadOrder runs the event loop while it waits for the
    // connection, so the client may call another export on the same thread
    // before it returns.
    std::recursive_mutex mutex;
    std::unique_ptr<qorp::TUploader> uploader;
    // An uploader destroyed while its UploadOrder still waits; freed when that call returns.
    std::unique_ptr<qorp::TUploader> retired;
    platform::messages::Handle notifyWnd = 0;
    fs::path programDir;
    // Texts handed out; each stays valid until the next call of its export.
    std::string typeTransText;
    std::string uploadText;
    std::string cookieText;
    std::string uploadErrorText;
    // The order page's address is a constant text: every address handed out
    // stays valid for the module's life (the supplier's host is read from
    // Qorp.ini, so a changed setting adds one text and frees none).
    std::set<std::string> urlTexts;
};

ModuleState& State() {
    static ModuleState state;
    return state;
}

fs::path ProgramDir(const ModuleState& s) {
    return s.programDir.empty() ? core::GetExeDir() : s.programDir;
}

fs::path PathArg(const char* text) {
    return fs::path(text ? text : "");
}

qorp::Supplier SupplierOf(const ModuleState& s) {
    return qorp::ReadSupplier(ProgramDir(s) / "Bin" / "Qorp.ini");
}

std::string Utf8(std::u16string_view text) {
    return platform::codepage::ToUtf8(text);
}

// Runs the body of a text-returning export: nothing escapes to the caller,
// even when building the failure text itself fails (the fixed text then).
template <typename Body>
const char* Guarded(const char* fixedFailure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return fixedFailure;
    }
}

}  // namespace

QORP_EXPORT int32_t Create(int32_t window) {
    try {
        ModuleState& s = State();
        std::lock_guard lock(s.mutex);
        if (s.uploader)
            return 0;
        s.notifyWnd = window;
        s.programDir = core::GetExeDir();
        s.uploader = std::make_unique<qorp::TUploader>();
        s.uploader->NotifyWnd = window;
        // The client creates the module at its start: what imports killed
        // since the last start left behind goes now.
        qorp::RemoveImportLeftovers(s.programDir);
    } catch (...) {
        // The loader has no way to hear of it; the next UploadOrder says "not created".
    }
    return 0;
}

QORP_EXPORT bool Destroy() {
    try {
        ModuleState& s = State();
        std::lock_guard lock(s.mutex);
        if (s.uploader && s.uploader->Waiting()) {
            // Its UploadOrder is further up this thread's stack: end the wait
            // and let that call free it.
            s.uploader->Cancel();
            s.retired = std::move(s.uploader);
        }
        s.uploader.reset();
    } catch (...) {
    }
    return true;
}

QORP_EXPORT const char* TypeTrans(const char* source, const char* database, const char*) {
    return Guarded("导入失败。", [&] {
        ModuleState& s = State();
        std::lock_guard lock(s.mutex);
        try {
            const qorp::ImportResult r =
                qorp::ImportOrder(PathArg(source), PathArg(database), ProgramDir(s));
            s.typeTransText = Utf8(r.error);
        } catch (const std::exception& e) {
            s.typeTransText = std::string("导入失败: ") + e.what();
        }
        return s.typeTransText.c_str();
    });
}

QORP_EXPORT const char* UploadOrder(int32_t tag, const char* database, const char* cookie,
                                    const char*) {
    return Guarded("连接失败，请重试。", [&] {
        ModuleState& s = State();
        std::lock_guard lock(s.mutex);
        // An uploader that Destroy retired while its upload waited for the
        // connection goes once that wait is over (a call made during the wait
        // leaves it alone).
        struct Retire {
            ModuleState& s;
            ~Retire() {
                if (s.retired && !s.retired->Waiting())
                    s.retired.reset();
            }
        } retire{s};
        qorp::TUploader* up = s.uploader.get();
        if (!up) {
            s.uploadText = "请先执行Create";
            return s.uploadText.c_str();
        }
        if (up->Busy()) {
            s.uploadText = "有上传任务正在执行，请稍候再试！";
            return s.uploadText.c_str();
        }
        const fs::path dir = ProgramDir(s);
        const qorp::IsbnList list = qorp::CollectIsbns(PathArg(database), dir);
        if (!list.error.empty()) {
            s.uploadText = Utf8(list.error);
            return s.uploadText.c_str();
        }
        // An order without a checked record has nothing to order.
        if (list.isbns.empty()) {
            s.uploadText = "订单中没有已查重的记录，不能上传。";
            return s.uploadText.c_str();
        }
        // The reply is saved there; without it the window would never hear of the upload.
        std::error_code ec;
        fs::create_directories(dir / "Temp", ec);
        if (!fs::is_directory(dir / "Temp", ec)) {
            s.uploadText = "无法创建文件夹: " + (dir / "Temp").string();
            return s.uploadText.c_str();
        }
        up->Boundary = qorp::MakeBoundary();
        up->PostBody = qorp::BuildPostBody(up->Boundary, list.isbns);
        up->SaveDir = dir / "Temp";
        up->NotifyTag = tag;
        const qorp::Supplier supplier = SupplierOf(s);
        const std::string address = supplier.UploadUrl();
        up->SetTrustedCertificates(supplier.caFile);
        up->SetDeadline(supplier.timeoutMs);
        const std::string wireCookie =
            platform::codepage::ToGbk(platform::codepage::FromUtf8(cookie ? cookie : ""));
        s.uploadText = Utf8(up->Post(address, wireCookie, address));
        return s.uploadText.c_str();
    });
}

QORP_EXPORT const char* GetURL() {
    return Guarded("", [] {
        ModuleState& s = State();
        std::lock_guard lock(s.mutex);
        return s.urlTexts.insert(SupplierOf(s).OrderPageUrl()).first->c_str();
    });
}

QORP_EXPORT const char* GetCookie() {
    return Guarded("", [] {
        ModuleState& s = State();
        std::lock_guard lock(s.mutex);
        s.cookieText = s.uploader ? platform::codepage::ToUtf8(
                                        platform::codepage::FromGbk(s.uploader->GetCookieText()))
                                  : std::string();
        return s.cookieText.c_str();
    });
}

QORP_EXPORT const char* GetUploadError() {
    return Guarded("", [] {
        ModuleState& s = State();
        std::lock_guard lock(s.mutex);
        s.uploadErrorText = s.uploader ? Utf8(s.uploader->LastError()) : std::string();
        return s.uploadErrorText.c_str();
    });
}

QORP_EXPORT int32_t GetUploadTimeout() {
    try {
        ModuleState& s = State();
        std::lock_guard lock(s.mutex);
        const int ms =
            s.uploader && s.uploader->Busy() ? s.uploader->Deadline() : SupplierOf(s).timeoutMs;
        return (ms + 999) / 1000;
    } catch (...) {
        return 0;  // the client then keeps to its own limit
    }
}
