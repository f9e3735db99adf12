// The start-up look at Main/ after a process was killed while it moved an
// order: its temporary files go, an order left in two folders is reported.
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QWindow>

#include "client/core/dataaccess.h"
#include "client/drovi/dupcheck.h"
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
    // Files of the user's own that are no orders stay and are no concern,
    // also one shaped almost like a temporary of ours.
    Put("已下载/Shop/.notes", "notes");
    Put("已查重/Shop/.notes", "notes");
    Put("已下载/Shop/.x-0123456789ab.tmp", "mine");

    TfmIndex& w = Window();
    ASSERT_TRUE(testing::SpinUntil([&] { return !prompts_.Seen().empty(); }));

    EXPECT_FALSE(fs::exists(Main() / "已查重/Shop/.order.mdb.0123456789ab.tmp"));
    for (const char* kept : {"已下载/Shop/both.mdb", "已查重/Shop/both.mdb", "已查重/Shop/sent.mdb",
                             "已报订/Shop/sent.mdb", "我的分类/Shop/mine.mdb", "已下载/Shop/.notes",
                             "已下载/Shop/.x-0123456789ab.tmp"})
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
    for (const char* unnamed : {"mine.mdb", "other.mdb", ".notes", ".x-0123456789ab.tmp"}) {
        EXPECT_FALSE(box.contains(QString::fromUtf8(unnamed))) << unnamed;
        EXPECT_FALSE(log.contains(QString::fromUtf8(unnamed))) << unnamed;
    }
    EXPECT_TRUE(log.contains(QStringLiteral(".order.mdb.0123456789ab.tmp")));
}

// Two copies of one order say what they hold, not why they are there: the
// start cannot know whether a move was cut short or an original could not be
// deleted.
TEST_F(OrderSweepTest, OnlyCopiesWithTheSameRecordsAreCalledOneOrderInTwoFolders) {
    const std::vector<testing::OrderedBook> b2 = {{u"9787111000011", u"数据库原理", u"25.00"},
                                                  {u"9787111000028", u"Java Basics", u"31"}};
    const std::vector<testing::OrderedBook> another = {{u"9787111000035", u"Qt编程指南", u"45.00"},
                                                       {u"9787111000042", u"C++ Primer", u"25.00"},
                                                       {u"9787111000059", u"算法导论", u"88.00"}};
    // Two batches of one name, both sent: the first filed under 已报订, the
    // second left in 已查重 because 已报订 holds an order of that name.
    testing::MakeOrder(Main() / "已报订/Shop/B2.mdb", b2);
    testing::MakeOrder(Main() / "已查重/Shop/B2.mdb", another);
    // Same records, though not the same bytes: a record added and deleted again.
    testing::MakeOrder(Main() / "已下载/Shop/moved.mdb", b2);
    {
        std::vector<testing::OrderedBook> longer = b2;
        longer.push_back(another[0]);
        testing::MakeOrder(Main() / "已查重/Shop/moved.mdb", longer);
        core::TDataAccess store;
        OpenOrderStore(store, Main() / "已查重/Shop/moved.mdb", true);
        ASSERT_TRUE(store.DeleteRecord(2));
    }
    ASSERT_NE(testing::ReadFile(Main() / "已下载/Shop/moved.mdb"),
              testing::ReadFile(Main() / "已查重/Shop/moved.mdb"));
    // A file that is no order database: whether it held the other one's
    // records is not known.
    Put("已下载/Shop/broken.mdb", "not an order database");
    testing::MakeOrder(Main() / "已报订/Shop/broken.mdb", {b2[0]});

    TfmIndex& w = Window();
    ASSERT_TRUE(testing::SpinUntil([&] { return !prompts_.Seen().empty(); }));
    const auto seen = prompts_.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, QStringLiteral("提示"));
    const QStringList paragraphs = seen[0].text.split(QStringLiteral("\n\n"));
    ASSERT_EQ(paragraphs.size(), 3) << seen[0].text.toStdString();
    const QString& same = paragraphs[0];
    const QString& different = paragraphs[1];
    const QString& unknown = paragraphs[2];
    EXPECT_TRUE(
        same.startsWith(QStringLiteral("以下订单同时在两个文件夹中，两份的记录相同。"
                                       "两份都已保留，请核对后删除多余的一份：\n")))
        << same.toStdString();
    EXPECT_FALSE(same.contains(QStringLiteral("中断"))) << same.toStdString();
    EXPECT_TRUE(same.contains(QStringLiteral("已下载/Shop/moved.mdb  ⇄  已查重/Shop/moved.mdb")));
    EXPECT_FALSE(same.contains(QStringLiteral("B2.mdb")));
    EXPECT_FALSE(same.contains(QStringLiteral("broken.mdb")));

    EXPECT_TRUE(different.contains(QStringLiteral("两份不同的订单"))) << different.toStdString();
    EXPECT_TRUE(different.contains(QStringLiteral("都已保留")));
    for (const char* advice : {"删除", "多余的一份", "中断。"})
        EXPECT_FALSE(different.contains(QString::fromUtf8(advice))) << advice;
    EXPECT_FALSE(different.contains(QStringLiteral("moved.mdb")));
    // Each pair names both files, one a line, with what tells them apart: the
    // records and the time.
    // A pair with a copy that cannot be read is neither: nothing is said of
    // whether the two are one order.
    EXPECT_FALSE(different.contains(QStringLiteral("broken.mdb")));
    EXPECT_TRUE(unknown.startsWith(
        QStringLiteral("以下每组同名的两份订单中至少有一份无法读取，无法判断两份是否是同一订单。")))
        << unknown.toStdString();
    EXPECT_FALSE(unknown.contains(QStringLiteral("多余")));
    const QStringList lines =
        unknown.split(QLatin1Char('\n')).mid(1) + different.split(QLatin1Char('\n')).mid(1);
    ASSERT_EQ(lines.size(), 4) << seen[0].text.toStdString();
    const QString told[] = {
        QStringLiteral("已下载/Shop/broken.mdb（无法读取记录，修改于 "),
        QStringLiteral("  ⇄  已报订/Shop/broken.mdb（1 条记录，修改于 "),
        QStringLiteral("已查重/Shop/B2.mdb（3 条记录，修改于 "),
        QStringLiteral("  ⇄  已报订/Shop/B2.mdb（2 条记录，修改于 "),
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        EXPECT_TRUE(lines[i].startsWith(told[i]));
        EXPECT_TRUE(lines[i].contains(QRegularExpression(
            QStringLiteral("修改于 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d）$"))));
    }
    const QString log = w.Memo1->toPlainText();
    for (int i = 0; i < 4; i += 2)
        EXPECT_TRUE(log.contains(lines[i] + lines[i + 1])) << log.toStdString();
    for (const char* kept : {"已报订/Shop/B2.mdb", "已查重/Shop/B2.mdb", "已下载/Shop/moved.mdb",
                             "已查重/Shop/moved.mdb", "已下载/Shop/broken.mdb"})
        EXPECT_TRUE(fs::exists(Main() / kept)) << kept;
    EXPECT_EQ(drovitest::Statuses(Main() / "已查重/Shop/B2.mdb").size(), 3u);
}

