// The duplicate check's command in the main window: the order of the order
// list's current row is checked record by record on the search worker, with
// the progress form, the closing box and the move out of 已下载. The check
// itself, without a window, is in dupcheck.cpp.
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QToolButton>

#include "client/core/dataaccess.h"
#include "client/drovi/dupcheck.h"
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

namespace drovi {
namespace fs = std::filesystem;
namespace cp = platform::codepage;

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
        case TransferResult::CopyFailed: {
            QString text =
                QStringLiteral("订单 %1 无法复制到“%2”：%3")
                    .arg(name, category,
                         QString::fromStdString(platform::errortext::UserText(transfer.Error)));
            // An order that was there to be copied is still where it was.
            std::error_code ec;
            if (fs::exists(order, ec))
                text += QStringLiteral("。订单仍在原处：\n%1")
                            .arg(QString::fromStdString(order.string()));
            Prompts::Info(text);
            return;
        }
        case TransferResult::SourceKept:
        case TransferResult::BothKept:
            Prompts::Info(sourceKeptText);
            return;
    }
}

}  // namespace drovi
