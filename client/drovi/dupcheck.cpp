#include "client/drovi/dupcheck.h"

#include <dlfcn.h>

#include <condition_variable>

#include "client/core/bom.h"
#include "client/core/dataaccess.h"
#include "client/core/mrcfield.h"
#include "client/workbench/zoomdriver/uzoom.h"
#include "platform/codepage.h"
#include "platform/errortext.h"
#include "platform/fsutil.h"
#include "zoom/ids.h"

namespace drovi {
namespace fs = std::filesystem;
namespace cp = platform::codepage;

std::u16string_view StatusWord(Verdict verdict) {
    switch (verdict) {
        case Verdict::NoDuplicate:
            return kStatusChecked;
        case Verdict::Suspected:
            return kStatusSuspected;
        case Verdict::NotChecked:
            break;
    }
    return {};
}

PriceError::PriceError(std::u16string_view price)
    : std::runtime_error("价格“" + cp::ToUtf8(price) + "”不是有效的数字") {}

double StrictPrice(std::u16string_view price) {
    // The number reader keeps digits, "-" and "."; what it keeps with a point
    // but no digit does not convert.
    bool digit = false;
    bool point = false;
    for (const char16_t c : price) {
        digit = digit || (c >= u'0' && c <= u'9');
        point = point || c == u'.';
    }
    if (point && !digit)
        throw PriceError(price);
    return core::ExtractFloat(price, 0);
}

BookKey BookKey::Of(std::u16string_view recordText) {
    return {core::GetMarcValue(recordText, core::CnmarcPaths::Title),
            core::ExtractFloat(core::GetMarcValue(recordText, core::CnmarcPaths::Price), 0)};
}

BookKey BookKey::OfOrdered(std::u16string_view recordText) {
    return {core::GetMarcValue(recordText, core::CnmarcPaths::Title),
            StrictPrice(core::GetMarcValue(recordText, core::CnmarcPaths::Price))};
}

bool CatalogueSearch::Connect(const config::ZServerSettings& server) {
    server_ = server;
    zoom_.ServerPort = server.Port;
    if (!zoom_.Connect(server.RemoteHost, server.User, server.Password))
        return false;
    zoom_.SetDatabase(server.Database);
    return true;
}

bool CatalogueSearch::Search(std::u16string_view isbn) {
    if (!zoom_.SearchIsbn(isbn))
        return false;
    // Once made again, the connection serves the records after this one too;
    // when it cannot be made, the driver is no longer connected and the
    // searches after this one are not sent.
    if (zoom_.LastError() == zoom::kErrorConnectionLost && Connect(server_))
        return zoom_.SearchIsbn(isbn) && zoom_.LastError() == 0;
    return zoom_.LastError() == 0;
}

Verdict CatalogueSearch::Check(std::u16string_view recordText, CheckNote* note) {
    const BookKey key = BookKey::OfOrdered(recordText);
    // A search that was not sent or that failed says nothing about the
    // catalogue: such a record is not marked as checked.
    if (!Search(core::GetMarcValue(recordText, core::CnmarcPaths::Isbn)))
        return Verdict::NotChecked;
    const int32_t hits = zoom_.ExaminedCount();
    if (hits < 0)
        return Verdict::NotChecked;
    // A hit that is no MARC record may be the book itself: only a hit that is
    // the same book settles the record then.
    bool unread = false;
    for (int32_t i = 0; i < hits; ++i) {
        const workbench::TZoom::Hit hit = zoom_.FetchHit(i);
        if (!hit.Marc) {
            unread = true;
            if (!hit.Text.empty() && note && note->ForeignSyntax.empty())
                note->ForeignSyntax = hit.Syntax.empty() ? kUnknownSyntax : hit.Syntax;
            if (hit.Diag.Code != 0 && note && note->Diagnostic.Code == 0)
                note->Diagnostic = hit.Diag;
            continue;
        }
        if (BookKey::Of(hit.Text) == key)
            return Verdict::Suspected;
    }
    return unread ? Verdict::NotChecked : Verdict::NoDuplicate;
}

int StatusWriter::Add(int recNo, Verdict verdict) {
    if (verdict == Verdict::NotChecked)
        return 0;
    pending_.emplace_back(recNo, std::u16string(StatusWord(verdict)));
    const bool due =
        pending_.size() >= kBatch || std::chrono::steady_clock::now() - lastWrite_ >= kInterval;
    return due ? Flush() : 0;
}

int StatusWriter::Flush() {
    lastWrite_ = std::chrono::steady_clock::now();
    if (pending_.empty())
        return 0;
    const int failed =
        store_.SetFieldValues(pending_, kStatusColumn) ? 0 : static_cast<int>(pending_.size());
    pending_.clear();
    return failed;
}

void OpenOrderStore(core::TDataAccess& store, const fs::path& order, bool templateFirst) {
    const fs::path templateFile = core::GetExeDir() / "Bin" / "cnmarc.xml";
    const std::u16string file = cp::FromUtf8(order.string());
    if (templateFirst) {
        store.LoadTemplate(templateFile);
        store.SetFileName(file);
    } else {
        store.SetFileName(file);
        store.LoadTemplate(templateFile);
    }
    store.LoadTableNames();
    store.SetTableName(u"tbDownload");
    store.LoadColumns();
    store.Open();
    store.First();
}

std::u16string ForeignSyntaxText(std::u16string_view syntax) {
    return u"目录服务器发来的命中记录不是 MARC 记录（服务器所用格式：" + std::u16string(syntax) +
           u"），无法比较题名和价格。请在 marvo.ini 中该服务器的一节设置 Syntax=usmarc 或 "
           u"Syntax=unimarc，以取得 MARC 记录。";
}

namespace {

// Bib-1's diagnostics about the record syntax: no data in the requested
// syntax (227), record not available in it (238), syntax not supported (239).
bool IsSyntaxDiagnostic(const workbench::ZoomDiagnostic& d) {
    const bool bib1 = d.Set.empty() || cp::EqualsNoCase(d.Set, u"Bib-1");
    return bib1 && (d.Code == 227 || d.Code == 238 || d.Code == 239);
}

}  // namespace

std::u16string DiagnosticText(const workbench::ZoomDiagnostic& d) {
    std::u16string named = d.Set.empty() ? std::u16string() : d.Set + u" ";
    named += cp::FromUtf8(std::to_string(d.Code));
    if (!d.Message.empty())
        named += u" " + d.Message;
    if (!d.AddInfo.empty())
        named += u"（" + d.AddInfo + u"）";
    std::u16string text = u"目录服务器没有发来命中记录，而是发来诊断“" + named + u"”。";
    if (!IsSyntaxDiagnostic(d))
        return text;
    if (d.RequestedSyntax.empty()) {
        text +=
            u"服务器不能按所请求的格式提供记录；marvo.ini 中该服务器的一节没有设置 Syntax，"
            u"请设置为该服务器所提供的 MARC 格式（usmarc 或 unimarc）。";
    } else {
        text += u"服务器不能按 marvo.ini 中该服务器一节所设的 Syntax=" + d.RequestedSyntax +
                u" 提供记录，请把 Syntax 改为该服务器所提供的 MARC 格式（usmarc 或 unimarc）。";
    }
    return text;
}

std::u16string FinishedText(int notChecked, std::u16string_view foreignSyntax,
                            const workbench::ZoomDiagnostic& diagnostic) {
    std::u16string text(kFinishedText);
    if (notChecked > 0) {
        text += u"\n" + cp::FromUtf8(std::to_string(notChecked)) +
                u" 条记录未能查重（检索失败或命中记录无法读取），其状态未改变，订单留在原处。";
    }
    if (!foreignSyntax.empty())
        text += u"\n" + ForeignSyntaxText(foreignSyntax);
    if (diagnostic.Code != 0)
        text += u"\n" + DiagnosticText(diagnostic);
    return text;
}

std::u16string InParentheses(const std::error_code& cause) {
    if (!cause)
        return {};
    return u"（" + cp::FromUtf8(platform::errortext::UserText(cause)) + u"）";
}

std::u16string UnsavedText(int unsaved, std::u16string_view order, const std::error_code& cause) {
    return cp::FromUtf8(std::to_string(unsaved)) + u" 条记录的查重结果无法保存到订单文件 " +
           std::u16string(order) + InParentheses(cause) +
           u"，这些记录的状态未改变，订单留在原处。腾出磁盘空间，或使订单所在的文件夹可以写入后，"
           u"再次查重即可。";
}

namespace {

// After a move that failed with `ec`: true when it left its copy at `target`
// beside `order`. A failed deletion of the source is the only failure that
// does; a target that was there before (`targetWasThere`) is never taken for
// that copy, whatever error the move gave, so it is never removed.
bool LeftACopy(const std::error_code& ec, const fs::path& order, const fs::path& target,
               bool targetWasThere) {
    std::error_code exists;
    return ec && !targetWasThere && ec != std::errc::file_exists && fs::exists(target, exists) &&
           fs::exists(order, exists);
}

}  // namespace

Transfer TransferOrder(const fs::path& order, const fs::path& folder, TransferKind kind) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return {TransferResult::CopyFailed, ec};
    const fs::path target = folder / order.filename();
    // Anything at the target, or a target that cannot be looked at, counts
    // as there before.
    std::error_code probe;
    const bool targetWasThere =
        fs::symlink_status(target, probe).type() != fs::file_type::not_found;
    if (kind == TransferKind::Copy) {
        ec = platform::fsutil::CopyNoReplace(order, target);
    } else {
        // A rename moves at once: a move cut short leaves the order in one
        // folder and no copy half made. Across file systems the order is
        // copied and the source deleted after a check; where the source
        // folder refuses the rename, an order to be filed is moved so too.
        ec = platform::fsutil::MoveNoReplace(order, target);
        if (kind == TransferKind::File && !LeftACopy(ec, order, target, targetWasThere) &&
            (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
             ec == std::errc::read_only_file_system))
            ec = platform::fsutil::CopyThenDelete(order, target);
    }
    if (!ec)
        return {};
    if (ec == std::errc::file_exists)
        return {TransferResult::TargetExists, ec};
    if (kind == TransferKind::Copy || !LeftACopy(ec, order, target, targetWasThere))
        return {TransferResult::CopyFailed, ec};
    if (kind == TransferKind::File)
        return {TransferResult::SourceKept, ec};
    // A move that did not happen leaves the order where it was and nowhere else.
    std::error_code undo;
    fs::remove(target, undo);
    if (!undo)
        return {TransferResult::CopyFailed, ec};
    return {TransferResult::BothKept, ec, undo};
}

