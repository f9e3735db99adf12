#include "client/drovi/dupcheck.h"

#include <dlfcn.h>

#include <condition_variable>

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QToolButton>

#include "client/core/bom.h"
#include "client/core/dataaccess.h"
#include "client/core/mrcfield.h"
#include "client/drovi/mainwindow.h"
#include "client/drovi/orderfolders.h"
#include "client/drovi/prompts.h"
#include "client/drovi/recordgrid.h"
#include "client/drovi/step.h"
#include "client/drovi/upload.h"
#include "client/workbench/grid/gridview.h"
#include "client/workbench/grid/stringgridex.h"
#include "client/workbench/settings/moon.h"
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

namespace {

// The user's words for a system error: "（<reason>）", or nothing without one.
std::u16string InParentheses(const std::error_code& cause) {
    if (!cause)
        return {};
    return u"（" + cp::FromUtf8(platform::errortext::UserText(cause)) + u"）";
}

}  // namespace

std::u16string UnsavedText(int unsaved, std::u16string_view order, const std::error_code& cause) {
    return cp::FromUtf8(std::to_string(unsaved)) + u" 条记录的查重结果无法保存到订单文件 " +
           std::u16string(order) + InParentheses(cause) +
           u"，这些记录的状态未改变，订单留在原处。腾出磁盘空间，或使订单所在的文件夹可以写入后，"
           u"再次查重即可。";
}

namespace {

// After a move that failed with `ec`: true when it left its copy at `target`
// beside `order`. A failed deletion of the source is the only failure that
// does; a target that was there before fails with EEXIST.
bool LeftACopy(const std::error_code& ec, const fs::path& order, const fs::path& target) {
    std::error_code exists;
    return ec && ec != std::errc::file_exists && fs::exists(target, exists) &&
           fs::exists(order, exists);
}

}  // namespace

Transfer TransferOrder(const fs::path& order, const fs::path& folder, TransferKind kind) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return {TransferResult::CopyFailed, ec};
    const fs::path target = folder / order.filename();
    if (kind == TransferKind::Copy) {
        ec = platform::fsutil::CopyNoReplace(order, target);
    } else {
        // A rename moves at once: a move cut short leaves the order in one
        // folder and no copy half made. Across file systems the order is
        // copied and the source deleted after a check; where the source
        // folder refuses the rename, an order to be filed is moved so too.
        ec = platform::fsutil::MoveNoReplace(order, target);
        if (kind == TransferKind::File && !LeftACopy(ec, order, target) &&
            (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
             ec == std::errc::read_only_file_system))
            ec = platform::fsutil::CopyThenDelete(order, target);
    }
    if (!ec)
        return {};
    if (ec == std::errc::file_exists)
        return {TransferResult::TargetExists, ec};
    if (kind == TransferKind::Copy || !LeftACopy(ec, order, target))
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

// ---- the command ----

namespace {

constexpr std::u16string_view kDownloaded = u"已下载";
constexpr std::u16string_view kCheckedFolder = u"已查重";

QString Q(std::u16string_view text) {
    return QString::fromStdU16String(std::u16string(text));
}

fs::path PathOf(const QString& text) {
    return fs::path(text.toStdString());
}

}  // namespace

// What the worker's jobs work with: the catalogue's connection and the
// values handed between the GUI thread, which writes them before it posts a
// job and reads them only when the job is done, and the worker. Shared by the
// run and its jobs, so that a job left running when the window closes keeps
// its connection until it ends.
struct DupCheck::Searcher {
    config::ZServerSettings server;
    std::unique_ptr<workbench::TZoom> zoom;
    std::unique_ptr<CatalogueSearch> search;
    bool connected = false;
    std::u16string record;
    Verdict verdict = Verdict::NotChecked;
    CheckNote note;
    QString error;
    QString priceError;  // the order record's price is no number
};

