// The module as the client loads it: dlopen, the six exports by name, and
// the upload against an in-process server.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <optional>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "eventloop.h"
#include "fixtures.h"
#include "modules/order/orderimport.h"
#include "platform/messages.h"
#include "platform/qt/tests/testtls.h"

namespace qorp {
namespace {

namespace fs = std::filesystem;
namespace msg = platform::messages;
using namespace qorp::testing;

// The number of the message posted to the window when an upload ends. Its wParam repeats the tag
// passed to UploadOrder. Its lParam is 0 when the reply succeeds, 1 for a client error, and 2 when
// the order went out whole but its fate is unknown.
constexpr uint32_t kUploadDone = 0xB600;
const char kModulePath[] = OSTREL_BUILD_APP_DIR "/Bin/libQorp.so";

// The exports, looked up by name as the client's loader does.
struct Module {
    // Never closed here. Each test's fixture builds a new Module, but dlopen of a library already
    // loaded gives the same handle, so the module's own state carries over from test to test.
    void* handle = nullptr;
    // These types are written by hand and the compiler cannot compare them with the library. A
    // changed signature of an export must be changed here as well, or the call goes wrong at run
    // time.
    int32_t (*Create)(int32_t) = nullptr;
    bool (*Destroy)() = nullptr;
    const char* (*TypeTrans)(const char*, const char*, const char*) = nullptr;
    const char* (*UploadOrder)(int32_t, const char*, const char*, const char*) = nullptr;
    const char* (*GetURL)() = nullptr;
    const char* (*GetCookie)() = nullptr;
    const char* (*GetUploadError)() = nullptr;
    int32_t (*GetUploadTimeout)() = nullptr;

