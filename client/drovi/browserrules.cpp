/*
 * Decides, without any window, what the browser tabs and downloads may do and how they are named.
 * Page and cookie data become the referer and Cookie header of a request; a finished file's name
 * is split into an import target, from which the order database's path is built. The functions
 * keep no state between calls: the time and the program's folder are passed in.
 */
#include "client/drovi/browserrules.h"

#include <algorithm>

#include "client/core/bom.h"
#include "client/core/dataaccess.h"
#include "client/core/textlist.h"
#include "platform/codepage.h"
#include "platform/fsutil.h"

namespace drovi::browser {

namespace {

bool DomainMatches(const QString& cookieDomain, const QString& host) {
    if (cookieDomain.isEmpty())
        return false;
    if (!cookieDomain.startsWith(QLatin1Char('.')))
        return host.compare(cookieDomain, Qt::CaseInsensitive) == 0;  // host-only cookie
    const QString bare = cookieDomain.mid(1);
    // The suffix is compared with its leading dot, so ".b.c" matches "a.b.c" but not "ab.c"; the
    // bare host "b.c" needs the separate comparison.
    return host.compare(bare, Qt::CaseInsensitive) == 0 ||
           host.endsWith(cookieDomain, Qt::CaseInsensitive);
}

bool PathMatches(const QString& cookiePath, const QString& requestPath) {
    if (cookiePath.isEmpty() || cookiePath == u"/")
        return true;
    if (!requestPath.startsWith(cookiePath))
        return false;
    // The prefix must end at a path boundary: "/a" covers "/a" and "/a/b" but not "/ab". The size
    // test comes first, so at() is reached only when the request path is longer.
    return requestPath.size() == cookiePath.size() || cookiePath.endsWith(QLatin1Char('/')) ||
           requestPath.at(cookiePath.size()) == QLatin1Char('/');
}

bool SafeName(const QString& text) {
    return platform::fsutil::IsSafeName(text.toStdString());
}

}  // namespace

bool IsRecordFileAddress(const QString& address) {
    const QString tail = address.right(4).toUpper();
    return tail == u".ISO" || tail == u".MRC";
}

QString NavigationCaption(const QString& address) {
    return QString::fromStdU16String(core::ShortenText(address.toStdU16String(), 15));
}

QString DocumentCaption(const QString& title) {
    // Lengths count UTF-16 units. A title of 13 becomes 10 plus three dots, which is 13 again.
    return title.size() <= 12 ? title : title.left(10) + QStringLiteral("...");
}

UrlRequest ParseUrlRequest(std::string_view fileBytes) {
    const std::vector<std::u16string> lines =
        core::textlist::SplitLines(platform::codepage::FromGbk(fileBytes));
    UrlRequest request;
    // A final line break opens no line, so an address followed by a single CR LF is one line and
    // yields nothing; a second, empty line is needed for it to count.
    if (lines.size() >= 2)
        request.address = QString::fromStdU16String(lines[0]);
    if (lines.size() >= 3) {
        request.cookie = QString::fromStdU16String(lines[1]);
        request.referer = QString::fromStdU16String(lines[2]);
    }
    return request;
}

bool IsBlankAddress(const QString& address) {
    // all_of is true for an empty range, so an empty address counts as blank too.
    return std::all_of(address.begin(), address.end(),
                       [](QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F; });
}

bool IsDownloadScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

QString RefererFor(const QUrl& page) {
    if (!IsDownloadScheme(page))
        return {};
    return page.toString(QUrl::FullyEncoded | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

QString CookieHeaderFor(const QList<QNetworkCookie>& jar, const QUrl& url, const QDateTime& now) {
    const QString host = url.host();
    // An address without a path is requested as "/", and cookie paths are matched against that.
    const QString path = url.path().isEmpty() ? QStringLiteral("/") : url.path();
    const bool secure = url.scheme().compare(u"https", Qt::CaseInsensitive) == 0;
    QList<QNetworkCookie> chosen;
    for (const QNetworkCookie& c : jar) {
        if (!DomainMatches(c.domain(), host) || !PathMatches(c.path(), path))
            continue;
        if (c.isSecure() && !secure)
            continue;
        // Session cookies carry no expiry date and must skip this test. A cookie expiring exactly
        // at now is already left out.
        if (!c.isSessionCookie() && c.expirationDate() <= now)
            continue;
        chosen.append(c);
    }
    // The stable sort keeps the jar's order among cookies whose paths are equally long.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const QNetworkCookie& a, const QNetworkCookie& b) {
                         return a.path().size() > b.path().size();
                     });
    QStringList pairs;
    for (const QNetworkCookie& c : chosen)
        pairs.append(QString::fromUtf8(c.name()) + QLatin1Char('=') + QString::fromUtf8(c.value()));
    return pairs.join(QStringLiteral("; "));
}

ImportTarget SplitDownloadName(const QString& fileName) {
    // Only the first underscore divides: "p_12_3" gives provider "p" and rest "12_3". A batch may
    // therefore contain underscores, but a provider with one would be split in the wrong place.
    const int i = fileName.indexOf(QLatin1Char('_'));
    if (i < 0)
        return {};
    return {fileName.left(i), fileName.mid(i + 1)};
}

std::optional<std::filesystem::path> OrderDatabaseFor(const std::filesystem::path& appDir,
                                                      const ImportTarget& target) {
    const QString file = target.rest + QStringLiteral(".mdb");
    // Each part is checked as a single path component before it is joined, the file together with
    // its extension, so neither can lead out of its folder.
    if (!SafeName(target.provider) || !SafeName(file))
        return std::nullopt;
    return appDir / "Main" / "已下载" / target.provider.toStdString() / file.toStdString();
}

bool IsUsableNamePart(const QString& text) {
    // Empty text passes here, although OrderDatabaseFor hands its provider straight to SafeName.
    return text.isEmpty() || SafeName(text);
}

// Tests run from the most specific hint to the most general: blanks at the batch's ends, then the
// provider, then the batch's length, and last its characters. The first problem found is the one
// reported.
QString DownloadNameProblem(const QString& provider, const QString& batch) {
    // The order list and the commands read an order's name without blanks
    // at its ends: an order named so could never be reached again. The
    // provider is the provider list's own name (its folder, its module), so
    // only the batch, which the user typed, is held to that.
    if (!batch.isEmpty() && (batch.front().isSpace() || batch.back().isSpace())) {
        return QStringLiteral("批号“%1”的开头或结尾有空格，不能用作文件名。请删去空格。")
            .arg(batch);
    }
    // The names made of them must be path components (255 bytes at most, as
    // the file system counts them: in UTF-8): the download while it arrives,
    // "<provider>_<batch>.part", and the order with the longest name made
    // beside it.
    constexpr qsizetype kMaxName = 255;
    // Takes off 1 byte for the underscore and 5 for ".part": a provider of 6 bytes leaves 255 - 6
    // - 1 - 5 = 243 for the batch.
    const qsizetype downloadRoom = kMaxName - provider.toUtf8().size() - 1 - 5;
    const qsizetype most = std::min(downloadRoom, static_cast<qsizetype>(core::kMaxOrderNameBytes));
    const qsizetype has = batch.toUtf8().size();
    // The two-argument arg fills both places in one pass, so a "%2" inside the provider is not
    // replaced by the batch.
    const QString unusable =
        QStringLiteral("供应商或批号不能用作文件名：“%1_%2”").arg(provider, batch);
    // When the provider alone uses up the room, no shorter batch would help, so the general hint
    // is given instead of a limit of zero or less.
    if (!IsUsableNamePart(provider) || most <= 0)
        return unusable;
    if (has > most) {
        return QStringLiteral(
                   "批号太长，不能用作文件名：最多 %1 个字节（一个汉字占 3 个字节），"
                   "现有 %2 个字节。请改短批号。")
            .arg(most)
            .arg(has);
    }
    return IsUsableNamePart(batch) ? QString() : unusable;
}

bool IsUsableDownloadName(const QString& provider, const QString& batch) {
    return DownloadNameProblem(provider, batch).isEmpty();
}

}  // namespace drovi::browser
