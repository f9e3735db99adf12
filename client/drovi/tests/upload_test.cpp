// The order upload through the window's button, with the real order module
// and a supplier stand-in that records what it is sent.
#include <dlfcn.h>

#include <iostream>
#include <memory>
#include <optional>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include "client/core/dataaccess.h"
#include "client/drovi/browsertabs.h"
#include "client/drovi/dllloader.h"
#include "client/drovi/downloadrequests.h"
#include "client/drovi/dupcheck.h"
#include "client/drovi/orderfolders.h"
#include "client/drovi/recordgrid.h"
#include "client/drovi/statusline.h"
#include "client/drovi/step.h"
#include "client/drovi/upload.h"
#include "client/workbench/download/downloader.h"
#include "commandwindow.h"
#include "platform/codepage.h"
#include "platform/errortext.h"
#include "platform/tests/small_disk.h"
#include "stallproxy.h"
#include "suppliersite.h"

namespace drovi {
namespace {

namespace fs = std::filesystem;
using testing::SpinUntil;

// The supplier's web host: pages set a visit cookie; the upload is answered
// with two Set-Cookie lines. Every request is kept whole.
class Supplier : public QObject {
public:
    Supplier() {
        server_.listen(QHostAddress::LocalHost, 0);
        // A connection the browser drops before it is taken fails the accept,
        // and the server would otherwise stop accepting for good.
        connect(&server_, &QTcpServer::acceptError, this, [this] { server_.resumeAccepting(); });
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                auto* buffer = new QByteArray;
                connect(s, &QTcpSocket::disconnected, s, [s, buffer] {
                    delete buffer;
                    s->deleteLater();
                });
                connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
                    *buffer += s->readAll();
                    if (!Complete(*buffer))
                        return;
                    if (buffer->startsWith("POST ") && uploadDelayMs > 0) {
                        const QByteArray request = *buffer;
                        QTimer::singleShot(uploadDelayMs, s,
                                           [this, s, request] { Answer(*s, request); });
                    } else {
                        Answer(*s, *buffer);
                    }
                });
            }
        });
    }
    quint16 Port() const { return server_.serverPort(); }
    QList<QByteArray> uploads;
    QByteArray uploadStatus = "200 OK";  // the answer to an upload
    int uploadDelayMs = 0;               // how long an upload waits for its answer

private:
    // The upload ends its header lines with LF alone, the browser with CR LF.
    static bool Complete(const QByteArray& r) {
        int end = r.indexOf("\r\n\r\n");
        int skip = 4;
        if (end < 0 || (r.indexOf("\n\n") >= 0 && r.indexOf("\n\n") < end)) {
            end = r.indexOf("\n\n");
            skip = 2;
        }
        if (end < 0)
            return false;
        const int cl = r.toLower().indexOf("content-length: ");
        const int length = cl < 0 || cl > end
                               ? 0
                               : r.mid(cl + 16, r.indexOf('\n', cl) - cl - 16).trimmed().toInt();
        return r.size() >= end + skip + length;
    }
    void Answer(QTcpSocket& s, const QByteArray& request) {
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n";
        if (request.startsWith("POST /expert/tempimport.php")) {
            uploads.append(request);
            head = "HTTP/1.1 " + uploadStatus +
                   "\r\nContent-Type: text/html\r\nConnection: close\r\n"
                   "Set-Cookie: sid=abc; path=/\r\nSet-Cookie: lang=zh; path=/\r\n";
        } else {
            head += "Set-Cookie: visit=1; path=/\r\n";
        }
        const QByteArray body = "<html><body>supplier</body></html>";
        s.write(head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        s.disconnectFromHost();
    }

    QTcpServer server_;
};

class UploadTest : public testing::CommandWindowTest {
protected:
    void SetUp() override {
        CommandWindowTest::SetUp();
        supplier_ = std::make_unique<Supplier>();
        // The order module from the build; the libraries it needs beside Bin/.
        const fs::path built(OSTREL_BUILD_APP_DIR);
        ASSERT_TRUE(fs::exists(built / "Bin/libQorp.so")) << "the order module is not built";
        fs::copy_file(built / "Bin/libQorp.so", folder_.bin() / "libQorp.so");
        for (const auto& e : fs::directory_iterator(built)) {
            if (e.path().extension() == ".so")
                fs::create_symlink(e.path(), folder_.path() / e.path().filename());
        }
        testing::WriteFile(
            folder_.bin() / "Qorp.ini",
            "[Supplier]\nHost=127.0.0.1\nPort=" + std::to_string(supplier_->Port()) + "\n");
        testing::WriteFile(folder_.bin() / "Tree.bin", platform::codepage::ToGbk(u"采购\r\n"));
        fs::create_directories(folder_.path() / "Main/采购/Other");
        fs::create_directories(folder_.path() / "Main/采购/Shop");
    }
    std::string ProviderLine() override { return "Shop=libQorp.so"; }

    QUrl Page(const char* path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2")
                        .arg(supplier_->Port())
                        .arg(QLatin1String(path)));
    }

    // Opens a supplier page in the first tab and waits for its cookie; false
    // when the browser engine loads it but never shows it as the tab's page.
    bool OpenSupplierPage() {
        TfmIndex& w = Window();
        w.browser->Navigate(Page("/expert/index.php").toString());
        EXPECT_TRUE(SpinUntil([&] {
            return w.browser->CookiesFor(Page("/expert/index.php"))
                .contains(QStringLiteral("visit=1"));
        }));
        return SpinUntil([&] { return w.WebBrowser->url() == Page("/expert/index.php"); }, 10000);
    }

    // Uploads and waits until the reply has been handled.
    void UploadAndWait(const char* category, const char* order) {
        TfmIndex& w = Window();
        w.edtAddress->clear();
        const int before = supplier_->uploads.size();
        Upload(category, order);
        ASSERT_TRUE(SpinUntil([&] {
            return supplier_->uploads.size() == before + 1 && !w.edtAddress->text().isEmpty();
        }));
    }

    void Upload(const char* category, const char* order) {
        ClickTree(QString::fromUtf8(category), QStringLiteral("Shop"));
        ClickOrder(QString::fromUtf8(order));
        QTest::mouseClick(Window().btnUpload, Qt::LeftButton);
    }

    fs::path In(const char* category, const char* provider, const char* name) const {
        return folder_.path() / "Main" / category / provider / name;
    }

    std::unique_ptr<Supplier> supplier_;
};

