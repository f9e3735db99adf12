// The reading dialog: asks which reading a character with several readings
// takes, and stores the user's settings for it in pinyin.ini.
#pragma once

#include <QDialog>
#include <functional>

#include "marc/pinyin.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ravelt::pinyin {

class ReadingDialog : public QDialog {
    Q_OBJECT
public:
    explicit ReadingDialog(const Question& question, QWidget* parent = nullptr);

    /// \brief What the user answered (valid once the dialog has closed).
    const Answer& answer() const { return answer_; }

    /// \brief Where the dialog's messages go; empty: a message box with OK.
    static void SetMessageSink(std::function<void(const QString&)> sink);

private:
    void Message(const std::u16string& text);
    void SelectionChanged();
    void AcceptReading();
    void StopAll();
    void SavePhrase();
    void SaveSurname();
    std::u16string Reading() const;

    Question question_;
    CharacterSettings settings_;
    Answer answer_;
    QComboBox* readings_ = nullptr;
    QLineEdit* phrase_ = nullptr;
    QLineEdit* phraseList_ = nullptr;
    QCheckBox* holdForSubfield_ = nullptr;
    QCheckBox* makeDefault_ = nullptr;
    QCheckBox* alwaysFirst_ = nullptr;
};

}  // namespace ravelt::pinyin
