/*
 * Builds the form that asks for a provider and a batch, and ends it through accept() or reject().
 * The caller fills it with SetProviders before running it and reads the two input widgets
 * afterwards. Nothing here checks or clears what was typed, so the same dialog can be run again
 * with its entries intact.
 */
#include "client/drovi/downopt.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace drovi {

TfmDownOpt::TfmDownOpt(QWidget* parent)
    : QDialog(parent),
      cbxProvider(new QComboBox),
      edtOrderSerial(new QLineEdit),
      btnConfirm(new QPushButton(QStringLiteral("确   定"))),
      btnExit(new QPushButton(QStringLiteral("取   消"))) {
    setObjectName(QStringLiteral("fmDownOpt"));
    setWindowTitle(QStringLiteral("新建下载"));
    cbxProvider->setObjectName(QStringLiteral("cbxProvider"));
    // A provider outside the list can be typed too, so the caller cannot assume that the text
    // matches an offered name.
    cbxProvider->setEditable(true);
    edtOrderSerial->setObjectName(QStringLiteral("edtOrderSerial"));
    btnConfirm->setObjectName(QStringLiteral("btnConfirm"));
    btnExit->setObjectName(QStringLiteral("btnExit"));
    // Neither button answers Enter or Escape by itself.
    btnConfirm->setAutoDefault(false);
    btnExit->setAutoDefault(false);

    auto* panel = new QFrame(this);
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* grid = new QGridLayout(panel);
    grid->addWidget(new QLabel(QStringLiteral("供应商：")), 0, 0);
    grid->addWidget(cbxProvider, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("批号：")), 1, 0);
    grid->addWidget(edtOrderSerial, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnConfirm);
    buttons->addWidget(btnExit);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel, 1);
    layout->addLayout(buttons);
    resize(396, 158);
    connect(btnConfirm, &QPushButton::clicked, this, &TfmDownOpt::btnConfirmClick);
    connect(btnExit, &QPushButton::clicked, this, &TfmDownOpt::btnExitClick);
}

void TfmDownOpt::SetProviders(const QStringList& names) {
    cbxProvider->clear();
    cbxProvider->addItems(names);
    // Adding items to an empty box selects the first by itself, so -1 must follow: one name gives
    // index 0, none or three give -1.
    cbxProvider->setCurrentIndex(names.size() == 1 ? 0 : -1);
}

void TfmDownOpt::btnConfirmClick() {
    // Set before accept(), so the flag is already right for whatever reacts to the dialog's end.
    Cancelled = false;
    accept();
}

void TfmDownOpt::btnExitClick() {
    Cancelled = true;
    reject();
}

}  // namespace drovi
