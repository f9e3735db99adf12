#include "client/core/qt/uihooks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "client/core/bom.h"

namespace {

TEST(UiHooksTest, InfoBoxAndPumpGoThroughQt) {
    int argc = 1;
    char arg0[] = "core_qt_tests";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    core::qt::InstallUiHooks();

    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->accept();
    });
    core::ShowInfo(u"\x5bfc\x5165\x5b8c\x6210");
    EXPECT_EQ(title, QString::fromUtf8("提示"));
    EXPECT_EQ(text, QString::fromUtf8("导入完成"));
    EXPECT_EQ(icon, QMessageBox::Information);

    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    for (int i = 0; i < 50 && !ran; ++i)
        core::PumpMessages();
    EXPECT_TRUE(ran);
}

}  // namespace
