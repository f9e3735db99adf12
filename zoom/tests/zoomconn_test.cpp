#include "zoom/zoomconn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "peers.h"
#include "platform/com/dispatch.h"
#include "stallproxy.h"
#include "zoom/module.h"
#include "zoom/zoomrs.h"

using namespace zoom;
using namespace std::chrono_literals;
namespace com = platform::com;
using zoomtest::TempDir;
using zoomtest::WriteText;

namespace {

com::ComPtr<CZoomConn> NewConn() {
    return CZoomConn::Create(ZoomModule());
}

com::ComPtr<CZoomRs> AsRs(const com::ComPtr<com::IDispatch>& d) {
    return com::ComPtr<CZoomRs>(static_cast<CZoomRs*>(d.Get()));
}

com::ComPtr<CZoomRec> AsRec(const com::ComPtr<com::IDispatch>& d) {
    return com::ComPtr<CZoomRec>(static_cast<CZoomRec*>(d.Get()));
}

std::u16string U(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

class ZoomConnTest : public ::testing::Test {
protected:
    zoomtest::SystemDirScope system_;
    TempDir dir_;
};

}  // namespace

TEST_F(ZoomConnTest, SearchesAndReadsRecordsFromAZ3950Target) {
    zoomtest::Ztest ztest(dir_.path());
    auto conn = NewConn();
    const std::u16string target = U("127.0.0.1:" + std::to_string(ztest.port()));
    ASSERT_EQ(conn->Connect(target, u""), 0);
    EXPECT_EQ(conn->GetOption(u"implementationName"), u"Quillmark zClient 1.0");

    auto rs = AsRs(conn->SearchPqf(u"@attr 1=4 12"));
    EXPECT_EQ(conn->GetOptionLong(u"ERRNO"), 0);
    EXPECT_EQ(rs->GetSize(), 12);

    auto rec = AsRec(rs->GetRecord(0));
    const std::u16string xml = rec->GetXml();
    EXPECT_EQ(xml.rfind(u"FFFFFFFF<marc><header>", 0), 0u) << std::string(xml.begin(), xml.end());
    EXPECT_NE(xml.find(u"<field name=\"245\""), std::u16string::npos);
    EXPECT_FALSE(rec->GetRender().empty());
    EXPECT_FALSE(rec->GetRaw().empty());
    EXPECT_NE(rec->GetOIDs().find(u"<syntax>USmarc</syntax><oid>1.2.840.10003.5.10</oid>"),
              std::u16string::npos);
    EXPECT_EQ(rec->AutoCvtEacc(0), 1);
    EXPECT_EQ(rec->AutoCvtEacc(0), 0);

    EXPECT_FALSE(AsRec(rs->BriefRecord(1))->GetRender().empty());
    EXPECT_EQ(conn->GetOptionLong(u"errno"), 0);

    // One past the end: a record object without a record, and 10010.
    auto none = AsRec(rs->GetRecord(12));
    EXPECT_EQ(none->GetXml(), u"");
    EXPECT_EQ(none->GetOIDs(), u"");
    EXPECT_EQ(conn->GetOptionLong(u"errno"), 10010);
    AsRec(rs->GetRecord(-1));
    EXPECT_EQ(conn->GetOptionLong(u"errno"), 10010);

    rs->Delete();
    EXPECT_EQ(rs->GetSize(), 0);
}

TEST_F(ZoomConnTest, HitsAreFetchedInRangesAndReadAsWhenFetchedOneByOne) {
    zoomtest::Ztest ztest(dir_.path());
    auto conn = NewConn();
    ASSERT_EQ(conn->Connect(U("127.0.0.1:" + std::to_string(ztest.port())), u""), 0);
    // Reading 45 hits one after another asks for ranges of the default size.
    auto rs = AsRs(conn->SearchPqf(u"@attr 1=4 45"));
    ASSERT_EQ(rs->GetSize(), 45);
    std::vector<std::u16string> ranged;
    for (int32_t i = 0; i < 45; ++i)
        ranged.push_back(AsRec(rs->GetRecord(i))->GetXml());
    EXPECT_TRUE(zoomtest::WaitUntil([&] { return ztest.Requests("Present") >= 3; }));
    EXPECT_EQ(ztest.Requests("Present"), 3);
    // Read again: the records are there already.
    EXPECT_EQ(AsRec(rs->GetRecord(44))->GetXml(), ranged[44]);
    EXPECT_EQ(ztest.Requests("Present"), 3);

    // A range of one is a fetch of each record by itself: the same texts.
    conn->SetOptionLong(u"presentChunk", 1);
    auto single = AsRs(conn->SearchPqf(u"@attr 1=4 45"));
    for (int32_t i = 0; i < 45; ++i) {
        const std::u16string xml = AsRec(single->GetRecord(i))->GetXml();
        EXPECT_EQ(xml.rfind(u"FFFFFFFF<marc>", 0), 0u);
        EXPECT_EQ(xml, ranged[static_cast<size_t>(i)]) << i;
    }
    EXPECT_TRUE(zoomtest::WaitUntil([&] { return ztest.Requests("Present") >= 48; }));
    EXPECT_EQ(ztest.Requests("Present"), 48);
    // A range never runs past the hits, and brief records are a range of their own.
    EXPECT_NE(AsRec(single->BriefRecord(44))->GetRender(), u"");
    EXPECT_EQ(conn->GetOptionLong(u"errno"), 0);
}

TEST_F(ZoomConnTest, BadQueriesOptionsAndAccessPoints) {
    zoomtest::Ztest ztest(dir_.path());
    // zoom.xml is read from the current folder when the object is made.
    WriteText(dir_.path() / "zoom.xml", "<zoom><item name='ISBN' value='7'/></zoom>");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    auto conn = NewConn();
    std::filesystem::current_path(cwd);

    ASSERT_EQ(conn->Connect(U("127.0.0.1:" + std::to_string(ztest.port())), u"000"), 0);
    auto bad = AsRs(conn->SearchPqf(u"@attr 1=4"));
    EXPECT_EQ(bad->GetSize(), 0);
    EXPECT_EQ(conn->GetOptionLong(u"Errno"), 10010);
    EXPECT_EQ(AsRec(bad->GetRecord(0))->GetXml(), u"");

    EXPECT_EQ(conn->GetOption(u"neverSet"), u"");
    EXPECT_EQ(conn->GetOptionLong(u"neverSet"), 0);
    conn->SetOption(u"databaseName", u"Default");
    conn->SetOptionLong(u"count", 3);
    EXPECT_EQ(conn->GetOption(u"databaseName"), u"Default");
    EXPECT_EQ(conn->GetOptionLong(u"count"), 3);

    // ztest answers a numeric term with that many hits, with or without the use attribute.
    EXPECT_EQ(AsRs(conn->Search(u"", u"ISBN", u"\"7\""))->GetSize(), 7);
    EXPECT_EQ(conn->GetOptionLong(u"errno"), 0);
    EXPECT_EQ(AsRs(conn->Search(u"Default", u"Nothing", u"5"))->GetSize(), 5);
    EXPECT_EQ(conn->GetOption(u"databaseName"), u"Default");
}

TEST_F(ZoomConnTest, HostSectionGivesPortAndAddress) {
    zoomtest::Ztest ztest(dir_.path());
    WriteText(system_.path() / "marvo.ini",
              "[catalogue]\nIP=127.0.0.1\nport=" + std::to_string(ztest.port()) + "\n");
    auto conn = NewConn();
    EXPECT_EQ(conn->Connect(u"catalogue", u""), 0);
    EXPECT_EQ(AsRs(conn->SearchPqf(u"3"))->GetSize(), 3);
    // The port in the target wins over the section's port.
    EXPECT_NE(conn->Connect(U("catalogue:" + std::to_string(zoomtest::FreePort())), u""), 0);
}

// A server that cannot give a record in the syntax asked for sends its
// diagnostic in the record's place: the record object names it, with the
// syntax it was asked in; a record that came has none.
TEST_F(ZoomConnTest, ADiagnosticInPlaceOfARecordIsNamedWithTheSyntaxAskedFor) {
    zoomtest::Ztest ztest(dir_.path());
    WriteText(system_.path() / "marvo.ini", "[127.0.0.1]\nSyntax=xml\n");
    auto conn = NewConn();
    ASSERT_EQ(conn->Connect(U("127.0.0.1:" + std::to_string(ztest.port())), u""), 0);
    auto rs = AsRs(conn->SearchPqf(u"2"));
    ASSERT_EQ(rs->GetSize(), 2);
    auto diag = AsRec(rs->GetRecord(0));
    EXPECT_EQ(diag->GetXml(), u"");
    EXPECT_EQ(diag->GetDiagnostic(),
              u"<Diagnostic><set>Bib-1</set><code>14</code><message>System error in presenting "
              u"records</message><addinfo></addinfo><requestedSyntax>xml</requestedSyntax>"
              u"</Diagnostic>");

    WriteText(system_.path() / "marvo.ini", "[127.0.0.1]\nSyntax=usmarc\n");
    ASSERT_EQ(conn->Connect(U("127.0.0.1:" + std::to_string(ztest.port())), u""), 0);
    auto marc = AsRec(AsRs(conn->SearchPqf(u"2"))->GetRecord(0));
    EXPECT_NE(marc->GetXml(), u"");
    EXPECT_EQ(marc->GetDiagnostic(), u"");
    EXPECT_EQ(AsRec(rs->GetRecord(2))->GetDiagnostic(), u"");  // no record at all
}

TEST_F(ZoomConnTest, ALostConnectionIsReportedAndAResultSetOutlivesItsConnection) {
    auto ztest = std::make_unique<zoomtest::Ztest>(dir_.path());
    auto conn = NewConn();
    ASSERT_EQ(conn->Connect(U("127.0.0.1:" + std::to_string(ztest->port())), u""), 0);
    auto rs = AsRs(conn->SearchPqf(u"4"));
    ASSERT_EQ(rs->GetSize(), 4);

    ztest->Kill();
    auto after = AsRs(conn->SearchPqf(u"4"));
    EXPECT_EQ(conn->GetOptionLong(u"errno"), 10004);
    EXPECT_EQ(after->GetSize(), 0);

    // The connection goes first; its result set still answers safely.
    conn.Reset();
    EXPECT_EQ(rs->GetSize(), 4);
    EXPECT_EQ(AsRec(rs->GetRecord(3))->GetXml(), u"");
    after.Reset();
    rs.Reset();
}

// An answer that comes later than the host's Timeout ends its search with
// the time-out error, and YAZ closes the connection. Every later search on
// it fails as a lost connection, without being sent, until the next Connect:
// none of them passes for a search that found nothing.
TEST_F(ZoomConnTest, AfterAnAnswerTooLateLaterSearchesFailUntilConnectedAgain) {
    zoomtest::Ztest ztest(dir_.path());
    zoomtest::StallProxy proxy(ztest.port());
    WriteText(system_.path() / "marvo.ini", "[127.0.0.1]\nTimeout=1\n");
    const std::u16string target = U("127.0.0.1:" + std::to_string(proxy.port()));
    struct Case {
        const char* held;
        int error;  // of the operation whose answer was held
    };
    for (const Case& c : {Case{"search", 10007}, Case{"fetch", 10010}}) {
        SCOPED_TRACE(c.held);
        auto conn = NewConn();
        ASSERT_EQ(conn->Connect(target, u""), 0);
        auto rs = AsRs(conn->SearchPqf(u"3"));
        ASSERT_EQ(rs->GetSize(), 3);
        proxy.HoldNextAnswer(60s);
        if (std::string_view(c.held) == "search") {
            EXPECT_EQ(AsRs(conn->SearchPqf(u"4"))->GetSize(), 0);
        } else {
            EXPECT_EQ(AsRec(rs->GetRecord(0))->GetXml(), u"");
        }
        EXPECT_EQ(conn->GetOptionLong(u"errno"), c.error);
        EXPECT_TRUE(proxy.Holding()) << "the gateway gave up before the answer came";

        const int searchesBefore = ztest.Requests("Search");
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(AsRs(conn->SearchPqf(u"0"))->GetSize(), 0);
            EXPECT_EQ(conn->GetOptionLong(u"errno"), 10004);
        }
        proxy.Release();
        EXPECT_TRUE(zoomtest::WaitUntil([&] { return !proxy.Holding(); }));
        EXPECT_EQ(ztest.Requests("Search"), searchesBefore) << "nothing was sent";

        // Connected again, a search is sent and answered.
        ASSERT_EQ(conn->Connect(target, u""), 0);
        EXPECT_EQ(AsRs(conn->SearchPqf(u"5"))->GetSize(), 5);
        EXPECT_EQ(conn->GetOptionLong(u"errno"), 0);
    }
}