TEST_F(UploadTest, SendsTheCheckedIsbnsFilesTheOrderAndTakesTheReplyCookies) {
    testing::MakeOrder(Order("已查重", "up.mdb"), {{u"9787111000011", u"A", u"", u"已查重"},
                                                   {u"9787111000028", u"B", u"", u"疑似重复"},
                                                   {u"9787111000035", u"C", u"", u"已查重"}});
    if (!OpenSupplierPage())
        GTEST_SKIP() << "the browser engine does not commit page loads on this machine";
    TfmIndex& w = Window();
    w.grid->OpenOrder(QString::fromStdString(Order("已查重", "up.mdb").string()));
    Upload("已查重", "up.mdb");
    // Filed once the supplier's reply is in.
    ASSERT_TRUE(SpinUntil([&] { return !fs::exists(Order("已查重", "up.mdb")); }));
    EXPECT_TRUE(prompts_.Texts().empty());
    EXPECT_EQ(testing::Statuses(Order("已报订", "up.mdb")).size(), 3u);
    // The record grid that showed the order follows it to 已报订.
    EXPECT_EQ(fs::path(w.GridStore->FileName()), Order("已报订", "up.mdb"));

    const QString orderPage = QString::fromUtf8(w.Loader->GetByIndex(0).GetURL());
    ASSERT_TRUE(SpinUntil([&] { return w.edtAddress->text() == orderPage; }));
    ASSERT_EQ(supplier_->uploads.size(), 1);

    const QByteArray& request = supplier_->uploads[0];
    EXPECT_TRUE(request.contains("\nCookie: visit=1\n")) << request.toStdString();
    EXPECT_TRUE(request.contains("\r\n9787111000011\r\n9787111000035\r\n\r\n--"));
    EXPECT_FALSE(request.contains("9787111000028"));

    // Both reply cookies belong to the supplier page, and the order page opens
    // in a tab of its own beside it.
    const QString cookies = w.browser->CookiesFor(Page("/expert/index.php"));
    EXPECT_TRUE(cookies.contains(QStringLiteral("sid=abc")) &&
                cookies.contains(QStringLiteral("lang=zh")))
        << cookies.toStdString();
    ASSERT_TRUE(SpinUntil([&] {
        QWebEngineView* active = w.browser->ActivePage();
        return w.PageWebs->count() == 2 && active && active->url() == QUrl(orderPage);
    }));
    EXPECT_EQ(w.browser->BrowserAt(0)->url(), Page("/expert/index.php"));
}

TEST_F(UploadTest, EachCategoryFilesItsOwnWay) {
    testing::MakeOrder(Order("已报订", "again.mdb"), {{u"1", u"A", u"", u"已查重"}});
    testing::MakeOrder(In("采购", "Shop", "mine.mdb"), {{u"2", u"B", u"", u"已查重"}});
    // Uploaded again from 已报订: it stays, nothing is copied.
    UploadAndWait("已报订", "again.mdb");
    EXPECT_TRUE(fs::exists(Order("已报订", "again.mdb")));
    // From a user category: copied into 已报订 and kept.
    UploadAndWait("采购", "mine.mdb");
    EXPECT_TRUE(fs::exists(In("采购", "Shop", "mine.mdb")));
    EXPECT_TRUE(fs::exists(Order("已报订", "mine.mdb")));
    EXPECT_TRUE(prompts_.Texts().empty());
}

TEST_F(UploadTest, GuardsAndARefusedUploadLeaveTheOrderWhereItWas) {
    testing::MakeOrder(Order("已下载", "stay.mdb"), {{u"1", u"A", u"", u"已查重"}});
    TfmIndex& w = Window();
    // A category node names no module: nothing happens.
    ClickTree(QStringLiteral("已下载"));
    QTest::mouseClick(w.btnUpload, Qt::LeftButton);
    EXPECT_TRUE(prompts_.Texts().empty());
    // A folder without a module.
    ClickTree(QStringLiteral("采购"), QStringLiteral("Other"));
    QTest::mouseClick(w.btnUpload, Qt::LeftButton);
    EXPECT_EQ(prompts_.Texts(), std::vector<QString>{QStringLiteral("请选择一个供应商")});
    prompts_.Clear();
    // An order row that is not ticked.
    ClickTree(QStringLiteral("已下载"), QStringLiteral("Shop"));
    ClickOrder(QStringLiteral("stay.mdb"));
    w.sgList->Grid().UntickAll();
    QTest::mouseClick(w.btnUpload, Qt::LeftButton);
    EXPECT_EQ(prompts_.Texts(), std::vector<QString>{QStringLiteral("请选择订单。")});
    prompts_.Clear();
    // The module refuses (its reply folder cannot be made): its text is
    // shown and the order is not filed.
    testing::WriteFile(folder_.path() / "Temp", "not a folder");
    Upload("已下载", "stay.mdb");
    const auto texts = prompts_.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("无法创建文件夹"))) << texts[0].toStdString();
    EXPECT_TRUE(fs::exists(Order("已下载", "stay.mdb")));
    EXPECT_FALSE(fs::exists(Order("已报订", "stay.mdb")));
    EXPECT_TRUE(supplier_->uploads.isEmpty());
    // Nothing was sent, so nothing is awaited: the next press sends it.
    prompts_.Clear();
    fs::remove(folder_.path() / "Temp");
    UploadAndWait("已下载", "stay.mdb");
    EXPECT_TRUE(prompts_.Texts().empty());
    EXPECT_TRUE(fs::exists(Order("已报订", "stay.mdb")));
}

TEST_F(UploadTest, AnOrderWithoutACheckedRecordIsRefusedBeforeSending) {
    testing::MakeOrder(Order("已下载", "none.mdb"), {{u"9787111000011", u"A", u"", u"未查重"},
                                                     {u"9787111000028", u"B", u"", u"疑似重复"}});
    Upload("已下载", "none.mdb");
    EXPECT_EQ(prompts_.Texts(),
              std::vector<QString>{QStringLiteral("订单中没有已查重的记录，不能上传。")});
    testing::Spin(300);
    EXPECT_TRUE(supplier_->uploads.isEmpty());
    EXPECT_TRUE(fs::exists(Order("已下载", "none.mdb")));
    EXPECT_FALSE(fs::exists(Order("已报订", "none.mdb")));
}

