// Opening an order in the record grid: a generated order of N records
// (10,000 unless given) is imported by the order module's import, then opened
// into the real grid view offscreen the way the window opens it (the store's
// calls, one row per record, the view brought up to date and painted). The
// time is printed beside the time SQLite takes to read the same rows, as a
// ratio, with the resident memory the open grid holds.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_recordgrid [records]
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

#include "client/core/dataaccess.h"
#include "client/drovi/recordgrid.h"
#include "client/drovi/tests/orderrecords.h"
#include "client/workbench/grid/gridview.h"
#include "client/workbench/settings/columnconfig.h"
#include "modules/order/orderimport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;
constexpr double kTargetSeconds = 0.3;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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

    std::string pattern = (fs::temp_directory_path() / "bench-recordgrid-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path app = pattern;
    const fs::path resources = fs::path(OSTREL_SOURCE_DIR) / "resources" / "Bin";
    fs::create_directories(app / "Bin");
    fs::create_directories(app / "Main" / "已下载" / "Bench");
    fs::copy_file(resources / "cnmarc.xml", app / "Bin" / "cnmarc.xml");
    fs::copy_file(resources / "Title.xml", app / "Bin" / "Title.xml");
    setenv("OSTREL_APP_DIR", app.c_str(), 1);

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
    std::vector<double> gridTimes;
    std::vector<double> sqliteTimes;
    std::vector<double> openTimes;  // the store reads the order
    std::vector<double> fillTimes;  // record texts and grid rows
    size_t cells = 0;
    for (int run = 0; run < kRuns; ++run) {
        const Clock::time_point start = Clock::now();
        drovi::OpenOrderStore(store, db.u16string());
        openTimes.push_back(Seconds(start));
        const Clock::time_point filling = Clock::now();
        drovi::FillGridFromStore(view.Grid(), store, layout);
        fillTimes.push_back(Seconds(filling));
        view.Sync();
        const QImage painted = view.grab().toImage();
        gridTimes.push_back(Seconds(start));
        if (painted.isNull() || view.Grid().RowCount() != records + 1) {
            std::fprintf(stderr, "the grid holds %d rows\n", view.Grid().RowCount() - 1);
            return 1;
        }
        sqliteTimes.push_back(ReadWithSqlite(db, cells));
    }
    const long after = ResidentKiB();

    const double grid = Median(gridTimes);
    const double sqlite = Median(sqliteTimes);
    std::printf("records                  %d\n", records);
    std::printf("open into the grid       %.1f ms (median of %d)\n", grid * 1000, kRuns);
    std::printf("  the store opens        %.1f ms\n", Median(openTimes) * 1000);
    std::printf("  rows from the records  %.1f ms\n", Median(fillTimes) * 1000);
    std::printf("sqlite3 reading the rows %.1f ms (%zu cells)\n", sqlite * 1000, cells);
    std::printf("ratio grid / sqlite3     %.1f\n", grid / sqlite);
    std::printf("grid memory              %.1f MiB (%.0f bytes a record)\n",
                static_cast<double>(after - before) / 1024.0,
                static_cast<double>(after - before) * 1024.0 / records);
    std::printf("target                   %.0f ms: %s\n", kTargetSeconds * 1000,
                grid < kTargetSeconds ? "met" : "missed");

    std::error_code ec;
    fs::remove_all(app, ec);
    return 0;
}
