/*
 * Maps integer handles to message sinks in one process-wide table and passes messages on to them.
 * Post and Send look up the handle under the table's lock but call the sink after that lock is
 * released. The shared_ptr they hold keeps the sink alive through the call even when it is
 * unregistered meanwhile, and the sink may itself use the table. QueueSink stores messages under a
 * mutex of its own until a reader takes them.
 */
#include "platform/messages.h"

#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace platform::messages {
namespace {

class Table {
public:
    Handle Add(std::shared_ptr<Sink> sink) {
        std::lock_guard lock(mutex_);
        // Handles count up so that a late post to a closed window does not
        // reach a newer one; after wrapping, numbers still in use are skipped.
        for (;;) {
            // The first handle is 1, and after 2147483647 the count returns to 1, so 0 stays free
            // to mean "no handle".
            next_ = next_ == std::numeric_limits<Handle>::max() ? 1 : next_ + 1;
            if (!sinks_.contains(next_))
                break;
        }
        sinks_.emplace(next_, std::move(sink));
        return next_;
    }

    void Remove(Handle h) {
        // A sink's destructor may call back into the table, which would deadlock if it ran while
        // mutex_ is held.
        std::shared_ptr<Sink> last;
        {
            std::lock_guard lock(mutex_);
            auto it = sinks_.find(h);
            if (it == sinks_.end())
                return;
            last = std::move(it->second);
            sinks_.erase(it);
        }
        // `last` may be the final owner: it is released outside the lock.
    }

    std::shared_ptr<Sink> Find(Handle h) {
        std::lock_guard lock(mutex_);
        auto it = sinks_.find(h);
        return it == sinks_.end() ? nullptr : it->second;
    }

private:
    std::mutex mutex_;
    Handle next_ = 0;
    std::unordered_map<Handle, std::shared_ptr<Sink>> sinks_;
};

Table& TheTable() {
    static Table table;
    return table;
}

}  // namespace

void QueueSink::Deliver(const Message& m) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(m);
    }
    ready_.notify_one();
}

std::optional<Message> QueueSink::Take(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The queue is tested before the first wait, so a message already there is returned at once,
    // even with a timeout of zero.
    if (!ready_.wait_for(lock, timeout, [this] { return !queue_.empty(); }))
        return std::nullopt;
    Message m = queue_.front();
    queue_.pop_front();
    return m;
}

std::deque<Message> QueueSink::Drain() {
    std::lock_guard lock(mutex_);
    return std::exchange(queue_, {});
}

Handle Register(std::shared_ptr<Sink> sink) {
    if (!sink)
        return 0;
    return TheTable().Add(std::move(sink));
}

void Unregister(Handle handle) {
    TheTable().Remove(handle);
}

bool IsValid(Handle handle) {
    return TheTable().Find(handle) != nullptr;
}

bool Post(Handle handle, uint32_t msg, intptr_t wParam, intptr_t lParam) {
    const std::shared_ptr<Sink> sink = TheTable().Find(handle);
    if (!sink)
        return false;
    sink->Deliver(Message{msg, wParam, lParam});
    return true;
}

intptr_t Send(Handle handle, uint32_t msg, intptr_t wParam, intptr_t lParam) {
    const std::shared_ptr<Sink> sink = TheTable().Find(handle);
    if (!sink)
        return 0;
    return sink->Dispatch(Message{msg, wParam, lParam});
}

}  // namespace platform::messages
