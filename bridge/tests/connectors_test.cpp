// The checks and raw requests that go through the catalogue connectors built
// in this project, loaded from the application folder, and openUrl's choice
// of method by Kelvane.ini.
#include <gtest/gtest.h>

#include "bridge_app.h"
#include "connectors/kelvane/tests/fixtures.h"
#include "connectors/kelvane/tests/scripted_server.h"
#include "connectors/kx5200/tests/fake_server.h"
#include "platform/codepage.h"

namespace {

namespace com = platform::com;
namespace fs = std::filesystem;
namespace kt = kelvane::test;
using bridgetest::BridgeApp;
using bridgetest::CallText;
using com::Variant;

std::string ConfigFor(int port) {
    return "<Config><ZServer RemoteHost=\"127.0.0.1:" + std::to_string(port) +
           "\" Database=\"Default\"/></Config>";
}

std::u16string Port(int port) {
    return platform::codepage::Widen(std::to_string(port));
}

// One object serves every row while Kelvane.ini changes underneath it, so the test also requires
// openUrl to follow the file as it is at each call, not as it was when the object was made.
TEST(Connectors, OpenUrlTakesItsMethodFromKelvaneIni) {
    zoomtest::TempDir peers;
    zoomtest::Ztest ztest(peers.path());
    // The script holds a single exchange, enough for the one row that should reach the plug-in.
    kt::ScriptedServer opac({{kt::Read(), kt::Send(kt::Reply("3 got"))}});
    BridgeApp app(ConfigFor(ztest.port()));
    app.CopyBuilt("libKelvane.so");
    app.CopyBuilt("libIKx5200.so");
    // Kelvane.pub and the installed plug-in use the same fresh key pair, so the plug-in matches
    // the key the folder holds.
    const kt::SigningKey key = kt::NewKey();
    kt::WriteBytes(app.dir() / "Kelvane.pub", key.publicB64 + "\n");
    kt::InstallPlugin(app.dir(), "opac", "testopac", key);
    ASSERT_EQ(app.Register(), com::S_OK);
    auto check = app.Create(u"Fennwick.CheckDup");

    // IKx5200 loaded first must not stand in for Kelvane later.
    EXPECT_EQ(CallText(check, u"kx5200", {Variant(u"host=127.0.0.1:1&title=x")}), u"fail");

    // Answers of the methods: Z39.50 "4 got", Kelvane's plug-in "3 got".
    const std::u16string query = u"isbn=4&provider=lib&custid=7";
    struct Case {
        const char* ini;  // nullptr: no Kelvane.ini
        std::u16string_view answer;
    };
    const std::string entry = "[lib]\n7=opac,127.0.0.1:" + std::to_string(opac.port()) + "/find\n";
    // No file, 0 and the non-number x all end at Z39.50, while 1 selects Kelvane. The out-of-range
    // values 3 and -1 give empty text, which differs from the "fail" of 2.
    const Case cases[] = {
        {nullptr, u"4 got"},
        {"[Kelvane]\nDefault=0\n", u"4 got"},
        {"[Kelvane]\nDefault=x\n", u"4 got"},
        {"[Kelvane]\nDefault=1\n", u"3 got"},
        {"[Kelvane]\nDefault=2\n", u"fail"},
        {"[Kelvane]\nDefault=3\n", u""},
        {"[Kelvane]\nDefault=-1\n", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "no Kelvane.ini");
        // Clears the previous row's file, so a row without an ini really runs without one;
        // removing a file that is not there is no error.
        fs::remove(app.dir() / "Kelvane.ini");
        if (c.ini)
            zoomtest::WriteText(app.dir() / "Kelvane.ini", c.ini + entry);
        EXPECT_EQ(CallText(check, u"openUrl", {Variant(query)}), c.answer);
    }
    // Seven calls and one recorded request: only the Default=1 row went to the plug-in. The
    // assertion also guards the index below.
    ASSERT_EQ(opac.Requests().size(), 1u);
    EXPECT_NE(opac.Requests()[0].find("isbn=4"), std::string::npos) << opac.Requests()[0];
}

TEST(Connectors, Kx5200AsksTheLibrarySystem) {
    kxtest::Library library;
    // The key's first and last parts are the db and title of the first query. Its two entries, 4
    // and 9, make "2 got"; Inland has no page and gives "none".
    library.pages["d/200$a/Harbour"] = {{4, 9}, ""};
    // std::ref makes the server answer from this very object, which is declared earlier and so
    // outlives it.
    kxtest::FakeServer server(std::ref(library));
    BridgeApp app;
    app.CopyBuilt("libIKx5200.so");
    app.WriteSystemFile("kx5200.ini", "[Server Address]\nentry1=" + server.Address() + " main\n");
    ASSERT_EQ(app.Register(), com::S_OK);
    auto check = app.Create(u"Fennwick.CheckDup");
    const std::u16string host = platform::codepage::Widen(server.Address());
    EXPECT_EQ(CallText(check, u"kx5200", {Variant(u"host=" + host + u"&db=d&title=Harbour")}),
              u"2 got");
    EXPECT_EQ(CallText(check, u"kx5200", {Variant(u"host=" + host + u"&db=d&title=Inland")}),
              u"none");
}

TEST(Connectors, SendHttpRequestGivesTheWholeReply) {
    // Far longer than a check result: the reply buffer is the connector's own size.
    const std::string body(150000, 'b');
    kt::ScriptedServer web({{kt::Read(), kt::Send(kt::Reply(body))}});
    BridgeApp app;
    app.CopyBuilt("libKelvane.so");
    zoomtest::WriteText(app.dir() / "Kelvane.ini",
                        "[HttpRequest]\nAllow=127.0.0.1:" + std::to_string(web.port()) + "\n");
    ASSERT_EQ(app.Register(), com::S_OK);
    auto check = app.Create(u"Fennwick.CheckDup");
    const std::u16string request = u"<host>127.0.0.1</host><port>" + Port(web.port()) +
                                   u"</port><action>a</action><query>q=1</query>";
    // Compared with everything kt::Reply built, so a cut anywhere in the 150000-character body or
    // a lost beginning shows.
    EXPECT_EQ(bridgetest::Narrow(CallText(check, u"sendHttpRequest", {Variant(request)})),
              kt::Reply(body));
    // A request with only a host, lacking port, action and query, is answered with "fail".
    EXPECT_EQ(CallText(check, u"sendHttpRequest", {Variant(u"<host>127.0.0.1</host>")}), u"fail");
}

TEST(Connectors, AMissingLibraryOrExportGivesEachMethodsFailureAndIsTriedAgain) {
    BridgeApp app;
    zoomtest::WriteText(app.dir() / "Kelvane.ini", "[Kelvane]\nDefault=1\n");
    ASSERT_EQ(app.Register(), com::S_OK);
    auto check = app.Create(u"Fennwick.CheckDup");
    const Variant query(u"host=127.0.0.1:1&title=x");
    // "faile" means the library could not be used at all; the loaded library's own failure is
    // "fail", as the end of this test shows.
    EXPECT_EQ(CallText(check, u"kx5200", {query}), u"faile");
    EXPECT_EQ(CallText(check, u"openUrl", {query}), u"");
    EXPECT_EQ(CallText(check, u"sendHttpRequest", {Variant(u"<host>h</host>")}), u"");

    // Libraries without the exports (a plug-in that exports nothing).
    for (const char* name : {"libKelvane.so", "libIKx5200.so"})
        kt::WriteBytes(app.dir() / name, kt::PluginBytes("noexports"));
    // Nothing was loaded in the first round, so ConnectorLibrary::Call tries the folder again. A
    // library without the export gives the same empty optional as a failed load, hence the same
    // three answers.
    EXPECT_EQ(CallText(check, u"kx5200", {query}), u"faile");
    EXPECT_EQ(CallText(check, u"openUrl", {query}), u"");
    EXPECT_EQ(CallText(check, u"sendHttpRequest", {Variant(u"<host>h</host>")}), u"");

    // Released with their object; another object loads the real ones.
    check.Reset();
    // Call does not load again once a module is held, so the first object would have stayed with
    // the libraries that export nothing. It is released before its files are overwritten.
    app.CopyBuilt("libKelvane.so");
    app.CopyBuilt("libIKx5200.so");
    auto second = app.Create(u"Fennwick.CheckDup");
    // These answers come from the real libraries: each differs from what the same call gave above
    // while the library or export was missing.
    EXPECT_EQ(CallText(second, u"kx5200", {query}), u"fail");
    EXPECT_EQ(CallText(second, u"openUrl", {query}), u"fail");
    EXPECT_EQ(CallText(second, u"sendHttpRequest", {Variant(u"<host>h</host>")}), u"fail");
}

}  // namespace
