// The order import against its bound. Generates a supplier file of N CNMARC
// records in GBK (default 100,000), imports it with the installed record
// template as TypeTrans does, then inserts the very rows the import stored
// into a new database with raw SQLite (one prepared insert, UTF-8 text bound
// in place, one transaction). Both run in interleaved rounds (at least 5);
// each round's result is checked (every record stored, every row inserted).
// Prints min, median and max of wall and CPU seconds (CPU of every thread of
// the process) and the medians' ratios; then the peak resident memory of an
// import of N / 10 and of N records and of the raw insert as the kernel
// reports it (VmHWM, reset before each): a flat memory use shows as nearly
// the same peak for both sizes.
//
//   build/bench/bench_typetrans [records] [rounds]
//   taskset -c 0,1 build/bench/bench_typetrans      (on two cores)
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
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

int CountRows(const fs::path& db) {
    sqlite3* h = nullptr;
    int n = -1;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT count(*) FROM tbDownload", -1, &st, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return n;
}

void RemoveDb(const fs::path& db) {
    fs::remove(db);
    fs::remove(db.string() + "-journal");
}

// One import of `source` into a new order `db`; throws unless every record was stored.
bench::Sample Import(const fs::path& source, const fs::path& db, const fs::path& dir, int records) {
    RemoveDb(db);
    const double cpu = bench::ProcessCpuSeconds();
    const auto start = Clock::now();
    const qorp::ImportResult r = qorp::ImportOrder(source, db, dir);
    bench::Sample sample{Seconds(start), bench::ProcessCpuSeconds() - cpu};
    if (!r.error.empty() || r.imported != records || CountRows(db) != records) {
        throw std::runtime_error("import failed: " + std::to_string(r.imported) + " of " +
                                 std::to_string(records) +
                                 " stored: " + platform::codepage::ToUtf8(r.error));
    }
    return sample;
}

void WriteSource(const fs::path& file, int records) {
    std::ofstream(file, std::ios::binary) << qorp::testing::SupplierOrderFile(records);
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (records < 10) {
        std::fprintf(stderr, "usage: bench_typetrans [records >= 10] [rounds]\n");
        return 2;
    }
    try {
        TempDir dir;
        fs::create_directories(dir.path() / "Bin");
        const fs::path orders = dir.path() / "Main" / "已下载" / "Bench";
        fs::create_directories(orders);
        fs::copy_file(fs::path(OSTREL_SOURCE_DIR) / "resources/Bin/cnmarc.xml",
                      dir.path() / "Bin" / "cnmarc.xml");
        const fs::path smallSource = dir.path() / "small.iso";
        const fs::path source = dir.path() / "full.iso";
        WriteSource(smallSource, records / 10);
        WriteSource(source, records);

        // Memory: one import of each size, and the rows the bound inserts.
        ResetPeakRss();
        Import(smallSource, orders / "small.mdb", dir.path(), records / 10);
        const long smallPeak = PeakRssKiB();
        ResetPeakRss();
        Import(source, orders / "full.mdb", dir.path(), records);
        const long fullPeak = PeakRssKiB();
        Rows rows;
        if (!ReadRows(orders / "full.mdb", rows))
            throw std::runtime_error("cannot read the imported rows");
        ResetPeakRss();
        if (!RawInsert(dir.path() / "raw.mdb", rows))
            throw std::runtime_error("raw insert failed");
        const long rawPeak = PeakRssKiB();

        bench::Rounds timed;
        timed.Add("raw SQLite insert", [&] {
            const fs::path db = dir.path() / "raw.mdb";
            RemoveDb(db);
            const double cpu = bench::ProcessCpuSeconds();
            const auto start = Clock::now();
            const bool ok = RawInsert(db, rows);
            bench::Sample sample{Seconds(start), bench::ProcessCpuSeconds() - cpu};
            if (!ok || CountRows(db) != records)
                throw std::runtime_error("raw insert failed");
            return sample;
        });
        timed.Add("import (TypeTrans)",
                  [&] { return Import(source, orders / "timed.mdb", dir.path(), records); });
        timed.Go(rounds);

        std::printf("records %d (%d template columns), %d rounds\n", records, rows.columns - 1,
                    std::max(rounds, 5));
        timed.Print();
        const bench::Spread iw = timed.Wall("import (TypeTrans)");
        const bench::Spread ic = timed.Cpu("import (TypeTrans)");
        const bench::Spread rw = timed.Wall("raw SQLite insert");
        const bench::Spread rc = timed.Cpu("raw SQLite insert");
        std::printf("import median %8.0f records/s; import / raw insert: wall %.2fx, cpu %.2fx\n",
                    records / iw.median, iw.median / rw.median, ic.median / rc.median);
        std::printf(
            "peak RSS: import of %d %ld KiB, import of %d %ld KiB, raw insert %ld KiB "
            "(rows held)\n",
            records / 10, smallPeak, records, fullPeak, rawPeak);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