struct SearchWorker::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
    bool busy = false;  // a job, or the freeing of what it held, is under way
};

namespace {

// A thread left running a job comes back into this library's code when the
// job ends: from then on the library is never unloaded.
void KeepThisLibraryLoaded() {
    static const bool kept = [] {
        Dl_info self{};
        if (::dladdr(reinterpret_cast<const void*>(&KeepThisLibraryLoaded), &self) == 0 ||
            self.dli_fname == nullptr)
            return false;
        return ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }();
    static_cast<void>(kept);
}

}  // namespace

SearchWorker::SearchWorker()
    : queue_(std::make_shared<Queue>()), thread_([queue = queue_] {
          for (;;) {
              std::function<void()> job;
              {
                  std::unique_lock lock(queue->mutex);
                  queue->busy = false;
                  queue->wake.wait(lock, [&] { return queue->stop || !queue->jobs.empty(); });
                  if (queue->stop)
                      return;
                  job = std::move(queue->jobs.front());
                  queue->jobs.pop_front();
                  queue->busy = true;
              }
              job();
              job = nullptr;  // what the job held is freed here, while still busy
          }
      }) {}

SearchWorker::~SearchWorker() {
    bool busy = false;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stop = true;
        queue_->jobs.clear();
        busy = queue_->busy;
    }
    queue_->wake.notify_one();
    if (!busy) {
        thread_.join();  // it takes no job any more: it ends at once
        return;
    }
    KeepThisLibraryLoaded();
    thread_.detach();
}

void SearchWorker::Post(std::function<void()> job) {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
    }
    queue_->wake.notify_one();
}

}  // namespace drovi
