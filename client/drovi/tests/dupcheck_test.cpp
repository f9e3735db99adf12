// The duplicate check through the window's button, against a Zebra
// catalogue started by the test.
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QToolButton>
#include <cerrno>
#include <functional>
#include <optional>
#include <string_view>

#include "client/core/dataaccess.h"
#include "client/drovi/dupcheck.h"
#include "client/drovi/orderfolders.h"
#include "client/drovi/recordgrid.h"
#include "client/drovi/statusline.h"
#include "client/drovi/step.h"
#include "commandwindow.h"
#include "platform/errortext.h"
#include "platform/tests/small_disk.h"
#include "stallproxy.h"
#include "zebracatalogue.h"

namespace drovi {
namespace {

namespace fs = std::filesystem;
using drovitest::CatalogueRecord;
using drovitest::ZebraCatalogue;
using testing::OrderedBook;
using testing::SpinUntil;
using testing::Statuses;

const std::vector<CatalogueRecord> kCatalogue = {
    {"9787111000011", "数据库原理", "CNY25.00"},
    {"9787111000028", "Java Basics", "30"},
    {"9787111000035", "Qt编程", "45.00"},
    {"9787111000042", "C++ Primer", "25"},
    {"", "无号书", ""},
};

// Each ordered book with the verdict the catalogue above gives it.
const std::vector<std::pair<OrderedBook, std::u16string>> kOrder = {
    {{u"9787111000011", u"数据库原理", u"25.00"}, u"疑似重复"},  // price with and without currency
    {{u"9787111000028", u"Java Basics", u"31"}, u"已查重"},      // another price
    {{u"9787111000035", u"Qt编程指南", u"45.00"}, u"已查重"},    // another title
    {{u"9787111000028", u"java basics", u"30"}, u"已查重"},      // title differs in case only
    {{u"9787111000042", u"C++ Primer", u"25.00"}, u"疑似重复"},  // 25.00 against 25
    {{u"", u"无号书", u""}, u"已查重"},                          // no 010$a: searched, no hit
    {{u"9787111999999", u"Not held", u"10"}, u"已查重"},         // no hit
};

std::vector<OrderedBook> Books() {
    std::vector<OrderedBook> books;
    for (const auto& [book, verdict] : kOrder)
        books.push_back(book);
    return books;
}

std::vector<std::u16string> Verdicts() {
    std::vector<std::u16string> out;
    for (const auto& [book, verdict] : kOrder)
        out.push_back(verdict);
    return out;
}

TfmStep* ProgressForm() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* step = qobject_cast<TfmStep*>(w); step && step->isVisible())
            return step;
    }
    return nullptr;
}

class DupCheckTest : public testing::CommandWindowTest {
protected:
    void SetUp() override {
        CommandWindowTest::SetUp();
        testing::WriteFile(folder_.root() / "sys" / "marvo.ini",
                           drovitest::CatalogueHostSettings());
        catalogue_ = std::make_unique<ZebraCatalogue>(folder_.root() / "zebra", kCatalogue);
        testing::PointCheckAt(folder_.bin(), catalogue_->Port());
    }

    // Clicks " Z39.50查重" on the order and waits for the check to end.
    void Check(const char* category, const char* order) {
        ClickTree(QString::fromUtf8(category), QStringLiteral("Shop"));
        ClickOrder(QString::fromUtf8(order));
        bool ended = false;
        const QMetaObject::Connection c =
            QObject::connect(Window().dupcheck.get(), &DupCheck::finished, [&] { ended = true; });
        QTest::mouseClick(Window().btnCheckDul, Qt::LeftButton);
        const bool done = SpinUntil([&] { return ended; });
        QObject::disconnect(c);
        ASSERT_TRUE(done);
    }

