/*
 * Filters the owner widget's drag events and turns an accepted drop into one queued call of the
 * handler. The verdict reached when a drag enters is kept in a member and answers the moves and
 * the drop that follow. The text itself is read again from the drop's own data.
 */
#include "client/drovi/droptarget.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <stdexcept>

#include "client/drovi/prompts.h"

namespace drovi {

std::optional<QString> DroppableText(const QMimeData& data) {
    const QList<QUrl> urls = data.urls();
    if (!urls.isEmpty()) {
        // One address that is not local is enough to let the list through: a file plus a web link
        // passes, two files do not.
        bool allLocal = true;
        for (const QUrl& url : urls)
            allLocal = allLocal && url.isLocalFile();
        if (allLocal)
            return std::nullopt;
    }
    // A URL list has a text form too: its addresses, one a line.
    if (!data.hasText())
        return std::nullopt;
    QString text = data.text();
    // "ab", NUL, "cd" becomes "ab"; a leading NUL leaves an empty string, which still counts as
    // text.
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

TDragAndDropOLE::TDragAndDropOLE(QObject* owner) : owner_(qobject_cast<QWidget*>(owner)) {
    if (!owner_)
        throw std::invalid_argument("The DragAndDropOLE's Owner must be a TWinControl");
    wasAccepting_ = owner_->acceptDrops();
    owner_->setAcceptDrops(true);
    owner_->installEventFilter(this);
}

TDragAndDropOLE::~TDragAndDropOLE() {
    // The guarded pointer is null once the widget is gone, and then there is nothing to restore.
    if (owner_) {
        owner_->removeEventFilter(this);
        owner_->setAcceptDrops(wasAccepting_);
    }
}

bool TDragAndDropOLE::eventFilter(QObject* watched, QEvent* event) {
    if (watched != owner_)
        return false;
    switch (event->type()) {
        case QEvent::DragEnter: {
            auto* e = static_cast<QDragEnterEvent*>(event);
            // Decided once per drag; each new enter overwrites it, so a leave need not reset it.
            enterAccepted_ = e->mimeData() && DroppableText(*e->mimeData()).has_value();
            AnswerDrag(*e);
            return true;
        }
        case QEvent::DragMove:
            AnswerDrag(*static_cast<QDragMoveEvent*>(event));
            return true;
        case QEvent::DragLeave:
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            std::optional<QString> text;
            if (enterAccepted_ && e->mimeData())
                text = DroppableText(*e->mimeData());
            if (!text) {
                e->ignore();
                return true;
            }
            // Copy, not move, so the source has no reason to delete its text.
            e->setDropAction(Qt::CopyAction);
            e->accept();
            // The handler may show a dialog: it runs once the drop has returned.
            QMetaObject::invokeMethod(
                this, [this, t = *text] { Deliver(t); }, Qt::QueuedConnection);
            return true;
        }
        default:
            return false;
    }
}

void TDragAndDropOLE::AnswerDrag(QDragMoveEvent& e) const {
    // The copy cursor while the drag carries text, the no-drop cursor otherwise.
    if (enterAccepted_) {
        e.setDropAction(Qt::CopyAction);
        e.accept();
    } else {
        e.ignore();
    }
}

// Called from the event loop, through which no exception may escape, so a handler's failure ends
// in a box here.
void TDragAndDropOLE::Deliver(const QString& text) {
    if (!onDrop_)
        return;
    try {
        onDrop_(*this, text);
    } catch (const std::exception& e) {
        Prompts::Error(QString::fromUtf8(e.what()), QStringLiteral("错误"));
    }
}

}  // namespace drovi