// The SOCKS5 exchange waits for the proxy as long as the host's Timeout
// allows and no longer: a proxy that stalls in it longer fails the Connect
// while its answer is still held back, and a longer Timeout waits out the
// same kind of stall.
TEST_F(ZoomConnTest, TheProxysExchangeWaitsAsLongAsTheHostsTimeout) {
    zoomtest::Ztest ztest(dir_.path());
    zoomtest::ListeningPeer socks(
        [](int port) {
            return std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p",
                                            std::to_string(port)};
        },
        dir_.path() / "microsocks.log");
    zoomtest::StallProxy stall(socks.port());
    struct Case {
        int timeout;  // marvo.ini's, in seconds
        std::chrono::seconds hold;
        int error;
    };
    int held = 0;
    for (const Case& c : {Case{1, 10s, 10000}, Case{20, 2s, 0}}) {
        SCOPED_TRACE(c.timeout);
        WriteText(system_.path() / "marvo.ini",
                  "[localhost]\nproxy=yes\nport=" + std::to_string(ztest.port()) +
                      "\nTimeout=" + std::to_string(c.timeout) +
                      "\n[Proxy]\nhostname=127.0.0.1\nport=" + std::to_string(stall.port()) + "\n");
        stall.HoldNextAnswer(c.hold);  // the proxy's answer to the greeting
        auto conn = NewConn();
        EXPECT_EQ(conn->Connect(u"localhost", u""), c.error);
        EXPECT_EQ(stall.AnswersHeld(), ++held);
        if (c.error != 0) {
            EXPECT_TRUE(stall.Holding()) << "the exchange waited past the host's Timeout";
        } else {
            EXPECT_EQ(AsRs(conn->SearchPqf(u"4"))->GetSize(), 4);
        }
        stall.Release();
        EXPECT_TRUE(zoomtest::WaitUntil([&] { return !stall.Holding(); }));
        conn->Close();
    }
}