    Module() {
        // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here and not
        // in the middle of a test. RTLD_LOCAL keeps the library's names out of the global scope,
        // which leaves dlsym on this handle as the way to them.
        handle = dlopen(kModulePath, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        Create = reinterpret_cast<decltype(Create)>(dlsym(handle, "Create"));
        Destroy = reinterpret_cast<decltype(Destroy)>(dlsym(handle, "Destroy"));
        TypeTrans = reinterpret_cast<decltype(TypeTrans)>(dlsym(handle, "TypeTrans"));
        UploadOrder = reinterpret_cast<decltype(UploadOrder)>(dlsym(handle, "UploadOrder"));
        GetURL = reinterpret_cast<decltype(GetURL)>(dlsym(handle, "GetURL"));
        GetCookie = reinterpret_cast<decltype(GetCookie)>(dlsym(handle, "GetCookie"));
        GetUploadError =
            reinterpret_cast<decltype(GetUploadError)>(dlsym(handle, "GetUploadError"));
        GetUploadTimeout =
            reinterpret_cast<decltype(GetUploadTimeout)>(dlsym(handle, "GetUploadTimeout"));
    }
    // Also false when the library did not load, because the constructor then returns early and
    // every pointer keeps its null.
    bool Complete() const {
        return Create && Destroy && TypeTrans && UploadOrder && GetURL && GetCookie &&
               GetUploadError && GetUploadTimeout;
    }
};

// A supplier that answers each complete request (header ended by an empty
// line, then Content-Length bytes) with a fixed reply, at once or when told.
// With a TLS configuration it speaks https.
class Supplier : public QObject {
public:
    explicit Supplier(QByteArray reply, bool answerAtOnce = true,
                      std::optional<QSslConfiguration> tls = std::nullopt)
        : reply_(std::move(reply)), atOnce_(answerAtOnce) {
        if (tls) {
            // QSslServer is a QTcpServer, so after this branch the rest of the class handles both
            // kinds alike. The configuration is set before listening, so the first connection
            // already uses it.
            auto ssl = std::make_unique<QSslServer>();
            ssl->setSslConfiguration(*tls);
            server_ = std::move(ssl);
        } else {
            server_ = std::make_unique<QTcpServer>();
        }
        // Port 0 lets the system pick a free port, so suppliers of different tests do not collide.
        // The number is known only after this call, which is why tests write it to Qorp.ini
        // through Port().
        server_->listen(QHostAddress::LocalHost, 0);
        connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several connections, so the queue is emptied each time.
            while (QTcpSocket* s = server_->nextPendingConnection()) {
                // The lambda keeps an index and not a reference, because appending a later
                // connection may move the list's elements. The slot exists from the moment of
                // connection, so a connection that sends nothing leaves an empty entry in
                // requests.
                const int slot = requests.size();
                requests.append(QByteArray());
                connect(s, &QTcpSocket::readyRead, this, [this, s, slot] {
                    // A request may arrive in several pieces. They are joined in the connection's
                    // own slot and the whole is tested again after each one.
                    requests[slot] += s->readAll();
                    if (Complete(requests[slot])) {
                        waiting_.append(s);
                        if (atOnce_)
                            AnswerAll();
                    }
                });
            }
        });
    }
    quint16 Port() const { return server_->serverPort(); }
    void AnswerAll() {
        for (QTcpSocket* s : waiting_) {
            // disconnectFromHost closes only after the pending bytes are written, so the reply
            // goes out in full before the end of the connection. That close is also what cuts
            // short a reply whose Content-Length promises more than it holds.
            s->write(reply_);
            s->disconnectFromHost();
        }
        // Emptying the list means that a later call answers only requests completed since. The
        // sockets themselves belong to the server and are deleted with it.
        waiting_.clear();
    }
    // Closes the connections whose request is in, without a word.
    void DropAll() {
        for (QTcpSocket* s : waiting_)
            s->abort();
        // After this a following AnswerAll finds nothing to write to.
        waiting_.clear();
    }
    bool HasWholeRequest() const {
        return std::any_of(requests.begin(), requests.end(), &Supplier::Complete);
    }
    static bool Complete(const QByteArray& r) {
        // The module ends its header lines with a bare LF, so the empty line shows as two LFs in a
        // row. A request with CRLF header lines would never count as complete here.
        const int end = r.indexOf("\n\n");
        if (end < 0)
            return false;
        const int cl = r.indexOf("Content-Length: ");
        // The 16 is the length of the header's name with its colon and space, and the number runs
        // from there to the line's end. The request must carry this header. With the empty line at
        // offset 400 and a length of 50, the request is complete from 452 bytes on.
        const int length = r.mid(cl + 16, r.indexOf('\n', cl) - cl - 16).toInt();
        return r.size() >= end + 2 + length;
    }
    QList<QByteArray> requests;

private:
    std::unique_ptr<QTcpServer> server_;
    QByteArray reply_;
    bool atOnce_;
    QList<QTcpSocket*> waiting_;
};

// The body is 15 bytes, as Content-Length says. The three cookies are split by another header and
// one is spelled in lower case, so GetCookie has to match names without regard to case and keep
// the order of arrival: a, c, b.
const QByteArray kReply =
    "HTTP/1.1 200 OK\r\n"
    "Set-Cookie: a=1; path=/\r\n"
    "set-cookie: c=3\r\n"
    "Content-Type: text/html\r\n"
    "Set-Cookie: b=2\r\n"
    "Content-Length: 15\r\n"
    "\r\n"
    "<html>ok</html>";

// The module is loaded once per process and takes its program folder at the
// first Create, so all tests of a process share one program folder.
const TempDir& ProgramDir() {
    static TempDir dir;
    // Initialising a static runs this lambda once, at the first call, so later calls return the
    // same folder without filling it again. The variable must be set before the first Create,
    // since the module does not look again.
    static const bool made = [] {
        MakeProgramDir(dir.path());
        ::setenv("OSTREL_APP_DIR", dir.path().c_str(), 1);
        return true;
    }();
    (void)made;
    return dir;
}

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ProgramDir();
        // Stops the test before it calls a null pointer, whether the library failed to load or a
        // name is missing.
        ASSERT_TRUE(mod_.Complete()) << dlerror();
        sink_ = std::make_shared<msg::QueueSink>();
        window_ = msg::Register(sink_);
    }
    void TearDown() override {
        // Destroy comes first, while the handle it may still post to is registered. It also drops
        // the notify window: a Create on top of an earlier one keeps the earlier window, so
        // without this the next test would wait for messages that go elsewhere.
        mod_.Destroy();
        msg::Unregister(window_);
    }

    void PointAt(quint16 port, const std::string& host = "127.0.0.1",
                 const std::string& more = "") {
        // Replaces the whole file, so settings of an earlier call do not linger. The extra text
        // lands in the Supplier section and must consist of whole lines, each with its line end.
        // The module picks the change up without another Create.
        WriteBytes(dir_.path() / "Bin" / "Qorp.ini",
                   "[Supplier]\nHost=" + host + "\nPort=" + std::to_string(port) + "\n" + more);
    }

    // An order of four records: three duplicate-checked, one of them without 010$a.
    fs::path MakeOrder() {
        // All tests share one program folder, so the database takes the name of the running test
        // to keep their orders apart.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string marc = MarcFromLines(
            "00000nam  2200000   4500\n001 id1\n010    $a 7-111-1\n200 1  $a One\n\n"
            "00000nam  2200000   4500\n001 id2\n010    $a 7-222-2\n200 1  $a Two\n\n"
            "00000nam  2200000   4500\n001 id3\n200 1  $a Three\n\n"
            "00000nam  2200000   4500\n001 id4\n010    $a 7-444-4\n200 1  $a Four\n\n",
            "utf-8");
        const fs::path src = dir_.path() / "src.iso";
        WriteBytes(src, marc);
        const fs::path db = dir_.path() / "Main" / "已下载" / "Shop" / (name + ".mdb");
        // This runs before Create in the tests that use it: the import does not need the module to
        // be created.
        EXPECT_EQ(std::string(mod_.TypeTrans(src.c_str(), db.c_str(), "")), "");
        // The duplicate check's verdicts.
        const std::string sql =
            "UPDATE tbDownload SET iStatus = CASE sId WHEN 'id2' THEN '疑似重复' ELSE '已查重' "
            "END";
        // Leaves id1, id3 and id4 checked and id2 a suspected duplicate. An upload then carries
        // just 7-111-1 and 7-444-4, as id2 fails by its status and id3 has no number to send.
        // EXPECT is used because ASSERT cannot stand in a function that returns a value.
        EXPECT_EQ(RunToFile({"sqlite3", db.string(), sql}, dir_.path() / "sql.out"), 0);
        return db;
    }

    std::vector<msg::Message> Messages() {
        // Draining removes the messages from the sink, so each is seen once. A test that checks
        // for emptiness here consumes whatever was there.
        auto q = sink_->Drain();
        return {q.begin(), q.end()};
    }

    // Gathers the window's messages into `got` until at least one came.
    bool WaitForMessages(std::vector<msg::Message>& got) {
        // The supplier lives in this same thread, so it can answer only while the wait lets events
        // run. The wait ends with the first batch, so a size of 1 afterwards does not by itself
        // rule out a later message.
        return WaitFor([&] {
            for (const auto& m : Messages())
                got.push_back(m);
            return !got.empty();
        });
    }

    // Declared before mod_ on purpose of order: members are initialised in sequence, so the
    // program folder and its environment variable exist before the library is loaded.
    const TempDir& dir_ = ProgramDir();
    Module mod_;
    std::shared_ptr<msg::QueueSink> sink_;
    msg::Handle window_ = 0;
};

