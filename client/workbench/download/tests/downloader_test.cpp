#include "client/workbench/download/downloader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTemporaryDir>

#include "platform/qt/tests/testtls.h"
#include "scriptserver.h"

namespace workbench {
namespace {

using namespace testing_support;

// QCoreApplication keeps referring to argc and argv for its whole life, so they are static as it
// is. The first call makes the one instance, and the SetUp of each later test gets the same one
// back.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "download_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// How long a test waits for something that should happen; waits return as
// soon as it does.
constexpr int kLongMs = 60000;

// Turns the event loop in slices of about 20 ms at most until done() holds. The condition is
// tested before the deadline, so one that came true in the last slice still counts. It may be
// called many times, and a test may let it gather data as it goes.
bool WaitFor(const std::function<bool()>& done, int ms = kLongMs) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The "<missing>" text keeps a file that cannot be opened from passing for an empty one in a
// comparison.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// compress makes a zlib stream, the format HTTP means by "deflate". The buffer starts at the
// worst-case size; compress writes the true length back into size, and the buffer is then cut to
// it.
QByteArray Deflate(const QByteArray& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    QByteArray out(static_cast<int>(size), '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(data.constData()), static_cast<uLong>(data.size()));
    out.resize(static_cast<int>(size));
    return out;
}

// A downloader whose log, completions and failures are recorded.
class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(dir_.isValid());
        d_.SaveDir = dir_.path();
        // Generous limits: a loaded machine must never make a good download
        // time out. The case that is about the idle timeout shortens it.
        d_.SetTimeouts(kLongMs, kLongMs);
        d_.OnLog = [this](TDownloader&, const QString& text) { log_ << text; };
        d_.OnComplete = [this](TDownloader& d) {
            // Read inside the callback because the downloader is idle again by the time a wait
            // returns. The completion is expected to come while the job still counts as busy.
            busyAtComplete_ = d.Busy();
            completed_ << d.FilePath();
        };
        d_.OnFailed = [this](TDownloader&, const QString& reason) { failed_ << reason; };
    }

