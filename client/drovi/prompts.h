// The client's prompt service: every message box, question, input box and
// modal dialog of the client goes through here. Without an answerer the box
// is shown to the user; tests install an answerer that reads each prompt
// (kind, caption, text) and answers it, so nothing waits for a person.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace drovi {

enum class PromptKind {
    Information,  // "提示" boxes, ShowInfo
    Question,     // Yes / No questions owned by the main window
    Error,        // error boxes (the module loader's)
    Warning,
    Input,   // the one-line input box
    Dialog,  // any other modal dialog (options, new download, About)
};

class PromptWithdrawal;

struct Prompt {
    PromptKind kind = PromptKind::Information;
    QString caption;
    QString text;
    QPointer<QWidget> owner;
    /// Question: the button Enter presses; NoButton leaves it to the box (Yes).
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    /// Question: set when the asker may take it back while it is open.
    QPointer<PromptWithdrawal> withdrawal;
    QString input;             // Input: the text the box starts with
    QPointer<QDialog> dialog;  // Dialog: the dialog about to run
};

struct PromptAnswer {
    /// Ok, Yes, No, Cancel ... For a dialog: Ok counts as accepted.
    QMessageBox::StandardButton button = QMessageBox::Ok;
    /// Input: the entered text.
    QString text;
};

/// Lets the asker take back a question that stopped holding while it was
/// open: the box closes unanswered.
class PromptWithdrawal : public QObject {
    Q_OBJECT
public:
    void Withdraw();
    bool Withdrawn() const { return withdrawn_; }
signals:
    void withdrawn();

private:
    bool withdrawn_ = false;
};

/// An answerer takes the prompt instead of the user.
using PromptAnswerer = std::function<PromptAnswer(const Prompt&)>;

class Prompts {
public:
    /// \brief An information box (information icon, OK).
    static void Info(const QString& text, const QString& caption = QStringLiteral("提示"),
                     QWidget* owner = nullptr);
    /// \brief An error box (error icon, OK).
    static void Error(const QString& text, const QString& caption, QWidget* owner = nullptr);
    /// \brief A warning box (warning icon, OK).
    static void Warning(const QString& text, const QString& caption, QWidget* owner = nullptr);
    /// \brief A question with Yes and No (question icon); true for Yes.
    static bool Ask(const QString& text, const QString& caption = QStringLiteral("确认"),
                    QWidget* owner = nullptr);
    /// \brief A question with Yes and No whose default button is
    /// `defaultButton`, and that `withdrawal` may take back while it is
    /// open: nullopt then (whatever an answerer said), else true for Yes.
    static std::optional<bool> AskWithdrawable(const QString& text, const QString& caption,
                                               QWidget* owner,
                                               QMessageBox::StandardButton defaultButton,
                                               PromptWithdrawal& withdrawal);
    /// \brief The one-line input box; nullopt when cancelled or left empty.
    static std::optional<QString> Input(const QString& caption, const QString& initial = {},
                                        QWidget* owner = nullptr);
    /// \brief Runs a modal dialog (exec); an answerer may fill the dialog's
    /// fields and answer in its place (Ok = accepted). Returns QDialog's result.
    static int Exec(QDialog& dialog);

    /// \brief Runs a command handler; an error that escapes it is shown in an
    /// error box (caption "采访系统") and the window goes on. False when it failed.
    static bool Guard(const std::function<void()>& command, QWidget* owner = nullptr);

    /// \brief Replaces the answerer (empty: show boxes to the user again) and
    /// returns the previous one. Thread-safe.
    static PromptAnswerer SetAnswerer(PromptAnswerer answerer);

    /// \brief The client's main window while it is shown; null otherwise.
    static QWidget* MainWindow();

    /// \brief Routes the record core's ShowInfo through Info. Call once on the
    /// GUI thread after the application object exists.
    static void InstallCoreHooks();

private:
    static std::optional<PromptAnswer> Answer(const Prompt& prompt);
    static QMessageBox::StandardButton Box(QMessageBox::Icon icon, const QString& text,
                                           const QString& caption, QWidget* owner,
                                           QMessageBox::StandardButtons buttons, PromptKind kind);
    /// The box for `prompt`, with its default button and its withdrawal
    /// (which closes it with NoButton); what an answerer says instead.
    static QMessageBox::StandardButton Box(QMessageBox::Icon icon, const Prompt& prompt,
                                           QMessageBox::StandardButtons buttons);
};

}  // namespace drovi
