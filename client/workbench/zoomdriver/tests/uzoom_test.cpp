#include "client/workbench/zoomdriver/uzoom.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "zoom/ids.h"
#include "zoom/tests/peers.h"
#include "zoom/tests/stallproxy.h"
#include "zoom/tests/wiretally.h"

namespace com = platform::com;
namespace msg = platform::messages;
using workbench::TZoom;
using namespace std::chrono_literals;

namespace {

const std::filesystem::path kLibrary = std::filesystem::path(OSTREL_BUILD_APP_DIR) / "libzoom.so";

std::u16string U(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

std::u16string Coded(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) {
        if (c == u' ')
            c = u'\x11';
    }
    return out;
}

std::u16string Record(std::u16string_view title) {
    return u"<marc><header>" + Coded(u"00000nam0 2200000   450 ") +
           u"</header><field name=\"200\" indicator=\"1" + Coded(u" ") + u"\"><sf name=\"a\">" +
           Coded(title) + u"</sf></field></marc>";
}

class TZoomTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kLibrary))
            GTEST_SKIP() << "the gateway is not built";
        handle_ = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << ::dlerror();
        auto reg = reinterpret_cast<com::HRESULT (*)()>(::dlsym(handle_, "DllRegisterServer"));
        ASSERT_EQ(reg(), com::S_OK);
    }
    void TearDown() override {
        if (handle_)
            ::dlclose(handle_);
    }
    void WriteIni(const std::string& text) {
        zoomtest::WriteText(system_.path() / "marvo.ini", text);
    }

    zoomtest::SystemDirScope system_;
    zoomtest::TempDir dir_;
    void* handle_ = nullptr;
};

}  // namespace

TEST_F(TZoomTest, WithoutARegisteredGatewayCreationFails) {
    std::filesystem::remove(system_.path() / "registry.dat");
    try {
        TZoom zoom;
        FAIL() << "created without registration";
    } catch (const workbench::ComError& e) {
        EXPECT_EQ(e.code(), com::REGDB_E_CLASSNOTREG);
    }
}

TEST_F(TZoomTest, ConnectsSearchesByIsbnAndReadsRecords) {
    auto ztestOwner = std::make_unique<zoomtest::Ztest>(dir_.path());
    zoomtest::Ztest& ztest = *ztestOwner;
    TZoom zoom;
    EXPECT_EQ(zoom.RecordCount(), -1);
    EXPECT_FALSE(zoom.SearchIsbn(u"5"));
    EXPECT_EQ(zoom.RecordCount(), -1);  // also after a search attempt

    // "host" alone takes the port from the host's section; "host:port" does not.
    WriteIni("[127.0.0.1]\nport=" + std::to_string(ztest.port()) + "\n");
    ASSERT_TRUE(zoom.Connect(u"127.0.0.1", u"user", u"secret"));
    zoom.ServerPort = U(std::to_string(zoomtest::FreePort()));
    EXPECT_FALSE(zoom.Connect(u"127.0.0.1", u"user", u"secret"));
    EXPECT_EQ(zoom.RecordCount(), -1);
    zoom.ServerPort = U(std::to_string(ztest.port()));
    WriteIni("");
    ASSERT_TRUE(zoom.Connect(u"127.0.0.1", u"", u""));

    zoom.SetDatabase(u"   ");
    EXPECT_FALSE(zoom.SearchIsbn(u"3"));
    zoom.SetDatabase(u"Default");
    ASSERT_TRUE(zoom.SearchIsbn(u"3"));
    EXPECT_EQ(zoom.LastError(), 0);
    EXPECT_EQ(zoom.RecordCount(), 3);
    EXPECT_EQ(zoom.RecordXml(2).rfind(u"FFFFFFFF<marc><header>", 0), 0u);
    EXPECT_EQ(zoom.RecordXml(3), u"");
    EXPECT_EQ(zoom.RecordXml(-1), u"");

    // Many hits: only the first ones are examined.
    ASSERT_TRUE(zoom.SearchIsbn(u"500"));
    EXPECT_EQ(zoom.RecordCount(), 500);
    EXPECT_EQ(zoom.ExaminedCount(), TZoom::kMaxExaminedHits);
    EXPECT_EQ(zoom.RecordXml(TZoom::kMaxExaminedHits), u"");

    // An ISBN with a quote stays one term: the query still parses.
    ASSERT_TRUE(zoom.SearchIsbn(u"7\" @attr 1=4 x"));
    EXPECT_NE(zoom.LastError(), 10010);

    // A failed search shows as an error, not as a search without hits, and
    // the earlier hits are gone.
    ASSERT_TRUE(zoom.SearchIsbn(u"4"));
    ASSERT_EQ(zoom.RecordCount(), 4);
    ztestOwner->Kill();
    ASSERT_TRUE(zoom.SearchIsbn(u"4"));
    EXPECT_EQ(zoom.LastError(), 10004);
    EXPECT_EQ(zoom.RecordCount(), 0);
}

