// The Z39.50 check against real servers: yaz-ztest (a numeric term gives
// that many hits) and a Zebra catalogue of our own that requires a login.
#include <gtest/gtest.h>

#include <memory>

#include "bridge_app.h"
#include "client/workbench/settings/config.h"
#include "platform/codepage.h"
#include "platform/protect.h"
#include "stallproxy.h"

namespace {

namespace com = platform::com;
namespace fs = std::filesystem;
using bridgetest::BridgeApp;
using bridgetest::CallText;
using com::Variant;

std::string ConfigFor(int port, std::string_view database, std::string_view extra = {}) {
    return "<Config><ZServer RemoteHost=\"127.0.0.1:" + std::to_string(port) +
           "\" Port=\"1\" Database=\"" + std::string(database) + "\" " + std::string(extra) +
           "/></Config>";
}

std::u16string Check(const com::ComPtr<com::IDispatch>& object, std::u16string_view query) {
    return CallText(object, u"z3950", {Variant(query)});
}

class Z3950Ztest : public ::testing::Test {
protected:
    zoomtest::TempDir peers_;
};

TEST_F(Z3950Ztest, CountsHitsAndAnswersFailWhenNoSearchCanBeMade) {
    zoomtest::Ztest ztest(peers_.path());
    BridgeApp app(ConfigFor(ztest.port(), "Default"));
    ASSERT_EQ(app.Register(), com::S_OK);
    auto check = app.Create(u"Fennwick.CheckDup");
    EXPECT_EQ(Check(check, u"isbn=7"), u"7 got");
    EXPECT_EQ(Check(check, u"title=3&provider=x"), u"3 got");
    EXPECT_EQ(Check(check, u"isbn=0"), u"none");
    EXPECT_EQ(Check(check, u"provider=x&custid=1"), u"fail") << "nothing to search for";
    EXPECT_EQ(Check(check, u""), u"fail");
    // A question beyond what one check may hold is not sent to the server.
    std::u16string many = u"isbn=1";
    for (int i = 0; i < 100; ++i)
        many += u"&isbn=1";
    EXPECT_EQ(Check(check, many), u"fail");
    // openUrl without Kelvane.ini is the Z39.50 check.
    EXPECT_EQ(CallText(check, u"openUrl", {Variant(u"isbn=5")}), u"5 got");
    // A second object shares the module's connection.
    EXPECT_EQ(Check(app.Create(u"Fennwick.CheckDup"), u"isbn=2"), u"2 got");
    EXPECT_NE(zoomtest::ReadText(peers_.path() / "ztest.log").find("Search Default OK 2"),
              std::string::npos);

    // A search the server refuses is a failure, not "no hit".
    BridgeApp unknownDatabase(ConfigFor(ztest.port(), "Nowhere"));
    ASSERT_EQ(unknownDatabase.Register(), com::S_OK);
    EXPECT_EQ(Check(unknownDatabase.Create(u"Fennwick.CheckDup"), u"isbn=0"), u"fail");

    // No server to connect to, no target at all.
    const int refused = zoomtest::FreePort();
    BridgeApp nobody(ConfigFor(refused, "Default"));
    ASSERT_EQ(nobody.Register(), com::S_OK);
    EXPECT_EQ(Check(nobody.Create(u"Fennwick.CheckDup"), u"isbn=1"), u"fail");
    BridgeApp empty("<Config><ZServer RemoteHost=\"\"/></Config>");
    ASSERT_EQ(empty.Register(), com::S_OK);
    EXPECT_EQ(Check(empty.Create(u"Fennwick.CheckDup"), u"isbn=1"), u"fail");
}

// yaz-ztest started on a given port, retried while the old one's port is
// still being released.
std::unique_ptr<zoomtest::Process> ZtestOn(const fs::path& dir, int port) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto p = std::make_unique<zoomtest::Process>(
            std::vector<std::string>{"yaz-ztest", "-S", "-l", (dir / "ztest2.log").string(),
                                     "tcp:127.0.0.1:" + std::to_string(port)},
            dir / "ztest2.out");
        bool running = true;
        if (zoomtest::WaitUntil(
                [&] { return !(running = p->Running()) || zoomtest::Accepts(port); }) &&
            running)
            return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

TEST_F(Z3950Ztest, ALostConnectionIsMadeAgainOnce) {
    auto ztest = std::make_unique<zoomtest::Ztest>(peers_.path());
    const int port = ztest->port();
    BridgeApp app(ConfigFor(port, "Default"));
    ASSERT_EQ(app.Register(), com::S_OK);
    auto check = app.Create(u"Fennwick.CheckDup");
    EXPECT_EQ(Check(check, u"isbn=4"), u"4 got");

    // The server goes away and comes back between two checks.
    ztest.reset();
    auto again = ZtestOn(peers_.path(), port);
    ASSERT_TRUE(again) << "port " << port << " was taken meanwhile";
    EXPECT_EQ(Check(check, u"isbn=6"), u"6 got");

    // It goes away for good: the check fails, it does not say "not held".
    again.reset();
    EXPECT_EQ(Check(check, u"isbn=6"), u"fail");
}

// A check whose answer comes later than the host's Timeout fails; the
// connection it was on is made again for the next check, which is searched
// and answered: "none" only ever comes from a search the catalogue answered.
TEST_F(Z3950Ztest, AfterAnAnswerTooLateTheNextCheckIsSearchedAgain) {
    zoomtest::Ztest ztest(peers_.path());
    zoomtest::StallProxy proxy(ztest.port());
    BridgeApp app(ConfigFor(proxy.port(), "Default"));
    app.WriteSystemFile("marvo.ini", "[127.0.0.1]\nTimeout=1\n");
    ASSERT_EQ(app.Register(), com::S_OK);
    auto check = app.Create(u"Fennwick.CheckDup");
    EXPECT_EQ(Check(check, u"isbn=3"), u"3 got");

    proxy.HoldNextAnswer(std::chrono::seconds(60));
    EXPECT_EQ(Check(check, u"isbn=4"), u"fail");
    EXPECT_TRUE(proxy.Holding()) << "the check gave up before the answer came";
    EXPECT_EQ(Check(check, u"isbn=5"), u"5 got");
    EXPECT_EQ(Check(check, u"isbn=0"), u"none");
    EXPECT_EQ(proxy.Connections(), 2);
}

TEST_F(Z3950Ztest, ABuiltInPublicTargetIsUsedWithoutAZServerElement) {
    // The built-in target's port is fixed; its host is sent to the loopback
    // by marvo.ini, so a local server on that port sees the check.
    constexpr int kDefaultPort = 7090;
    if (zoomtest::Accepts(kDefaultPort))
        GTEST_SKIP() << "something else listens on port " << kDefaultPort;
    zoomtest::Process server({"yaz-ztest", "-S", "-l", (peers_.path() / "default.log").string(),
                              "tcp:127.0.0.1:" + std::to_string(kDefaultPort)},
                             peers_.path() / "default.out");
    if (!zoomtest::WaitUntil(
            [&] { return !server.Running() || zoomtest::Accepts(kDefaultPort); }) ||
        !server.Running())
        GTEST_SKIP() << "port " << kDefaultPort << " cannot be used here";

    BridgeApp app("<Config><Homepage>about:blank</Homepage></Config>");
    app.WriteSystemFile("marvo.ini", "[z3950.loc.gov]\nIP=127.0.0.1\n");
    ASSERT_EQ(app.Register(), com::S_OK);
    // The test server knows no database of that name.
    EXPECT_EQ(Check(app.Create(u"Fennwick.CheckDup"), u"isbn=3"), u"fail");
    EXPECT_NE(zoomtest::ReadText(peers_.path() / "default.log").find("Search Voyager ERROR"),
              std::string::npos);
}

// A Zebra catalogue of three records, indexed once, that admits only
// alice with her password.
class Z3950Zebra : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new zoomtest::TempDir();
        const fs::path d = dir_->path();
        fs::create_directories(d / "reg");
        fs::create_directories(d / "records");
        zoomtest::WriteText(d / "book.abs",
                            "name book\n"
                            "attset bib1.att\n"
                            "tagset tagsetg.tag\n"
                            "elm (2,1) title Title:w,Title:p\n"
                            "elm (2,2) author Author:w,Author:p\n"
                            "elm isbn isbn ISBN:w\n"
                            "elm issn issn ISSN:w\n");
        zoomtest::WriteText(d / "passwd", "alice:s3cret\n");
        zoomtest::WriteText(d / "zebra.cfg",
                            "profilePath: " + d.string() + ":/usr/share/idzebra-2.0/tab\n" +
                                "attset: bib1.att\n"
                                "recordType: grs.sgml\n"
                                "register: " +
                                (d / "reg").string() + ":10M\n" +
                                "lockDir: " + (d / "reg").string() + "\n" +
                                "keyTmpDir: " + (d / "reg").string() + "\n" +
                                "passwd: " + (d / "passwd").string() + "\n" + "perm.alice: rw\n");
        const char* records[] = {
            "<book>\n<title>Harbour Lights at Dawn</title>\n<author>Quill, Ada</author>\n"
            "<isbn>9787111111111</isbn>\n</book>\n",
            "<book>\n<title>Harbour Charts</title>\n<author>Marsh, Tom</author>\n"
            "<issn>1234-5678</issn>\n</book>\n",
            "<book>\n<title>Inland Waters</title>\n<author>Quill, Ada</author>\n"
            "<isbn>9787222222222</isbn>\n</book>\n",
        };
        for (size_t i = 0; i < std::size(records); ++i)
            zoomtest::WriteText(d / "records" / ("r" + std::to_string(i) + ".sgml"), records[i]);
        zoomtest::Process index({"zebraidx", "-c", (d / "zebra.cfg").string(), "-d", "books",
                                 "update", (d / "records").string()},
                                d / "zebraidx.out");
        ASSERT_EQ(index.Wait(zoomtest::kPeerWait), 0) << zoomtest::ReadText(d / "zebraidx.out");
        server_ = new zoomtest::ListeningPeer(
            [d](int port) {
                return std::vector<std::string>{"zebrasrv", "-S", "-c", (d / "zebra.cfg").string(),
                                                "tcp:127.0.0.1:" + std::to_string(port)};
            },
            d / "zebrasrv.out");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }

    static std::string ZServer(std::string_view attributes) {
        return "<Config><ZServer RemoteHost=\"127.0.0.1:" + std::to_string(server_->port()) +
               "\" Database=\"books\" " + std::string(attributes) + "/></Config>";
    }
    // Config.xml holds the password in protected form, so the key file must
    // exist in the app's system folder before the file is written.
    static std::string Protected(std::u16string_view password) {
        return platform::protect::Protect(password);
    }

    static zoomtest::TempDir* dir_;
    static zoomtest::ListeningPeer* server_;
};

