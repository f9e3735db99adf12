// The order upload through the window's button, with the real order module
// and a supplier stand-in that records what it is sent.
#include <QLineEdit>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QWebEngineView>

#include "client/core/dataaccess.h"
#include "client/drovi/browsertabs.h"
#include "client/drovi/dllloader.h"
#include "client/drovi/recordgrid.h"
#include "commandwindow.h"
#include "platform/codepage.h"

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
                    if (Complete(*buffer))
                        Answer(*s, *buffer);
                });
            }
        });
    }
    quint16 Port() const { return server_.serverPort(); }
    QList<QByteArray> uploads;
    QByteArray uploadStatus = "200 OK";  // the answer to an upload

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

    // The supplier refuses the order.
    supplier_->uploadStatus = "500 Internal Server Error";
    Upload("已下载", "wait.mdb");
    ASSERT_TRUE(SpinUntil([&] { return !prompts_.Texts().empty(); }));
    EXPECT_EQ(prompts_.Texts(),
              std::vector<QString>{QStringLiteral("上传失败：供应商回复 HTTP 500。")});
    EXPECT_EQ(supplier_->uploads.size(), 1);
    EXPECT_TRUE(fs::exists(Order("已下载", "wait.mdb")));
    EXPECT_FALSE(fs::exists(Order("已报订", "wait.mdb")));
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
    ASSERT_TRUE(SpinUntil([&] { return !prompts_.Texts().empty(); }));
    EXPECT_EQ(prompts_.Texts(),
              std::vector<QString>{QStringLiteral("上传超时：供应商在限定时间内没有回复。")});
    EXPECT_TRUE(fs::exists(Order("已下载", "wait.mdb")));
    EXPECT_FALSE(fs::exists(Order("已报订", "wait.mdb")));
    // No supplier page was opened.
    EXPECT_NE(w.edtAddress->text(), QString::fromUtf8(w.Loader->GetByIndex(0).GetURL()));
    EXPECT_EQ(w.PageWebs->count(), 1);
}

}  // namespace
}  // namespace drovi
