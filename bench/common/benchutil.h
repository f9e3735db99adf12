// Helpers the benchmarks share: a temporary folder, the clock, the peak
// resident memory as the kernel reports it (VmHWM), reset before each phase,
// interleaved rounds, and whole processes run with their own time and peak.
#pragma once

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tests/temp_dir.h"

namespace bench {

using TempDir = platform::testing::TempDir;

/// \brief A figure in KiB from a process's status ("VmHWM:", "VmRSS:"); `pid`
/// 0 for this process. 0 once the process is gone.
inline long StatusKiB(pid_t pid, std::string_view key) {
    std::ifstream in(pid == 0 ? std::string("/proc/self/status")
                              : "/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    }
    return 0;
}

/// \brief Sets the kernel's peak of process `pid` (0: this one) to the memory
/// it holds now.
inline void ResetPeakRssOf(pid_t pid) {
    std::ofstream(pid == 0 ? std::string("/proc/self/clear_refs")
                           : "/proc/" + std::to_string(pid) + "/clear_refs")
        << "5";
}

/// \brief Starts a phase: what earlier phases left on the heap is given back
/// and the kernel's peak is set to the memory in use now.
inline void ResetPeakRss() {
    ::malloc_trim(0);
    ResetPeakRssOf(0);
}

/// \brief The peak resident memory since the last reset, in KiB.
inline long PeakRssKiB(pid_t pid = 0) {
    return StatusKiB(pid, "VmHWM:");
}

/// \brief The resident memory now, in KiB.
inline long ResidentKiB(pid_t pid = 0) {
    return StatusKiB(pid, "VmRSS:");
}

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

/// \brief The CPU time this process has used so far (every thread), in seconds.
inline double ProcessCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

/// \brief One timed run: wall seconds and, where the contender measures it,
/// CPU seconds (of this process, or of a child it waited for).
struct Sample {
    double wall = 0;
    double cpu = -1;    // negative: not measured
    long peakKiB = -1;  // the contender's own peak resident memory; negative: not measured
};

/// \brief Minimum, median and maximum of a series.
struct Spread {
    double min = 0, median = 0, max = 0;
};

inline Spread SpreadOf(std::vector<double> v) {
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return s;
}

/// \brief Runs contenders in interleaved rounds (A B C, A B C, ...) so that a
/// machine that slows down or speeds up during the run affects each alike.
/// Each contender returns its sample, or throws when its result does not check.
class Rounds {
public:
    using Run = std::function<Sample()>;

    /// \brief Adds a contender; its ratios are taken against the contender
    /// named `against` (by default the first one added), which does the same
    /// work: a start-up row against the peer's start-up, never its whole run.
    /// A contender named as its own `against` is a reference and has no ratio.
    void Add(std::string name, Run run, std::string against = {}) {
        if (against.empty() && !names_.empty())
            against = names_.front();
        names_.push_back(std::move(name));
        runs_.push_back(std::move(run));
        against_.push_back(std::move(against));
    }

    /// \brief Runs every contender `rounds` times (at least 5), interleaved.
    void Go(int rounds) {
        rounds = std::max(rounds, 5);
        for (int r = 0; r < rounds; ++r)
            for (size_t i = 0; i < runs_.size(); ++i)
                samples_[names_[i]].push_back(runs_[i]());
    }

    Spread Wall(const std::string& name) const { return Pick(name, &Sample::wall); }
    Spread Cpu(const std::string& name) const { return Pick(name, &Sample::cpu); }
    /// \brief The contender's own peak resident memory in KiB; min below 0
    /// when a run did not measure it.
    Spread Peak(const std::string& name) const {
        auto it = samples_.find(name);
        if (it == samples_.end())
            return {-1, -1, -1};
        std::vector<double> v;
        for (const auto& s : it->second)
            v.push_back(static_cast<double>(s.peakKiB));
        return SpreadOf(std::move(v));
    }

    /// \brief Prints min, median and max of each contender's wall (and CPU)
    /// seconds and peak memory, and the ratio of each median to that of the
    /// contender it is measured against, named after the ratio; for times,
    /// the lowest and highest ratio of one round's runs follow.
    void Print(FILE* out = stdout) const {
        for (size_t i = 0; i < names_.size(); ++i) {
            const std::string& n = names_[i];
            const std::string& ref = against_[i];
            const bool measured = !ref.empty() && ref != n;
            const auto ratio = [&](double median, double base) {
                if (measured && base > 0)
                    std::fprintf(out, "  (%.2fx %s)", median / base, ref.c_str());
            };
            const auto perRound = [&](double Sample::*field) {
                const Spread r = measured ? RoundRatios(n, ref, field) : Spread{};
                if (r.max > 0)
                    std::fprintf(out, " [rounds %.2fx to %.2fx]", r.min, r.max);
            };
            const Spread w = Wall(n);
            std::fprintf(out, "%-28s wall s min %.4f median %.4f max %.4f", n.c_str(), w.min,
                         w.median, w.max);
            ratio(w.median, ref.empty() ? 0 : Wall(ref).median);
            perRound(&Sample::wall);
            const Spread c = Cpu(n);
            if (c.max >= 0) {
                std::fprintf(out, "  cpu s min %.4f median %.4f max %.4f", c.min, c.median, c.max);
                ratio(c.median, ref.empty() ? 0 : Cpu(ref).median);
                perRound(&Sample::cpu);
            }
            const Spread p = Peak(n);
            if (p.min >= 0) {
                std::fprintf(out, "  peak kB min %.0f median %.0f max %.0f", p.min, p.median,
                             p.max);
                const Spread refPeak = ref.empty() ? Spread{-1, -1, -1} : Peak(ref);
                ratio(p.median, refPeak.min >= 0 ? refPeak.median : 0);
            }
            std::fprintf(out, "\n");
        }
    }

    /// \brief The ratios of `name`'s runs to `ref`'s run of the same round.
    Spread RoundRatios(const std::string& name, const std::string& ref,
                       double Sample::*field) const {
        const auto a = samples_.find(name), b = samples_.find(ref);
        if (a == samples_.end() || b == samples_.end())
            return {};
        std::vector<double> v;
        for (size_t k = 0; k < a->second.size() && k < b->second.size(); ++k) {
            if (b->second[k].*field > 0)
                v.push_back(a->second[k].*field / b->second[k].*field);
        }
        return SpreadOf(std::move(v));
    }

private:
    Spread Pick(const std::string& name, double Sample::*field) const {
        auto it = samples_.find(name);
        if (it == samples_.end())
            return {};
        std::vector<double> v;
        for (const auto& s : it->second)
            v.push_back(s.*field);
        return SpreadOf(std::move(v));
    }

    std::vector<std::string> names_;
    std::vector<Run> runs_;
    std::vector<std::string> against_;  // "" for the first contender
    std::map<std::string, std::vector<Sample>> samples_;
};

/// \brief Throws, so that the round fails, when a result does not check.
inline void Check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what);
}

