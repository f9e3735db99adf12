#include "client/drovi/downloadrequests.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "client/drovi/browserrules.h"
#include "client/drovi/browsertabs.h"
#include "client/drovi/dllloader.h"
#include "client/drovi/downopt.h"
#include "client/drovi/mainwindow.h"
#include "client/drovi/orderfolders.h"
#include "client/drovi/prompts.h"
#include "client/drovi/statusline.h"
#include "client/drovi/upload.h"
#include "client/workbench/download/downloader.h"
#include "platform/errortext.h"
#include "platform/fsutil.h"

namespace drovi {

namespace {

namespace fs = std::filesystem;

// The download's work in the status bar.
const QString kDownloadWork = QStringLiteral("download");

// A request holds three short lines; anything larger is not a request.
constexpr size_t kMaxRequestFile = 1 << 20;

// Only a plain file is a request: a link is not followed, so nothing placed
// there can make this window read (and send on) a file from elsewhere.
std::optional<std::string> ReadRequestFile(const fs::path& file) {
    return platform::fsutil::ReadFileNoFollow(file, kMaxRequestFile);
}

QString PathText(const fs::path& p) {
    return QString::fromStdString(p.string());
}

const QString kSavedAt = QStringLiteral("\r\n文件保存至：");

// The file as the user knows it: the last part of the address asked for.
QString UserFileName(const workbench::TDownloader& d) {
    QString file = QUrl(d.URL).fileName();
    if (file.isEmpty())
        file = d.FileName.isEmpty() ? d.URL : d.FileName;
    return file;
}

}  // namespace

DownloadRequests::DownloadRequests(TfmIndex& window) : window_(window) {}

void DownloadRequests::Refuse(const QString& why, const QString& url) {
    window_.Log(QStringLiteral("[Error] ") + why + QStringLiteral(": ") + url);
    Prompts::Info(why + QStringLiteral("\r\n") + url);
}

bool DownloadRequests::CheckScheme(const QString& url) {
    if (browser::IsDownloadScheme(QUrl(url)))
        return true;
    Refuse(QStringLiteral("只能下载 http 或 https 地址"), url);
    return false;
}

void DownloadRequests::StartDirect(const QString& url, const QString& cookie,
                                   const QString& referer, bool confirmed) {
    if (!window_.Downloader || !CheckScheme(url))
        return;
    window_.Downloader->Download(url, cookie, referer, QString(), confirmed);
}

std::vector<browser::UrlRequest> DownloadRequests::TakeWaiting() {
    std::vector<browser::UrlRequest> taken;
    std::error_code ec;
    // A request is taken once: a later notice (a launcher that retried its
    // hand-over while this window was starting) finds nothing to fetch again,
    // and the request's cookies do not stay on disk.
    const fs::path file = window_.AppPath("Bin/URL");
    if (const std::optional<std::string> bytes = ReadRequestFile(file)) {
        browser::UrlRequest request = browser::ParseUrlRequest(*bytes);
        if (!browser::IsBlankAddress(request.address)) {
            if (platform::fsutil::WriteFileAtomic(file, "\r\n\r\n\r\n", 0600))
                window_.Log(QStringLiteral("[Error] Bin/URL could not be emptied"));
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace, ec);
            taken.push_back(std::move(request));
        }
    }
    // The launcher's queue, in the order the requests came. Files still being
    // written are hidden and end otherwise, so only whole requests are seen.
    const fs::path queue = window_.AppPath("Bin/Requests");
    for (const std::string& name :
         platform::fsutil::ListDir(queue, "*.url", platform::fsutil::EntryKind::Files)) {
        if (name.starts_with('.'))
            continue;
        const fs::path one = queue / name;
        const std::optional<std::string> bytes = ReadRequestFile(one);
        if (!bytes) {
            // A link or something unreadable: removed below (a link goes, its
            // target stays), so it is not looked at again at every notice.
            window_.Log(QStringLiteral("[Error] A waiting request is not a readable plain file: ") +
                        PathText(one));
        }
        if (!fs::remove(one, ec)) {
            // Left where it is, it would be fetched again at every notice.
            window_.Log(QStringLiteral("[Error] A waiting request could not be taken: ") +
                        PathText(one));
            continue;
        }
        if (!bytes)
            continue;
        browser::UrlRequest request = browser::ParseUrlRequest(*bytes);
        if (!browser::IsBlankAddress(request.address))
            taken.push_back(std::move(request));
    }
    return taken;
}

void DownloadRequests::WMNewRequest() {
    window_.Memo1->clear();  // before the queue is read, whose troubles are logged
    const std::vector<browser::UrlRequest> waiting = TakeWaiting();
    if (window_.isMinimized())
        window_.showMaximized();
    window_.raise();
    window_.activateWindow();
    // Direct downloads: while one runs, the downloader keeps the others in
    // the order they are handed to it, ahead of the dialog's queue.
    for (const browser::UrlRequest& request : waiting)
        StartDirect(request.address, request.cookie, request.referer);
}

void DownloadRequests::TextDropped(const QString& text) {
    try {
        if (QWebEngineView* page = window_.browser->ActivePage())
            NewDownload(page, text);
    } catch (const std::exception& e) {
        window_.Log(QStringLiteral("[Error] ") + QString::fromUtf8(e.what()));
    }
}

bool DownloadRequests::NewDownload(QWebEngineView* browser, const QString& url) {
    const bool haveDocument = browser && browser->page();
    if (!haveDocument)
        Prompts::Info(QStringLiteral("获取地址失败，请重试。"));
    // The cookies the browser itself would send to the download's address,
    // HttpOnly ones included; the referer is the page's address.
    const QString cookie = window_.browser->CookiesFor(QUrl(url));
    const QString referer = haveDocument ? browser::RefererFor(browser->url()) : QString();
    return AskAndQueue(url, cookie, referer, haveDocument);
}

