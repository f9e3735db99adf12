// TfmInputBox: the one-line input box ("请输入"). Confirming an empty text
// counts as cancelled, and so does closing the box any other way.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace drovi {

class TfmInputBox : public QDialog {
    Q_OBJECT
public:
    explicit TfmInputBox(QWidget* parent = nullptr);

    QLineEdit* edtInput;
    QPushButton* btnConfirm;
    QPushButton* btnCancel;

    QString Text;
    bool Cancelled = true;

    void btnConfirmClick();
    void btnCancelClick();
};

}  // namespace drovi