    // Points the check at a proxy in front of the catalogue that can hold
    // its answers back; `timeout` is the catalogue's Timeout in marvo.ini.
    std::unique_ptr<zoomtest::StallProxy> StallingProxy(int timeout = 0) {
        auto proxy = std::make_unique<zoomtest::StallProxy>(catalogue_->Port());
        testing::PointCheckAt(folder_.bin(), proxy->port());
        if (timeout > 0)
            testing::WriteFile(
                folder_.root() / "sys" / "marvo.ini",
                drovitest::CatalogueHostSettings() + "Timeout=" + std::to_string(timeout) + "\n");
        return proxy;
    }

    // The check ended with `notChecked` records unchecked: the order keeps
    // the `expected` statuses in 已下载, and the closing box counts them.
    void ExpectLeftInDownloaded(const std::vector<std::u16string>& expected, int notChecked) {
        EXPECT_EQ(Statuses(Order("已下载", "order.mdb")), expected);
        EXPECT_FALSE(fs::exists(Order("已查重", "order.mdb")));
        const auto texts = prompts_.Texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_TRUE(texts[0].startsWith(QStringLiteral("查重操作完毕！")));
        EXPECT_TRUE(texts[0].contains(QStringLiteral("%1 条记录未能查重").arg(notChecked)))
            << texts[0].toStdString();
    }

    std::unique_ptr<ZebraCatalogue> catalogue_;
};

TEST_F(DupCheckTest, MarksEachRecordAndMovesTheCheckedOrderOutOfDownloaded) {
    testing::MakeOrder(Order("已下载", "order.mdb"), Books());
    ClickTree(QStringLiteral("已下载"), QStringLiteral("Shop"));
    ClickOrder(QStringLiteral("order.mdb"));
    Window().grid->OpenOrder(QString::fromStdString(Order("已下载", "order.mdb").string()));

    // While the check runs the window goes on handling events: the progress
    // moves, the order list is off and commands on the order are refused.
    std::vector<QString> progress;
    bool listDisabled = true;
    bool ended = false;
    TfmIndex& w = Window();
    QObject::connect(w.dupcheck.get(), &DupCheck::recordChecked, [&](int done, int total) {
        TfmStep* form = ProgressForm();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->windowTitle(), QStringLiteral("查重进度"));
        EXPECT_EQ(form->barProcess->value(), done);
        EXPECT_EQ(form->barProcess->maximum(), total);
        progress.push_back(form->lbInfo->text());
        listDisabled = listDisabled && !w.sgList->isEnabled();
        if (done == 1) {
            QTest::mouseClick(w.btnCheckDul, Qt::LeftButton);
            QTest::mouseClick(w.btnServer, Qt::LeftButton);
            // The order list's commands are refused too (the list is off,
            // but its commands must not touch the order either way).
            prompts_.Queue(QMessageBox::Yes);
            w.folders->nuiDeleteClick();
            w.folders->MoveOrderTo(QStringLiteral("已报订"));
        }
    });
    QObject::connect(w.dupcheck.get(), &DupCheck::finished, [&] { ended = true; });
    QTest::mouseClick(w.btnCheckDul, Qt::LeftButton);
    EXPECT_TRUE(w.dupcheck->Busy());  // the click returned before the searches were done
    ASSERT_TRUE(SpinUntil([&] { return ended; }));

    EXPECT_EQ(progress.front(), QStringLiteral("正在查重：1/7"));
    EXPECT_EQ(progress.back(), QStringLiteral("正在查重：7/7"));
    EXPECT_TRUE(listDisabled);
    EXPECT_TRUE(w.sgList->isEnabled());
    EXPECT_EQ(ProgressForm(), nullptr);
    EXPECT_FALSE(w.btnServer->isChecked());
    const auto seen = prompts_.Seen();
    const QString busy = QString::fromStdU16String(std::u16string(kOrderBusyText));
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].text, busy);
    EXPECT_EQ(seen[1].text, busy);
    EXPECT_EQ(seen[2].text, QStringLiteral("确定要删除选定的订单吗？"));
    EXPECT_EQ(seen[3].text, busy);
    EXPECT_EQ(seen[4].text, busy);
    EXPECT_EQ(seen[5].text, QStringLiteral("查重操作完毕！"));
    EXPECT_EQ(seen[5].caption, QStringLiteral("提示"));
    EXPECT_FALSE(fs::exists(Order("已报订", "order.mdb")));

    EXPECT_FALSE(fs::exists(Order("已下载", "order.mdb")));
    EXPECT_EQ(Statuses(Order("已查重", "order.mdb")), Verdicts());
    // The record grid, which showed the order, shows it from its new place.
    EXPECT_EQ(fs::path(w.GridStore->FileName()), Order("已查重", "order.mdb"));
    const TStringGridEx& grid = w.sgData->Grid();
    ASSERT_EQ(grid.RowCount(), static_cast<int>(kOrder.size()) + 1);  // with the caption row
    std::vector<std::u16string> shown;
    for (int c = 0; c < grid.ColCount(); ++c) {
        if (grid.Cell(c, 0) == u"状态") {
            for (int r = 1; r < grid.RowCount(); ++r)
                shown.push_back(grid.Cell(c, r));
        }
    }
    EXPECT_EQ(shown, Verdicts());
}

