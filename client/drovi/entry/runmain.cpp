// The client library's one export.
#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "client/drovi/mainwindow.h"
#include "platform/module.h"

namespace {

// Test-only entry point: when OSTREL_TEST_DRIVER names a library, its
// OstrelDriveWindow(QWidget*) is called once the main window is shown and
// drives it as a user would. Never set outside scenario tests.
void ArmTestDriver(platform::Module& driver) {
    const char* path = std::getenv("OSTREL_TEST_DRIVER");
    if (path == nullptr || *path == '\0' || QCoreApplication::instance() == nullptr)
        return;
    using Drive = void(QWidget*);
    Drive* drive = driver.Load(path) ? driver.Function<Drive>("OstrelDriveWindow") : nullptr;
    if (drive == nullptr) {
        std::fprintf(stderr, "Drovi: test driver not loaded: %s\n", driver.Error().c_str());
        return;
    }
    QTimer::singleShot(0, QCoreApplication::instance(), [drive] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("fmIndex") && w->isVisible()) {
                drive(w);
                return;
            }
        }
    });
}

}  // namespace

/// \brief Runs the main window modally on the calling (GUI) thread and
/// returns true once it has closed.
extern "C" __attribute__((visibility("default"))) bool RunMain() {
    try {
        platform::Module driver;
        ArmTestDriver(driver);
        return drovi::RunMainWindow();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Drovi: %s\n", e.what());
        return false;
    }
}
