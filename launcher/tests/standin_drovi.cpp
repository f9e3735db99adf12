// A stand-in client library: RunMain listens for the client's window class,
// takes the queued requests at start and at every notice, writes them into
// $OSTREL_APP_DIR/client.log, and returns when a
// file named "quit" appears in that folder (after STANDIN_CLOSE_MS more
// milliseconds, when set, in which it no longer listens).
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/classserver.h"
#include "platform/qt/messagewindow.h"

namespace {

std::string AppDir() {
    const char* dir = std::getenv("OSTREL_APP_DIR");
    return dir ? dir : ".";
}

void Note(const std::string& line) {
    std::ofstream(AppDir() + "/client.log", std::ios::app | std::ios::binary) << line << "\n";
}

std::string Escaped(const std::string& bytes) {
    std::string out;
    for (char c : bytes)
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// Takes the queued requests, in order, as the client does: "|" between them.
std::string TakeRequests() {
    const std::filesystem::path queue = AppDir() + "/Bin/Requests";
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(queue, ec)) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with('.') && name.ends_with(".url"))
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::string out;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::filesystem::remove(file, ec);
        out += (out.empty() ? "" : "|") + Escaped(bytes);
    }
    return out;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool RunMain() {
    Note("start v" + std::to_string(STANDIN_VERSION) + " requests=" + TakeRequests());
    if (const char* notes = std::getenv("OSTREL_LAUNCH_NOTES"))
        Note(std::string("notes=") + notes);
    if (const char* delay = std::getenv("STANDIN_LISTEN_DELAY_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    platform::qt::MessageWindow window;
    window.setHandler([](const platform::messages::Message& m) -> intptr_t {
        if (m.msg == 0x9980)
            Note("request requests=" + TakeRequests());
        return 0;
    });
    platform::qt::ClassServer server;
    if (!server.listen(std::string_view("DroviIndex_2008"), window.handle())) {
        Note("listen failed");
        return true;
    }
    Note("listening");
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QFile::exists(QString::fromStdString(AppDir() + "/quit")))
            loop.quit();
    });
    poll.start(50);
    loop.exec();
    // A workstation that takes a while to close: it takes no requests any
    // more, but holds the instance lock until it has ended.
    if (const char* closing = std::getenv("STANDIN_CLOSE_MS")) {
        server.close();
        Note("closing");
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(closing)));
    }
    Note("end");
    return true;
}