TEST_F(DupCheckTest, OrdersOutsideDownloadedAreCheckedInPlace) {
    for (const char* category : {"已查重", "已报订"}) {
        testing::MakeOrder(Order(category, "kept.mdb"), Books());
        Check(category, "kept.mdb");
        EXPECT_EQ(Statuses(Order(category, "kept.mdb")), Verdicts()) << category;
    }
}

TEST_F(DupCheckTest, AnEmptyOrderShowsNoProgressAndMoves) {
    testing::MakeOrder(Order("已下载", "empty.mdb"), {});
    bool progressed = false;
    QObject::connect(Window().dupcheck.get(), &DupCheck::recordChecked, [&] { progressed = true; });
    Check("已下载", "empty.mdb");
    EXPECT_FALSE(progressed);
    EXPECT_EQ(prompts_.Texts(), std::vector<QString>{QStringLiteral("查重操作完毕！")});
    EXPECT_TRUE(fs::exists(Order("已查重", "empty.mdb")));
    EXPECT_FALSE(fs::exists(Order("已下载", "empty.mdb")));
}

TEST_F(DupCheckTest, AStatusTextNamingTheOrderFollowsItOutOfDownloaded) {
    testing::MakeOrder(Order("已下载", "empty.mdb"), {});
    const QString was = QString::fromStdString(Order("已下载", "empty.mdb").string());
    Window().status->Show(QStringLiteral("订单已保存至：") + was, was);
    Check("已下载", "empty.mdb");
    EXPECT_EQ(Window().barStatusPanel1->text(),
              QStringLiteral("订单已移至：") +
                  QString::fromStdString(Order("已查重", "empty.mdb").string()));
}

TEST_F(DupCheckTest, AnOrderOfTheSameNameInCheckedIsNotReplaced) {
    // Started first: at start-up an order in both folders is reported.
    Window();
    testing::MakeOrder(Order("已查重", "order.mdb"), {{u"1", u"older", u""}});
    testing::MakeOrder(Order("已下载", "order.mdb"), Books());
    Check("已下载", "order.mdb");
    EXPECT_EQ(Statuses(Order("已下载", "order.mdb")), Verdicts());
    EXPECT_EQ(Statuses(Order("已查重", "order.mdb")), std::vector<std::u16string>{u"未查重"});
    const auto texts = prompts_.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[1].contains(QStringLiteral("同名订单"))) << texts[1].toStdString();
}

