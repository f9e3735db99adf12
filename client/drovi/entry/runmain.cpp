// The client library's one export.
#include <QString>
#include <cstdio>
#include <exception>

#include "client/drovi/mainwindow.h"

/// \brief Runs the main window modally on the calling (GUI) thread and
/// returns true once it has closed.
extern "C" __attribute__((visibility("default"))) bool RunMain() {
    try {
        return drovi::RunMainWindow();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Drovi: %s\n", e.what());
        return false;
    }
}
