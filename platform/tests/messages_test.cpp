#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace msg = platform::messages;
using namespace std::chrono_literals;

namespace {

// Answers a sent message with wParam + lParam on the calling thread.
class AddingSink : public msg::QueueSink {
public:
    intptr_t Dispatch(const msg::Message& m) override { return m.wParam + m.lParam; }
};

TEST(Messages, PostReachesTheSinkInOrderFromManyThreads) {
    auto sink = std::make_shared<msg::QueueSink>();
    const msg::Handle h = msg::Register(sink);
    ASSERT_NE(h, 0);
    EXPECT_TRUE(msg::IsValid(h));

    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([h, t] {
            for (int i = 0; i < kEach; ++i)
                ASSERT_TRUE(msg::Post(h, msg::kUser + 1, t, i));
        });
    }
    for (auto& th : threads)
        th.join();
    std::vector<int> lastSeen(kThreads, -1);
    int count = 0;
    for (const auto& m : sink->Drain()) {
        EXPECT_EQ(m.msg, msg::kUser + 1);
        EXPECT_EQ(m.lParam, lastSeen[m.wParam] + 1) << "per-thread order is kept";
        lastSeen[m.wParam] = static_cast<int>(m.lParam);
        ++count;
    }
    EXPECT_EQ(count, kThreads * kEach);
    msg::Unregister(h);
}

TEST(Messages, UnregisteredHandlesDropLatePostsAndAreNotReused) {
    auto sink = std::make_shared<msg::QueueSink>();
    const msg::Handle h = msg::Register(sink);
    msg::Unregister(h);
    EXPECT_FALSE(msg::IsValid(h));
    EXPECT_FALSE(msg::Post(h, msg::kUser, 1, 2));
    EXPECT_EQ(msg::Send(h, msg::kUser, 1, 2), 0);
    EXPECT_TRUE(sink->Drain().empty());
    msg::Unregister(h);  // twice is harmless

    const msg::Handle again = msg::Register(sink);
    EXPECT_NE(again, h);
    EXPECT_FALSE(msg::Post(0, msg::kUser, 0, 0));
    EXPECT_FALSE(msg::Post(-5, msg::kUser, 0, 0));
    EXPECT_EQ(msg::Register(nullptr), 0);
    msg::Unregister(again);
}

TEST(Messages, SendReturnsTheAnswerAndQueueWaits) {
    auto sink = std::make_shared<AddingSink>();
    const msg::Handle h = msg::Register(sink);
    EXPECT_EQ(msg::Send(h, msg::kUser, 40, 2), 42);

    EXPECT_FALSE(sink->Take(10ms).has_value());
    std::thread late([h] {
        std::this_thread::sleep_for(20ms);
        msg::Post(h, msg::kUser + 7, 0, 0);
    });
    const auto m = sink->Take(5s);
    late.join();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->msg, msg::kUser + 7);
    msg::Unregister(h);
}

TEST(Messages, UnregisterWhilePostingIsSafe) {
    std::atomic<bool> stop{false};
    std::set<msg::Handle> seen;
    std::atomic<msg::Handle> current{0};
    std::thread poster([&] {
        while (!stop)
            msg::Post(current.load(), msg::kUser, 0, 0);
    });
    for (int i = 0; i < 200; ++i) {
        auto sink = std::make_shared<msg::QueueSink>();
        const msg::Handle h = msg::Register(sink);
        EXPECT_TRUE(seen.insert(h).second);
        current = h;
        msg::Unregister(h);
    }
    stop = true;
    poster.join();
}

}  // namespace
