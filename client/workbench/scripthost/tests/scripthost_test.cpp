/*
 * Drives the script host end to end: web engine pages load from loopback HTTP sites, run
 * JavaScript against `ostrel`, and the outcomes are read back as JSON. Two sites on different
 * ports serve as the allowed and the foreign origin, and the fixture registers a test automation
 * module under temporary directories before each test. The waits keep Qt's event loop running,
 * which the sites, the pages and the worker's answers all depend on. The last test needs no page
 * and checks origin and allowlist parsing alone.
 */
#include "client/workbench/scripthost/scripthost.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "platform/com/registry.h"
#include "platform/tests/temp_dir.h"

namespace sh = workbench::scripthost;
namespace fs = std::filesystem;

namespace {

// A loopback site that answers GET with the page registered for the path.
class Site : public QObject {
public:
    Site() {
        // Port 0 lets the system pick a free port. Two sites therefore differ in port, which is
        // enough to make them different origins on one host.
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] { Answer(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // Has the exact form OriginOf produces, with the port and no trailing slash, so it can go into
    // the allowlist unchanged.
    QString Origin() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
    }
    QUrl Url(const QString& path) const { return QUrl(Origin() + path); }
    std::map<QByteArray, QByteArray> pages;

private:
    void Answer(QTcpSocket* s) {
        // A request may arrive in pieces; they are gathered per socket until the blank line that
        // ends the headers.
        QByteArray& buf = buffers_[s];
        buf += s->readAll();
        if (!buf.contains("\r\n\r\n"))
            return;
        // "GET /framed HTTP/1.1" split at blanks gives "/framed" as item 1. The path must be taken
        // before the erase below, because `buf` refers into the map.
        const QByteArray path = buf.split(' ').value(1);
        buffers_.erase(s);
        auto it = pages.find(path);
        const QByteArray body = it == pages.end() ? QByteArray("not found") : it->second;
        s->write((it == pages.end() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n") +
                 QByteArray("Content-Type: text/html; charset=utf-8\r\nContent-Length: ") +
                 QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the pending bytes are written, as the Connection header announced.
        s->disconnectFromHost();
    }
    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

// Reads the counter that the test module exports. RTLD_NOLOAD yields a handle only if the module
// is already resident, so asking never loads it. Tests compare with an earlier reading instead of
// zero, since other tests in the process may have created objects.
int CreatedObjects() {
    // Zero while the module has never been loaded into this process.
    void* h = ::dlopen(SCRIPTHOST_TEST_SERVER, RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return 0;
    auto fn = reinterpret_cast<int (*)()>(::dlsym(h, "ScriptTestCreated"));
    // -1 tells a missing export apart from a count of zero.
    const int n = fn ? fn() : -1;
    ::dlclose(h);
    return n;
}

class ScriptHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QGuiApplication::instance()) {
            platform::testing::UseOwnRuntimeDir();
            // Static because QGuiApplication keeps references to argc and argv for as long as it
            // exists.
            static int argc = 1;
            static char name[] = "scripthost_tests";
            static char* argv[] = {name, nullptr};
            // Qt WebEngine needs shared contexts, and the attribute has effect only if set before
            // the application object is constructed.
            QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
            new QGuiApplication(argc, argv);  // never destroyed: Qt's globals outlive statics
        }
    }

    // The environment is pointed at the temporary directory before the module registers itself, so
    // that each test starts from its own. Only the first site's origin goes on the allowlist;
    // `other_` stays foreign.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ::setenv("OSTREL_SYSTEM_DIR", dir_.filePath("system").toUtf8().constData(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir_.filePath("run").toUtf8().constData(), 1);
        fs::create_directories(dir_.filePath("run").toStdString());
        // Register the test server the way the launcher registers real ones.
        void* h = ::dlopen(SCRIPTHOST_TEST_SERVER, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << ::dlerror();
        auto reg = reinterpret_cast<int32_t (*)()>(::dlsym(h, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), 0);
        ::dlclose(h);

        profile_ = std::make_unique<QWebEngineProfile>();  // off the record
        host_ = std::make_unique<sh::ScriptHost>();
        host_->SetAllowedOrigins({allowed_.Origin()});
    }

    // Pages go first because a profile must outlive its pages. Their bridges post the last
    // releases on the way out, and resetting the host then drops the final reference to the
    // worker, which runs those jobs and joins its thread.
    void TearDown() override {
        pages_.clear();
        host_.reset();
        profile_.reset();
    }

    // Attaches the host before any load, so the first document already gets the script. The
    // reference stays valid when more pages are added, because the vector holds pointers.
    QWebEnginePage& NewPage() {
        pages_.push_back(std::make_unique<QWebEnginePage>(profile_.get()));
        host_->Attach(pages_.back().get());
        return *pages_.back();
    }

    static void Load(QWebEnginePage& page, const QUrl& url) {
        bool done = false;
        // Connected before the load starts so the signal cannot be missed. The success flag is
        // ignored: this waits for the end of the load, not for a good one.
        auto c = QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool) { done = true; });
        page.load(url);
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000)) << url.toString().toStdString();
        // The handler writes to a local variable, so it must not survive this function and fire on
        // a later load.
        QObject::disconnect(c);
    }

    // Runs a synchronous expression and waits for its value. The engine does not await a promise
    // given back here, which is why asynchronous expressions go through Start and Result.
    static QVariant Eval(QWebEnginePage& page, const QString& js) {
        QVariant result;
        bool done = false;
        page.runJavaScript(js, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000)) << js.toStdString();
        return result;
    }

    // Starts an async expression in the page; Result() then reads its outcome.
    static void Start(QWebEnginePage& page, const QString& slot, const QString& expr) {
        // The slot is cleared first so that Result cannot read an earlier outcome. The trailing 0
        // gives Eval a plain value in place of the promise.
        Eval(page, QStringLiteral("window.%1 = undefined; (async () => { try { window.%1 = "
                                  "{ok: true, v: await (%2)}; } catch (e) { window.%1 = "
                                  "{ok: false, v: String(e && e.message)}; } })(); 0")
                       .arg(slot, expr));
    }
    static QJsonObject Result(QWebEnginePage& page, const QString& slot) {
        QString text;
        const bool answered = QTest::qWaitFor(
            [&] {
                // An unset slot reads as the text "null". A stored outcome is an object, so it
                // never looks unset, even when its `v` is null or false.
                text = Eval(page, QStringLiteral("JSON.stringify(window.%1 || null)").arg(slot))
                           .toString();
                return text != u"null";
            },
            20000);
        EXPECT_TRUE(answered) << slot.toStdString();
        return QJsonDocument::fromJson(text.toUtf8()).object();
    }
    // Uses one fixed slot, so a page can have only one Await in progress; overlapping calls need
    // Start with slots of their own.
    static QJsonObject Await(QWebEnginePage& page, const QString& expr) {
        Start(page, QStringLiteral("__r"), expr);
        return Result(page, QStringLiteral("__r"));
    }

    QTemporaryDir dir_;
    Site allowed_;
    Site other_;
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<sh::ScriptHost> host_;
    std::vector<std::unique_ptr<QWebEnginePage>> pages_;
};

