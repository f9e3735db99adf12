// The browser tabs and the download requests with real pages: a supplier's
// catalogue on 127.0.0.1, links clicked by page script, the new-download
// dialog answered through the prompt service, the real downloader and the
// real provider module importing what arrived.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <filesystem>
#include <memory>

#include "client/drovi/browsertabs.h"
#include "client/drovi/downloadrequests.h"
#include "client/drovi/downopt.h"
#include "client/drovi/mainwindow.h"
#include "client/drovi/orderfolders.h"
#include "client/workbench/download/downloader.h"
#include "client/workbench/grid/gridview.h"
#include "platform/codepage.h"
#include "suppliersite.h"
#include "testsupport.h"
#include "webpages.h"

namespace drovi {
namespace {

namespace fs = std::filesystem;
using testing::App;
using testing::PromptLog;
using testing::SpinUntil;
using testing::SupplierSite;
using testing::TempAppFolder;

const QString kBatch = QStringLiteral("20261217093000");
const QString kNoModule = QStringLiteral("没有对应的数据转换模块，转换终止。\r\n文件保存至：");

class BrowserTest : public ::testing::Test {
protected:
    // The application object exists before the fixture's site starts listening.
    static void SetUpTestSuite() { App(); }

    void SetUp() override {
        testing::WriteFile(folder_.bin() / "Provider.bin", "Qorp=libQorp.so\r\n");
        fs::copy_file(fs::path(OSTREL_BUILD_APP_DIR) / "Bin" / "libQorp.so",
                      folder_.bin() / "libQorp.so");
        window_ = std::make_unique<TfmIndex>();
        window_->show();
    }

    void TearDown() override { window_.reset(); }

    // The dialog confirmed with a provider and the batch, or cancelled.
    void AnswerDialog(bool confirm, const QString& provider = QStringLiteral("Qorp"),
                      const QString& batch = kBatch) {
        prompts_.onDialog = [this, confirm, provider, batch](const Prompt& p) {
            auto* d = qobject_cast<TfmDownOpt*>(p.dialog.data());
            if (!d)
                return PromptAnswer{QMessageBox::Cancel, {}};
            offered_.clear();
            for (int i = 0; i < d->cbxProvider->count(); ++i)
                offered_.append(d->cbxProvider->itemText(i));
            offeredBatch_ = d->edtOrderSerial->text();
            offeredProvider_ = d->cbxProvider->currentText();
            d->cbxProvider->setCurrentText(provider);
            d->edtOrderSerial->setText(batch);
            return PromptAnswer{confirm ? QMessageBox::Ok : QMessageBox::Cancel, {}};
        };
    }

    static bool Load(QWebEngineView* view, const QUrl& url) { return testing::LoadPage(view, url); }
    static void RunJs(QWebEngineView* view, const QString& js) {
        EXPECT_TRUE(testing::EvalJs(view, js + QStringLiteral("; true")).toBool())
            << js.toStdString();
    }

    std::vector<QString> DialogCaptions() const {
        std::vector<QString> captions;
        for (const auto& p : prompts_.Seen()) {
            if (p.kind == PromptKind::Dialog)
                captions.push_back(p.caption);
        }
        return captions;
    }

    // The digit before ".ISO" of every file the site was asked for, in the
    // order the requests came.
    std::string FileDigitsInFetchOrder() const {
        std::string order;
        for (const auto& r : site_.requests) {
            if (r.path.startsWith("/files/"))
                order += r.path.right(5).left(1).toStdString();
        }
        return order;
    }

    fs::path Downloaded(const QString& name) const {
        return folder_.path() / "Download" / name.toStdString();
    }
    fs::path Order(const QString& name) const {
        return folder_.path() / "Main" / "已下载" / "Qorp" / (name + ".mdb").toStdString();
    }

    TempAppFolder folder_;
    PromptLog prompts_;
    QStringList offered_;      // the providers the last dialog offered
    QString offeredBatch_;     // and the batch it proposed
    QString offeredProvider_;  // and the provider it started with
    SupplierSite site_;
    std::unique_ptr<TfmIndex> window_;
};

TEST_F(BrowserTest, ARecordLinkConfirmedIsDownloadedWithTheSessionAndImported) {
    AnswerDialog(true);
    window_->SelCategory = QStringLiteral("已下载");
    window_->SelProvider = QStringLiteral("Qorp");
    ASSERT_TRUE(Load(window_->WebBrowser, site_.Catalogue()));
    for (const char* link : {"iso", "mrc"}) {
        SCOPED_TRACE(link);
        const QByteArray path =
            link == QByteArray("iso") ? "/files/order1.ISO" : "/files/order2.mrc";
        RunJs(window_->WebBrowser,
              QStringLiteral("document.getElementById('%1').click()").arg(link));
        ASSERT_TRUE(SpinUntil([&] { return fs::exists(Order(kBatch)); }));
        ASSERT_TRUE(SpinUntil([&] { return !fs::exists(Downloaded("Qorp_" + kBatch)); }));
        // The order list shows the new order.
        const TStringGridEx& list = window_->sgList->Grid();
        ASSERT_EQ(list.RowCount(), 2);
        EXPECT_EQ(list.Cell(1, 1), (kBatch + ".mdb").toStdU16String());
        // Only the downloader fetched it: with the HttpOnly session cookie and the page as referer.
        const auto requests = site_.RequestsFor(path);
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].cookie, SupplierSite::kSession);
        EXPECT_EQ(requests[0].referer, site_.Catalogue().toEncoded());
        EXPECT_TRUE(window_->Memo1->toPlainText().contains(
            site_.Url(QString::fromLatin1(path)).toString()));
        // The status bar says where the order went.
        EXPECT_EQ(
            window_->barStatusPanel1->text(),
            QStringLiteral("订单已保存至：") + QString::fromStdString(Order(kBatch).string()));
        fs::remove(Order(kBatch));
    }
    EXPECT_EQ(DialogCaptions(), (std::vector<QString>{"新建下载", "新建下载"}));
    EXPECT_EQ(offered_, QStringList{"Qorp"});
    EXPECT_EQ(offeredProvider_, "Qorp");  // the only provider is chosen in advance
    EXPECT_TRUE(QRegularExpression("^20\\d{12}$").match(offeredBatch_).hasMatch())
        << offeredBatch_.toStdString();
    EXPECT_EQ(window_->WebBrowser->url(), site_.Catalogue());
}