// The order's folder in 已下载 lets the user write the order but not delete
// it (a sticky folder, the file another user's): the check saves the
// verdicts and files the order in 已查重, and its box says so, that the
// original stayed and why, with both paths.
TEST_F(DupCheckTest, AnOriginalThatCannotBeDeletedIsNamedWithItsReasonBesideTheFiledOrder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's file is made by root";
    const fs::path original = Order("已下载", "order.mdb");
    const fs::path filed = Order("已查重", "order.mdb");
    testing::MakeOrder(original, Books());
    // Another user reaches the folders; 已下载/Shop is sticky, the order root's
    // but writable, and 已查重/Shop takes files.
    fs::permissions(folder_.root(), fs::perms::others_exec, fs::perm_options::add);
    ::chmod(original.parent_path().c_str(), 01777);
    ::chmod(original.c_str(), 0666);
    fs::create_directories(filed.parent_path());
    ::chmod(filed.parent_path().c_str(), 0777);
    // The user is not root from the last record on: the filing is theirs.
    std::optional<platform::testing::Unprivileged> user;
    QObject::connect(Window().dupcheck.get(), &DupCheck::recordChecked, [&](int done, int total) {
        if (done == total)
            user.emplace();
    });
    Check("已下载", "order.mdb");
    user.reset();

    EXPECT_EQ(Statuses(filed), Verdicts());
    EXPECT_EQ(Statuses(original), Verdicts());
    const auto texts = prompts_.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], QStringLiteral("查重操作完毕！"));
    const QString reason = QString::fromStdString(platform::errortext::UserText(EPERM));
    EXPECT_EQ(texts[1], QStringLiteral("删除文件失败：查重结果已保存，订单已归入“已查重”：\n%1\n"
                                       "“已下载”中的原订单无法删除（%2）：\n%3\n"
                                       "两份订单相同；请删除“已下载”中的原订单，以免重复订购。")
                            .arg(QString::fromStdString(filed.string()), reason,
                                 QString::fromStdString(original.string())));
}

TEST_F(DupCheckTest, ARefusedConnectionTouchesNothing) {
    testing::PointCheckAt(folder_.bin(), drovitest::FreeLoopbackPort());
    testing::MakeOrder(Order("已下载", "order.mdb"), Books());
    Check("已下载", "order.mdb");
    EXPECT_EQ(prompts_.Texts(), std::vector<QString>{QStringLiteral("连接服务器失败!")});
    EXPECT_EQ(Statuses(Order("已下载", "order.mdb")),
              std::vector<std::u16string>(kOrder.size(), u"未查重"));
    EXPECT_TRUE(Window().sgList->isEnabled());
}

TEST_F(DupCheckTest, AServerThatStopsMidwayLeavesTheRestUncheckedAndTheOrderInPlace) {
    testing::MakeOrder(Order("已下载", "order.mdb"), Books());
    QObject::connect(Window().dupcheck.get(), &DupCheck::recordChecked, [&](int done, int) {
        if (done == 2)
            catalogue_->Stop();
    });
    Check("已下载", "order.mdb");

    std::vector<std::u16string> expected = Verdicts();
    std::fill(expected.begin() + 2, expected.end(), u"未查重");
    ExpectLeftInDownloaded(expected, 5);
}

// The catalogue answers one search later than marvo.ini's Timeout: that
// record stays unchecked, and the check goes on over a new connection, so
// the books after it are really searched: a held one is found, not passed
// as "no duplicate".
TEST_F(DupCheckTest, AnAnswerTooLateLeavesOnlyItsRecordUncheckedAndTheNextAreSearched) {
    const auto stalling = StallingProxy(1);
    zoomtest::StallProxy& proxy = *stalling;
    testing::MakeOrder(Order("已下载", "order.mdb"), Books());
    constexpr int kStalled = 2;  // the third record's search
    QObject::connect(Window().dupcheck.get(), &DupCheck::recordChecked, [&](int done, int) {
        if (done == kStalled)
            proxy.HoldNextAnswer(std::chrono::seconds(60));
    });
    Check("已下载", "order.mdb");

    std::vector<std::u16string> expected = Verdicts();
    expected[kStalled] = u"未查重";
    ASSERT_EQ(expected[4], u"疑似重复") << "a held book comes after the stalled one";
    ExpectLeftInDownloaded(expected, 1);
    EXPECT_EQ(proxy.AnswersHeld(), 1);
    EXPECT_TRUE(proxy.Holding()) << "the check ended before the stalled answer came";
}

