// The rows of an order's table (tbDownload) read back with SQLite and checked
// cell by cell, against what they must hold or against another order's rows:
// a benchmark whose result is wrong ends with the first cell that differs,
// named by its row and column.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/common/benchutil.h"

namespace bench::rows {

/// A cell's text (UTF-8); no value for NULL.
using Cell = std::optional<std::string>;
/// One row: each column's name and cell, in the table's order, the key left out.
using Row = std::vector<std::pair<std::string, Cell>>;

/// \brief Walks the rows of tbDownload in rowid order, every column but the
/// first (the key). Throws when the table cannot be read.
class TableRows {
public:
    explicit TableRows(const std::filesystem::path& db) {
        if (sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db_, "SELECT * FROM tbDownload ORDER BY rowid", -1, &st_, nullptr) !=
                SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : "no memory";
            Close();
            throw std::runtime_error("cannot read the rows of " + db.string() + ": " + why);
        }
    }
    ~TableRows() { Close(); }
    TableRows(const TableRows&) = delete;
    TableRows& operator=(const TableRows&) = delete;

    /// \brief The next row into `row`; false after the last one.
    bool Next(Row& row) {
        if (sqlite3_step(st_) != SQLITE_ROW)
            return false;
        const int n = sqlite3_column_count(st_);
        row.resize(static_cast<size_t>(std::max(0, n - 1)));
        for (int c = 1; c < n; ++c) {
            auto& [name, cell] = row[static_cast<size_t>(c - 1)];
            name = sqlite3_column_name(st_, c);
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st_, c));
            if (text)
                cell.emplace(text, static_cast<size_t>(sqlite3_column_bytes(st_, c)));
            else
                cell.reset();
        }
        return true;
    }

private:
    void Close() {
        sqlite3_finalize(st_);
        sqlite3_close(db_);
        st_ = nullptr;
        db_ = nullptr;
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
};

/// \brief A cell as a message shows it: its text in brackets, cut after 80
/// bytes, or NULL.
inline std::string Shown(const Cell& cell) {
    if (!cell)
        return "NULL";
    return "[" + (cell->size() > 80 ? cell->substr(0, 80) + "..." : *cell) + "]";
}

/// \brief Checks every cell of the order `db` (what the message calls `who`)
/// row by row against `want(n, row)`, which gives row n (from 0) as it must
/// be, every column but the key in the table's order, and false when there
/// is no row n. Throws at the first difference, naming the row (from 1), the
/// column and both cells; or at a row too many or too few. The rows checked.
inline long CheckTable(const std::filesystem::path& db, const std::string& who,
                       const std::function<bool(long, Row&)>& want) {
    TableRows rows(db);
    Row got, wanted;
    long n = 0;
    for (;; ++n) {
        const bool more = rows.Next(got);
        const bool expected = want(n, wanted);
        const std::string at = who + ", row " + std::to_string(n + 1) + ": ";
        Check(more == expected, at + (more ? "a row too many" : "missing"));
        if (!more)
            return n;
        for (size_t c = 0; c < std::max(got.size(), wanted.size()); ++c) {
            Check(c < got.size() && c < wanted.size() && got[c].first == wanted[c].first,
                  at + "column " + std::to_string(c + 1) + " is " +
                      (c < got.size() ? got[c].first : "(none)") + ", wanted " +
                      (c < wanted.size() ? wanted[c].first : "(none)"));
            Check(got[c].second == wanted[c].second, at + got[c].first + " " +
                                                         Shown(got[c].second) + ", wanted " +
                                                         Shown(wanted[c].second));
        }
    }
}

/// \brief Checks every cell of the order `db` against the order `reference`
/// (`who` and `whose` in the message), row by row; throws at the first
/// difference.
inline long CheckSameTable(const std::filesystem::path& db, const std::string& who,
                           const std::filesystem::path& reference, const std::string& whose) {
    TableRows theirs(reference);
    return CheckTable(db, who + " against " + whose,
                      [&theirs](long, Row& row) { return theirs.Next(row); });
}

}  // namespace bench::rows