TEST_F(BrowserTest, ACancelledDialogLetsTheLinkOpenAndOtherDownloadsAskWhereToSave) {
    AnswerDialog(false);
    ASSERT_TRUE(Load(window_->WebBrowser, site_.Catalogue()));
    RunJs(window_->WebBrowser, "document.getElementById('mrc').click()");
    // The browser itself goes on with the link; what it cannot show gets a save-as prompt.
    ASSERT_TRUE(SpinUntil([&] { return DialogCaptions().size() == 2; }));
    EXPECT_EQ(DialogCaptions(), (std::vector<QString>{"新建下载", "另存为"}));
    const auto opened = site_.RequestsFor("/files/order2.mrc");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].referer, site_.Catalogue().toEncoded());
    EXPECT_FALSE(window_->Downloader->Busy());

    // A query after the extension is no record-file link: no new-download dialog.
    RunJs(window_->WebBrowser, "document.getElementById('query').click()");
    ASSERT_TRUE(SpinUntil([&] { return DialogCaptions().size() == 3; }));
    EXPECT_EQ(DialogCaptions().back(), "另存为");
    EXPECT_TRUE(fs::is_empty(folder_.path() / "Download"));
}

TEST_F(BrowserTest, WithoutAModuleOrWithAnImportErrorTheFileStays) {
    ASSERT_TRUE(Load(window_->WebBrowser, site_.Catalogue()));

    AnswerDialog(true, QString());  // no provider chosen
    RunJs(window_->WebBrowser, "document.getElementById('iso').click()");
    const QString unnamed = QString::fromStdString(Downloaded("_" + kBatch).string());
    ASSERT_TRUE(SpinUntil([&] {
        return !prompts_.Texts().empty() && prompts_.Texts().back() == kNoModule + unnamed;
    }));
    EXPECT_TRUE(fs::exists(unnamed.toStdString()));

    site_.records = "these bytes are no MARC record";
    AnswerDialog(true);
    RunJs(window_->WebBrowser, "document.getElementById('mrc').click()");
    const QString named = QString::fromStdString(Downloaded("Qorp_" + kBatch).string());
    ASSERT_TRUE(SpinUntil([&] {
        return prompts_.Texts().back().endsWith(QStringLiteral("\r\n文件保存至：") + named);
    }));
    EXPECT_TRUE(prompts_.Texts().back().startsWith(QStringLiteral("不是 MARC 文件")));
    EXPECT_TRUE(fs::exists(named.toStdString()));
    EXPECT_FALSE(fs::exists(Order(kBatch)));

    // The provider's folder cannot be made: the user reads which and why in Chinese.
    fs::remove(named.toStdString());
    const fs::path folder = Order(kBatch).parent_path();
    fs::remove_all(folder);
    testing::WriteFile(folder, "a file where the folder goes");
    AnswerDialog(true);
    RunJs(window_->WebBrowser, "document.getElementById('mrc').click()");
    ASSERT_TRUE(SpinUntil([&] {
        return prompts_.Texts().back().endsWith(QStringLiteral("\r\n文件保存至：") + named);
    }));
    EXPECT_TRUE(
        prompts_.Texts().back().startsWith(QStringLiteral("无法建立订单文件夹“%1”：不是目录")
                                               .arg(QString::fromStdString(folder.string()))))
        << prompts_.Texts().back().toStdString();
}

TEST_F(BrowserTest, AnImportThatSkipsDamagedRecordsMakesTheOrderAndSaysWhereBothAre) {
    // A file of two whole records with a record cut short between them.
    const QByteArray whole = site_.records;
    site_.records = whole + whole.left(60) + whole;
    AnswerDialog(true);
    ASSERT_TRUE(Load(window_->WebBrowser, site_.Catalogue()));
    // The order list shows the folder the order goes to, before it is made.
    window_->SelCategory = QStringLiteral("已下载");
    window_->SelProvider = QStringLiteral("Qorp");
    window_->folders->ShowOrderList();
    ASSERT_TRUE(window_->sgList->Grid().Cell(1, 1).empty());

    RunJs(window_->WebBrowser, "document.getElementById('iso').click()");
    const QString file = QString::fromStdString(Downloaded("Qorp_" + kBatch).string());
    const QString order = QString::fromStdString(Order(kBatch).string());
    // The dialog's own entry comes first; the import's box follows.
    ASSERT_TRUE(
        SpinUntil([&] { return !prompts_.Texts().empty() && !prompts_.Texts().back().isEmpty(); }));
    EXPECT_EQ(prompts_.Texts().back().toStdString(),
              (QStringLiteral("导入 2 条记录，1 条损坏的记录已跳过。\r\n订单已保存至：") + order +
               QStringLiteral("\r\n文件保存至：") + file)
                  .toStdString());
    ASSERT_TRUE(fs::exists(Order(kBatch)));
    EXPECT_TRUE(fs::exists(file.toStdString()));  // kept, for what was skipped
    // The list shows the new order; the status bar says where it went.
    const TStringGridEx& list = window_->sgList->Grid();
    ASSERT_EQ(list.RowCount(), 2);
    EXPECT_EQ(list.Cell(1, 1), (kBatch + ".mdb").toStdU16String());
    EXPECT_EQ(window_->barStatusPanel1->text().toStdString(),
              (QStringLiteral("订单已保存至：") + order).toStdString());
}