TEST_F(ModuleTest, ExportsExactlyItsNames) {
    QProcess nm;
    nm.start("nm", {"-D", "--defined-only", kModulePath});
    ASSERT_TRUE(nm.waitForFinished(60000));
    std::set<std::string> names;
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        // A defined symbol is printed as address, type and name, which gives three parts once runs
        // of spaces are collapsed. The empty piece after the last line end is skipped by the same
        // test. Any further symbol the library exports, such as a C++ function left visible, fails
        // the comparison.
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() == 3)
            names.insert(parts[2].toStdString());
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"Create", "Destroy", "TypeTrans", "UploadOrder", "GetURL",
                                     "GetCookie", "GetUploadError", "GetUploadTimeout"}));
}

TEST_F(ModuleTest, CallsBeforeCreate) {
    EXPECT_EQ(std::string(mod_.GetCookie()), "");
    EXPECT_TRUE(mod_.Destroy());
    // The file does not exist either, yet the answer is about Create, so that check comes first.
    EXPECT_EQ(std::string(mod_.UploadOrder(1, "x.mdb", "", "")), "请先执行Create");
    EXPECT_EQ(std::string(mod_.GetURL()), "http://books.supplier.example/expert/mytemp.php");
    EXPECT_EQ(std::string(mod_.GetURL()), std::string(mod_.GetURL()));
    EXPECT_EQ(mod_.Create(window_), 0);
    EXPECT_EQ(std::string(mod_.GetCookie()), "");
    EXPECT_TRUE(mod_.Destroy());
    EXPECT_EQ(std::string(mod_.UploadOrder(1, "x.mdb", "", "")), "请先执行Create");
}

TEST_F(ModuleTest, TheOrderPageAddressStaysValidForTheModulesLife) {
    PointAt(80, "books.supplier.example");
    const char* first = mod_.GetURL();
    const std::string firstText = first;
    // Compares the pointers themselves, not the texts.
    EXPECT_EQ(mod_.GetURL(), first);  // the same text, not a new copy
    // Another host, longer than the first: a text built anew would move.
    PointAt(8080, "a-much-longer-host-name.supplier.example");
    const std::string second = mod_.GetURL();
    EXPECT_EQ(second, "http://a-much-longer-host-name.supplier.example:8080/expert/mytemp.php");
    mod_.Create(window_);
    mod_.Destroy();
    // Reads through the old pointer after the address has changed and the module was created and
    // destroyed. A caller may therefore keep the pointer, and the module must not free or
    // overwrite an address it has handed out.
    EXPECT_EQ(std::string(first), firstText);
}

