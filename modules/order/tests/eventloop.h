// The Qt event loop for the order module's tests that run the uploader: one
// application object for the process, and a wait that keeps the loop turning.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace qorp::testing {

/// \brief The process's application object, made on first use.
inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "qorp_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

/// \brief Runs the event loop until `done` holds; false when `ms` passed first.
inline bool WaitFor(const std::function<bool()>& done, int ms = 60000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace qorp::testing
