#include "client/drovi/step.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace drovi {

TfmStep::TfmStep(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      barProcess(new QProgressBar),
      lbInfo(new QLabel(QStringLiteral("正在查重："))) {
    setObjectName(QStringLiteral("fmStep"));
    barProcess->setObjectName(QStringLiteral("barProcess"));
    lbInfo->setObjectName(QStringLiteral("lbInfo"));
    barProcess->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(barProcess);
    layout->addWidget(lbInfo);
    resize(380, 63);
}

}  // namespace drovi
