// The duplicate check as the window runs it, without the window, as a
// program of its own for dupcheck_bench: the gateway loaded from its
// registration, the catalogue connected, the order's store opened, then for
// each record the ISBN search, the hit fetch and comparison on the worker
// thread, and the status writes in batches. It links only what the check
// needs, so that its start-up is the check's and not the window's.
//
// Writes a line per record (ISBN, hits, verdict) to standard output. With
// --start-only it ends once the catalogue is connected. Exit status 1 when
// the catalogue cannot be reached or a status write failed.
//
// Usage: dupcheck_run ORDER PORT [--start-only]
#include <cstdio>
#include <future>
#include <string>

#include "client/core/dataaccess.h"
#include "client/core/mrcfield.h"
#include "client/drovi/dupcheck.h"
#include "client/workbench/zoomdriver/uzoom.h"
#include "platform/codepage.h"

namespace {

namespace cp = platform::codepage;

const char* VerdictWord(drovi::Verdict v) {
    switch (v) {
        case drovi::Verdict::Suspected:
            return "suspected";
        case drovi::Verdict::NoDuplicate:
            return "no-duplicate";
        case drovi::Verdict::NotChecked:
            break;
    }
    return "not-checked";
}

int RunCheck(const std::filesystem::path& order, const std::string& port, bool startOnly) {
    const drovi::config::ZServerSettings server{u"127.0.0.1", cp::FromUtf8(port), u"Default", u"",
                                                u""};
    workbench::TZoom zoom;
    drovi::CatalogueSearch search(zoom);
    drovi::SearchWorker worker;
    auto onWorker = [&](auto job) {
        std::promise<decltype(job())> done;
        worker.Post([&] { done.set_value(job()); });
        return done.get_future().get();
    };
    if (!onWorker([&] { return search.Connect(server); })) {
        std::fprintf(stderr, "cannot connect to the catalogue\n");
        return 1;
    }
    if (startOnly)
        return 0;
    core::TDataAccess store;
    drovi::OpenOrderStore(store, order, true);
    drovi::StatusWriter statuses(store);
    int failedWrites = 0;
    std::string report;
    for (; !store.Eof(); store.Next()) {
        const std::u16string record = store.GetCurrentRecord();
        const auto [verdict, hits] = onWorker([&] {
            const drovi::Verdict v = search.Check(record);
            return std::pair{v, zoom.RecordCount()};
        });
        failedWrites += statuses.Add(store.RecNo(), verdict);
        report += cp::ToUtf8(core::GetMarcValue(record, core::CnmarcPaths::Isbn)) + " " +
                  std::to_string(hits) + " " + VerdictWord(verdict) + "\n";
    }
    failedWrites += statuses.Flush();
    store.Close();
    std::fputs(report.c_str(), stdout);
    if (failedWrites != 0) {
        std::fprintf(stderr, "%d status writes failed\n", failedWrites);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::string(argv[3]) != "--start-only")) {
        std::fprintf(stderr, "usage: dupcheck_run ORDER PORT [--start-only]\n");
        return 2;
    }
    try {
        return RunCheck(argv[1], argv[2], argc == 4);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
