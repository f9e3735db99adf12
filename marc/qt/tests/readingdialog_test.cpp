// The reading dialog driven through its controls, offscreen.
#include "marc/qt/readingdialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <fstream>

#include "platform/fsutil.h"
#include "platform/profile.h"
#include "platform/tests/temp_dir.h"

namespace ravelt::pinyin {
namespace {

namespace fs = std::filesystem;

// Made once and never destroyed: Qt's own objects may outlive the tests.
QApplication& App() {
    // QApplication takes argc by reference and goes on using argv, so both have to live as long as
    // the application object; static storage gives them that.
    static int argc = 1;
    static char name[] = "pinyin_dialog_tests";
    static char* argv[] = {name, nullptr};
    platform::testing::UseOwnRuntimeDir();
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Each test gets a fresh object of this class, and with it a new directory and an empty message
// list. The message sink outlasts a test, which is why TearDown resets it.
class ReadingDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // The lambda holds `this`, so the sink must not stay in place once the fixture is gone.
        ReadingDialog::SetMessageSink([this](const QString& m) { messages_ << m; });
    }
    void TearDown() override { ReadingDialog::SetMessageSink({}); }
    fs::path Ini() const { return dir_ / "pinyin.ini"; }
    void WriteIni(const std::string& text) { std::ofstream(Ini(), std::ios::binary) << text; }
    std::u16string Value(std::u16string_view key) const {
        return platform::profile::GetString(Ini(), u"行", key, u"<none>");
    }
    // Position 3 counts from 0: 中 is 0, 国 1, 银 2, 行 3. The phrase has a second 行 at 5, so the
    // character alone would not tell which one is asked about. Among the readings hang has index 1
    // and heng index 2.
    Question Hang(std::u16string subfield = u"200$a", bool surname = false) const {
        return {u"行", {u"xing", u"hang", u"heng"}, u"中国银行分行",
                3,     std::move(subfield),         surname,
                Ini()};
    }
    template <typename T>
    static T* Control(QDialog& d, const char* id) {
        // The search is by object name among all descendants, and a control of another class under
        // the same name is not found.
        T* w = d.findChild<T*>(QString::fromLatin1(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    static void Click(QDialog& d, const char* id) {
        QTest::mouseClick(Control<QPushButton>(d, id), Qt::LeftButton);
    }

    // Stands before dir_ because members are initialised in declaration order and dir_ binds to
    // this object's path.
    platform::testing::TempDir temp_;
    const fs::path& dir_ = temp_.path();
    QStringList messages_;
};

TEST_F(ReadingDialogTest, OpensOnThePriorReadingAndStoresWhatOkIsTickedFor) {
    // The two keys differ on purpose: the dialog must open on the prior value hang, index 1, and
    // leave 9029 clear because hang is not the ! value.
    WriteIni("[行]\nprior=hang\n!=xing\n");
    ReadingDialog d(Hang());
    EXPECT_EQ(d.windowTitle(), "请选择下列多音字的读音");
    EXPECT_EQ(Control<QLabel>(d, "9020")->text(), "行");
    EXPECT_EQ(Control<QLabel>(d, "9021")->text(), "中国银<行>分行");
    EXPECT_EQ(Control<QLineEdit>(d, "9016")->text(), "中国银行分行");
    EXPECT_EQ(Control<QLabel>(d, "9026")->text(), "当前子字段：200$a");
    EXPECT_FALSE(Control<QPushButton>(d, "9022")->isEnabled()) << "not a surname position";
    EXPECT_EQ(Control<QComboBox>(d, "9024")->currentText(), "hang");
    EXPECT_FALSE(Control<QCheckBox>(d, "9029")->isChecked());
    // Selecting the default reading ticks "choose automatically".
    Control<QComboBox>(d, "9024")->setCurrentIndex(0);
    EXPECT_TRUE(Control<QCheckBox>(d, "9029")->isChecked());
    Control<QComboBox>(d, "9024")->setCurrentIndex(1);

    // Three ticked boxes lead to three results checked below: a key named after the subfield
    // 200$a, the ! key changed from xing to hang, and alwaysFirst in the answer.
    Control<QCheckBox>(d, "9025")->setChecked(true);
    Control<QCheckBox>(d, "9029")->setChecked(true);
    Control<QCheckBox>(d, "9027")->setChecked(true);
    Click(d, "1");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.answer().verdict, Verdict::kOk);
    EXPECT_EQ(d.answer().reading, u"hang");
    EXPECT_TRUE(d.answer().alwaysFirst);
    EXPECT_EQ(Value(u"prior"), u"hang");
    EXPECT_EQ(Value(u"200$a"), u"hang");
    EXPECT_EQ(Value(u"!"), u"hang");
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(ReadingDialogTest, PhrasesSurnamesAndEmptyReadings) {
    ReadingDialog d(Hang(u"701$a", true));
    Control<QComboBox>(d, "9024")->setCurrentIndex(1);
    Control<QLineEdit>(d, "9016")->setText("银行");
    Click(d, "9019");
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_EQ(messages_[0], "汉字 <行> 在短语 <银行; >中读音为 <hang> 配置完毕");
    EXPECT_EQ(Control<QLineEdit>(d, "9028")->text(), "银行;");
    // Taken after the first save, so that the second click on the same phrase can be shown to give
    // a message and leave the file byte for byte as it was.
    const std::string before = platform::fsutil::ReadFile(Ini(), 1 << 16).value_or("");
    Click(d, "9019");
    EXPECT_EQ(messages_.last(), "该短语的读音已经在配置中定义");
    EXPECT_EQ(platform::fsutil::ReadFile(Ini(), 1 << 16).value_or(""), before);
    // The list ends a phrase with a semicolon, as in 银行; above, so a phrase with one inside could
    // not be told from two phrases.
    Control<QLineEdit>(d, "9016")->setText("银;行");
    Click(d, "9019");
    EXPECT_EQ(messages_.last(), "分号被用做格式符号，所以指定的短语中不能包含分号");

    ASSERT_TRUE(Control<QPushButton>(d, "9022")->isEnabled());
    Click(d, "9022");
    EXPECT_EQ(Value(u"Surname"), u"hang");

    // An empty reading keeps the dialog open with its message.
    d.show();
    // The clicks so far reached the controls of a dialog that was not on show. It is shown now
    // because isVisible has to tell a dialog kept open from a closed one.
    Control<QComboBox>(d, "9024")->setEditText("");
    Click(d, "1");
    EXPECT_EQ(messages_.last(), "请选择正确的读音，或者按取消不给该字加拼音");
    EXPECT_TRUE(d.isVisible());
    Click(d, "3");
    EXPECT_EQ(d.answer().verdict, Verdict::kStop);
    EXPECT_EQ(Value(u"prior"), u"<none>") << "Stop writes nothing";
}

TEST_F(ReadingDialogTest, TheConversionAsksThroughTheDialogLoadedOnFirstNeed) {
    // With no asker set, Convert has to bring up the dialog by itself; this test makes no
    // ReadingDialog.
    SetAsker({});
    // Answer the dialog once it is up: choose "heng".
    QTimer::singleShot(0, [] {
        std::function<void()> answer;
        answer = [&answer] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                QTimer::singleShot(20, answer);
                return;
            }
            dialog->findChild<QComboBox*>("9024")->setCurrentIndex(2);
            QTest::mouseClick(dialog->findChild<QPushButton*>("1"), Qt::LeftButton);
        };
        answer();
    });
    bool first = false;
    // Convert returns only after the dialog is answered, so the answer had to be queued
    // beforehand; it runs in the dialog's event loop. The reading comes back capitalised as Heng
    // but is stored as heng.
    EXPECT_EQ(Convert(0, u"行", u"", Ini(), first), u"Heng");
    EXPECT_EQ(Value(u"prior"), u"heng");

    // Cancel leaves the character out.
    QTimer::singleShot(0, [] {
        std::function<void()> cancel;
        cancel = [&cancel] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                QTimer::singleShot(20, cancel);
                return;
            }
            QTest::mouseClick(dialog->findChild<QPushButton*>("2"), Qt::LeftButton);
        };
        cancel();
    });
    // The stored prior=heng does not spare the question: the cancelled 行 adds nothing, and 中 gives
    // Zhong with no second answer queued.
    EXPECT_EQ(Convert(0, u"行中", u"", Ini(), first), u"Zhong");
}

