// Duplicate check speed: a generated order of 1,000 records checked against a
// local Zebra catalogue by the check's own search loop (worker thread, ISBN
// search, hit fetch, comparison, status writes in batches), beside zoomsh
// sending the same searches and fetching the same hits in one session. Both
// run in interleaved rounds (each check on a fresh copy of the order); min,
// median and max of their wall and CPU time are printed (the check's CPU is
// this process's, zoomsh's its own), with records per second and the check's
// own time per record beyond what the server and the protocol take. Every
// round checks the verdicts and that zoomsh made every search.
//
//   dupcheck_bench [records] [rounds=5]
#include <dlfcn.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/common/benchutil.h"
#include "client/core/bom.h"
#include "client/core/dataaccess.h"
#include "client/drovi/dupcheck.h"
#include "client/drovi/tests/orderfixture.h"
#include "client/drovi/tests/zebracatalogue.h"
#include "client/workbench/zoomdriver/uzoom.h"
#include "platform/codepage.h"
#include "platform/com/hresult.h"

namespace fs = std::filesystem;
namespace cp = platform::codepage;
using Clock = std::chrono::steady_clock;

namespace {

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string t = (fs::temp_directory_path() / "dupcheck-bench-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Isbn(int n) {
    return "97871110" + std::to_string(10000 + n);
}

// Every second ordered book is held with the same title and price, every
// fourth with the same ISBN at another price, the rest is not held.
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

    TempFolder temp;
    const fs::path appDir = temp.path / "app";
    fs::create_directories(appDir / "Bin");
    fs::create_directories(temp.path / "system");
    fs::copy_file(fs::path(OSTREL_SOURCE_DIR) / "resources/Bin/cnmarc.xml",
                  appDir / "Bin/cnmarc.xml");
    ::setenv("OSTREL_APP_DIR", appDir.c_str(), 1);
    ::setenv("OSTREL_SYSTEM_DIR", (temp.path / "system").c_str(), 1);
    drovitest::WriteFile(temp.path / "system" / "marvo.ini", drovitest::CatalogueHostSettings());

    // The gateway is registered in the private system folder.
    void* gateway = ::dlopen((fs::path(OSTREL_BUILD_APP_DIR) / "libzoom.so").c_str(), RTLD_NOW);
    auto reg =
        gateway
            ? reinterpret_cast<platform::com::HRESULT (*)()>(::dlsym(gateway, "DllRegisterServer"))
            : nullptr;
    if (!reg || reg() != platform::com::S_OK) {
        std::fprintf(stderr, "cannot register the gateway: %s\n", ::dlerror());
        return 1;
    }

    drovitest::ZebraCatalogue catalogue(temp.path / "zebra", Catalogue(records));
    const fs::path order = temp.path / "order.mdb";
    if (const std::string error = drovitest::WriteOrder(order, Order(records)); !error.empty()) {
        std::fprintf(stderr, "cannot make the order: %s\n", error.c_str());
        return 1;
    }
    const drovi::config::ZServerSettings server{
        u"127.0.0.1", cp::FromUtf8(std::to_string(catalogue.Port())), u"Default", u"", u""};

