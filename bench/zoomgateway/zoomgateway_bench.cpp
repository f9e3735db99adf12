// The duplicate check's Z39.50 work: N ISBN searches, each with M hits
// fetched as the check fetches them (TZoom::FetchHit: record text, raw form,
// syntax) and written out, against zoomsh running the same searches and
// showing the same records in one session. Both talk to one yaz-ztest that
// the benchmark starts on 127.0.0.1 (a numeric term gives that many hits).
// Both sides run alike, as whole processes started for each run through
// bench_launcher, so that each side's peak memory is its own: zoomsh, and
// this program started again in its driver mode (it searches and fetches
// through TZoom, which loads the gateway as the workstation's client does,
// from the registration the benchmark made once beforehand, as the launcher
// makes it before the client starts).
//
// The driver runs with the marvo.ini a user has: the README tells every user
// to set the catalogue's Syntax, so the first pair is TZoom with
// `Syntax=usmarc` against zoomsh asking for USmarc. A second pair runs
// without the setting on both sides, which shows what the setting costs
// (nothing: the search asks the hits it brings in the syntax they are read
// in, so no hit is fetched twice); the requests yaz-ztest logs in each run
// are printed as well. Two more rows show what each side costs before its
// first search (start, load, connect), each against the other's.
//
// Interleaved rounds (at least 5); min, median and max of each side's wall and
// CPU time and of its own peak memory, and the ratios of the medians, ours
// over zoomsh. Every run checks that all searches were made and that every
// record's text is the same on both sides: the label and every field (tag,
// indicators, each subfield's code and text), record by record; the first
// difference ends the run with status 1 and is named. Each side's output is
// read into fields after its run, apart from its time.
//
// Usage: bench_zoomgateway [searches=100] [hits=100] [rounds=5]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/benchutil.h"
#include "bench/common/marclines.h"
#include "client/workbench/zoomdriver/uzoom.h"
#include "platform/codepage.h"
#include "zoom/tests/peers.h"

namespace {

namespace fs = std::filesystem;
namespace ml = bench::marclines;

std::u16string U(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The driver's run: writes every hit's record text to standard output, one
// line each (the text has no line breaks: the gateway blanks control bytes),
// as UTF-8; the records fetched, or -1 on a failure. The lines are read into
// fields after the run, apart from its time, as zoomsh's output is.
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
            const workbench::TZoom::Hit hit = zoom.FetchHit(i);
            if (!hit.Marc) {
                std::fprintf(stderr, "search %d, hit %d: no MARC record\n", s + 1, i + 1);
                return -1;
            }
            std::string line = platform::codepage::ToUtf8(hit.Text);
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), stdout);
            ++records;
        }
    }
    return records;
}

// The driver's output as our lines (see marclines.h).
std::string DriverLines(const fs::path& out) {
    std::ifstream in(out, std::ios::binary);
    std::u16string lines;
    std::string text;
    for (long n = 1; std::getline(in, text); ++n)
        bench::Check(ml::AppendRecordLines(platform::codepage::FromUtf8(text), lines),
                     "the driver's record " + std::to_string(n) + " is no record text");
    return platform::codepage::ToUtf8(lines);
}

std::vector<std::string> ZoomshArgs(int port, int searches, int hits, bool askSyntax) {
    std::vector<std::string> args = {"zoomsh"};
    if (askSyntax)
        args.push_back("set preferredRecordSyntax usmarc");
    args.push_back("connect 127.0.0.1:" + std::to_string(port));
    args.push_back("set elementSetName F");
    for (int s = 0; s < searches; ++s) {
        args.push_back("search @attr 1=7 \"" + std::to_string(hits) + "\"");
        args.push_back("show 0 " + std::to_string(hits));
    }
    args.push_back("quit");
    return args;
}

