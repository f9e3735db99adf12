// The rules of the browser tabs and the download requests that need no
// window: which addresses are record files, tab captions, the launcher's
// request file, the cookies a download carries, and the names a finished
// download is filed under.
#pragma once

#include <QDateTime>
#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace drovi::browser {

/// \brief True when the last four characters of the address, upper-cased,
/// are ".ISO" or ".MRC" (so an address with a query after the extension is
/// not a record file).
bool IsRecordFileAddress(const QString& address);

/// \brief The caption of a tab before navigating: the address shortened to 15 characters.
QString NavigationCaption(const QString& address);

/// \brief The caption of a tab whose page has loaded: the title when it has
/// at most 12 characters, else its first 10 followed by "...".
QString DocumentCaption(const QString& title);

/// \brief A download request handed over by the launcher.
struct UrlRequest {
    QString address;
    QString cookie;
    QString referer;
};

/// \brief The request in the bytes of Bin/URL (8-bit text; lines end with
/// CR LF, LF or CR): three or more lines give address, cookie and referer;
/// exactly two give the address only; fewer give nothing.
UrlRequest ParseUrlRequest(std::string_view fileBytes);

/// \brief True when the address holds nothing but blanks and control characters.
bool IsBlankAddress(const QString& address);

/// \brief True for the schemes the downloader is given: http and https.
bool IsDownloadScheme(const QUrl& url);

/// \brief The referer a download from the page `page` is sent with, as a
/// browser sends it: the page's address without its fragment and user name;
/// none for a page that is no web page (about:blank, a local file).
QString RefererFor(const QUrl& page);

/// \brief The Cookie header value the browser would send to `url` from the
/// cookies it holds: domain, path, secure flag and expiry are matched;
/// HttpOnly cookies are included. Longer paths come first.
QString CookieHeaderFor(const QList<QNetworkCookie>& jar, const QUrl& url, const QDateTime& now);

/// \brief Where a finished download is imported: provider = the file name
/// before its first "_", rest = the text after it (both empty without "_").
struct ImportTarget {
    QString provider;
    QString rest;
};
ImportTarget SplitDownloadName(const QString& fileName);

/// \brief The order database for an import: <app>/Main/已下载/<provider>/<rest>.mdb,
/// or none when provider or rest cannot be used as one file name.
std::optional<std::filesystem::path> OrderDatabaseFor(const std::filesystem::path& appDir,
                                                      const ImportTarget& target);

/// \brief True when the text can be used as one part of a file name
/// (provider or batch of the new-download dialog).
bool IsUsableNamePart(const QString& text);

/// \brief What keeps provider and batch of the new-download dialog from
/// naming the download ("<provider>_<batch>.part" while it arrives) and the
/// order ("<batch>.mdb", and the names made beside it), as the hint the
/// dialog gives: a batch with a blank at either end (the order could not be
/// found by its name again), a batch longer than those names leave room for
/// in UTF-8 bytes, a part that is no file name. Empty when they can.
QString DownloadNameProblem(const QString& provider, const QString& batch);

/// \brief True when DownloadNameProblem finds nothing.
bool IsUsableDownloadName(const QString& provider, const QString& batch);

}  // namespace drovi::browser
