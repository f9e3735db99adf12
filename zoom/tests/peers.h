// Test peers: free loopback ports, temporary folders and child processes
// (yaz-ztest, microsocks, yaz-client...) that are stopped with the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zoomtest {

/// \brief A TCP port on 127.0.0.1 that nothing listens on right now.
int FreePort();

/// \brief How long a test waits for a peer or for an effect it expects: long
/// enough for a loaded machine; every wait returns as soon as its condition holds.
inline constexpr std::chrono::seconds kPeerWait{30};

/// \brief Polls `condition` until it holds or `timeout` has passed; its last value.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = kPeerWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/// \brief One connection attempt: true when something accepts on 127.0.0.1:port.
bool Accepts(int port);

/// \brief Waits until something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds timeout = kPeerWait);

/// \brief A private temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// \brief A child process with stdout and stderr in a log file; killed and
/// reaped on destruction.
class Process {
public:
    Process(std::vector<std::string> argv, const std::filesystem::path& log,
            const std::filesystem::path& stdinFile = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    pid_t pid() const { return pid_; }
    void Kill();
    /// \brief Drops a process that somebody else has reaped.
    void Forget();
    /// \brief True while the process has not ended.
    bool Running();
    /// \brief Waits for the process to end by itself; its exit status or -1.
    int Wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
};

/// \brief A server program listening on 127.0.0.1 at a free port. The port is
/// chosen before the program starts, so another process may take it first;
/// then the program ends and it is started again on another port.
class ListeningPeer {
public:
    /// \param argv the program's arguments for a given port
    ListeningPeer(const std::function<std::vector<std::string>(int port)>& argv,
                  const std::filesystem::path& log);
    int port() const { return port_; }
    void Kill() { process_->Kill(); }

private:
    int port_ = 0;
    std::unique_ptr<Process> process_;
};

/// \brief yaz-ztest listening on 127.0.0.1 at a free port.
class Ztest : public ListeningPeer {
public:
    explicit Ztest(const std::filesystem::path& dir);
    /// \brief How many requests of a kind ("Search", "Present") its log shows.
    int Requests(std::string_view kind) const;

private:
    std::filesystem::path log_;
};

/// \brief A program run to its end: its exit status (-1 when it did not end
/// normally), its wall-clock time and the peak resident memory the kernel
/// reports for it.
struct Finished {
    int status = -1;
    double seconds = 0;
    long maxRssKb = 0;
};

/// \brief The peak resident memory of a running process as the kernel
/// reports it (VmHWM), in kB; 0 once it is gone.
long HighWaterKb(pid_t pid);

/// \brief Loads the gateway library and registers its classes (in the
/// registry file of the current system folder). Its handle, or none with the
/// loader's message in `error`.
void* LoadGateway(const std::filesystem::path& library, std::string* error);

/// \brief Runs a program with stdout and stderr in `log` and waits for it.
Finished RunToEnd(std::vector<std::string> argv, const std::filesystem::path& log);

std::string ReadText(const std::filesystem::path& file);
void WriteText(const std::filesystem::path& file, const std::string& text);

/// \brief Sets OSTREL_SYSTEM_DIR (marvo.ini, registry) to a fresh folder.
class SystemDirScope {
public:
    SystemDirScope();
    ~SystemDirScope();
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

}  // namespace zoomtest