// The hits examined come with the search, in the syntax the catalogue's
// settings ask for (as the README tells every user to set it) or in the
// server's own: each crosses the wire once, and no present is needed.
TEST_F(TZoomTest, TheExaminedHitsComeWithTheSearchEachOnceInTheSyntaxAskedFor) {
    zoomtest::Ztest ztest(dir_.path());
    for (const char* ini : {"[127.0.0.1]\nSyntax=usmarc\n", ""}) {
        SCOPED_TRACE(ini);
        WriteIni(ini);
        zoomtest::StallProxy proxy(ztest.port());
        TZoom zoom;
        zoom.ServerPort = U(std::to_string(proxy.port()));
        ASSERT_TRUE(zoom.Connect(u"127.0.0.1", u"", u""));
        zoom.SetDatabase(u"Default");
        // More hits than are examined: only the examined ones are fetched.
        int examined = 0;
        for (const int hits : {TZoom::kMaxExaminedHits, 250}) {
            ASSERT_TRUE(zoom.SearchIsbn(U(std::to_string(hits))));
            ASSERT_EQ(zoom.RecordCount(), hits);
            for (int32_t i = 0; i < zoom.ExaminedCount(); ++i, ++examined)
                ASSERT_TRUE(zoom.FetchHit(i).Marc) << i;
        }
        const zoomtest::WireTally wire = zoomtest::TallyZ3950(proxy.Traffic());
        EXPECT_EQ(wire.error, "");
        EXPECT_EQ(wire.searches, 2);
        EXPECT_EQ(wire.presents, 0);
        EXPECT_EQ(wire.records, examined);
        EXPECT_EQ(wire.syntaxes, (std::map<std::string, int>{{"USmarc", examined}}));
    }
}

// Only a record with a label and a directory is a MARC record; for any other
// the syntax the server sent is named.
TEST_F(TZoomTest, AHitIsAMarcRecordOnlyWithALabelAndADirectory) {
    zoomtest::Ztest ztest(dir_.path());
    struct Case {
        const char* syntax;  // asked for in marvo.ini
        bool marc;
        std::u16string named;  // the syntax the hit names when it is no MARC record
    };
    const Case cases[] = {
        {"usmarc", true, u""},
        {"sutrs", false, u"SUTRS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.syntax);
        WriteIni(std::string("[127.0.0.1]\nSyntax=") + c.syntax + "\n");
        TZoom zoom;
        zoom.ServerPort = U(std::to_string(ztest.port()));
        ASSERT_TRUE(zoom.Connect(u"127.0.0.1", u"", u""));
        zoom.SetDatabase(u"Default");
        ASSERT_TRUE(zoom.SearchIsbn(u"2"));
        const TZoom::Hit hit = zoom.FetchHit(1);
        EXPECT_FALSE(hit.Text.empty());
        EXPECT_EQ(hit.Marc, c.marc);
        EXPECT_EQ(hit.Syntax, c.named);
        // Beyond the hits nothing is fetched, and nothing of the last hit is named.
        const TZoom::Hit none = zoom.FetchHit(2);
        EXPECT_TRUE(none.Text.empty());
        EXPECT_FALSE(none.Marc);
        EXPECT_TRUE(none.Syntax.empty());
    }
}

TEST_F(TZoomTest, ServesTheOfferedRecordsThroughWindowMessages) {
    TZoom server;
    server.ClearServerRecords();
    server.AddServerRecord(Record(u"第一本"));
    server.AddServerRecord(Record(u"second"));
    auto sink = std::make_shared<msg::QueueSink>();
    const msg::Handle window = msg::Register(sink);
    // The port is only free when it is chosen; when somebody took it since,
    // the server is started on another one.
    int port = 0;
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        port = zoomtest::FreePort();
        WriteIni("[ZoomSvr]\nlisten=tcp:127.0.0.1:" + std::to_string(port) +
                 "\nanswerTimeoutMs=30000\n");
        started = server.StartServer(window);
    }
    ASSERT_TRUE(started);
    ASSERT_TRUE(server.StartServer(window));  // a running server is restarted
    EXPECT_TRUE(server.Serving);

    // The main window's side: take WM_SERVERREQUEST and answer it.
    std::atomic<bool> stop{false};
    std::atomic<int> unanswered{0};
    std::thread pump([&] {
        while (!stop) {
            auto m = sink->Take(20ms);
            if (m && m->msg == zoom::WM_SERVERREQUEST &&
                !server.HandleServerRequest(m->wParam, m->lParam))
                ++unanswered;
        }
    });

    TZoom client;
    client.ServerPort = U(std::to_string(port));
    ASSERT_TRUE(client.Connect(u"127.0.0.1", u"", u""));
    client.SetDatabase(u"Default");
    ASSERT_TRUE(client.SearchIsbn(u"7-111-0"));
    EXPECT_EQ(client.RecordCount(), 2);
    EXPECT_NE(client.RecordXml(0).find(u"第一本"), std::u16string::npos);
    EXPECT_NE(client.RecordXml(1).find(u"second"), std::u16string::npos);
    EXPECT_EQ(unanswered, 0);

    stop = true;
    pump.join();
    EXPECT_FALSE(server.AnswerRecord(0));
    EXPECT_FALSE(server.AnswerRecord(3));
    EXPECT_TRUE(server.StopServer());
    EXPECT_FALSE(server.Serving);
    EXPECT_TRUE(server.ServerRecords.empty());
    EXPECT_FALSE(zoomtest::Accepts(port));
    msg::Unregister(window);
}