/// \brief How often `needle` occurs in `text`.
inline size_t Occurrences(std::string_view text, std::string_view needle) {
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string_view::npos;
         pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

/// \brief User and system CPU seconds of a resource usage.
inline double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// \brief Runs a program (found on PATH) to its end with its standard output
/// and error in `out`: its wall time and its CPU time (user and system, of the
/// child and what it waited for). Throws when it cannot be started or does not
/// exit with status 0.
inline Sample RunProgram(const std::vector<std::string>& args, const std::filesystem::path& out) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const auto start = Clock::now();
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Check(rc == 0, "cannot start " + args.front());
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    Sample s;
    s.wall = Seconds(start);
    s.cpu = CpuSeconds(usage);
    Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, args.front() + " failed");
    return s;
}

namespace launch {

// The launcher's side of Launcher (bench_launcher): one request at a time on
// a socket, each program forked, waited for and reported.

struct Reply {
    int status = 0;
    int startError = 0;
    double wall = 0;
    double cpu = 0;
    long peakKiB = -1;
};

inline bool ReadAll(int fd, char* to, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, to, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        to += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline bool WriteAll(int fd, const char* from, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, from, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        from += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Forks and runs one request: out, err, the number of variables, the
// variables ("NAME=value"), the program's arguments.
inline Reply Start(std::vector<std::string>& request) {
    Reply reply;
    const size_t vars = request.size() > 2 ? std::stoul(request[2]) : request.size();
    std::vector<char*> argv;
    for (size_t i = 3 + vars; i < request.size(); ++i)
        argv.push_back(request[i].data());
    argv.push_back(nullptr);
    // The child tells an exec that failed through a pipe that its exec closes.
    int failed[2];
    if (argv.size() < 2 || ::pipe2(failed, O_CLOEXEC) != 0) {
        reply.startError = EINVAL;
        return reply;
    }
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(failed[0]);
        for (size_t i = 0; i < vars; ++i)
            ::putenv(request[3 + i].data());
        const int out = ::open(request[0].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = request[1] == request[0]
                            ? ::dup(out)
                            : ::open(request[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0 && err >= 0 && ::dup2(out, 1) >= 0 && ::dup2(err, 2) >= 0)
            ::execvp(argv[0], argv.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(failed[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(failed[1]);
    if (pid < 0) {
        reply.startError = errno;
        ::close(failed[0]);
        return reply;
    }
    int error = 0;
    if (ReadAll(failed[0], reinterpret_cast<char*>(&error), sizeof error))
        reply.startError = error;
    ::close(failed[0]);
    rusage usage{};
    while (::wait4(pid, &reply.status, 0, &usage) < 0 && errno == EINTR) {
    }
    reply.wall = Seconds(start);
    reply.cpu = CpuSeconds(usage);
    reply.peakKiB = usage.ru_maxrss;
    return reply;
}

/// \brief Serves requests on `fd` until the other side closes it.
inline int Serve(int fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    while (true) {
        uint32_t count = 0;
        if (!ReadAll(fd, reinterpret_cast<char*>(&count), sizeof count))
            return 0;
        std::vector<std::string> request(count);
        for (auto& part : request) {
            uint32_t size = 0;
            if (!ReadAll(fd, reinterpret_cast<char*>(&size), sizeof size))
                return 1;
            part.resize(size);
            if (!ReadAll(fd, part.data(), size))
                return 1;
        }
        const Reply reply = Start(request);
        if (!WriteAll(fd, reinterpret_cast<const char*>(&reply), sizeof reply))
            return 1;
    }
}

}  // namespace launch

/// \brief Runs programs as whole processes, one at a time, and gives each
/// run's wall and CPU time and the program's own peak resident memory (the
/// ru_maxrss that wait4 reports for it).
///
/// That figure is the program's own only when its parent is small: a child
/// started by vfork or posix_spawn shares its parent's memory until its exec
/// and keeps the parent's high-water mark, and a forked child starts from the
/// parent's resident memory at the fork (a benchmark linked with Qt holds
/// some 10 MB of it from the start). So the programs are forked by
/// bench_launcher, a small program of its own built beside the benchmarks,
/// which this object starts and talks to over a socket. Floor() shows what a
/// child that does nothing reports.
class Launcher {
public:
    Launcher() {
        const std::filesystem::path program =
            std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bench_launcher";
        int fds[2];
        Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0,
              "cannot make the launcher's socket");
        fd_ = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], kServerFd);
        std::string path = program.string();
        char* argv[] = {path.data(), nullptr};
        const int rc = ::posix_spawn(&server_, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
        }
    }
    ~Launcher() {
        ::close(fd_);  // the launcher ends when the socket does
        int status = 0;
        while (::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    /// The descriptor on which bench_launcher serves.
    static constexpr int kServerFd = 3;

    /// \brief Runs `args` (the program found on PATH) to its end, its standard
    /// output in `out`, its standard error in `err` (which may be the same
    /// file) and `env` ("NAME=value") added to its environment. Throws when
    /// it cannot be started or does not exit with status 0.
    Sample Run(const std::vector<std::string>& args, const std::filesystem::path& out,
               const std::filesystem::path& err, const std::vector<std::string>& env = {}) const {
        std::vector<std::string> request = {out.string(), err.string(), std::to_string(env.size())};
        request.insert(request.end(), env.begin(), env.end());
        request.insert(request.end(), args.begin(), args.end());
        std::string message;
        const auto put = [&message](uint32_t n) {
            message.append(reinterpret_cast<const char*>(&n), sizeof n);
        };
        put(static_cast<uint32_t>(request.size()));
        for (const auto& part : request) {
            put(static_cast<uint32_t>(part.size()));
            message += part;
        }
        launch::Reply reply;
        Check(launch::WriteAll(fd_, message.data(), message.size()) &&
                  launch::ReadAll(fd_, reinterpret_cast<char*>(&reply), sizeof reply),
              "the launcher has gone");
        Check(reply.startError == 0,
              "cannot start " + args.front() + ": " + std::strerror(reply.startError));
        Check(WIFEXITED(reply.status) && WEXITSTATUS(reply.status) == 0,
              args.front() + " failed (see " + err.string() + ")");
        return Sample{reply.wall, reply.cpu, reply.peakKiB};
    }

    /// \brief The peak a child that does nothing reports: at most this much of
    /// every figure is not the program's own.
    long Floor() const { return Run({"true"}, "/dev/null", "/dev/null").peakKiB; }

private:
    int fd_ = -1;
    pid_t server_ = -1;
};

/// \brief The CPU time (user and system) a running process has used so far,
/// in seconds; 0 once it is gone.
inline double CpuSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return 0;
    // Fields after the command name (which may hold blanks), from field 3 on.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14 || i == 15)
            ticks += std::stod(field);  // utime, stime
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// \brief The children of this process whose command name is `name`.
inline std::vector<pid_t> ChildrenNamed(const std::string& name) {
    std::vector<pid_t> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(e.path() / "stat");
        std::string line;
        if (!std::getline(in, line) || line.find('(') == std::string::npos)
            continue;
        const size_t open = line.find('('), close = line.rfind(')');
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (line.substr(open + 1, close - open - 1) == name && ppid == ::getpid())
            out.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return out;
}

}  // namespace bench
