/*
 * Runs ClassServer on real sockets in a temporary folder, with a second thread playing the sending
 * process. SendToClass blocks until it is answered, so it runs on that thread while the main
 * thread spins the event loop that serves it. The tests cover the way of a result back to the
 * sender and what listen() does with a path already in use.
 */
#include "platform/qt/classserver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <thread>

#include "platform/classchannel.h"
#include "platform/qt/messagewindow.h"
#include "platform/qt/tests/event_loop.h"
#include "platform/tests/temp_dir.h"

namespace channel = platform::classchannel;
namespace msg = platform::messages;
using namespace std::chrono_literals;
using platform::qt::ClassServer;
using platform::qt::MessageWindow;

namespace {

using platform::testing::App;
using platform::testing::SpinUntil;

TEST(ClassServer, AnotherProcessesSendIsHandledOnTheGuiThread) {
    App();
    platform::testing::TempDir dir;
    const auto path = dir / "DroviIndex_2008.wnd";
    MessageWindow window;
    QThread* handledOn = nullptr;
    window.setHandler([&](const msg::Message& m) {
        handledOn = QThread::currentThread();
        // Only the expected number gives 1, so the result also shows that 0x9980 crossed the
        // socket intact.
        return static_cast<intptr_t>(m.msg == 0x9980 ? 1 : -1);
    });
    ClassServer server;
    ASSERT_TRUE(server.listen(path, window.handle())) << server.errorString().toStdString();

    std::atomic<int> state{0};
    std::optional<int64_t> result;
    std::thread sender([&] {
        result = channel::SendToClass(path, {0x9980, 0, 0}, 30s);
        state = 1;
    });
    // Spinning must come before join(): the sender cannot finish until this thread has handled its
    // request.
    ASSERT_TRUE(SpinUntil([&] { return state == 1; }));
    sender.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(handledOn, QCoreApplication::instance()->thread());

    // The first server is still listening on the path, so the probe in listen() refuses the
    // second.
    ClassServer second;
    EXPECT_FALSE(second.listen(path, window.handle())) << "one live window per class";
}

TEST(ClassServer, ReplacesAStaleSocketAndClosedWindowsAnswerZero) {
    App();
    platform::testing::TempDir dir;
    const auto path = dir / "Stale.wnd";
    {
        ClassServer dead;
        ASSERT_TRUE(dead.listen(path, 0));
    }
    // An ordinary empty file takes the place of the socket, so the path exists but nobody answers
    // on it.
    platform::testing::WriteBytes(path, "");  // left behind
    auto window = std::make_unique<MessageWindow>();
    // The number is kept after its window is gone, so the server forwards to an unregistered
    // handle.
    const msg::Handle h = window->handle();
    window.reset();
    ClassServer server;
    ASSERT_TRUE(server.listen(path, h)) << server.errorString().toStdString();
    std::atomic<bool> done{false};
    std::optional<int64_t> result;
    std::thread sender([&] {
        result = channel::SendToClass(path, {0x9980, 0, 0}, 30s);
        done = true;
    });
    ASSERT_TRUE(SpinUntil([&] { return done.load(); }));
    sender.join();
    // An empty optional would not equal 0, so this proves that an answer really came back.
    EXPECT_EQ(result, 0);
}

}  // namespace
