/*
 * Runs PerformRequest against a scripted server on loopback and checks the text it returns, the
 * bytes it sent and the dump it writes. Each test builds a tagged request around the server's port
 * and pairs it with settings that hold an allow list, a dump folder and time limits. Kept
 * connections live in state shared by the tests, so each test clears it before it starts and again
 * when it ends.
 */
#include "connectors/kelvane/rawrequest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "connectors/kelvane/keepalive.h"
#include "connectors/kelvane/taggedrequest.h"
#include "connectors/kelvane/tests/scripted_server.h"
#include "platform/codepage.h"

namespace kelvane {
namespace {

using namespace kelvane::test;
namespace cp = platform::codepage;

// `extra` lands behind the fixed fields, so a test can add a tag such as alive or debug without
// repeating the others.
std::u16string Tagged(int port, std::string_view extra = {}) {
    return cp::Widen("<host>127.0.0.1</host><port>" + std::to_string(port) +
                     "</port><action>/find</action><query>isbn=7</query>" + std::string(extra));
}

RawRequestSettings Settings(const std::filesystem::path& dumpDir, std::string_view allow) {
    RawRequestSettings s;
    s.allow = ParseAllowList(allow);
    s.dumpDir = dumpDir;
    s.timeouts.connect = std::chrono::milliseconds(2000);
    s.timeouts.wait = std::chrono::milliseconds(3000);
    s.timeouts.overall = std::chrono::milliseconds(10000);
    return s;
}

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PerformRequest, SendsTheRequestAndDecodesTheReply) {
    keepalive::Clear();
    TempDir dir;
    // The two body bytes are one GBK character, so the reply states a length of 2 while the
    // decoded result ends in a single UTF-16 unit.
    const std::string reply = Reply("\xCA\xE9", "Content-Type: text/plain; charset=gbk\r\n");
    ScriptedServer server({{Read(), Send(reply)}});
    std::u16string result;
    EXPECT_EQ(PerformRequest(result, Tagged(server.port(), "<alive>no</alive>"),
                             Settings(dir.path() / "dump", "127.0.0.1")),
              0);
    EXPECT_EQ(result,
              u"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=gbk\r\n"
              u"Content-Length: 2\r\n\r\n\u4E66");
    ASSERT_EQ(server.Requests().size(), 1u);
    // The request is compared byte for byte, header order included. The query travels as the POST
    // body, and Content-Length 6 counts the bytes of isbn=7.
    EXPECT_EQ(server.Requests()[0],
              "POST /find HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n" +
                  std::string(kFixedHeaders) + "Cache-Control: no-cache\r\n" +
                  "Content-Length: 6\r\n\r\nisbn=7");
    // Whatever the alive field said, the connection is kept for the next request.
    EXPECT_TRUE(keepalive::Holds("127.0.0.1", server.port()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "dump")) << "no dump unless asked";
    keepalive::Clear();
}

TEST(PerformRequest, FailuresAnswerFail) {
    keepalive::Clear();
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<Script> scripts;
        std::string extra;
        std::string allow;
        // Sends a request with neither port nor query in place of the one from Tagged; `extra` is
        // then ignored.
        bool missingTag;
        int rc;
        int connections;
    };
    // Only the request that lacks tags answers -1. A refused destination, an oversized reply and a
    // broken connection answer 0, so the text fail is what tells them from success. The oversized
    // body alone fills kRawLimit, and its headers push the reply past it.
    const Case cases[] = {
        {"not listed: loopback refused", {{Read(), Send(Reply("x"))}}, "", "", false, 0, 0},
        {"listed for another port", {{Read(), Send(Reply("x"))}}, "", "127.0.0.1:1", false, 0, 0},
        {"header injection in host",
         {},
         "<host>127.0.0.1\r\nX: y</host>",
         "127.0.0.1",
         false,
         0,
         0},
        {"missing query", {}, "", "127.0.0.1", true, -1, 0},
        {"reply too large",
         {{Read(), Send(Reply(std::string(kRawLimit, 'x')))}},
         "",
         "127.0.0.1",
         false,
         0,
         1},
        {"server closes at once", {{Read(), Close()}}, "", "127.0.0.1", false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.scripts);
        // `extra` goes in front here, so the injection row carries two host tags with the bad one
        // first.
        std::u16string tagged = c.missingTag
                                    ? u"<host>127.0.0.1</host><action>a</action>"
                                    : cp::Widen(std::string(c.extra)) + Tagged(server.port());
        std::u16string result = u"untouched";
        EXPECT_EQ(PerformRequest(result, tagged, Settings(dir.path(), c.allow)), c.rc);
        EXPECT_EQ(result, u"fail");
        // Expects zero for refused rows. The server counts even connections it has no script for,
        // so an unwanted connect would raise the number.
        EXPECT_EQ(server.Connections(), c.connections);
    }
    keepalive::Clear();
}

TEST(PerformRequest, DumpGoesIntoThePrivateFolderOnly) {
    keepalive::Clear();
    TempDir dir;
    const std::filesystem::path dump = dir.path() / "dump";
    {
        ScriptedServer server({{Read(), Send(Reply("ok"))}});
        std::u16string result;
        EXPECT_EQ(PerformRequest(result, Tagged(server.port(), "<debug>YES</debug>"),
                                 Settings(dump, "127.0.0.1")),
                  0);
        // The dump is compared with the result re-encoded as UTF-16LE: it holds the decoded text,
        // not the bytes from the wire.
        EXPECT_EQ(ReadAll(dump / "Fennwick.map"), cp::EncodeUtf16Le(result, false));
        struct stat st {};
        ASSERT_EQ(::stat(dump.c_str(), &st), 0);
        // The folder did not exist before the request, so this is the mode PerformRequest gave it.
        // The mask drops the file type bits.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A planted link is not followed: its target keeps its content.
    const std::filesystem::path target = dir.path() / "victim";
    std::ofstream(target) << "keep";
    // The file from the first part has to go, because create_symlink fails on a name that exists.
    std::filesystem::remove(dump / "Fennwick.map");
    std::filesystem::create_symlink(target, dump / "Fennwick.map");
    EXPECT_FALSE(WriteDump(dump, u"evil"));
    EXPECT_EQ(ReadAll(target), "keep");

    // A dump folder that is itself a link, or open to others, is refused.
    const std::filesystem::path linked = dir.path() / "linked";
    // The link points to a folder that mkdtemp made with mode 0700, so its permissions give no
    // reason to refuse it.
    std::filesystem::create_directory_symlink(dir.path(), linked);
    EXPECT_FALSE(WriteDump(linked, u"evil"));
    const std::filesystem::path open = dir.path() / "open";
    // The mode is set by a separate chmod, since the umask would trim one given at creation.
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0777);
    EXPECT_FALSE(WriteDump(open, u"evil"));
    EXPECT_FALSE(std::filesystem::exists(open / "Fennwick.map"));
    keepalive::Clear();
}

}  // namespace
}  // namespace kelvane
