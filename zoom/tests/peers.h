// Test peers: free loopback ports, temporary folders and child processes
// (yaz-ztest, microsocks, yaz-client...) that are stopped with the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zoomtest {

/// \brief A TCP port on 127.0.0.1 that nothing listens on right now.
int FreePort();

/// \brief Waits until something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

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
    /// \brief Waits for the process to end by itself; its exit status or -1.
    int Wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
};

/// \brief yaz-ztest listening on 127.0.0.1 at a free port.
class Ztest {
public:
    explicit Ztest(const std::filesystem::path& dir);
    int port() const { return port_; }
    void Kill() { process_.Kill(); }

private:
    int port_;
    Process process_;
};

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
