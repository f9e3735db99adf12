// The exports as a caller sees them in libKelvane.so, and the check service
// behind kelvane-host with curl as the client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "connectors/kelvane/kelvane.h"
#include "connectors/kelvane/tests/fixtures.h"
#include "connectors/kelvane/tests/scripted_server.h"
#include "platform/codepage.h"
#include "platform/net/socket.h"
#include "platform/profile.h"

// Handed to posix_spawn, so that a started host gets the variables set by the fixture.
extern char** environ;

namespace kelvane {
namespace {

using namespace kelvane::test;
namespace cp = platform::codepage;

class Service : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("OSTREL_APP_DIR", dir_.path().c_str(), 1);
        setenv("OSTREL_SYSTEM_DIR", (dir_.path() / "system").c_str(), 1);
        WriteBytes(dir_.path() / "Kelvane.pub", key_.publicB64 + "\n");
        InstallPlugin(dir_.path(), "opac", "testopac", key_);
    }
    void Entry(const ScriptedServer& opac) {
        platform::profile::WriteString(
            dir_.path() / "Kelvane.ini", u"lib", u"7",
            u"opac,127.0.0.1:" + cp::Widen(std::to_string(opac.port())) + u"/find");
    }
    TempDir dir_;
    SigningKey key_ = NewKey();
};

TEST_F(Service, CheckDuplicateAnswersWithThePluginsWordOrFail) {
    ScriptedServer opac({{Read(), Send(Reply("3 got"))}});
    Entry(opac);
    // The call gets no length, so the caller has to supply a buffer of the size given by the
    // constant.
    char16_t result[KELVANE_CHECK_RESULT_UNITS];
    EXPECT_EQ(CheckDuplicate(result, u"isbn=1&provider=lib&custid=7"), 0);
    EXPECT_EQ(std::u16string(result), u"3 got");
    // An unknown customer and a null query both answer -1, and the buffer still receives the text
    // fail.
    EXPECT_EQ(CheckDuplicate(result, u"provider=lib&custid=8"), -1);
    EXPECT_EQ(std::u16string(result), u"fail");
    EXPECT_EQ(CheckDuplicate(result, nullptr), -1);
    EXPECT_EQ(std::u16string(result), u"fail");

    int first = 0;
    int second = 0;
    // Both numbers are filled in even though the first argument is null.
    EXPECT_EQ(Config(nullptr, &first, &second), 0);
    EXPECT_EQ(first, 200);
    EXPECT_EQ(second, 600);
}

// The same request is made twice: first with no Allow entry, then with one for this exact host and
// port. The second call succeeds within the same process, so a changed list takes effect without a
// restart.
TEST_F(Service, HttpRequestReachesOnlyAllowedPrivateDestinations) {
    ScriptedServer server({{Read(), Send(Reply("hello"))}});
    const std::u16string tagged = u"<host>127.0.0.1</host><port>" +
                                  cp::Widen(std::to_string(server.port())) +
                                  u"</port><action>a</action><query>q=1</query>";
    std::vector<char16_t> result(KELVANE_HTTP_RESULT_UNITS);
    EXPECT_EQ(HttpRequest(result.data(), tagged.c_str()), 0);
    // A refused destination returns 0, unlike the request with missing tags further down, which
    // returns -1. A caller has to look at the text to notice the refusal.
    EXPECT_EQ(std::u16string(result.data()), u"fail") << "loopback is not listed";
    EXPECT_EQ(server.Connections(), 0);

    platform::profile::WriteString(dir_.path() / "Kelvane.ini", u"HttpRequest", u"Allow",
                                   u"127.0.0.1:" + cp::Widen(std::to_string(server.port())));
    EXPECT_EQ(HttpRequest(result.data(), tagged.c_str()), 0);
    EXPECT_EQ(cp::ToUtf8(result.data()), Reply("hello"));
    EXPECT_EQ(HttpRequest(result.data(), u"<host>127.0.0.1</host>"), -1);
    EXPECT_EQ(std::u16string(result.data()), u"fail");
}