TEST_F(ModuleTest, TypeTransReportsWhatWentWrong) {
    const fs::path html = dir_.path() / "Shop_1.iso";
    WriteBytes(html, "<html><body>Session expired</body></html>");
    const fs::path db = dir_.path() / "Main" / "已下载" / "Shop" / "typetrans.mdb";
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(std::string(mod_.TypeTrans(html.c_str(), db.c_str(), "")).rfind("不是 MARC 文件", 0),
              0u);
    const fs::path outside = dir_.path() / "typetrans.mdb";
    // The same path now holds a valid record, so only the place of the database can be the cause
    // of the next refusal.
    WriteBytes(html, MarcFromLines("00000nam  2200000   4500\n001 x\n\n", "utf-8"));
    EXPECT_EQ(std::string(mod_.TypeTrans(html.c_str(), outside.c_str(), ""))
                  .rfind("订单数据库不在 Main 文件夹中", 0),
              0u);
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(std::string(mod_.TypeTrans(html.c_str(), db.c_str(), "")), "");
    EXPECT_EQ(ReadRows(db).size(), 1u);
}

TEST_F(ModuleTest, CreateRemovesWhatKilledImportsLeft) {
    // What a killed import leaves: its temporary order, with its journal,
    // one folder down or two. Orders and other files stay.
    const fs::path shop = dir_.path() / "Main" / "已下载" / "Shop";
    const fs::path deeper = dir_.path() / "Main" / "类别" / "Shop";
    fs::create_directories(shop);
    fs::create_directories(deeper);
    const std::vector<fs::path> leftovers = {shop / ".k.mdb.importing-0a1b2c3d",
                                             shop / ".k.mdb.importing-0a1b2c3d-journal",
                                             deeper / ".j.mdb.importing-99999999"};
    // The user's own hidden files stay, whatever their names hold.
    const std::vector<fs::path> kept = {
        shop / "order.mdb", shop / ".hidden.mdb", deeper / "importing-1.mdb",
        shop / ".notes.importing-list.txt", shop / ".plan.importing-"};
    for (const auto& f : leftovers)
        WriteBytes(f, "x");
    for (const auto& f : kept)
        WriteBytes(f, "x");
    ASSERT_EQ(mod_.Create(window_), 0);
    for (const auto& f : leftovers)
        EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto& f : kept)
        EXPECT_TRUE(fs::exists(f)) << f;
}

