// The status bar's text panel while a link is pointed at: the window's own
// texts change underneath, and leaving the link shows what holds by then.
#include "client/drovi/statusline.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "folderswindow.h"

namespace drovi {
namespace {

namespace fs = std::filesystem;
using testing::FolderWindow;

const QString kLink = QStringLiteral("http://127.0.0.1:9/files/order1.ISO");

class StatusLineTest : public ::testing::Test {
protected:
    StatusLineTest() : w({"新华=libXinhua.so\r\n", "教材\r\n", {"教材/新华", "已下载/新华"}, {}}) {
        // The first page has loaded: a page that loads leaves any link.
        QWebEnginePage* page = w.window->WebBrowser->page();
        EXPECT_TRUE(
            testing::SpinUntil([&] { return !page->url().isEmpty() && !page->isLoading(); }));
    }

    QString Panel() const { return w.window->barStatusPanel1->text(); }
    void PointAt(const QString& link) { emit w.window->WebBrowser->page()->linkHovered(link); }

    FolderWindow w;
};

// A text said while work runs passes after a while, and the running text
// comes back; but not over a link's address that is pointed at meanwhile.
TEST_F(StatusLineTest, ThePassingTextGivesWayButNotALinksAddress) {
    StatusLine& status = *w.window->status;
    status.SetPassingTime(std::chrono::milliseconds(100));
    const QString running = QStringLiteral("正在下载：two.iso…");
    status.Running(QStringLiteral("download"), running);
    status.Show(QStringLiteral("下载失败：one.iso：服务器拒绝访问（HTTP 403）"));
    PointAt(kLink);
    testing::Spin(400);
    EXPECT_EQ(Panel(), kLink);
    PointAt(QString());
    EXPECT_EQ(Panel(), running);

    // Without a link the passing text gives way as it should.
    status.Show(QStringLiteral("文件保存至：/tmp/one.iso"));
    testing::Spin(400);
    EXPECT_EQ(Panel(), running);
}

// An order moved while a link is pointed at: leaving the link shows where
// the order is now, not where it was.
TEST_F(StatusLineTest, LeavingALinkAfterTheNamedOrderMovedShowsWhereItIsNow) {
    const fs::path was = w.Main() / "已下载" / "新华" / "a.mdb";
    const fs::path now = w.Main() / "教材" / "新华" / "a.mdb";
    testing::WriteFile(was, "a");
    w.ClickNode(w.Node({"已下载", "新华"}));
    w.window->status->Show(QStringLiteral("订单已保存至：") + QString::fromStdString(was.string()),
                           QString::fromStdString(was.string()));
    PointAt(kLink);
    FolderWindow::ClickCell(*w.window->sgList, 1, 1);
    ASSERT_TRUE(w.GridMenu(*w.window->sgList, w.window->mnuLists, {"转移到...", "教材"}));
    ASSERT_TRUE(fs::exists(now));
    EXPECT_EQ(Panel(), kLink);
    PointAt(QString());
    EXPECT_EQ(Panel(), QStringLiteral("订单已移至：") + QString::fromStdString(now.string()));
}

}  // namespace
}  // namespace drovi
