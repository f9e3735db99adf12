/*
 * Builds the input dialog and turns the way it ends into two results, Text and Cancelled, which
 * the caller reads afterwards. The buttons' clicked signals lead to the two handlers that set
 * them.
 */
#include "client/drovi/inputbox.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace drovi {

TfmInputBox::TfmInputBox(QWidget* parent)
    : QDialog(parent),
      edtInput(new QLineEdit(this)),
      btnConfirm(new QPushButton(QStringLiteral("确  定"), this)),
      btnCancel(new QPushButton(QStringLiteral("取  消"), this)) {
    setWindowTitle(QStringLiteral("请输入"));
    setObjectName(QStringLiteral("fmInputBox"));
    edtInput->setObjectName(QStringLiteral("edtInput"));
    btnConfirm->setObjectName(QStringLiteral("btnConfirm"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // As the default button it is also pressed by Enter in the edit.
    btnConfirm->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnConfirm);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edtInput);
    layout->addLayout(buttons);
    resize(223, 78);
    connect(btnConfirm, &QPushButton::clicked, this, &TfmInputBox::btnConfirmClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfmInputBox::btnCancelClick);
}

void TfmInputBox::btnConfirmClick() {
    Cancelled = false;
    Text = edtInput->text();
    // An empty text still ends in accept(), so exec() reports Accepted; only Cancelled tells that
    // nothing was entered.
    if (Text.isEmpty())
        Cancelled = true;
    accept();
}

void TfmInputBox::btnCancelClick() {
    Cancelled = true;
    Text.clear();
    reject();
}

}  // namespace drovi