TEST_F(UploadTest, AnUploadThatFailsOrGetsNoAnswerLeavesTheOrderWhereItWas) {
    testing::MakeOrder(Order("已下载", "wait.mdb"), {{u"9787111000011", u"A", u"", u"已查重"}});
    TfmIndex& w = Window();

    // After the whole order went out, a failure leaves the supplier maybe
    // holding it: every text says so.
    const QString mayHaveIt = QStringLiteral(
        "订单已完整发出，供应商可能已经收到订单。请先向供应商核实，不要直接再次上传，以免重复订购"
        "。");
    const QString unknown = QStringLiteral(
        "订单上传结果不明：wait.mdb，订单留在原处。供应商可能已收到订单，"
        "再次上传前请先向供应商核实，以免重复订购。");

    // The supplier fails on the order.
    supplier_->uploadStatus = "500 Internal Server Error";
    Upload("已下载", "wait.mdb");
    ASSERT_TRUE(SpinUntil([&] { return !prompts_.Texts().empty(); }));
    EXPECT_EQ(prompts_.Texts(),
              std::vector<QString>{QStringLiteral("上传失败：供应商回复 HTTP 500。") + mayHaveIt});
    EXPECT_EQ(supplier_->uploads.size(), 1);
    EXPECT_TRUE(fs::exists(Order("已下载", "wait.mdb")));
    EXPECT_FALSE(fs::exists(Order("已报订", "wait.mdb")));
    EXPECT_EQ(w.barStatusPanel1->text(), unknown);
    prompts_.Clear();

    // It refuses the order: it has none.
    supplier_->uploadStatus = "403 Forbidden";
    Upload("已下载", "wait.mdb");
    ASSERT_TRUE(SpinUntil([&] { return !prompts_.Texts().empty(); }));
    EXPECT_EQ(prompts_.Texts(),
              std::vector<QString>{QStringLiteral("上传失败：供应商回复 HTTP 403。")});
    EXPECT_EQ(w.barStatusPanel1->text(),
              QStringLiteral("订单未上传：wait.mdb：上传失败：供应商回复 HTTP 403。"));
    prompts_.Clear();

    // A supplier that takes the upload and never answers, with a short deadline.
    testing::SilentServer silent;
    testing::WriteFile(
        folder_.bin() / "Qorp.ini",
        "[Supplier]\nHost=127.0.0.1\nPort=" + std::to_string(silent.Port()) + "\nTimeout=2\n");
    Upload("已下载", "wait.mdb");
    ASSERT_TRUE(SpinUntil([&] { return silent.Connected(); }));
    testing::Spin(500);
    EXPECT_TRUE(fs::exists(Order("已下载", "wait.mdb")));  // not filed while it waits
    EXPECT_EQ(w.barStatusPanel1->text(), QStringLiteral("正在上传：wait.mdb…"));
    ASSERT_TRUE(SpinUntil([&] { return !prompts_.Texts().empty(); }));
    EXPECT_EQ(
        prompts_.Texts(),
        std::vector<QString>{QStringLiteral("上传超时：供应商在限定时间内没有回复。") + mayHaveIt});
    EXPECT_EQ(w.barStatusPanel1->text(), unknown);
    EXPECT_TRUE(fs::exists(Order("已下载", "wait.mdb")));
    EXPECT_FALSE(fs::exists(Order("已报订", "wait.mdb")));
    // No supplier page was opened.
    EXPECT_NE(w.edtAddress->text(), QString::fromUtf8(w.Loader->GetByIndex(0).GetURL()));
    EXPECT_EQ(w.PageWebs->count(), 1);
}

TEST_F(UploadTest, TheSupplierMayTakeAsLongAsTheModulesTimeoutAllows) {
    testing::MakeOrder(Order("已下载", "slow.mdb"), {{u"9787111000011", u"A", u"", u"已查重"}});
    TfmIndex& w = Window();
    // The supplier answers after 2 s, within the 3 s that Qorp.ini allows;
    // the window would give up on a module that never answers after 0.3 s.
    supplier_->uploadDelayMs = 2000;
    testing::WriteFile(
        folder_.bin() / "Qorp.ini",
        "[Supplier]\nHost=127.0.0.1\nPort=" + std::to_string(supplier_->Port()) + "\nTimeout=3\n");
    w.upload->SetAwaitLimit(std::chrono::milliseconds(300));
    Upload("已下载", "slow.mdb");
    ASSERT_TRUE(SpinUntil(
        [&] { return !w.barStatusPanel1->text().startsWith(QStringLiteral("正在上传")); }));
    EXPECT_EQ(w.barStatusPanel1->text(),
              QStringLiteral("订单已上传：slow.mdb，已发送 1 条记录，已归入“已报订”。"));
    EXPECT_EQ(supplier_->uploads.size(), 1);
    EXPECT_TRUE(prompts_.Texts().empty());
    EXPECT_FALSE(fs::exists(Order("已下载", "slow.mdb")));
    EXPECT_TRUE(fs::exists(Order("已报订", "slow.mdb")));
}

// ---- a module that keeps to the contract to the letter ---------------------------

// Its UploadOrder returns "" whatever happens, refuses a second upload on its
// own while one runs, and posts WM_UPLOADDONE only when the test ends the
// upload.
class ContractUploadTest : public testing::CommandWindowTest {
protected:
    void SetUp() override {
        CommandWindowTest::SetUp();
        const fs::path module = folder_.bin() / "libContract.so";
        fs::copy_file(fs::path(DROVI_TEST_MODULE_DIR) / "libtestprov_contract.so", module);
        testing::WriteFile(folder_.bin() / "Tree.bin",
                           platform::codepage::ToGbk(u"采购\r\n存档\r\n"));
        fs::create_directories(folder_.path() / "Main/采购/Shop");
        fs::create_directories(folder_.path() / "Main/存档/Shop");
        Window();  // loads the module
        module_ = ::dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module_, nullptr) << "the window did not load the module";
        callCount_ = reinterpret_cast<int (*)()>(::dlsym(module_, "TestCallCount"));
        call_ = reinterpret_cast<const char* (*)(int)>(::dlsym(module_, "TestCall"));
        end_ = reinterpret_cast<bool (*)(intptr_t)>(::dlsym(module_, "TestEndUpload"));
        throwNext_ = reinterpret_cast<void (*)()>(::dlsym(module_, "TestThrowAtNextUpload"));
        importAnswer_ =
            reinterpret_cast<void (*)(const char*)>(::dlsym(module_, "TestImportAnswer"));
        ASSERT_TRUE(callCount_ && call_ && end_ && throwNext_ && importAnswer_);
    }
    void TearDown() override {
        if (module_)
            ::dlclose(module_);
        CommandWindowTest::TearDown();
    }
    std::string ProviderLine() override { return "Shop=libContract.so"; }

    void Upload(const char* category, const char* order) {
        ClickTree(QString::fromUtf8(category), QStringLiteral("Shop"));
        ClickOrder(QString::fromUtf8(order));
        QTest::mouseClick(Window().btnUpload, Qt::LeftButton);
    }
    // What the module was given: "sent <order>" or "busy <order>" per call.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        for (int i = 0; i < callCount_(); ++i)
            calls.emplace_back(call_(i));
        return calls;
    }
    std::string Sent(const fs::path& order) const { return "sent " + order.string(); }
    // Ends the module's upload and lets the window handle WM_UPLOADDONE.
    void EndUpload(intptr_t lParam) {
        ASSERT_TRUE(end_(lParam));
        testing::Spin(200);
    }
    fs::path In(const char* category, const char* name) const {
        return folder_.path() / "Main" / category / "Shop" / name;
    }
    QString Status() { return Window().barStatusPanel1->text(); }

    static inline const QString kBusy = QStringLiteral("有上传任务正在执行，请稍候再试！");

    void* module_ = nullptr;
    int (*callCount_)() = nullptr;
    const char* (*call_)(int) = nullptr;
    bool (*end_)(intptr_t) = nullptr;
    void (*throwNext_)() = nullptr;
    void (*importAnswer_)(const char*) = nullptr;
};

