// Opening an order in the record grid: a generated order of N records
// (10,000 unless given) is imported by the order module's import, then opened
// into the real grid view offscreen. Both sides do the same work, each into
// the same grid: its rows filled and the view brought up to date and painted.
// The grid's own way reads the order through the store and takes each row's
// cells out of its record text (the store's calls, one row per record, as the
// window opens it); the other reads the columns the grid shows straight from
// the order's table with SQLite and adds them as rows. They run in
// interleaved rounds; min, median and max of both are printed, with their
// ratio and the resident memory the open grid holds. Every round checks every
// cell of the grid against the records of the order's source file (each
// column's subfield, the ordinal, the status the import stamps), and that
// both sides painted the same picture; it ends the run naming the first cell
// that differs.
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
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/common/benchutil.h"
#include "bench/common/source.h"
#include "client/core/dataaccess.h"
#include "client/drovi/recordgrid.h"
#include "client/drovi/tests/orderrecords.h"
#include "client/workbench/grid/gridview.h"
#include "client/workbench/settings/columnconfig.h"
#include "modules/order/orderimport.h"
#include "platform/codepage.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::ResidentKiB;
using bench::Seconds;
constexpr double kTargetSeconds = 0.3;

// The order's table column that holds each grid column's subfield; empty
// for the ordinal column and for a subfield no column holds.
std::vector<std::string> TableColumns(const drovi::GridLayout& layout,
                                      const std::vector<bench::source::Column>& columns) {
    std::vector<std::string> out;
    for (const auto& g : layout.Columns) {
        const auto place = bench::source::Place::Of(platform::codepage::ToUtf8(g.Fields));
        const auto it = std::find_if(columns.begin(), columns.end(),
                                     [&](const auto& c) { return c.place == place; });
        out.push_back(it == columns.end() ? std::string() : it->name);
    }
    return out;
}

// The grid filled by SQLite: every row of the order's table, in rowid order,
// with the cells of the columns the grid shows as they stand, each record's
// ordinal in the ordinal column.
void FillWithSqlite(drovi::TStringGridEx& grid, const fs::path& db,
                    const std::vector<std::string>& columns, int orderColumn) {
    std::string sql = "SELECT ";
    for (size_t c = 0; c < columns.size(); ++c)
        sql += (c ? ", " : "") + (columns[c].empty() ? "NULL" : "\"" + columns[c] + "\"");
    sql += " FROM tbDownload ORDER BY rowid";
    sqlite3* conn = nullptr;
    sqlite3_stmt* st = nullptr;
    grid.TickAll();
    grid.DeleteTickedRows();
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        std::u16string row;
        for (int recNo = 0; sqlite3_step(st) == SQLITE_ROW; ++recNo) {
            row.clear();
            for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
                if (c == orderColumn) {
                    row += platform::codepage::Widen(std::to_string(recNo + 1));
                } else if (const auto* text =
                               static_cast<const char16_t*>(sqlite3_column_text16(st, c))) {
                    row.append(text, static_cast<size_t>(sqlite3_column_bytes16(st, c)) / 2);
                }
                row += u"\r\n";
            }
            grid.AddRow(row);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(conn);
}