const QByteArray kPlain = "<html><body>catalogue</body></html>";

TEST_F(ScriptHostTest, AllowedPageCreatesASafeObjectAndCallsItsMethodsByName) {
    allowed_.pages["/"] = kPlain;
    QWebEnginePage& page = NewPage();
    Load(page, allowed_.Url("/"));

    // `value` is the method's result when `ok` is true and the Error's message when it is false.
    struct Case {
        QString expr;
        bool ok;
        QJsonValue value;
    };
    // The failing rows stop at different stages: in the call on the object, in argument conversion
    // before a job is posted, and in create, where the class is unmarked or unknown. Each row
    // awaits its own create, so none depends on the one before.
    const Case cases[] = {
        {"(await ostrel.create('ScriptTest.Safe')).ifExist()", true, 1},
        {"(await ostrel.create('ScriptTest.Safe')).ECHO('书 & \"x\"')", true, "echo:书 & \"x\""},
        {"(await ostrel.create('ScriptTest.Safe')).Add(40, 2)", true, 42},
        {"(await ostrel.create('ScriptTest.Safe')).Add(1)", false, "the call failed (0x8002000e)"},
        {"(await ostrel.create('ScriptTest.Safe')).Nope()", false, "the call failed (0x80020006)"},
        {"(await ostrel.create('ScriptTest.Safe')).Fail()", false, "the call failed (0x80020009)"},
        {"(await ostrel.create('ScriptTest.Safe')).Echo([1])", false, "unsupported argument type"},
        {"ostrel.create('ScriptTest.Unsafe')", false,
         "refused: the class is not marked safe for scripting"},
        {"ostrel.create('No.Such')", false, "no such class"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr.toStdString());
        const QJsonObject r = Await(page, c.expr);
        EXPECT_EQ(r.value("ok").toBool(), c.ok);
        EXPECT_EQ(r.value("v"), c.value);
    }
}