// The way from the worker back to the check; cut when the check goes, so a
// job that ends after the window has closed tells nobody.
struct DupCheck::Link {
    std::mutex mutex;
    DupCheck* check = nullptr;
};

struct DupCheck::Run {
    QString orderPath;
    QString category;
    QString provider;
    std::shared_ptr<Searcher> searcher = std::make_shared<Searcher>();
    std::unique_ptr<core::TDataAccess> store;
    std::unique_ptr<StatusWriter> statuses;
    std::unique_ptr<TfmStep> progress;
    // The syntax of the first hit that came as no MARC record, and the first
    // diagnostic sent in place of a hit; each said once.
    std::u16string foreignSyntax;
    workbench::ZoomDiagnostic diagnostic;
    int total = 0;
    int done = 0;
    int notChecked = 0;
    // Records searched whose verdicts the order file did not take, and the
    // system's reason for the first refusal.
    int unsaved = 0;
    std::error_code unsavedCause;
};

DupCheck::DupCheck(TfmIndex& window) : window_(window), link_(std::make_shared<Link>()) {
    link_->check = this;
    connect(window_.btnCheckDul, &QToolButton::clicked, this, &DupCheck::btnCheckDulClick);
}

DupCheck::~DupCheck() {
    {
        std::lock_guard lock(link_->mutex);
        link_->check = nullptr;
    }
    // A search under way is left to end by itself: it holds its own connection.
    worker_.reset();
    // A window closed during a check keeps the verdicts found so far; there
    // is no window left to report a failed write to.
    if (run_ && run_->statuses)
        run_->statuses->Flush();
    run_.reset();
}

bool DupCheck::Busy() const {
    return run_ != nullptr;
}

bool DupCheck::BusyWith(const QString& orderPath) const {
    return run_ && SameFilePath(run_->orderPath, orderPath);
}

bool DupCheck::RefuseWhileChecking(const QString& orderPath) const {
    if (!BusyWith(orderPath))
        return false;
    Prompts::Info(Q(kOrderBusyText));
    return true;
}

void DupCheck::OnWorker(std::function<void()> job, std::function<void()> done) {
    if (!worker_)
        worker_ = std::make_unique<SearchWorker>();
    worker_->Post([link = link_, job = std::move(job), done = std::move(done)] {
        job();
        std::lock_guard lock(link->mutex);
        if (link->check != nullptr)
            QMetaObject::invokeMethod(link->check, done, Qt::QueuedConnection);
    });
}

void DupCheck::btnCheckDulClick() {
    try {
        if (run_) {
            // One check at a time: the window has one progress form and one worker.
            Prompts::Info(Q(kOrderBusyText));
            return;
        }
        const TStringGridEx& grid = window_.sgList->Grid();
        if (QString::fromStdU16String(grid.Cell(1, grid.Row())).trimmed().isEmpty())
            return;
        const QString orderPath = window_.folders->CurrentOrderPath();
        if (orderPath.isEmpty() || window_.folders->RefuseIfGone(orderPath))
            return;
        // The check moves the order when it ends.
        if (window_.upload->RefuseWhileUploading(orderPath))
            return;
        run_ = std::make_unique<Run>();
        Run& r = *run_;
        r.orderPath = orderPath;
        r.category = window_.SelCategory;
        r.provider = window_.SelProvider;
        window_.sgList->setEnabled(false);

        TMoon settings;
        settings.LoadFromFile(config::ConfigFile());
        Searcher& s = *r.searcher;
        s.server = config::ReadZServer(settings);
        s.zoom = std::make_unique<workbench::TZoom>();
        s.search = std::make_unique<CatalogueSearch>(*s.zoom);
        OnWorker(
            [searcher = r.searcher] {
                Searcher& s = *searcher;
                try {
                    s.connected = s.search->Connect(s.server);
                } catch (const std::exception& e) {
                    s.error = QString::fromUtf8(e.what());
                }
            },
            [this] { ConnectDone(); });
    } catch (const std::exception& e) {
        End(QString::fromUtf8(e.what()));
    }
}

