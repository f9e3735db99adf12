// Shared helpers of the client library's tests: the application object, a
// temporary application folder laid out like build/app, event-loop waits,
// the prompt service's answering hook and a screenshot of a widget.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/drovi/prompts.h"

namespace drovi::testing {

/// \brief Folders the test program made in the temporary folder. Each is
/// removed by its owner, and once more when the program ends: the browser
/// engine writes its storage from threads of its own, and may put a removed
/// folder back a while later.
class Sweep {
public:
    static void Add(const std::filesystem::path& folder) {
        Sweep& s = Get();
        std::lock_guard lock(s.mutex_);
        s.folders_.push_back(folder);
    }
    ~Sweep() {
        std::error_code ec;
        for (const std::filesystem::path& folder : folders_)
            std::filesystem::remove_all(folder, ec);
    }

private:
    static Sweep& Get() {
        static Sweep sweep;
        return sweep;
    }
    std::mutex mutex_;
    std::vector<std::filesystem::path> folders_;
};

/// The one application object of the test program, created on first use,
/// with what the browser engine needs set before it. Without a runtime
/// folder of its own, Qt would make one in the temporary folder and leave it.
inline QApplication& App() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    if (const char* runtime = ::getenv("XDG_RUNTIME_DIR"); runtime == nullptr || *runtime == 0) {
        std::string t = (std::filesystem::temp_directory_path() / "drovi-run-XXXXXX").string();
        if (::mkdtemp(t.data()) != nullptr) {
            ::setenv("XDG_RUNTIME_DIR", t.c_str(), 1);
            Sweep::Add(t);
        }
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static int argc = 1;
    static char name[] = "drovi_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    Prompts::InstallCoreHooks();
    return *app;
}

/// Runs the event loop until `done` or a generous limit; the result of `done`.
template <class F>
bool SpinUntil(F done, int limitMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

/// Runs the event loop for `ms` milliseconds.
inline void Spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// \brief A temporary application folder (Bin/, Main/, Download/) with its
/// own system and runtime folders; the environment points at them while the
/// object lives. With `withConfig` Bin/ gets the staged configuration files
/// (Config.xml, Title.xml, cnmarc.xml, Qorp.ini) of build/app.
class TempAppFolder {
public:
    explicit TempAppFolder(bool withConfig = true) {
        std::string t = (std::filesystem::temp_directory_path() / "drovi-test-XXXXXX").string();
        root_ = ::mkdtemp(t.data());
        app_ = root_ / "app";
        for (const char* sub : {"app/Bin", "app/Main", "app/Download", "sys", "run"})
            std::filesystem::create_directories(root_ / sub);
        ::chmod((root_ / "run").c_str(), 0700);
        if (withConfig) {
            const std::filesystem::path staged =
                std::filesystem::path(OSTREL_BUILD_APP_DIR) / "Bin";
            for (const char* f : {"Config.xml", "Title.xml", "cnmarc.xml", "Qorp.ini"}) {
                std::error_code ec;
                std::filesystem::copy_file(staged / f, app_ / "Bin" / f, ec);
            }
        }
        Set("OSTREL_APP_DIR", app_);
        Set("OSTREL_SYSTEM_DIR", root_ / "sys");
        Set("XDG_RUNTIME_DIR", root_ / "run");
    }
    ~TempAppFolder() {
        for (auto& [name, old] : saved_) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ec;
        std::filesystem::permissions(app_ / "Bin", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        const bool browserStorage = std::filesystem::exists(root_ / "sys" / "WebEngine", ec);
        std::filesystem::remove_all(root_, ec);
        // The browser engine finishes writing its storage a moment after its
        // profile is gone: sweep until the folder stays gone for a while.
        if (browserStorage && QCoreApplication::instance() != nullptr) {
            QElapsedTimer total;
            total.start();
            QElapsedTimer quiet;
            quiet.start();
            while (total.elapsed() < 5000 && quiet.elapsed() < 500) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                if (std::filesystem::exists(root_, ec)) {
                    std::filesystem::remove_all(root_, ec);
                    quiet.restart();
                }
            }
        }
        Sweep::Add(root_);
    }
    TempAppFolder(const TempAppFolder&) = delete;
    TempAppFolder& operator=(const TempAppFolder&) = delete;

    /// The application folder.
    const std::filesystem::path& path() const { return app_; }
    std::filesystem::path bin() const { return app_ / "Bin"; }
    const std::filesystem::path& root() const { return root_; }

private:
    void Set(const char* name, const std::filesystem::path& value) {
        const char* old = ::getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(name, value.c_str(), 1);
    }

    std::filesystem::path root_;
    std::filesystem::path app_;
    std::map<std::string, std::optional<std::string>> saved_;
};

/// One prompt as the service saw it.
struct SeenPrompt {
    PromptKind kind;
    QString caption;
    QString text;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

/// \brief Answers every prompt while it lives and records what was asked.
/// Queued answers are used first, in order; then information and error boxes
/// get OK, questions No, input boxes and dialogs Cancel. `onDialog`, when
/// set, takes dialogs (fill the fields, click buttons, answer). `whileOpen`,
/// when set, runs for every prompt before it is answered, as events that
/// come while a box is open do.
class PromptLog {
public:
    PromptLog() {
        previous_ = Prompts::SetAnswerer([this](const Prompt& p) { return Take(p); });
    }
    ~PromptLog() { Prompts::SetAnswerer(previous_); }
    PromptLog(const PromptLog&) = delete;
    PromptLog& operator=(const PromptLog&) = delete;

    void Queue(QMessageBox::StandardButton button, const QString& text = {}) {
        std::lock_guard lock(mutex_);
        answers_.push_back(PromptAnswer{button, text});
    }

    std::vector<SeenPrompt> Seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<QString> Texts() const {
        std::vector<QString> texts;
        for (const SeenPrompt& p : Seen())
            texts.push_back(p.text);
        return texts;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

    std::function<PromptAnswer(const Prompt&)> onDialog;
    std::function<void(const Prompt&)> whileOpen;

private:
    PromptAnswer Take(const Prompt& p) {
        std::function<PromptAnswer(const Prompt&)> dialogHandler;
        std::function<void(const Prompt&)> open;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(SeenPrompt{p.kind, p.caption, p.text, p.defaultButton});
            open = whileOpen;
        }
        if (open)
            open(p);
        {
            std::lock_guard lock(mutex_);
            if (!answers_.empty()) {
                PromptAnswer a = answers_.front();
                answers_.pop_front();
                return a;
            }
            dialogHandler = onDialog;
        }
        if (p.kind == PromptKind::Dialog && dialogHandler)
            return dialogHandler(p);
        switch (p.kind) {
            case PromptKind::Question:
                return {QMessageBox::No, {}};
            case PromptKind::Input:
            case PromptKind::Dialog:
                return {QMessageBox::Cancel, {}};
            default:
                return {QMessageBox::Ok, {}};
        }
    }

    mutable std::mutex mutex_;
    std::deque<PromptAnswer> answers_;
    std::vector<SeenPrompt> seen_;
    PromptAnswerer previous_;
};

/// \brief Watches the real message boxes shown while it lives, as a user
/// meets them. The first is noted and handed to `act` (press a key, end
/// what it asks about ...); when it is still open 3 s later it is closed
/// with No and counted as left open. Every later box is noted and closed
/// with OK.
class BoxWatch {
public:
    explicit BoxWatch(std::function<void(QMessageBox&)> act) : act_(std::move(act)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start();
    }
    BoxWatch(const BoxWatch&) = delete;
    BoxWatch& operator=(const BoxWatch&) = delete;

    QString firstText;     ///< empty until a box was shown
    QString firstDefault;  ///< the first box's default button ("none" without one)
    bool leftOpen = false;
    std::vector<QString> laterTexts;

private:
    void Look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == first_)
            return;
        if (!seenFirst_) {
            seenFirst_ = true;
            first_ = box;
            firstText = box->text();
            firstDefault =
                box->defaultButton() ? box->defaultButton()->text() : QStringLiteral("none");
            QTimer::singleShot(3000, box, [this, box] {
                leftOpen = true;
                box->done(QMessageBox::No);
            });
            act_(*box);
            return;
        }
        laterTexts.push_back(box->text());
        box->done(QMessageBox::Ok);
    }

    std::function<void(QMessageBox&)> act_;
    QTimer timer_;
    bool seenFirst_ = false;
    QPointer<QMessageBox> first_;
};

/// \brief Renders a widget (shown offscreen) into a PNG file.
inline bool RenderToPng(QWidget& widget, const std::filesystem::path& file) {
    return widget.grab().save(QString::fromStdString(file.string()), "PNG");
}

// A TCP server on 127.0.0.1 that takes connections and never answers, until
// it lets go: a download or a Z39.50 connection to it stays waiting.
class SilentServer {
public:
    SilentServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection())
                held_.push_back(s);
        });
    }
    quint16 Port() const { return server_.serverPort(); }
    QString Url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(server_.serverPort()).arg(path);
    }
    bool Connected() const { return !held_.empty(); }
    void LetGo() {
        for (QTcpSocket* s : held_)
            s->abort();
    }

private:
    QTcpServer server_;
    std::vector<QTcpSocket*> held_;  // children of the server
};

}  // namespace drovi::testing
