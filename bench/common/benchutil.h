// Helpers the benchmarks share: a temporary folder, the clock, and the peak
// resident memory as the kernel reports it (VmHWM), reset before each phase.
#pragma once

#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace bench
