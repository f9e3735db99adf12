// Supplier pages in the browser tabs asking the bridge whether a book is
// held: the real bridge module and Z39.50 gateway, registered as the launcher
// registers them, against yaz-ztest (a numeric term gives that many hits).
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <filesystem>
#include <memory>

#include "client/drovi/browsertabs.h"
#include "client/drovi/mainwindow.h"
#include "platform/com/client.h"
#include "platform/instance.h"
#include "platform/module.h"
#include "suppliersite.h"
#include "testsupport.h"
#include "webpages.h"

namespace drovi {
namespace {

namespace com = platform::com;
namespace fs = std::filesystem;
using testing::App;
using testing::SilentServer;
using testing::SpinUntil;
using testing::SupplierSite;
using testing::TempAppFolder;

// Loads the library and runs its DllRegisterServer. A load failure comes back as it is, and a
// library without that export gives CO_E_ERRORINDLL, so a caller that compares with S_OK catches
// both. The module object is a local, so the library is still held while its function runs.
com::HRESULT Register(const fs::path& library) {
    platform::Module module;
    const com::HRESULT hr = com::LoadServerModule(library, module);
    if (com::Failed(hr))
        return hr;
    auto registerServer = module.Function<com::HRESULT()>("DllRegisterServer");
    return registerServer ? registerServer() : com::CO_E_ERRORINDLL;
}

// Port 0 lets the system choose. The probe gives the port up on return, so the number is free only
// until another process takes it; Ztest therefore tries with a new one when its server does not
// come up.
quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// yaz-ztest on 127.0.0.1, stopped with the object.
class Ztest {
public:
    explicit Ztest(const fs::path& dir) {
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            port_ = FreePort();
            // The server's error output goes to the test's own, where a failed start can be read.
            process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process_.start(
                QStringLiteral("yaz-ztest"),
                {QStringLiteral("-l"), QString::fromStdString((dir / "ztest.log").string()),
                 QStringLiteral("tcp:127.0.0.1:%1").arg(port_)});
            // The wait ends on a connection or on the process having stopped, so a server that
            // cannot start does not use up the whole 10000. The state is tested again afterwards
            // because both endings make SpinUntil true, and only a running server counts as ready.
            ready_ = SpinUntil(
                         [&] {
                             if (process_.state() == QProcess::NotRunning)
                                 return true;
                             QTcpSocket s;
                             s.connectToHost(QHostAddress::LocalHost, port_);
                             return s.waitForConnected(100);
                         },
                         10000) &&
                     process_.state() != QProcess::NotRunning;
        }
    }
    ~Ztest() {
        // kill() only sends the signal. Waiting for the end keeps the server from outliving its
        // QProcess, and from writing its log into a folder that is being removed.
        process_.kill();
        process_.waitForFinished();
    }
    bool Ready() const { return ready_; }
    quint16 Port() const { return port_; }

private:
    QProcess process_;
    quint16 port_ = 0;
    bool ready_ = false;
};

class PageScriptsTest : public ::testing::Test {
protected:
    // Runs before the first fixture object, and so before any window or web view is made.
    static void SetUpTestSuite() { App(); }

    // The bridge in the application folder, aimed at the Z39.50 server on `port`;
    // pages of the supplier's site are on the allowlist.
    void Start(quint16 port) {
        fs::copy_file(fs::path(OSTREL_BUILD_APP_DIR) / "libFennwick.so",
                      folder_.path() / "libFennwick.so");
        // A script with no commands, marked executable. The download test copies the real program
        // over it once Start has returned.
        testing::WriteFile(folder_.path() / "Hollin", "#!/bin/sh\n");
        fs::permissions(folder_.path() / "Hollin", fs::perms::owner_all);
        // The port becomes part of RemoteHost, so whoever listens there has to be up, or its port
        // known, before Start is called.
        testing::WriteFile(folder_.bin() / "Config.xml",
                           "<?xml version=\"1.0\"?><Config><Homepage>about:blank</Homepage>"
                           "<ZServer RemoteHost=\"127.0.0.1:" +
                               std::to_string(port) + "\" Database=\"Default\"/></Config>");
        // site_ is the only address on the list; a page from a second SupplierSite is therefore
        // refused.
        testing::WriteFile(folder_.bin() / "Bridge.ini",
                           "[Pages]\nAllow = " + site_.Base().toStdString() + "\n");
        // The gateway is registered where it was built, the bridge from its copy in the temporary
        // folder. Both come before the window, whose pages create the bridge's classes.
        ASSERT_EQ(Register(fs::path(OSTREL_BUILD_APP_DIR) / "libzoom.so"), com::S_OK);
        ASSERT_EQ(Register(folder_.path() / "libFennwick.so"), com::S_OK);
        window_ = std::make_unique<TfmIndex>();
        window_->show();
    }

