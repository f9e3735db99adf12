/*
 * Turns posted and sent messages into Qt events on the window's own thread. The registered
 * WindowSink is the entry point for other threads: Deliver queues a MessageEvent and returns,
 * while Dispatch queues a SendEvent and blocks on its future, or calls the window directly when
 * already on its thread. MessageWindow::event() leads both kinds to handleMessage(). The sink's
 * mutex guards its window pointer, so destruction cannot overlap with the queueing of an event.
 */
#include "platform/qt/messagewindow.h"

#include <QCoreApplication>
#include <QThread>
#include <exception>
#include <future>
#include <mutex>

namespace platform::qt {
namespace msg = platform::messages;

namespace {

// Carries a sent message across threads; the sender waits on the promise,
// which is answered with 0 when the window goes away first.
class SendEvent : public QEvent {
public:
    SendEvent(const msg::Message& m, std::shared_ptr<std::promise<intptr_t>> answer)
        : QEvent(Type()), message(m), answer_(std::move(answer)) {}
    // Qt deletes a posted event after delivery or along with its receiver, so a waiting sender is
    // released in both cases. The flag prevents a second set_value, which would throw.
    ~SendEvent() override {
        if (!answered_)
            answer_->set_value(0);
    }
    void Answer(intptr_t result) {
        answer_->set_value(result);
        answered_ = true;
    }
    static QEvent::Type Type() {
        // Registered once, on first use; creating and recognising events must use the same number.
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    const msg::Message message;

private:
    std::shared_ptr<std::promise<intptr_t>> answer_;
    bool answered_ = false;
};

}  // namespace

// Holds the window while it exists; Detach (from the window's destructor)
// makes every later call a no-op, also on other threads.
class WindowSink : public msg::Sink {
public:
    explicit WindowSink(MessageWindow* window) : window_(window) {}

    void Detach() {
        std::lock_guard lock(mutex_);
        window_ = nullptr;
    }

    void Deliver(const msg::Message& m) override {
        std::lock_guard lock(mutex_);
        // Posting under the lock keeps the window alive meanwhile, since its destructor has to
        // pass through Detach. Qt takes ownership of the event.
        if (window_)
            QCoreApplication::postEvent(window_, new MessageEvent(m));
    }

    intptr_t Dispatch(const msg::Message& m) override {
        std::future<intptr_t> result;
        {
            std::unique_lock lock(mutex_);
            if (!window_)
                return 0;
            // Waiting here for an event on the window's own thread would deadlock, so the handler
            // is called directly.
            if (window_->thread() == QThread::currentThread()) {
                MessageWindow* w = window_;
                // The mutex is not recursive: a handler that posts to this window or destroys it
                // would otherwise block on itself.
                lock.unlock();
                return w->handleMessage(m);
            }
            auto answer = std::make_shared<std::promise<intptr_t>>();
            result = answer->get_future();
            QCoreApplication::postEvent(window_, new SendEvent(m, std::move(answer)));
        }
        // Waits outside the lock, or Detach could never run to release this sender. There is no
        // timeout: the window's thread must process events or destroy the window.
        return result.get();
    }

private:
    std::mutex mutex_;
    MessageWindow* window_;
};

MessageEvent::MessageEvent(const msg::Message& m) : QEvent(EventType()), message_(m) {}

QEvent::Type MessageEvent::EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

MessageWindow::MessageWindow(QObject* parent)
    : QObject(parent), sink_(std::make_shared<WindowSink>(this)) {
    handle_ = msg::Register(sink_);
}

MessageWindow::~MessageWindow() {
    // Unregistering turns away new calls by handle; Detach then stops those that already hold the
    // sink.
    msg::Unregister(handle_);
    sink_->Detach();
    // Events still queued for this object are discarded by QObject.
}

intptr_t MessageWindow::handleMessage(const msg::Message& m) {
    // Stays 0 when no handler is set or the handler throws, in which case the signal is not
    // emitted either. If a slot of the signal throws, the handler's result is still returned.
    intptr_t result = 0;
    try {
        if (handler_)
            result = handler_(m);
        emit received(m.msg, m.wParam, m.lParam);
    } catch (const std::exception& e) {
        qWarning("message %u: %s", m.msg, e.what());
    } catch (...) {
        qWarning("message %u: unknown exception", m.msg);
    }
    return result;
}

bool MessageWindow::event(QEvent* e) {
    if (e->type() == MessageEvent::EventType()) {
        handleMessage(static_cast<MessageEvent*>(e)->message());
        return true;
    }
    if (e->type() == SendEvent::Type()) {
        auto* s = static_cast<SendEvent*>(e);
        s->Answer(handleMessage(s->message));
        return true;
    }
    return QObject::event(e);
}

}  // namespace platform::qt
