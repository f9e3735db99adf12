// Qt's own texts in Chinese once the translations are installed.
#include "platform/qt/translations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QTranslator>

#include "event_loop.h"

namespace {

using platform::testing::App;

// The texts of the standard buttons, as QMessageBox and QDialogButtonBox take them.
QString Buttons() {
    QStringList texts;
    for (const char* source : {"OK", "&Yes", "&No", "Cancel", "Save"})
        texts << QCoreApplication::translate("QPlatformTheme", source);
    return texts.join(QLatin1Char('|'));
}

TEST(QtTranslations, StandardButtonsReadInChinese) {
    QCoreApplication& app = App();
    ASSERT_EQ(Buttons(), "OK|&Yes|&No|Cancel|Save") << "nothing installed yet";
    ASSERT_TRUE(platform::qt::InstallQtTranslations(app));
    EXPECT_EQ(Buttons(), QStringLiteral("确定|是(&Y)|否(&N)|取消|保存"));
    // A second call (the launcher's, then the client's) installs nothing more.
    EXPECT_TRUE(platform::qt::InstallQtTranslations(app));
    EXPECT_EQ(app.findChildren<QTranslator*>().size(), 2);
}

}  // namespace
