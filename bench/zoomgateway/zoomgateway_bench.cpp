// The duplicate check's Z39.50 work: N ISBN searches, each with M hits read
// as record text through TZoom, against zoomsh running the same searches and
// fetching the same records in one session. Both talk to one yaz-ztest that
// the benchmark starts on 127.0.0.1 (a numeric term gives that many hits).
// Both sides run alike, as whole processes started for each run: zoomsh, and
// this program started again in its driver mode (it loads and registers the
// gateway, then searches and reads through TZoom). Interleaved rounds; min,
// median and max of each side's wall and CPU time are printed, and every run
// checks that all searches were made and all records read. Two more rows show
// what each side costs before its first search (start, load, connect).
//
// Usage: bench_zoomgateway [searches=100] [hits=100] [rounds=5]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/benchutil.h"
#include "client/workbench/zoomdriver/uzoom.h"
#include "zoom/tests/peers.h"

namespace {

namespace fs = std::filesystem;

std::u16string U(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The driver's run: the records read, or -1 on a failure.
long RunDriver(int port, int searches, int hits) {
    std::string error;
    if (!zoomtest::LoadGateway(fs::path(OSTREL_BUILD_APP_DIR) / "libzoom.so", &error))
        return -1;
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
    if (argc == 5 && std::string(argv[1]) == "--driver") {
        const long records = RunDriver(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
        std::printf("records read: %ld\n", records);
        return records < 0 ? 1 : 0;
    }
    const int searches = argc > 1 ? std::atoi(argv[1]) : 100;
    // The duplicate check examines at most this many hits of a search.
    const int hits = argc > 2 ? std::atoi(argv[2]) : 100;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (searches <= 0 || hits <= 0 || hits > workbench::TZoom::kMaxExaminedHits || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_zoomgateway [searches] [hits, at most %d] [rounds]\n",
                     workbench::TZoom::kMaxExaminedHits);
        return 2;
    }
    zoomtest::SystemDirScope system;  // registry.dat and marvo.ini of our own
    zoomtest::TempDir dir;
    try {
        zoomtest::Ztest ztest(dir.path());
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const long wanted = static_cast<long>(searches) * hits;
        const fs::path driverOut = dir.path() / "driver.out", zoomshOut = dir.path() / "zoomsh.out";

        bench::Rounds r;
        r.Add("zoomsh", [&] {
            const bench::Sample s =
                bench::RunProgram(ZoomshArgs(ztest.port(), searches, hits), zoomshOut);
            const std::string shown = zoomtest::ReadText(zoomshOut);
            const std::string hitLine = ": " + std::to_string(hits) + " hits";
            bench::Check(bench::Occurrences(shown, hitLine) == static_cast<size_t>(searches),
                         "zoomsh did not make every search");
            // yaz-ztest's records are numbered within their result set; the
            // last of each set shown means the set was read.
            bench::Check(bench::Occurrences(shown, std::to_string(hits - 1) + " database=") ==
                             static_cast<size_t>(searches),
                         "zoomsh did not show every record");
            return s;
        });
        r.Add("TZoom (driver process)", [&] {
            const bench::Sample s =
                bench::RunProgram({self, "--driver", std::to_string(ztest.port()),
                                   std::to_string(searches), std::to_string(hits)},
                                  driverOut);
            bench::Check(
                zoomtest::ReadText(driverOut) == "records read: " + std::to_string(wanted) + "\n",
                "the driver did not read every record");
            return s;
        });
        // What each side costs before its first search: start, load, connect.
        r.Add("zoomsh, connect only",
              [&] { return bench::RunProgram(ZoomshArgs(ztest.port(), 0, hits), zoomshOut); });
        r.Add("TZoom, connect only", [&] {
            const bench::Sample s = bench::RunProgram(
                {self, "--driver", std::to_string(ztest.port()), "0", std::to_string(hits)},
                driverOut);
            bench::Check(zoomtest::ReadText(driverOut) == "records read: 0\n",
                         "the driver did not connect");
            return s;
        });
        r.Go(rounds);
        std::printf("%d searches x %d hits, %d interleaved rounds, each side a whole process\n",
                    searches, hits, std::max(rounds, 5));
        r.Print();
        const double ours = r.Wall("TZoom (driver process)").median;
        const double theirs = r.Wall("zoomsh").median;
        const double n = static_cast<double>(wanted);
        std::printf(
            "per record read: TZoom %.1f us, zoomsh %.1f us; beyond the start: TZoom "
            "%.1f us, zoomsh %.1f us\n",
            ours * 1e6 / n, theirs * 1e6 / n,
            (ours - r.Wall("TZoom, connect only").median) * 1e6 / n,
            (theirs - r.Wall("zoomsh, connect only").median) * 1e6 / n);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