void DupCheck::ConnectDone() {
    Run& r = *run_;
    if (!r.searcher->error.isEmpty())
        return End(r.searcher->error);
    if (!r.searcher->connected) {
        Prompts::Info(QStringLiteral("连接服务器失败!"));
        return End({});
    }
    // The order may have gone while the server was reached.
    if (window_.folders->RefuseIfGone(r.orderPath))
        return End({});
    r.store = std::make_unique<core::TDataAccess>();
    OpenOrderStore(*r.store, PathOf(r.orderPath), true);
    if (!r.store->IsActive()) {
        const QString why = Q(r.store->ErrorText());
        return End(why.isEmpty() ? QStringLiteral("无法打开订单：%1").arg(r.orderPath) : why);
    }
    r.statuses = std::make_unique<StatusWriter>(*r.store);
    r.total = r.store->RecordCount();
    if (r.total > 0) {
        r.progress = std::make_unique<TfmStep>();
        r.progress->setWindowTitle(QStringLiteral("查重进度"));
        r.progress->barProcess->setRange(0, r.total);
        r.progress->barProcess->setValue(0);
    }
    CheckNext();
}

void DupCheck::CheckNext() {
    Run& r = *run_;
    if (r.store->Eof())
        return Finish();
    r.searcher->record = r.store->GetCurrentRecord();
    OnWorker(
        [searcher = r.searcher] {
            Searcher& s = *searcher;
            s.note = {};
            try {
                s.verdict = s.search->Check(s.record, &s.note);
            } catch (const PriceError& e) {
                s.priceError = QString::fromUtf8(e.what());
            } catch (const std::exception& e) {
                s.error = QString::fromUtf8(e.what());
            }
        },
        [this] { CheckDone(); });
}

void DupCheck::CheckDone() {
    Run& r = *run_;
    const Searcher& s = *r.searcher;
    if (!s.priceError.isEmpty())
        return EndOnPriceError();
    if (!s.note.ForeignSyntax.empty() && r.foreignSyntax.empty()) {
        r.foreignSyntax = s.note.ForeignSyntax;
        window_.Log(Q(ForeignSyntaxText(r.foreignSyntax)));
    }
    if (s.note.Diagnostic.Code != 0 && r.diagnostic.Code == 0) {
        r.diagnostic = s.note.Diagnostic;
        window_.Log(Q(DiagnosticText(r.diagnostic)));
    }
    if (!s.error.isEmpty()) {
        // The gateway itself failed: the records not yet checked stay as they are.
        Prompts::Error(s.error, QStringLiteral("提示"), &window_);
        r.notChecked += r.total - r.done;
        return Finish();
    }
    if (s.verdict == Verdict::NotChecked)
        ++r.notChecked;
    CountFailedWrites(r.statuses->Add(r.store->RecNo(), s.verdict));
    ++r.done;
    if (r.progress) {
        r.progress->show();
        r.progress->barProcess->setValue(r.done);
        r.progress->lbInfo->setText(QStringLiteral("正在查重：%1/%2")
                                        .arg(r.store->RecNo() + 1)
                                        .arg(r.store->RecordCount()));
    }
    emit recordChecked(r.done, r.total);
    r.store->Next();
    CheckNext();
}

void DupCheck::CountFailedWrites(int failed) {
    if (failed == 0)
        return;
    Run& r = *run_;
    if (r.unsaved == 0) {
        r.unsavedCause = r.store->SystemError();
        window_.Log(QStringLiteral("[Error] 查重结果无法写入订单文件 %1：%2")
                        .arg(r.orderPath, r.unsavedCause ? QString::fromStdString(
                                                               platform::errortext::SystemText(
                                                                   r.unsavedCause.value()))
                                                         : QStringLiteral("unknown cause")));
        Prompts::Info(QStringLiteral("更新失败：查重结果无法写入订单文件 %1%2。")
                          .arg(r.orderPath, Q(InParentheses(r.unsavedCause))));
    }
    r.unsaved += failed;
}

