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
    for (const Case& c :
         {Case{"http://s.example/f/a.ISO", true}, Case{"http://s.example/f/a.iso", true},
          Case{"http://s.example/f/a.MrC", true}, Case{"http://s.example/get.mrc?id=7", false},
          Case{"http://s.example/a.iso#top", false}, Case{"http://s.example/a.isox", false},
          Case{".mrc", true}, Case{"mrc", false}, Case{"", false}}) {
        EXPECT_EQ(b::IsRecordFileAddress(QString::fromUtf8(c.address)), c.record) << c.address;
    }
}

TEST(BrowserRules, Captions) {
    EXPECT_EQ(b::NavigationCaption("http://a.example/"), "http://a.exampl...");
    EXPECT_EQ(b::NavigationCaption("http://a.exam/"), "http://a.exam/");  // exactly 15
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
    EXPECT_TRUE(b::IsBlankAddress(""));
    EXPECT_TRUE(b::IsBlankAddress(" \t\x01 "));
    EXPECT_FALSE(b::IsBlankAddress(" x "));
}

TEST(BrowserRules, ADownloadCarriesTheCookiesTheBrowserWouldSendToItsOwnAddress) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    auto cookie = [](const char* name, const char* domain, const char* path, bool secure = false,
                     qint64 expires = 0) {
        QNetworkCookie c(name, "v");
        c.setDomain(domain);
        c.setPath(path);
        c.setSecure(secure);
        if (expires)
            c.setExpirationDate(QDateTime::fromSecsSinceEpoch(expires));
        return c;
    };
    QNetworkCookie httpOnly = cookie("sid", "shop.example", "/");
    httpOnly.setHttpOnly(true);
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
    for (const Case& c :
         {Case{"http://shop.example/files/a.iso", "deep=v; sid=v; wide=v; fresh=v"},
          Case{"https://SHOP.example/files", "deep=v; sid=v; wide=v; sec=v; fresh=v"},
          Case{"http://shop.example/filesx/a.iso", "sid=v; wide=v; fresh=v"},
          Case{"http://other.example/a.iso", "wide=v"}, Case{"http://example/a.iso", "wide=v"},
          Case{"http://notexample/a.iso", ""}}) {
        EXPECT_EQ(b::CookieHeaderFor(jar, QUrl(c.url), now), QString(c.header)) << c.url;
    }
}

TEST(BrowserRules, FinishedDownloadsAreFiledUnderTheirProvider) {
    const std::filesystem::path app = "/opt/app";
    struct Case {
        const char* file;
        const char* provider;
        const char* database;  // "" when refused
    };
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
    for (const char* good : {"", "Qorp", "20261217093000", "新华书店"})
        EXPECT_TRUE(b::IsUsableNamePart(QString::fromUtf8(good))) << good;
    // Provider and batch together: no name made from them over 255 bytes
    // ("<provider>_<batch>.part" while the file arrives, "<batch>.mdb").
    struct NameCase {
        QString provider;
        QString batch;
        bool usable;
    };
    const NameCase names[] = {
        {"Qorp", "20261217093000", true},
        {"Qorp", QString(245, 'b'), true},   // 4 + 1 + 245 + 5 = 255 bytes
        {"Qorp", QString(246, 'b'), false},  // 256
        {"Qorp", QString(300, 'b'), false},
        {"Qorp", QString(81, QChar(0x957F)), true},   // 3 bytes each: 5 + 243 + 5
        {"Qorp", QString(82, QChar(0x957F)), false},  // 256
        {"", QString(249, 'b'), true},                // "_" + 249 + ".part" = 255
        {"", QString(250, 'b'), false},               // "<batch>.mdb" fits, the download does not
        {"Qorp", "a/b", false},
        {QString(251, 'p'), "", false},
    };
    for (const NameCase& c : names) {
        SCOPED_TRACE(c.provider.size());
        SCOPED_TRACE(c.batch.size());
        EXPECT_EQ(b::IsUsableDownloadName(c.provider, c.batch), c.usable);
    }
    EXPECT_TRUE(b::IsDownloadScheme(QUrl("HTTPS://a/b.iso")));
    EXPECT_FALSE(b::IsDownloadScheme(QUrl("ftp://a/b.iso")));
    EXPECT_FALSE(b::IsDownloadScheme(QUrl("file:///b.iso")));
}

}  // namespace