    // The window and its pages go while folder_ and site_ still exist, though after any server
    // that a test keeps as a local.
    void TearDown() override { window_.reset(); }

    static bool Load(QWebEngineView* view, const QUrl& url) { return testing::LoadPage(view, url); }
    static QVariant Eval(QWebEngineView* view, const QString& js) {
        return testing::EvalJs(view, js);
    }

    // Starts an async expression; Outcome() reads {ok, v} once it has settled.
    static void Begin(QWebEngineView* view, const QString& expr) {
        // The result travels through window.__r, because the script itself ends with the plain
        // value 0 and does not wait for the promise. It is cleared first so that an earlier answer
        // is not taken for this one; a page can thus have one expression under way at a time. A
        // throw is stored as {ok: false, v: message}.
        Eval(view, QStringLiteral("window.__r = undefined; (async () => { try { window.__r = "
                                  "{ok: true, v: await (%1)}; } catch (e) { window.__r = "
                                  "{ok: false, v: String(e.message)}; } })(); 0")
                       .arg(expr));
    }
    static QString Pending(QWebEngineView* view) {
        // An unsettled result reads as the text "null", while a settled one is an object and never
        // reads so.
        return Eval(view, QStringLiteral("JSON.stringify(window.__r || null)")).toString();
    }
    static QJsonObject Outcome(QWebEngineView* view) {
        QString text;
        // The predicate leaves its last reading in text, which is what gets parsed. If the wait
        // runs out, that is "null", the object comes back empty, and value("v").toString() is an
        // empty string.
        EXPECT_TRUE(SpinUntil([&] { return (text = Pending(view)) != u"null"; }));
        return QJsonDocument::fromJson(text.toUtf8()).object();
    }
    static QJsonObject Await(QWebEngineView* view, const QString& expr) {
        Begin(view, expr);
        return Outcome(view);
    }

    TempAppFolder folder_;
    SupplierSite site_;
    std::unique_ptr<TfmIndex> window_;
};

TEST_F(PageScriptsTest, AnAllowedPageAsksTheCatalogueAndOthersGetNothing) {
    Ztest ztest(folder_.root());
    // Start writes the port into the configuration, so the server is brought up first.
    ASSERT_TRUE(ztest.Ready());
    Start(ztest.Port());
    QWebEngineView* page = window_->WebBrowser;
    ASSERT_TRUE(Load(page, site_.Catalogue()));

    const QJsonObject answer =
        Await(page,
              "(async () => { const c = await ostrel.create('Fennwick.CheckDup'); "
              "return [await c.ifExist(), await c.z3950('isbn=7'), "
              "await c.z3950('isbn=0')].join('|'); })()");
    // ifExist answers 1, the term 7 gives "7 got" and the term 0 gives "none"; joined with bars
    // they make the text expected below.
    EXPECT_TRUE(answer.value("ok").toBool()) << answer.value("v").toString().toStdString();
    EXPECT_EQ(answer.value("v").toString(), "1|7 got|none");

    // A class the registry does not mark safe for pages.
    EXPECT_EQ(Await(page, "ostrel.create('Fennwick.MenuHook')").value("v").toString(),
              "refused: the class is not marked safe for scripting");

    // A page of another site, in a tab of its own.
    SupplierSite other;
    QWebEngineView* tab = window_->browser->NewTab(QUrl());
    // The new tab was opened without an address, so this load is the one the test waits for.
    ASSERT_TRUE(Load(tab, other.Catalogue()));
    EXPECT_EQ(Await(tab, "ostrel.create('Fennwick.CheckDup')").value("v").toString(),
              "refused: this page may not use host objects");
}

// The right to call is checked at each call and not only when an object is created: an object made
// while the page was allowed is refused after the list changes, with no reload of the page.
TEST_F(PageScriptsTest, APageTakenOffBridgeIniCanNoLongerCallWhatItHolds) {
    Ztest ztest(folder_.root());
    ASSERT_TRUE(ztest.Ready());
    Start(ztest.Port());
    QWebEngineView* page = window_->WebBrowser;
    ASSERT_TRUE(Load(page, site_.Catalogue()));
    const QJsonObject held = Await(
        page, "ostrel.create('Fennwick.CheckDup').then(c => (window.c = c, c.z3950('isbn=3')))");
    EXPECT_EQ(held.value("v").toString(), "3 got");

    // The librarian takes the site off the list while its page stays open.
    testing::WriteFile(folder_.bin() / "Bridge.ini", "[Pages]\nAllow =\n");
    // The kept object is asked for a new number, 4, so an answer left over from the first check
    // could not pass for this one.
    const QJsonObject refused = Await(page, "window.c.z3950('isbn=4')");
    EXPECT_FALSE(refused.value("ok").toBool());
    EXPECT_EQ(refused.value("v").toString(), "refused: this page may not use host objects");
    EXPECT_EQ(Await(page, "ostrel.create('Fennwick.CheckDup')").value("v").toString(),
              "refused: this page may not use host objects");
}

TEST_F(PageScriptsTest, ACheckWaitingOnASilentServerLeavesTheWindowResponsive) {
    SilentServer silent;
    Start(silent.Port());
    QWebEngineView* page = window_->WebBrowser;
    ASSERT_TRUE(Load(page, site_.Catalogue()));
    // Begin and not Await, since the answer settles only after LetGo() further down.
    Begin(page, "ostrel.create('Fennwick.CheckDup').then(c => c.z3950('isbn=7'))");
    // Without this wait a pending result could simply mean that the check had not yet reached the
    // server.
    ASSERT_TRUE(SpinUntil([&] { return silent.Connected(); }));
    // The check waits on the server; the window and the page still answer.
    EXPECT_EQ(Pending(page), "null");
    window_->edtAddress->setText("still here");
    // The page runs another script while its own call is still open.
    EXPECT_EQ(Eval(page, "6 * 7").toInt(), 42);
    silent.LetGo();
    // A server that goes away gives "fail", which a page can tell from "none", the answer for no
    // hits.
    EXPECT_EQ(Outcome(page).value("v").toString(), "fail");
}

TEST_F(PageScriptsTest, APageHandsDownloadsWithChineseNamesToTheLauncherEveryOneImported) {
    // The real launcher and its libraries in the application folder; the
    // workstation runs (this window, which holds the instance lock).
    for (const auto& e : fs::directory_iterator(OSTREL_BUILD_APP_DIR)) {
        // The bridge is left out because Start copies it, and copy_file throws when its target
        // exists.
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name != "libFennwick.so")
            fs::copy_file(e.path(), folder_.path() / name);
    }
    // The name before the equals sign is the supplier's, the one the file names below start with.
    testing::WriteFile(folder_.bin() / "Provider.bin", "Qorp=libQorp.so\r\n");
    fs::copy_file(fs::path(OSTREL_BUILD_APP_DIR) / "Bin" / "libQorp.so",
                  folder_.bin() / "libQorp.so");
    // No catalogue is asked in this test, so no server needs to listen on the port.
    Start(1);
    // Start has written its script over Hollin, so the real launcher is put back, which needs
    // overwrite_existing.
    fs::copy_file(fs::path(OSTREL_BUILD_APP_DIR) / "Hollin", folder_.path() / "Hollin",
                  fs::copy_options::overwrite_existing);
    auto lock = platform::instance::NamedLock::TryAcquire("VELMORA2008");
    ASSERT_TRUE(lock);

