// The duplicate check against a local Zebra catalogue, beside zoomsh making
// the same searches and fetching the same hits in one session. Both sides run
// alike, as whole processes started for each run, start-up included: zoomsh,
// and dupcheck_run, which does what the window's check does without the
// window (the gateway loaded from its registration, the catalogue connected,
// the order's store opened, then for each record the ISBN search, the hit
// fetch and comparison on the worker thread and the status writes in
// batches). Each check works on a fresh copy of a generated order.
//
// Two more rows show what each side costs before its first search: the same
// program started the same way, connecting and ending there (zoomsh: connect,
// quit; the check: start, load the gateway, connect). Their ratio is start-up
// over start-up; the time per record beyond it is printed only when the work
// outweighs the start-up's spread.
//
// Interleaved rounds (at least 5); min, median and max of each side's wall
// and CPU time and of its own peak resident memory (ru_maxrss of that child)
// are printed with the ratios of the medians, ours over zoomsh: below 1 means
// the check is faster or smaller. Every round checks the hits of each ISBN on
// both sides against each other and against the catalogue, that zoomsh showed
// every hit and that it was the book searched, the check's verdict of every
// record, and the status word the check wrote into every record of its order
// file; the run ends with status 1 at the first that does not check, naming
// it.
//
// Usage: build/bench/dupcheck_bench [records=1000] [rounds=5]
#include <dlfcn.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/benchutil.h"
#include "client/drovi/dupcheck.h"
#include "client/drovi/tests/orderfixture.h"
#include "client/drovi/tests/zebracatalogue.h"
#include "client/workbench/zoomdriver/uzoom.h"
#include "platform/codepage.h"
#include "platform/com/hresult.h"

namespace fs = std::filesystem;
namespace cp = platform::codepage;