// The requests of each kind that yaz-ztest logged during one run.
struct Requests {
    int searches = 0, presents = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--driver") {
        // Written in large pieces, as zoomsh's output goes to its file.
        static char buffer[1 << 16];
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        const long records = RunDriver(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
        if (std::fflush(stdout) != 0)
            return 1;
        std::fprintf(stderr, "records read: %ld\n", records);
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
    const bench::Launcher launcher;
    // Two system folders (registry.dat, marvo.ini): one with the catalogue's
    // Syntax as the README asks every user to set it, one without.
    zoomtest::TempDir withSyntax, noSyntax;
    zoomtest::WriteText(withSyntax.path() / "marvo.ini", "[127.0.0.1]\nSyntax=usmarc\n");
    const auto systemDir = [](const zoomtest::TempDir& d) {
        return std::vector<std::string>{"OSTREL_SYSTEM_DIR=" + d.path().string()};
    };
    // The gateway is registered in both, once, before any run.
    for (const zoomtest::TempDir* d : {&withSyntax, &noSyntax}) {
        ::setenv("OSTREL_SYSTEM_DIR", d->path().c_str(), 1);
        std::string error;
        if (!zoomtest::LoadGateway(fs::path(OSTREL_BUILD_APP_DIR) / "libzoom.so", &error)) {
            std::fprintf(stderr, "cannot register the gateway: %s\n", error.c_str());
            return 1;
        }
    }
    ::unsetenv("OSTREL_SYSTEM_DIR");
    zoomtest::TempDir dir;
    try {
        zoomtest::Ztest ztest(dir.path());
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const long wanted = static_cast<long>(searches) * hits;
        const fs::path driverOut = dir.path() / "driver.out", driverErr = dir.path() / "driver.err",
                       zoomshOut = dir.path() / "zoomsh.out";
        const std::string port = std::to_string(ztest.port());

        std::map<std::string, Requests> requests;  // of each contender's last run
        // Runs one contender and notes the requests yaz-ztest logged meanwhile.
        const auto logged = [&](const std::string& name, auto run) {
            const int searches0 = ztest.Requests("Search"), presents0 = ztest.Requests("Present");
            const bench::Sample s = run();
            requests[name] = {ztest.Requests("Search") - searches0,
                              ztest.Requests("Present") - presents0};
            return s;
        };
        std::string zoomshRecords;  // this round's, in YAZ's line format
        const auto zoomsh = [&](const std::string& name, bool askSyntax) {
            return logged(name, [&] {
                const bench::Sample s = launcher.Run(
                    ZoomshArgs(ztest.port(), searches, hits, askSyntax), zoomshOut, zoomshOut);
                const std::string shown = zoomtest::ReadText(zoomshOut);
                bench::Check(bench::Occurrences(shown, ": " + std::to_string(hits) + " hits") ==
                                 static_cast<size_t>(searches),
                             name + " did not make every search");
                zoomshRecords = ml::ZoomshRecords(shown);
                return s;
            });
        };
        const auto driver = [&](const std::string& name, const zoomtest::TempDir& system) {
            return logged(name, [&] {
                const bench::Sample s = launcher.Run(
                    {self, "--driver", port, std::to_string(searches), std::to_string(hits)},
                    driverOut, driverErr, systemDir(system));
                std::istringstream ours(DriverLines(driverOut));
                std::istringstream theirs(zoomshRecords);
                ml::CheckSame({name, ours, ml::FromOurLine}, {"zoomsh", theirs, ml::FromYazLine},
                              wanted);
                return s;
            });
        };

        const std::string kZoomsh = "zoomsh, usmarc asked", kOurs = "TZoom, Syntax=usmarc";
        const std::string kZoomshPlain = "zoomsh, no syntax asked", kOursPlain = "TZoom, no Syntax";
        const std::string kZoomshStart = "zoomsh, connect only", kOursStart = "TZoom, connect only";
        bench::Rounds r;
        r.Add(kZoomsh, [&] { return zoomsh(kZoomsh, true); });
        r.Add(kOurs, [&] { return driver(kOurs, withSyntax); });
        r.Add(
            kZoomshPlain, [&] { return zoomsh(kZoomshPlain, false); }, kZoomshPlain);
        r.Add(
            kOursPlain, [&] { return driver(kOursPlain, noSyntax); }, kZoomshPlain);
        // What each side costs before its first search: start, load, connect.
        r.Add(
            kZoomshStart,
            [&] {
                return launcher.Run(ZoomshArgs(ztest.port(), 0, hits, true), zoomshOut, zoomshOut);
            },
            kZoomshStart);
        r.Add(
            kOursStart,
            [&] {
                const bench::Sample s =
                    launcher.Run({self, "--driver", port, "0", std::to_string(hits)}, driverOut,
                                 driverErr, systemDir(withSyntax));
                bench::Check(zoomtest::ReadText(driverErr) == "records read: 0\n",
                             "the driver did not connect");
                return s;
            },
            kZoomshStart);
        r.Go(rounds);

        std::printf(
            "%d searches x %d hits, %d interleaved rounds, each side a whole process; every "
            "record's text the same on both sides, every run\n",
            searches, hits, std::max(rounds, 5));
        std::printf("a child that does nothing shows a peak of %ld kB\n", launcher.Floor());
        r.Print();
        const auto ratios = [&](const std::string& what, const std::string& o,
                                const std::string& p) {
            const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
            std::printf("%s (medians): wall %.2fx, cpu %.2fx, peak memory %.2fx\n", what.c_str(),
                        ratio(r.Wall(o).median, r.Wall(p).median),
                        ratio(r.Cpu(o).median, r.Cpu(p).median),
                        ratio(r.Peak(o).median, r.Peak(p).median));
        };
        ratios("TZoom / zoomsh, with the Syntax a user sets", kOurs, kZoomsh);
        ratios("TZoom / zoomsh, no syntax on either side", kOursPlain, kZoomshPlain);
        ratios("what Syntax=usmarc costs TZoom: with / without", kOurs, kOursPlain);
        ratios("start-up, TZoom / zoomsh", kOursStart, kZoomshStart);
        std::printf(
            "Syntax=usmarc adds %.1f us of wall time per hit fetched (difference of medians)\n",
            (r.Wall(kOurs).median - r.Wall(kOursPlain).median) * 1e6 / static_cast<double>(wanted));
        std::printf("requests yaz-ztest logged in one run:");
        for (const std::string& n : {kZoomsh, kOurs, kZoomshPlain, kOursPlain})
            std::printf(" %s: %d searches, %d presents;", n.c_str(), requests[n].searches,
                        requests[n].presents);
        std::printf("\n");
        const double n = static_cast<double>(wanted);
        const double ours = r.Wall(kOurs).median, theirs = r.Wall(kZoomsh).median;
        std::printf(
            "per record read: TZoom %.1f us, zoomsh %.1f us; beyond the start: TZoom "
            "%.1f us, zoomsh %.1f us\n",
            ours * 1e6 / n, theirs * 1e6 / n, (ours - r.Wall(kOursStart).median) * 1e6 / n,
            (theirs - r.Wall(kZoomshStart).median) * 1e6 / n);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