TEST_F(BrowserTest, TheLaunchersRequestFile) {
    const QString base = site_.Base();
    struct Case {
        QString bytes;
        QByteArray path;
        int requests;
        QByteArray cookie;
    };
    const Case cases[] = {
        // Named after its address, which begins with a provider's name: imported.
        {base + "/files/Qorp_x.ISO\r\nsid=S3ss10n\r\n" + site_.Catalogue().toString() + "\r\n",
         "/files/Qorp_x.ISO", 1, SupplierSite::kSession},
        {base + "/files/two.iso\r\n\r\n", "/files/two.iso", 1, ""},
        {base + "/files/one.iso\r\n", "/files/one.iso", 0, ""},
        {" \t\r\nsid=S3ss10n\r\nr\r\n", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        testing::WriteFile(folder_.bin() / "URL", c.bytes.toStdString());
        window_->Memo1->appendPlainText("before");
        window_->HandleMessage(WM_NEWREQUEST, 0, 0);
        EXPECT_FALSE(window_->Memo1->toPlainText().contains("before"));
        if (c.requests == 0) {
            testing::Spin(300);
            EXPECT_FALSE(window_->Downloader->Busy());
            continue;
        }
        ASSERT_TRUE(SpinUntil([&] { return !site_.RequestsFor(c.path).isEmpty(); }));
        EXPECT_EQ(site_.RequestsFor(c.path).front().cookie, c.cookie);
        ASSERT_TRUE(SpinUntil([&] { return !window_->Downloader->Busy(); }));
        // Taken once: the file is emptied, and a second notice fetches nothing.
        EXPECT_EQ(testing::ReadFile(folder_.bin() / "URL"), "\r\n\r\n\r\n");
        EXPECT_EQ(fs::status(folder_.bin() / "URL").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << "the file carried cookies";
        window_->HandleMessage(WM_NEWREQUEST, 0, 0);
        testing::Spin(300);
        EXPECT_EQ(site_.RequestsFor(c.path).size(), 1);
    }
    EXPECT_TRUE(fs::exists(Order("x.ISO")));
    EXPECT_FALSE(fs::exists(Downloaded("Qorp_x.ISO")));
    EXPECT_TRUE(prompts_.Texts().empty());  // the download the site refused is only logged

    // A request waiting when the client starts is taken during start-up.
    testing::WriteFile(folder_.bin() / "URL",
                       (base + "/files/Qorp_y.ISO\r\n" + SupplierSite::kSession + "\r\n" +
                        site_.Catalogue().toString() + "\r\n")
                           .toStdString());
    window_.reset();
    window_ = std::make_unique<TfmIndex>();
    ASSERT_TRUE(SpinUntil([&] { return fs::exists(Order("y.ISO")); }));

    // An address of another scheme is refused, not attempted.
    testing::WriteFile(folder_.bin() / "URL", "file:///etc/passwd\r\n\r\n\r\n");
    window_->HandleMessage(WM_NEWREQUEST, 0, 0);
    ASSERT_EQ(prompts_.Texts().size(), 1);
    EXPECT_TRUE(prompts_.Texts().front().endsWith("file:///etc/passwd"));
}

TEST_F(BrowserTest, QueuedHandOversWithChineseNamesAreEveryOneImported) {
    // Five requests that five launchers queued at once, in the system code
    // page: addresses and a cookie with Chinese text.
    const fs::path queue = folder_.bin() / "Requests";
    fs::create_directories(queue);
    const std::string gbkName = platform::codepage::ToGbk(u"\u4e66\u76ee");
    const std::string cookie =
        SupplierSite::kSession + ("; " + platform::codepage::ToGbk(u"\u540d=\u503c"));
    const std::string referer = site_.Catalogue().toString().toStdString();
    for (int i = 1; i <= 5; ++i) {
        testing::WriteFile(queue / ("00" + std::to_string(i) + "-1.url"),
                           site_.Base().toStdString() + "/files/Qorp_" + gbkName +
                               std::to_string(i) + ".ISO\r\n" + cookie + "\r\n" + referer + "\r\n");
    }
    window_->HandleMessage(WM_NEWREQUEST, 0, 0);
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        // The order gets its name as given.
        const QString order = QStringLiteral("\u4e66\u76ee%1.ISO").arg(i);
        EXPECT_TRUE(SpinUntil([&] { return fs::exists(Order(order)); }));
        // The supplier got the address, the cookie and the referer unchanged,
        // as a browser sends them: the address's Chinese text as %-escapes of
        // its UTF-8, the cookie in UTF-8.
        const auto got = site_.RequestsFor(QByteArray::fromStdString(
            "/files/Qorp_%E4%B9%A6%E7%9B%AE" + std::to_string(i) + ".ISO"));
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].cookie.toStdString(),
                  SupplierSite::kSession + std::string("; \u540d=\u503c"));
        EXPECT_EQ(got[0].referer.toStdString(), referer);
    }
    EXPECT_TRUE(fs::is_empty(queue)) << "each request is taken once";
    EXPECT_TRUE(prompts_.Texts().empty());
    // Fetched in the order they came.
    EXPECT_EQ(FileDigitsInFetchOrder(), "12345");
}

