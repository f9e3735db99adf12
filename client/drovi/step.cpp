#include "client/drovi/step.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "client/drovi/prompts.h"
#include "platform/qt/overwindow.h"

namespace drovi {

// A tool window without a maximise box: the size never changes.
TfmStep::TfmStep(QWidget* owner)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      barProcess(new QProgressBar),
      lbInfo(new QLabel(QStringLiteral("正在查重："))),
      owner_(owner) {
    setObjectName(QStringLiteral("fmStep"));
    barProcess->setObjectName(QStringLiteral("barProcess"));
    lbInfo->setObjectName(QStringLiteral("lbInfo"));
    barProcess->setTextVisible(false);
    barProcess->setFixedHeight(18);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 6);
    layout->setSpacing(6);
    layout->addWidget(barProcess);
    layout->addWidget(lbInfo);
    setFixedSize(kWidth, kHeight);
}

void TfmStep::setVisible(bool visible) {
    if (visible && !placed_)
        PlaceOnOwner();
    QWidget::setVisible(visible);
}

void TfmStep::PlaceOnOwner() {
    QWidget* owner = owner_ ? owner_->window() : Prompts::MainWindow();
    if (owner == nullptr)
        return;
    placed_ = true;
    // The owner's window stays below this one (a transient window), whatever
    // the window manager does with the stay-on-top hint.
    platform::qt::ComeUpOver(*this, owner);
    const QRect area = owner->frameGeometry();
    move(area.center() - QPoint(kWidth / 2, kHeight / 2));
}

}  // namespace drovi
