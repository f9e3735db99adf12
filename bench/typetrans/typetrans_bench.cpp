// The order import against its bound. Generates a supplier file of N CNMARC
// records in GBK (default 100,000), imports it with the installed record
// template as TypeTrans does, then inserts the very rows the import stored
// into a new database with raw SQLite (one prepared insert, UTF-8 text bound
// in place, one transaction). Prints records per second for both, their
// ratio, and the peak resident memory of each phase as the kernel reports it
// (VmHWM, reset before each phase). The import also runs on N / 10 records
// first: a flat memory use shows as nearly the same peak for both sizes.
//
//   build/bench/bench_typetrans [records]
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/benchutil.h"
#include "modules/order/orderimport.h"
#include "modules/order/tests/supplierfile.h"
#include "platform/codepage.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::PeakRssKiB;
using bench::ResetPeakRss;
using bench::Seconds;
using bench::TempDir;

struct Rows {
    int pageSize = 0;    // the page size of the import's database
    std::string create;  // the table as the import created it
    std::string insert;  // every column but the key
    int columns = 0;
    std::vector<std::string> cells;  // row after row, `columns` cells each (UTF-8)
};

// The rows the import stored, with the statement that made their table.
bool ReadRows(const fs::path& db, Rows& rows) {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return false;
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "PRAGMA page_size", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW)
        rows.pageSize = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_prepare_v2(h, "SELECT sql FROM sqlite_master WHERE name = 'tbDownload'", -1, &st,
                       nullptr);
    if (sqlite3_step(st) == SQLITE_ROW)
        rows.create = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_prepare_v2(h, "SELECT * FROM tbDownload ORDER BY rowid", -1, &st, nullptr);
    const int n = sqlite3_column_count(st);
    std::string names, params;
    for (int c = 1; c < n; ++c) {  // column 0 is the key
        names += std::string(c > 1 ? "," : "") + "\"" + sqlite3_column_name(st, c) + "\"";
        params += c > 1 ? ",?" : "?";
    }
    rows.insert = "INSERT INTO tbDownload (" + names + ") VALUES (" + params + ")";
    rows.columns = n - 1;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 1; c < n; ++c) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            rows.cells.emplace_back(text ? text : "",
                                    static_cast<size_t>(sqlite3_column_bytes(st, c)));
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return !rows.create.empty() && rows.columns > 0;
}

// The bound: the same rows inserted with nothing else to do.
bool RawInsert(const fs::path& db, const Rows& rows) {
    sqlite3* h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK)
        return false;
    // The same kind of database: its page size, its table.
    const std::string pageSize = "PRAGMA page_size=" + std::to_string(rows.pageSize);
    bool ok = sqlite3_exec(h, pageSize.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(h, rows.create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(h, rows.insert.c_str(), -1, &st, nullptr) == SQLITE_OK;
    for (size_t at = 0; ok && at < rows.cells.size(); at += static_cast<size_t>(rows.columns)) {
        for (int c = 0; c < rows.columns; ++c) {
            const std::string& v = rows.cells[at + static_cast<size_t>(c)];
            sqlite3_bind_text(st, c + 1, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        }
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(h);
    return ok;
}

struct Run {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

Run Import(const fs::path& dir, int records, const std::string& name) {
    const fs::path source = dir / (name + ".iso");
    { std::ofstream(source, std::ios::binary) << qorp::testing::SupplierOrderFile(records); }
    const fs::path db = dir / "Main" / "已下载" / "Bench" / (name + ".mdb");
    Run run;
    ResetPeakRss();
    const auto start = Clock::now();
    const qorp::ImportResult r = qorp::ImportOrder(source, db, dir);
    run.seconds = Seconds(start);
    run.peakKiB = PeakRssKiB();
    run.ok = r.error.empty() && r.imported == records;
    if (!run.ok) {
        std::fprintf(stderr, "import failed: %d of %d stored: %s\n", r.imported, records,
                     platform::codepage::ToUtf8(r.error).c_str());
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
    if (records < 10) {
        std::fprintf(stderr, "usage: bench_typetrans [records >= 10]\n");
        return 2;
    }
    TempDir dir;
    fs::create_directories(dir.path() / "Bin");
    fs::create_directories(dir.path() / "Main" / "已下载" / "Bench");
    fs::copy_file(fs::path(OSTREL_SOURCE_DIR) / "resources/Bin/cnmarc.xml",
                  dir.path() / "Bin" / "cnmarc.xml");

    const Run small = Import(dir.path(), records / 10, "small");
    const Run full = Import(dir.path(), records, "full");
    if (!small.ok || !full.ok)
        return 1;

    Rows rows;
    if (!ReadRows(dir.path() / "Main" / "已下载" / "Bench" / "full.mdb", rows)) {
        std::fprintf(stderr, "cannot read the imported rows\n");
        return 1;
    }
    ResetPeakRss();
    const auto start = Clock::now();
    if (!RawInsert(dir.path() / "raw.mdb", rows)) {
        std::fprintf(stderr, "raw insert failed\n");
        return 1;
    }
    const double raw = Seconds(start);
    const long rawPeak = PeakRssKiB();

    std::printf("records                 %d (%d template columns)\n", records, rows.columns - 1);
    std::printf("import                  %.3f s  %8.0f records/s  peak RSS %ld KiB\n", full.seconds,
                records / full.seconds, full.peakKiB);
    std::printf("import of %-6d         %.3f s  %8.0f records/s  peak RSS %ld KiB\n", records / 10,
                small.seconds, (records / 10) / small.seconds, small.peakKiB);
    std::printf("raw SQLite insert       %.3f s  %8.0f records/s  peak RSS %ld KiB (rows held)\n",
                raw, records / raw, rawPeak);
    std::printf("import / raw insert     %.2fx\n", full.seconds / raw);
    return 0;
}
