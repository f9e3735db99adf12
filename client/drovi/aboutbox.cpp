/*
 * Builds the about dialog in its constructor: an icon beside three lines of text in a sunken
 * panel, with a centred button below. The labels and the button are created without a parent, and
 * the layouts hand them to the panel or the dialog, which then delete them.
 */
#include "client/drovi/aboutbox.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace drovi {

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent),
      ProgramIcon(new QLabel),
      ProductName(new QLabel(QStringLiteral("Ostrel采访系统"))),
      Version(new QLabel(QStringLiteral("V1.0"))),
      Copyright(new QLabel(QStringLiteral("2008"))),
      OKButton(new QPushButton(QStringLiteral("确  定"))) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    ProductName->setObjectName(QStringLiteral("ProductName"));
    Version->setObjectName(QStringLiteral("Version"));
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    QFont labels(QStringLiteral("SimSun"));
    // A size in pixels keeps the text the same height whatever the screen's point scaling.
    labels.setPixelSize(12);
    for (QLabel* l : {ProductName, Version, Copyright})
        l->setFont(labels);
    ProgramIcon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    ProgramIcon->setFixedSize(32, 32);
    ProgramIcon->setScaledContents(true);

    auto* panel = new QFrame(this);
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // Has no parent yet; inside->addLayout below places it and its labels under the panel.
    auto* texts = new QVBoxLayout;
    texts->addWidget(ProductName);
    texts->addWidget(Version);
    texts->addWidget(Copyright);
    auto* inside = new QHBoxLayout(panel);
    inside->addWidget(ProgramIcon, 0, Qt::AlignTop);
    inside->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    // Equal stretches on both sides keep the button in the middle at any width.
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    // The stretch factor gives extra height to the panel, not to the button row.
    layout->addWidget(panel, 1);
    layout->addLayout(buttons);
    resize(340, 143);
    // accept hides the dialog and sets its result; it does not delete the object.
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace drovi
