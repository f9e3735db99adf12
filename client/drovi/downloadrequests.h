// Download requests: the launcher's hand-over, dropped text and new downloads from the browser.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

namespace workbench {
class TDownloader;
}

namespace drovi {

class TfmIndex;

class DownloadRequests : public QObject {
    Q_OBJECT
public:
    explicit DownloadRequests(TfmIndex& window);

    /// \brief Takes the download request waiting in Bin/URL.
    void WMNewRequest();
    void TextDropped(const QString& text);
    void NewDownload(const QString& url, const QString& cookie, const QString& referer);
    void DownloadFinished(workbench::TDownloader& sender);

private:
    TfmIndex& window_;
};

}  // namespace drovi
