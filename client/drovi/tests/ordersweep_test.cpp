// The start-up look at Main/ after a process was killed while it moved an
// order: its temporary files go, an order left in two folders is reported.
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>

#include "client/drovi/ordersweep.h"
#include "commandwindow.h"

namespace drovi {
namespace {

namespace fs = std::filesystem;

class OrderSweepTest : public testing::CommandWindowTest {
protected:
    fs::path Main() const { return folder_.path() / "Main"; }
    void Put(const std::string& relative, const std::string& bytes) {
        testing::WriteFile(Main() / relative, bytes);
    }
};

TEST_F(OrderSweepTest, StartUpRemovesOurTemporariesAndReportsOrdersInTwoFolders) {
    // A copy into 已查重 killed half way, and one killed after the copy was in place.
    Put("已查重/Shop/.order.mdb.0123456789ab.tmp", "half an ord");
    Put("已下载/Shop/both.mdb", "the order");
    Put("已查重/Shop/both.mdb", "the order");
    // An upload's move killed the same way.
    Put("已查重/Shop/sent.mdb", "sent");
    Put("已报订/Shop/sent.mdb", "sent");
    // Copies the user made: into a category of the user, and under another provider.
    Put("我的分类/Shop/mine.mdb", "mine");
    Put("已下载/Shop/mine.mdb", "mine");
    Put("已下载/Shop/other.mdb", "other");
    Put("已查重/Other/other.mdb", "other");
    // Files of the user's own that are no orders stay and are no concern.
    Put("已下载/Shop/.notes", "notes");
    Put("已查重/Shop/.notes", "notes");

    TfmIndex& w = Window();
    ASSERT_TRUE(testing::SpinUntil([&] { return !prompts_.Seen().empty(); }));

    EXPECT_FALSE(fs::exists(Main() / "已查重/Shop/.order.mdb.0123456789ab.tmp"));
    for (const char* kept :
         {"已下载/Shop/both.mdb", "已查重/Shop/both.mdb", "已查重/Shop/sent.mdb",
          "已报订/Shop/sent.mdb", "我的分类/Shop/mine.mdb", "已下载/Shop/.notes"})
        EXPECT_TRUE(fs::exists(Main() / kept)) << kept;

    const auto seen = prompts_.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, QStringLiteral("提示"));
    const QString& box = seen[0].text;
    const QString log = w.Memo1->toPlainText();
    for (const char* named : {"已下载/Shop/both.mdb", "已查重/Shop/both.mdb",
                              "已查重/Shop/sent.mdb", "已报订/Shop/sent.mdb"}) {
        EXPECT_TRUE(box.contains(QString::fromUtf8(named))) << named;
        EXPECT_TRUE(log.contains(QString::fromUtf8(named))) << named;
    }
    for (const char* unnamed : {"mine.mdb", "other.mdb", ".notes"}) {
        EXPECT_FALSE(box.contains(QString::fromUtf8(unnamed))) << unnamed;
        EXPECT_FALSE(log.contains(QString::fromUtf8(unnamed))) << unnamed;
    }
    EXPECT_TRUE(log.contains(QStringLiteral(".order.mdb.0123456789ab.tmp")));
}

// At start the box comes up while the window manager is still placing the
// maximised window: the box must end up centred on the window, not on where
// the window was before.
TEST_F(OrderSweepTest, TheBoxStaysCentredOnTheMainWindowWhileTheWindowIsPlaced) {
    Put("已下载/Shop/both.mdb", "the order");
    Put("已查重/Shop/both.mdb", "the order");
    const PromptAnswerer answerer = Prompts::SetAnswerer({});  // the real box
    struct Seen {
        QWidget* parent = nullptr;
        QPoint offFirst, offPlaced;
        bool closed = false;
    } seen;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !window_)
            return;
        watch.stop();
        TfmIndex& w = *window_;
        seen.parent = box->parentWidget();
        seen.offFirst = box->frameGeometry().center() - w.frameGeometry().center();
        w.setGeometry(120, 90, 1000, 700);  // maximised after the box came up
        QCoreApplication::processEvents();
        seen.offPlaced = box->frameGeometry().center() - w.frameGeometry().center();
        box->accept();
        seen.closed = true;
    });
    watch.start();
    window_ = std::make_unique<TfmIndex>();
    window_->setGeometry(0, 0, 713, 480);
    window_->show();
    const bool closed = testing::SpinUntil([&] { return seen.closed; });
    Prompts::SetAnswerer(answerer);
    ASSERT_TRUE(closed) << "no box came up";
    EXPECT_EQ(seen.parent, window_.get());
    EXPECT_LE(seen.offFirst.manhattanLength(), 4) << seen.offFirst.x() << "," << seen.offFirst.y();
    EXPECT_LE(seen.offPlaced.manhattanLength(), 4)
        << seen.offPlaced.x() << "," << seen.offPlaced.y();
}

TEST_F(OrderSweepTest, AStartAfterCleanMovesSaysNothing) {
    Put("已查重/Shop/order.mdb", "the order");
    Put("已报订/Shop/sent.mdb", "sent");
    TfmIndex& w = Window();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompts_.Seen().empty());
    EXPECT_FALSE(w.Memo1->toPlainText().contains(QStringLiteral("两个文件夹")));
    EXPECT_TRUE(FindOrdersInTwoFolders(Main()).empty());
}

}  // namespace
}  // namespace drovi
