// The library as the launcher loads it: dlopen, RunMain, the window opens
// and RunMain returns true once it is closed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include "testsupport.h"

namespace drovi {
namespace {

using testing::App;
using testing::TempAppFolder;

TEST(RunMainTest, OpensTheWindowAndReturnsTrueWhenClosed) {
    App();
    TempAppFolder folder;
    // RTLD_NOW resolves each undefined function as the library loads, so a missing one fails here
    // with the text of dlerror() rather than in the middle of run().
    void* lib = ::dlopen(OSTREL_BUILD_APP_DIR "/Bin/libDrovi.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    using RunMainFn = bool();
    auto* run = reinterpret_cast<RunMainFn*>(::dlsym(lib, "RunMain"));
    ASSERT_NE(run, nullptr);

    QString seenTitle;
    bool seenMaximized = false;
    bool seenModal = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("fmIndex") && w->isVisible()) {
                // Title and state are copied before close(), because the window may be gone by the
                // time run() returns and the expectations read them.
                seenTitle = w->windowTitle();
                seenMaximized = w->isMaximized();
                seenModal = w->isModal();
                poll.stop();
                w->close();
            }
        }
    });
    // The timer must be started before run(): that call returns only once the window is closed,
    // and the callback, fired by the event loop inside it, does the closing.
    poll.start(50);
    EXPECT_TRUE(run());
    EXPECT_EQ(seenTitle, QStringLiteral("采访系统"));
    EXPECT_TRUE(seenMaximized);
    EXPECT_TRUE(seenModal);
    ::dlclose(lib);
}

}  // namespace
}  // namespace drovi