// Boxes asked for without an owner come up over the window the user is in;
// while a check runs, that is its progress form. The check ends, and frees
// the form, while such a box is still open: the box stays until it is
// answered, and the window goes on.
TEST_F(ContractUploadTest, ABoxOverTheChecksProgressFormOutlivesTheForm) {
    TfmIndex& w = Window();
    const auto catalogue = testing::StartOneBookCatalogue(folder_);
    zoomtest::StallProxy proxy(catalogue->Port());
    testing::PointCheckAt(folder_.bin(), proxy.port());
    testing::SupplierSite site;
    site.anyReferer = true;
    importAnswer_("导入 1 条记录，2 条损坏的记录已跳过。");
    testing::MakeOrder(In("已查重", "checked.mdb"), {{u"9787111000011", u"数据库原理", u"25"},
                                                     {u"9787111000028", u"B", u"30"},
                                                     {u"9787111000035", u"C", u""}});
    struct Case {
        const char* name;
        std::function<void()> before;  // before the check starts
        std::function<void()> bring;   // brings the box while the check waits
        QString text;                  // how the box begins
    };
    const Case cases[] = {
        {"an upload's reply",
         [&] {
             testing::MakeOrder(In("已下载", "sent.mdb"), {{u"1", u"A", u"", u"已查重"}});
             Upload("已下载", "sent.mdb");
         },
         [&] { ASSERT_TRUE(end_(1)); }, QStringLiteral("订单上传失败，请重试。")},
        {"a download's import", [] {},
         [&] {
             w.requests->StartDirect(site.Url(QStringLiteral("/files/Shop_7")).toString(),
                                     testing::SupplierSite::kSession, QString(), true);
         },
         QStringLiteral("导入 1 条记录，2 条损坏的记录已跳过。")},
    };
    bool ended = false;
    QObject::connect(w.dupcheck.get(), &DupCheck::finished, [&] { ended = true; });
    // The second record's answer waits until the box is open.
    QObject::connect(w.dupcheck.get(), &DupCheck::recordChecked, [&](int done, int) {
        if (done == 1)
            proxy.HoldNextAnswer(std::chrono::seconds(60));
    });
    const auto progressForm = [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* step = qobject_cast<TfmStep*>(top); step && step->isVisible())
                return step;
        }
        return static_cast<TfmStep*>(nullptr);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        ClickTree(QStringLiteral("已查重"), QStringLiteral("Shop"));
        ClickOrder(QStringLiteral("checked.mdb"));
        ended = false;
        QTest::mouseClick(w.btnCheckDul, Qt::LeftButton);
        ASSERT_TRUE(SpinUntil([&] { return proxy.Holding() && progressForm(); }));
        TfmStep* form = progressForm();
        ASSERT_TRUE(SpinUntil([&] { return QApplication::activeWindow() == form; }));
        const QWindow* formWindow = form->windowHandle();

        // The user meets the real boxes.
        struct Restore {
            PromptAnswerer answerer;
            ~Restore() { Prompts::SetAnswerer(answerer); }
        } restore{Prompts::SetAnswerer(nullptr)};
        bool over = false;
        bool outlived = false;
        QPointer<QMessageBox> open;
        // Once the check has ended, the box is answered, if it is still there.
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (!ended)
                return;
            answer.stop();
            outlived = open && open->isVisible();
            if (open)
                open->done(QMessageBox::Ok);
        });
        testing::BoxWatch watch([&](QMessageBox& box) {
            over = box.windowHandle() && box.windowHandle()->transientParent() == formWindow;
            open = &box;
            answer.start();
            proxy.Release();  // the check goes on while the box is open
        });
        c.bring();
        ASSERT_TRUE(SpinUntil([&] { return ended && !watch.firstText.isEmpty(); }));
        EXPECT_TRUE(watch.firstText.startsWith(c.text)) << watch.firstText.toStdString();
        EXPECT_TRUE(over) << "the box did not come up over the progress form";
        EXPECT_TRUE(outlived) << "the box went with the progress form";
        EXPECT_FALSE(watch.leftOpen);
        EXPECT_EQ(watch.laterTexts, std::vector<QString>{QStringLiteral("查重操作完毕！")});
        EXPECT_EQ(progressForm(), nullptr);
        EXPECT_TRUE(w.isVisible());
    }
}

