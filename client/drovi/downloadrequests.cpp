#include "client/drovi/downloadrequests.h"

#include "client/drovi/mainwindow.h"

namespace drovi {

DownloadRequests::DownloadRequests(TfmIndex& window) : window_(window) {}

void DownloadRequests::WMNewRequest() {}

void DownloadRequests::TextDropped(const QString& text) {}

void DownloadRequests::NewDownload(const QString& url, const QString& cookie,
                                   const QString& referer) {}

void DownloadRequests::DownloadFinished(workbench::TDownloader& sender) {}

}  // namespace drovi