namespace {

std::string Isbn(int n) {
    return "97871110" + std::to_string(10000 + n);
}

// Every second ordered book is held with the same title and price, every
// fourth with the same ISBN at another price, the rest is not held.
bool Held(int i) {
    return i % 2 == 0 || i % 4 == 1;
}

std::vector<drovitest::CatalogueRecord> Catalogue(int records) {
    std::vector<drovitest::CatalogueRecord> out;
    for (int i = 0; i < records; ++i) {
        if (i % 2 == 0)
            out.push_back(
                {Isbn(i), "书名" + std::to_string(i), std::to_string(i % 90 + 10) + ".00"});
        else if (i % 4 == 1)
            out.push_back({Isbn(i), "书名" + std::to_string(i), "99.50"});
    }
    return out;
}

std::vector<drovitest::OrderedBook> Order(int records) {
    std::vector<drovitest::OrderedBook> books;
    for (int i = 0; i < records; ++i) {
        books.push_back({cp::FromUtf8(Isbn(i)), cp::FromUtf8("书名" + std::to_string(i)),
                         cp::FromUtf8("CNY" + std::to_string(i % 90 + 10))});
    }
    return books;
}

// What one side found for each ISBN, in the order searched.
struct Found {
    std::string isbn;
    int hits = -1;
    std::string verdict;  // ours only
    int shown = 0;        // zoomsh only: records shown
    int holding = 0;      // zoomsh only: records shown whose 010$a is the ISBN
};

std::vector<Found> ReadCheckOutput(const fs::path& file) {
    std::vector<Found> out;
    std::ifstream in(file);
    Found f;
    while (in >> f.isbn >> f.hits >> f.verdict)
        out.push_back(f);
    return out;
}

// zoomsh's output: a "<target>: <n> hits" line for each search, then each
// record that "show" printed: a "<k> database=..." line and the record's
// lines ("010    $a <ISBN> $d <price>").
std::vector<Found> ReadZoomshOutput(const fs::path& file, const std::vector<std::string>& isbns) {
    std::vector<Found> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t h = line.rfind(" hits");
        const size_t colon = line.rfind(": ", h);
        if (h != std::string::npos && h + 5 == line.size() && colon != std::string::npos) {
            Found f;
            f.isbn = out.size() < isbns.size() ? isbns[out.size()] : "";
            f.hits = std::atoi(line.c_str() + colon + 2);
            out.push_back(f);
        } else if (out.empty()) {
            continue;
        } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
                   line.find(" database=") != std::string::npos) {
            ++out.back().shown;
        } else if (line.rfind("010 ", 0) == 0) {
            const std::string isbn = "$a " + out.back().isbn;
            const size_t at = line.find(isbn);
            const size_t end = at + isbn.size();
            if (at != std::string::npos && (end == line.size() || line[end] == ' '))
                ++out.back().holding;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Launcher launcher;
    QCoreApplication app(argc, argv);
    const int records = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int roundCount = std::max(argc > 2 ? std::atoi(argv[2]) : 5, 5);
    if (records <= 0) {
        std::fprintf(stderr, "usage: dupcheck_bench [records] [rounds]\n");
        return 2;
    }

    const bench::TempDir temp;
    const fs::path appDir = temp.path() / "app";
    const fs::path systemDir = temp.path() / "system";
    fs::create_directories(appDir / "Bin");
    fs::create_directories(systemDir);
    fs::copy_file(fs::path(OSTREL_SOURCE_DIR) / "resources/Bin/cnmarc.xml",
                  appDir / "Bin/cnmarc.xml");
    const std::vector<std::string> env = {"OSTREL_APP_DIR=" + appDir.string(),
                                          "OSTREL_SYSTEM_DIR=" + systemDir.string()};
    ::setenv("OSTREL_APP_DIR", appDir.c_str(), 1);
    ::setenv("OSTREL_SYSTEM_DIR", systemDir.c_str(), 1);
    drovitest::WriteFile(systemDir / "marvo.ini", drovitest::CatalogueHostSettings());

    // The gateway is registered in the private system folder, where the
    // check's process finds it as the workstation does.
    void* gateway = ::dlopen((fs::path(OSTREL_BUILD_APP_DIR) / "libzoom.so").c_str(), RTLD_NOW);
    auto reg =
        gateway
            ? reinterpret_cast<platform::com::HRESULT (*)()>(::dlsym(gateway, "DllRegisterServer"))
            : nullptr;
    if (!reg || reg() != platform::com::S_OK) {
        std::fprintf(stderr, "cannot register the gateway: %s\n", ::dlerror());
        return 1;
    }

    try {
        drovitest::ZebraCatalogue catalogue(temp.path() / "zebra", Catalogue(records));
        const fs::path order = temp.path() / "order.mdb";
        if (const std::string error = drovitest::WriteOrder(order, Order(records));
            !error.empty()) {
            std::fprintf(stderr, "cannot make the order: %s\n", error.c_str());
            return 1;
        }
        const std::string port = std::to_string(catalogue.Port());

        // zoomsh: the same searches and fetches in one session.
        std::vector<std::string> isbns;
        std::vector<std::string> commands = {"zoomsh", "set preferredRecordSyntax usmarc",
                                             "connect 127.0.0.1:" + port + "/Default"};
        for (int i = 0; i < records; ++i) {
            isbns.push_back(Isbn(i));
            commands.push_back("search @attr 1=7 \"" + Isbn(i) + "\"");
            commands.push_back("show 0 " + std::to_string(workbench::TZoom::kMaxExaminedHits));
        }
        commands.push_back("quit");
        const std::vector<std::string> zoomshStart = {commands[0], commands[1], commands[2],
                                                      "quit"};
        const fs::path zoomshOut = temp.path() / "zoomsh.out",
                       zoomshErr = temp.path() / "zoomsh.err";
        const fs::path checkOut = temp.path() / "check.out", checkErr = temp.path() / "check.err";
        const std::string check =
            (fs::read_symlink("/proc/self/exe").parent_path() / "dupcheck_run").string();

        std::vector<Found> zoomshFound;
        int runs = 0;
        bench::Rounds rounds;
        rounds.Add("zoomsh", [&] {
            const bench::Sample s = launcher.Run(commands, zoomshOut, zoomshErr);
            zoomshFound = ReadZoomshOutput(zoomshOut, isbns);
            bench::Check(zoomshFound.size() == isbns.size(),
                         "zoomsh made " + std::to_string(zoomshFound.size()) + " of " +
                             std::to_string(records) + " searches");
            for (int i = 0; i < records; ++i) {
                const Found& z = zoomshFound[static_cast<size_t>(i)];
                const int wanted = Held(i) ? 1 : 0;
                bench::Check(z.hits == wanted && z.shown == wanted && z.holding == wanted,
                             "zoomsh: " + z.isbn + " gave " + std::to_string(z.hits) +
                                 " hits and showed " + std::to_string(z.shown) + " records, " +
                                 std::to_string(z.holding) + " of them holding it; wanted " +
                                 std::to_string(wanted));
            }
            return s;
        });
        rounds.Add("duplicate check (process)", [&] {
            // A fresh order each time: the check's writes are part of its work.
            const fs::path fresh = temp.path() / ("order" + std::to_string(++runs) + ".mdb");
            fs::copy_file(order, fresh);
            const bench::Sample s =
                launcher.Run({check, fresh.string(), port}, checkOut, checkErr, env);
            const std::vector<std::u16string> written = drovitest::Statuses(fresh);
            fs::remove(fresh);
            const std::vector<Found> ours = ReadCheckOutput(checkOut);
            bench::Check(ours.size() == isbns.size(), "the check reported " +
                                                          std::to_string(ours.size()) + " of " +
                                                          std::to_string(records) + " records");
            for (int i = 0; i < records; ++i) {
                const Found& o = ours[static_cast<size_t>(i)];
                const Found& z = zoomshFound[static_cast<size_t>(i)];
                const char* wanted = i % 2 == 0 ? "suspected" : "no-duplicate";
                bench::Check(o.isbn == z.isbn && o.hits == z.hits && o.verdict == wanted,
                             "record " + std::to_string(i + 1) + ": the check found " + o.isbn +
                                 " " + std::to_string(o.hits) + " hits, " + o.verdict +
                                 "; zoomsh " + z.isbn + " " + std::to_string(z.hits) +
                                 " hits; wanted " + wanted);
            }
            // What the check is for: the status word in every record of the order.
            bench::Check(written.size() == isbns.size(),
                         "the order holds " + std::to_string(written.size()) + " of " +
                             std::to_string(records) + " records after the check");
            for (int i = 0; i < records; ++i) {
                const std::u16string_view wanted =
                    i % 2 == 0 ? drovi::kStatusSuspected : drovi::kStatusChecked;
                bench::Check(written[static_cast<size_t>(i)] == wanted,
                             "record " + std::to_string(i + 1) + " (" + Isbn(i) +
                                 "): the order says " +
                                 cp::ToUtf8(written[static_cast<size_t>(i)]) + ", wanted " +
                                 cp::ToUtf8(wanted));
            }
            return s;
        });
        // What each side costs before its first search: start, load, connect,
        // measured against each other.
        rounds.Add(
            "zoomsh, start-up only",
            [&] {
                const bench::Sample s = launcher.Run(zoomshStart, zoomshOut, zoomshErr);
                bench::Check(ReadZoomshOutput(zoomshOut, isbns).empty(), "zoomsh searched");
                return s;
            },
            "zoomsh, start-up only");
        rounds.Add(
            "check, start-up only",
            [&] {
                const bench::Sample s = launcher.Run({check, order.string(), port, "--start-only"},
                                                     checkOut, checkErr, env);
                bench::Check(ReadCheckOutput(checkOut).empty(), "the check searched");
                return s;
            },
            "zoomsh, start-up only");
        rounds.Go(roundCount);

        std::printf(
            "%d records (%d held, %d of them the same book), %d interleaved rounds, "
            "each side a whole process, start-up included\n",
            records, static_cast<int>(Catalogue(records).size()), (records + 1) / 2, roundCount);
        std::printf(
            "every round: the hits of each ISBN the same on both sides, every hit "
            "shown by zoomsh, every verdict as wanted\n");
        std::printf("a child that does nothing shows a peak of %ld kB\n", launcher.Floor());
        rounds.Print();
        const double ours = rounds.Wall("duplicate check (process)").median;
        const double theirs = rounds.Wall("zoomsh").median;
        const auto ratios = [&](const char* what, const char* o, const char* p) {
            const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
            std::printf("%s, ours / zoomsh (medians): wall %.2fx, cpu %.2fx, peak memory %.2fx\n",
                        what, ratio(rounds.Wall(o).median, rounds.Wall(p).median),
                        ratio(rounds.Cpu(o).median, rounds.Cpu(p).median),
                        ratio(rounds.Peak(o).median, rounds.Peak(p).median));
        };
        ratios("whole run", "duplicate check (process)", "zoomsh");
        ratios("start-up (start, connect)", "check, start-up only", "zoomsh, start-up only");
        std::printf("per record, start-up included: check %.3f ms, zoomsh %.3f ms (medians)\n",
                    ours * 1000.0 / records, theirs * 1000.0 / records);
        // Beyond the start-up: a difference of medians, shown only where the
        // work outweighs the spread of the start-up's own runs, else it says
        // nothing.
        const auto beyond = [&](const char* whole, const char* start) {
            const bench::Spread s = rounds.Wall(start);
            const double work = rounds.Wall(whole).median - s.median;
            return work > s.max - s.min ? work * 1000.0 / records : -1.0;
        };
        const double oursBeyond = beyond("duplicate check (process)", "check, start-up only");
        const double theirsBeyond = beyond("zoomsh", "zoomsh, start-up only");
        if (oursBeyond > 0 && theirsBeyond > 0)
            std::printf("per record beyond the start-up: check %.3f ms, zoomsh %.3f ms (%.2fx)\n",
                        oursBeyond, theirsBeyond, oursBeyond / theirsBeyond);
        else
            std::printf(
                "per record beyond the start-up: not shown, the start-up's spread is as "
                "large as the work at %d records\n",
                records);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        ::dlclose(gateway);
        return 1;
    }
    ::dlclose(gateway);
    return 0;
}