TEST_F(ContractUploadTest, ASecondUploadWaitsAndTheOrderSentIsTheOrderFiled) {
    testing::MakeOrder(In("已下载", "a.mdb"), {{u"9787111000011", u"A", u"", u"已查重"}});
    testing::MakeOrder(In("已下载", "b.mdb"), {{u"9787111000028", u"B", u"", u"已查重"}});
    Upload("已下载", "a.mdb");
    EXPECT_EQ(Status(), QStringLiteral("正在上传：a.mdb…"));
    // B is refused by the window itself: the module never hears of it.
    Upload("已下载", "b.mdb");
    EXPECT_EQ(prompts_.Texts(), std::vector<QString>{kBusy});
    EXPECT_EQ(Calls(), std::vector<std::string>{Sent(In("已下载", "a.mdb"))});
    EXPECT_EQ(Status(), QStringLiteral("正在上传：a.mdb…"));

    // A's reply files A, and B stays where it was.
    EndUpload(0);
    EXPECT_FALSE(fs::exists(In("已下载", "a.mdb")));
    EXPECT_TRUE(fs::exists(In("已报订", "a.mdb")));
    EXPECT_TRUE(fs::exists(In("已下载", "b.mdb")));
    EXPECT_FALSE(fs::exists(In("已报订", "b.mdb")));
    EXPECT_EQ(Status(), QStringLiteral("订单已上传：a.mdb，已发送 1 条记录，已归入“已报订”。"));

    // Now B goes; the supplier refuses it and it stays.
    prompts_.Clear();
    Upload("已下载", "b.mdb");
    EXPECT_EQ(Calls().back(), Sent(In("已下载", "b.mdb")));
    EXPECT_EQ(Status(), QStringLiteral("正在上传：b.mdb…"));
    EndUpload(1);
    EXPECT_EQ(prompts_.Texts(), std::vector<QString>{QStringLiteral("订单上传失败，请重试。")});
    EXPECT_TRUE(fs::exists(In("已下载", "b.mdb")));
    EXPECT_FALSE(fs::exists(In("已报订", "b.mdb")));
    EXPECT_EQ(Status(), QStringLiteral("订单未上传：b.mdb：订单上传失败，请重试。"));
}

TEST_F(ContractUploadTest, ClosingWhileAnUploadIsAwaitedAsksFirst) {
    testing::MakeOrder(In("已下载", "a.mdb"), {{u"9787111000011", u"A", u"", u"已查重"}});
    Upload("已下载", "a.mdb");
    ASSERT_EQ(Status(), QStringLiteral("正在上传：a.mdb…"));
    prompts_.Clear();
    prompts_.Queue(QMessageBox::No);
    EXPECT_FALSE(Window().close());
    EXPECT_TRUE(Window().isVisible());
    ASSERT_EQ(prompts_.Seen().size(), 1u);
    EXPECT_EQ(prompts_.Seen()[0].kind, PromptKind::Question);
    EXPECT_EQ(prompts_.Seen()[0].text,
              QStringLiteral("订单“a.mdb”正在上传，还没有得到供应商的回复。关闭程序后将无法"
                             "得知供应商是否已收到订单，订单会留在原处，"
                             "再次上传可能重复订购。要继续关闭程序吗？"));
    EXPECT_EQ(prompts_.Seen()[0].caption, QStringLiteral("确认"));
    // Enter keeps the window, and the upload's outcome with it.
    EXPECT_EQ(prompts_.Seen()[0].defaultButton, QMessageBox::No);
    // The reply still files the order, and then the window closes unasked.
    EndUpload(0);
    EXPECT_TRUE(fs::exists(In("已报订", "a.mdb")));
    prompts_.Clear();
    EXPECT_TRUE(Window().close());
    EXPECT_TRUE(prompts_.Seen().empty());
}

// The close question as the user meets it: a real message box, answered
// with the keyboard, or closed by the upload's reply.
TEST_F(ContractUploadTest, TheRealCloseQuestionKeepsTheWindowOnEnterAndGoesWithTheReply) {
    testing::MakeOrder(In("已下载", "a.mdb"), {{u"9787111000011", u"A", u"", u"已查重"}});
    Upload("已下载", "a.mdb");
    const PromptAnswerer answerer = Prompts::SetAnswerer(nullptr);
    struct Restore {
        PromptAnswerer answerer;
        ~Restore() { Prompts::SetAnswerer(answerer); }
    } restore{answerer};
    {
        // Enter presses the default button: 否, the window stays.
        testing::BoxWatch watch([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); });
        EXPECT_FALSE(Window().close());
        EXPECT_EQ(watch.firstDefault, QStringLiteral("&No"));
        EXPECT_TRUE(Window().isVisible());
        EXPECT_EQ(Status(), QStringLiteral("正在上传：a.mdb…"));
    }
    {
        // The reply comes while the box is open: the box goes by itself, the
        // order is filed and the window stays to say so.
        testing::BoxWatch watch([this](QMessageBox&) { EndUpload(0); });
        EXPECT_FALSE(Window().close());
        EXPECT_FALSE(watch.firstText.isEmpty());
        EXPECT_FALSE(watch.leftOpen);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(Window().isVisible());
        EXPECT_TRUE(fs::exists(In("已报订", "a.mdb")));
    }
}

TEST_F(ContractUploadTest, AnUploadThatEndsWhileTheCloseQuestionIsOpenTakesTheQuestionBack) {
    const auto givenUp = [&] { return !Status().startsWith(QStringLiteral("正在上传")); };
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        milliseconds awaitLimit;    // how long the window waits for the module
        std::function<void()> end;  // how the upload ends
        bool filed;
        std::vector<QString> boxes;  // shown after the question
    };
    const Case cases[] = {
        {"the supplier took the order", std::chrono::minutes(5), [&] { EndUpload(0); }, true, {}},
        {"the upload failed",
         std::chrono::minutes(5),
         [&] { EndUpload(1); },
         false,
         {QStringLiteral("订单上传失败，请重试。")}},
        // No word from the module in time: the window stops waiting.
        {"the window gave up",
         milliseconds(1000),
         [&] { ASSERT_TRUE(SpinUntil(givenUp)); },
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_.path() / "Main/已报订");
        testing::MakeOrder(In("已下载", "a.mdb"), {{u"9787111000011", u"A", u"", u"已查重"}});
        Window().upload->SetAwaitLimit(c.awaitLimit);
        Upload("已下载", "a.mdb");
        prompts_.Clear();
        bool replied = false;
        prompts_.whileOpen = [&](const Prompt& p) {
            if (p.kind != PromptKind::Question || replied)
                return;
            replied = true;
            c.end();
            // The user presses 是 on a question that no longer holds.
            prompts_.Queue(QMessageBox::Yes);
        };
        EXPECT_FALSE(Window().close());
        prompts_.whileOpen = nullptr;
        ASSERT_TRUE(replied);
        // The window stays, and says how the upload ended.
        EXPECT_TRUE(Window().isVisible());
        EXPECT_EQ(fs::exists(In("已报订", "a.mdb")), c.filed);
        EXPECT_EQ(fs::exists(In("已下载", "a.mdb")), !c.filed);
        EXPECT_FALSE(Status().startsWith(QStringLiteral("正在上传"))) << Status().toStdString();
        const auto texts = prompts_.Texts();
        ASSERT_EQ(texts.size(), 1 + c.boxes.size());
        EXPECT_EQ(std::vector<QString>(texts.begin() + 1, texts.end()), c.boxes);
        fs::remove(In("已下载", "a.mdb"));
    }
    // Nothing is awaited now: the window closes unasked.
    prompts_.Clear();
    EXPECT_TRUE(Window().close());
    EXPECT_TRUE(prompts_.Seen().empty());
}

