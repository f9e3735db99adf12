// The order import against its bound. Generates a supplier file of N CNMARC
// records in GBK (default 100,000) and imports it with the installed record
// template as TypeTrans does; the bound inserts the very rows the import
// stored into a new database with raw SQLite (one prepared insert, UTF-8 text
// bound in place, one transaction), reading them from a file block by block
// as the import reads its supplier file. Both sides run alike, as whole
// processes (this program started again in its import or insert mode) through
// bench_launcher, so that each side's peak memory (ru_maxrss) is its own: the
// insert holds a block of its input, never all its rows. Interleaved rounds
// (at least 5). A first import is checked against the supplier's file: every
// template column of every row holds its record's first such subfield, read
// from the file's bytes by a reader of the benchmark's own (a single blank
// for none, "未查重" for the status the import stamps), and the record text
// kept is the record's as the toolkit reads it alone, stamped. Each round's
// orders are then checked cell by cell against that first one; a round that
// does not check ends the run, naming the first cell that differs. Prints min,
// median and max of wall and CPU seconds (CPU of every thread of the process)
// and of the peak memory, and the medians' ratios; then the peaks once more
// beside that of an import of N / 10 records: a flat memory use shows as
// nearly the same peak for both sizes.
//
//   build/bench/bench_typetrans [records] [rounds]
//   taskset -c 0,1 build/bench/bench_typetrans      (on two cores)
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/common/benchutil.h"
#include "bench/common/rows.h"
#include "bench/common/source.h"
#include "marc/marcfile.h"
#include "modules/order/fieldedit.h"
#include "modules/order/orderimport.h"
#include "modules/order/tests/supplierfile.h"
#include "platform/codepage.h"

namespace {

namespace fs = std::filesystem;
using bench::TempDir;

// The rows file the insert reads: the page size of the import's database,
// the statement that made its table, the insert statement, the number of
// columns, then every row's cells; each a 32-bit length and its bytes.
class RowWriter {
public:
    explicit RowWriter(const fs::path& file) : out_(file, std::ios::binary) {}
    void Put(std::string_view s) {
        const auto n = static_cast<uint32_t>(s.size());
        out_.write(reinterpret_cast<const char*>(&n), sizeof n);
        out_.write(s.data(), static_cast<std::streamsize>(s.size()));
    }
    bool Ok() { return static_cast<bool>(out_.flush()); }

private:
    std::ofstream out_;
};

// Reads the rows file in blocks; a row's cells stay valid until the next row
// is read.
class RowReader {
public:
    explicit RowReader(const fs::path& file) : in_(file, std::ios::binary), buffer_(kBlock) {}

    /// \brief The next `count` cells, or false at the end or on a damaged file.
    bool Next(size_t count, std::vector<std::string_view>& cells) {
        spans_.clear();
        size_t at = pos_;
        for (size_t c = 0; c < count; ++c) {
            uint32_t n = 0;
            if (!Have(at, sizeof n))
                return false;
            std::memcpy(&n, buffer_.data() + at, sizeof n);
            at += sizeof n;
            if (!Have(at, n))
                return false;
            spans_.emplace_back(at - pos_, n);
            at += n;
        }
        cells.clear();
        for (const auto& [offset, size] : spans_)
            cells.emplace_back(buffer_.data() + pos_ + offset, size);
        pos_ = at;
        return true;
    }

private:
    static constexpr size_t kBlock = 1 << 16;

    // Makes `size` bytes from `at` (an offset into the row being read)
    // available in the buffer; moves the row to the buffer's start and reads
    // on when they are not.
    bool Have(size_t& at, size_t size) {
        if (at + size <= end_)
            return true;
        const size_t keep = end_ - pos_;
        if (buffer_.size() < at - pos_ + size) {
            std::vector<char> bigger(at - pos_ + size + kBlock);
            std::memcpy(bigger.data(), buffer_.data() + pos_, keep);
            buffer_.swap(bigger);
        } else {
            std::memmove(buffer_.data(), buffer_.data() + pos_, keep);
        }
        at -= pos_;
        end_ = keep;
        pos_ = 0;
        in_.read(buffer_.data() + end_, static_cast<std::streamsize>(buffer_.size() - end_));
        end_ += static_cast<size_t>(in_.gcount());
        return at + size <= end_;
    }