// The catalogue stalls on a search, and again on the next search, which goes
// out once more over a new connection after the first one was closed: that
// book is held, but its search failed twice and says nothing about it, so it
// is not marked 已查重.
TEST_F(DupCheckTest, ASearchThatFailsAgainOverANewConnectionLeavesItsRecordUnchecked) {
    const auto stalling = StallingProxy(1);
    zoomtest::StallProxy& proxy = *stalling;
    testing::MakeOrder(Order("已下载", "order.mdb"), Books());
    constexpr int kStalled = 3;  // the fourth record's search; the fifth is a held book
    QObject::connect(Window().dupcheck.get(), &DupCheck::recordChecked, [&](int done, int) {
        if (done == kStalled) {
            proxy.HoldNextAnswer(std::chrono::seconds(60));
            // The fifth record's search over the new connection, past its log-in.
            proxy.HoldOnNextConnection(1, std::chrono::seconds(60));
        }
    });
    Check("已下载", "order.mdb");

    std::vector<std::u16string> expected = Verdicts();
    ASSERT_EQ(expected[kStalled + 1], u"疑似重复");
    expected[kStalled] = expected[kStalled + 1] = u"未查重";
    ExpectLeftInDownloaded(expected, 2);
    EXPECT_EQ(proxy.AnswersHeld(), 2);
}

// The order goes while the check waits for the catalogue to let it in: the
// check says so as every command does, and the order list shows the folder
// as it now is.
TEST_F(DupCheckTest, AnOrderRemovedWhileTheCheckConnectsIsNamedAsMissing) {
    const auto stalling = StallingProxy();
    zoomtest::StallProxy& proxy = *stalling;
    const fs::path gone = Order("已下载", "gone.mdb");
    testing::MakeOrder(gone, Books());
    testing::MakeOrder(Order("已下载", "kept.mdb"), Books());
    ClickTree(QStringLiteral("已下载"), QStringLiteral("Shop"));
    ClickOrder(QStringLiteral("gone.mdb"));

    bool ended = false;
    QObject::connect(Window().dupcheck.get(), &DupCheck::finished, [&] { ended = true; });
    proxy.HoldNextAnswer(std::chrono::seconds(60));  // the answer to the log-in
    QTest::mouseClick(Window().btnCheckDul, Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return proxy.Holding(); }));
    ASSERT_TRUE(fs::remove(gone));
    proxy.Release();
    ASSERT_TRUE(SpinUntil([&] { return ended; }));

    EXPECT_EQ(prompts_.Texts(), std::vector<QString>{QStringLiteral("订单文件不存在：") +
                                                     QString::fromStdString(gone.string())});
    const TStringGridEx& list = Window().sgList->Grid();
    std::vector<std::u16string> listed;
    for (int r = 1; r < list.RowCount(); ++r)
        listed.push_back(list.Cell(1, r));
    EXPECT_EQ(listed, std::vector<std::u16string>{u"kept.mdb"});
    EXPECT_TRUE(Window().sgList->isEnabled());
}

// Closing the window while the catalogue holds an answer back does not wait
// for it: the window is gone while the answer is still held. The verdicts
// found so far are kept, and the search left behind ends on its own once the
// answer comes, closing its connection.
TEST_F(DupCheckTest, ClosingTheWindowDuringAStalledSearchDoesNotWaitForIt) {
    // The gateway would wait longer than the answer is held.
    const auto stalling = StallingProxy(600);
    zoomtest::StallProxy& proxy = *stalling;
    testing::MakeOrder(Order("已下载", "order.mdb"), Books());
    ClickTree(QStringLiteral("已下载"), QStringLiteral("Shop"));
    ClickOrder(QStringLiteral("order.mdb"));
    QObject::connect(Window().dupcheck.get(), &DupCheck::recordChecked, [&](int done, int) {
        if (done == 1)
            proxy.HoldNextAnswer(std::chrono::seconds(60));
    });
    QTest::mouseClick(Window().btnCheckDul, Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return proxy.Holding(); }));

    Window().close();
    window_.reset();
    EXPECT_TRUE(proxy.Holding()) << "the window waited for the stalled answer";
    std::vector<std::u16string> expected(kOrder.size(), u"未查重");
    expected[0] = Verdicts()[0];
    EXPECT_EQ(Statuses(Order("已下载", "order.mdb")), expected);
    EXPECT_FALSE(fs::exists(Order("已查重", "order.mdb")));

    proxy.Release();
    EXPECT_TRUE(SpinUntil([&] { return proxy.OpenConnections() == 0; }));
}