TEST_F(ModuleTest, UploadSendsTheOrderAndKeepsTheReply) {
    const fs::path db = MakeOrder();
    Supplier supplier(kReply);
    PointAt(supplier.Port());
    ASSERT_EQ(mod_.Create(window_), 0);
    auto secondSink = std::make_shared<msg::QueueSink>();
    const msg::Handle second = msg::Register(secondSink);
    EXPECT_EQ(mod_.Create(second), 0);  // the first window stays the notify window

    // The cookie holds a line break followed by what would be a header of its own. The expected
    // request below shows CR and LF removed, leaving one Cookie line: sid=xyzX-Evil: 1.
    ASSERT_EQ(std::string(mod_.UploadOrder(7, db.c_str(), "sid=xyz\r\nX-Evil: 1", "")), "");
    EXPECT_TRUE(Messages().empty());  // posted only when the reply is in
    std::vector<msg::Message> got;
    ASSERT_TRUE(WaitForMessages(got));
    EXPECT_TRUE(secondSink->Drain().empty());
    msg::Unregister(second);

    ASSERT_EQ(supplier.requests.size(), 1);
    const QByteArray request = supplier.requests[0];
    // The boundary is taken from the request itself, and the expected bytes are built around it.
    // The 9 is the length of the text searched for. The value must be 38 characters, 27 dashes and
    // 11 more.
    const int b = request.indexOf("boundary=") + 9;
    const QByteArray boundary = request.mid(b, request.indexOf('\n', b) - b);
    ASSERT_EQ(boundary.size(), 38);
    EXPECT_TRUE(boundary.startsWith(QByteArray(27, '-')));
    // The body uses CRLF while the header lines use a bare LF. It starts with the CRLF before the
    // first boundary, and Content-Length counts from there. Each book number is followed by an
    // empty line.
    const QByteArray body =
        "\r\n--" + boundary +
        "\r\n"
        "Content-Disposition: form-data; name=\"submitForm\"\r\n\r\n1\r\n--" +
        boundary +
        "\r\n"
        "Content-Disposition: form-data; name=\"importFile\"; filename=\"F:\\Testing\\bio.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\n"
        "7-111-1\r\n\r\n7-444-4\r\n\r\n--" +
        boundary +
        "\r\n"
        "Content-Disposition: form-data; name=\"btnForm\"\r\n\r\n\xC9\xCF \xD4\xD8\r\n--" +
        boundary + "--\r\n";
    const QByteArray host = "127.0.0.1:" + QByteArray::number(supplier.Port());
    const QByteArray expected =
        "POST /expert/tempimport.php HTTP/1.1\n"
        "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
        "application/vnd.ms-powerpoint, application/vnd.ms-excel, application/msword, "
        "application/x-shockwave-flash, */*\n"
        "Referer: http://" +
        host +
        "/expert/tempimport.php\n"
        "Accept-Language: zh-cn\n"
        "Content-Type: multipart/form-data; boundary=" +
        boundary +
        "\n"
        "Accept-Encoding: deflate\n"
        "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; POTU(RR:27011715:0); "
        ".NET CLR 1.1.4322; .NET CLR 2.0.50727)\n"
        "Host: " +
        host +
        "\n"
        "Content-Length: " +
        QByteArray::number(body.size()) +
        "\n"
        "Connection: close\n"
        "Cache-Control: no-cache\n"
        "Cookie: sid=xyzX-Evil: 1\n"
        "\n" +
        body;
    EXPECT_EQ(request.toStdString(), expected.toStdString());
}

TEST_F(ModuleTest, AnHttpsSupplierIsReachedOnlyWithACertificateThatChecks) {
    const fs::path db = MakeOrder();
    // The server's certificate, as its own authority, lies in Bin/cert.pem.
    const QSslConfiguration tls =
        platform::qt::testing::MakeTestTls(QString::fromStdString((dir_.path() / "Bin").string()));
    ASSERT_FALSE(tls.localCertificate().isNull()) << "openssl made no certificate";
    Supplier supplier(kReply, true, tls);
    const std::string ini =
        "[Supplier]\nHost=127.0.0.1\nSecure=1\nPort=" + std::to_string(supplier.Port()) + "\n";
    ASSERT_EQ(mod_.Create(window_), 0);

    // The supplier's own authority is not trusted: nothing is sent.
    WriteBytes(dir_.path() / "Bin" / "Qorp.ini", ini);
    EXPECT_EQ(std::string(mod_.UploadOrder(7, db.c_str(), "", "")), "连接失败，请重试。");
    // A connection may have been accepted without a request following it, so both no entry and an
    // empty entry are right.
    EXPECT_TRUE(supplier.requests.isEmpty() || supplier.requests[0].isEmpty());

    // Named in CaFile, it is: the order goes out encrypted and the page is https.
    WriteBytes(dir_.path() / "Bin" / "Qorp.ini", ini + "CaFile=cert.pem\n");
    ASSERT_EQ(std::string(mod_.UploadOrder(7, db.c_str(), "", "")), "");
    std::vector<msg::Message> got;
    ASSERT_TRUE(WaitForMessages(got));
    EXPECT_EQ(std::string(mod_.GetCookie()), " a=1; path=/\r\n c=3\r\n b=2\r\n");
    ASSERT_FALSE(supplier.requests.isEmpty());
    // The last entry is looked at because the refused attempt may have left an empty one before
    // it.
    EXPECT_TRUE(supplier.requests.back().startsWith("POST /expert/tempimport.php HTTP/1.1"));
    EXPECT_EQ(std::string(mod_.GetURL()),
              "https://127.0.0.1:" + std::to_string(supplier.Port()) + "/expert/mytemp.php");
    EXPECT_TRUE(mod_.Destroy());
}

