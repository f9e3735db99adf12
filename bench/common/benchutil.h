// Helpers the benchmarks share: a temporary folder, the clock, and the peak
// resident memory as the kernel reports it (VmHWM), reset before each phase.
#pragma once

#include <malloc.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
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

}  // namespace bench
