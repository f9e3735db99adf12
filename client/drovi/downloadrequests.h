// Download requests: the launcher's hand-over in Bin/URL, text dropped on the
// work panel, record-file links clicked in the browser tabs, and the import
// of a finished download by the provider module its file name names.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <vector>

#include "client/drovi/browserrules.h"

class QWebEngineView;

namespace workbench {
class TDownloader;
}

namespace drovi {

class TfmIndex;

class DownloadRequests : public QObject {
    Q_OBJECT
public:
    explicit DownloadRequests(TfmIndex& window);

    /// \brief Takes the download requests waiting for this window (the
    /// launcher's queue in Bin/Requests/, in the order they came, and a request
    /// left in Bin/URL): clears the log, brings the window to the front and
    /// starts each download at once (without the dialog, outside the queue).
    void WMNewRequest();
    /// \brief A text dropped on the work panel: a new download of that
    /// address from the active tab's page.
    void TextDropped(const QString& text);
    /// \brief The new-download dialog for `url` seen from `browser`'s page
    /// (a link on it, text dropped while it is shown, an address typed while
    /// it is the active tab); when confirmed, the download is queued with the
    /// cookies the browser holds for `url` and the page's address as referer
    /// (browser::RefererFor). True when the dialog was confirmed.
    bool NewDownload(QWebEngineView* browser, const QString& url);
    /// \brief The same with the cookie and referer given by the caller.
    bool NewDownload(const QString& url, const QString& cookie, const QString& referer);
    /// \brief Starts a download at once, outside the queue, named after its
    /// address. Only http and https addresses are handed to the downloader.
    void StartDirect(const QString& url, const QString& cookie, const QString& referer,
                     bool confirmed = false);
    /// \brief A download went to its server: the status bar's text panel says
    /// "正在下载：<file>…" until it ends.
    void DownloadStarted(workbench::TDownloader& sender);
    /// \brief Imports a finished download into Main/已下载/<provider>/ through
    /// the provider module named by the file name before its first "_".
    void DownloadFinished(workbench::TDownloader& sender);
    /// \brief A download that ended without a file: the status bar says which
    /// and why; for a download the user confirmed, a box says it too.
    void DownloadFailed(workbench::TDownloader& sender);

private:
    std::vector<browser::UrlRequest> TakeWaiting();
    bool AskAndQueue(const QString& url, const QString& cookie, const QString& referer,
                     bool haveDocument);
    bool CheckScheme(const QString& url);
    void Refuse(const QString& why, const QString& url);

    TfmIndex& window_;
};

}  // namespace drovi