// The cells every row of the grid must show: from the records of the order's
// source file, each column's subfield (the status as the import stamps it; a
// blank, as the grid shows it, for none), the ordinal in the ordinal column.
std::vector<std::vector<std::u16string>> WantedCells(const fs::path& iso,
                                                     const drovi::GridLayout& layout) {
    std::ifstream in(iso, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    const auto stamped =
        bench::source::Place::Of(platform::codepage::ToUtf8(bench::source::kStampPath));
    std::vector<std::vector<std::u16string>> rows;
    for (size_t at = 0, end; (end = bytes.find('\x1D', at)) != std::string::npos; at = end + 1) {
        const auto fields =
            bench::source::FieldsOf(std::string_view(bytes).substr(at, end + 1 - at));
        std::vector<std::u16string> row;
        for (int c = 0; c < static_cast<int>(layout.Columns.size()); ++c) {
            const auto place = bench::source::Place::Of(
                platform::codepage::ToUtf8(layout.Columns[static_cast<size_t>(c)].Fields));
            std::u16string cell =
                c == layout.OrderColumn ? platform::codepage::Widen(std::to_string(rows.size() + 1))
                : place == stamped
                    ? std::u16string(bench::source::kStamp)
                    : platform::codepage::FromUtf8(bench::source::ValueAt(fields, place));
            row.push_back(cell.empty() ? u" " : std::move(cell));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Throws naming the first cell of the grid that differs from `wanted`, or a
// row too many or too few.
void CheckGrid(const drovi::TStringGridEx& grid, const drovi::GridLayout& layout,
               const std::vector<std::vector<std::u16string>>& wanted, const std::string& who) {
    namespace cp = platform::codepage;
    bench::Check(grid.RowCount() - 1 == static_cast<int>(wanted.size()),
                 who + ": " + std::to_string(grid.RowCount() - 1) + " rows, wanted " +
                     std::to_string(wanted.size()));
    for (int r = 1; r < grid.RowCount(); ++r) {
        for (int c = 0; c < static_cast<int>(layout.Columns.size()); ++c) {
            const std::u16string& want = wanted[static_cast<size_t>(r - 1)][static_cast<size_t>(c)];
            bench::Check(c < grid.ColCount() && grid.Cell(c, r) == want,
                         who + ", row " + std::to_string(r) + ", " +
                             cp::ToUtf8(layout.Columns[static_cast<size_t>(c)].Title) + ": [" +
                             (c < grid.ColCount() ? cp::ToUtf8(grid.Cell(c, r)) : "") +
                             "], wanted [" + cp::ToUtf8(want) + "]");
        }
    }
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

    const std::vector<std::vector<std::u16string>> wanted = WantedCells(iso, layout);
    const std::vector<std::string> tableColumns =
        TableColumns(layout, bench::source::TemplateColumns(app / "Bin" / "cnmarc.xml"));
    const long before = ResidentKiB();
    std::vector<double> openTimes;  // the store reads the order
    std::vector<double> fillTimes;  // record texts and grid rows
    // The grid brought up to date and painted; each side's picture is kept,
    // and both must be the same.
    std::map<std::string, QImage> pictures;
    const auto show = [&](const std::string& who) {
        view.Sync();
        pictures[who] = view.grab().toImage();
        bench::Check(!pictures[who].isNull(), who + ": the grid was not painted");
    };
    bench::Rounds rounds;
    constexpr const char* kSqlite = "sqlite3 into the grid";
    constexpr const char* kStore = "open into the grid";
    rounds.Add(kSqlite, [&] {
        const Clock::time_point start = Clock::now();
        FillWithSqlite(view.Grid(), db, tableColumns, layout.OrderColumn);
        show(kSqlite);
        bench::Sample s;
        s.wall = Seconds(start);
        CheckGrid(view.Grid(), layout, wanted, kSqlite);
        return s;
    });
    rounds.Add(kStore, [&] {
        const Clock::time_point start = Clock::now();
        drovi::OpenOrderStore(store, db.u16string());
        openTimes.push_back(Seconds(start));
        const Clock::time_point filling = Clock::now();
        drovi::FillGridFromStore(view.Grid(), store, layout);
        fillTimes.push_back(Seconds(filling));
        show(kStore);
        bench::Sample s;
        s.wall = Seconds(start);
        CheckGrid(view.Grid(), layout, wanted, kStore);
        bench::Check(pictures[kStore] == pictures[kSqlite],
                     "the grid looks other opened than filled by SQLite");
        return s;
    });
    try {
        rounds.Go(argc > 2 ? std::atoi(argv[2]) : 5);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const long after = ResidentKiB();

    const double grid = rounds.Wall(kStore).median;
    const bench::Spread open = bench::SpreadOf(openTimes), fill = bench::SpreadOf(fillTimes);
    std::printf("records %d, every cell of the grid as its record says, every round\n", records);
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