// kelvane-host started on a free port, stopped at the end.
class Host {
public:
    Host() {
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child writes its standard output into the pipe, and the constructor reads the port
        // from there.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(KELVANE_HOST), nullptr};
        int rc = posix_spawn(&pid_, KELVANE_HOST, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0)
            throw std::runtime_error("spawn");
        std::string line;
        char c;
        // Blocks until the host has printed its first line. If the host ends without printing one,
        // read reports end of file, which it can do only because the parent has closed its own
        // write end by now.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        // Takes the digits after the last colon. An empty line has no colon: npos + 1 wraps to 0,
        // atoi sees an empty string and the port becomes 0, which the tests stop on with
        // ASSERT_GT.
        port_ = std::atoi(line.substr(line.rfind(':') + 1).c_str());
    }
    // Waits for the process to be gone. A Host is a local of the test body, so it ends before the
    // fixture removes the folder it works in.
    ~Host() {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    int port() const { return port_; }
    std::string Url(std::string_view target) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Runs curl; the output and the exit status.
std::pair<std::string, int> Curl(const std::string& args) {
    std::string out;
    // The command goes through a shell, so callers put URLs in single quotes; a bare & between
    // parameters would end the command there. Error output is dropped, and the time limit keeps a
    // silent host from blocking the test for good.
    FILE* p = ::popen(("curl -sS --max-time 20 " + args + " 2>/dev/null").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = ::pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(Service, HostAnswersRealClients) {
    // One script with three pairs serves the three checks that reach the OPAC, so the host has to
    // ask them all over one kept connection. A second connection would find no script and be
    // closed.
    ScriptedServer opac({{Read(), Send(Reply("3 got")), Read(), Send(Reply("none")), Read(),
                          Send(Reply("1 got"))}});
    Entry(opac);
    Host host;
    ASSERT_GT(host.port(), 0);

    // A complete request, and a second one on the same connection.
    auto [body, rc] = Curl("'" + host.Url("/check?provider=lib&custid=7") + "' '" +
                           host.Url("/check?custid=7&provider=lib") + "'");
    EXPECT_EQ(rc, 0);
    // curl prints the two bodies back to back: 3 got, then none. The URLs differ in parameter
    // order, which must not matter.
    EXPECT_EQ(body, "3 gotnone");

    // The headers as a client sees them.
    auto [head, rc2] =
        Curl("-D - -o /dev/null -X POST --data 'provider=x&custid=y' '" + host.Url("/check") + "'");
    EXPECT_EQ(rc2, 0);
    EXPECT_NE(head.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_NE(head.find("Server: Tovrane CheckDup 0.1\r\n"), std::string::npos);
    EXPECT_NE(head.find(" GMT\r\n"), std::string::npos);
    EXPECT_NE(head.find("Content-Length: 4\r\n"), std::string::npos);  // "fail"
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos);

    // A refused request gets no reply: the connection is closed.
    auto [refused, rc3] = Curl("'" + host.Url("/") + "'");
    EXPECT_EQ(refused, "");
    EXPECT_EQ(rc3, 52) << "curl: empty reply from server";

    // A request in pieces, over a plain socket.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(host.port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The first cut falls inside the word provider, the others between header lines. The host has
    // to hold the parts until the blank line arrives.
    for (std::string piece :
         {"GET /check?prov", "ider=lib&custid=7 HTTP/1.1\r\n", "Host: h\r\n", "\r\n"}) {
        ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
        // Gives each piece time to arrive on its own, not merged with the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string reply;
    char buf[1024];
    // Stops at the expected text and not at end of file, which might not come while the host keeps
    // the connection open.
    while (reply.find("\r\n\r\n1 got") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    EXPECT_NE(reply.find("Content-Length: 5\r\n\r\n1 got"), std::string::npos) << reply;
}

// A raw client connection to the host.
platform::net::Fd ConnectTo(int port) {
    platform::net::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A failed connect is reported as an invalid descriptor, which callers test with valid().
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        fd.Reset();
    return fd;
}

TEST_F(Service, HostServesOtherChecksWhileOneWaitsOnASilentOpac) {
    // An OPAC that takes the connection (the kernel's backlog) but never answers.
    std::error_code error;
    uint16_t silentPort = 0;
    platform::net::Fd silent = platform::net::BindLoopback(0, 8, silentPort, error);
    ASSERT_TRUE(silent.valid()) << error.message();
    platform::profile::WriteString(
        dir_.path() / "Kelvane.ini", u"slow", u"1",
        u"opac,127.0.0.1:" + cp::Widen(std::to_string(silentPort)) + u"/find");
    ScriptedServer opac({{Read(), Send(Reply("2 got"))}});
    Entry(opac);
    Host host;
    ASSERT_GT(host.port(), 0);

    // A raw socket is used because Curl would block until the reply came. Here the request is sent
    // and left waiting while the test goes on.
    platform::net::Fd waiting = ConnectTo(host.port());
    ASSERT_TRUE(waiting.valid());
    const std::string slow = "GET /check?provider=slow&custid=1 HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_EQ(::send(waiting.get(), slow.data(), slow.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(slow.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the slow check is under way

    auto [body, rc] = Curl("'" + host.Url("/check?provider=lib&custid=7") + "'");
    // The silent server never replies, so a host that worked through its checks one by one would
    // keep curl waiting, at most until its limit of 20 seconds.
    EXPECT_EQ(rc, 0) << "the second check waited behind the first";
    EXPECT_EQ(body, "2 got");
}

// Sends `request` and reads one reply whose body is `body`; false when the
// connection ends first.
bool Exchange(int fd, const std::string& request, const std::string& body) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return false;
    // For the body fail this is Content-Length: 4, the blank line and fail. Content-Length
    // therefore has to be the last header of the reply.
    const std::string end = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string reply;
    char buf[1024];
    // Bytes read beyond the match are lost with the local buffer, so only one request may be under
    // way on a connection.
    while (reply.find(end) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        reply.append(buf, static_cast<size_t>(n));
    }
    return true;
}

TEST_F(Service, HostAnswersManyClientsAtOnceThroughAPluginLackingItsExports) {
    InstallPlugin(dir_.path(), "bare", "noexports", key_);
    platform::profile::WriteString(dir_.path() / "Kelvane.ini", u"lib", u"bare",
                                   u"bare,127.0.0.1:1/find");
    ScriptedServer opac({{Read(), Send(Reply("1 got"))}});
    Entry(opac);
    Host host;
    ASSERT_GT(host.port(), 0);

    // A plugin that cannot do the check still leads to a regular reply with the body fail, so the
    // connection stays usable for the next request.
    const std::string bare = "GET /check?provider=lib&custid=bare HTTP/1.1\r\nHost: h\r\n\r\n";
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    // Each of the 40 clients sends 25 checks over a single connection. One lost or different reply
    // leaves the total below 1000.
    for (int c = 0; c < 40; ++c) {
        clients.emplace_back([&] {
            platform::net::Fd fd = ConnectTo(host.port());
            // Limits each recv to 30 seconds, so a missing reply counts as a failed exchange and
            // does not hang the test.
            timeval tv{30, 0};
            ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            for (int i = 0; i < 25 && fd.valid(); ++i) {
                if (Exchange(fd.get(), bare, "fail"))
                    ++answered;
            }
        });
    }
    // The threads use locals of this test by reference, so they have to end before it returns, and
    // before the total is read.
    for (std::thread& c : clients)
        c.join();
    EXPECT_EQ(answered.load(), 40 * 25);

    // The host is still there for a good check.
    auto [body, rc] = Curl("'" + host.Url("/check?provider=lib&custid=7") + "'");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(body, "1 got");
}

TEST_F(Service, HostKeepsAnsweringUnderSlowlorisConnections) {
    ScriptedServer opac({{Read(), Send(Reply("1 got"))}});
    Entry(opac);
    Host host;
    ASSERT_GT(host.port(), 0);

    // More half-sent requests than the host keeps connections.
    std::vector<platform::net::Fd> drips;
    // Each connection sends 14 bytes and no more, so none of them ever completes a request.
    for (int i = 0; i < 300; ++i) {
        platform::net::Fd fd = ConnectTo(host.port());
        ASSERT_TRUE(fd.valid());
        ::send(fd.get(), "GET /check?pro", 14, MSG_NOSIGNAL);
        drips.push_back(std::move(fd));
    }
    auto [body, rc] = Curl("'" + host.Url("/check?provider=lib&custid=7") + "'");
    EXPECT_EQ(rc, 0) << "a good check was locked out";
    EXPECT_EQ(body, "1 got");
}

TEST_F(Service, HostClosesARequestThatDoesNotArriveWholeInTime) {
    // No OPAC entry is needed, since the request never becomes complete enough to start a check.
    Host host;
    ASSERT_GT(host.port(), 0);
    platform::net::Fd fd = ConnectTo(host.port());
    ASSERT_TRUE(fd.valid());
    ::send(fd.get(), "GET /check?pro", 14, MSG_NOSIGNAL);
    // After 30 seconds without data recv returns -1, while an orderly close by the host gives 0.
    // Expecting 0 thus tells the two apart and also sets 30 seconds as the longest the host may
    // wait.
    timeval tv{30, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    // Closed by the host long before the idle limit of ten minutes.
    EXPECT_EQ(::recv(fd.get(), &c, 1, 0), 0);
}

}  // namespace
}  // namespace kelvane