TEST_F(BrowserTest, HandOversThatComeWhileADownloadRunsAreFetchedInTheOrderTheyCame) {
    // A download that holds the one slot until its host is let go.
    testing::SilentServer slow;
    window_->requests->StartDirect(slow.Url("files/slow.ISO"), QString(), QString());
    ASSERT_TRUE(SpinUntil([&] { return slow.Connected(); }));
    // Five launchers hand over one after another, each with its own notice.
    const fs::path queue = folder_.bin() / "Requests";
    fs::create_directories(queue);
    const std::string tail = "\r\n" + std::string(SupplierSite::kSession) + "\r\n" +
                             site_.Catalogue().toString().toStdString() + "\r\n";
    for (int i = 1; i <= 5; ++i) {
        testing::WriteFile(
            queue / ("00" + std::to_string(i) + "-1.url"),
            site_.Base().toStdString() + "/files/Qorp_h" + std::to_string(i) + ".ISO" + tail);
        window_->HandleMessage(WM_NEWREQUEST, 0, 0);
    }
    slow.LetGo();
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(SpinUntil([&] { return fs::exists(Order(QStringLiteral("h%1.ISO").arg(i))); }))
            << i;
    EXPECT_EQ(FileDigitsInFetchOrder(), "12345");
}

TEST_F(BrowserTest, TheQueueTakesOnlyWholePlainRequestFiles) {
    const fs::path queue = folder_.bin() / "Requests";
    fs::create_directories(queue);
    const std::string tail = "\r\n" + std::string(SupplierSite::kSession) + "\r\n" +
                             site_.Catalogue().toString().toStdString() + "\r\n";
    auto request = [&](const char* file) {
        return site_.Base().toStdString() + "/files/Qorp_" + file + ".ISO" + tail;
    };
    // A file elsewhere, placed in the queue as a link: never read through it.
    const fs::path elsewhere = folder_.root() / "elsewhere.txt";
    testing::WriteFile(elsewhere, request("linked"));
    fs::create_symlink(elsewhere, queue / "001-1.url");
    // Requests still being written are hidden: the writer's own temporary
    // name, and a hidden name that ends as a whole request's does.
    testing::WriteFile(queue / ".002-1.url.0a1b2c3d4e5f.tmp", request("unfinished"));
    testing::WriteFile(queue / ".003-1.url", request("hidden"));
    testing::WriteFile(queue / "004-1.url", request("whole"));
    // Nor is the launcher's single request file read through a link.
    const fs::path urlElsewhere = folder_.root() / "url-elsewhere.txt";
    testing::WriteFile(urlElsewhere, request("linkedurl"));
    fs::remove(folder_.bin() / "URL");
    fs::create_symlink(urlElsewhere, folder_.bin() / "URL");
    window_->HandleMessage(WM_NEWREQUEST, 0, 0);
    ASSERT_TRUE(SpinUntil([&] { return fs::exists(Order("whole.ISO")); }));
    testing::Spin(300);
    std::string fetched;
    for (const auto& r : site_.requests)
        fetched += r.path.toStdString() + " ";
    EXPECT_EQ(fetched, "/files/Qorp_whole.ISO ");
    // The hidden ones wait for their writer; the link is gone, its target stays.
    EXPECT_FALSE(fs::exists(fs::symlink_status(queue / "001-1.url")));
    EXPECT_EQ(testing::ReadFile(elsewhere), request("linked"));
    EXPECT_EQ(testing::ReadFile(urlElsewhere), request("linkedurl"));
    EXPECT_TRUE(fs::exists(queue / ".002-1.url.0a1b2c3d4e5f.tmp"));
    EXPECT_TRUE(fs::exists(queue / ".003-1.url"));
    EXPECT_FALSE(fs::exists(queue / "004-1.url"));
    EXPECT_TRUE(window_->Memo1->toPlainText().contains(
        QStringLiteral("[Error] A waiting request is not a readable plain file: ") +
        QString::fromStdString((queue / "001-1.url").string())))
        << window_->Memo1->toPlainText().toStdString();
}

TEST_F(BrowserTest, TextDroppedOnTheWorkPanelBecomesANewDownload) {
    AnswerDialog(true);
    ASSERT_TRUE(Load(window_->WebBrowser, site_.Catalogue()));
    QMimeData data;
    data.setText(site_.Url("/files/order1.ISO").toString());
    const QPoint at = window_->pnWork->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_->pnWork, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_->pnWork, &drop);
    ASSERT_TRUE(SpinUntil([&] { return fs::exists(Order(kBatch)); }));
    const auto requests = site_.RequestsFor("/files/order1.ISO");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].cookie, SupplierSite::kSession);
    EXPECT_EQ(requests[0].referer, site_.Catalogue().toEncoded());
}

TEST_F(BrowserTest, TabsCaptionsAndCommands) {
    QTabWidget* tabs = window_->PageWebs;
    ASSERT_TRUE(Load(window_->WebBrowser, site_.Catalogue()));
    EXPECT_EQ(tabs->tabText(0), "Supplier c...");
    EXPECT_EQ(window_->edtAddress->text(), site_.Catalogue().toString());

    // The first tab never closes, whichever way it is asked.
    window_->btnClose->click();
    window_->browser->N1Click();
    QTest::mouseDClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(0).center());
    RunJs(window_->WebBrowser, "document.getElementById('close').click()");
    testing::Spin(200);
    ASSERT_EQ(tabs->count(), 1);

    // A page's new window opens in a new tab.
    RunJs(window_->WebBrowser, "document.getElementById('popup').click()");
    ASSERT_TRUE(
        SpinUntil([&] { return tabs->count() == 2 && tabs->tabText(1) == "Supplier c..."; }));
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(window_->browser->ActivePage()->url(), site_.Url("/catalogue2"));

    // "转到" opens a new tab unless the active one is blank.
    window_->edtAddress->setText(site_.Url("/catalogue").toString());
    window_->btnGo->click();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_TRUE(SpinUntil([&] { return tabs->tabText(2) == "Supplier c..."; }));
    ASSERT_TRUE(Load(window_->browser->ActivePage(), QUrl("about:blank")));
    window_->edtAddress->setText(site_.Url("/catalogue2").toString());
    QTest::keyClick(window_->edtAddress, Qt::Key_Return);
    EXPECT_EQ(tabs->count(), 3);
    ASSERT_TRUE(SpinUntil(
        [&] { return window_->browser->ActivePage()->url() == site_.Url("/catalogue2"); }));

    // Back and forward in the active tab.
    window_->btnWebGoBack->click();
    ASSERT_TRUE(
        SpinUntil([&] { return window_->browser->ActivePage()->url() == QUrl("about:blank"); }));
    window_->btnWebGoForward->click();
    ASSERT_TRUE(SpinUntil(
        [&] { return window_->browser->ActivePage()->url() == site_.Url("/catalogue2"); }));

    // A double click closes the active tab when it is not the first.
    QTest::mouseDClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(2).center());
    EXPECT_EQ(tabs->count(), 2);
    window_->btnClose->click();
    EXPECT_EQ(tabs->count(), 1);
}

