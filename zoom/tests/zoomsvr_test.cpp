// The record server end to end: libzoom.so's ZoomSvr with its helper, a
// window answering WM_SERVERREQUEST, and outside Z39.50 clients.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "peers.h"
#include "platform/codepage.h"
#include "platform/com/client.h"
#include "platform/com/dispatch.h"
#include "platform/messages.h"
#include "platform/net/socket.h"
#include "zoom/channel.h"
#include "zoom/ids.h"

namespace com = platform::com;
namespace cp = platform::codepage;
namespace msg = platform::messages;
using com::Variant;
using namespace std::chrono_literals;
using zoom::channel::Frame;
using zoom::channel::Type;
using zoomtest::ReadText;
using zoomtest::WriteText;
namespace channel = zoom::channel;

namespace {

const std::filesystem::path kLibrary = std::filesystem::path(OSTREL_BUILD_APP_DIR) / "libzoom.so";

// Record text: label and values with blanks carried as U+0011.
std::u16string Coded(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) {
        if (c == u' ')
            c = u'\x11';
    }
    return out;
}

std::u16string CnmarcRecord(std::u16string_view title) {
    return u"<marc><header>" + Coded(u"00000nam0 2200000   450 ") +
           u"</header><field name=\"001\">cn001</field><field name=\"200\" indicator=\"1" +
           Coded(u" ") + u"\"><sf name=\"a\">" + Coded(title) + u"</sf></field></marc>";
}

std::u16string Marc21Record(std::u16string_view title) {
    std::u16string f008 = Coded(u"910710s1991    nyu           000 0 eng  ");
    return u"<marc><header>" + Coded(u"00000cam a2200000 a 4500") +
           u"</header><field name=\"008\">" + f008 +
           u"</field><field name=\"245\" indicator=\"10\"><sf name=\"a\">" + Coded(title) +
           u"</sf></field></marc>";
}

// Records 1 to `count` titled "<name> #<n>#", so that each is told apart.
std::vector<std::u16string> NumberedOrder(std::string_view name, int count) {
    std::vector<std::u16string> order;
    for (int i = 1; i <= count; ++i) {
        const std::string title = std::string(name) + " #" + std::to_string(i) + "#";
        order.push_back(CnmarcRecord(std::u16string(title.begin(), title.end())));
    }
    return order;
}

Variant Call(const com::ComPtr<com::IDispatch>& object, std::u16string_view name,
             std::vector<Variant> args = {}) {
    Variant result;
    const com::HRESULT hr = com::CallByName(object.Get(), name, args, &result);
    EXPECT_EQ(hr, com::S_OK) << std::string(name.begin(), name.end());
    return result;
}

// The window of the host: a queue of posted messages and a thread that
// answers them the way the client does, with optional misbehaviour.
class Window {
public:
    explicit Window(com::ComPtr<com::IDispatch> server) : server_(std::move(server)) {
        sink_ = std::make_shared<msg::QueueSink>();
        handle_ = msg::Register(sink_);
        thread_ = std::thread([this] { Run(); });
    }
    ~Window() {
        stop_ = true;
        thread_.join();
        msg::Unregister(handle_);
    }
    msg::Handle handle() const { return handle_; }

    void SetRecords(std::vector<std::u16string> r) {
        std::lock_guard lock(mutex_);
        records_ = std::move(r);
    }
    // The records the window holds from its first answered search on, as when
    // the librarian clicks another order between a client's search and its
    // present.
    void SetRecordsAfterFirstSearch(std::vector<std::u16string> r) {
        std::lock_guard lock(mutex_);
        afterSearch_ = std::move(r);
    }

    // Hold back the answer to the first record request until the next record
    // request has arrived: it then comes after the helper gave up on it.
    std::atomic<bool> answerFirstRecordLate{false};
    // The same for the first count request: its answer, the number of records
    // the window held when it was asked, comes when the next search arrives.
    std::atomic<bool> answerFirstCountLate{false};
    // Answer record requests only once no new message has come for a while,
    // all that piled up at once, in the order they came.
    std::atomic<bool> answerInBatches{false};
    // Answer with the record's number, the way the client does; else with
    // the record alone.
    std::atomic<bool> answerByNumber{true};
    // The answer held back names its record even when the others come in turn.
    std::atomic<bool> lateAnswerByNumber{false};
    std::atomic<bool> answerRecords{true};
    std::atomic<int> countRequests{0}, recordRequests{0}, rangeRequests{0};
    // Record requests wait unanswered until the window next takes other records.
    std::atomic<bool> holdRecords{false};

    // The window takes other records between two requests, as the client does
    // when the librarian clicks another order while serving: it tells the
    // server that result sets made before are gone, then answers the record
    // requests it held back, from the new records. Returns once it is done.
    void Switch(std::vector<std::u16string> records) {
        {
            std::lock_guard lock(mutex_);
            switchTo_ = std::move(records);
        }
        switched_ = false;
        msg::Post(handle_, kSwitch, 0, 0);
        zoomtest::WaitUntil([&] { return switched_.load(); });
    }
    // The window, busy until now, answers the record requests it held back,
    // in the order they came, and answers at once from then on.
    void Release() {
        switched_ = false;
        msg::Post(handle_, kRelease, 0, 0);
        zoomtest::WaitUntil([&] { return switched_.load(); });
    }
    std::u16string LastQuery() {
        std::lock_guard lock(mutex_);
        return lastQuery_;
    }

private:
    // The answer to record request n; nothing for a number beyond the records.
    void AnswerRecord(size_t n, bool byNumber) {
        std::u16string record;
        {
            std::lock_guard lock(mutex_);
            if (n < 1 || n > records_.size())
                return;
            record = records_[n - 1];
        }
        if (byNumber)
            Call(server_, u"SetNumberedRecord",
                 {Variant(static_cast<int32_t>(n)), Variant(std::move(record))});
        else
            Call(server_, u"SetRecord", {Variant(std::move(record))});
    }

    static constexpr uint32_t kSwitch = msg::kUser + 1;
    static constexpr uint32_t kRelease = msg::kUser + 2;