TEST_F(ZoomConnTest, NeverConnectedSearchesFailAsConnectionErrors) {
    auto conn = NewConn();
    EXPECT_EQ(AsRs(conn->SearchPqf(u"1"))->GetSize(), 0);
    EXPECT_EQ(conn->GetOptionLong(u"errno"), 10000);
    conn->Close();
}

TEST_F(ZoomConnTest, ThroughASocks5ProxyWithUserAndPassword) {
    zoomtest::Ztest ztest(dir_.path());
    const auto log = dir_.path() / "microsocks.log";
    zoomtest::ListeningPeer proxy(
        [](int port) {
            return std::vector<std::string>{
                "microsocks", "-i",    "127.0.0.1", "-p",   std::to_string(port),
                "-u",         "alice", "-P",        "right"};
        },
        log);
    const int proxyPort = proxy.port();
    const std::string proxySection =
        "[Proxy]\nhostname=127.0.0.1\nport=" + std::to_string(proxyPort) + "\nuser=alice\n";
    const std::string host = "[localhost]\nproxy=yes\nport=" + std::to_string(ztest.port()) + "\n";
    WriteText(system_.path() / "marvo.ini", host + proxySection + "pass=right\n");

    auto conn = NewConn();
    ASSERT_EQ(conn->Connect(u"localhost", u""), 0);
    EXPECT_EQ(AsRs(conn->SearchPqf(u"6"))->GetSize(), 6);
    auto rs = AsRs(conn->SearchPqf(u"2"));
    EXPECT_EQ(AsRec(rs->GetRecord(1))->GetXml().rfind(u"FFFFFFFF<marc>", 0), 0u);
    // The proxy was asked for the target by its name.
    EXPECT_NE(zoomtest::ReadText(log).find("localhost"), std::string::npos);

    // A second connection through a wrong password fails as a connect error,
    // and leaves the first one working: tunnels are per connection.
    WriteText(system_.path() / "marvo.ini", host + proxySection + "pass=wrong\n");
    auto other = NewConn();
    EXPECT_EQ(other->Connect(u"localhost", u""), 10000);
    EXPECT_EQ(AsRs(conn->SearchPqf(u"3"))->GetSize(), 3);
    EXPECT_EQ(AsRs(other->SearchPqf(u"3"))->GetSize(), 0);

    // A new Connect replaces the tunnel: a direct host works again.
    WriteText(system_.path() / "marvo.ini",
              "[localhost]\nport=" + std::to_string(ztest.port()) + "\n");
    EXPECT_EQ(conn->Connect(u"localhost", u""), 0);
    EXPECT_EQ(AsRs(conn->SearchPqf(u"8"))->GetSize(), 8);
}