// The site serves its files only with its session and its own page as
// referer, as some suppliers do.
TEST_F(BrowserTest, ARecordFileTypedIntoTheAddressBarIsDownloadedInPlace) {
    QTabWidget* tabs = window_->PageWebs;
    ASSERT_TRUE(Load(window_->WebBrowser, site_.Catalogue()));  // the session's cookie
    const QString typed = site_.Url("/files/order1.ISO").toString();
    // Three tries, with the button and with Enter: each a download, no tab.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QString batch = kBatch + QString::number(i);
        AnswerDialog(true, QStringLiteral("Qorp"), batch);
        window_->edtAddress->setText(typed);
        if (i < 2)
            window_->btnGo->click();
        else
            QTest::keyClick(window_->edtAddress, Qt::Key_Return);
        ASSERT_TRUE(SpinUntil([&] { return fs::exists(Order(batch)); }));
        EXPECT_EQ(tabs->count(), 1);
        EXPECT_EQ(tabs->tabText(0), "Supplier c...");
        EXPECT_EQ(window_->edtAddress->text(), typed);
    }
    EXPECT_EQ(DialogCaptions(), (std::vector<QString>(3, QStringLiteral("新建下载"))));
    EXPECT_EQ(window_->WebBrowser->url(), site_.Catalogue());
    // Sent as a link on the page in the active tab is: with the cookies the
    // browser holds for the address and that page as referer.
    const auto requests = site_.RequestsFor("/files/order1.ISO");
    ASSERT_EQ(requests.size(), 3);
    for (const auto& r : requests) {
        EXPECT_EQ(r.cookie, SupplierSite::kSession);
        EXPECT_EQ(r.referer, site_.Catalogue().toEncoded());
    }

    // From a blank tab: no page to name, so no referer (not "about:blank"),
    // and this site refuses the file; that tab stays as it was too.
    window_->browser->NewTab(QUrl());
    ASSERT_TRUE(Load(window_->browser->ActivePage(), QUrl("about:blank")));
    AnswerDialog(true, QStringLiteral("Qorp"), kBatch + "b");
    window_->edtAddress->setText(typed);
    window_->btnGo->click();
    ASSERT_TRUE(SpinUntil([&] { return site_.RequestsFor("/files/order1.ISO").size() == 4; }));
    ASSERT_TRUE(SpinUntil([&] { return !window_->Downloader->Busy(); }));
    EXPECT_EQ(site_.RequestsFor("/files/order1.ISO").back().referer, "");
    EXPECT_FALSE(fs::exists(Order(kBatch + "b")));
    ASSERT_TRUE(SpinUntil([&] {
        return prompts_.Texts().back().startsWith(QStringLiteral("下载失败：order1.ISO："));
    }));
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(window_->browser->ActivePage()->url(), QUrl("about:blank"));
    EXPECT_EQ(window_->edtAddress->text(), typed);

    // Cancelled: the active page goes on with the address itself, as typed
    // (the engine sends it without a referer), and the browser asks where to
    // save what it cannot show; still no new tab.
    site_.anyReferer = true;
    window_->PageWebs->setCurrentIndex(0);
    AnswerDialog(false);
    window_->edtAddress->setText(typed);
    window_->btnGo->click();
    ASSERT_TRUE(SpinUntil([&] { return DialogCaptions().back() == "另存为"; }));
    // The page is not asked about the address again.
    std::vector<QString> asked(5, QStringLiteral("新建下载"));
    asked.push_back(QStringLiteral("另存为"));
    EXPECT_EQ(DialogCaptions(), asked);
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(window_->WebBrowser->url(), site_.Catalogue());
    EXPECT_EQ(site_.RequestsFor("/files/order1.ISO").size(), 5);  // the browser's own
}

TEST_F(BrowserTest, TheHiddenPageAsksBeforeDownloading) {
    ASSERT_TRUE(Load(window_->WebBrowser, site_.Catalogue()));
    EXPECT_EQ(window_->barStatusPanel0->text(), "100/100");

    prompts_.Queue(QMessageBox::Yes);
    window_->WebTemp->load(site_.Url("/files/order1.ISO"));
    // Yes: a direct download named after its address, with tab 0's page as referer.
    const QString saved = QString::fromStdString(Downloaded("order1.ISO").string());
    ASSERT_TRUE(SpinUntil([&] { return prompts_.Texts().size() == 2; }));
    EXPECT_EQ(prompts_.Seen()[0].kind, PromptKind::Question);
    EXPECT_EQ(prompts_.Seen()[0].text, "要下载吗？");
    EXPECT_EQ(prompts_.Seen()[0].caption, "确认");
    EXPECT_EQ(prompts_.Texts()[1], kNoModule + saved);
    const auto requests = site_.RequestsFor("/files/order1.ISO");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].cookie, SupplierSite::kSession);
    EXPECT_EQ(requests[0].referer, site_.Catalogue().toEncoded());

    // No: the first tab opens the address itself, which is a record-file link.
    prompts_.Queue(QMessageBox::No);
    window_->WebTemp->load(site_.Url("/files/order2.mrc"));
    ASSERT_TRUE(SpinUntil([&] { return !DialogCaptions().empty(); }));
    EXPECT_EQ(DialogCaptions().front(), "新建下载");
}

