/*
 * Puts the client's questions and messages to the user through one gate. A request is packed into
 * a Prompt and first offered to the installed answerer; only when that gives no answer does a real
 * box or dialog open and block until it is closed. The answerer is shared state behind a mutex,
 * while the rest of a request lives on the caller's stack for as long as the call lasts.
 * InstallCoreHooks sends the core's own messages down the same path, moving them to the GUI thread
 * first.
 */
#include "client/drovi/prompts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QInputDialog>
#include <QMetaObject>
#include <QThread>
#include <QWidget>
#include <mutex>

#include "client/core/bom.h"
#include "client/core/qt/uihooks.h"
#include "client/drovi/inputbox.h"
#include "platform/qt/overwindow.h"

namespace drovi {
namespace {

std::mutex g_answererMutex;
// Read and replaced only under g_answererMutex; empty means that real boxes are shown.
PromptAnswerer g_answerer;

// Keeps a box centred on its owner's window while the box is open: that
// window may still be being placed (maximised by the window manager at
// start) after the box came up.
class CentredOnOwner : public QObject {
public:
    // With a null owner window_ stays null, no filter is installed and the box stays where it was
    // first placed.
    CentredOnOwner(QWidget& box, QWidget* owner)
        : box_(box), window_(owner ? owner->window() : nullptr) {
        if (window_)
            window_->installEventFilter(this);
    }
    // window_ is a QPointer, so it reads null here when the window was destroyed while the box was
    // open.
    ~CentredOnOwner() override {
        if (window_)
            window_->removeEventFilter(this);
    }
    CentredOnOwner(const CentredOnOwner&) = delete;
    CentredOnOwner& operator=(const CentredOnOwner&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && box_.isVisible() &&
            (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
            // Centres frame on frame, title bars included: a 200x100 box over a 1000x800 window at
            // (0,0) gets the centre (499,399) and so the top left corner (400,350).
            QRect frame = box_.frameGeometry();
            frame.moveCenter(window_->frameGeometry().center());
            box_.move(frame.topLeft());
        }
        // The event is only watched; returning true would keep the window from handling its own
        // move or resize.
        return false;
    }

private:
    QWidget& box_;
    QPointer<QWidget> window_;
};

// The window a box comes up over: its owner, or, for a box asked for without
// one, the window the user is in rather than the middle of the screen (the
// main window, between a window that closed and the next one the window
// manager makes active). The box belongs to neither (see ComeUpOver): the
// window the user is in may be one that goes away while the box is open, as
// the check's progress form does when the check ends.
QWidget* Over(QWidget* owner) {
    if (owner)
        return owner;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return Prompts::MainWindow();
}

QString ToQString(std::u16string_view s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// Finds the window by its object name among the visible top-level windows; null before it is shown
// or while it is hidden, and a box then has no window to come up over.
QWidget* Prompts::MainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("fmIndex") && w->isVisible())
            return w;
    }
    return nullptr;
}

PromptAnswerer Prompts::SetAnswerer(PromptAnswerer answerer) {
    std::lock_guard lock(g_answererMutex);
    // After the swap the parameter holds the former answerer, which is returned so that the caller
    // can put it back later.
    std::swap(g_answerer, answerer);
    return answerer;
}

std::optional<PromptAnswer> Prompts::Answer(const Prompt& prompt) {
    PromptAnswerer answerer;
    {
        // Copied under the lock but called outside it: an answerer that opens another prompt or
        // calls SetAnswerer would otherwise lock a non-recursive mutex twice.
        std::lock_guard lock(g_answererMutex);
        answerer = g_answerer;
    }
    if (!answerer)
        return std::nullopt;
    return answerer(prompt);
}

QMessageBox::StandardButton Prompts::Box(QMessageBox::Icon icon, const QString& text,
                                         const QString& caption, QWidget* owner,
                                         QMessageBox::StandardButtons buttons, PromptKind kind) {
    Prompt prompt;
    prompt.kind = kind;
    prompt.caption = caption;
    prompt.text = text;
    prompt.owner = owner;
    return Box(icon, prompt, buttons);
}