TEST_F(TZoomTest, ARecordBeyondASmallerOrderFailsAloneAndServingGoesOn) {
    // The librarian clicks a smaller order between a client's search and its
    // present: the window has no record 3 to give, that record alone fails,
    // and the records of every later present are the right ones.
    TZoom server;
    for (const char16_t* title : {u"big one", u"big two", u"big three"})
        server.AddServerRecord(Record(title));
    auto sink = std::make_shared<msg::QueueSink>();
    const msg::Handle window = msg::Register(sink);
    int port = 0;
    for (int attempt = 0; attempt < 5 && !server.Serving; ++attempt) {
        port = zoomtest::FreePort();
        // Long enough for a window that answers at once to be in time on a
        // loaded machine; the unanswered record costs this wait.
        WriteIni("[ZoomSvr]\nlisten=tcp:127.0.0.1:" + std::to_string(port) +
                 "\nanswerTimeoutMs=4000\n");
        server.StartServer(window);
    }
    ASSERT_TRUE(server.Serving);

    std::atomic<bool> stop{false};
    std::atomic<int> unanswered{0};
    std::thread pump([&] {
        bool clicked = false;
        while (!stop) {
            auto m = sink->Take(20ms);
            if (!m || m->msg != zoom::WM_SERVERREQUEST)
                continue;
            if (!server.HandleServerRequest(m->wParam, m->lParam))
                ++unanswered;
            if (m->wParam == zoom::SERVERREQUEST_COUNT && !clicked) {
                clicked = true;
                server.ClearServerRecords();
                server.AddServerRecord(Record(u"small one"));
                server.AddServerRecord(Record(u"small two"));
            }
        }
    });

    const auto dump = dir_.path() / "served.mrc";
    const auto in = dir_.path() / "commands", out = dir_.path() / "yaz-client.out";
    zoomtest::WriteText(
        in, "set_marcdump " + dump.string() + "\nfind x\nshow 1+3\nfind y\nshow 1+2\nquit\n");
    zoomtest::Process client({"yaz-client", "tcp:127.0.0.1:" + std::to_string(port)}, out, in);
    EXPECT_EQ(client.Wait(60s), 0);
    stop = true;
    pump.join();
    server.StopServer();
    msg::Unregister(window);

    const std::string shown = zoomtest::ReadText(out);
    EXPECT_NE(shown.find("20481"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("20481"), shown.rfind("20481")) << shown;
    EXPECT_EQ(unanswered, 1);
    const std::string served = zoomtest::ReadText(dump);
    std::vector<std::string> records;
    for (size_t start = 0, end; (end = served.find('\x1D', start)) != std::string::npos;
         start = end + 1)
        records.push_back(served.substr(start, end + 1 - start));
    const char* expected[] = {"small one", "small two", "small one", "small two"};
    ASSERT_EQ(records.size(), std::size(expected)) << shown;
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_NE(records[i].find(expected[i]), std::string::npos) << i << "\n" << shown;
}
