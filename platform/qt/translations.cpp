#include "platform/qt/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QVariant>

namespace platform::qt {

namespace {

// Marks an application object whose translators are installed.
constexpr char kInstalledProperty[] = "ostrelQtTranslations";

}  // namespace

bool InstallQtTranslations(QCoreApplication& app) {
    const QVariant done = app.property(kInstalledProperty);
    if (done.isValid())
        return done.toBool();
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool any = false;
    // "qt" gathers the catalogues of the base modules; the web engine's
    // context menu has its own.
    for (const char* catalogue : {"qt", "qtwebengine"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(chinese, QString::fromLatin1(catalogue), QStringLiteral("_"),
                             folder) &&
            QCoreApplication::installTranslator(translator)) {
            any = true;
        } else {
            delete translator;
        }
    }
    app.setProperty(kInstalledProperty, any);
    return any;
}

}  // namespace platform::qt