void DupCheck::Finish() {
    Run& r = *run_;
    CountFailedWrites(r.statuses->Flush());
    r.progress.reset();
    std::u16string text = FinishedText(r.notChecked, r.foreignSyntax, r.diagnostic);
    if (r.unsaved > 0)
        text += u"\n" + UnsavedText(r.unsaved, r.orderPath.toStdU16String(), r.unsavedCause);
    Prompts::Info(Q(text), QStringLiteral("提示"), &window_);
    r.store->Close();
    r.store.reset();
    QString orderNow = r.orderPath;
    // Only an order whose every record reached the server, and whose every
    // verdict is in its file, counts as checked.
    if (r.category == Q(kDownloaded) && r.notChecked == 0 && r.unsaved == 0) {
        const fs::path order = PathOf(r.orderPath);
        const fs::path folder =
            window_.AppPath("Main") / std::u16string(kCheckedFolder) / PathOf(r.provider);
        const fs::path filed = folder / order.filename();
        const Transfer t = TransferOrder(order, folder, TransferKind::File);
        QString originalKept;
        if (t.Result == TransferResult::SourceKept) {
            const QString reason = QString::fromStdString(platform::errortext::UserText(t.Error));
            window_.Log(
                QStringLiteral("[Error] 订单已归入“已查重”，但原订单无法删除：%1：%2")
                    .arg(r.orderPath,
                         QString::fromStdString(platform::errortext::SystemText(t.Error.value()))));
            originalKept = QStringLiteral(
                               "删除文件失败：查重结果已保存，订单已归入“已查重”：\n%1\n"
                               "“已下载”中的原订单无法删除（%2）：\n%3\n"
                               "两份订单相同；请删除“已下载”中的原订单，以免重复订购。")
                               .arg(QString::fromStdString(filed.string()), reason, r.orderPath);
        }
        ReportTransfer(t, order, Q(kCheckedFolder), originalKept);
        if (t.Result == TransferResult::Done)
            orderNow = QString::fromStdString(filed.string());
    }
    // A grid showing the order shows its verdicts, from where it now lies;
    // it follows the order before End() shows the folders again.
    window_.OrderMoved(r.orderPath, orderNow);
    End({});
}

void DupCheck::EndOnPriceError() {
    Run& r = *run_;
    // The verdicts found so far are kept; this record and the rest are not
    // checked, and the order stays where it is.
    CountFailedWrites(r.statuses->Flush());
    r.progress.reset();
    r.store->Close();
    const QString error = r.searcher->priceError;
    const QString order = r.orderPath;
    Prompts::Error(error, QStringLiteral("采访系统"), &window_);
    End({});
    window_.grid->OrderChanged(order, order);
}

void DupCheck::End(const QString& error) {
    if (run_)
        run_->progress.reset();
    if (!error.isEmpty())
        Prompts::Error(error, QStringLiteral("提示"), &window_);
    run_.reset();
    window_.sgList->setEnabled(true);
    window_.folders->ShowOrderList();
    emit finished();
}

void ReportTransfer(const Transfer& transfer, const fs::path& order, const QString& category,
                    const QString& sourceKeptText) {
    const QString name = QString::fromStdString(order.filename().string());
    switch (transfer.Result) {
        case TransferResult::Done:
            return;
        case TransferResult::TargetExists:
            Prompts::Info(
                QStringLiteral("“%1”中已有同名订单 %2，订单未转移。").arg(category, name));
            return;
        case TransferResult::CopyFailed:
            Prompts::Info(
                QStringLiteral("订单 %1 无法复制到“%2”：%3")
                    .arg(name, category,
                         QString::fromStdString(platform::errortext::UserText(transfer.Error))));
            return;
        case TransferResult::SourceKept:
        case TransferResult::BothKept:
            Prompts::Info(sourceKeptText);
            return;
    }
}

}  // namespace drovi
