// Helpers the benchmarks share: a temporary folder, the clock, and the peak
// resident memory as the kernel reports it (VmHWM), reset before each phase.
#pragma once

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

/// \brief Starts a phase: what earlier phases left on the heap is given back
/// and the kernel's peak is set to the memory in use now.
inline void ResetPeakRss() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

/// \brief The peak resident memory since the last reset, in KiB.
inline long PeakRssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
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
    double cpu = -1;  // negative: not measured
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

    void Add(std::string name, Run run) {
        names_.push_back(std::move(name));
        runs_.push_back(std::move(run));
    }

    /// \brief Runs every contender `rounds` times (at least 5), interleaved.
    void Go(int rounds) {
        rounds = std::max(rounds, 5);
        for (int r = 0; r < rounds; ++r)
            for (size_t i = 0; i < runs_.size(); ++i)
                samples_[names_[i]].push_back(runs_[i]());
    }

    Spread Wall(const std::string& name) const { return Pick(name, false); }
    Spread Cpu(const std::string& name) const { return Pick(name, true); }

    /// \brief Prints min, median and max of each contender's wall (and CPU)
    /// seconds, and the ratio of each median to the first contender's.
    void Print(FILE* out = stdout) const {
        if (names_.empty())
            return;
        const double base = Wall(names_.front()).median;
        const double baseCpu = Cpu(names_.front()).median;
        for (const auto& n : names_) {
            const Spread w = Wall(n);
            std::fprintf(out, "%-28s wall s min %.4f median %.4f max %.4f", n.c_str(), w.min,
                         w.median, w.max);
            if (base > 0)
                std::fprintf(out, "  (%.2fx)", w.median / base);
            const Spread c = Cpu(n);
            if (c.max >= 0) {
                std::fprintf(out, "  cpu s min %.4f median %.4f max %.4f", c.min, c.median, c.max);
                if (baseCpu > 0)
                    std::fprintf(out, "  (%.2fx)", c.median / baseCpu);
            }
            std::fprintf(out, "\n");
        }
    }

private:
    Spread Pick(const std::string& name, bool cpu) const {
        auto it = samples_.find(name);
        if (it == samples_.end())
            return {};
        std::vector<double> v;
        for (const auto& s : it->second)
            v.push_back(cpu ? s.cpu : s.wall);
        return SpreadOf(std::move(v));
    }

    std::vector<std::string> names_;
    std::vector<Run> runs_;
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
    s.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, args.front() + " failed");
    return s;
}

/// \brief The peak resident memory of a program run to its end, in KiB, as
/// GNU time (/usr/bin/time, installed by install-deps) reports it. The
/// program's own getrusage figure read here would not do: a child started by
/// vfork or posix_spawn carries its parent's high-water mark across its exec,
/// and one started by fork the parent's size at the fork. time is a small
/// process whose own child starts from its size. -1 when it cannot be
/// measured.
inline long PeakKiBOf(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
    if (::access("/usr/bin/time", X_OK) != 0)
        return -1;
    const std::filesystem::path report = scratch / "peak.time";
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
    timed.insert(timed.end(), args.begin(), args.end());
    try {
        RunProgram(timed, "/dev/null");
    } catch (const std::exception&) {
        return -1;
    }
    long kib = -1;
    std::ifstream(report) >> kib;
    std::filesystem::remove(report);
    return kib;
}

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
