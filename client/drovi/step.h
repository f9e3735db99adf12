// TfmStep: the progress form of a long command; its caller sets the caption,
// the bar and the label. It keeps one size, and opens centred on the main
// window and above it.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

namespace drovi {

class TfmStep : public QWidget {
    Q_OBJECT
public:
    /// The form's client size.
    static constexpr int kWidth = 380;
    static constexpr int kHeight = 63;

    /// \brief `owner` is the window the form opens on; without one it opens
    /// on the main window.
    explicit TfmStep(QWidget* owner = nullptr);

    void setVisible(bool visible) override;

    QProgressBar* barProcess;
    QLabel* lbInfo;

private:
    /// Places the form centred on its owner and keeps it above the owner.
    void PlaceOnOwner();

    QWidget* owner_;
    bool placed_ = false;
};

}  // namespace drovi