    std::ifstream in_;
    std::vector<char> buffer_;
    size_t pos_ = 0;                                // where the next row begins
    size_t end_ = 0;                                // the end of what was read
    std::vector<std::pair<size_t, size_t>> spans_;  // the row's cells: offset from pos_, size
};

// Writes the rows the import stored in `db`, with the statements that make
// their table, to `file`; the number of columns written, or 0.
int WriteRows(const fs::path& db, const fs::path& file) {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return 0;
    }
    std::string pageSize, create;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "PRAGMA page_size", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW)
        pageSize = std::to_string(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    sqlite3_prepare_v2(h, "SELECT sql FROM sqlite_master WHERE name = 'tbDownload'", -1, &st,
                       nullptr);
    if (sqlite3_step(st) == SQLITE_ROW)
        create = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_prepare_v2(h, "SELECT * FROM tbDownload ORDER BY rowid", -1, &st, nullptr);
    const int n = sqlite3_column_count(st);
    std::string names, params;
    for (int c = 1; c < n; ++c) {  // column 0 is the key
        names += std::string(c > 1 ? "," : "") + "\"" + sqlite3_column_name(st, c) + "\"";
        params += c > 1 ? ",?" : "?";
    }
    RowWriter out(file);
    out.Put(pageSize);
    out.Put(create);
    out.Put("INSERT INTO tbDownload (" + names + ") VALUES (" + params + ")");
    out.Put(std::to_string(n - 1));
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 1; c < n; ++c) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            out.Put({text ? text : "", static_cast<size_t>(sqlite3_column_bytes(st, c))});
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return !create.empty() && n > 1 && out.Ok() ? n - 1 : 0;
}