    void Run() {
        bool heldBack = false, countHeldBack = false;
        std::optional<int32_t> lateCount;  // the count answer held back
        size_t late = 0;                   // the record whose answer is held back, 0 for none
        std::vector<size_t> batch;         // record requests not answered yet
        std::vector<size_t> held;          // record requests held until a switch
        while (!stop_) {
            auto m = sink_->Take(answerInBatches ? 30ms : 50ms);
            if (!m) {
                for (size_t n : batch)
                    AnswerRecord(n, answerByNumber);
                batch.clear();
                continue;
            }
            if (m->msg == kSwitch || m->msg == kRelease) {
                if (m->msg == kSwitch) {
                    {
                        std::lock_guard lock(mutex_);
                        records_ = std::exchange(switchTo_, {});
                    }
                    Call(server_, u"DropResultSets");
                }
                holdRecords = false;
                for (size_t n : std::exchange(held, {}))
                    AnswerRecord(n, answerByNumber);
                switched_ = true;
                continue;
            }
            if (m->msg != zoom::WM_SERVERREQUEST)
                continue;
            if (m->wParam == zoom::SERVERREQUEST_COUNT) {
                ++countRequests;
                const std::u16string query = *Call(server_, u"GetQuery").ToString();
                int32_t count = 0;
                {
                    std::lock_guard lock(mutex_);
                    lastQuery_ = query;
                    count = static_cast<int32_t>(records_.size());
                }
                if (!countHeldBack && answerFirstCountLate) {
                    countHeldBack = true;
                    lateCount = count;
                    continue;
                }
                if (lateCount)
                    Call(server_, u"SetRsCount", {Variant(*std::exchange(lateCount, {}))});
                Call(server_, u"SetRsCount", {Variant(count)});
                std::lock_guard lock(mutex_);
                if (!afterSearch_.empty())
                    records_ = std::exchange(afterSearch_, {});
            } else if (m->wParam == zoom::SERVERREQUEST_RECORDS) {
                // Each record of the range, by its number.
                ++rangeRequests;
                for (uint32_t i = 0; i < zoom::RangeCount(m->lParam); ++i)
                    AnswerRecord(zoom::RangeFirst(m->lParam) + i, true);
            } else if (m->wParam == zoom::SERVERREQUEST_RECORD) {
                ++recordRequests;
                const auto n = static_cast<size_t>(m->lParam);
                if (!answerRecords)
                    continue;
                if (holdRecords) {
                    held.push_back(n);
                    continue;
                }
                if (answerInBatches) {
                    batch.push_back(n);
                    continue;
                }
                if (!heldBack && answerFirstRecordLate) {
                    heldBack = true;
                    late = n;
                    continue;
                }
                if (late != 0) {
                    AnswerRecord(late, answerByNumber || lateAnswerByNumber);
                    late = 0;
                }
                AnswerRecord(n, answerByNumber);
            }
        }
    }

    com::ComPtr<com::IDispatch> server_;
    std::shared_ptr<msg::QueueSink> sink_;
    msg::Handle handle_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::u16string> records_, afterSearch_, switchTo_;
    std::atomic<bool> switched_{false};
    std::u16string lastQuery_;
    std::thread thread_;
};

// yaz-client fed command by command through a pipe, its output going line by
// line into a file, as a user at its prompt sees it.
class YazSession {
public:
    YazSession(const std::filesystem::path& dir, const std::string& name, int port)
        : input_(dir / (name + ".in")), output_(dir / (name + ".out")) {
        EXPECT_EQ(::mkfifo(input_.c_str(), 0600), 0);
        // Opened for reading too, so that neither end waits for the other.
        pipe_ = platform::net::Fd(::open(input_.c_str(), O_RDWR | O_CLOEXEC));
        EXPECT_TRUE(pipe_.valid());
        client_ = std::make_unique<zoomtest::Process>(
            std::vector<std::string>{"stdbuf", "-oL", "yaz-client",
                                     "tcp:127.0.0.1:" + std::to_string(port)},
            output_, input_);
    }
    ~YazSession() {
        Run("quit\n", {});
        pipe_.Reset();
        client_->Wait(zoomtest::kPeerWait);
    }
    // Sends the commands; the output they add, once it holds `until`.
    std::string Run(const std::string& commands, const std::string& until) {
        const size_t from = Written();
        EXPECT_EQ(::write(pipe_.get(), commands.data(), commands.size()),
                  static_cast<ssize_t>(commands.size()));
        return Since(from, until);
    }
    size_t Written() const { return ReadText(output_).size(); }
    // The output from `from` on, once it holds `until`.
    std::string Since(size_t from, const std::string& until) const {
        std::string added;
        zoomtest::WaitUntil([&] {
            added = ReadText(output_).substr(from);
            return added.find(until) != std::string::npos;
        });
        return added;
    }

private:
    std::filesystem::path input_, output_;
    std::unique_ptr<zoomtest::Process> client_;
    platform::net::Fd pipe_;
};

// The records of an ISO 2709 file, split at their terminators.
std::vector<std::string> SplitRecords(const std::string& bytes) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = bytes.find('\x1D', start)) != std::string::npos; start = end + 1)
        out.push_back(bytes.substr(start, end + 1 - start));
    return out;
}

class ZoomSvrTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << ::dlerror();
        auto reg = reinterpret_cast<com::HRESULT (*)()>(::dlsym(handle_, "DllRegisterServer"));
        ASSERT_EQ(reg(), com::S_OK);
        port_ = zoomtest::FreePort();
        // The window always answers: the helper's wait is never what a test
        // waits for, unless the test says otherwise.
        Configure(30000);
    }
    void TearDown() override {
        if (handle_)
            ::dlclose(handle_);
    }
    void Configure(int timeoutMs) {
        timeoutMs_ = timeoutMs;
        WriteText(system_.path() / "marvo.ini",
                  "[ZoomSvr]\nlisten=tcp:127.0.0.1:" + std::to_string(port_) +
                      "\nanswerTimeoutMs=" + std::to_string(timeoutMs) + "\n" + extraIni_);
    }
    // Startup on a free port. The port is only free when it was chosen: when
    // somebody took it since, the server is started on another one.
    int32_t Start(const com::ComPtr<com::IDispatch>& server, msg::Handle window,
                  int32_t resultCodePage = 0) {
        int32_t rc = -1;
        for (int attempt = 0; attempt < 5 && rc != 0; ++attempt) {
            if (attempt > 0) {
                port_ = zoomtest::FreePort();
                Configure(timeoutMs_);
            }
            rc = *Call(server, u"Startup",
                       {Variant(window), Variant(int32_t{0}), Variant(resultCodePage)})
                      .ToInt();
        }
        return rc;
    }
    com::ComPtr<com::IDispatch> NewServer() {
        return com::CreateInstance<com::IDispatch>(zoom::CLSID_ZoomSvr, zoom::IID_IZoomSvr);
    }
    com::ComPtr<com::IDispatch> NewConn() {
        return com::CreateInstance<com::IDispatch>(zoom::CLSID_ZoomConn, zoom::IID_IZoomConn);
    }
    std::u16string Target() const {
        const std::string t = "127.0.0.1:" + std::to_string(port_);
        return std::u16string(t.begin(), t.end());
    }
    // Runs yaz-client with the commands on its standard input; its output.
    std::string YazClient(const std::string& commands) {
        const auto in = dir_.path() / ("in" + std::to_string(++runs_));
        const auto out = dir_.path() / ("out" + std::to_string(runs_));
        WriteText(in, commands + "quit\n");
        zoomtest::Process client({"yaz-client", "tcp:127.0.0.1:" + std::to_string(port_)}, out, in);
        client.Wait(60s);
        return ReadText(out);
    }

    zoomtest::SystemDirScope system_;
    zoomtest::TempDir dir_;
    void* handle_ = nullptr;
    int port_ = 0;
    int timeoutMs_ = 0;
    int runs_ = 0;
    std::string extraIni_;
};

}  // namespace