// The dialog comes up over the window the user is in without belonging to
// it: that window (a progress form its work frees, say) may go away while the
// dialog is open, and the dialog stays until it is answered.
TEST_F(ReadingDialogTest, TheDialogComesUpOverTheActiveWindowAndOutlivesIt) {
    SetAsker({});
    auto* form = new QWidget(nullptr, Qt::Window);
    form->setGeometry(300, 200, 380, 63);
    form->show();
    form->activateWindow();
    // The dialog is expected over the active window, so the form has to be active before Convert
    // starts.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    QWindow* const formWindow = form->windowHandle();
    bool over = false;
    bool outlived = false;
    QTimer::singleShot(0, [&] {
        QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; });
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        over = dialog->windowHandle()->transientParent() == formWindow;
        // Becomes null if the dialog is destroyed along with the form, so the check below can
        // record false instead of reading a dead object.
        const QPointer<QDialog> open(dialog);
        delete form;
        QApplication::processEvents();
        outlived = open && open->isVisible();
        if (open)
            QTest::mouseClick(open->findChild<QPushButton*>("2"), Qt::LeftButton);
    });
    bool first = false;
    EXPECT_EQ(Convert(0, u"行", u"", Ini(), first), u"");
    EXPECT_TRUE(over);
    EXPECT_TRUE(outlived);
}

}  // namespace
}  // namespace ravelt::pinyin