bool DownloadRequests::NewDownload(const QString& url, const QString& cookie,
                                   const QString& referer) {
    return AskAndQueue(url, cookie, referer, true);
}

bool DownloadRequests::AskAndQueue(const QString& url, const QString& cookie,
                                   const QString& referer, bool haveDocument) {
    TfmDownOpt dialog(&window_);
    QStringList providers;
    for (const QString& line : window_.Providers) {
        if (auto p = ParseProviderLine(line))
            providers.append(p->Name);
    }
    dialog.SetProviders(providers);
    dialog.edtOrderSerial->setText(
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")));
    QString provider;
    QString batch;
    for (;;) {
        if (Prompts::Exec(dialog) != QDialog::Accepted)
            return false;
        provider = dialog.cbxProvider->currentText();
        batch = dialog.edtOrderSerial->text();
        const QString problem = browser::DownloadNameProblem(provider, batch);
        if (problem.isEmpty())
            break;
        // Refused at entry: the dialog comes back with what was typed, to be
        // put right or cancelled.
        window_.Log(QStringLiteral("[Error] ") + problem);
        Prompts::Info(problem);
    }
    if (!CheckScheme(url))
        return true;
    bool queued = false;
    try {
        workbench::TDownloader& d = *window_.Downloader;
        if (haveDocument) {
            d.JobURL = url;
            d.JobCookie = cookie;
            d.JobReferer = referer;
            d.JobSaveDir = PathText(window_.AppPath("Download"));
            d.JobFileName = provider + QLatin1Char('_') + batch;
            d.JobConfirmed = true;
            d.AddTask();
            queued = true;
        }
    } catch (const std::exception& e) {
        window_.Log(QStringLiteral("[Error] ") + QString::fromUtf8(e.what()));
    }
    if (!queued) {
        Prompts::Info(QStringLiteral("下载失败，可能服务器正忙。请重试。"));
        if (window_.Downloader)
            window_.Downloader->ClearTasks();
    }
    return true;
}

void DownloadRequests::DownloadStarted(workbench::TDownloader& sender) {
    window_.status->Running(kDownloadWork,
                            QStringLiteral("正在下载：%1…").arg(UserFileName(sender)));
}

void DownloadRequests::DownloadFinished(workbench::TDownloader& sender) {
    window_.status->Ended(kDownloadWork);
    const QString name = sender.FileName;
    const QString file = sender.FilePath();
    // The download is over; until the order is made, the file is where it says.
    window_.status->Show(QStringLiteral("文件保存至：") + file);
    const browser::ImportTarget target = browser::SplitDownloadName(name);
    const TDll dll = window_.Loader ? window_.Loader->FindByName(target.provider) : TDll{};
    if (target.provider.isEmpty() || !dll.Module || !dll.TypeTrans) {
        Prompts::Info(QStringLiteral("没有对应的数据转换模块，转换终止。") + kSavedAt + file);
        return;
    }
    const auto database = browser::OrderDatabaseFor(window_.AppFolder, target);
    if (!database) {
        Prompts::Info(QStringLiteral("订单名不能用作文件名，转换终止。") + kSavedAt + file);
        return;
    }
    std::error_code ec;
    fs::create_directories(database->parent_path(), ec);
    if (ec) {
        window_.Log(
            QStringLiteral("[Error] Cannot make the folder %1: %2")
                .arg(PathText(database->parent_path()), QString::fromStdString(ec.message())));
        Prompts::Info(QStringLiteral("无法建立订单文件夹“%1”：%2")
                          .arg(PathText(database->parent_path()),
                               QString::fromStdString(platform::errortext::UserText(ec))) +
                      kSavedAt + file);
        return;
    }
    // An order whose upload is awaited is filed as it was sent: nothing is
    // added to it meanwhile.
    if (window_.upload &&
        window_.upload->RefuseWhileUploading(PathText(*database), kSavedAt + file)) {
        window_.Log(QStringLiteral("[Error] Not imported into an order being uploaded: ") +
                    PathText(*database));
        return;
    }
    // The module never replaces an order: an order file there afterwards that
    // was not there before is the one this import made.
    const bool existed = fs::exists(*database, ec);
    const char* answer = dll.TypeTrans(file.toUtf8().constData(), database->string().c_str(), "");
    const QString text = answer ? QString::fromUtf8(answer) : QString();
    const bool made = !existed && fs::exists(*database, ec);
    // The list shows the folder as the import left it, whatever it answered.
    window_.folders->ShowOrderList();
    const QString orderAt = QStringLiteral("订单已保存至：") + PathText(*database);
    if (made)
        window_.status->Show(orderAt, PathText(*database));
    if (!text.isEmpty()) {
        // What the import says (an error, or records it skipped); the file
        // stays where it is, so nothing downloaded is lost.
        Prompts::Info(text + (made ? QStringLiteral("\r\n") + orderAt : QString()) + kSavedAt +
                      file);
        return;
    }
    fs::remove(file.toStdString(), ec);  // a file left behind harms nothing
    window_.status->Show(orderAt, PathText(*database));
}

void DownloadRequests::DownloadFailed(workbench::TDownloader& sender) {
    window_.status->Ended(kDownloadWork);
    const QString text =
        QStringLiteral("下载失败：%1：%2").arg(UserFileName(sender), sender.FailureReason);
    window_.status->Show(text);
    // Shown once the downloader has finished with the job, never inside its handling.
    if (sender.Confirmed)
        QTimer::singleShot(0, &window_, [text] { Prompts::Info(text); });
}

}  // namespace drovi