TEST_F(ScriptHostTest, OtherOriginsAndSubFramesGetNothing) {
    // Read before any page is loaded, so the later comparisons show whether a refused request
    // still created something.
    const int before = CreatedObjects();
    other_.pages["/"] = kPlain;
    allowed_.pages["/framed"] = "<html><body><iframe id=f src='/inner'></iframe></body></html>";
    allowed_.pages["/inner"] = kPlain;

    // Attach gives this page the script as well, so `ostrel` exists there. The refusal comes from
    // the bridge, which tests the page's origin.
    QWebEnginePage& foreign = NewPage();
    Load(foreign, other_.Url("/"));
    EXPECT_EQ(Await(foreign, "ostrel.create('ScriptTest.Safe')").value("v"),
              "refused: this page may not use host objects");
    // Talking to the channel directly does not help either.
    EXPECT_EQ(Await(foreign,
                    "new Promise(r => new QWebChannel(qt.webChannelTransport, "
                    "ch => { ch.objects.ostrelHost.finished.connect((i, ok, v) => r(v)); "
                    "ch.objects.ostrelHost.create(7, 'ScriptTest.Safe'); }))")
                  .value("v"),
              "refused: this page may not use host objects");

    QWebEnginePage& framed = NewPage();
    Load(framed, allowed_.Url("/framed"));
    // The outer page's load may be reported before the frame can be inspected, so the frame's own
    // document is awaited.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Eval(framed, "document.getElementById('f').contentDocument.readyState")
                       .toString() == u"complete";
        },
        20000));
    // The frame comes from the allowed origin, so its origin cannot be the reason it lacks the
    // host: only main frames get it. Being of the same origin also lets the outer page look
    // inside.
    const QJsonObject inner =
        Await(framed,
              "(() => { const w = document.getElementById('f').contentWindow; "
              "return [typeof w.ostrel, typeof w.qt === 'undefined' ? 'none' : "
              "typeof w.qt.webChannelTransport].join(','); })()");
    EXPECT_EQ(inner.value("v"), "undefined,none");
    EXPECT_EQ(CreatedObjects(), before);

    // A page that was allowed and navigated elsewhere cannot use its old objects.
    allowed_.pages["/"] = kPlain;
    QWebEnginePage& moving = NewPage();
    Load(moving, allowed_.Url("/"));
    // The expression ends in 1 to keep the proxy out of the stored outcome. JSON.stringify would
    // look up `toJSON` on it, get a function, and send that as a method call to the object.
    ASSERT_TRUE(Await(moving, "ostrel.create('ScriptTest.Safe').then(o => (window.kept = o, 1))")
                    .value("ok")
                    .toBool());
    // One more than at the start: the refused attempts above added nothing.
    EXPECT_EQ(CreatedObjects(), before + 1);
    Load(moving, other_.Url("/"));
    EXPECT_EQ(Await(moving, "ostrel.create('ScriptTest.Safe')").value("v"),
              "refused: this page may not use host objects");
}