TEST_F(ZoomSvrTest, ServesCountsAndRecordsToYazClient) {
    auto server = NewServer();
    Window window(server);
    window.SetRecords({CnmarcRecord(u"中文题名 & more"), Marc21Record(u"An English title")});
    ASSERT_EQ(Start(server, window.handle()), 0);
    EXPECT_EQ(Call(server, u"Startup",
                   {Variant(window.handle()), Variant(int32_t{0}), Variant(int32_t{0})})
                  .ToInt(),
              -1);

    const auto dump = dir_.path() / "records.marc";
    const std::string out = YazClient("set_marcdump " + dump.string() +
                                      "\nfind @attr 1=7 123\nshow 1\nshow 2\n"
                                      "find @and a b\nscan abc\n");
    EXPECT_EQ(window.LastQuery(), u"123");
    EXPECT_NE(out.find("Number of hits: 2"), std::string::npos) << out;
    EXPECT_NE(out.find("Unimarc"), std::string::npos) << out;
    EXPECT_NE(out.find("USmarc"), std::string::npos) << out;
    EXPECT_NE(out.find("An English title"), std::string::npos) << out;
    // The last record of the set ends the present: no next position.
    EXPECT_NE(out.find("nextResultSetPosition = 0"), std::string::npos) << out;
    EXPECT_NE(out.find("[1]"), std::string::npos) << out;   // @and: unsupported query
    EXPECT_NE(out.find("4097"), std::string::npos) << out;  // scan
    EXPECT_EQ(window.countRequests, 1);                     // @and asked no window

    // The served GBK records are framed by bytes: an outside reader agrees.
    const auto marcdumpOut = dir_.path() / "marcdump.txt";
    zoomtest::Process marcdump({"yaz-marcdump", "-f", "GBK", "-t", "UTF-8", dump.string()},
                               marcdumpOut);
    EXPECT_EQ(marcdump.Wait(60s), 0);
    const std::string dumped = ReadText(marcdumpOut);
    EXPECT_NE(dumped.find("中文题名 & more"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("An English title"), std::string::npos) << dumped;
    EXPECT_EQ(dumped.find("rror"), std::string::npos) << dumped;
    EXPECT_EQ(dumped.find("arning"), std::string::npos) << dumped;
}

TEST_F(ZoomSvrTest, OurOwnClientReadsServedRecordsAndOneAssociationIsAdmittedAtATime) {
    auto server = NewServer();
    Window window(server);
    window.SetRecords({CnmarcRecord(u"书名一"), CnmarcRecord(u"书名二"), Marc21Record(u"Third")});
    ASSERT_EQ(Start(server, window.handle()), 0);

    auto first = NewConn();
    ASSERT_EQ(Call(first, u"Connect", {Variant(Target()), Variant(u"")}).ToInt(), 0);
    // The admission reaches the object through the helper's channel.
    std::u16string peer;
    zoomtest::WaitUntil([&] { return !(peer = *Call(server, u"GetPeerName").ToString()).empty(); });
    EXPECT_EQ(peer, u"127.0.0.1");  // without the transport prefix
    auto rs = Call(first, u"SearchPqf", {Variant(u"@attr 1=7 \"7-111\"")}).ToDispatch();
    EXPECT_EQ(Call(rs, u"GetSize").ToInt(), 3);
    auto rec = Call(rs, u"GetRecord", {Variant(int32_t{1})}).ToDispatch();
    const std::u16string xml = *Call(rec, u"GetXml").ToString();
    EXPECT_NE(xml.find(u"书名二"), std::u16string::npos);
    EXPECT_EQ(xml.rfind(u"FFFFFFFF<marc><header>", 0), 0u);

    // A second client is refused with diagnostic 2 while the first is open.
    auto second = NewConn();
    EXPECT_EQ(Call(second, u"Connect", {Variant(Target()), Variant(u"")}).ToInt(), 2);

    Call(first, u"Close");
    auto third = NewConn();
    // The close reaches the server soon; until then the server still refuses.
    int32_t rc = -1;
    zoomtest::WaitUntil([&] {
        return (rc = *Call(third, u"Connect", {Variant(Target()), Variant(u"")}).ToInt()) == 0;
    });
    EXPECT_EQ(rc, 0);
    auto rs3 = Call(third, u"SearchPqf", {Variant(u"x")}).ToDispatch();
    EXPECT_EQ(Call(rs3, u"GetSize").ToInt(), 3);
}

TEST_F(ZoomSvrTest, UnansweredAndLateAnswersNeverServeTheWrongRecord) {
    // Short enough for a quick test, long enough for a window that answers at
    // once to be in time on a loaded machine.
    Configure(2000);
    const struct {
        const char* name;
        bool byNumber, lateByNumber;
    } modes[] = {
        {"answered by number", true, true},
        {"answered in turn", false, false},
        // The late answer settles its request: the answers in turn after it
        // are not taken for that request, each goes to its own.
        {"the late answer by number, the others in turn", false, true},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        auto server = NewServer();
        Window window(server);
        window.answerByNumber = mode.byNumber;
        window.lateAnswerByNumber = mode.lateByNumber;
        window.SetRecords(
            {CnmarcRecord(u"first"), CnmarcRecord(u"second"), CnmarcRecord(u"third")});
        // The first answer comes after the helper's wait, while the next
        // request is already waiting for its own answer.
        window.answerFirstRecordLate = true;
        ASSERT_EQ(Start(server, window.handle()), 0);
        const std::string out = YazClient("find x\nshow 1\nshow 2\nshow 3\n");
        // Record 1 timed out (20481); record 2 must be "second", never the
        // late "first", and every later record is its own.
        EXPECT_NE(out.find("20481"), std::string::npos) << out;
        EXPECT_EQ(out.find("20481"), out.rfind("20481")) << out;
        EXPECT_NE(out.find("second"), std::string::npos) << out;
        EXPECT_NE(out.find("third"), std::string::npos) << out;
        EXPECT_EQ(out.find("first"), std::string::npos) << out;

        // Records beyond the announced hits fail at once and leave nothing
        // behind that a later answer could be taken for.
        const std::string beyond = YazClient("find x\nshow 9\nshow 3\n");
        EXPECT_NE(beyond.find("20481"), std::string::npos) << beyond;
        EXPECT_NE(beyond.find("third"), std::string::npos) << beyond;
        EXPECT_LT(window.recordRequests, 7);

        window.answerRecords = false;
        const std::string silent = YazClient("find x\nshow 2\n");
        EXPECT_NE(silent.find("20481"), std::string::npos) << silent;
        Call(server, u"Cleanup");
    }
}

TEST_F(ZoomSvrTest, ALateHitCountIsNeverTakenForTheNextSearch) {
    Configure(2000);
    auto server = NewServer();
    Window window(server);
    window.SetRecords({CnmarcRecord(u"a"), CnmarcRecord(u"b"), CnmarcRecord(u"c")});
    window.answerFirstCountLate = true;
    ASSERT_EQ(Start(server, window.handle()), 0);
    // The first search runs out of time (diagnostic 1). Its answer, 3 hits,
    // comes when the next search is asked, after the window took a smaller
    // order: the next search finds the 2 records the window holds now.
    const std::string timedOut = YazClient("find x\n");
    EXPECT_NE(timedOut.find("[1]"), std::string::npos) << timedOut;
    window.SetRecords({CnmarcRecord(u"kept one"), CnmarcRecord(u"kept two")});
    const std::string out = YazClient("find y\nshow 2\n");
    EXPECT_NE(out.find("Number of hits: 2"), std::string::npos) << out;
    EXPECT_NE(out.find("kept two"), std::string::npos) << out;
    EXPECT_EQ(window.countRequests, 2);
}

TEST_F(ZoomSvrTest, AnEmptyRecordIsDiagnosed) {
    auto server = NewServer();
    Window window(server);
    window.SetRecords({u"not record text"});
    ASSERT_EQ(Start(server, window.handle()), 0);
    const std::string out = YazClient("find x\nshow 1\n");
    EXPECT_NE(out.find("20486"), std::string::npos) << out;
}

// Served records are kept encoded by their number; a window that gives
// other text for a number (it took other records without saying so) has that
// text served, not what was kept for the number.
TEST_F(ZoomSvrTest, ARecordGivenAnewUnderItsNumberIsServedAsGiven) {
    auto server = NewServer();
    Window window(server);
    window.SetRecords({CnmarcRecord(u"kept first"), CnmarcRecord(u"kept second")});
    ASSERT_EQ(Start(server, window.handle()), 0);
    const std::string before = YazClient("find x\nshow 1+2\n");
    EXPECT_NE(before.find("kept first"), std::string::npos) << before;
    EXPECT_NE(before.find("kept second"), std::string::npos) << before;

    window.SetRecords({CnmarcRecord(u"given anew"), CnmarcRecord(u"kept second")});
    const std::string after = YazClient("find x\nshow 1+2\n");
    EXPECT_NE(after.find("given anew"), std::string::npos) << after;
    EXPECT_NE(after.find("kept second"), std::string::npos) << after;
    EXPECT_EQ(after.find("kept first"), std::string::npos) << after;
}

TEST_F(ZoomSvrTest, CleanupFreesTheAddressAndABusyAddressFailsStartup) {
    auto server = NewServer();
    Window window(server);
    window.SetRecords({CnmarcRecord(u"a")});
    const Variant args[] = {Variant(window.handle()), Variant(int32_t{0}), Variant(int32_t{0})};
    for (int round = 0; round < 2; ++round) {
        // The second round serves the address the first one freed.
        ASSERT_EQ(round == 0 ? Start(server, window.handle())
                             : *Call(server, u"Startup", {args[0], args[1], args[2]}).ToInt(),
                  0);
        // An open association does not hold up the stop.
        auto conn = NewConn();
        EXPECT_EQ(Call(conn, u"Connect", {Variant(Target()), Variant(u"")}).ToInt(), 0);
        Call(server, u"Cleanup");
        EXPECT_FALSE(zoomtest::Accepts(port_));  // the helper has ended when Cleanup returns
    }
    Call(server, u"Cleanup");  // twice is harmless

    // Somebody else listens on the address: Startup reports failure.
    std::error_code error;
    uint16_t bound = 0;
    platform::net::Fd busy =
        platform::net::BindLoopback(static_cast<uint16_t>(port_), 1, bound, error);
    ASSERT_TRUE(busy.valid()) << error.message();
    EXPECT_EQ(Call(server, u"Startup", {args[0], args[1], args[2]}).ToInt(), -1);
    busy.Reset();
    EXPECT_EQ(Call(server, u"Startup", {args[0], args[1], args[2]}).ToInt(), 0);
}

// A start that fails says why in the user's language: the address and the
// system's cause.
TEST_F(ZoomSvrTest, AFailedStartSaysWhyInChinese) {
    std::error_code error;
    uint16_t bound = 0;
    platform::net::Fd busy = platform::net::BindLoopback(0, 1, bound, error);
    ASSERT_TRUE(busy.valid()) << error.message();
    const std::string taken = "tcp:127.0.0.1:" + std::to_string(bound);
    const std::string socket = "unix:" + (dir_.path() / "missing" / "socket").string();
    const std::pair<std::string, std::string> cases[] = {
        {taken, "无法在 " + taken + " 上监听（地址已在使用）"},
        {socket, "无法在 " + socket + " 上监听（没有那个文件或目录）"},
    };
    auto server = NewServer();
    Window window(server);
    for (const auto& [listen, why] : cases) {
        SCOPED_TRACE(listen);
        WriteText(system_.path() / "marvo.ini", "[ZoomSvr]\nlisten=" + listen + "\n");
        EXPECT_EQ(*Call(server, u"Startup",
                        {Variant(window.handle()), Variant(int32_t{0}), Variant(int32_t{0})})
                       .ToInt(),
                  -1);
        EXPECT_EQ(Call(server, u"GetStartError").ToString(), platform::codepage::FromUtf8(why));
    }
}

TEST_F(ZoomSvrTest, AServerStartedOnAThreadThatEndsKeepsServing) {
    auto server = NewServer();
    Window window(server);
    window.SetRecords({CnmarcRecord(u"a"), CnmarcRecord(u"b")});
    int32_t rc = -1;
    std::thread([&] { rc = Start(server, window.handle()); }).join();
    ASSERT_EQ(rc, 0);
    auto conn = NewConn();
    ASSERT_EQ(Call(conn, u"Connect", {Variant(Target()), Variant(u"")}).ToInt(), 0);
    auto rs = Call(conn, u"SearchPqf", {Variant(u"x")}).ToDispatch();
    EXPECT_EQ(Call(rs, u"GetSize").ToInt(), 2);
    Call(server, u"Cleanup");
}

TEST_F(ZoomSvrTest, ZoomshReadsTheServedRecords) {
    auto server = NewServer();
    Window window(server);
    window.SetRecords({CnmarcRecord(u"zoomsh one"), Marc21Record(u"zoomsh two")});
    ASSERT_EQ(Start(server, window.handle()), 0);
    const auto out = dir_.path() / "zoomsh.out";
    const std::string target = "127.0.0.1:" + std::to_string(port_);
    zoomtest::Process zoomsh(
        {"zoomsh", "connect " + target, "search @attr 1=7 9787111", "show 0 2", "quit"}, out);
    EXPECT_EQ(zoomsh.Wait(60s), 0);
    const std::string text = ReadText(out);
    EXPECT_NE(text.find(target + ": 2 hits"), std::string::npos) << text;
    EXPECT_NE(text.find("zoomsh one"), std::string::npos) << text;
    EXPECT_NE(text.find("zoomsh two"), std::string::npos) << text;
    EXPECT_EQ(text.find("error"), std::string::npos) << text;
    EXPECT_EQ(window.LastQuery(), u"9787111");
}

TEST_F(ZoomSvrTest, ServedBytesStayAsRecordedInBothResultCodePages) {
    // The records of an order, served twice over; each must go out exactly as
    // recorded, byte for byte, whether it is asked for once or again.
    const std::vector<std::u16string> order = {
        CnmarcRecord(u"中文题名 & more"), Marc21Record(u"An English title"),
        CnmarcRecord(u"图书馆采访工作 第二卷"), CnmarcRecord(u"ASCII only")};
    const struct {
        int32_t codePage;
        const char* fixture;
    } cases[] = {{0, "served-gbk.mrc"}, {65001, "served-utf8.mrc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        auto server = NewServer();
        Window window(server);
        window.SetRecords(order);
        ASSERT_EQ(Start(server, window.handle(), c.codePage), 0);
        const auto dump = dir_.path() / c.fixture;
        YazClient("set_marcdump " + dump.string() + "\nfind x\nshow 1+4\nshow 2+3\n");
        const std::string expected =
            ReadText(std::filesystem::path(ZOOM_TEST_DATA_DIR) / c.fixture);
        ASSERT_FALSE(expected.empty());
        const std::string served = ReadText(dump);
        EXPECT_EQ(served, expected + expected.substr(expected.find('\x1D') + 1));
        // The Chinese title goes out in the result code page.
        EXPECT_NE(
            served.find(cp::Encode(u"中文题名", c.codePage == 65001 ? cp::kUtf8 : cp::kSystem)),
            std::string::npos);
        Call(server, u"Cleanup");
    }
}

TEST_F(ZoomSvrTest, ThePresentOfSeveralRecordsAsksForThemWithoutWaitingForEachAnswer) {
    // The window answers record 1 only once the request for record 2 has
    // come: one present of three records must not wait for each answer in
    // turn, or record 1 would run out of time.
    Configure(5000);
    auto server = NewServer();
    Window window(server);
    window.SetRecords({CnmarcRecord(u"first"), CnmarcRecord(u"second"), CnmarcRecord(u"third")});
    window.answerFirstRecordLate = true;
    ASSERT_EQ(Start(server, window.handle()), 0);
    const std::string out = YazClient("find x\nshow 1+3\n");
    EXPECT_EQ(out.find("20481"), std::string::npos) << out;
    for (const char* title : {"first", "second", "third"})
        EXPECT_NE(out.find(title), std::string::npos) << title << "\n" << out;
    EXPECT_EQ(window.recordRequests, 3);
}

// A window that answers ranges is asked for the records of a present
// together, in one message, not once for every record; each record is served
// in its place.
TEST_F(ZoomSvrTest, AWindowThatAnswersRangesIsAskedForAPresentInOneMessage) {
    auto server = NewServer();
    Window window(server);
    window.SetRecords(NumberedOrder("ranged", 20));
    Call(server, u"AnswerRanges", {Variant(int32_t{1})});
    ASSERT_EQ(Start(server, window.handle()), 0);
    const std::string out = YazClient("find x\nshow 1+20\n");
    size_t at = 0;
    for (int i = 1; i <= 20; ++i) {
        const std::string title = "ranged #" + std::to_string(i) + "#";
        at = out.find(title, at);
        ASSERT_NE(at, std::string::npos) << title << " missing or out of its place\n" << out;
    }
    EXPECT_EQ(out.find("20481"), std::string::npos) << out;
    EXPECT_EQ(window.rangeRequests, 1);
    EXPECT_EQ(window.recordRequests, 0);
}

TEST_F(ZoomSvrTest, AnAssociationSilentBeforeItsFirstSearchIsClosed) {
    // Short for a quick test, yet long enough for a client that searches right
    // after it was admitted to be in time on a loaded machine.
    constexpr auto kLimit = 3s;
    extraIni_ = "idleTimeout=3\n";
    Configure(30000);
    auto server = NewServer();
    Window window(server);
    window.SetRecords({CnmarcRecord(u"a"), CnmarcRecord(u"b")});
    ASSERT_EQ(Start(server, window.handle()), 0);

    // A client that opens an association and says nothing keeps others out
    // only until the limit has passed; then it is closed and the next is let in.
    const auto opened = std::chrono::steady_clock::now();
    auto silent = NewConn();
    ASSERT_EQ(Call(silent, u"Connect", {Variant(Target()), Variant(u"")}).ToInt(), 0);
    auto waiting = NewConn();
    const int32_t early = *Call(waiting, u"Connect", {Variant(Target()), Variant(u"")}).ToInt();
    // A loaded machine may take as long as the limit to get here; never less.
    if (std::chrono::steady_clock::now() - opened < kLimit) {
        EXPECT_EQ(early, 2);
    }
    int32_t rc = early;
    EXPECT_TRUE(zoomtest::WaitUntil([&] {
        return rc == 0 ||
               (rc = *Call(waiting, u"Connect", {Variant(Target()), Variant(u"")}).ToInt()) == 0;
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - opened, kLimit);
    auto rs = Call(waiting, u"SearchPqf", {Variant(u"x")}).ToDispatch();
    EXPECT_EQ(Call(rs, u"GetSize").ToInt(), 2);
    // The silent client's association is gone: its search finds nothing.
    auto lost = Call(silent, u"SearchPqf", {Variant(u"x")}).ToDispatch();
    EXPECT_EQ(Call(lost, u"GetSize").ToInt(), 0);
    EXPECT_EQ(Call(silent, u"GetOptionLong", {Variant(u"errno")}).ToInt(),
              10004);  // connection lost

    // After its first search the short limit no longer applies.
    std::this_thread::sleep_for(kLimit + 1500ms);
    auto later = NewConn();
    EXPECT_EQ(Call(later, u"Connect", {Variant(Target()), Variant(u"")}).ToInt(), 2);
    rs = Call(waiting, u"SearchPqf", {Variant(u"y")}).ToDispatch();
    EXPECT_EQ(Call(rs, u"GetSize").ToInt(), 2);
}

TEST_F(ZoomSvrTest, ARecordTheWindowNoLongerHoldsFailsAloneAndServingGoesOn) {
    // Long enough for a window that answers at once to be in time on a loaded
    // machine; the one unanswered record costs this wait.
    Configure(4000);
    for (const bool byNumber : {true, false}) {
        SCOPED_TRACE(byNumber ? "answered by number" : "answered in turn");
        auto server = NewServer();
        Window window(server);
        window.answerByNumber = byNumber;
        window.SetRecords(
            {CnmarcRecord(u"old one"), CnmarcRecord(u"old two"), CnmarcRecord(u"old three")});
        // The librarian clicks a smaller order between the search and the present.
        window.SetRecordsAfterFirstSearch({CnmarcRecord(u"kept one"), CnmarcRecord(u"kept two")});
        ASSERT_EQ(Start(server, window.handle()), 0);
        const auto dump = dir_.path() / (byNumber ? "numbered.mrc" : "inturn.mrc");
        const std::string out = YazClient("set_marcdump " + dump.string() +
                                          "\nfind x\nshow 1+3\nfind y\nshow 1+2\nshow 2\n");
        // Record 3 alone ends with the diagnostic; records 1 and 2 of the same
        // present are served, and so is every later present, each record in
        // its place.
        EXPECT_NE(out.find("20481"), std::string::npos) << out;
        EXPECT_EQ(out.find("20481"), out.rfind("20481")) << out;
        const std::vector<std::string> served = SplitRecords(ReadText(dump));
        const std::vector<std::string> expected = {"kept one", "kept two", "kept one", "kept two",
                                                   "kept two"};
        ASSERT_EQ(served.size(), expected.size()) << out;
        for (size_t i = 0; i < served.size(); ++i)
            EXPECT_NE(served[i].find(expected[i]), std::string::npos) << i << "\n" << out;
        EXPECT_EQ(out.find("old "), std::string::npos) << out;

        // Another client after it is served as well.
        const auto zoomshOut = dir_.path() / "zoomsh.out";
        zoomtest::Process zoomsh({"zoomsh", "connect 127.0.0.1:" + std::to_string(port_),
                                  "search x", "show 0 2", "quit"},
                                 zoomshOut);
        EXPECT_EQ(zoomsh.Wait(60s), 0);
        const std::string text = ReadText(zoomshOut);
        EXPECT_NE(text.find("kept one"), std::string::npos) << text;
        EXPECT_NE(text.find("kept two"), std::string::npos) << text;
        EXPECT_EQ(text.find("error"), std::string::npos) << text;
        Call(server, u"Cleanup");
    }
}

TEST_F(ZoomSvrTest, ALongPresentFromAWindowThatAnswersLateServesEveryRecordInItsPlace) {
    // More records than the server asks for ahead, and more than the gateway
    // would remember if it forgot what it asked: the window lets requests pile
    // up before it answers them.
    constexpr int kRecords = 150;
    const std::vector<std::u16string> order = NumberedOrder("record", kRecords);
    for (const bool byNumber : {true, false}) {
        SCOPED_TRACE(byNumber ? "answered by number" : "answered in turn");
        auto server = NewServer();
        Window window(server);
        window.answerByNumber = byNumber;
        window.answerInBatches = true;
        window.SetRecords(order);
        ASSERT_EQ(Start(server, window.handle()), 0);
        const auto dump = dir_.path() / (byNumber ? "numbered.mrc" : "inturn.mrc");
        const std::string out = YazClient("set_marcdump " + dump.string() + "\nfind x\nshow 1+" +
                                          std::to_string(kRecords) + "\n");
        EXPECT_EQ(out.find("20481"), std::string::npos) << out;
        const std::vector<std::string> served = SplitRecords(ReadText(dump));
        ASSERT_EQ(served.size(), static_cast<size_t>(kRecords)) << out;
        for (int i = 1; i <= kRecords; ++i)
            EXPECT_NE(served[i - 1].find("record #" + std::to_string(i) + "#"), std::string::npos)
                << "record " << i << ": " << served[i - 1];
        Call(server, u"Cleanup");
    }
}

TEST_F(ZoomSvrTest, AResultSetMadeBeforeTheWindowTookOtherRecordsIsGoneAtOnce) {
    // Far longer than the test may take: the client must not wait for it.
    Configure(20000);
    const std::vector<std::u16string> old = NumberedOrder("old", 120),
                                      now = NumberedOrder("new", 5);
    for (const bool byNumber : {true, false}) {
        SCOPED_TRACE(byNumber ? "answered by number" : "answered in turn");
        auto server = NewServer();
        Window window(server);
        window.answerByNumber = byNumber;
        window.SetRecords(old);
        ASSERT_EQ(Start(server, window.handle()), 0);
        const auto dump = dir_.path() / (byNumber ? "numbered.mrc" : "inturn.mrc");
        std::string out;
        {
            YazSession client(dir_.path(), byNumber ? "numbered" : "inturn", port_);
            out += client.Run("set_marcdump " + dump.string() + "\nfind x\nshow 1+2\n", "old #2#");
            // The next present waits for the window, which takes other
            // records before it answers.
            window.holdRecords = true;
            const int asked = window.recordRequests;
            const size_t from = client.Written();
            client.Run("show 3+2\n", "Sent presentRequest");
            ASSERT_TRUE(zoomtest::WaitUntil([&] { return window.recordRequests == asked + 2; }));
            const auto switched = std::chrono::steady_clock::now();
            window.Switch(now);
            const std::string stale =
                client.Since(from, "[27]") + client.Run("show 100+3\n", "[27]");
            EXPECT_LT(std::chrono::steady_clock::now() - switched, 10s) << stale;
            EXPECT_EQ(stale.find("#"), std::string::npos) << stale;
            // Neither the window's answers to the requests of the gone set
            // nor any of its records are taken for what a new search finds.
            out += stale + client.Run("find y\nshow 1+5\n", "new #5#");
        }
        EXPECT_EQ(out.find("20481"), std::string::npos) << out;
        const std::vector<std::string> served = SplitRecords(ReadText(dump));
        ASSERT_EQ(served.size(), 7u) << out;
        for (size_t i = 0; i < served.size(); ++i) {
            const std::string title = i < 2 ? "old #" + std::to_string(i + 1) + "#"
                                            : "new #" + std::to_string(i - 1) + "#";
            EXPECT_NE(served[i].find(title), std::string::npos) << title << "\n" << out;
        }
        Call(server, u"Cleanup");
    }
}

TEST_F(ZoomSvrTest, AnswersInTurnFarBehindTheRequestsGoEachToItsOwnRequest) {
    // A window that answers in turn falls behind by more requests than the
    // server remembers one by one: each answer still belongs to its own
    // request, and a request the window never answered takes no later answer.
    Configure(1500);
    const std::vector<std::u16string> order = NumberedOrder("rec", 200);
    auto server = NewServer();
    Window window(server);
    window.answerByNumber = false;
    window.SetRecords(order);
    ASSERT_EQ(Start(server, window.handle()), 0);
    YazSession client(dir_.path(), "behind", port_);
    client.Run("find x\n", "Number of hits: 200");

    // The window is busy: every record of a long present runs out of time.
    window.holdRecords = true;
    std::string out = client.Run("show 1+150\n", "nextResultSetPosition");
    EXPECT_EQ(out.find("rec #"), std::string::npos) << out;
    // Then it answers all it was asked, the next request last: only that
    // answer is served.
    const int asked = window.recordRequests;
    ASSERT_GT(asked, 140);
    const size_t from = client.Written();
    client.Run("show 7\n", "Sent presentRequest");
    ASSERT_TRUE(zoomtest::WaitUntil([&] { return window.recordRequests == asked + 1; }));
    window.Release();
    out = client.Since(from, "nextResultSetPosition");
    EXPECT_NE(out.find("rec #7#"), std::string::npos) << out;
    EXPECT_EQ(out.find("rec #7#"), out.rfind("rec #")) << out;
    EXPECT_EQ(out.find("20481"), std::string::npos) << out;

    // The window answers nothing for a while, then a new search: the answers
    // never given are owed no more, and the next present is served in full.
    window.answerRecords = false;
    out = client.Run("show 1+150\n", "nextResultSetPosition");
    EXPECT_EQ(out.find("rec #"), std::string::npos) << out;
    window.answerRecords = true;
    out = client.Run("find y\nshow 1+3\n", "rec #3#");
    for (const char* title : {"rec #1#", "rec #2#", "rec #3#"})
        EXPECT_NE(out.find(title), std::string::npos) << title << "\n" << out;
    EXPECT_EQ(out.find("20481"), std::string::npos) << out;
    Call(server, u"Cleanup");
}

namespace {

// The record server with the test at the helper's end of its channel. The
// library is loaded from a copy beside a stand-in for its helper, which hands
// that end to the test: the test then asks as the helper does and reads which
// request each answer of the window is sent to, also when the helper would
// drop it.
class PlayedHelper {
public:
    explicit PlayedHelper(const std::filesystem::path& dir) : socket_(dir / "channel") {
        const auto copy = dir / "libzoom.so";
        std::filesystem::copy_file(kLibrary, copy);
        std::filesystem::copy_file(ZOOM_TEST_HELPER_STANDIN, dir / "zoomsvrd");
        std::string error;
        library_ = zoomtest::LoadGateway(copy, &error);
        EXPECT_NE(library_, nullptr) << error;
        listener_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socket_.string();
        EXPECT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(
            ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
            0);
        EXPECT_EQ(::listen(listener_.get(), 1), 0);
        ::setenv("ZOOMTEST_CHANNEL_SOCKET", path.c_str(), 1);
    }
    ~PlayedHelper() {
        ::unsetenv("ZOOMTEST_CHANNEL_SOCKET");
        if (library_)
            ::dlclose(library_);
    }
    PlayedHelper(const PlayedHelper&) = delete;
    PlayedHelper& operator=(const PlayedHelper&) = delete;

    // Starts `server` for `window`; the helper's end of its channel, once the
    // server has been told that the helper listens.
    platform::net::Fd Start(const com::ComPtr<com::IDispatch>& server, msg::Handle window) {
        int32_t rc = -1;
        std::thread starter([&] {
            rc = *Call(server, u"Startup",
                       {Variant(window), Variant(int32_t{0}), Variant(int32_t{0})})
                      .ToInt();
        });
        platform::net::Fd channel = Accept();
        if (channel.valid())
            channel::Write(channel.get(), Frame{Type::Ready, 0, {}});
        starter.join();
        EXPECT_EQ(rc, 0);
        return channel;
    }

private:
    // The channel end the stand-in hands over; none when it does not come.
    platform::net::Fd Accept() {
        pollfd ready{listener_.get(), POLLIN, 0};
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(zoomtest::kPeerWait);
        if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1)
            return {};
        platform::net::Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        char byte = 0;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (!connection.valid() || ::recvmsg(connection.get(), &message, MSG_CMSG_CLOEXEC) != 1)
            return {};
        const cmsghdr* rights = CMSG_FIRSTHDR(&message);
        if (!rights || rights->cmsg_type != SCM_RIGHTS)
            return {};
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(rights), sizeof fd);
        return platform::net::Fd(fd);
    }

    std::filesystem::path socket_;
    void* library_ = nullptr;
    platform::net::Fd listener_;
};

// One step of the helper's or the window's, or the frame the helper must get
// next. The server learns that the helper gave up on a request when it reads
// the helper's next request, so a GiveUp is followed by an Ask. A case ends
// with a frame the helper must get: an answer sent in error before it shows.
struct Step {
    enum Kind {
        Ask,         // the helper asks for record `number` of record list `list`
        AskCount,    // the helper asks for a search's hit count
        GiveUp,      // the helper no longer waits for request `seq`
        InTurn,      // the window answers with record `title`
        Numbered,    // the window answers record `number` with `title`
        Count,       // the window answers a search with `number` hits
        Drop,        // the window serves another record list from now on
        GetsRecord,  // request `seq` gets record `title`
        GetsCount,   // search `seq` gets `number` hits
        GetsGone,    // fetch `seq` gets word that its result set is gone
    } kind;
    uint32_t seq = 0;
    uint32_t number = 0;
    const char* title = "";
    uint32_t list = 0;
};

std::u16string Titled(std::string_view title) {
    return CnmarcRecord(std::u16string(title.begin(), title.end()));
}

}  // namespace

TEST_F(ZoomSvrTest, EachAnswerGoesToTheRequestItAnswersAndNoneToARequestGivenUpOn) {
    using S = Step;
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"a late answer in turn is dropped",
         {{S::Ask, 1, 1},
          {S::GiveUp, 1},
          {S::Ask, 2, 2},
          {S::InTurn, 0, 0, "one"},
          {S::InTurn, 0, 0, "two"},
          {S::GetsRecord, 2, 0, "two"}}},
        {"a late numbered answer settles its request: the answers in turn after it are "
         "each their own request's",
         {{S::Ask, 1, 1},
          {S::GiveUp, 1},
          {S::Ask, 2, 2},
          {S::Ask, 3, 3},
          {S::Numbered, 0, 1, "one"},
          {S::InTurn, 0, 0, "two"},
          {S::InTurn, 0, 0, "three"},
          {S::GetsRecord, 2, 0, "two"},
          {S::GetsRecord, 3, 0, "three"}}},
        {"a numbered answer goes to the request for its record still waited for",
         {{S::Ask, 1, 1},
          {S::GiveUp, 1},
          {S::Ask, 2, 1},
          {S::Numbered, 0, 1, "one"},
          {S::GetsRecord, 2, 0, "one"},
          {S::Numbered, 0, 1, "one"},
          {S::Ask, 3, 2},
          {S::InTurn, 0, 0, "two"},
          {S::GetsRecord, 3, 0, "two"}}},
        {"a late hit count is dropped",
         {{S::AskCount, 1},
          {S::GiveUp, 1},
          {S::AskCount, 2},
          {S::Count, 0, 5},
          {S::Count, 0, 7},
          {S::GetsCount, 2, 7}}},
        {"the answers to fetches of a result set gone are dropped",
         {{S::Ask, 1, 1},
          {S::Ask, 2, 2},
          {S::Drop},
          {S::GetsGone, 1},
          {S::GetsGone, 2},
          {S::Ask, 3, 1, "", 1},
          {S::InTurn, 0, 0, "one"},
          {S::InTurn, 0, 0, "two"},
          {S::InTurn, 0, 0, "other"},
          {S::GetsRecord, 3, 0, "other"}}},
    };
    const char* const titles[] = {"one", "two", "three", "other"};

    PlayedHelper helper(dir_.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = NewServer();
        auto sink = std::make_shared<msg::QueueSink>();
        const msg::Handle window = msg::Register(sink);
        const platform::net::Fd channel = helper.Start(server, window);
        ASSERT_TRUE(channel.valid());
        const auto ask = [&](Type type, uint32_t seq, std::string payload, intptr_t kind,
                             intptr_t number) {
            ASSERT_TRUE(channel::Write(channel.get(), Frame{type, seq, std::move(payload)}));
            // The window is asked: the server has read the request.
            const auto m = sink->Take(zoomtest::kPeerWait);
            ASSERT_TRUE(m);
            EXPECT_EQ(m->msg, zoom::WM_SERVERREQUEST);
            EXPECT_EQ(m->wParam, kind);
            EXPECT_EQ(m->lParam, number);
        };
        const auto next = [&](Type type, uint32_t seq) {
            auto f = channel::Read(channel.get(), zoomtest::kPeerWait);
            EXPECT_TRUE(f);
            if (!f)
                return std::string();
            EXPECT_EQ(static_cast<int>(f->type), static_cast<int>(type));
            EXPECT_EQ(f->seq, seq);
            return f->payload;
        };
        // Every record is encoded once first: from then on each answer is sent
        // as it is given, so the frames come in the order of the answers.
        for (uint32_t i = 0; i < std::size(titles); ++i) {
            ask(Type::RecordRequest, 100 + i, channel::EncodeU32(i + 1) + channel::EncodeU32(0),
                zoom::SERVERREQUEST_RECORD, i + 1);
            Call(server, u"SetRecord", {Variant(Titled(titles[i]))});
            EXPECT_NE(next(Type::RecordAnswer, 100 + i).find(titles[i]), std::string::npos);
        }
        for (const Step& s : c.steps) {
            switch (s.kind) {
                case S::Ask:
                    ask(Type::RecordRequest, s.seq,
                        channel::EncodeU32(s.number) + channel::EncodeU32(s.list),
                        zoom::SERVERREQUEST_RECORD, s.number);
                    break;
                case S::AskCount:
                    ask(Type::CountRequest, s.seq, "x", zoom::SERVERREQUEST_COUNT, 0);
                    break;
                case S::GiveUp:
                    ASSERT_TRUE(channel::Write(channel.get(), Frame{Type::Cancel, s.seq, {}}));
                    break;
                case S::InTurn:
                    Call(server, u"SetRecord", {Variant(Titled(s.title))});
                    break;
                case S::Numbered:
                    Call(server, u"SetNumberedRecord",
                         {Variant(static_cast<int32_t>(s.number)), Variant(Titled(s.title))});
                    break;
                case S::Count:
                    Call(server, u"SetRsCount", {Variant(static_cast<int32_t>(s.number))});
                    break;
                case S::Drop:
                    Call(server, u"DropResultSets");
                    break;
                case S::GetsRecord:
                    EXPECT_NE(next(Type::RecordAnswer, s.seq).find(s.title), std::string::npos)
                        << s.title;
                    break;
                case S::GetsCount:
                    EXPECT_EQ(channel::DecodeU32(next(Type::CountAnswer, s.seq)), s.number);
                    break;
                case S::GetsGone:
                    next(Type::ResultSetGone, s.seq);
                    break;
            }
        }
        Call(server, u"Cleanup");
        msg::Unregister(window);
    }
}
