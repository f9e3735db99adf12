// Window handles and messages between threads of one process.
//
// A window registers a sink and gets an int32 handle from a per-process
// table; handles are never 0 and are not reused while the table has room for
// new ones. Post hands a message to the sink and returns at once (the sink
// queues it for its own thread); Send waits for the sink's answer. After
// Unregister, posts to the handle are dropped and report false.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::messages {

using Handle = int32_t;

struct Message {
    uint32_t msg = 0;
    intptr_t wParam = 0;
    intptr_t lParam = 0;
};

/// The first number free for the system's private messages (WM_USER).
inline constexpr uint32_t kUser = 0x0400;

/// \brief What a window gives the table. Both functions may be called from any
/// thread, also while the sink is being unregistered.
class Sink {
public:
    virtual ~Sink() = default;
    /// \brief Takes a posted message. Must not block: queue it for the
    /// window's own thread.
    virtual void Deliver(const Message& m) = 0;
    /// \brief Handles a sent message and returns its result; may block until
    /// the window's thread has handled it. The default delivers and returns 0.
    virtual intptr_t Dispatch(const Message& m) {
        Deliver(m);
        return 0;
    }
};

/// \brief A sink that keeps posted messages in a queue for a thread without
/// an event loop of its own; Take waits for the next one.
class QueueSink : public Sink {
public:
    void Deliver(const Message& m) override;
    /// \brief The oldest queued message, waiting up to `timeout` for one.
    std::optional<Message> Take(std::chrono::milliseconds timeout);
    /// \brief Everything queued so far, oldest first.
    std::deque<Message> Drain();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Message> queue_;
};

/// \brief Adds a sink to the table and returns its new handle.
Handle Register(std::shared_ptr<Sink> sink);

/// \brief Removes a handle; later posts to it are dropped. Unknown handles are
/// ignored.
void Unregister(Handle handle);

/// \brief True while the handle is registered (IsWindow).
bool IsValid(Handle handle);

/// \brief PostMessage: thread-safe and never blocking. False for an unknown
/// handle (the message is dropped).
bool Post(Handle handle, uint32_t msg, intptr_t wParam, intptr_t lParam);

/// \brief SendMessage: the sink's answer, or 0 for an unknown handle.
intptr_t Send(Handle handle, uint32_t msg, intptr_t wParam, intptr_t lParam);

}  // namespace platform::messages
