// The Qt side of window messages: a QObject that owns a window handle and
// receives the messages posted or sent to it as events on its own thread.
#pragma once

#include <QEvent>
#include <QObject>
#include <functional>
#include <memory>

#include "platform/messages.h"

namespace platform::qt {

/// \brief The event that carries a posted message to its window.
class MessageEvent : public QEvent {
public:
    explicit MessageEvent(const messages::Message& m);
    static QEvent::Type EventType();
    const messages::Message& message() const { return message_; }

private:
    messages::Message message_;
};

class WindowSink;

/// \brief A window for messages. It registers a handle on construction and
/// unregisters it on destruction, so late posts are dropped. Messages are
/// handled on the thread the object lives in: by the handler when one is set
/// (its result answers a send), and by the `received` signal.
class MessageWindow : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<intptr_t(const messages::Message&)>;

    explicit MessageWindow(QObject* parent = nullptr);
    ~MessageWindow() override;

    messages::Handle handle() const { return handle_; }
    void setHandler(Handler handler) { handler_ = std::move(handler); }

signals:
    void received(quint32 msg, qintptr wParam, qintptr lParam);

protected:
    bool event(QEvent* e) override;

private:
    friend class WindowSink;
    intptr_t handleMessage(const messages::Message& m);

    std::shared_ptr<WindowSink> sink_;
    messages::Handle handle_ = 0;
    Handler handler_;
};

}  // namespace platform::qt
