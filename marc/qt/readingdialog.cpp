/*
 * Shows the question about one character as a modal dialog and returns the user's decision.
 * RaveltAskReading is the way in from the toolkit: it checks that a dialog can be shown, runs it
 * and copies out the answer. The buttons that end the dialog set answer_ before closing it, and
 * the caller relies on that value, not on the dialog's result code. Saving a phrase or a surname
 * writes to the ini file at once and leaves the dialog open, so those settings remain even if the
 * user then cancels.
 */
#include "marc/qt/readingdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "platform/qt/overwindow.h"

namespace ravelt::pinyin {
namespace {

QString Q(const std::u16string& s) {
    return QString::fromStdU16String(s);
}

std::u16string U(const QString& s) {
    return s.toStdU16String();
}

bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
    return Q(a).compare(Q(b), Qt::CaseInsensitive) == 0;
}

// One sink serves all dialogs of the process. It has no lock, so it belongs to the GUI thread like
// the dialogs themselves.
std::function<void(const QString&)>& Sink() {
    static std::function<void(const QString&)> sink;
    return sink;
}

QFrame* Line(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

void ReadingDialog::SetMessageSink(std::function<void(const QString&)> sink) {
    Sink() = std::move(sink);
}

ReadingDialog::ReadingDialog(const Question& question, QWidget* parent)
    : QDialog(parent), question_(question), settings_(question.ini, question.character) {
    setWindowTitle(QStringLiteral("请选择下列多音字的读音"));
    setFont(QFont(QStringLiteral("SimSun"), 9));

    auto* big = new QLabel(Q(question.character), this);
    big->setObjectName(QStringLiteral("9020"));
    QFont bigFont = big->font();
    bigFont.setPixelSize(32);
    bigFont.setWeight(QFont::Thin);
    big->setFont(bigFont);
    big->setAlignment(Qt::AlignCenter);
    big->setStyleSheet(QStringLiteral("color: #0000FF"));

    auto* context = new QLabel(Q(Context(question.text, question.position, true)), this);
    context->setObjectName(QStringLiteral("9021"));

    readings_ = new QComboBox(this);
    readings_->setObjectName(QStringLiteral("9024"));
    // The user may type a reading the table does not list, so code that needs the reading takes
    // the current text, not the index.
    readings_->setEditable(true);
    for (const std::u16string& r : question.readings)
        readings_->addItem(Q(r));

    // Prefilled with up to seven characters around the one in question, without the "<" and ">"
    // marks, because this text is what gets stored and later compared.
    phrase_ = new QLineEdit(Q(Context(question.text, question.position, false)), this);
    phrase_->setObjectName(QStringLiteral("9016"));
    auto* savePhrase = new QPushButton(QStringLiteral("保存在此短语中读音"), this);
    savePhrase->setObjectName(QStringLiteral("9019"));

    auto* subfield = new QLabel(QStringLiteral("当前子字段：%1").arg(Q(question.subfieldId)), this);
    subfield->setObjectName(QStringLiteral("9026"));
    auto* surname = new QPushButton(QStringLiteral("保存姓氏读音"), this);
    surname->setObjectName(QStringLiteral("9022"));
    // ChooseFromSettings looks at the stored surname reading only in a surname position, so saving
    // one is offered only there.
    surname->setEnabled(question.surnamePosition);
    holdForSubfield_ = new QCheckBox(QStringLiteral("同一子字段保持此读音"), this);
    holdForSubfield_->setObjectName(QStringLiteral("9025"));

    phraseList_ = new QLineEdit(this);
    phraseList_->setObjectName(QStringLiteral("9028"));
    phraseList_->setReadOnly(true);
    makeDefault_ =
        new QCheckBox(QStringLiteral("除了在其他读音已配置的短语以外，自动选择此读音"), this);
    makeDefault_->setObjectName(QStringLiteral("9029"));
    alwaysFirst_ = new QCheckBox(QStringLiteral("不能从配置自动加拼音的一直选第一个读音"), this);
    alwaysFirst_->setObjectName(QStringLiteral("9027"));

    auto* ok = new QPushButton(QStringLiteral("确  定"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取　消"), this);
    cancel->setObjectName(QStringLiteral("2"));
    auto* stop = new QPushButton(QStringLiteral("停　止"), this);
    stop->setObjectName(QStringLiteral("3"));

    auto* grid = new QGridLayout;
    grid->addWidget(big, 0, 0, 2, 1);
    grid->addWidget(context, 0, 1);
    grid->addWidget(readings_, 1, 1);
    grid->addWidget(phrase_, 2, 0);
    grid->addWidget(savePhrase, 2, 1);
    grid->addWidget(subfield, 3, 0);
    grid->addWidget(surname, 3, 1);
    grid->addWidget(holdForSubfield_, 4, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(stop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(Line(this));
    layout->addWidget(phraseList_);
    layout->addWidget(makeDefault_);
    layout->addWidget(Line(this));
    layout->addWidget(alwaysFirst_);
    layout->addLayout(buttons);

    // Follows changes of the selected entry, not each typed letter; while the user types, the
    // phrase list and the default box still show the entry selected before.
    connect(readings_, &QComboBox::currentIndexChanged, this, [this] { SelectionChanged(); });
    connect(ok, &QPushButton::clicked, this, [this] { AcceptReading(); });
    connect(cancel, &QPushButton::clicked, this, [this] {
        answer_ = {Verdict::kCancel, {}, false};
        reject();
    });
    connect(stop, &QPushButton::clicked, this, [this] { StopAll(); });
    connect(savePhrase, &QPushButton::clicked, this, [this] { SavePhrase(); });
    connect(surname, &QPushButton::clicked, this, [this] { SaveSurname(); });

    // The reading chosen last time, else the first one.
    const std::u16string prior = settings_.Prior();
    // Stays 0 if there is no earlier choice or if it was typed by hand and is not among the
    // table's readings.
    int selected = 0;
    for (int i = 0; i < readings_->count(); ++i) {
        if (!prior.empty() && U(readings_->itemText(i)) == prior)
            selected = i;
    }
    readings_->setCurrentIndex(selected);
    // Called directly because adding the first item already made index 0 current; setting 0 again
    // emits no signal, and the phrase list and default box would stay unfilled.
    SelectionChanged();
}

void ReadingDialog::Message(const std::u16string& text) {
    // With a sink installed no message box opens, so nothing waits for a click.
    if (Sink()) {
        Sink()(Q(text));
        return;
    }
    QMessageBox::information(this, windowTitle(), Q(text), QMessageBox::Ok);
}

std::u16string ReadingDialog::Reading() const {
    std::u16string r = U(readings_->currentText());
    // The same limit as for readings in the ini file. SavePhrase and SaveSurname of the settings
    // do not shorten the reading themselves, so it has to happen here.
    if (r.size() > 15)
        r.resize(15);
    return r;
}

void ReadingDialog::SelectionChanged() {
    // No entry is selected, for instance with an empty list, so there is no reading whose settings
    // could be shown.
    if (readings_->currentIndex() < 0) {
        phraseList_->clear();
        makeDefault_->setChecked(false);
        return;
    }
    const std::u16string reading = U(readings_->currentText());
    phraseList_->setText(Q(settings_.PhraseList(reading)));
    // The box shows what is stored. AcceptReading passes its state back, so clearing it for the
    // current default removes that default.
    makeDefault_->setChecked(!reading.empty() && EqualsNoCase(reading, settings_.Default()));
}

void ReadingDialog::AcceptReading() {
    const std::u16string reading = Reading();
    const std::u16string message = settings_.SaveChoice(
        reading, holdForSubfield_->isChecked(), question_.subfieldId, makeDefault_->isChecked());
    // A message means the reading was empty and nothing was stored. The dialog stays open for
    // another try.
    if (!message.empty()) {
        Message(message);
        return;
    }
    answer_ = {Verdict::kOk, reading, alwaysFirst_->isChecked()};
    accept();
}

void ReadingDialog::StopAll() {
    answer_ = {Verdict::kStop, {}, false};
    // Closes by accept() although nothing is saved; only the verdict tells Stop from OK.
    accept();
}

void ReadingDialog::SavePhrase() {
    std::u16string phrase = U(phrase_->text());
    // With the ";" added, an entry takes at most 14 units. As lists over 256 are refused, the
    // longest becomes 270, within the 511 read back, and 13 is also short enough for PhraseMatches
    // to compare the whole phrase.
    if (phrase.size() > 13)
        phrase.resize(13);
    Message(settings_.SavePhrase(Reading(), phrase));
    // Reads the list again so that the new phrase appears in the box below.
    SelectionChanged();
}

void ReadingDialog::SaveSurname() {
    // Silent on success, unlike SavePhrase, which reports success too.
    if (const std::u16string message = settings_.SaveSurname(Reading()); !message.empty())
        Message(message);
}

}  // namespace ravelt::pinyin

// The entry the toolkit looks up when it loads this library on first need.
// 0 when no dialog can be shown here: no Qt application, or not its thread.
extern "C" __attribute__((visibility("default"))) int RaveltAskReading(
    const ravelt::pinyin::Question* question, ravelt::pinyin::Answer* answer) {
    // No exception may leave this C entry, since the caller reaches it through a plain function
    // pointer. A failure becomes 0, and the conversion goes on with the first reading.
    try {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        // Qt widgets may be used only on the application's thread, so a conversion on a worker
        // thread is not asked about. The null test on app must come before app->thread().
        if (!app || !question || !answer || QThread::currentThread() != app->thread())
            return 0;
        // Over the window the user is in, belonging to none: that window may
        // go away while the dialog is open.
        ravelt::pinyin::ReadingDialog dialog(*question);
        platform::qt::ComeUpOver(dialog, QApplication::activeWindow());
        // Blocks in a nested event loop until the dialog closes. The result code is dropped
        // because answer() holds the verdict.
        dialog.exec();
        *answer = dialog.answer();
        return 1;
    } catch (...) {
        return 0;
    }
}
