// Opening an order in the record grid: a generated order of N records
// (10,000 unless given) is imported by the order module's import, then opened
// into the real grid view offscreen the way the window opens it (the store's
// calls, one row per record, the view brought up to date and painted). It runs
// in interleaved rounds with SQLite reading the same rows; min, median and
// max of both are printed, with their ratio and the resident memory the open
// grid holds. Every round checks the grid's rows, the last record's title in
// its row and the number of cells SQLite read.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_recordgrid [records] [rounds=5]
#include <sqlite3.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/benchutil.h"
#include "client/core/dataaccess.h"
#include "client/drovi/recordgrid.h"
#include "client/drovi/tests/orderrecords.h"
#include "client/workbench/grid/gridview.h"
#include "client/workbench/settings/columnconfig.h"
#include "modules/order/orderimport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double kTargetSeconds = 0.3;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// Every column of every row as text, as a reader of the order must take them.
double ReadWithSqlite(const fs::path& db, size_t& cells) {
    const Clock::time_point start = Clock::now();
    sqlite3* conn = nullptr;
    sqlite3_stmt* st = nullptr;
    cells = 0;
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(conn, "SELECT * FROM tbDownload ORDER BY rowid", -1, &st, nullptr) ==
            SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                if (sqlite3_column_text16(st, c))
                    ++cells;
            }
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(conn);
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    const bench::TempDir temp;  // removed with everything in it on every way out
    const fs::path app = temp.path();
    const fs::path resources = fs::path(OSTREL_SOURCE_DIR) / "resources" / "Bin";
    fs::create_directories(app / "Bin");
    fs::create_directories(app / "Main" / "已下载" / "Bench");
    fs::copy_file(resources / "cnmarc.xml", app / "Bin" / "cnmarc.xml");
    fs::copy_file(resources / "Title.xml", app / "Bin" / "Title.xml");
    setenv("OSTREL_APP_DIR", app.c_str(), 1);
    // Qt's runtime folder stays inside the benchmark's own folder.
    fs::create_directories(app / "runtime");
    fs::permissions(app / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", (app / "runtime").c_str(), 1);

    std::vector<drovi::testing::Book> books;
    books.reserve(static_cast<size_t>(records));
    for (int i = 0; i < records; ++i) {
        const std::string n = std::to_string(i);
        books.push_back({"图书馆采访工作 第" + n + "卷", "978-7-" + n, std::to_string(1 + i % 5)});
    }
    const fs::path iso = app / "bench.iso";
    const fs::path db = app / "Main" / "已下载" / "Bench" / "Bench.mdb";
    drovi::testing::WriteIsoFile(iso, books);
    const qorp::ImportResult imported = qorp::ImportOrder(iso, db, app);
    if (!imported.error.empty() || imported.imported != records) {
        std::fprintf(stderr, "import failed (%d of %d records)\n", imported.imported, records);
        return 1;
    }

    QApplication qapp(argc, argv);
    drovi::TColumnConfig config;
    config.LoadFromFile(app / "Bin" / "Title.xml");
    const drovi::GridLayout layout = drovi::GridLayoutFrom(config);
    core::TDataAccess store;
    store.LoadTemplate(app / "Bin" / "cnmarc.xml");
    drovi::StringGridView view;
    view.resize(1200, 700);
    view.show();
    drovi::SetupGridColumns(view.Grid(), layout);
    QApplication::processEvents();

    const long before = ResidentKiB();
    std::vector<double> openTimes;  // the store reads the order
    std::vector<double> fillTimes;  // record texts and grid rows
    size_t cells = 0;
    const std::string last = std::to_string(records - 1);
    const std::u16string lastTitle = u"第" + std::u16string(last.begin(), last.end()) + u"卷";
    bench::Rounds rounds;
    rounds.Add("sqlite3 reading the rows", [&] {
        bench::Sample s;
        s.wall = ReadWithSqlite(db, cells);
        bench::Check(cells >= static_cast<size_t>(records) && cells % records == 0,
                     "sqlite3 read " + std::to_string(cells) + " cells");
        return s;
    });
    rounds.Add("open into the grid", [&] {
        const Clock::time_point start = Clock::now();
        drovi::OpenOrderStore(store, db.u16string());
        openTimes.push_back(Seconds(start));
        const Clock::time_point filling = Clock::now();
        drovi::FillGridFromStore(view.Grid(), store, layout);
        fillTimes.push_back(Seconds(filling));
        view.Sync();
        const QImage painted = view.grab().toImage();
        bench::Sample s;
        s.wall = Seconds(start);
        const auto& grid = view.Grid();
        bench::Check(!painted.isNull(), "the grid was not painted");
        bench::Check(grid.RowCount() == records + 1,
                     "the grid holds " + std::to_string(grid.RowCount() - 1) + " rows");
        bool found = false;
        for (int c = 0; c < grid.ColCount() && !found; ++c)
            found = grid.Cell(c, records).find(lastTitle) != std::u16string::npos;
        bench::Check(found, "the last row does not show the last record");
        return s;
    });
    try {
        rounds.Go(argc > 2 ? std::atoi(argv[2]) : 5);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const long after = ResidentKiB();

    const double grid = rounds.Wall("open into the grid").median;
    const bench::Spread open = bench::SpreadOf(openTimes), fill = bench::SpreadOf(fillTimes);
    std::printf("records %d, %zu cells\n", records, cells);
    rounds.Print();
    std::printf("  the store opens        ms min %.1f median %.1f max %.1f\n", open.min * 1000,
                open.median * 1000, open.max * 1000);
    std::printf("  rows from the records  ms min %.1f median %.1f max %.1f\n", fill.min * 1000,
                fill.median * 1000, fill.max * 1000);
    std::printf("grid memory              %.1f MiB (%.0f bytes a record)\n",
                static_cast<double>(after - before) / 1024.0,
                static_cast<double>(after - before) * 1024.0 / records);
    std::printf("target                   %.0f ms: %s\n", kTargetSeconds * 1000,
                grid < kTargetSeconds ? "met" : "missed");

    return 0;
}