// Every search is answered, but the order's disk refuses the verdicts: the
// boxes say that they could not be saved to the order file, the system's
// reason and what to do; no record is called unchecked for want of a search,
// and the order is left as it was, where it was.
TEST_F(DupCheckTest, VerdictsTheDiskRefusesAreSaidToBeUnsavedWithTheReason) {
    const fs::path folder = Order("已下载", "order.mdb").parent_path();
    platform::testing::SmallDisk disk(folder, 512 * 1024);
    struct Case {
        const char* what;
        int cause;
        std::function<bool()> refuse;  // false: cannot be made here
        std::function<void()> allow;
    };
    // Permission bits hold only for a user who is not root; root gets a
    // read-only disk of its own instead.
    const std::vector<Case> cases = {
        {"full", ENOSPC, [&] { return disk.Mounted() && (disk.Fill(), true); },
         [&] { disk.Unfill(); }},
        {"read-only", disk.Mounted() ? EROFS : EACCES,
         [&] { return disk.Mounted() ? disk.ReadOnly(true) : ::chmod(folder.c_str(), 0555) == 0; },
         [&] {
             disk.Mounted() ? static_cast<void>(disk.ReadOnly(false))
                            : static_cast<void>(::chmod(folder.c_str(), 0755));
         }},
    };
    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path order = Order("已下载", "order.mdb");
        testing::MakeOrder(order, Books());
        const std::string before = testing::ReadFile(order);
        if (!c.refuse()) {
            std::cout << c.what << " not tried: " << disk.Why() << "\n";
            fs::remove(order);
            continue;
        }
        ++ran;
        prompts_.Clear();
        Check("已下载", "order.mdb");
        c.allow();

        const QString reason = QString::fromStdString(
            platform::errortext::UserText(std::error_code(c.cause, std::generic_category())));
        const QString path = QString::fromStdString(order.string());
        const auto texts = prompts_.Texts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_TRUE(texts[0].startsWith(QStringLiteral("更新失败：")) && texts[0].contains(path) &&
                    texts[0].contains(reason))
            << texts[0].toStdString();
        const QString& box = texts[1];
        EXPECT_TRUE(box.startsWith(QStringLiteral("查重操作完毕！"))) << box.toStdString();
        EXPECT_TRUE(box.contains(QStringLiteral("7 条记录的查重结果无法保存到订单文件")) &&
                    box.contains(reason) && box.contains(QStringLiteral("再次查重")))
            << box.toStdString();
        EXPECT_FALSE(box.contains(QStringLiteral("未能查重"))) << box.toStdString();
        EXPECT_EQ(testing::ReadFile(order), before);
        EXPECT_FALSE(fs::exists(Order("已查重", "order.mdb")));
        fs::remove(order);
    }
    if (ran == 0)
        GTEST_SKIP() << disk.Why();
}

