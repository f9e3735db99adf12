// The duplicate check's Z39.50 work: N ISBN searches, each with M hits read
// as record text through TZoom, against zoomsh running the same searches and
// fetching the same records in one session. Both talk to one yaz-ztest that
// the benchmark starts on 127.0.0.1 (a numeric term gives that many hits).
// Runs are paired and repeated; the medians and their ratio are printed, with
// the peak resident memory of each side and this process's memory after the
// first and the last round (records are not kept, so it stays flat).
//
// Usage: bench_zoomgateway [searches=100] [hits=100] [rounds=5]
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/workbench/zoomdriver/uzoom.h"
#include "zoom/tests/peers.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long CurrentRssKb() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::u16string U(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// One round through the driver; the records read, or -1 on a failure.
long RunDriver(int port, int searches, int hits) {
    workbench::TZoom zoom;
    zoom.ServerPort = U(std::to_string(port));
    if (!zoom.Connect(u"127.0.0.1", u"", u""))
        return -1;
    zoom.SetDatabase(u"Default");
    long records = 0;
    const std::u16string isbn = U(std::to_string(hits));
    for (int s = 0; s < searches; ++s) {
        if (!zoom.SearchIsbn(isbn) || zoom.LastError() != 0)
            return -1;
        const int32_t n = zoom.ExaminedCount();
        for (int32_t i = 0; i < n; ++i) {
            if (zoom.RecordXml(i).empty())
                return -1;
            ++records;
        }
    }
    return records;
}

std::vector<std::string> ZoomshArgs(int port, int searches, int hits) {
    std::vector<std::string> args = {"zoomsh", "connect 127.0.0.1:" + std::to_string(port),
                                     "set elementSetName F"};
    for (int s = 0; s < searches; ++s) {
        args.push_back("search @attr 1=7 \"" + std::to_string(hits) + "\"");
        args.push_back("show 0 " + std::to_string(hits));
    }
    args.push_back("quit");
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    const int searches = argc > 1 ? std::atoi(argv[1]) : 100;
    const int hits = argc > 2 ? std::atoi(argv[2]) : 100;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (searches <= 0 || hits <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_zoomgateway [searches] [hits] [rounds]\n");
        return 2;
    }
    zoomtest::SystemDirScope system;  // registry.dat and marvo.ini of our own
    zoomtest::TempDir dir;
    std::string error;
    if (!zoomtest::LoadGateway(fs::path(OSTREL_BUILD_APP_DIR) / "libzoom.so", &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    zoomtest::Ztest ztest(dir.path());
    const auto zoomshArgs = ZoomshArgs(ztest.port(), searches, hits);
    const fs::path zoomshLog = dir.path() / "zoomsh.out";

    std::vector<double> ours, ourCpu, theirs;
    long records = 0, rssFirst = 0, zoomshRss = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        const double cpuStart = CpuSeconds();
        records = RunDriver(ztest.port(), searches, hits);
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        ourCpu.push_back(CpuSeconds() - cpuStart);
        if (records < 0) {
            std::fprintf(stderr, "the driver failed in round %d\n", round + 1);
            return 1;
        }
        if (round == 0)
            rssFirst = CurrentRssKb();
        fs::remove(zoomshLog);
        const zoomtest::Finished z = zoomtest::RunToEnd(zoomshArgs, zoomshLog);
        if (z.status != 0) {
            std::fprintf(stderr, "zoomsh failed (status %d)\n", z.status);
            return 1;
        }
        theirs.push_back(z.seconds);
        zoomshRss = std::max(zoomshRss, z.maxRssKb);
    }
    const double a = Median(ours), b = Median(theirs);
    std::printf("%d searches x %d hits, %d paired rounds (medians)\n", searches, hits, rounds);
    std::printf("TZoom:  %ld records in %.3f s (%.1f us per record, %.3f s on the CPU)\n", records,
                a, a * 1e6 / static_cast<double>(records), Median(ourCpu));
    std::printf("zoomsh: %.3f s\n", b);
    std::printf("ratio TZoom / zoomsh: %.2f\n", a / b);
    std::printf(
        "peak RSS: bench process %ld kB (%ld kB after round 1, %ld kB at the end), "
        "zoomsh %ld kB\n",
        zoomtest::HighWaterKb(::getpid()), rssFirst, CurrentRssKb(), zoomshRss);
    return 0;
}
