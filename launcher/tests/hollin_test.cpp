// Hollin as a user's desktop starts it: real processes in a temporary
// application folder with stand-in servers and a stand-in client library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/fsutil.h"
#include "platform/instance.h"
#include "platform/tests/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kStandins = HOLLIN_STANDINS;

// A file that cannot be read gives an empty string, so a comparison with "" also passes when the
// log was never created.
std::string Read(const fs::path& path) {
    return platform::fsutil::ReadFile(path, 1 << 20).value_or("");
}

// The condition is tested before the deadline, so one that already holds succeeds even with a
// limit of zero. The steady clock keeps the limit independent of changes to the system time.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A running Hollin, its standard error in `errors` when one is named.
class Process {
public:
    Process(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const fs::path& errors = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        // Pointers are taken only once env has its final size; a later insertion could move the
        // strings and leave envp dangling. The argument list below is built in the same order for
        // the same reason.
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // The program's path takes the place of argv[0], so the first test argument arrives as
        // argv[1], the address.
        std::vector<std::string> argStore = {HOLLIN_EXE};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 2 is redirected in the child alone, and an older file of that name is emptied
        // first. Without a path the child shares the test's standard error.
        if (!errors.empty())
            posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawn reports failure by its return value. With pid_ at -1, Wait then gives -1 at
        // once and the destructor has nothing to kill.
        if (::posix_spawn(&pid_, HOLLIN_EXE, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // A failed ASSERT leaves the test body early, so the child is ended here and cannot go on
    // holding the lock. Process objects are locals of a test and so end before the fixture deletes
    // the temporary folder; Wait also reaps the killed child.
    ~Process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    // The exit status, or -1 when it did not end in time.
    int Wait(std::chrono::milliseconds limit = 60s) {
        // Once the child has been collected, further calls return the stored status and never wait
        // on a process number that the system may have reused.
        if (pid_ <= 0)
            return status_;
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs, so the condition stays false
        // until it has ended and been reaped.
        const bool ended =
            WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        // After a timeout pid_ is kept, so a later Wait or the destructor can still collect the
        // child.
        if (!ended)
            return -1;
        pid_ = -1;
        // Death by a signal becomes 128 plus its number, for example 137 for SIGKILL (9), which
        // cannot be mistaken for the launcher's own 0 or 1.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }
    // Only sends the signal; the child still has to be collected with Wait.
    void Kill() { ::kill(pid_, SIGKILL); }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// A temporary application folder laid out as build/app, with stand-ins.
class Hollin : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = root_ / "app";
        fs::create_directories(app_ / "Bin");
        fs::create_directories(root_ / "system");
        // Qt takes a runtime folder only when it is the user's alone.
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        Server("libzoom.so", "ok");
        Server("libFennwick.so", "ok");
        Client("v1");
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    }

    void Server(const std::string& name, const std::string& variant) {
        fs::copy_file(kStandins / ("libhollin_server_" + variant + ".so"), app_ / name,
                      fs::copy_options::overwrite_existing);
    }
    // `where` is relative to the application folder. A path under UPDATE makes the library a
    // pending update instead of the installed one.
    void Client(const std::string& variant, const fs::path& where = "Bin/libDrovi.so") {
        fs::create_directories((app_ / where).parent_path());
        fs::copy_file(kStandins / ("libhollin_drovi_" + variant + ".so"), app_ / where,
                      fs::copy_options::overwrite_existing);
    }

    // The child has a single owner, because the Process destructor kills it: dropping the returned
    // pointer ends the launcher.
    std::unique_ptr<Process> Start(const std::vector<std::string>& args,
                                   std::vector<std::string> env = {}, const fs::path& errors = {}) {
        env.push_back("OSTREL_APP_DIR=" + app_.string());
        env.push_back("OSTREL_SYSTEM_DIR=" + (root_ / "system").string());
        env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
        // Boxes go to this file instead of the screen; a box that was really shown would block the
        // launcher until someone closed it.
        env.push_back("OSTREL_PROMPT_LOG=" + (root_ / "prompts.log").string());
        // Satisfies the launcher's check for a display and lets Qt run without one.
        env.push_back("QT_QPA_PLATFORM=offscreen");
        return std::make_unique<Process>(args, env, errors);
    }

    std::string ClientLog() const { return Read(app_ / "client.log"); }
    std::string Prompts() const { return Read(root_ / "prompts.log"); }
    // Looks through the whole log so far, so a line from an earlier client matches as well. Tests
    // with a second client delete the log first or count the occurrences.
    bool ClientSays(const std::string& text) const {
        return WaitFor([&] { return ClientLog().find(text) != std::string::npos; });
    }
    // The request to quit is the file's existence, and it stays until a test removes it.
    void Quit() { std::ofstream(app_ / "quit") << ""; }
    bool LockHeld() const {
        return platform::instance::NamedLock::IsHeld("VELMORA2008", root_ / "run");
    }

    // Declared before root_, which refers to the path inside it; members are initialised in the
    // order of declaration.
    platform::testing::TempDir temp_;
    const fs::path& root_ = temp_.path();
    fs::path app_;
};

TEST_F(Hollin, LaterStartsHandTheirRequestToTheRunningClient) {
    auto first = Start({});
    ASSERT_TRUE(ClientSays("listening")) << ClientLog();
    EXPECT_NE(ClientLog().find("start v1 requests=\n"), std::string::npos) << "nothing queued";

    auto second = Start({"http://shop/a.iso"});
    EXPECT_EQ(second->Wait(), 0);
    // An address alone still makes three lines, since each parameter is followed by CR LF, even an
    // empty one. The log spells these as visible \r\n, and the last \n ends the log line itself.
    EXPECT_NE(ClientLog().find("request requests=http://shop/a.iso\\r\\n\\r\\n\\r\\n\n"),
              std::string::npos)
        << ClientLog();
    auto third = Start({});
    EXPECT_EQ(third->Wait(), 0);
    // Without parameters nothing is queued but the client is still notified. The empty list also
    // shows that the earlier request has left the queue.
    EXPECT_NE(ClientLog().find("request requests=\n"), std::string::npos) << "only to the front";
    EXPECT_TRUE(LockHeld());

    Quit();
    EXPECT_EQ(first->Wait(), 0);
    EXPECT_FALSE(LockHeld());
    EXPECT_EQ(Prompts(), "");
}

// A start that did what it was asked says nothing; one whose request could
// not be queued says why and ends with status 1, though the running
// workstation came to the front.
TEST_F(Hollin, OnlyWhatWentWrongIsSaidAndTheStatusTellsWhich) {
    auto first = Start({}, {}, root_ / "first.err");
    ASSERT_TRUE(ClientSays("listening")) << ClientLog();
    auto handed = Start({"http://shop/a.iso"}, {}, root_ / "handed.err");
    EXPECT_EQ(handed->Wait(), 0);
    EXPECT_EQ(Read(root_ / "handed.err"), "");

    // A file where the queue's folder goes: no request can be queued.
    fs::remove_all(app_ / "Bin" / "Requests");
    // Creating the folder now fails with ENOTDIR, whose text is the "Not a directory" expected
    // below.
    std::ofstream(app_ / "Bin" / "Requests") << "";
    auto lost = Start({"http://shop/b.iso"}, {}, root_ / "lost.err");
    EXPECT_EQ(lost->Wait(), 1);
    EXPECT_EQ(Read(root_ / "lost.err"),
              "Hollin: cannot queue the request in Bin/Requests: Not a directory. The request is "
              "not handed over.\n");
    // Both later starts reached the client, including the one whose request was lost: a failed
    // queueing changes the status but does not stop the notification.
    EXPECT_EQ(Count(ClientLog(), "request requests="), 2u) << ClientLog();
    EXPECT_EQ(ClientLog().find("b.iso"), std::string::npos);

    Quit();
    EXPECT_EQ(first->Wait(), 0);
    EXPECT_EQ(Read(root_ / "first.err"), "");
    EXPECT_EQ(Prompts(), "");
}

TEST_F(Hollin, AKilledFirstInstanceLeavesTheNextStartFirst) {
    auto first = Start({});
    ASSERT_TRUE(ClientSays("listening"));
    first->Kill();
    // Collecting the child makes sure it is gone, and its lock with it, before the lock is
    // checked.
    first->Wait();
    EXPECT_FALSE(LockHeld());
    // Otherwise the killed client's "listening" line would satisfy the wait below before the new
    // client is up.
    fs::remove(app_ / "client.log");
    auto next = Start({"http://shop/b.iso"});
    ASSERT_TRUE(ClientSays("listening"));
    // The request appears in the start line, not in a "request" line, because the launcher queues
    // it before trying for the lock and then finds it waiting as the first instance.
    EXPECT_NE(ClientLog().find("start v1 requests=http://shop/b.iso"), std::string::npos);
    Quit();
    EXPECT_EQ(next->Wait(), 0);
}

TEST_F(Hollin, ARequestDuringTheFirstInstancesStartIsNotLost) {
    // The first instance's window listens only after a while.
    auto first = Start({}, {"STANDIN_LISTEN_DELAY_MS=2000"});
    ASSERT_TRUE(ClientSays("start v1"));
    // Confirms that the first instance is still in its two-second delay, so the next start really
    // meets a window that does not listen. The launcher's 15 seconds of patience outlast that
    // delay.
    ASSERT_EQ(ClientLog().find("listening"), std::string::npos);
    auto second = Start({"http://shop/early.iso"});
    EXPECT_EQ(second->Wait(), 0);
    EXPECT_NE(ClientLog().find("request requests=http://shop/early.iso"), std::string::npos)
        << ClientLog();
    Quit();
    EXPECT_EQ(first->Wait(), 0);
}

// A start while the workstation closes (it no longer takes requests, but
// still runs) waits for it to end and then becomes the workstation itself.
TEST_F(Hollin, AStartWhileTheWorkstationClosesBecomesTheNextWorkstation) {
    auto first = Start({}, {"STANDIN_CLOSE_MS=1500"});
    ASSERT_TRUE(ClientSays("listening")) << ClientLog();
    Quit();
    ASSERT_TRUE(ClientSays("closing"));
    // Removed only after "closing" is logged, when the first client has seen it; left in place, it
    // would be there for the next client too.
    fs::remove(app_ / "quit");
    auto next = Start({"http://shop/after.iso"});
    // The first client's line is still in the log, so the second occurrence is the one that
    // announces the new workstation.
    ASSERT_TRUE(WaitFor([&] { return Count(ClientLog(), "listening") == 2; })) << ClientLog();
    EXPECT_EQ(first->Wait(), 0);
    EXPECT_NE(ClientLog().find("start v1 requests=http://shop/after.iso"), std::string::npos)
        << ClientLog();
    Quit();
    EXPECT_EQ(next->Wait(), 0);
    EXPECT_EQ(Prompts(), "");
}

// A workstation that takes longer to close than a start waits: the start
// says so, and speaks of a queued request only when it queued one.
TEST_F(Hollin, AStartThatMeetsAWorkstationStillClosingSaysSo) {
    // Closing takes 60 seconds here, well beyond the 15 that a start waits, so both starts below
    // give up while the lock is still held.
    auto first = Start({}, {"STANDIN_CLOSE_MS=60000"});
    ASSERT_TRUE(ClientSays("listening")) << ClientLog();
    Quit();
    ASSERT_TRUE(ClientSays("closing"));
    auto plain = Start({}, {}, root_ / "plain.err");
    // Started beside the plain one so that their waits overlap instead of adding up.
    auto handing = Start({"http://shop/late.iso"}, {}, root_ / "handing.err");
    EXPECT_EQ(plain->Wait(), 1);
    EXPECT_EQ(handing->Wait(), 1);
    // Only after both starts have ended: an earlier kill would free the lock and let one of them
    // become the workstation.
    first->Kill();
    const std::string closing =
        "Hollin: the running workstation takes no requests now: it is closing, or has not "
        "finished starting. Start Hollin again in a moment.";
    const std::string queued =
        " The request stays queued in Bin/Requests; the workstation takes it when it next starts.";
    EXPECT_EQ(Read(root_ / "plain.err"), closing + "\n");
    EXPECT_EQ(Read(root_ / "handing.err"), closing + queued + "\n");
    EXPECT_EQ(Count(ClientLog(), "request requests="), 0u);
    EXPECT_FALSE(fs::is_empty(app_ / "Bin" / "Requests")) << "the request waits for the next start";
}

TEST_F(Hollin, HandOversThatComeTogetherAreEveryOneTaken) {
    // Two launchers a moment apart while no workstation runs: one of them
    // becomes the workstation, the other hands over.
    std::vector<std::unique_ptr<Process>> launchers;
    launchers.push_back(Start({"http://shop/1.iso"}));
    std::this_thread::sleep_for(50ms);
    launchers.push_back(Start({"http://shop/2.iso"}));
    ASSERT_TRUE(ClientSays("listening")) << ClientLog();
    // Bursts while it runs.
    int next = 3;
    // Bursts of 2, 3 and 5 use the numbers 3 to 12 and leave next at 13, so the check below covers
    // requests 1 to 12.
    for (const int burst : {2, 3, 5}) {
        std::vector<std::unique_ptr<Process>> together;
        for (int i = 0; i < burst; ++i)
            together.push_back(Start({"http://shop/" + std::to_string(next++) + ".iso"}));
        // The whole burst is started before the first wait, so its launchers compete for the
        // running client.
        for (auto& p : together)
            EXPECT_EQ(p->Wait(), 0);
    }
    const std::string log = ClientLog();
    for (int i = 1; i < next; ++i) {
        // Exactly one match means neither lost nor delivered twice. The slash before the number
        // keeps 1.iso from matching inside 11.iso.
        EXPECT_EQ(Count(log, "http://shop/" + std::to_string(i) + ".iso\\r\\n"), 1u) << i << "\n"
                                                                                     << log;
    }
    EXPECT_TRUE(fs::is_empty(app_ / "Bin" / "Requests"));
    Quit();
    for (auto& p : launchers)
        EXPECT_EQ(p->Wait(), 0);
}

TEST_F(Hollin, TextsOutsideAsciiAreHandedOverInTheSystemCodePage) {
    auto first = Start({});
    ASSERT_TRUE(ClientSays("listening")) << ClientLog();
    auto second = Start({"http://shop/files/Qorp_\u4e66\u76ee2024.ISO", "\u540d=\u503c",
                         "http://shop/\u76ee\u5f55"});
    EXPECT_EQ(second->Wait(), 0);
    // The expected bytes come from the platform's own conversion; the ASCII parts are the same in
    // GBK and are written out directly.
    const auto gbk = [](std::u16string_view t) { return platform::codepage::ToGbk(t); };
    EXPECT_NE(ClientLog().find("request requests=http://shop/files/Qorp_" + gbk(u"\u4e66\u76ee") +
                               "2024.ISO\\r\\n" + gbk(u"\u540d=\u503c") + "\\r\\nhttp://shop/" +
                               gbk(u"\u76ee\u5f55") + "\\r\\n\n"),
              std::string::npos)
        << ClientLog();
    Quit();
    EXPECT_EQ(first->Wait(), 0);
}

TEST_F(Hollin, WhatAKilledLauncherLeftIsRemovedAtTheNextStart) {
    std::ofstream(app_ / "Bin" / ".libDrovi.so.update.tmp") << std::string(1 << 20, 'x');
    // Hidden too, but not named like a temporary copy of the update step, so the cleanup must
    // leave it alone.
    std::ofstream(app_ / "Bin" / ".hidden") << "kept";
    auto first = Start({});
    ASSERT_TRUE(ClientSays("listening")) << ClientLog();
    // No further wait is needed: the cleanup runs before the client library is loaded, so it is
    // over once the client listens.
    EXPECT_FALSE(fs::exists(app_ / "Bin" / ".libDrovi.so.update.tmp"));
    EXPECT_TRUE(fs::exists(app_ / "Bin" / ".hidden"));
    Quit();
    EXPECT_EQ(first->Wait(), 0);
}

TEST_F(Hollin, UpdateFilesAreInPlaceBeforeTheClientLoads) {
    Client("v2", "UPDATE/libDrovi.so");
    std::ofstream(app_ / "UPDATE" / "Title.xml") << "<new/>";
    fs::create_directories(app_ / "UPDATE" / "sub");
    std::ofstream(app_ / "UPDATE" / "sub" / "keep.txt") << "keep";
    std::ofstream(app_ / "UPDATE" / "blocked.so") << "x";
    // A folder under the target's name makes the final rename fail, as a file cannot replace a
    // directory.
    fs::create_directories(app_ / "Bin" / "blocked.so");

    auto first = Start({});
    ASSERT_TRUE(ClientSays("listening")) << ClientLog();
    EXPECT_NE(ClientLog().find("start v2"), std::string::npos) << "the updated library runs";
    EXPECT_EQ(Read(app_ / "Bin" / "Title.xml"), "<new/>");
    EXPECT_FALSE(fs::exists(app_ / "UPDATE" / "libDrovi.so"));
    EXPECT_FALSE(fs::exists(app_ / "UPDATE" / "Title.xml"));
    EXPECT_TRUE(fs::exists(app_ / "UPDATE" / "sub" / "keep.txt"));
    EXPECT_TRUE(fs::exists(app_ / "UPDATE" / "blocked.so")) << "what cannot be placed stays";
    // The launcher passes its failure notes to the client in an environment variable, set before
    // the library runs; the log shows that they arrived.
    EXPECT_NE(ClientLog().find("notes=[Update] not placed, kept in UPDATE: blocked.so"),
              std::string::npos)
        << ClientLog();
    Quit();
    EXPECT_EQ(first->Wait(), 0);
}

TEST_F(Hollin, RegistrationFailuresEndTheLauncher) {
    struct Case {
        const char* zoom;
        const char* fennwick;  // nullptr: the file is missing
        std::string prompt;    // the box, "caption<TAB>text"
    };
    const Case cases[] = {
        {"ok", nullptr, "采访系统\t加载文件" + (app_ / "libFennwick.so").string() + "失败了。\n"},
        {"ok", "refuses", "采访系统\t加载文件" + (app_ / "libFennwick.so").string() + "失败了。\n"},
        {"ok", "noentry", "采访系统\t无法找到注册函数入口\n"},
        {"fails", "ok", ""},  // an error code ends it without a box
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zoom) + "/" + (c.fennwick ? c.fennwick : "missing"));
        // The launcher appends to this log, so the previous case's box would otherwise be compared
        // again.
        fs::remove(root_ / "prompts.log");
        Server("libzoom.so", c.zoom);
        // Clears what SetUp or the previous case placed, so that a null entry really means a
        // missing library.
        fs::remove(app_ / "libFennwick.so");
        if (c.fennwick)
            Server("libFennwick.so", c.fennwick);
        // A request is given so that the missing queue folder, checked below, proves that
        // registration comes before queueing.
        auto p = Start({"http://shop/a.iso"});
        EXPECT_EQ(p->Wait(), 1);
        EXPECT_EQ(Prompts(), c.prompt);
        EXPECT_EQ(ClientLog(), "") << "the client never started";
        EXPECT_FALSE(fs::exists(app_ / "Bin" / "Requests"))
            << "nothing happens before registration";
    }
}

TEST_F(Hollin, AMissingClientLibraryOrEntryIsSaidAndTheLockReleased) {
    fs::remove(app_ / "Bin" / "libDrovi.so");
    auto p = Start({});
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_EQ(Prompts(), "启动失败\t无法加载 \"Bin/libDrovi.so\" ！\n");
    EXPECT_FALSE(LockHeld());

    fs::remove(root_ / "prompts.log");
    // This variant loads but offers no RunMain, which takes the launcher past the load check to
    // the lookup of the function.
    Client("nomain");
    auto q = Start({});
    EXPECT_EQ(q->Wait(), 0);
    EXPECT_EQ(Prompts(), "启动失败\t无法加载函数 \"RunMain()\" ！\n");
    EXPECT_FALSE(LockHeld());
}

}  // namespace