// A catalogue whose hits carry no MARC record says nothing about title and
// price: the records it finds stay unchecked and the order stays where it is.
// The closing box and the log say why and what to set in marvo.ini.
TEST_F(DupCheckTest, HitsWithoutAMarcRecordLeaveTheirRecordsUncheckedAndTheOrderInPlace) {
    struct Case {
        const char* what;
        const char* hostSettings;          // marvo.ini
        std::vector<const char*> reasons;  // in the closing box and the log
    };
    const std::vector<Case> cases = {
        // Without a Syntax Zebra answers in plain text.
        {"no syntax asked for",
         "[127.0.0.1]\n",
         {"SUTRS", "marvo.ini", "Syntax", "usmarc", "unimarc"}},
        // A syntax the catalogue does not serve: each hit is the server's
        // diagnostic, named with the setting that asked for it.
        {"a MARC syntax the catalogue lacks",
         "[127.0.0.1]\nSyntax=unimarc\n",
         {"Bib-1 238", "Record not available in requested syntax", "marvo.ini", "Syntax=unimarc",
          "usmarc"}},
        {"a syntax that is no MARC",
         "[127.0.0.1]\nSyntax=opac\n",
         {"Bib-1 238", "Syntax=opac", "marvo.ini", "usmarc", "unimarc"}},
    };
    // The records whose ISBN the catalogue holds; the last two find nothing.
    std::vector<std::u16string> expected(kOrder.size(), u"未查重");
    expected[5] = expected[6] = u"已查重";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::WriteFile(folder_.root() / "sys" / "marvo.ini", c.hostSettings);
        const fs::path order = Order("已下载", "order.mdb");
        testing::MakeOrder(order, Books());
        prompts_.Clear();
        const QString diagnosed = QStringLiteral("发来诊断");
        const qsizetype diagnosedBefore = Window().Memo1->toPlainText().count(diagnosed);
        Check("已下载", "order.mdb");

        EXPECT_EQ(Statuses(order), expected);
        EXPECT_FALSE(fs::exists(Order("已查重", "order.mdb")));
        // Every search got the diagnostic; the log says it once per check.
        const bool diagnostic = std::string_view(c.reasons[0]) == "Bib-1 238";
        EXPECT_EQ(Window().Memo1->toPlainText().count(diagnosed) - diagnosedBefore,
                  diagnostic ? 1 : 0);
        const auto texts = prompts_.Texts();
        ASSERT_EQ(texts.size(), 1u);
        const QString& box = texts[0];
        EXPECT_TRUE(box.startsWith(QStringLiteral("查重操作完毕！"))) << box.toStdString();
        EXPECT_TRUE(box.contains(QStringLiteral("5 条记录未能查重"))) << box.toStdString();
        const QString log = Window().Memo1->toPlainText();
        for (const char* reason : c.reasons) {
            const QString part = QString::fromUtf8(reason);
            EXPECT_TRUE(box.contains(part)) << reason << " in " << box.toStdString();
            EXPECT_TRUE(log.contains(part)) << reason << " in " << log.toStdString();
        }
        fs::remove(order);
        fs::remove(Order("已查重", "order.mdb"));
    }
}

// A price of a point and no digit is no number: the command ends with the
// conversion error, and neither that record nor the order moves on.
TEST_F(DupCheckTest, APriceWithoutADigitEndsTheCheckWithAConversionError) {
    std::vector<OrderedBook> books = Books();
    books[2].Price = u"CNY.";
    testing::MakeOrder(Order("已下载", "order.mdb"), books);
    Check("已下载", "order.mdb");

    const auto seen = prompts_.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, PromptKind::Error);
    EXPECT_EQ(seen[0].caption, QStringLiteral("采访系统"));
    EXPECT_TRUE(seen[0].text.contains(QStringLiteral("CNY."))) << seen[0].text.toStdString();
    // The records before it keep their verdicts; it and those after it are untouched.
    std::vector<std::u16string> expected = Verdicts();
    std::fill(expected.begin() + 2, expected.end(), u"未查重");
    EXPECT_EQ(Statuses(Order("已下载", "order.mdb")), expected);
    EXPECT_FALSE(fs::exists(Order("已查重", "order.mdb")));
    EXPECT_TRUE(Window().sgList->isEnabled());
    EXPECT_EQ(ProgressForm(), nullptr);
}

}  // namespace
}  // namespace drovi