zoomtest::TempDir* Z3950Zebra::dir_ = nullptr;
zoomtest::ListeningPeer* Z3950Zebra::server_ = nullptr;

TEST_F(Z3950Zebra, FindsTitlesAuthorsIsbnsAndIssns) {
    BridgeApp app;
    // Config.xml as the client's options dialog writes it (UTF-16, password protected).
    drovi::TMoon doc;
    doc.SetXml(drovi::config::DefaultConfigXml());
    drovi::config::WriteZServer(
        doc, {platform::codepage::Widen("127.0.0.1:" + std::to_string(server_->port())), u"210",
              u"books", u"alice", u"s3cret"});
    ASSERT_TRUE(doc.SaveToFile(app.dir() / "Bin" / "Config.xml"));
    ASSERT_EQ(app.Register(), com::S_OK);
    auto check = app.Create(u"Fennwick.CheckDup");
    struct Case {
        std::u16string_view query;
        std::u16string_view answer;
    };
    const Case cases[] = {
        {u"title=harbour", u"2 got"},
        {u"author=Quill, Ada", u"2 got"},
        {u"isbn=9787111111111", u"1 got"},
        {u"9787222222222", u"1 got"},
        {u"issn=1234-5678", u"1 got"},
        {u"TITLE=harbour&Author=Marsh, Tom", u"1 got"},
        {u"title=harbour&author=Quill, Ada&isbn=9787222222222", u"none"},
        {u"isbn=9780000000000", u"none"},
        {u"title=Harbour%20Lights", u"none"},
        // Page text cannot turn into query operators: unescaped, this would
        // find "harbour" AND ("harbour" OR isbn 0).
        {u"title=harbour\" @or @attr 1=4 \"harbour&isbn=0", u"none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Check(check, c.query), c.answer) << bridgetest::Narrow(c.query);
}

TEST_F(Z3950Zebra, TheLoginComesFromMarvoIniBeforeConfigXml) {
    struct Case {
        const char* name;
        std::string config;  // ZServer attributes; @right@ and @wrong@ stand for protected forms
        std::string marvo;   // the 127.0.0.1 section's keys
        std::u16string answer;
    };
    const Case cases[] = {
        {"user and password of Config.xml", "User=\"alice\" Password=\"@right@\"", "", u"2 got"},
        {"a password typed into Config.xml as it is", "User=\"alice\" Password=\"s3cret\"", "",
         u"2 got"},
        {"wrong password", "User=\"alice\" Password=\"@wrong@\"", "", u"fail"},
        {"marvo.ini user and password", "User=\"alice\" Password=\"@wrong@\"",
         "user=alice\npass=s3cret\n", u"2 got"},
        {"marvo.ini user, Config.xml password", "Password=\"@right@\"", "user=alice\n", u"2 got"},
        {"no user: no login", "Password=\"@right@\"", "", u"fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeApp app;
        std::string config = c.config;
        for (auto [token, password] :
             {std::pair{"@right@", u"s3cret"}, std::pair{"@wrong@", u"nope"}}) {
            if (const size_t at = config.find(token); at != std::string::npos)
                config.replace(at, std::string_view(token).size(), Protected(password));
        }
        app.WriteConfig(ZServer(config));
        if (!c.marvo.empty())
            app.WriteSystemFile("marvo.ini", "[127.0.0.1]\n" + c.marvo);
        ASSERT_EQ(app.Register(), com::S_OK);
        EXPECT_EQ(Check(app.Create(u"Fennwick.CheckDup"), u"title=harbour"), c.answer);
    }
}

}  // namespace
