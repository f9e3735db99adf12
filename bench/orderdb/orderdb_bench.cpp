// Appends N records of the installed CNMARC template into a new order
// database (the order import's path: record text -> values -> typed insert),
// and, as the bound, inserts the same rows with raw SQLite in one transaction.
// Reports records per second and the peak resident memory of the run, which
// should stay flat as N grows.
//
//   build/bench/bench_orderdb
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/core/dataaccess.h"
#include "client/core/modifier.h"
#include "platform/codepage.h"

namespace {
namespace fs = std::filesystem;
using core::TDataAccess;
using core::TModifier;

const fs::path kTemplate = fs::path(OSTREL_SOURCE_DIR) / "resources/Bin/cnmarc.xml";
constexpr int kDistinct = 256;

class TempDir {
public:
    TempDir() {
        std::string t = (fs::temp_directory_path() / "bench-orderdb-XXXXXX").string();
        path_ = ::mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Peak resident memory since the last reset, in KiB.
void ResetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
long PeakRssKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// Realistic rows: every template column filled with a typical value.
struct Sample {
    std::vector<std::u16string> columns;
    std::vector<std::u16string> records;              // record text per row
    std::vector<std::vector<std::u16string>> values;  // plain values per row
};

const Sample& TheSample() {
    static const Sample sample = [] {
        Sample s;
        TModifier m;
        m.LoadTemplate(kTemplate);
        m.BuildColumnsFromTemplate();
        m.GetColumns(s.columns);
        for (int r = 0; r < kDistinct; ++r) {
            std::u16string text;
            std::vector<std::u16string> row;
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
                row.push_back(v);
                text += TModifier::EscapeValue(v) + u"\r\n";
            }
            s.records.push_back(m.ValuesToXml(text));
            s.values.push_back(std::move(row));
        }
        return s;
    }();
    return sample;
}

void BM_StoreAppend(benchmark::State& state) {
    const Sample& sample = TheSample();
    const int n = static_cast<int>(state.range(0));
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        ResetPeakRss();
        state.ResumeTiming();
        {
            TDataAccess s;
            s.LoadTemplate(kTemplate);
            s.SetFileName(platform::codepage::FromUtf8((dir.path() / "order").string()));
            s.LoadTableNames();
            s.SetTableName(u"tbDownload");
            s.SetKeepSource(true);
            s.BuildColumnsFromTemplate();
            s.PrepareAppend();
            for (int i = 0; i < n; ++i) {
                if (!s.AppendRecord(sample.records[static_cast<size_t>(i % kDistinct)])) {
                    state.SkipWithError("append failed");
                    break;
                }
            }
            s.Close();
            if (s.HasError())
                state.SkipWithError("store reported an error");
        }
        state.PauseTiming();
        peak = PeakRssKb();
        state.ResumeTiming();
    }
    state.counters["records_per_second"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

void BM_RawBulkInsert(benchmark::State& state) {
    const Sample& sample = TheSample();
    const int n = static_cast<int>(state.range(0));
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
    const int source = static_cast<int>(sample.columns.size()) + 1;
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        ResetPeakRss();
        state.ResumeTiming();
        sqlite3* db = nullptr;
        sqlite3_open((dir.path() / "raw.mdb").c_str(), &db);
        sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr);
        for (int i = 0; i < n; ++i) {
            const auto r = static_cast<size_t>(i % kDistinct);
            const auto& row = sample.values[r];
            for (size_t k = 0; k < row.size(); ++k) {
                sqlite3_bind_text16(st, static_cast<int>(k + 1), row[k].data(),
                                    static_cast<int>(row[k].size() * 2), SQLITE_STATIC);
            }
            sqlite3_bind_text16(st, source, sample.records[r].data(),
                                static_cast<int>(sample.records[r].size() * 2), SQLITE_STATIC);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        state.PauseTiming();
        peak = PeakRssKb();
        state.ResumeTiming();
    }
    state.counters["records_per_second"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

BENCHMARK(BM_RawBulkInsert)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreAppend)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