// How many cookies of that name the browser's cookie file holds; -1 while
// it cannot be read.
int CookiesOnDisk(const fs::path& file, const char* name) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM cookies WHERE name = ?", -1, &st,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
            if (sqlite3_step(st) == SQLITE_ROW)
                count = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return count;
}

TEST_F(BrowserTest, CookiesOutliveTheWindowInTheSystemFolder) {
    const QUrl page = site_.Url("/catalogue2");
    const fs::path cookieFile = folder_.root() / "sys" / "WebEngine" / "Cookies";
    ASSERT_TRUE(Load(window_->WebBrowser, page));
    ASSERT_TRUE(
        SpinUntil([&] { return window_->browser->CookiesFor(page).contains("pref=kept"); }));
    window_.reset();
    // The engine writes the cookie file in the background as the window's
    // profile shuts down; the next start reads it once that is done (a new
    // program would start only after this one had ended).
    ASSERT_TRUE(SpinUntil([&] { return CookiesOnDisk(cookieFile, "pref") == 1; }));
    // The next start sends the lasting cookie, and not the session's.
    window_ = std::make_unique<TfmIndex>();
    ASSERT_TRUE(Load(window_->WebBrowser, page));
    EXPECT_EQ(site_.RequestsFor("/catalogue2").back().cookie, SupplierSite::kKept);

    // A cookie set by the client (an upload's reply) is sent by the browser
    // too, once the browser's store has taken it.
    bool stored = false;
    QObject::connect(window_->browser->Profile().cookieStore(), &QWebEngineCookieStore::cookieAdded,
                     window_.get(),
                     [&](const QNetworkCookie& c) { stored = stored || c.name() == "order"; });
    window_->browser->SetCookie(page, "order=42");
    EXPECT_TRUE(window_->browser->CookiesFor(page).contains("order=42"));
    ASSERT_TRUE(SpinUntil([&] { return stored; }));
    ASSERT_TRUE(Load(window_->WebBrowser, page));
    EXPECT_TRUE(site_.RequestsFor("/catalogue2").back().cookie.contains("order=42"));
    EXPECT_TRUE(window_->browser->CookiesFor(page).contains("pref=kept"));
    EXPECT_TRUE(fs::exists(cookieFile));
}

TEST_F(BrowserTest, ARecordLinkOpeningANewWindowIsTheOpeningPagesDownload) {
    ASSERT_TRUE(Load(window_->WebBrowser, site_.Catalogue()));
    QTabWidget* tabs = window_->PageWebs;
    struct Case {
        const char* link;
        QByteArray path;
    };
    // A link with a target, and a page script's window.open.
    for (const Case& c :
         {Case{"blankiso", "/files/order1.ISO"}, Case{"openmrc", "/files/order2.mrc"}}) {
        SCOPED_TRACE(c.link);
        AnswerDialog(true);
        RunJs(window_->WebBrowser,
              QStringLiteral("document.getElementById('%1').click()").arg(c.link));
        ASSERT_TRUE(SpinUntil([&] { return fs::exists(Order(kBatch)); }));
        // Fetched as the opening page would have: its address as referer,
        // the session cookie of the file's own address.
        const auto requests = site_.RequestsFor(c.path);
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].referer, site_.Catalogue().toEncoded());
        EXPECT_EQ(requests[0].cookie, SupplierSite::kSession);
        // No empty tab stays behind.
        EXPECT_EQ(tabs->count(), 1);
        fs::remove(Order(kBatch));
    }

    // Cancelled: no empty tab either; the link opens from the opening page.
    AnswerDialog(false);
    RunJs(window_->WebBrowser, "document.getElementById('blankiso').click()");
    ASSERT_TRUE(SpinUntil([&] { return DialogCaptions().size() == 4; }));
    EXPECT_EQ(DialogCaptions().back(), "另存为");
    const auto opened = site_.RequestsFor("/files/order1.ISO");
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1].referer, site_.Catalogue().toEncoded());
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_EQ(window_->WebBrowser->url(), site_.Catalogue());
}

TEST_F(BrowserTest, AFailedDownloadSaysWhichFileAndWhy) {
    const QString downloadFailed = QStringLiteral("下载失败：");
    auto failures = [&] {
        std::vector<QString> texts;
        for (const QString& t : prompts_.Texts()) {
            if (t.startsWith(downloadFailed))
                texts.push_back(t);
        }
        return texts;
    };

    // The site refuses the file.
    site_.refused = "/files/order1.ISO";
    AnswerDialog(true);
    ASSERT_TRUE(Load(window_->WebBrowser, site_.Catalogue()));
    RunJs(window_->WebBrowser, "document.getElementById('iso').click()");
    const QString refused = QStringLiteral("下载失败：order1.ISO：服务器拒绝访问（HTTP 403）");
    ASSERT_TRUE(SpinUntil([&] { return !failures().empty(); }));
    EXPECT_EQ(failures(), std::vector<QString>{refused});
    EXPECT_EQ(window_->barStatusPanel1->text(), refused);

    // A host that takes the connection and never answers.
    testing::SilentServer silent;
    window_->Downloader->SetTimeouts(60000, 1000);
    prompts_.Clear();
    window_->requests->NewDownload(silent.Url("files/slow.ISO"), QString(),
                                   site_.Catalogue().toString());
    ASSERT_TRUE(SpinUntil([&] { return !failures().empty(); }));
    const QString silence = QStringLiteral("下载失败：slow.ISO：服务器没有回应（超时）");
    EXPECT_EQ(failures(), std::vector<QString>{silence});
    EXPECT_EQ(window_->barStatusPanel1->text(), silence);
    // Nothing was kept, and the one box was the failure's own.
    EXPECT_EQ(prompts_.Seen().size(), 2u);  // the dialog and the failure
    EXPECT_TRUE(fs::is_empty(folder_.path() / "Download"));
    EXPECT_FALSE(fs::exists(Order(kBatch)));
    EXPECT_FALSE(window_->Downloader->Busy());

    // A download nobody confirmed (the launcher's) is only in the status bar.
    prompts_.Clear();
    window_->requests->StartDirect(site_.Url("/files/order1.ISO").toString(), QString(), QString());
    ASSERT_TRUE(SpinUntil([&] { return window_->barStatusPanel1->text() == refused; }));
    testing::Spin(200);
    EXPECT_TRUE(failures().empty());
}

