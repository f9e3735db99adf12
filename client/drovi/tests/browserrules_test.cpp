/*
 * Table-driven tests of the rules that turn addresses, titles, cookies and names into what a
 * download needs. They follow its path: an address is recognised as a record file, a launcher's
 * request is split into lines, the cookies and referer to send are chosen, and provider and batch
 * become file names. Each test builds its own inputs and shares no state with the others, so their
 * order does not matter.
 */
#include "client/drovi/browserrules.h"

#include <gtest/gtest.h>

#include <string>

namespace b = drovi::browser;

namespace {

TEST(BrowserRules, RecordFileAddressesByTheirLastFourCharacters) {
    struct Case {
        const char* address;
        bool record;
    };
    // The whole address is examined, not just its path, so a query or fragment after the extension
    // makes it fail. Letter case is ignored, and four characters are enough: ".mrc" passes while
    // "mrc" is too short.
    for (const Case& c :
         {Case{"http://s.example/f/a.ISO", true}, Case{"http://s.example/f/a.iso", true},
          Case{"http://s.example/f/a.MrC", true}, Case{"http://s.example/get.mrc?id=7", false},
          Case{"http://s.example/a.iso#top", false}, Case{"http://s.example/a.isox", false},
          Case{".mrc", true}, Case{"mrc", false}, Case{"", false}}) {
        EXPECT_EQ(b::IsRecordFileAddress(QString::fromUtf8(c.address)), c.record) << c.address;
    }
}

TEST(BrowserRules, Captions) {
    // This address has 17 characters; the first 15 stay and three dots follow.
    EXPECT_EQ(b::NavigationCaption("http://a.example/"), "http://a.exampl...");
    EXPECT_EQ(b::NavigationCaption("http://a.exam/"), "http://a.exam/");  // exactly 15
    // Titles are counted in characters, not bytes: these ten Chinese characters take 30 bytes in
    // UTF-8 and still stay whole. Twelve characters fit; thirteen are cut to ten plus dots, so the
    // cut is shorter than the limit.
    EXPECT_EQ(b::DocumentCaption("新华书店网上采购目录"), "新华书店网上采购目录");
    EXPECT_EQ(b::DocumentCaption("123456789012"), "123456789012");
    EXPECT_EQ(b::DocumentCaption("1234567890123"), "1234567890...");
    EXPECT_EQ(b::DocumentCaption(""), "");
}

TEST(BrowserRules, TheLaunchersRequestFile) {
    struct Case {
        std::string bytes;
        const char* address;
        const char* cookie;
        const char* referer;
    };
    // CRLF, LF and a lone CR each end a line, the last line needs no ending, and lines after the
    // third are ignored.
    const Case cases[] = {
        {"http://s/a.iso\r\nsid=1\r\nhttp://s/list\r\n", "http://s/a.iso", "sid=1",
         "http://s/list"},
        {"http://s/a.iso\nsid=1\nhttp://s/list\nextra\n", "http://s/a.iso", "sid=1",
         "http://s/list"},
        {"http://s/a.iso\rsid=1\rhttp://s/list", "http://s/a.iso", "sid=1", "http://s/list"},
        {"http://s/a.iso\r\nsid=1\r\n", "http://s/a.iso", "", ""},  // two lines: address only
        {"http://s/a.iso\r\n", "", "", ""},                         // one line: nothing
        {"", "", "", ""},
        {"\r\n\r\n\r\n", "", "", ""},
        // 8-bit text is the system code page: B9 FA is "国" in GBK.
        {"http://s/\xB9\xFA.iso\r\nc\r\nr\r\n", "http://s/国.iso", "c", "r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const b::UrlRequest r = b::ParseUrlRequest(c.bytes);
        EXPECT_EQ(r.address, QString::fromUtf8(c.address));
        EXPECT_EQ(r.cookie, QString::fromUtf8(c.cookie));
        EXPECT_EQ(r.referer, QString::fromUtf8(c.referer));
    }
    // Control characters count as blank along with spaces and tabs, but one visible character is
    // enough to make an address.
    EXPECT_TRUE(b::IsBlankAddress(""));
    EXPECT_TRUE(b::IsBlankAddress(" \t\x01 "));
    EXPECT_FALSE(b::IsBlankAddress(" x "));
}

TEST(BrowserRules, ADownloadCarriesTheCookiesTheBrowserWouldSendToItsOwnAddress) {
    // A fixed clock lies between the two expiry times in the jar, so "old" has expired and "fresh"
    // has not, whenever the test runs.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    auto cookie = [](const char* name, const char* domain, const char* path, bool secure = false,
                     qint64 expires = 0) {
        QNetworkCookie c(name, "v");
        c.setDomain(domain);
        c.setPath(path);
        c.setSecure(secure);
        // Zero leaves the cookie without an expiry date, which makes it a session cookie that no
        // clock rules out.
        if (expires)
            c.setExpirationDate(QDateTime::fromSecsSinceEpoch(expires));
        return c;
    };
    // HttpOnly hides a cookie from page scripts only, so a download must still carry it.
    QNetworkCookie httpOnly = cookie("sid", "shop.example", "/");
    httpOnly.setHttpOnly(true);
    // A leading dot opens a cookie to the domain and its subdomains; without one it belongs to
    // that exact host. The order here matters, because cookies with equally long paths are
    // expected in jar order.
    const QList<QNetworkCookie> jar = {
        httpOnly,
        cookie("wide", ".example", "/"),
        cookie("deep", "shop.example", "/files"),
        cookie("other", "evil.example", "/"),
        cookie("sub", "a.shop.example", "/"),
        cookie("sec", "shop.example", "/", true),
        cookie("old", "shop.example", "/", false, 1'700'000'000),
        cookie("fresh", "shop.example", "/", false, 1'900'000'000),
        cookie("prefix", "shop.example", "/fil"),
    };
    struct Case {
        const char* url;
        const char* header;
    };
    // "deep" comes first although it is third in the jar, because longer paths lead. A path
    // matches only at a slash boundary: "/files" does not cover "/filesx", nor "/fil" cover
    // "/files". "sec" needs https, and ".example" covers "example" itself but not "notexample".
    for (const Case& c :
         {Case{"http://shop.example/files/a.iso", "deep=v; sid=v; wide=v; fresh=v"},
          Case{"https://SHOP.example/files", "deep=v; sid=v; wide=v; sec=v; fresh=v"},
          Case{"http://shop.example/filesx/a.iso", "sid=v; wide=v; fresh=v"},
          Case{"http://other.example/a.iso", "wide=v"}, Case{"http://example/a.iso", "wide=v"},
          Case{"http://notexample/a.iso", ""}}) {
        EXPECT_EQ(b::CookieHeaderFor(jar, QUrl(c.url), now), QString(c.header)) << c.url;
    }
}

TEST(BrowserRules, ADownloadNamesItsPageAsABrowserDoes) {
    struct Case {
        const char* page;
        const char* referer;
    };
    // The query stays, while user name, password and fragment are removed so that they never reach
    // the supplier. Chinese text is percent-encoded, and pages that are not http or https give no
    // referer.
    for (const Case& c : {
             Case{"http://shop.example/list?p=2", "http://shop.example/list?p=2"},
             Case{"https://shop.example/书目", "https://shop.example/%E4%B9%A6%E7%9B%AE"},
             Case{"http://ann:pw@shop.example/list#new", "http://shop.example/list"},
             Case{"about:blank", ""},
             Case{"file:///home/ann/list.html", ""},
             Case{"", ""},
         }) {
        EXPECT_EQ(b::RefererFor(QUrl(QString::fromUtf8(c.page))), QString::fromUtf8(c.referer))
            << c.page;
    }
}

TEST(BrowserRules, FinishedDownloadsAreFiledUnderTheirProvider) {
    const std::filesystem::path app = "/opt/app";
    struct Case {
        const char* file;
        const char* provider;
        const char* database;  // "" when refused
    };
    // The split is at the first underscore, so "Qorp_a_b.iso" gives "Qorp" and "a_b.iso". Without
    // an underscore there is no provider. The split itself accepts ".." as a provider;
    // OrderDatabaseFor then refuses it, since it would lead out of the orders' folder.
    const Case cases[] = {
        {"Qorp_20261217093000", "Qorp", "/opt/app/Main/已下载/Qorp/20261217093000.mdb"},
        {"Qorp_a_b.iso", "Qorp", "/opt/app/Main/已下载/Qorp/a_b.iso.mdb"},
        {"_20261217093000", "", ""},  // no provider chosen
        {"a.iso", "", ""},
        {".._x", "..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const b::ImportTarget t = b::SplitDownloadName(QString::fromUtf8(c.file));
        EXPECT_EQ(t.provider, QString::fromUtf8(c.provider));
        const auto db = b::OrderDatabaseFor(app, t);
        EXPECT_EQ(db ? db->string() : std::string(), std::string(c.database));
    }
    for (const char* bad : {"a/b", "..", "x\ty", "a\\b"})
        EXPECT_FALSE(b::IsUsableNamePart(QString::fromUtf8(bad))) << bad;
    // An empty part passes here, although OrderDatabaseFor refuses an empty provider.
    for (const char* good : {"", "Qorp", "20261217093000", "新华书店"})
        EXPECT_TRUE(b::IsUsableNamePart(QString::fromUtf8(good))) << good;
    // Provider and batch of the new-download dialog: what keeps them from
    // naming the download ("<provider>_<batch>.part" while it arrives) and
    // the order ("<batch>.mdb", and the import's longest name beside it,
    // ".<batch>.mdb.importing-<8 hex digits>-journal"), said as the hint the
    // dialog gives; nothing when they can.
    const auto blank = [](const char* part, const QString& text) {
        return QStringLiteral("%1“%2”的开头或结尾有空格，不能用作文件名。请删去空格。")
            .arg(QString::fromUtf8(part), text);
    };
    const auto tooLong = [](int most, int has) {
        return QStringLiteral(
                   "批号太长，不能用作文件名：最多 %1 个字节（一个汉字占 3 个字节），"
                   "现有 %2 个字节。请改短批号。")
            .arg(most)
            .arg(has);
    };
    // The hint for names that neither trimming blanks nor shortening the batch would cure.
    const auto unusable = [](const QString& provider, const QString& batch) {
        return QStringLiteral("供应商或批号不能用作文件名：“%1_%2”").arg(provider, batch);
    };
    struct NameCase {
        QString provider;
        QString batch;
        QString hint;
    };
    // The import's longest name adds 32 bytes to the batch: 1 for the dot, 4 for ".mdb", 11 for
    // ".importing-", 8 digits and 8 for "-journal". With 223 that makes 255.
    const QString longest(223, 'b');
    // Two limits apply and the smaller one is reported: 223 from the order's name, and 249 less
    // the provider's bytes from the download's name. "Qorp" would leave 245, so 223 holds; 40
    // bytes leave 209 and 27 leave 222. A provider of 251 bytes is too long even with an empty
    // batch, so it gets the general hint.
    const NameCase names[] = {
        {"Qorp", "20261217093000", ""},
        {"Qorp", " lead", blank("批号", " lead")},
        {"Qorp", "lead ", blank("批号", "lead ")},
        {"Qorp", QStringLiteral("\u3000批次"), blank("批号", QStringLiteral("\u3000批次"))},
        // The provider is the provider list's name: a blank there is no
        // fault of the batch. One at its end is no folder name at all.
        {" Qorp", "lead", ""},
        {"Qorp ", "lead", unusable("Qorp ", "lead")},
        {"Qorp", "in between", ""},
        {"Qorp", longest, ""},  // ".<223>.mdb.importing-12345678-journal" is 255 bytes
        {"Qorp", longest + "b", tooLong(223, 224)},
        {"Qorp", QString(300, 'b'), tooLong(223, 300)},
        {"Qorp", QString(74, QChar(0x957F)), ""},  // 3 bytes each: 222
        {"Qorp", QString(75, QChar(0x957F)), tooLong(223, 225)},
        {"", longest, ""},
        // The download's name holds the provider too: "<40>_<209>.part" is 255 bytes.
        {QString(40, 'p'), QString(209, 'b'), ""},
        {QString(40, 'p'), QString(210, 'b'), tooLong(209, 210)},
        // Counted in UTF-8 bytes, as the file system counts: a provider of 9
        // Chinese characters (27 bytes) leaves "<27>_<222>.part" 255 bytes.
        {QString(9, QChar(0x4E66)), QString(222, 'b'), ""},
        {QString(9, QChar(0x4E66)), QString(223, 'b'), tooLong(222, 223)},
        {QString(9, QChar(0x4E66)), QString(74, QChar(0x957F)), ""},  // 222 bytes
        {QString(9, QChar(0x4E66)), QString(75, QChar(0x957F)), tooLong(222, 225)},
        {"Qorp", "a/b", unusable("Qorp", "a/b")},
        {"Qorp", "a.", unusable("Qorp", "a.")},
        {QString(251, 'p'), "", unusable(QString(251, 'p'), "")},
    };
    for (const NameCase& c : names) {
        SCOPED_TRACE(c.provider.left(8).toStdString() + "_" + c.batch.left(8).toStdString());
        // The trace above shows only eight characters, which look the same for batches of 223 and
        // 224; the size tells them apart.
        SCOPED_TRACE(c.batch.size());
        EXPECT_EQ(b::DownloadNameProblem(c.provider, c.batch), c.hint);
        // Both functions must agree: a name is usable exactly when there is no hint.
        EXPECT_EQ(b::IsUsableDownloadName(c.provider, c.batch), c.hint.isEmpty());
    }
    // The scheme is accepted in upper case too.
    EXPECT_TRUE(b::IsDownloadScheme(QUrl("HTTPS://a/b.iso")));
    EXPECT_FALSE(b::IsDownloadScheme(QUrl("ftp://a/b.iso")));
    EXPECT_FALSE(b::IsDownloadScheme(QUrl("file:///b.iso")));
}

}  // namespace
