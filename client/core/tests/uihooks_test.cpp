/*
 * Checks that, once the hooks are installed, an information text from the core appears as a Qt
 * message box, and that pumping messages runs Qt's event loop. A timer records the box's title,
 * text and icon and then accepts it, so the test needs no user.
 */
#include "client/core/qt/uihooks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "client/core/bom.h"
#include "platform/tests/temp_dir.h"

namespace {

TEST(UiHooksTest, InfoBoxAndPumpGoThroughQt) {
    // QApplication takes argc by reference and keeps using argv, so both are locals that outlive
    // app.
    int argc = 1;
    char arg0[] = "core_qt_tests";
    char* argv[] = {arg0, nullptr};
    platform::testing::UseOwnRuntimeDir();
    QApplication app(argc, argv);
    core::qt::InstallUiHooks();

    // Looks for the box until it shows, so a slow start never leaves it open.
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible()) {
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
                box->accept();
                closer.stop();
            }
        }
    });
    // Started before ShowInfo, since nothing after that call runs until the box has been closed.
    closer.start(10);
    core::ShowInfo(u"\x5bfc\x5165\x5b8c\x6210");
    closer.stop();
    EXPECT_EQ(title, QString::fromUtf8("提示"));
    EXPECT_EQ(text, QString::fromUtf8("导入完成"));
    EXPECT_EQ(icon, QMessageBox::Information);

    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    // The bound of 50 lets the test fail instead of hanging when the pump never delivers the
    // event.
    for (int i = 0; i < 50 && !ran; ++i)
        core::PumpMessages();
    EXPECT_TRUE(ran);
}

}  // namespace