TEST_F(BrowserTest, TheStatusBarSaysWhileADownloadRuns) {
    QLabel* status = window_->barStatusPanel1;
    ASSERT_TRUE(Load(window_->WebBrowser, site_.Catalogue()));
    status->setText(QStringLiteral("订单已保存至：/an/earlier/order.mdb"));
    // A link pointed at and left gives the earlier text back, also when the
    // mouse went from one link straight to another.
    emit window_->WebBrowser->page()->linkHovered(site_.Url("/catalogue2").toString());
    emit window_->WebBrowser->page()->linkHovered(site_.Url("/files/order1.ISO").toString());
    emit window_->WebBrowser->page()->linkHovered(QString());
    EXPECT_EQ(status->text().toStdString(), "订单已保存至：/an/earlier/order.mdb");

    // A download the host holds: the text panel says which file is on its way.
    testing::SilentServer silent;
    window_->Downloader->SetTimeouts(60000, 1500);
    AnswerDialog(true);
    window_->requests->NewDownload(silent.Url("files/slow.ISO"), QString(),
                                   site_.Catalogue().toString());
    const QString running = QStringLiteral("正在下载：slow.ISO…");
    ASSERT_TRUE(SpinUntil([&] { return silent.Connected(); }));
    EXPECT_EQ(status->text().toStdString(), running.toStdString());
    // A link the mouse passes over shows its address for as long as it is
    // pointed at; then the download's text is back.
    const QString link = site_.Url("/catalogue2").toString();
    emit window_->WebBrowser->page()->linkHovered(link);
    EXPECT_EQ(status->text().toStdString(), link.toStdString());
    emit window_->WebBrowser->page()->linkHovered(QString());
    EXPECT_EQ(status->text().toStdString(), running.toStdString());
    // Its end replaces the text.
    ASSERT_TRUE(SpinUntil([&] { return !window_->Downloader->Busy(); }));
    EXPECT_EQ(status->text().toStdString(), "下载失败：slow.ISO：服务器没有回应（超时）");
    // Leaving a link keeps what the window said of its work.
    emit window_->WebBrowser->page()->linkHovered(link);
    emit window_->WebBrowser->page()->linkHovered(QString());
    EXPECT_EQ(status->text().toStdString(), "下载失败：slow.ISO：服务器没有回应（超时）");

    // A hand-over that arrives whole but that no module imports: the text
    // says where the file stays, as the box does. It comes while a link is
    // pointed at; leaving the link then keeps that text, and so does leaving
    // the next link: the download is over.
    emit window_->WebBrowser->page()->linkHovered(link);
    window_->requests->StartDirect(site_.Url("/files/two.iso").toString(), SupplierSite::kSession,
                                   site_.Catalogue().toString());
    EXPECT_EQ(status->text().toStdString(), "正在下载：two.iso…");
    ASSERT_TRUE(SpinUntil([&] { return !window_->Downloader->Busy(); }));
    const std::string saved = "文件保存至：" + Downloaded(QStringLiteral("two.iso")).string();
    EXPECT_EQ(status->text().toStdString(), saved);
    emit window_->WebBrowser->page()->linkHovered(QString());
    EXPECT_EQ(status->text().toStdString(), saved);
    emit window_->WebBrowser->page()->linkHovered(link);
    emit window_->WebBrowser->page()->linkHovered(QString());
    EXPECT_EQ(status->text().toStdString(), saved);
}

