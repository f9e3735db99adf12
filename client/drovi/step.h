// TfmStep: the progress form of a long command; its caller sets the caption,
// the bar and the label.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

namespace drovi {

class TfmStep : public QWidget {
    Q_OBJECT
public:
    explicit TfmStep(QWidget* parent = nullptr);

    QProgressBar* barProcess;
    QLabel* lbInfo;
};

}  // namespace drovi