// The bound: the rows of `rows` inserted into a new database `db` with
// nothing else to do, one row in memory at a time. The rows inserted, or -1.
long RawInsert(const fs::path& rows, const fs::path& db) {
    RowReader in(rows);
    std::vector<std::string_view> cells;
    if (!in.Next(4, cells))
        return -1;
    const std::string pageSize(cells[0]), create(cells[1]), insert(cells[2]);
    const int columns = std::atoi(std::string(cells[3]).c_str());
    sqlite3* h = nullptr;
    if (columns <= 0 || sqlite3_open(db.c_str(), &h) != SQLITE_OK) {
        sqlite3_close(h);
        return -1;
    }
    // The same kind of database: its page size, its table.
    const std::string pragma = "PRAGMA page_size=" + pageSize;
    bool ok = sqlite3_exec(h, pragma.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(h, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(h, insert.c_str(), -1, &st, nullptr) == SQLITE_OK;
    long inserted = 0;
    while (ok && in.Next(static_cast<size_t>(columns), cells)) {
        for (int c = 0; c < columns; ++c) {
            const std::string_view v = cells[static_cast<size_t>(c)];
            sqlite3_bind_text(st, c + 1, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        }
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
        inserted += ok ? 1 : 0;
    }
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(h);
    return ok ? inserted : -1;
}

// The rows an import of the supplier's file `source` must store, one a
// record, in file order; the statuses as the import stamps them and the
// record text as the toolkit reads the record alone.
class RowsOfSource {
public:
    RowsOfSource(const fs::path& source, const fs::path& templateFile)
        : columns_(bench::source::TemplateColumns(templateFile)),
          out_(ravelt::CMarcFile::kReadUnits) {
        std::ifstream in(source, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
    }

    /// \brief The next record's row into `row`; false after the last record.
    bool Next(bench::rows::Row& row) {
        const size_t end = bytes_.find('\x1D', at_);
        if (end == std::string::npos)
            return false;
        const std::string_view record = std::string_view(bytes_).substr(at_, end + 1 - at_);
        at_ = end + 1;
        const auto fields = bench::source::FieldsOf(record);
        row.clear();
        for (const auto& c : columns_) {
            const std::string value = c.place == stamped_
                                          ? platform::codepage::ToUtf8(bench::source::kStamp)
                                          : platform::codepage::ToUtf8(platform::codepage::FromGbk(
                                                bench::source::ValueAt(fields, c.place)));
            row.emplace_back(c.name, value.empty() ? " " : value);  // a blank for no value
        }
        ravelt::CMarcFile reader;
        long long position = 0;
        const long n = reader.ReadFromIso2709(out_.data(), static_cast<long>(out_.size()), record,
                                              0, position);
        std::u16string stamped;
        qorp::SetMarcValueInto(
            stamped, std::u16string_view(out_.data(), static_cast<size_t>(std::max(0L, n))),
            bench::source::kStampPath, bench::source::kStamp);
        row.emplace_back("_RecordSource", platform::codepage::ToUtf8(stamped));
        return true;
    }

private:
    const bench::source::Place stamped_ =
        bench::source::Place::Of(platform::codepage::ToUtf8(bench::source::kStampPath));
    std::vector<bench::source::Column> columns_;
    std::string bytes_;
    size_t at_ = 0;
    std::vector<char16_t> out_;
};

void RemoveDb(const fs::path& db) {
    fs::remove(db);
    fs::remove(db.string() + "-journal");
}

// The import mode: one import of `source` into a new order `db` with the
// template of `programDir`. Exit status 0 when every one of `records` was stored.
int RunImport(const fs::path& source, const fs::path& db, const fs::path& programDir, int records) {
    const qorp::ImportResult r = qorp::ImportOrder(source, db, programDir);
    if (!r.error.empty() || r.imported != records) {
        std::fprintf(stderr, "import failed: %d of %d stored: %s\n", r.imported, records,
                     platform::codepage::ToUtf8(r.error).c_str());
        return 1;
    }
    return 0;
}

void WriteSource(const fs::path& file, int records) {
    std::ofstream(file, std::ios::binary) << qorp::testing::SupplierOrderFile(records);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--import")
        return RunImport(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    if (argc == 4 && std::string(argv[1]) == "--insert")
        return RawInsert(argv[2], argv[3]) < 0 ? 1 : 0;
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (records < 10) {
        std::fprintf(stderr, "usage: bench_typetrans [records >= 10] [rounds]\n");
        return 2;
    }
    try {
        const bench::Launcher launcher;
        const std::string self = fs::read_symlink("/proc/self/exe").string();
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
        const fs::path out = dir.path() / "child.out";

        // One import into a new order, as a whole process.
        const auto import = [&](const fs::path& from, const fs::path& db, int count) {
            RemoveDb(db);
            return launcher.Run({self, "--import", from.string(), db.string(), dir.path().string(),
                                 std::to_string(count)},
                                out, out);
        };
        // Each order of a first import holds the rows of its source.
        const auto checkSource = [&](const fs::path& from, const fs::path& db) {
            RowsOfSource want(from, dir.path() / "Bin" / "cnmarc.xml");
            const long rows = bench::rows::CheckTable(
                db, "the import of " + from.filename().string(),
                [&want](long, bench::rows::Row& row) { return want.Next(row); });
            std::printf("%s: all %ld rows hold their records' values\n", from.filename().c_str(),
                        rows);
        };
        const long smallPeak = import(smallSource, orders / "small.mdb", records / 10).peakKiB;
        checkSource(smallSource, orders / "small.mdb");
        import(source, orders / "full.mdb", records);
        checkSource(source, orders / "full.mdb");
        // Every round's order must hold the very rows of this one.
        const fs::path wanted = orders / "full.mdb";
        // The rows the import stored, for the insert to read.
        const fs::path rows = dir.path() / "rows.bin";
        const int columns = WriteRows(orders / "full.mdb", rows);
        if (columns == 0)
            throw std::runtime_error("cannot read the imported rows");

        bench::Rounds timed;
        timed.Add("raw SQLite insert", [&] {
            const fs::path db = dir.path() / "raw.mdb";
            RemoveDb(db);
            const bench::Sample s =
                launcher.Run({self, "--insert", rows.string(), db.string()}, out, out);
            bench::rows::CheckSameTable(db, "the raw insert", wanted, "the first import");
            return s;
        });
        timed.Add("import (TypeTrans)", [&] {
            const bench::Sample s = import(source, orders / "timed.mdb", records);
            bench::rows::CheckSameTable(orders / "timed.mdb", "the import", wanted,
                                        "its first run");
            return s;
        });
        timed.Go(rounds);

        std::printf("records %d (%d template columns), %d rounds, each side a whole process\n",
                    records, columns - 1, std::max(rounds, 5));
        timed.Print();
        const bench::Spread iw = timed.Wall("import (TypeTrans)");
        const bench::Spread ic = timed.Cpu("import (TypeTrans)");
        const bench::Spread rw = timed.Wall("raw SQLite insert");
        const bench::Spread rc = timed.Cpu("raw SQLite insert");
        std::printf("import median %8.0f records/s; import / raw insert: wall %.2fx, cpu %.2fx\n",
                    records / iw.median, iw.median / rw.median, ic.median / rc.median);
        std::printf(
            "peak RSS, each side's own (medians): import of %d %ld KiB, import of %d %.0f KiB, "
            "raw insert %.0f KiB; a child that does nothing %ld KiB\n",
            records / 10, smallPeak, records, timed.Peak("import (TypeTrans)").median,
            timed.Peak("raw SQLite insert").median, launcher.Floor());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
