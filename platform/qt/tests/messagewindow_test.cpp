/*
 * Checks how messages from other threads reach a MessageWindow. The main thread owns the window
 * and runs its event loop through SpinUntil, while workers post or send. A post can be joined
 * before the loop runs; a send cannot, because it waits for that loop.
 */
#include "platform/qt/messagewindow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <thread>

#include "platform/qt/tests/event_loop.h"

namespace msg = platform::messages;
using platform::qt::MessageWindow;

namespace {

using platform::testing::App;
using platform::testing::SpinUntil;

TEST(MessageWindow, PostFromAnotherThreadArrivesOnTheGuiThread) {
    App();
    MessageWindow window;
    std::atomic<int> calls{0};
    QThread* seenOn = nullptr;
    msg::Message seen;
    window.setHandler([&](const msg::Message& m) {
        seenOn = QThread::currentThread();
        seen = m;
        ++calls;
        return intptr_t{0};
    });
    int signals_ = 0;
    // The signal follows the handler within the same handleMessage() call, so by the time
    // SpinUntil sees calls at 1, this slot has run too.
    QObject::connect(&window, &MessageWindow::received, [&](quint32 m, qintptr w, qintptr l) {
        EXPECT_EQ(m, msg::kUser + 3);
        EXPECT_EQ(w, 11);
        EXPECT_EQ(l, -1);
        ++signals_;
    });

    bool posted = false;
    std::thread worker([&] { posted = msg::Post(window.handle(), msg::kUser + 3, 11, -1); });
    // The join needs no event loop, as Post only queues; the handler first runs in SpinUntil
    // below.
    worker.join();
    EXPECT_TRUE(posted);
    ASSERT_TRUE(SpinUntil([&] { return calls == 1; }));
    EXPECT_EQ(seenOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(seen.wParam, 11);
    EXPECT_EQ(signals_, 1);
}

TEST(MessageWindow, SendWaitsForTheGuiThreadsAnswer) {
    App();
    MessageWindow window;
    window.setHandler([](const msg::Message& m) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        return m.wParam * 2;
    });
    EXPECT_EQ(msg::Send(window.handle(), msg::kUser, 5, 0), 10);  // same thread: direct

    // -1 marks "no answer yet"; the handler returns 21 * 2 = 42, so the two cannot be confused.
    std::atomic<intptr_t> answer{-1};
    std::thread worker([&] { answer = msg::Send(window.handle(), msg::kUser, 21, 0); });
    ASSERT_TRUE(SpinUntil([&] { return answer != -1; }));
    worker.join();
    EXPECT_EQ(answer, 42);
}

TEST(MessageWindow, ClosedWindowDropsLatePostsAndReleasesSenders) {
    App();
    auto window = std::make_unique<MessageWindow>();
    const msg::Handle h = window->handle();
    int calls = 0;
    // A handled message would return at least 1, so an answer of 0 can only come from the closing
    // of the window.
    window->setHandler([&](const msg::Message&) { return intptr_t{++calls}; });
    EXPECT_TRUE(msg::Post(h, msg::kUser, 0, 0));  // queued, never handled

    std::atomic<intptr_t> answer{-1};
    std::thread sender([&] { answer = msg::Send(h, msg::kUser, 0, 0); });
    // Give the sender time to queue its send, then close the window. Should
    // it not have queued yet, it finds the handle gone: the answer is 0 in
    // both orders, so the test does not depend on this pause.
    QElapsedTimer t;
    t.start();
    // Yields without processing events, so the post and the send stay queued until the window is
    // destroyed.
    while (t.elapsed() < 200)
        std::this_thread::yield();
    window.reset();
    sender.join();
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(msg::Post(h, msg::kUser, 0, 0));
    // Gives a leftover event the chance to reach the handler before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

}  // namespace
