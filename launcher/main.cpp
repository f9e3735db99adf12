// Hollin: the program the user starts. It registers the two in-process
// servers of the application folder, queues its command line in Bin/Requests/, and
// either hands the request to the client that already runs, or, as the first
// instance, applies pending updates and runs the client library's main window.
//
//   Hollin [address [cookie [referer]]]
//
// A start that did what it was asked says nothing of its own and ends with
// status 0, as a desktop launcher or a script handing over a download
// expects; Hollin writes only what went wrong, and the status is then 1.
#include <unistd.h>
#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "launcher/launch.h"
#include "platform/instance.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/qt/translations.h"

namespace {

namespace fs = std::filesystem;

// A box of the launcher. When OSTREL_PROMPT_LOG names a file (tests), the box
// is written there as "caption<TAB>text" and not shown.
void Box(QMessageBox::Icon icon, const QString& text, const QString& caption) {
    if (const char* log = std::getenv("OSTREL_PROMPT_LOG"); log != nullptr && *log != '\0') {
        std::ofstream out(log, std::ios::app | std::ios::binary);
        out << caption.toStdString() << '\t' << text.toStdString() << '\n';
        return;
    }
    QMessageBox box(icon, caption, text, QMessageBox::Ok);
    box.exec();
}

// Registers one server; false ends the launcher.
bool Register(const fs::path& path) {
    const QString caption = QStringLiteral("采访系统");
    std::string error;
    switch (hollin::RegisterComServer(path, &error)) {
        case hollin::Registration::kOk:
            return true;
        case hollin::Registration::kLoadFailed:
            std::cerr << "Hollin: " << path.string() << ": " << error << "\n";
            Box(QMessageBox::NoIcon,
                QStringLiteral("加载文件") + QString::fromStdString(path.string()) +
                    QStringLiteral("失败了。"),
                caption);
            return false;
        case hollin::Registration::kNoEntry:
            Box(QMessageBox::NoIcon, QStringLiteral("无法找到注册函数入口"), caption);
            return false;
        case hollin::Registration::kFailed:
            return false;
    }
    return false;
}

// `drovi` is the caller's: the client library brings in the web engine, whose
// objects live until the application object is gone, so it must stay loaded
// until then.
void RunClient(const fs::path& app, platform::Module& drovi) {
    const QString caption = QStringLiteral("启动失败");
    if (!drovi.Load(app / "Bin" / "libDrovi.so")) {
        std::cerr << "Hollin: " << drovi.Error() << "\n";
        Box(QMessageBox::Critical, QStringLiteral("无法加载 \"Bin/libDrovi.so\" ！"), caption);
        return;
    }
    auto* runMain = drovi.Function<bool()>("RunMain");
    if (runMain == nullptr) {
        Box(QMessageBox::Critical, QStringLiteral("无法加载函数 \"RunMain()\" ！"), caption);
        return;
    }
    runMain();
}

// Qt would abort with a text of its own; say what is missing instead.
bool HasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0')
            return true;
    }
    return false;
}

int Run(int argc, char** argv) {
    if (!HasDisplay()) {
        std::cerr << "Hollin needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is "
                     "set. Start it from a desktop session (or under Xvfb).\n";
        return 1;
    }
    // Taken before Qt sees the command line: page-supplied texts (a cookie,
    // an address) must never be read as Qt options.
    const hollin::LaunchRequest request = hollin::LaunchRequest::FromArgs(argc, argv);
    // The engine reads it when it starts, so before the application object.
    hollin::PrepareBrowserSandbox(::geteuid());
    // Declared before the application object, so unloaded after it.
    platform::Module drovi;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication qapp(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Hollin"));
    if (!platform::qt::InstallQtTranslations(qapp))
        std::cerr << "Hollin: Qt's Chinese translations were not found; standard buttons stay "
                     "in English.\n";

    const fs::path app = platform::paths::AppDir();
    if (!Register(app / "libzoom.so") || !Register(app / "libFennwick.so"))
        return 1;

    // A start without parameters only brings the window to the front.
    const bool handsOver =
        !request.address.empty() || !request.cookie.empty() || !request.referer.empty();
    bool queued = false;
    if (handsOver) {
        const std::error_code ec = hollin::QueueRequest(app / "Bin", request);
        queued = !ec;
        if (ec)
            std::cerr << "Hollin: cannot queue the request in Bin/Requests: " << ec.message()
                      << ". The request is not handed over.\n";
    }
    // The window comes to the front all the same; a request it never got is
    // no success.
    const int status = handsOver && !queued ? 1 : 0;

    std::optional<platform::instance::NamedLock> lock =
        platform::instance::NamedLock::TryAcquire(hollin::kInstanceLock);
    // A workstation that ends while this start waits on it frees the lock:
    // this start then becomes the workstation, and takes what is queued.
    for (int ended = 0; !lock;) {
        const hollin::HandOver handOver = hollin::NotifyRunningInstance(std::chrono::seconds(15));
        if (handOver == hollin::HandOver::kTaken)
            return status;
        if (handOver == hollin::HandOver::kEnded && ++ended <= 3) {
            lock = platform::instance::NamedLock::TryAcquire(hollin::kInstanceLock);
            continue;
        }
        std::cerr << "Hollin: the running workstation takes no requests now: it is closing, or "
                     "has not finished starting. Start Hollin again in a moment.";
        if (queued)
            std::cerr << " The request stays queued in Bin/Requests; the workstation takes it "
                         "when it next starts.";
        std::cerr << "\n";
        return 1;
    }

    // What a killed launcher left behind.
    hollin::RemoveLeftovers(app / "Bin");
    hollin::TChecker checker;
    checker.SetSource(app / "UPDATE");
    checker.CopyAllTo(app / "Bin");
    std::string notes;
    for (const std::string& failure : checker.Failures()) {
        std::cerr << "Hollin: update not placed: " << failure << "\n";
        notes += "[Update] not placed, kept in UPDATE: " + failure + "\n";
    }
    // The client writes these into its log at start.
    if (!notes.empty())
        ::setenv("OSTREL_LAUNCH_NOTES", notes.c_str(), 1);

    RunClient(app, drovi);
    lock->Release();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "Hollin: " << e.what() << "\n";
        return 1;
    } catch (...) {
        std::cerr << "Hollin: unexpected failure\n";
        return 1;
    }
}