TEST_F(ModuleTest, UploadDoneArrivesQueuedWithTheCookies) {
    const fs::path db = MakeOrder();
    Supplier supplier(kReply);
    PointAt(supplier.Port());
    ASSERT_EQ(mod_.Create(window_), 0);
    ASSERT_EQ(std::string(mod_.UploadOrder(7, db.c_str(), "", "")), "");
    EXPECT_TRUE(Messages().empty());
    std::vector<msg::Message> got;
    ASSERT_TRUE(WaitForMessages(got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, kUploadDone);
    EXPECT_EQ(got[0].wParam, 7);
    EXPECT_EQ(got[0].lParam, 0);
    // Each value is kept as it stood after the colon, leading space included, and ends with CRLF.
    EXPECT_EQ(std::string(mod_.GetCookie()), " a=1; path=/\r\n c=3\r\n b=2\r\n");
    std::ifstream saved(dir_.path() / "Temp" / "tempimport.php", std::ios::binary);
    std::stringstream content;
    content << saved.rdbuf();
    // Only the reply's body is saved, without its status line and headers.
    EXPECT_EQ(content.str(), "<html>ok</html>");
    EXPECT_EQ(std::string(mod_.GetURL()),
              "http://127.0.0.1:" + std::to_string(supplier.Port()) + "/expert/mytemp.php");
    EXPECT_TRUE(mod_.Destroy());
}

TEST_F(ModuleTest, AnUploadEndsAsFailedUnlessTheReplySucceeds) {
    const fs::path db = MakeOrder();
    ASSERT_EQ(mod_.Create(window_), 0);
    struct Case {
        const char* name;
        QByteArray reply;
        intptr_t lParam;
        const char* error;
    };
    // The cases sit on the edges of the ranges: 302 still succeeds, 400 and 499 are both refusals
    // with lParam 1, and 500 already gives 2. In the last case 4 of 99 promised bytes arrive, so a
    // status of 200 alone is not success.
    const Case cases[] = {
        {"accepted", kReply, 0, ""},
        {"redirected", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 2\r\n\r\nok", 0, ""},
        // A client error is no order taken, however the supplier words it.
        {"bad request", "HTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\n\r\nno", 1,
         "上传失败：供应商回复 HTTP 400。"},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", 1,
         "上传失败：供应商回复 HTTP 404。"},
        {"last client error", "HTTP/1.1 499 Closed\r\nContent-Length: 2\r\n\r\nno", 1,
         "上传失败：供应商回复 HTTP 499。"},
        // After a server error or a reply cut short the supplier may have it.
        {"server error", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\n\r\nno", 2,
         "上传失败：供应商回复 HTTP 500。订单已完整发出，供应商可能已经收到订单。请先向供应商核实，"
         "不要直接再次上传，以免重复订购。"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\npart", 2,
         "上传失败：供应商的回复没有完整到达。订单已完整发出，供应商可能已经收到订单。"
         "请先向供应商核实，不要直接再次上传，以免重复订购。"},
    };
    int tag = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Supplier supplier(c.reply);
        PointAt(supplier.Port());
        // Every upload gets a new tag, so a message left over from the case before would show in
        // wParam.
        ASSERT_EQ(std::string(mod_.UploadOrder(++tag, db.c_str(), "", "")), "");
        std::vector<msg::Message> got;
        ASSERT_TRUE(WaitForMessages(got));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].wParam, tag);
        EXPECT_EQ(got[0].lParam, c.lParam);
        EXPECT_EQ(std::string(mod_.GetUploadError()), c.error);
    }
    // An order without a checked record is refused before anything is sent.
    Supplier supplier(kReply);
    PointAt(supplier.Port());
    const std::string sql = "UPDATE tbDownload SET iStatus = '疑似重复'";
    EXPECT_EQ(RunToFile({"sqlite3", db.string(), sql}, dir_.path() / "sql.out"), 0);
    EXPECT_EQ(std::string(mod_.UploadOrder(9, db.c_str(), "", "")),
              "订单中没有已查重的记录，不能上传。");
    // The condition is never true, so this waits its full limit and gives a request or message
    // sent by mistake the time to turn up.
    WaitFor([] { return false; }, 200);
    EXPECT_TRUE(supplier.requests.isEmpty());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ModuleTest, AFailureAfterTheWholeOrderWentOutSaysTheSupplierMayHaveIt) {
    const fs::path db = MakeOrder();
    ASSERT_EQ(mod_.Create(window_), 0);
    const std::string mayHaveIt =
        "订单已完整发出，供应商可能已经收到订单。请先向供应商核实，不要直接再次上传，以免重复订购"
        "。";
    struct Case {
        const char* name;
        std::string ini;                        // besides the host and port
        std::function<void(Supplier&)> answer;  // once the whole request is in
        std::string error;
    };
    const Case cases[] = {
        // The supplier records the order and answers after the time allowed.
        {"no answer in time", "Timeout=1\n", [](Supplier&) {},
         "上传超时：供应商在限定时间内没有回复。" + mayHaveIt},
        {"the connection lost while the answer is awaited", "",
         [](Supplier& supplier) { supplier.DropAll(); },
         "上传失败：供应商的回复没有完整到达。" + mayHaveIt},
    };
    int tag = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Supplier supplier(kReply, /*answerAtOnce=*/false);
        PointAt(supplier.Port(), "127.0.0.1", c.ini);
        ASSERT_EQ(std::string(mod_.UploadOrder(++tag, db.c_str(), "", "")), "");
        // The connection may be dropped only once the whole request is in. Dropped sooner, the
        // order would not have gone out in full and the expected text would not apply.
        ASSERT_TRUE(WaitFor([&] { return supplier.HasWholeRequest(); }));
        c.answer(supplier);
        std::vector<msg::Message> got;
        ASSERT_TRUE(WaitForMessages(got));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].wParam, tag);
        EXPECT_EQ(got[0].lParam, 2);
        EXPECT_EQ(std::string(mod_.GetUploadError()), c.error);
        supplier.AnswerAll();  // too late: the module has let the upload go
    }
    // Nothing listening: nothing was sent, and nothing is said of the supplier.
    RefusingPort closed;
    // A refused connection is reported by UploadOrder itself, and no message follows. A caller
    // gets either an error text or a message, not both.
    PointAt(closed.Port());
    EXPECT_EQ(std::string(mod_.UploadOrder(++tag, db.c_str(), "", "")), "连接失败，请重试。");
    WaitFor([] { return false; }, 200);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ModuleTest, TheTimeAnUploadMayTakeIsTheTimeoutItWasStartedWith) {
    const fs::path db = MakeOrder();
    ASSERT_EQ(mod_.Create(window_), 0);
    Supplier supplier(kReply, /*answerAtOnce=*/false);
    // Qorp.ini's Timeout in seconds, or 60 when missing or unusable.
    const std::pair<const char*, int32_t> settings[] = {
        {"", 60}, {"Timeout=75\n", 75}, {"Timeout=0\n", 60}, {"Timeout=-5\n", 60}};
    for (const auto& [ini, seconds] : settings) {
        PointAt(supplier.Port(), "127.0.0.1", ini);
        EXPECT_EQ(mod_.GetUploadTimeout(), seconds) << ini;
    }
    // While an upload runs, its own time, whatever the file now says.
    PointAt(supplier.Port(), "127.0.0.1", "Timeout=120\n");
    ASSERT_EQ(std::string(mod_.UploadOrder(1, db.c_str(), "", "")), "");
    // Changes the file under a running upload. The answer must stay 120, the time that upload was
    // started with, and turns to 5 only after its message has arrived.
    PointAt(supplier.Port(), "127.0.0.1", "Timeout=5\n");
    EXPECT_EQ(mod_.GetUploadTimeout(), 120);
    ASSERT_TRUE(WaitFor([&] { return supplier.HasWholeRequest(); }));
    supplier.AnswerAll();
    std::vector<msg::Message> got;
    ASSERT_TRUE(WaitForMessages(got));
    EXPECT_EQ(mod_.GetUploadTimeout(), 5);
}