    // The check's loop, as the window runs it, without the window; the
    // verdicts of one run.
    double searchSeconds = 0;  // waiting for the worker: search, fetch, comparison
    double writeSeconds = 0;   // the status writes of the order store
    const auto check = [&](const fs::path& order) {
        std::map<drovi::Verdict, int> verdicts;
        workbench::TZoom zoom;
        drovi::CatalogueSearch search(zoom);
        drovi::SearchWorker worker;
        auto onWorker = [&](auto job) {
            std::promise<decltype(job())> done;
            worker.Post([&] { done.set_value(job()); });
            return done.get_future().get();
        };
        bench::Check(onWorker([&] { return search.Connect(server); }),
                     "cannot connect to the catalogue");
        core::TDataAccess store;
        drovi::OpenOrderStore(store, order, true);
        drovi::StatusWriter statuses(store);
        int failedWrites = 0;
        for (; !store.Eof(); store.Next()) {
            const std::u16string record = store.GetCurrentRecord();
            const auto t0 = Clock::now();
            const drovi::Verdict v = onWorker([&] { return search.Check(record); });
            const auto t1 = Clock::now();
            ++verdicts[v];
            failedWrites += statuses.Add(store.RecNo(), v);
            searchSeconds += std::chrono::duration<double>(t1 - t0).count();
            writeSeconds += std::chrono::duration<double>(Clock::now() - t1).count();
        }
        const auto t2 = Clock::now();
        failedWrites += statuses.Flush();
        writeSeconds += std::chrono::duration<double>(Clock::now() - t2).count();
        bench::Check(failedWrites == 0, std::to_string(failedWrites) + " status writes failed");
        store.Close();
        return verdicts;
    };

    // zoomsh: the same searches and fetches in one session.
    std::vector<std::string> commands = {
        "zoomsh", "set preferredRecordSyntax usmarc",
        "connect 127.0.0.1:" + std::to_string(catalogue.Port()) + "/Default"};
    for (int i = 0; i < records; ++i) {
        commands.push_back("search @attr 1=7 \"" + Isbn(i) + "\"");
        commands.push_back("show 0 " + std::to_string(workbench::TZoom::kMaxExaminedHits));
    }
    commands.push_back("quit");
    const fs::path zoomshOut = temp.path / "zoomsh.out";

    const int expectedSuspected = (records + 1) / 2;
    std::map<drovi::Verdict, int> verdicts;
    int runs = 0;
    bench::Rounds rounds;
    rounds.Add("zoomsh", [&] {
        const bench::Sample s = bench::RunProgram(commands, zoomshOut);
        bench::Check(
            bench::Occurrences(ReadFile(zoomshOut), " hits") == static_cast<size_t>(records),
            "zoomsh did not make every search");
        return s;
    });
    rounds.Add("duplicate check", [&] {
        // A fresh order each time: the check's writes are part of its work.
        const fs::path fresh = temp.path / ("order" + std::to_string(++runs) + ".mdb");
        fs::copy_file(order, fresh);
        bench::Sample s;
        const double cpu0 = bench::ProcessCpuSeconds();
        const auto start = Clock::now();
        verdicts = check(fresh);
        s.wall = bench::Seconds(start);
        s.cpu = bench::ProcessCpuSeconds() - cpu0;
        fs::remove(fresh);
        bench::Check(verdicts[drovi::Verdict::Suspected] == expectedSuspected &&
                         verdicts[drovi::Verdict::NotChecked] == 0,
                     "the verdicts are not the expected ones");
        return s;
    });
    const int roundCount = std::max(argc > 2 ? std::atoi(argv[2]) : 5, 5);
    try {
        rounds.Go(roundCount);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    const double checkSeconds = rounds.Wall("duplicate check").median;
    const double zoomshSeconds = rounds.Wall("zoomsh").median;
    std::printf("records: %d (suspected %d, checked %d, not checked %d; expected suspected %d)\n",
                records, verdicts[drovi::Verdict::Suspected], verdicts[drovi::Verdict::NoDuplicate],
                verdicts[drovi::Verdict::NotChecked], expectedSuspected);
    rounds.Print();
    std::printf("duplicate check: %.0f records/s, zoomsh: %.0f records/s (medians)\n",
                records / checkSeconds, records / zoomshSeconds);
    std::printf("of which searching %.3f s, status writes %.3f s (a run on average)\n",
                searchSeconds / roundCount, writeSeconds / roundCount);
    std::printf("check's own time per record: %.3f ms\n",
                (checkSeconds - zoomshSeconds) * 1000.0 / records);
    ::dlclose(gateway);
    return 0;
}
