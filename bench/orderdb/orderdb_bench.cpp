// Appends N records of the installed CNMARC template into a new order
// database (the order import's path: record text -> values -> typed insert),
// and, as the bound, inserts the same rows with raw SQLite in one transaction
// (one prepared insert, the UTF-8 text bound in place). Both run in
// interleaved rounds (at least 5), every run checked: every cell of every
// row holds the value the sample gave it, or the run ends naming the first
// that does not;
// prints min, median and max of wall and CPU seconds and the medians'
// ratios, then each side's peak resident memory as the kernel reports it
// (VmHWM, reset before each run), for N / 10 and N: the store's memory stays
// flat as N grows.
//
//   build/bench/bench_orderdb [records] [rounds]    (default 100,000, 5)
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
#include "bench/common/rows.h"
#include "client/core/dataaccess.h"
#include "client/core/modifier.h"
#include "platform/codepage.h"

namespace {
namespace fs = std::filesystem;
using bench::Clock;
using bench::PeakRssKiB;
using bench::ResetPeakRss;
using bench::Seconds;
using bench::TempDir;
using core::TDataAccess;
using core::TModifier;

const fs::path kTemplate = fs::path(OSTREL_SOURCE_DIR) / "resources/Bin/cnmarc.xml";
constexpr int kDistinct = 256;

// Realistic rows: every template column filled with a typical value.
struct Sample {
    std::vector<std::u16string> columns;
    std::vector<std::string> names;                // the table's columns, UTF-8, source last
    std::vector<std::u16string> records;           // record text per row
    std::vector<std::vector<std::string>> values;  // the stored row, UTF-8, source last
};

Sample MakeSample() {
    Sample s;
    TModifier m;
    m.LoadTemplate(kTemplate);
    m.BuildColumnsFromTemplate();
    m.GetColumns(s.columns);
    for (const auto& c : s.columns)
        s.names.push_back(platform::codepage::ToUtf8(c));
    s.names.push_back("_RecordSource");
    for (int r = 0; r < kDistinct; ++r) {
        std::u16string text;
        std::vector<std::string> row;
        for (const auto& c : s.columns) {
            std::u16string v;
            if (c == u"ISBN") {
                v = platform::codepage::Widen("978-7-111-" + std::to_string(10000 + r) + "-" +
                                              std::to_string(r % 10));
            } else if (c == u"Price") {
                v = platform::codepage::Widen("CNY" + std::to_string(20 + r % 80) + ".00");
            } else if (c == u"Title") {
                v = u"数据库系统概念 第" + platform::codepage::Widen(std::to_string(r)) + u"版";
            } else if (c == u"iStatus") {
                v = u"未查重";
            } else if (c == u"iBookCount") {
                v = u"1";
            } else if (c == u"Summary") {
                v = std::u16string(60, u'述') + u" & <notes>";
            } else {
                v = c + u" " + platform::codepage::Widen(std::to_string(r));
            }
            row.push_back(platform::codepage::ToUtf8(v));
            text += TModifier::EscapeValue(v) + u"\r\n";
        }
        s.records.push_back(m.ValuesToXml(text));
        row.push_back(platform::codepage::ToUtf8(s.records.back()));
        s.values.push_back(std::move(row));
    }
    return s;
}

struct Run {
    double seconds = 0;
    double cpu = 0;
    long peakKiB = 0;
    int pageSize = 0;  // of the database made
    bool ok = true;
};

// Every cell of the `n` rows of `db`: row i holds the values of the sample's
// record i % kDistinct. Throws at the first cell that differs.
void CheckRows(const Sample& sample, const fs::path& db, int n, const std::string& who) {
    bench::rows::CheckTable(db, who, [&](long i, bench::rows::Row& row) {
        if (i >= n)
            return false;
        const auto& values = sample.values[static_cast<size_t>(i % kDistinct)];
        row.clear();
        for (size_t k = 0; k < values.size(); ++k)
            row.emplace_back(sample.names[k], values[k]);
        return true;
    });
}

// One integer a query gives; -1 when it gives none.
int Query(const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    int value = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            value = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

Run StoreAppend(const Sample& sample, int n) {
    TempDir dir;
    Run run;
    ResetPeakRss();
    const double cpu = bench::ProcessCpuSeconds();
    const auto start = Clock::now();
    {
        TDataAccess s;
        s.LoadTemplate(kTemplate);
        s.SetFileName(platform::codepage::FromUtf8((dir.path() / "order").string()));
        s.LoadTableNames();
        s.SetTableName(u"tbDownload");
        s.SetKeepSource(true);
        s.BuildColumnsFromTemplate();
        s.PrepareAppend();
        for (int i = 0; i < n && run.ok; ++i)
            run.ok = s.AppendRecord(sample.records[static_cast<size_t>(i % kDistinct)]);
        s.Close();
        run.ok = run.ok && !s.HasError();
    }
    run.seconds = Seconds(start);
    run.cpu = bench::ProcessCpuSeconds() - cpu;
    run.peakKiB = PeakRssKiB();
    run.pageSize = Query(dir.path() / "order.mdb", "PRAGMA page_size");
    if (run.ok)
        CheckRows(sample, dir.path() / "order.mdb", n, "store append");
    return run;
}

// The same rows into the same kind of database (page size, table).
Run RawInsert(const Sample& sample, int n, int pageSize) {
    TempDir dir;
    std::string create =
        "CREATE TABLE tbDownload (\"_PrimaryKey\" INTEGER PRIMARY KEY AUTOINCREMENT";
    std::string insert = "INSERT INTO tbDownload (";
    std::string params;
    for (size_t k = 0; k < sample.columns.size(); ++k) {
        const std::string name = platform::codepage::ToUtf8(sample.columns[k]);
        create += ", \"" + name + "\" LONGTEXT";
        insert += (k ? ",\"" : "\"") + name + "\"";
        params += (k ? ",?" : "?");
    }
    create += ", \"_RecordSource\" LONGTEXT)";
    insert += ",\"_RecordSource\") VALUES (" + params + ",?)";
    Run run;
    ResetPeakRss();
    const double cpu = bench::ProcessCpuSeconds();
    const auto start = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open((dir.path() / "raw.mdb").c_str(), &db);
    const std::string pragma = "PRAGMA page_size=" + std::to_string(pageSize);
    run.ok = sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
             sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
             sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    run.ok = run.ok && sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr) == SQLITE_OK;
    for (int i = 0; i < n && run.ok; ++i) {
        const auto& row = sample.values[static_cast<size_t>(i % kDistinct)];
        for (size_t k = 0; k < row.size(); ++k) {
            sqlite3_bind_text(st, static_cast<int>(k + 1), row[k].data(),
                              static_cast<int>(row[k].size()), SQLITE_STATIC);
        }
        run.ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    run.ok = run.ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    run.seconds = Seconds(start);
    run.cpu = bench::ProcessCpuSeconds() - cpu;
    run.peakKiB = PeakRssKiB();
    if (run.ok)
        CheckRows(sample, dir.path() / "raw.mdb", n, "raw SQLite insert");
    return run;
}

// A run as a sample of the rounds; a run whose result does not check ends the benchmark.
bench::Sample Timed(const Run& r) {
    if (!r.ok)
        throw std::runtime_error("an append failed");
    return {r.seconds, r.cpu};
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (records < 10) {
        std::fprintf(stderr, "usage: bench_orderdb [records >= 10] [rounds]\n");
        return 2;
    }
    try {
        const Sample sample = MakeSample();
        const Run storeSmall = StoreAppend(sample, records / 10);
        const Run store = StoreAppend(sample, records);
        const Run raw = RawInsert(sample, records, store.pageSize);
        Timed(storeSmall);
        Timed(raw);
        bench::Rounds timed;
        timed.Add("raw SQLite insert",
                  [&] { return Timed(RawInsert(sample, records, store.pageSize)); });
        timed.Add("store append", [&] { return Timed(StoreAppend(sample, records)); });
        timed.Go(rounds);
        std::printf("records %d, %d rounds\n", records, std::max(rounds, 5));
        timed.Print();
        std::printf("peak RSS: store append of %d %ld KiB, of %d %ld KiB, raw insert %ld KiB\n",
                    records / 10, storeSmall.peakKiB, records, store.peakKiB, raw.peakKiB);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
