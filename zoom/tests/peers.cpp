/*
 * Starts helper programs for tests, waits until they are usable and clears up after them. Process
 * owns one spawned child through pid_, where -1 means there is nothing left to signal or reap;
 * whatever reaps the child must also reset pid_. ListeningPeer takes a port from FreePort, starts
 * a Process on it and polls Accepts until the program answers, and Ztest adds a log that its
 * request counts are read from. RunToEnd polls the child itself, because memory can be sampled
 * only while the child still exists.
 */
#include "peers.h"

#include "platform/com/hresult.h"
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zoomtest {
namespace fs = std::filesystem;

int FreePort() {
    std::error_code error;
    uint16_t port = 0;
    platform::net::BindLoopback(0, 0, port, error);
    return port;
}

// Opens a new socket for each attempt, since one whose connect failed cannot portably be used
// again.
bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
    return WaitUntil([port] { return Accepts(port); }, timeout);
}

TempDir::TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string, which
    // afterwards holds the real folder name.
    std::string tmpl = (fs::temp_directory_path() / "zoomtestXXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken rights away from the folder, which would stop its entries from being
    // removed. The error_code overloads keep a failure here from throwing out of the destructor.
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
}

Process::Process(std::vector<std::string> argv, const fs::path& log, const fs::path& stdinFile) {
    // The pointers refer to the strings in argv, which outlive the spawn call below.
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without a file the child reads end of file at once instead of sharing the test's own input.
    posix_spawn_file_actions_addopen(
        &actions, 0, stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY, 0);
    // Appending keeps earlier output when the same log is used again, as by the retries of
    // ListeningPeer.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Actions run in the order they were added, so descriptor 1 is already the log when 2 is made
    // a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number; zero is the only success.
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0]);
}

Process::~Process() {
    Kill();
}

void Process::Kill() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // The system may give a reaped pid to another process, so a second Kill must find nothing to
    // signal.
    pid_ = -1;
}

void Process::Forget() {
    pid_ = -1;
}

bool Process::Running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    // With WNOHANG the result is 0 while the child runs. Seeing the end also reaps it and drops
    // the status, so a later Wait gives -1.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Returns -1 for a timeout, a death by signal and a child already reaped alike. After a timeout
// pid_ is kept, so the child can still be waited for or killed.
int Process::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

ListeningPeer::ListeningPeer(const std::function<std::vector<std::string>(int port)>& argv,
                             const fs::path& log) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreePort();
        process_ = std::make_unique<Process>(argv(port_), log);
        // Ready when it accepts; a program that ended lost its port to somebody else.
        bool running = true;
        // The wait ends when the program has ended or the port answers, and `running` tells which.
        // Running is asked first, so a port answered by somebody else does not count once the
        // program is gone. A timeout leaves the loop and throws; only an early end leads to
        // another port.
        if (!WaitUntil([&] { return !(running = process_->Running()) || Accepts(port_); }))
            break;
        if (running)
            return;
    }
    throw std::runtime_error("the peer did not start listening");
}

Ztest::Ztest(const fs::path& dir)
    : ListeningPeer(
          [&dir](int port) {
              return std::vector<std::string>{"yaz-ztest", "-S", "-l", (dir / "ztest.log").string(),
                                              "tcp:127.0.0.1:" + std::to_string(port)};
          },
          dir / "ztest.out"),
      log_(dir / "ztest.log") {}

int Ztest::Requests(std::string_view kind) const {
    const std::string text = ReadText(log_);
    // The closing space keeps a kind from matching a longer word that begins with it.
    const std::string needle = "[request] " + std::string(kind) + " ";
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// (The rusage of a spawned child also counts its parent's memory at the time
// it was spawned, so it is not the child's own figure.)
long HighWaterKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // "VmHWM:" has six characters; atol skips the blanks after it and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

void* LoadGateway(const fs::path& library, std::string* error) {
    void* module = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        *error = ::dlerror();
        return nullptr;
    }
    using Register = platform::com::HRESULT (*)();
    const auto reg = reinterpret_cast<Register>(::dlsym(module, "DllRegisterServer"));
    // Any result but 0 counts as a failure, and the library is unloaded again.
    if (!reg || reg() != 0) {
        *error = "the gateway did not register";
        ::dlclose(module);
        return nullptr;
    }
    return module;
}

Finished RunToEnd(std::vector<std::string> argv, const fs::path& log) {
    const auto start = std::chrono::steady_clock::now();
    Process process(std::move(argv), log);
    Finished f;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(process.pid(), &status, WNOHANG);
        if (r == process.pid()) {
            f.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The child was reaped here, not by Process, whose destructor would otherwise signal a
            // stale pid.
            process.Forget();
            f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return f;
        }
        if (r < 0 && errno != EINTR)
            return f;
        // Taking the maximum keeps the last good sample when the child ends between the two calls
        // and the reading is 0.
        f.maxRssKb = std::max(f.maxRssKb, HighWaterKb(process.pid()));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

std::string ReadText(const fs::path& file) {
    // A file that cannot be opened gives an empty string, so Requests counts 0 before the log
    // exists.
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// dir_ is built before this body and removed after the destructor's, so the variable is unset
// before its folder goes.
SystemDirScope::SystemDirScope() {
    ::setenv("OSTREL_SYSTEM_DIR", dir_.path().c_str(), 1);
}

SystemDirScope::~SystemDirScope() {
    ::unsetenv("OSTREL_SYSTEM_DIR");
}

}  // namespace zoomtest