QMessageBox::StandardButton Prompts::Box(QMessageBox::Icon icon, const Prompt& prompt,
                                         QMessageBox::StandardButtons buttons) {
    if (auto answer = Answer(prompt))
        return answer->button;
    QMessageBox box(icon, prompt.caption, prompt.text, buttons);
    QWidget* over = Over(prompt.owner);
    platform::qt::ComeUpOver(box, over);
    if (prompt.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(prompt.defaultButton);
    if (prompt.withdrawal) {
        // Done with NoButton, a value that no button of the box has, ends exec() below. The box is
        // the connection's context, so a withdrawal after it is gone calls nothing.
        QObject::connect(prompt.withdrawal.data(), &PromptWithdrawal::withdrawn, &box,
                         [&box] { box.done(QMessageBox::NoButton); });
    }
    // Declared after the box and so destroyed before it, which takes the filter off the window
    // while box_ is still valid.
    const CentredOnOwner centred(box, over);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void Prompts::Info(const QString& text, const QString& caption, QWidget* owner) {
    Box(QMessageBox::Information, text, caption, owner, QMessageBox::Ok, PromptKind::Information);
}

void Prompts::Error(const QString& text, const QString& caption, QWidget* owner) {
    Box(QMessageBox::Critical, text, caption, owner, QMessageBox::Ok, PromptKind::Error);
}

void Prompts::Warning(const QString& text, const QString& caption, QWidget* owner) {
    Box(QMessageBox::Warning, text, caption, owner, QMessageBox::Ok, PromptKind::Warning);
}

bool Prompts::Ask(const QString& text, const QString& caption, QWidget* owner) {
    return Box(QMessageBox::Question, text, caption, owner, QMessageBox::Yes | QMessageBox::No,
               PromptKind::Question) == QMessageBox::Yes;
}

void PromptWithdrawal::Withdraw() {
    if (withdrawn_)
        return;
    // Set before the signal, because AskWithdrawable reads the flag once the signal has closed its
    // box; a second call emits nothing.
    withdrawn_ = true;
    emit withdrawn();
}

// True for Yes, false for another answer, nullopt when the question was taken back before or while
// it was open.
std::optional<bool> Prompts::AskWithdrawable(const QString& text, const QString& caption,
                                             QWidget* owner,
                                             QMessageBox::StandardButton defaultButton,
                                             PromptWithdrawal& withdrawal) {
    Prompt prompt;
    prompt.kind = PromptKind::Question;
    prompt.caption = caption;
    prompt.text = text;
    prompt.owner = owner;
    prompt.defaultButton = defaultButton;
    prompt.withdrawal = &withdrawal;
    // A signal sent before the box exists reaches nobody, so without this check a question already
    // withdrawn would still open and wait.
    if (withdrawal.Withdrawn())
        return std::nullopt;
    const QMessageBox::StandardButton button =
        Box(QMessageBox::Question, prompt, QMessageBox::Yes | QMessageBox::No);
    // Taken back while it was open: what was answered answers another question.
    if (withdrawal.Withdrawn())
        return std::nullopt;
    return button == QMessageBox::Yes;
}

std::optional<QString> Prompts::Input(const QString& caption, const QString& initial,
                                      QWidget* owner) {
    Prompt prompt;
    prompt.kind = PromptKind::Input;
    prompt.caption = caption;
    prompt.owner = owner;
    prompt.input = initial;
    if (auto answer = Answer(prompt)) {
        // An answerer's Ok with an empty text counts as a cancelled input, as does any button
        // other than Ok.
        if (answer->button != QMessageBox::Ok || answer->text.isEmpty())
            return std::nullopt;
        return answer->text;
    }
    TfmInputBox box;
    platform::qt::ComeUpOver(box, Over(owner));
    box.setWindowTitle(caption);
    box.edtInput->setText(initial);
    box.exec();
    if (box.Cancelled)
        return std::nullopt;
    return box.Text;
}

int Prompts::Exec(QDialog& dialog) {
    Prompt prompt;
    prompt.kind = PromptKind::Dialog;
    prompt.caption = dialog.windowTitle();
    prompt.owner = dialog.parentWidget();
    prompt.dialog = &dialog;
    if (auto answer = Answer(prompt)) {
        const bool ok = answer->button == QMessageBox::Ok || answer->button == QMessageBox::Yes;
        // Sets the result code alone, so a caller that reads result() finds the same as after
        // exec(); the dialog is not shown and emits neither accepted nor rejected.
        dialog.setResult(ok ? QDialog::Accepted : QDialog::Rejected);
        return dialog.result();
    }
    return dialog.exec();
}

// True when the command ran to its end. An exception stops here and becomes an error box, since Qt
// does not support exceptions thrown through its event loop.
bool Prompts::Guard(const std::function<void()>& command, QWidget* owner) {
    QString failure;
    try {
        command();
        return true;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("未知错误");
    }
    Error(failure, QStringLiteral("采访系统"), owner);
    return false;
}

void Prompts::InstallCoreHooks() {
    core::qt::InstallUiHooks();
    core::SetShowInfoHook([](std::u16string_view text, std::u16string_view caption) {
        const QString t = ToQString(text);
        const QString c = ToQString(caption);
        auto* app = QCoreApplication::instance();
        // On the GUI thread the box is opened directly: a blocking queued call to the caller's own
        // thread would wait for itself forever.
        if (!app || QThread::currentThread() == app->thread()) {
            Info(t, c);
            return;
        }
        // Boxes live on the GUI thread only; a caller elsewhere waits there.
        QMetaObject::invokeMethod(
            app, [t, c] { Info(t, c); }, Qt::BlockingQueuedConnection);
    });
}

}  // namespace drovi
