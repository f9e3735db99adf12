// TfmDownOpt: the new-download dialog (provider and batch). Closing it any
// way but "确   定" counts as cancelled.
#pragma once

#include <QDialog>
#include <QStringList>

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

    /// \brief Offers the providers, in order. The box starts empty, so a
    /// quick confirm never files an order under a provider nobody chose;
    /// only a single provider is chosen in advance.
    void SetProviders(const QStringList& names);

    void btnConfirmClick();
    void btnExitClick();
};

}  // namespace drovi