// Two files of one name are one order only when they hold the same records,
// one by one; equal counts, sizes or bytes of one record do not make them so.
TEST_F(OrderSweepTest, TwoFilesOfOneNameAreComparedRecordByRecord) {
    const testing::OrderedBook a{u"9787111000011", u"数据库原理", u"25.00"};
    const testing::OrderedBook b{u"9787111000028", u"Java Basics", u"31.00"};
    const testing::OrderedBook c{u"9787111000035", u"Qt编程指南", u"45.00"};
    const testing::OrderedBook d{u"9787111000042", u"C++ Primer", u"52.00"};
    struct Case {
        const char* name;
        std::vector<testing::OrderedBook> first;
        std::vector<testing::OrderedBook> second;
        OrdersAlike alike;
    };
    const Case cases[] = {
        {"the same records", {a, b}, {a, b}, OrdersAlike::kSame},
        {"as many records, other books", {a, b}, {c, d}, OrdersAlike::kDifferent},
        {"as many records, one other", {a, b}, {a, d}, OrdersAlike::kDifferent},
        {"the same books in another order", {a, b}, {b, a}, OrdersAlike::kDifferent},
        {"one record more", {a, b}, {a, b, c}, OrdersAlike::kDifferent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path one = Main() / "已下载/Shop/o.mdb";
        const fs::path two = Main() / "已查重/Shop/o.mdb";
        fs::remove(one);
        fs::remove(two);
        testing::MakeOrder(one, c.first);
        testing::MakeOrder(two, c.second);
        EXPECT_EQ(CompareOrders(one, two), c.alike);
        EXPECT_EQ(CompareOrders(two, one), c.alike);
    }
    Put("已下载/Shop/broken.mdb", "not an order database");
    testing::MakeOrder(Main() / "已查重/Shop/broken.mdb", {a});
    EXPECT_EQ(CompareOrders(Main() / "已下载/Shop/broken.mdb", Main() / "已查重/Shop/broken.mdb"),
              OrdersAlike::kUnknown);
}

// At start the box comes up while the window manager is still placing the
// maximised window: the box must end up centred on the window, not on where
// the window was before.
TEST_F(OrderSweepTest, TheBoxStaysCentredOnTheMainWindowWhileTheWindowIsPlaced) {
    Put("已下载/Shop/both.mdb", "the order");
    Put("已查重/Shop/both.mdb", "the order");
    const PromptAnswerer answerer = Prompts::SetAnswerer({});  // the real box
    struct Seen {
        const QWindow* over = nullptr;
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
        seen.over = box->windowHandle()->transientParent();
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
    EXPECT_EQ(seen.over, window_->windowHandle());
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