TEST_F(ScriptHostTest, CallsAreRefusedOnceTheOriginIsOffTheAllowlist) {
    allowed_.pages["/"] = kPlain;
    QWebEnginePage& page = NewPage();
    Load(page, allowed_.Url("/"));
    ASSERT_TRUE(Await(page, "ostrel.create('ScriptTest.Safe').then(o => (window.o = o, 1))")
                    .value("ok")
                    .toBool());
    EXPECT_EQ(Await(page, "window.o.Add(2, 3)").value("v"), 5);

    // The page stays, its origin leaves the list: the object it holds is of no use.
    host_->SetAllowedOrigins({other_.Origin()});
    for (const char* expr : {"window.o.Add(2, 3)", "window.o.Slow(1)"}) {
        const QJsonObject r = Await(page, expr);
        EXPECT_FALSE(r.value("ok").toBool()) << expr;
        EXPECT_EQ(r.value("v"), "refused: this page may not use host objects") << expr;
    }
    // Put back, the same object answers again.
    host_->SetAllowedOrigins({allowed_.Origin()});
    // 7 from the same `window.o` shows that a refusal leaves the handle and the object in place.
    EXPECT_EQ(Await(page, "window.o.Add(4, 3)").value("v"), 7);
}

TEST_F(ScriptHostTest, SlowCallsRunOffTheWindowThreadOneAtATime) {
    allowed_.pages["/"] = kPlain;
    // Two pages attached to one host share its worker, so calls from `b` queue behind those from
    // `a`.
    QWebEnginePage& a = NewPage();
    QWebEnginePage& b = NewPage();
    Load(a, allowed_.Url("/"));
    Load(b, allowed_.Url("/"));
    ASSERT_TRUE(Await(a, "ostrel.create('ScriptTest.Safe').then(o => (window.o = o, 1))")
                    .value("ok")
                    .toBool());
    ASSERT_TRUE(Await(b, "ostrel.create('ScriptTest.Safe').then(o => (window.o = o, 1))")
                    .value("ok")
                    .toBool());

    // Started without waiting, so all three calls are under way together and the short ones queue
    // behind the long one. The check that follows expects "null42": the first slot is still unset,
    // which reads as "null", and 6 * 7 is appended as text.
    Start(a, "first", "window.o.Slow(3000)");
    Start(a, "second", "window.o.Slow(10)");
    Start(b, "third", "window.o.Slow(10)");
    // While the first call sleeps, the window thread still answers the page.
    EXPECT_EQ(Eval(a, "JSON.stringify(window.first || null) + (6 * 7)").toString(), "null42");
    for (const char* slot : {"first", "second", "third"}) {
        // Only "third" begins with a t, which selects page `b`; the other two slots were set in
        // `a`.
        const QJsonObject r = Result(slot[0] == 't' ? b : a, slot);
        EXPECT_EQ(r.value("v"), "alone") << slot;
    }
}

TEST(ScriptHostPolicy, AllowlistIsTheHomePageOriginAndTheListedOrigins) {
    QTemporaryDir dir;
    // The file does not exist for the first two expectations, so there only the home page counts.
    const fs::path ini = fs::path(dir.path().toStdString()) / "Bridge.ini";
    // The home page may carry a path and a query, because only its origin is used. Port 80
    // disappears as the default for http.
    EXPECT_EQ(sh::ReadAllowedOrigins(ini, "http://Shop.Example.com:80/index.htm?x=1"),
              QStringList{"http://shop.example.com"});
    EXPECT_EQ(sh::ReadAllowedOrigins(ini, "about:blank"), QStringList{});
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the next read.
    std::ofstream(ini)
        << "[Pages]\nAllow = https://books.example.org, http://10.0.0.5:8080 "
           "ftp://files.example.org https://x.example/path http://shop.example.com/\n";
    // Of the five entries two remain: ftp has no origin here, the one with /path is not a bare
    // origin, and the shop entry repeats the home page. A lone trailing slash is accepted.
    EXPECT_EQ(sh::ReadAllowedOrigins(ini, "http://shop.example.com/"),
              (QStringList{"http://shop.example.com", "https://books.example.org",
                           "http://10.0.0.5:8080"}));

    struct Case {
        const char* url;
        const char* origin;
    };
    for (const Case& c :
         {Case{"HTTPS://A.example:443/x", "https://a.example"},
          Case{"http://a.example:8080", "http://a.example:8080"}, Case{"file:///etc/passwd", ""},
          Case{"about:blank", ""}, Case{"data:text/html,hi", ""}}) {
        // A refused address gives a null QString, which compares equal to the empty text in the
        // table.
        EXPECT_EQ(sh::OriginOf(QUrl(c.url)), QString(c.origin)) << c.url;
    }
}

}  // namespace
