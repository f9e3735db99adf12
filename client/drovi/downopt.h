// TfmDownOpt: the new-download dialog (provider and batch). Closing it any
// way but "确   定" counts as cancelled.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace drovi {

class TfmDownOpt : public QDialog {
    Q_OBJECT
public:
    explicit TfmDownOpt(QWidget* parent = nullptr);

    QComboBox* cbxProvider;
    QLineEdit* edtOrderSerial;
    QPushButton* btnConfirm;
    QPushButton* btnExit;

    bool Cancelled = true;

    void btnConfirmClick();
    void btnExitClick();
};

}  // namespace drovi
