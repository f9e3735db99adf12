// The small dialogs: what counts as cancelled, and their texts.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <thread>

#include "client/core/bom.h"
#include "client/drovi/downopt.h"
#include "client/drovi/inputbox.h"
#include "client/drovi/step.h"
#include "testsupport.h"

namespace drovi {
namespace {

using testing::App;

// Each case ends the box another way. Two rules decide the outcome: only the confirm button or
// Enter can give a result, and even then an empty edit counts as cancelled, so confirming with
// nothing typed expects true.
TEST(InputBoxTest, EmptyTextOrAnyOtherCloseCountsAsCancelled) {
    App();
    struct Case {
        const char* name;
        QString typed;
        std::function<void(TfmInputBox&)> finish;
        bool cancelled;
        QString text;
    };
    const Case cases[] = {
        {"confirmed", QStringLiteral("12"),
         [](TfmInputBox& b) { QTest::mouseClick(b.btnConfirm, Qt::LeftButton); }, false,
         QStringLiteral("12")},
        {"confirmed empty", QString(),
         [](TfmInputBox& b) { QTest::mouseClick(b.btnConfirm, Qt::LeftButton); }, true, QString()},
        {"cancelled", QStringLiteral("12"),
         [](TfmInputBox& b) { QTest::mouseClick(b.btnCancel, Qt::LeftButton); }, true, QString()},
        {"closed by its close box", QStringLiteral("12"), [](TfmInputBox& b) { b.close(); }, true,
         QString()},
        {"Enter in the edit", QStringLiteral("7"),
         [](TfmInputBox& b) { QTest::keyClick(b.edtInput, Qt::Key_Return); }, false,
         QStringLiteral("7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TfmInputBox box;
        EXPECT_EQ(box.windowTitle(), QStringLiteral("请输入"));
        // The flag is already true before the box is shown, so a way of closing that never touches
        // it, such as the close box, reads as cancelled.
        EXPECT_TRUE(box.Cancelled);
        // exec() blocks in an event loop of its own, so typing and closing must be queued before
        // it. The zero timer fires once that loop runs. With the box as its context object, the
        // timer cannot fire after the box is gone.
        QTimer::singleShot(0, &box, [&] {
            box.edtInput->setText(c.typed);
            c.finish(box);
        });
        box.exec();
        EXPECT_EQ(box.Cancelled, c.cancelled);
        // A cancelled box gives no text even though "12" was typed into the edit, so a caller that
        // reads Text alone never picks up an abandoned entry.
        EXPECT_EQ(box.Text, c.text);
    }
}

// The queued answers are used up in order, one for each Input call. Ok with "5" gives "5", Ok with
// an empty text gives nullopt, and Cancel gives nullopt although a "5" comes with it.
TEST(InputBoxTest, PromptServiceGivesTheTextOrNothing) {
    App();
    testing::PromptLog prompts;
    prompts.Queue(QMessageBox::Ok, QStringLiteral("5"));
    prompts.Queue(QMessageBox::Ok, QString());
    prompts.Queue(QMessageBox::Cancel, QStringLiteral("5"));
    EXPECT_EQ(Prompts::Input(QStringLiteral("请输入新的订数")), QStringLiteral("5"));
    EXPECT_EQ(Prompts::Input(QStringLiteral("请输入新的订数")), std::nullopt);
    EXPECT_EQ(Prompts::Input(QStringLiteral("请输入新的订数")), std::nullopt);
    ASSERT_EQ(prompts.Seen().size(), 3u);
    EXPECT_EQ(prompts.Seen()[0].kind, PromptKind::Input);
    EXPECT_EQ(prompts.Seen()[0].caption, QStringLiteral("请输入新的订数"));
}

TEST(DownOptTest, OnlyConfirmCountsAsNotCancelled) {
    App();
    struct Case {
        const char* name;
        std::function<void(TfmDownOpt&)> finish;
        bool cancelled;
    };
    const Case cases[] = {
        {"confirmed", [](TfmDownOpt& d) { QTest::mouseClick(d.btnConfirm, Qt::LeftButton); },
         false},
        {"cancelled", [](TfmDownOpt& d) { QTest::mouseClick(d.btnExit, Qt::LeftButton); }, true},
        {"closed by its close box", [](TfmDownOpt& d) { d.close(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TfmDownOpt dialog;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("新建下载"));
        EXPECT_EQ(dialog.btnConfirm->text(), QStringLiteral("确   定"));
        EXPECT_EQ(dialog.btnExit->text(), QStringLiteral("取   消"));
        EXPECT_TRUE(dialog.cbxProvider->isEditable());
        // Queued before exec() for the same reason as in the input box test: the call returns only
        // after something inside its loop has closed the dialog.
        QTimer::singleShot(0, &dialog, [&] { c.finish(dialog); });
        dialog.exec();
        EXPECT_EQ(dialog.Cancelled, c.cancelled);
    }
}

TEST(StepTest, ProgressFormStaysOnTop) {
    App();
    TfmStep step;
    EXPECT_TRUE(step.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(step.lbInfo->text(), QStringLiteral("正在查重："));
    // Until a value is set, QProgressBar reports one less than its minimum, which is -1 for a
    // minimum of 0. A value equal to the minimum would already count as progress.
    EXPECT_EQ(step.barProcess->value(), step.barProcess->minimum() - 1);  // not started
}

}  // namespace
}  // namespace drovi

namespace drovi {
namespace {

// Guard returns true when the callable finishes and false when it throws. The exception's what()
// becomes the text of an error box, and the one box expected below shows that the successful call
// adds none.
TEST(PromptsTest, AnErrorEscapingACommandIsShownAndTheCallerGoesOn) {
    testing::App();
    testing::PromptLog prompts;
    EXPECT_TRUE(Prompts::Guard([] {}));
    EXPECT_FALSE(Prompts::Guard([] { throw std::runtime_error("订单文件已损坏"); }));
    ASSERT_EQ(prompts.Seen().size(), 1u);
    EXPECT_EQ(prompts.Seen()[0].kind, PromptKind::Error);
    EXPECT_EQ(prompts.Seen()[0].text, QStringLiteral("订单文件已损坏"));
    EXPECT_EQ(prompts.Seen()[0].caption, QStringLiteral("采访系统"));
}

// A box asked for without an owner comes up over the window the user is in;
// between two windows (one closed, the next not yet made active) that is
// the main window, not the middle of the screen.
TEST(PromptsTest, ABoxWithoutAnOwnerComesUpOverTheWindowTheUserIsIn) {
    testing::App();
    QWidget main;
    main.setObjectName(QStringLiteral("fmIndex"));
    // The main window covers x from 100 to 599 and the dialog starts at x 600. Their areas do not
    // overlap, so a box centred over one of them cannot pass for a box over the other.
    main.setGeometry(100, 80, 500, 400);
    main.show();
    QWidget dialog;
    dialog.setGeometry(600, 300, 640, 480);
    dialog.show();
    struct Case {
        const char* name;
        QWidget* active;  // null: no window is active
        QWidget* over;
    };
    const Case cases[] = {
        {"another window is active", &dialog, &dialog},
        {"no window is active", nullptr, &main},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setActiveWindow(c.active);
        // The case means nothing unless the activation took effect, above all for null, which
        // stands for the moment between two windows.
        ASSERT_EQ(QApplication::activeWindow(), c.active);
        const QWindow* over = nullptr;
        QPoint centre;
        // The parent and the position have to be read while the box is up. done() then closes it,
        // without which the Info call below would not return.
        testing::BoxWatch watch([&](QMessageBox& box) {
            over = box.windowHandle()->transientParent();
            centre = box.frameGeometry().center();
            box.done(QMessageBox::Ok);
        });
        Prompts::Info(QStringLiteral("文件中没有可导入的记录"));
        // transientParent() is a QWindow, so it is compared with the widget's window handle. That
        // handle exists because both widgets were shown first.
        EXPECT_EQ(over, c.over->windowHandle());
        EXPECT_TRUE(c.over->frameGeometry().contains(centre));
    }
}

TEST(PromptsTest, RecordCoreInformationBoxesGoThroughTheService) {
    testing::App();
    testing::PromptLog prompts;
    core::ShowInfo(u"导入完成");
    // The second box is asked for from a worker thread, while the log is read on the GUI thread.
    std::thread other([] { core::ShowInfo(u"来自工作线程", u"标题"); });
    // This thread has to go on handling events until the worker's box is logged. Joining first
    // would block it, and with it anything the worker needs the GUI thread to do.
    while (prompts.Seen().size() < 2)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    other.join();
    ASSERT_EQ(prompts.Seen().size(), 2u);
    EXPECT_EQ(prompts.Seen()[0].text, QStringLiteral("导入完成"));
    // The first call passed no caption and gets the default one. The second call's own caption is
    // kept.
    EXPECT_EQ(prompts.Seen()[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(prompts.Seen()[1].caption, QStringLiteral("标题"));
}

}  // namespace
}  // namespace drovi