TEST_F(ContractUploadTest, TheFiledTextSaysHowManyRecordsWereSent) {
    using Rows = std::vector<drovitest::OrderedBook>;
    struct Case {
        const char* name;
        Rows rows;
        QString status;
    };
    const Case cases[] = {
        {"every record checked",
         {{u"9787111000011", u"A", u"", u"已查重"}, {u"9787111000028", u"B", u"", u"已查重"}},
         QStringLiteral("订单已上传：a.mdb，已发送 2 条记录，已归入“已报订”。")},
        // Only the checked records are sent; the whole order is filed.
        {"some records not checked",
         {{u"9787111000011", u"A", u"", u"已查重"},
          {u"9787111000028", u"B", u"", u"疑似重复"},
          {u"9787111000035", u"C", u"", u"已查重"},
          {u"9787111000042", u"D", u"", u"未查重"}},
         QStringLiteral("订单已上传：a.mdb，已发送 2 条记录；另有 2 条记录不是“已查重”，"
                        "没有发送。整个订单（4 条记录）已归入“已报订”。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_.path() / "Main/已报订");
        testing::MakeOrder(In("已下载", "a.mdb"), c.rows);
        Upload("已下载", "a.mdb");
        EndUpload(0);
        EXPECT_EQ(Status(), c.status) << Status().toStdString();
        EXPECT_EQ(testing::Statuses(In("已报订", "a.mdb")).size(), c.rows.size());
    }
}

TEST_F(ContractUploadTest, ARunningUploadsTextComesBackAfterAPassingMessage) {
    testing::MakeOrder(In("已下载", "a.mdb"), {{u"9787111000011", u"A", u"", u"已查重"}});
    TfmIndex& w = Window();
    QStringList shown;
    QObject::connect(w.status.get(), &StatusLine::shown,
                     [&](const QString& text) { shown.append(text); });
    w.status->SetPassingTime(std::chrono::milliseconds(200));
    Upload("已下载", "a.mdb");
    const QString uploading = QStringLiteral("正在上传：a.mdb…");
    EXPECT_EQ(Status(), uploading);
    // A download the site refuses starts and fails while the upload runs.
    testing::SupplierSite site;
    site.anyReferer = true;
    site.refused = "/files/Shop_b";
    shown.clear();
    w.requests->StartDirect(site.Url(QStringLiteral("/files/Shop_b")).toString(),
                            testing::SupplierSite::kSession, QString());
    ASSERT_TRUE(SpinUntil([&] { return !w.Downloader->Busy(); }));
    ASSERT_TRUE(SpinUntil([&] { return Status() == uploading; }));
    ASSERT_EQ(shown.size(), 3) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(shown[0], QStringLiteral("正在下载：Shop_b…"));
    EXPECT_TRUE(shown[1].startsWith(QStringLiteral("下载失败：Shop_b：")))
        << shown[1].toStdString();
    EXPECT_EQ(shown[2], uploading);
    // Its end is said, and stays: nothing runs any more.
    EndUpload(0);
    const QString filed = QStringLiteral("订单已上传：a.mdb，已发送 1 条记录，已归入“已报订”。");
    EXPECT_EQ(Status(), filed);
    testing::Spin(400);
    EXPECT_EQ(Status(), filed);
}

TEST_F(ContractUploadTest, AModuleThatFailsInsideUploadOrderLeavesNothingAwaited) {
    testing::MakeOrder(In("已下载", "a.mdb"), {{u"9787111000011", u"A", u"", u"已查重"}});
    throwNext_();
    Upload("已下载", "a.mdb");
    const QString broken = QStringLiteral("服务器中断连接，请重试。");
    EXPECT_EQ(prompts_.Texts(), std::vector<QString>{broken});
    EXPECT_EQ(Status(), QStringLiteral("订单未上传：a.mdb：") + broken);
    // The order may be handled again, and the next press sends it.
    prompts_.Clear();
    Upload("已下载", "a.mdb");
    EXPECT_TRUE(prompts_.Texts().empty());
    EXPECT_EQ(Calls(), std::vector<std::string>{Sent(In("已下载", "a.mdb"))});
    EndUpload(0);
    EXPECT_TRUE(fs::exists(In("已报订", "a.mdb")));
}

TEST_F(ContractUploadTest, AnAwaitedOrderAndTheFoldersThatHoldItStayPut) {
    testing::MakeOrder(In("采购", "a.mdb"), {{u"9787111000011", u"A", u"", u"已查重"}});
    testing::MakeOrder(In("存档", "a.mdb"), {{u"9787111000028", u"B", u"", u"已查重"}});
    const std::string original = testing::ReadFile(In("采购", "a.mdb"));
    Upload("采购", "a.mdb");
    ASSERT_EQ(Calls().size(), 1u);
    TfmIndex& w = Window();
    const QString refused = QStringLiteral("订单“a.mdb”正在上传，请等上传结束后再操作。");
    // The awaited order open in the record grid with its one record ticked.
    const auto tickedInGrid = [&] {
        w.grid->OpenOrder(QString::fromStdString(In("采购", "a.mdb").string()));
        StringGridView& view = *w.sgData;
        view.Sync();
        const QModelIndex cell = view.model()->index(0, 1);
        view.scrollTo(cell);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(cell).center());
        ASSERT_EQ(view.Grid().TickedCount(), 1);
    };

    struct Case {
        const char* name;
        const char* category;  // the folder (below Shop) whose list is shown
        std::function<void()> act;
    };
    const Case cases[] = {
        {"move", "采购", [&] { w.folders->MoveOrderTo(QStringLiteral("存档")); }},
        {"delete", "采购",
         [&] {
             prompts_.Queue(QMessageBox::Yes);
             w.folders->nuiDeleteClick();
         }},
        {"delete its folder", "采购",
         [&] {
             prompts_.Queue(QMessageBox::Yes);
             w.folders->nuiDeleteProviderClick();
         }},
        {"copy over it", "存档", [&] { w.folders->CopyOrderTo(QStringLiteral("采购")); }},
        // No input box or question comes: nothing is queued for one.
        {"change a quantity", "采购",
         [&] {
             tickedInGrid();
             w.grid->nuiInputClick();
         }},
        {"delete a record", "采购",
         [&] {
             tickedInGrid();
             w.grid->nuiDeleteRecordClick();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts_.Clear();
        ClickTree(QString::fromUtf8(c.category), QStringLiteral("Shop"));
        ClickOrder(QStringLiteral("a.mdb"));
        c.act();
        EXPECT_EQ(prompts_.Texts(), std::vector<QString>{refused});
        EXPECT_TRUE(testing::ReadFile(In("采购", "a.mdb")) == original);
        EXPECT_TRUE(fs::exists(In("存档", "a.mdb")));
    }

    // Once the supplier has it, the order is filed and may go.
    prompts_.Clear();
    EndUpload(0);
    EXPECT_TRUE(testing::ReadFile(In("已报订", "a.mdb")) == original);
    ClickTree(QStringLiteral("采购"), QStringLiteral("Shop"));
    ClickOrder(QStringLiteral("a.mdb"));
    prompts_.Queue(QMessageBox::Yes);
    w.folders->nuiDeleteClick();
    EXPECT_FALSE(fs::exists(In("采购", "a.mdb")));
    EXPECT_EQ(prompts_.Texts(), std::vector<QString>{QStringLiteral("确定要删除选定的订单吗？")});
}

TEST_F(ContractUploadTest, AnAwaitedOrderIsNotCheckedMeanwhile) {
    // The check would move it from 已下载 to 已查重 when it ends.
    testing::MakeOrder(In("已下载", "a.mdb"), {{u"9787111000011", u"A", u"", u"已查重"}});
    Upload("已下载", "a.mdb");
    QTest::mouseClick(Window().btnCheckDul, Qt::LeftButton);
    EXPECT_FALSE(Window().dupcheck->Busy());
    EXPECT_EQ(prompts_.Texts(),
              std::vector<QString>{QStringLiteral("订单“a.mdb”正在上传，请等上传结束后再操作。")});
    EndUpload(0);
    EXPECT_TRUE(fs::exists(In("已报订", "a.mdb")));
}

TEST_F(ContractUploadTest, ADownloadIsNotImportedIntoAnAwaitedOrder) {
    // The import would add the download's records to the order the supplier
    // is being sent, and they would be filed under 已报订 with it.
    testing::MakeOrder(In("已下载", "a.mdb"), {{u"9787111000011", u"A", u"", u"已查重"}});
    const std::string original = testing::ReadFile(In("已下载", "a.mdb"));
    TfmIndex& w = Window();
    Upload("已下载", "a.mdb");
    testing::SupplierSite site;
    site.anyReferer = true;
    w.requests->StartDirect(site.Url(QStringLiteral("/files/Shop_a")).toString(),
                            testing::SupplierSite::kSession, QString());
    ASSERT_TRUE(w.Downloader->Busy());
    ASSERT_TRUE(SpinUntil([&] { return !w.Downloader->Busy(); }));
    EXPECT_EQ(Calls(), std::vector<std::string>{Sent(In("已下载", "a.mdb"))});
    const fs::path file = folder_.path() / "Download/Shop_a";
    const auto texts = prompts_.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("订单“a.mdb”正在上传")))
        << texts[0].toStdString();
    EXPECT_TRUE(texts[0].endsWith(QString::fromStdString(file.string()))) << texts[0].toStdString();
    EXPECT_TRUE(fs::exists(file));

    // The order filed is the order sent.
    EndUpload(0);
    EXPECT_TRUE(testing::ReadFile(In("已报订", "a.mdb")) == original);
}

TEST_F(ContractUploadTest, AnUploadsEndIsNotHiddenByADownloadThatStillRuns) {
    testing::MakeOrder(In("已下载", "a.mdb"), {{u"9787111000011", u"A", u"", u"已查重"}});
    TfmIndex& w = Window();
    testing::SilentServer silent;
    w.Downloader->SetTimeouts(60000, 3000);
    w.requests->StartDirect(silent.Url("files/slow.ISO"), QString(), QString());
    ASSERT_TRUE(SpinUntil([&] { return silent.Connected(); }));
    Upload("已下载", "a.mdb");
    EXPECT_EQ(Status(), QStringLiteral("正在上传：a.mdb…"));
    // The supplier's answer comes while the mouse is on a link of the page;
    // the filing is said only in the status bar, and leaving the link keeps it.
    emit w.WebBrowser->page()->linkHovered(QStringLiteral("http://127.0.0.1/some/link"));
    EndUpload(0);
    const QString filed = QStringLiteral("订单已上传：a.mdb，已发送 1 条记录，已归入“已报订”。");
    EXPECT_EQ(Status(), filed);
    emit w.WebBrowser->page()->linkHovered(QString());
    EXPECT_EQ(Status(), filed);
    ASSERT_TRUE(w.Downloader->Busy());
    silent.LetGo();
    ASSERT_TRUE(SpinUntil([&] { return !w.Downloader->Busy(); }));
}

TEST_F(ContractUploadTest, FilingThatFailsAfterTheSupplierTookTheOrderSaysWhereTheOrderIs) {
    struct Case {
        const char* name;
        std::function<void()> spoil;  // done while the reply is awaited
    };
    const Case cases[] = {
        {"an order of that name is filed already",
         [&] { testing::WriteFile(In("已报订", "a.mdb"), "another"); }},
        {"the provider's folder in 已报订 cannot be made",
         [&] {
             fs::remove_all(folder_.path() / "Main/已报订/Shop");
             testing::WriteFile(folder_.path() / "Main/已报订/Shop", "not a folder");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_.path() / "Main/已报订");
        testing::MakeOrder(In("已下载", "a.mdb"), {{u"9787111000011", u"A", u"", u"已查重"}});
        prompts_.Clear();
        Upload("已下载", "a.mdb");
        c.spoil();
        EndUpload(0);
        const auto texts = prompts_.Texts();
        ASSERT_EQ(texts.size(), 1u);
        const QString path = QString::fromStdString(In("已下载", "a.mdb").string());
        EXPECT_TRUE(
            texts[0].startsWith(QStringLiteral("供应商已收到订单“a.mdb”，但订单未能归入“已报订”")))
            << texts[0].toStdString();
        EXPECT_TRUE(texts[0].contains(QStringLiteral("订单文件在：") + path))
            << texts[0].toStdString();
        EXPECT_TRUE(texts[0].contains(QStringLiteral("请勿再次上传"))) << texts[0].toStdString();
        EXPECT_TRUE(fs::exists(In("已下载", "a.mdb")));
        EXPECT_EQ(Status(), QStringLiteral("订单已上传：a.mdb，但未能归入“已报订”。"));
        fs::remove(In("已下载", "a.mdb"));
    }
}

// The supplier took an order whose folder in 已查重 will not let it go: the
// order is filed under 已报订, and the box names the real reason the original
// stayed, says the supplier has the order and that it must not be sent again.
TEST_F(ContractUploadTest, AnOriginalTheFolderKeepsIsNamedWithTheRealReason) {
    const fs::path original = In("已查重", "a.mdb");
    const fs::path filed = In("已报订", "a.mdb");
    platform::testing::SmallDisk disk(original.parent_path(), 512 * 1024);
    // Another user reaches the folders and may file into 已报订/Shop.
    fs::permissions(folder_.root(), fs::perms::others_exec, fs::perm_options::add);
    fs::create_directories(filed.parent_path());
    ::chmod(filed.parent_path().c_str(), 0777);
    std::optional<platform::testing::Unprivileged> user;
    struct Case {
        const char* name;
        int cause;
        std::function<bool()> refuse;  // false: cannot be made here
        std::function<void()> allow;
    };
    const Case cases[] = {
        {"a read-only disk", EROFS, [&] { return disk.ReadOnly(true); },
         [&] { disk.ReadOnly(false); }},
        // The folder is root's, 0555: a user who is not root may not change it.
        {"a folder the user may not change", EACCES,
         [&] {
             ::chmod(original.c_str(), 0644);  // the order is theirs to read
             ::chmod(original.parent_path().c_str(), 0555);
             user.emplace();
             return true;
         },
         [&] {
             user.reset();
             ::chmod(original.parent_path().c_str(), 0755);
         }},
    };
    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::MakeOrder(original, {{u"9787111000011", u"A", u"", u"已查重"}});
        prompts_.Clear();
        Upload("已查重", "a.mdb");
        const bool refused = c.refuse();
        if (refused) {
            ++ran;
            EndUpload(0);
        }
        c.allow();
        if (!refused) {
            std::cout << c.name << " not tried: " << disk.Why() << "\n";
            EndUpload(1);
            fs::remove(original);
            continue;
        }
        EXPECT_TRUE(fs::exists(filed));
        EXPECT_TRUE(fs::exists(original));
        const auto texts = prompts_.Texts();
        ASSERT_EQ(texts.size(), 1u);
        const QString reason = QString::fromStdString(platform::errortext::UserText(c.cause));
        EXPECT_EQ(texts[0], QStringLiteral("无法转移文件：原订单文件无法删除（%1）。\n"
                                           "供应商已收到订单“a.mdb”，订单已归入“已报订”：\n%2\n"
                                           "原订单文件仍在：\n%3\n请勿再次上传此订单。")
                                .arg(reason, QString::fromStdString(filed.string()),
                                     QString::fromStdString(original.string())));
        EXPECT_EQ(Status(), QStringLiteral("订单已上传：a.mdb，已归入“已报订”，原文件未能删除。"));
        fs::remove(original);
        fs::remove(filed);
    }
    if (ran == 0)
        GTEST_SKIP() << disk.Why();
}

TEST_F(ContractUploadTest, AnUploadTheModuleNeverEndsIsGivenUpWithoutFilingAGuess) {
    testing::MakeOrder(In("已下载", "a.mdb"), {{u"9787111000011", u"A", u"", u"已查重"}});
    testing::MakeOrder(In("已下载", "b.mdb"), {{u"9787111000028", u"B", u"", u"已查重"}});
    TfmIndex& w = Window();
    w.upload->SetAwaitLimit(std::chrono::milliseconds(300));

    // No word from the module in time: the window stops waiting for it.
    Upload("已下载", "a.mdb");
    ASSERT_TRUE(SpinUntil([&] { return !Status().startsWith(QStringLiteral("正在上传")); }));
    EXPECT_EQ(Status(),
              QStringLiteral("订单上传没有结果：a.mdb，订单留在原处。供应商可能已收到订单，"
                             "再次上传前请先向供应商核实，以免重复订购。"));
    EXPECT_TRUE(prompts_.Texts().empty());
    // The order may be handled again, and the module gets the next upload
    // (which it refuses on its own: A still runs there).
    Upload("已下载", "b.mdb");
    EXPECT_EQ(Calls(), (std::vector<std::string>{Sent(In("已下载", "a.mdb")),
                                                 "busy " + In("已下载", "b.mdb").string()}));
    // A reply now may be A's or B's: neither is filed, and the user is told.
    EndUpload(0);
    const auto texts = prompts_.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].contains(QStringLiteral("a.mdb")) &&
                texts[0].contains(QStringLiteral("b.mdb")))
        << texts[0].toStdString();
    for (const char* name : {"a.mdb", "b.mdb"}) {
        EXPECT_TRUE(fs::exists(In("已下载", name)));
        EXPECT_FALSE(fs::exists(In("已报订", name)));
    }

    // A late reply with no upload sent after it is that upload's, but the
    // order was let go when the window stopped waiting and may have been
    // changed or moved since: nothing is filed, and a box says that the
    // supplier has it and where it is now.
    struct Case {
        const char* name;
        std::function<void()> meanwhile;  // after the window stopped waiting
        fs::path where;                   // the order then
    };
    const Case cases[] = {
        {"left where it was", [] {}, In("已下载", "a.mdb")},
        {"moved meanwhile",
         [&] {
             ClickTree(QStringLiteral("已下载"), QStringLiteral("Shop"));
             ClickOrder(QStringLiteral("a.mdb"));
             w.folders->MoveOrderTo(QStringLiteral("采购"));
         },
         In("采购", "a.mdb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts_.Clear();
        if (!fs::exists(In("已下载", "a.mdb")))
            fs::rename(In("采购", "a.mdb"), In("已下载", "a.mdb"));
        Upload("已下载", "a.mdb");
        ASSERT_TRUE(SpinUntil([&] { return !Status().startsWith(QStringLiteral("正在上传")); }));
        c.meanwhile();
        ASSERT_TRUE(fs::exists(c.where));
        EndUpload(0);
        EXPECT_TRUE(fs::exists(c.where));
        EXPECT_FALSE(fs::exists(In("已报订", "a.mdb")));
        const auto texts = prompts_.Texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_TRUE(texts[0].startsWith(QStringLiteral("供应商已收到订单“a.mdb”")))
            << texts[0].toStdString();
        EXPECT_TRUE(texts[0].contains(QStringLiteral("订单文件在：") +
                                      QString::fromStdString(c.where.string())))
            << texts[0].toStdString();
        EXPECT_TRUE(texts[0].contains(QStringLiteral("请勿再次上传"))) << texts[0].toStdString();
    }
    EXPECT_TRUE(fs::exists(In("已下载", "b.mdb")));
}

}  // namespace
}  // namespace drovi