TEST_F(BrowserTest, TheDialogChoosesAProviderOnlyWhenThereIsOne) {
    struct Case {
        QStringList lines;
        QString chosen;
    };
    const Case cases[] = {
        {{"Qorp=libQorp.so"}, "Qorp"},
        {{"Qorp=libQorp.so", "Other=libOther.so"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.join(',').toStdString());
        window_->Providers = c.lines;
        AnswerDialog(false);
        offeredProvider_ = "unset";
        window_->requests->NewDownload(site_.Url("/files/order1.ISO").toString(), {}, {});
        EXPECT_EQ(offeredProvider_, c.chosen);
        QStringList names;
        for (const QString& line : c.lines)
            names.append(line.section('=', 0, 0));
        EXPECT_EQ(offered_, names);
    }
}

// A batch that cannot name the order is refused when the dialog is
// confirmed, with a hint at what is wrong, and the dialog comes back with
// what was typed, to be put right or cancelled.
TEST_F(BrowserTest, ABatchNoOrderCanBearIsRefusedWithAHintAndTheDialogComesBack) {
    struct Case {
        QString typed;
        QString hint;
        QString putRight;  // the second answer; empty: cancelled
    };
    const auto blank = [](const QString& batch) {
        return QStringLiteral("批号“%1”的开头或结尾有空格，不能用作文件名。请删去空格。")
            .arg(batch);
    };
    const auto tooLong = [](int has) {
        return QStringLiteral(
                   "批号太长，不能用作文件名：最多 223 个字节（一个汉字占 3 个字节），"
                   "现有 %1 个字节。请改短批号。")
            .arg(has);
    };
    const Case cases[] = {
        {QStringLiteral(" lead"), blank(QStringLiteral(" lead")), {}},
        {QStringLiteral("lead "), blank(QStringLiteral("lead ")), {}},
        {QString(224, QLatin1Char('b')), tooLong(224), {}},
        {QString(300, QLatin1Char('b')), tooLong(300), {}},
        {QStringLiteral(" lead"), blank(QStringLiteral(" lead")), QStringLiteral("lead")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.left(10).toStdString());
        prompts_.Clear();
        QStringList shown;  // the batch each dialog came up with
        prompts_.onDialog = [&](const Prompt& p) {
            auto* d = qobject_cast<TfmDownOpt*>(p.dialog.data());
            if (!d)
                return PromptAnswer{QMessageBox::Cancel, {}};
            shown.append(d->edtOrderSerial->text());
            if (shown.size() == 1) {
                d->cbxProvider->setCurrentText(QStringLiteral("Qorp"));
                d->edtOrderSerial->setText(c.typed);
                return PromptAnswer{QMessageBox::Ok, {}};
            }
            d->edtOrderSerial->setText(c.putRight);
            return PromptAnswer{c.putRight.isEmpty() ? QMessageBox::Cancel : QMessageBox::Ok, {}};
        };
        const bool queued =
            window_->requests->NewDownload(site_.Url("/files/order1.ISO").toString(),
                                           SupplierSite::kSession, site_.Catalogue().toString());
        EXPECT_EQ(queued, !c.putRight.isEmpty());
        ASSERT_EQ(prompts_.Texts().size(), 3u);
        EXPECT_EQ(prompts_.Seen()[1].kind, PromptKind::Information);
        EXPECT_EQ(prompts_.Texts()[1], c.hint);
        ASSERT_EQ(shown.size(), 2);
        EXPECT_EQ(shown[1], c.typed);
        if (c.putRight.isEmpty()) {
            testing::Spin(200);
            EXPECT_FALSE(window_->Downloader->Busy());
            EXPECT_TRUE(site_.RequestsFor("/files/order1.ISO").isEmpty());
        } else {
            ASSERT_TRUE(SpinUntil([&] { return fs::exists(Order(c.putRight)); }));
        }
    }
    EXPECT_FALSE(fs::exists(Order(QStringLiteral(" lead"))));
}

// The provider is the provider list's name, taken as it stands; the names a
// download is given are counted as the file system counts them, in UTF-8
// bytes, so a batch they leave no room for is refused in the dialog, not by
// the disk once the file has come.
TEST_F(BrowserTest, TheProvidersOwnNameNamesTheDownloadAndCountsInBytes) {
    struct Case {
        QString provider;  // as Bin/Provider.bin names it
        QString typed;     // the batch typed first
        QString hint;      // empty: taken as typed
        QString putRight;  // the batch typed after the hint
    };
    const QString nine(9, QChar(0x4E66));  // 27 bytes in UTF-8
    const Case cases[] = {
        {QStringLiteral(" Qorp"), kBatch, {}, {}},
        {nine, QString(223, QLatin1Char('b')),
         QStringLiteral("批号太长，不能用作文件名：最多 222 个字节（一个汉字占 3 个字节），"
                        "现有 223 个字节。请改短批号。"),
         QString(222, QLatin1Char('b'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider.toStdString());
        window_.reset();
        testing::WriteFile(folder_.bin() / "Provider.bin",
                           platform::codepage::ToGbk(
                               (c.provider + QStringLiteral("=libQorp.so\r\n")).toStdU16String()));
        window_ = std::make_unique<TfmIndex>();
        window_->show();
        prompts_.Clear();
        QStringList shown;  // provider and batch of each dialog as it came
        prompts_.onDialog = [&](const Prompt& p) {
            auto* d = qobject_cast<TfmDownOpt*>(p.dialog.data());
            if (!d)
                return PromptAnswer{QMessageBox::Cancel, {}};
            shown.append(d->cbxProvider->currentText() + QLatin1Char('|') +
                         d->edtOrderSerial->text());
            if (shown.size() > 2)  // refused again: given up
                return PromptAnswer{QMessageBox::Cancel, {}};
            d->edtOrderSerial->setText(shown.size() == 1 ? c.typed : c.putRight);
            return PromptAnswer{QMessageBox::Ok, {}};
        };
        ASSERT_TRUE(Load(window_->WebBrowser, site_.Catalogue()));
        RunJs(window_->WebBrowser, "document.getElementById('iso').click()");
        const QString batch = c.hint.isEmpty() ? c.typed : c.putRight;
        const fs::path order = folder_.path() / "Main" / "已下载" / c.provider.toStdString() /
                               (batch + ".mdb").toStdString();
        const auto failed = [&] {  // the download, by the disk
            return prompts_.Texts().back().startsWith(QStringLiteral("下载失败"));
        };
        ASSERT_TRUE(SpinUntil([&] { return fs::exists(order) || shown.size() > 2 || failed(); }))
            << prompts_.Texts().back().toStdString();
        ASSERT_TRUE(fs::exists(order)) << prompts_.Texts().back().toStdString();
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_TRUE(shown[0].startsWith(c.provider + QLatin1Char('|')))
            << shown[0].toStdString();  // chosen in advance, as the list has it
        std::vector<QString> boxes;
        for (const auto& p : prompts_.Seen()) {
            if (p.kind != PromptKind::Dialog)
                boxes.push_back(p.text);
        }
        if (c.hint.isEmpty()) {
            EXPECT_EQ(shown.size(), 1);
            EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
        } else {
            ASSERT_EQ(shown.size(), 2);
            EXPECT_EQ(shown[1], c.provider + QLatin1Char('|') + c.typed);  // back as typed
            EXPECT_EQ(boxes, std::vector<QString>{c.hint});
        }
        ASSERT_TRUE(SpinUntil([&] { return !window_->Downloader->Busy(); }));
        EXPECT_TRUE(fs::is_empty(folder_.path() / "Download"));  // imported, and removed
    }
}

}  // namespace
}  // namespace drovi
