// TDragAndDropOLE: makes a widget accept text dragged from other programs and
// hands each dropped text to OnDrop. Text is plain text, or the address of a
// URL dragged from a browser; a drag of local files only is refused. The
// text is cut at its first NUL. OnDrop runs after the drop has returned, so
// the dragging program never waits for a dialog the handler shows.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QDragMoveEvent;
class QMimeData;
class QWidget;

namespace drovi {

/// \brief The text a drag carries, or nullopt when it carries none (or only
/// local files).
std::optional<QString> DroppableText(const QMimeData& data);

class TDragAndDropOLE : public QObject {
    Q_OBJECT
public:
    using DropEvent = std::function<void(TDragAndDropOLE& sender, const QString& text)>;

    /// \throws std::invalid_argument when `owner` is not a widget.
    explicit TDragAndDropOLE(QObject* owner);
    /// Stops accepting drops on the owner.
    ~TDragAndDropOLE() override;

    void SetOnDrop(DropEvent handler) { onDrop_ = std::move(handler); }
    QWidget* Owner() const { return owner_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AnswerDrag(QDragMoveEvent& e) const;
    void Deliver(const QString& text);

    QPointer<QWidget> owner_;
    bool wasAccepting_ = false;
    bool enterAccepted_ = false;
    DropEvent onDrop_;
};

}  // namespace drovi