    int Ended() const { return completed_.size() + failed_.size(); }
    // n is the total since the lists were last cleared, not the number of new jobs. Ended() alone
    // would return too early: a completion is recorded while the downloader is still busy, before
    // its last log line is written.
    bool WaitEnded(int n) {
        return WaitFor([&] { return Ended() >= n && !d_.Busy(); });
    }
    QStringList Files() const {
        return QDir(dir_.path()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    // Declared before d_ and so destroyed after it: the folder exists for as long as the
    // downloader does.
    QTemporaryDir dir_;
    TDownloader d_;
    QStringList log_;
    QStringList completed_;
    QStringList failed_;
    bool busyAtComplete_ = false;
};

// The reply is cut inside a header name ("Content-" and "Length: 5") and inside the body ("MA" and
// "RC!"), so the downloader has to join unfinished pieces before it can read the length and count
// 2 + 3 = 5 bytes.
TEST_F(DownloaderTest, NormalDownloadLogsEveryStep) {
    ScriptServer server(
        {{Send("HTTP/1.1 200 OK\r\nSet-Cookie: sid=secret; path=/\r\nContent-"), Wait(50),
          Send("Length: 5\r\n\r\nMA"), Wait(50), Send("RC!"), Wait(200)}});
    // AddTask() without arguments takes its job from these Job fields, so they are filled in
    // first.
    d_.JobURL = server.BaseUrl() + "/files/order.iso";
    d_.JobCookie = "sid=abc";
    d_.JobReferer = "http://shop/page";
    d_.JobSaveDir = dir_.path();
    d_.AddTask();
    ASSERT_TRUE(WaitEnded(1));
    ASSERT_EQ(completed_, QStringList{dir_.path() + "/order.iso"});
    EXPECT_EQ(ReadAll(completed_[0]), "MARC!");
    EXPECT_TRUE(busyAtComplete_);
    EXPECT_EQ(Files(), QStringList{"order.iso"});  // no .part left
    // The empty entry is the blank line that ends the reply's headers, which is logged like the
    // header lines.
    const QStringList expected = {
        "[info] Task: New",
        "[Info] Host: 127.0.0.1:" + QString::number(server.Port()),
        "[Info] Port: " + QString::number(server.Port()),
        "[Info] Connecting...",
        "[Info] Connected.",
        "HTTP/1.1 200 OK",
        "Set-Cookie: sid=***; path=/",  // a session cookie is never logged
        "Content-Length: 5",
        "",
        "[Info] Receive",
        "[Info] Disconnect.",
        "[info] TaskRest: 0",
    };
    // The body arrives in two sends; how many reads they take is up to the
    // network, so the Receive lines are checked by their sum.
    QStringList seen;
    int received = 0;
    for (const QString& line : log_) {
        if (!line.startsWith("[Info] Receive: ")) {
            seen << line;
            continue;
        }
        // "[Info] Receive: " is 16 characters long, so "[Info] Receive: 2/2" leaves "2/2", which
        // splits into two equal counts.
        const QStringList counts = line.mid(16).split('/');
        ASSERT_EQ(counts.size(), 2) << line.toStdString();
        EXPECT_EQ(counts[0], counts[1]);
        received += counts[0].toInt();
        // A run of Receive lines leaves a single entry, however many reads there were. last()
        // needs a list that is not empty; the connection and header lines logged before the body
        // see to that.
        if (seen.last() != "[Info] Receive")
            seen << "[Info] Receive";
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(received, 5);
    ASSERT_EQ(server.Requests().size(), 1);
    EXPECT_TRUE(server.Requests()[0].startsWith("GET /files/order.iso HTTP/1.1\r\n"));
    EXPECT_TRUE(server.Requests()[0].endsWith("\r\nConnection: close\r\nCookie: sid=abc\r\n\r\n"));
}

// One row of the table: what the server sends on its connections and how the job must end. An
// empty content selects the failure checks, so a row cannot describe a download that succeeds with
// an empty file. Where a row has fewer scripts than the job makes requests, as in the redirect
// loop, it relies on the last script being served again.
struct ReplyCase {
    const char* name;
    std::vector<Script> scripts;
    QByteArray content;     // expected file content; empty: the job fails
    const char* errorLine;  // expected error line when it fails
    int idleMs = kLongMs;   // the downloader's idle timeout for this case
    int deadlineMs = kLongMs;
};

// A reply that sends its body a byte at a time, each well inside the idle timeout.
Script Drip(int bytes, int gapMs) {
    // The drip row sends 40 bytes 100 ms apart, about 4 seconds in all. Each gap is far below that
    // row's idle timeout of a minute, so it is the 800 ms deadline for the whole download that has
    // to end it.
    Script s{Send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(bytes) + "\r\n\r\n")};
    for (int i = 0; i < bytes; ++i) {
        s.push_back(Wait(gapMs));
        s.push_back(Send("x"));
    }
    return s;
}

// n redirects, each to the next address, then the file.
std::vector<Script> Redirects(int n) {
    // Redirects(5) gives six scripts: five 302 replies, to /hop0 up to /hop4, and the file. The
    // table expects that to arrive and Redirects(6) to fail, which fixes the limit at five
    // redirects followed.
    std::vector<Script> scripts;
    for (int i = 0; i < n; ++i)
        scripts.push_back(
            {Send(Reply(302, "", "Location: /hop" + QByteArray::number(i) + "\r\n"))});
    scripts.push_back({Send(Reply(200, "arrived"))});
    return scripts;
}

TEST_F(DownloaderTest, RepliesEndAsCompleteOrFailed) {
    // 5000 equal bytes shrink to very few, so a body stored without being inflated could not
    // match.
    const QByteArray text = QByteArray(5000, 'r');
    // A closed connection is a good end only when the reply announced no length: "until close"
    // completes, while 2 bytes of an announced 9 followed by a close fail. In the same way a 302
    // is followed only when it has a Location; without one it is reported as a plain status error.
    const std::vector<ReplyCase> cases = {
        {"chunked",
         {{Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"), Wait(30),
           Send("2\r\nde\r\n0\r\n\r\n"), Silence()}},
         "abcde",
         nullptr},
        {"close delimited",
         {{Send("HTTP/1.0 200 OK\r\n\r\nuntil"), Wait(30), Send(" close"), Close()}},
         "until close",
         nullptr},
        {"deflate",
         {{Send(Reply(200, Deflate(text), "Content-Encoding: deflate\r\n"))}},
         text,
         nullptr},
        {"redirect",
         {{Send(Reply(302, "moved", "Location: /second.iso\r\n"))}, {Send(Reply(200, "second"))}},
         "second",
         nullptr},
        {"not found", {{Send(Reply(404, "<html>no</html>"))}}, {}, "[Error] HTTP status: 404"},
        {"reset mid-body",
         // The reset follows once the client has the first bytes: a reset
         // may discard data that the client has not read yet.
         {{Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"),
           Until([this] { return !log_.filter("[Info] Receive: ").isEmpty(); }), Reset()}},
         {},
         "[Error] Reply: connection closed before the reply body ended"},
        {"closed before the length",
         {{Send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab"), Close()}},
         {},
         "[Error] Reply: connection closed before the reply body ended"},
        {"silence", {{Silence()}}, {}, "[Error] Timeout: no data from the server", 500},
        {"not http",
         {{Send("<html>hello</html>\r\n\r\n"), Close()}},
         {},
         "[Error] Reply: not an HTTP reply"},
        {"redirect loop",
         {{Send(Reply(301, "", "Location: /again\r\n"))}},
         {},
         "[Error] Too many redirects"},
        {"five redirects", Redirects(5), "arrived", nullptr},
        {"six redirects", Redirects(6), {}, "[Error] Too many redirects"},
        {"redirect without Location",
         {{Send(Reply(302, "moved"))}},
         {},
         "[Error] HTTP status: 302"},
        {"not modified", {{Send(Reply(304, ""))}}, {}, "[Error] HTTP status: 304"},
        {"drip past the deadline",
         {Drip(40, 100)},
         {},
         "[Error] Timeout: the download did not finish in time",
         kLongMs,
         800},
        {"redirect to ftp",
         {{Send(Reply(302, "", "Location: ftp://shop/x\r\n"))}},
         {},
         "[Error] Redirect refused: ftp://shop/x"},
    };
    // One downloader runs all the rows, so a row also fails if something of the job before it,
    // such as a redirect count or a half-read reply, is carried over.
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server(c.scripts);
        // WaitEnded counts from these lists, so an old entry would make it return at once. The
        // reset row also watches log_ for a Receive line, and one from an earlier row would set
        // off its reset too soon.
        log_.clear();
        completed_.clear();
        failed_.clear();
        // Both limits are set in every row, since the 500 ms and 800 ms of the timeout rows would
        // otherwise stay in force for the rows after them.
        d_.SetTimeouts(kLongMs, c.idleMs);
        d_.SetDeadline(c.deadlineMs);
        d_.Download(server.BaseUrl() + "/first.iso", "", "", "out.mrc");
        ASSERT_TRUE(WaitEnded(1));
        if (!c.content.isEmpty()) {
            ASSERT_EQ(completed_.size(), 1);
            EXPECT_EQ(ReadAll(dir_.path() + "/out.mrc"), c.content);
        } else {
            EXPECT_TRUE(completed_.isEmpty());
            ASSERT_EQ(failed_.size(), 1);
            EXPECT_EQ(failed_[0], c.errorLine);
            EXPECT_TRUE(log_.contains(c.errorLine)) << log_.join("\n").toStdString();
        }
        // This line is written after the job's result, and WaitEnded has waited for idle, so
        // nothing may follow it.
        EXPECT_EQ(log_.last(), "[info] TaskRest: 0");
        // All rows save under the same name. Removing the file keeps the next row from reading
        // this one's content, and lets the check below find whatever else was left behind.
        QFile::remove(dir_.path() + "/out.mrc");
        EXPECT_TRUE(Files().isEmpty()) << Files().join(",").toStdString();  // no .part left
    }
}

// The server would answer with a good file, so a missing refusal shows up as a completion and as a
// request. The name has to be refused before anything is sent.
TEST_F(DownloaderTest, CallerNamesThatLeaveTheFolderAreRefused) {
    ScriptServer server({{Send(Reply(200, "never"))}, {Send(Reply(200, "never"))}});
    // Saving into a folder one level down makes a name that climbs out visible: "../x.mrc" would
    // land in dir_, where Files() finds it.
    QDir(dir_.path()).mkdir("sub");
    const QString saveDir = dir_.path() + "/sub";
    d_.SaveDir = saveDir;
    for (const QString& name : {QString("../x.mrc"), QString("a/b")}) {
        SCOPED_TRACE(name.toStdString());
        failed_.clear();
        log_.clear();
        // A name can come in two ways, and both are tried: here with the folder taken from
        // SaveDir, below in a queued job that brings its own folder.
        d_.Download(server.BaseUrl() + "/a.iso", "", "", name);
        ASSERT_TRUE(WaitEnded(1));
        EXPECT_EQ(failed_, QStringList{"[Error] File name refused: " + name});
        // Cleared again so that the next WaitEnded(1) waits for the queued job and is not
        // satisfied by this failure.
        failed_.clear();
        d_.AddTask({name, server.BaseUrl() + "/a.iso", "", "", saveDir});
        ASSERT_TRUE(WaitEnded(1));
        EXPECT_EQ(failed_, QStringList{"[Error] File name refused: " + name});
    }
    EXPECT_TRUE(completed_.isEmpty());
    EXPECT_TRUE(server.Requests().isEmpty());
    EXPECT_EQ(Files(), QStringList{}) << "nothing beside the save folder";
    EXPECT_TRUE(QDir(saveDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(DownloaderTest, RedirectKeepsCookieOnSameHostOnly) {
    // Made before the server that redirects to it, because its address, with a port known only
    // once it listens, goes into the other's script.
    ScriptServer other({{Send(Reply(200, "from other"))}});
    ScriptServer first({{Send(Reply(302, "", "Location: /local.iso\r\n"))},
                        {Send(Reply(303, "", "Location: " + other.BaseUrl() + "/x.iso\r\n"))}});
    d_.Download(first.BaseUrl() + "/start.iso", "sid=secret", "http://ref/", "");
    ASSERT_TRUE(WaitEnded(1));
    ASSERT_EQ(completed_.size(), 1);
    EXPECT_EQ(ReadAll(completed_[0]), "from other");
    EXPECT_EQ(QFileInfo(completed_[0]).fileName(),
              "start.iso");  // named after the address asked for
    ASSERT_EQ(first.Requests().size(), 2);
    EXPECT_TRUE(first.Requests()[1].startsWith("GET /local.iso HTTP/1.1"));
    EXPECT_TRUE(first.Requests()[1].contains("\r\nCookie: sid=secret\r\n"));
    ASSERT_EQ(other.Requests().size(), 1);
    EXPECT_FALSE(other.Requests()[0].contains("\r\nCookie:")) << "no empty Cookie line";
    EXPECT_FALSE(other.Requests()[0].contains("secret"));
}

TEST_F(DownloaderTest, AddressesThatNeverConnect) {
    RefusingPort closed;
    ASSERT_NE(closed.Port(), 0);
    const QString closedUrl = "http://127.0.0.1:" + QString::number(closed.Port()) + "/a.iso";
    // 10061 is the Winsock number for a refused connection, and the test expects it on whatever
    // system it runs. The third address has no scheme and the fourth an empty host; both count as
    // naming no server.
    const std::pair<QString, QString> cases[] = {
        {closedUrl, "[Error] ErrorCode: 10061"},  // connection refused
        {"ftp://shop.example/a.iso",
         "[Error] Unsupported address: only http and https are supported"},
        {"shop.example/a.iso", "未指定服务器！"},
        {"http:///a.iso", "未指定服务器！"},
        {"http://h/a b.iso", "[Error] Address refused: blank or control character"},
    };
    QList<int> socketErrors;
    d_.OnSocketError = [&](TDownloader&, int code) { socketErrors << code; };
    for (const auto& [url, line] : cases) {
        SCOPED_TRACE(url.toStdString());
        log_.clear();
        failed_.clear();
        d_.JobURL = url;
        d_.JobSaveDir = dir_.path();
        d_.AddTask();
        ASSERT_TRUE(WaitEnded(1));
        EXPECT_EQ(failed_, QStringList{line});
        EXPECT_TRUE(log_.contains(line));
        if (line == "未指定服务器！") {
            // The address is logged as any other before it is refused.
            const int at = log_.indexOf(line);
            // indexOf gives -1 when the line is missing. At 2 or more there are two lines before
            // it for mid to take: the empty host and the default port 80.
            ASSERT_GE(at, 2);
            EXPECT_EQ(log_.mid(at - 2, 2), (QStringList{"[Info] Host: ", "[Info] Port: 80"}));
        }
        EXPECT_EQ(log_.last(), "[info] TaskRest: 0");
        EXPECT_FALSE(d_.Busy());
    }
    EXPECT_EQ(socketErrors, QList<int>{10061}) << "only the refused connect is a socket error";
    // A job without a folder never writes anywhere.
    failed_.clear();
    // The address here is well formed, so the empty folder is what the job must fail on.
    d_.AddTask({"a.iso", "http://127.0.0.1:1/a.iso", "", "", ""});
    ASSERT_TRUE(WaitEnded(1));
    EXPECT_EQ(failed_, QStringList{"[Error] No folder to save into"});
    EXPECT_TRUE(completed_.isEmpty());
}

TEST_F(DownloaderTest, QueueRunsJobsInOrderAndSurvivesFailures) {
    ScriptServer server({{Wait(100), Send(Reply(200, "one"))},
                         {Send(Reply(404, "missing"))},
                         {Send(Reply(200, "three"))}});
    const QString base = server.BaseUrl();
    // Idle is said once nothing is left: after the last job's end.
    QList<int> idleAfter;
    // Recording Ended() at each signal checks two things at once: the list {4} means that idle was
    // signalled a single time, and not before the fourth job had ended.
    QObject::connect(&d_, &TDownloader::idle, [&] { idleAfter << Ended(); });
    // An ftp address in the middle ends as failed; the queue goes on.
    for (const QString& url : {base + "/one.iso", base + "/two.iso",
                               QString("ftp://shop.example/x.iso"), base + "/three.iso"}) {
        // The same fields are filled in anew for each job, so AddTask() has to take their values
        // at once. A job that looked at them later would find those of the last address.
        d_.JobURL = url;
        d_.JobSaveDir = dir_.path();
        // With no name given, the file is named after its address, which gives one.iso and
        // three.iso below.
        d_.JobFileName = QString();
        d_.AddTask();
    }
    EXPECT_TRUE(d_.Busy());
    EXPECT_EQ(d_.TaskCount(), 3);  // the first runs, the others only wait
    ASSERT_TRUE(WaitFor([&] { return Ended() == 4 && !d_.Busy(); }));
    EXPECT_EQ(idleAfter, QList<int>{4});
    EXPECT_EQ(completed_, (QStringList{dir_.path() + "/one.iso", dir_.path() + "/three.iso"}));
    EXPECT_EQ(failed_,
              (QStringList{"[Error] HTTP status: 404",
                           "[Error] Unsupported address: only http and https are supported"}));
    EXPECT_EQ(log_.count("[info] Task: New"), 4);
    // One line for each job that ends, failed ones included, with the number still waiting at that
    // moment.
    EXPECT_EQ(log_.filter("TaskRest"), (QStringList{"[info] TaskRest: 3", "[info] TaskRest: 2",
                                                    "[info] TaskRest: 1", "[info] TaskRest: 0"}));
    // Three requests for four jobs: the ftp address fails without reaching the server.
    ASSERT_EQ(server.Requests().size(), 3);
    EXPECT_TRUE(server.Requests()[2].startsWith("GET /three.iso "));
}

TEST_F(DownloaderTest, DirectDownloadsWhileBusyGoFirstInTheOrderTheyCame) {
    ScriptServer server({{Wait(150), Send(Reply(200, "queued-1"))},
                         {Send(Reply(200, "direct-1"))},
                         {Send(Reply(200, "direct-2"))},
                         {Send(Reply(200, "direct-3"))},
                         {Send(Reply(200, "queued-2"))}});
    const QString base = server.BaseUrl();
    // q1 starts at once, and the server holds its reply for 150 ms, so q2 and the three direct
    // downloads all come while it runs.
    d_.AddTask({"q1.iso", base + "/q1", "", "", dir_.path()});
    d_.AddTask({"q2.iso", base + "/q2", "", "", dir_.path()});
    ASSERT_TRUE(d_.Busy());
    // Each comes on its own, as hand-overs do, one after another.
    for (const char* name : {"d1", "d2", "d3"})
        d_.Download(base + "/" + name, "c=1", "", QString(name) + ".iso");
    // q2 and the three direct downloads: TaskCount covers both kinds of waiting job but not the
    // running one.
    EXPECT_EQ(d_.TaskCount(), 4);
    ASSERT_TRUE(WaitFor([&] { return Ended() == 5 && !d_.Busy(); }));
    EXPECT_TRUE(failed_.isEmpty());
    // The order is read from the server's requests, which show when each job really ran. "GET /"
    // is five characters, so the two after it are the job's name.
    QStringList fetched;
    for (const QByteArray& request : server.Requests())
        fetched << QString::fromLatin1(request.mid(5, 2));  // "GET /d1 HTTP/1.1"
    EXPECT_EQ(fetched, (QStringList{"q1", "d1", "d2", "d3", "q2"}));
    EXPECT_EQ(ReadAll(dir_.path() + "/d1.iso"), "direct-1");
    EXPECT_EQ(ReadAll(dir_.path() + "/d3.iso"), "direct-3");
    EXPECT_TRUE(server.Requests()[1].contains("\r\nCookie: c=1\r\n"));

    // A direct download that comes while the queue is being worked off still
    // goes before the queued jobs that wait, behind the direct ones before it.
    ScriptServer again({{Wait(150), Send(Reply(200, "q"))},
                        {Wait(150), Send(Reply(200, "d"))},
                        {Send(Reply(200, "d"))},
                        {Send(Reply(200, "q"))}});
    // Cleared because the wait below counts the four completions of this part alone.
    completed_.clear();
    d_.AddTask({"q3.iso", again.BaseUrl() + "/q3", "", "", dir_.path()});
    d_.AddTask({"q4.iso", again.BaseUrl() + "/q4", "", "", dir_.path()});
    d_.Download(again.BaseUrl() + "/d4", "", "", "d4.iso");
    // A second request means that q3 is over and d4 has been sent. The 150 ms before d4's reply
    // leave time to add d5 while d4 is still running and q4 waits.
    ASSERT_TRUE(WaitFor([&] { return again.Requests().size() == 2; }));  // d4 runs
    d_.Download(again.BaseUrl() + "/d5", "", "", "d5.iso");
    ASSERT_TRUE(WaitFor([&] { return completed_.size() == 4 && !d_.Busy(); }));
    fetched.clear();
    for (const QByteArray& request : again.Requests())
        fetched << QString::fromLatin1(request.mid(5, 2));
    EXPECT_EQ(fetched, (QStringList{"q3", "d4", "d5", "q4"}));

    // One that comes just as a job has ended, before the next has started,
    // waits behind the one that came before it.
    ScriptServer edge({{Wait(100), Send(Reply(200, "x"))}});
    completed_.clear();
    bool sent = false;
    // Takes the place of the fixture's recording callback, so log_ gets no lines from here on.
    d_.OnLog = [&](TDownloader& d, const QString& text) {
        // The first "TaskRest: 1" comes when d6 has ended and d7 still waits, the gap this part is
        // about. The line comes again when d7 ends with d8 waiting, so without the flag d8 would
        // be added over and over.
        if (text == "[info] TaskRest: 1" && !sent) {
            sent = true;
            d.Download(edge.BaseUrl() + "/d8", "", "", "d8.iso");
        }
    };
    d_.Download(edge.BaseUrl() + "/d6", "", "", "d6.iso");
    d_.Download(edge.BaseUrl() + "/d7", "", "", "d7.iso");
    ASSERT_TRUE(WaitFor([&] { return completed_.size() == 3 && !d_.Busy(); }));
    fetched.clear();
    for (const QByteArray& request : edge.Requests())
        fetched << QString::fromLatin1(request.mid(5, 2));
    EXPECT_EQ(fetched, (QStringList{"d6", "d7", "d8"}));
}

TEST_F(DownloaderTest, ClearTasksKeepsTheRunningJobAndTheDirectDownloadsWaiting) {
    ScriptServer server({{Wait(100), Send(Reply(200, "kept"))}});
    // This job runs at once and the server holds its reply for 100 ms, so the queue is cleared
    // while it is still running and b waits.
    d_.AddTask({"a.iso", server.BaseUrl() + "/a", "", "", dir_.path()});
    d_.AddTask({"b.iso", server.BaseUrl() + "/b", "", "", dir_.path()});
    // A direct download is no queued job: clearing the queue keeps it.
    d_.Download(server.BaseUrl() + "/c", "", "", "c.iso");
    d_.ClearTasks();
    // Only c is left waiting. The request count below shows that b was never fetched, not just
    // dropped from the count.
    EXPECT_EQ(d_.TaskCount(), 1);
    ASSERT_TRUE(WaitEnded(2));
    EXPECT_EQ(completed_, (QStringList{dir_.path() + "/a.iso", dir_.path() + "/c.iso"}));
    EXPECT_EQ(server.Requests().size(), 2);
}

TEST_F(DownloaderTest, CompletionMayQueueTheNextJob) {
    ScriptServer server({{Send(Reply(200, "x"))}});
    int extra = 0;
    // Replaces the fixture's callback, so it has to record the completion itself for the wait to
    // see it.
    d_.OnComplete = [&](TDownloader& d) {
        completed_ << d.FilePath();
        // Only the first completion adds a job; otherwise each finished job would queue another
        // without end.
        if (extra++ == 0)
            d.AddTask({"second.iso", server.BaseUrl() + "/2", "", "", dir_.path()});
    };
    d_.Download(server.BaseUrl() + "/1", "", "", "first.iso");
    ASSERT_TRUE(WaitFor([&] { return completed_.size() == 2 && !d_.Busy(); }));
    // The first count is 1, not 0: it is taken after OnComplete has run, so a job added there is
    // already included.
    EXPECT_EQ(log_.filter("TaskRest"), (QStringList{"[info] TaskRest: 1", "[info] TaskRest: 0"}));
}

TEST_F(DownloaderTest, FileFromPythonHttpServer) {
    // A MARC 21 sample file served by an independent HTTP server.
    gzFile gz = gzopen("/usr/share/doc/idzebra-2.0/examples/marc21/sample-marc.gz", "rb");
    if (!gz)
        GTEST_SKIP() << "MARC 21 sample not installed";
    QByteArray marc;
    char buf[8192];
    // gzread gives 0 at the end of the data and a negative number on an error; either one ends the
    // loop.
    for (int n; (n = gzread(gz, buf, sizeof buf)) > 0;)
        marc.append(buf, n);
    gzclose(gz);
    QTemporaryDir served;
    {
        // The inner block closes the file, which flushes it, before the server can be asked for
        // it.
        QFile f(served.path() + "/sample.mrc");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(marc);
    }
    QProcess python;
    python.setWorkingDirectory(served.path());
    python.setProcessChannelMode(QProcess::MergedChannels);
    // -u stops Python from buffering its output, so the start-up line comes out at once. Port 0
    // lets the system choose a free port, which that line then names.
    python.start("python3", {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1"});
    ASSERT_TRUE(python.waitForStarted(kLongMs));
    QByteArray banner;
    ASSERT_TRUE(WaitFor([&] {
        // The line may arrive in pieces, so each call adds what is there to what came before.
        banner += python.readAll();
        return banner.contains(" port ");
    }));
    // " port " is six characters, so a banner with " port 43210 (" in it gives "43210", the text
    // up to the next blank.
    const QByteArray port = banner.mid(banner.indexOf(" port ") + 6).split(' ').first();
    // No name is given, so it comes from the address, and "?x=1" must not become part of it.
    d_.Download("http://127.0.0.1:" + QString::fromLatin1(port) + "/sample.mrc?x=1", "", "", "");
    // The result is kept and asserted only after the server has been stopped, because a failed
    // ASSERT leaves the test at once.
    const bool ended = WaitFor([&] { return Ended() >= 1 && !d_.Busy(); });
    python.kill();
    python.waitForFinished();
    ASSERT_TRUE(ended);
    ASSERT_EQ(completed_, QStringList{dir_.path() + "/sample.mrc"});
    EXPECT_EQ(ReadAll(completed_[0]), marc);
}

// An https server on 127.0.0.1 with a certificate of its own authority made
// by openssl for the test; it answers every request with `body`, or with
// the whole `reply` when one is given.
class TlsServer : public QObject {
public:
    // Port 0 lets the system pick a free port, which Url() reads back, so this is ready for use as
    // soon as it is constructed. The certificate is kept for the tests to hand to the downloader
    // as trusted; it is null when openssl made none.
    TlsServer(const QString& folder, QByteArray body, QByteArray reply = {})
        : body_(std::move(body)), reply_(std::move(reply)) {
        const QSslConfiguration config = platform::qt::testing::MakeTestTls(folder);
        certificate_ = config.localCertificate();
        server_.setSslConfiguration(config);
        server_.listen(QHostAddress::LocalHost, 0);
        // QSslServer queues a connection only once its encryption handshake is done, and this
        // signal is sent when one is queued. newConnection can come before there is a socket to
        // take.
        connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // The request may come in several reads, so it is gathered until the blank
                    // line that ends the headers; a GET has no body after it. The text is not
                    // cleared between connections, so a second request would be added to the
                    // first.
                    request_ += s->readAll();
                    if (request_.contains("\r\n\r\n")) {
                        if (!reply_.isEmpty())
                            s->write(reply_);
                        else
                            s->write("HTTP/1.1 200 OK\r\nContent-Length: " +
                                     QByteArray::number(body_.size()) +
                                     "\r\nConnection: close\r\n\r\n" + body_);
                        // Qt sends what is still waiting to be written before it closes the
                        // connection, so the reply is not cut short.
                        s->disconnectFromHost();
                    }
                });
            }
        });
    }
    QString Url(const char* path) const {
        return QString("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    const QSslCertificate& Certificate() const { return certificate_; }
    const QByteArray& Request() const { return request_; }

private:
    QSslServer server_;
    QSslCertificate certificate_;
    QByteArray body_;
    QByteArray reply_;
    QByteArray request_;
};

TEST_F(DownloaderTest, HttpsDownloadsCheckTheServersCertificate) {
    QTemporaryDir keys;
    TlsServer server(keys.path(), "secure MARC");
    ASSERT_FALSE(server.Certificate().isNull()) << "openssl made no certificate";

    // An authority nobody trusts: the download ends and nothing is written.
    d_.Download(server.Url("/files/a.iso"), "sid=1", "https://shop/list", "a.iso");
    ASSERT_TRUE(WaitEnded(1));
    ASSERT_EQ(failed_.size(), 1);
    EXPECT_TRUE(failed_[0].startsWith("[Error] TLS: ")) << failed_[0].toStdString();
    EXPECT_TRUE(completed_.isEmpty());
    EXPECT_TRUE(Files().isEmpty());

    // Trusted, the file arrives over the encrypted connection.
    d_.AddTrustedCertificates({server.Certificate()});
    // The same call as the first time, so the added certificate is the only thing that can turn
    // the failure into a file.
    d_.Download(server.Url("/files/a.iso"), "sid=1", "https://shop/list", "a.iso");
    // The lists were not cleared, so the failed first attempt counts as one of the two.
    ASSERT_TRUE(WaitEnded(2));
    ASSERT_EQ(completed_.size(), 1);
    EXPECT_EQ(ReadAll(dir_.path() + "/a.iso"), "secure MARC");
    EXPECT_TRUE(server.Request().startsWith("GET /files/a.iso HTTP/1.1\r\n"));
    EXPECT_TRUE(server.Request().contains("\r\nCookie: sid=1\r\n"));
}

TEST_F(DownloaderTest, ARedirectFromHttpsToHttpSendsNoReferer) {
    QTemporaryDir keys;
    // Made first because its address goes into the redirect that the https server sends.
    ScriptServer plain({{Send(Reply(200, "plain MARC"))}});
    TlsServer secure(keys.path(), {},
                     "HTTP/1.1 302 Found\r\nLocation: " + plain.BaseUrl() +
                         "/files/a.iso\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ASSERT_FALSE(secure.Certificate().isNull()) << "openssl made no certificate";
    d_.AddTrustedCertificates({secure.Certificate()});
    d_.Download(secure.Url("/files/a.iso"), "sid=1", "https://shop/list", "a.iso");
    ASSERT_TRUE(WaitEnded(1));
    ASSERT_EQ(completed_.size(), 1) << failed_.join('|').toStdString();
    // Without this check the missing Referer further down would prove little: it shows that the
    // downloader had one and did send it over https.
    EXPECT_TRUE(secure.Request().contains("\r\nReferer: https://shop/list\r\n"));
    ASSERT_EQ(plain.Requests().size(), 1);
    EXPECT_FALSE(plain.Requests()[0].contains("\r\nReferer:")) << plain.Requests()[0].toStdString();
    EXPECT_FALSE(plain.Requests()[0].contains("shop/list"));
    EXPECT_FALSE(plain.Requests()[0].contains("sid=1"));
}

TEST_F(DownloaderTest, AFailureSaysWhyInWordsForTheUser) {
    ScriptServer refusing({{Send(Reply(403, "no"))}});
    ScriptServer silent({{Silence()}});
    RefusingPort closed;
    ASSERT_NE(closed.Port(), 0);
    // This server answers with a good file, so the failure of its case must come from writing and
    // not from the network.
    ScriptServer held({{Send(Reply(200, "MARC"))}});
    ASSERT_TRUE(QDir(dir_.path()).mkdir("held.ISO.part"));  // the file cannot be made
    // Short for the silent server's sake; with the fixture's minute that case would take as long
    // to fail.
    d_.SetTimeouts(kLongMs, 500);
    struct Case {
        QByteArray url;
        QString reason;
    };
    const Case cases[] = {
        {refusing.BaseUrl() + "/files/batch1.ISO", "服务器拒绝访问（HTTP 403）"},
        {silent.BaseUrl() + "/files/slow.ISO", "服务器没有回应（超时）"},
        {"http:///nohost.iso", "未指定服务器"},
        // The system's cause in Chinese; its English text stays in the log.
        {"http://127.0.0.1:" + QByteArray::number(closed.Port()) + "/a.iso",
         "拒绝连接（网络错误 10061）"},
        {held.BaseUrl() + "/files/held.ISO", "无法写入文件（是一个目录）"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // The empty name makes the last case save as held.ISO, by way of held.ISO.part, where the
        // folder made above is in the way. The closing true is what Confirmed is compared with.
        d_.Download(QString::fromLatin1(c.url), {}, {}, {}, true);
        // failed_ is not cleared between the cases, so the number waited for goes up by one each
        // time.
        ASSERT_TRUE(WaitEnded(++n));
        // FailureReason, URL and Confirmed are read when the downloader is idle again, so they
        // must still describe the job after it has ended.
        EXPECT_EQ(d_.FailureReason, c.reason);
        EXPECT_EQ(d_.URL, QString::fromLatin1(c.url));
        EXPECT_TRUE(d_.Confirmed);
    }
    EXPECT_TRUE(completed_.isEmpty());
    EXPECT_TRUE(log_.contains("[Error] Connection refused")) << log_.join('|').toStdString();
    // The pattern is anchored at both ends and leaves only the folder open, since the temporary
    // path differs from run to run.
    EXPECT_FALSE(
        log_.filter(QRegularExpression(
                        "^\\[Error\\] Cannot write file: .*held.ISO.part: Is a directory$"))
            .isEmpty())
        << log_.join('|').toStdString();
}

}  // namespace
}  // namespace workbench
