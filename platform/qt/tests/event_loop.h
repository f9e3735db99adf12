// The application object and event-loop waits shared by the Qt glue tests.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace platform::testing {

/// The one application object of the test program, created on first use.
inline QCoreApplication& App() {
    if (auto* existing = QCoreApplication::instance())
        return *existing;
    static int argc = 1;
    static char name[] = "platform_qt_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

/// Runs the event loop until `done` or a generous limit.
template <class F>
bool SpinUntil(F done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

}  // namespace platform::testing