TEST_F(ModuleTest, BusyRefusalSendsNothing) {
    const fs::path db = MakeOrder();
    Supplier supplier(kReply, /*answerAtOnce=*/false);
    PointAt(supplier.Port());
    ASSERT_EQ(mod_.Create(window_), 0);
    ASSERT_EQ(std::string(mod_.UploadOrder(1, db.c_str(), "", "")), "");
    EXPECT_EQ(std::string(mod_.UploadOrder(2, db.c_str(), "", "")),
              "有上传任务正在执行，请稍候再试！");
    ASSERT_TRUE(WaitFor(
        [&] { return supplier.requests.size() == 1 && Supplier::Complete(supplier.requests[0]); }));
    // The first request is already complete here. The extra wait would let a second connection
    // from the refused call show up before the count.
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(supplier.requests.size(), 1);
    supplier.AnswerAll();
    std::vector<msg::Message> got;
    ASSERT_TRUE(WaitForMessages(got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wParam, 1);
    // The end of the upload frees the module for the next one.
    EXPECT_EQ(std::string(mod_.UploadOrder(3, db.c_str(), "", "")), "");
    ASSERT_TRUE(WaitFor(
        [&] { return supplier.requests.size() == 2 && Supplier::Complete(supplier.requests[1]); }));
    supplier.AnswerAll();
    // Waits for the third upload to end, so the test does not leave it running into TearDown.
    EXPECT_TRUE(WaitFor([&] { return !Messages().empty(); }));
}

TEST_F(ModuleTest, FailedStartsLeaveTheModuleFree) {
    const fs::path db = MakeOrder();
    ASSERT_EQ(mod_.Create(window_), 0);
    RefusingPort closed;
    ASSERT_NE(closed.Port(), 0);
    PointAt(closed.Port());
    EXPECT_EQ(std::string(mod_.UploadOrder(1, db.c_str(), "", "")), "连接失败，请重试。");
    EXPECT_EQ(std::string(mod_.UploadOrder(1, (dir_.path() / "none.mdb").c_str(), "", ""))
                  .rfind("订单文件不存在", 0),
              0u);
    Supplier supplier(kReply);
    PointAt(supplier.Port());
    // No folder for the reply: refused before anything is sent.
    fs::remove_all(dir_.path() / "Temp");
    // A plain file under the folder's name makes creating the folder fail. Once it is removed, the
    // next upload makes the folder itself.
    WriteBytes(dir_.path() / "Temp", "a file in the way");
    EXPECT_EQ(std::string(mod_.UploadOrder(1, db.c_str(), "", "")).rfind("无法创建文件夹", 0), 0u);
    fs::remove(dir_.path() / "Temp");
    EXPECT_TRUE(supplier.requests.isEmpty());
    EXPECT_EQ(std::string(mod_.UploadOrder(2, db.c_str(), "", "")), "");
    std::vector<msg::Message> got;
    ASSERT_TRUE(WaitForMessages(got));
    ASSERT_EQ(got.size(), 1u);  // none for the attempts that never started
    EXPECT_EQ(got[0].wParam, 2);
}

TEST_F(ModuleTest, EventsAndExportsRunWhileTheConnectionIsMade) {
    // A host name is looked up asynchronously, so the connection always takes
    // at least one turn of the event loop; the window's events must run then.
    const fs::path db = MakeOrder();
    Supplier supplier(kReply);
    PointAt(supplier.Port(), "localhost");
    ASSERT_EQ(mod_.Create(window_), 0);
    std::string during;
    bool ran = false;
    // A timer of 0 fires at the next turn of the event loop. The first turn comes inside the
    // UploadOrder call below, so this lambda runs while that call has not yet returned.
    QTimer::singleShot(0, [&] {
        ran = true;
        // Copied into a string at once, so the later check does not depend on how long the module
        // keeps the returned text.
        during = mod_.UploadOrder(9, db.c_str(), "", "");
        mod_.GetCookie();
    });
    ASSERT_EQ(std::string(mod_.UploadOrder(8, db.c_str(), "", "")), "");
    EXPECT_TRUE(ran);
    EXPECT_EQ(during, "有上传任务正在执行，请稍候再试！");
    std::vector<msg::Message> got;
    ASSERT_TRUE(WaitForMessages(got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wParam, 8);
    ASSERT_EQ(supplier.requests.size(), 1);
    EXPECT_TRUE(supplier.requests[0].contains("\nHost: localhost:"));
}

TEST_F(ModuleTest, DestroyWhileConnectingEndsTheUpload) {
    const fs::path db = MakeOrder();
    Supplier supplier(kReply);
    PointAt(supplier.Port(), "localhost");
    ASSERT_EQ(mod_.Create(window_), 0);
    std::string during;
    QTimer::singleShot(0, [&] {
        // Runs inside the UploadOrder call below, which then has to return a connection error
        // instead of going on with an upload that was ended under it.
        EXPECT_TRUE(mod_.Destroy());
        // A call made while the first one still waits must not free its uploader.
        during = mod_.UploadOrder(4, db.c_str(), "", "");
    });
    EXPECT_EQ(std::string(mod_.UploadOrder(1, db.c_str(), "", "")), "连接失败，请重试。");
    EXPECT_EQ(during, "请先执行Create");
    EXPECT_EQ(std::string(mod_.UploadOrder(2, db.c_str(), "", "")), "请先执行Create");
    // The module can be created again and uploads as before.
    ASSERT_EQ(mod_.Create(window_), 0);
    ASSERT_EQ(std::string(mod_.UploadOrder(3, db.c_str(), "", "")), "");
    std::vector<msg::Message> got;
    ASSERT_TRUE(WaitForMessages(got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wParam, 3);
    // Only connections that carried bytes count, since the abandoned first attempt may have
    // reached the supplier and left an empty entry.
    const int sent = std::count_if(supplier.requests.begin(), supplier.requests.end(),
                                   [](const QByteArray& r) { return !r.isEmpty(); });
    EXPECT_EQ(sent, 1);
}

}  // namespace
}  // namespace qorp