    QWebEngineView* page = window_->WebBrowser;
    ASSERT_TRUE(Load(page, site_.Catalogue()));
    // A page that hands over five downloads in a loop.
    const QJsonObject answer = Await(
        page, QStringLiteral("(async () => { const c = await ostrel.create('Fennwick.CheckDup'); "
                             "const r = []; for (let i = 1; i <= 5; ++i) "
                             "r.push(await c.downLoad('%1/files/Qorp_\u4e66\u76ee' + i + '.ISO', "
                             "'%2; \u540d=\u503c', '%3')); return r.join(''); })()")
                  .arg(site_.Base(), QString::fromLatin1(SupplierSite::kSession),
                       site_.Catalogue().toString()));
    // Each of the five calls answers 0.
    EXPECT_EQ(answer.value("v").toString(), "00000");
    // On the wire as a browser sends them: the address's Chinese text as
    // %-escapes of its UTF-8, the cookie in UTF-8.
    const std::string wireName = "%E4%B9%A6%E7%9B%AE";
    const std::string cookie = SupplierSite::kSession + std::string("; \u540d=\u503c");
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        // The text before the underscore chooses the supplier's folder and the rest names the
        // order: Qorp_书目1.ISO becomes Qorp/书目1.ISO.mdb.
        const fs::path order = folder_.path() / "Main" / "\u5df2\u4e0b\u8f7d" / "Qorp" /
                               ("\u4e66\u76ee" + std::to_string(i) + ".ISO.mdb");
        // Downloading and importing go on after the page has its answer, so each order is waited
        // for.
        EXPECT_TRUE(SpinUntil([&] { return fs::exists(order); }, 120000)) << order;
        const auto got = site_.RequestsFor(
            QByteArray::fromStdString("/files/Qorp_" + wireName + std::to_string(i) + ".ISO"));
        // One request for each file, so none was fetched twice; the check is fatal because got[0]
        // is read next.
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].cookie.toStdString(), cookie);
        EXPECT_EQ(got[0].referer, site_.Catalogue().toEncoded());
    }
}

}  // namespace
}  // namespace drovi
