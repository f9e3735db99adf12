// The order database store: the records of one order kept in one SQLite file
// (Main/<category>/<provider>/<order>.mdb), table "tbDownload".
//
// - A file is created only on the import path (BuildColumnsFromTemplate); a
//   missing file on a read path leaves the store inactive and creates nothing.
// - The table has "_PrimaryKey" INTEGER PRIMARY KEY AUTOINCREMENT, one
//   LONGTEXT column per template column (added when missing) and, when the
//   source is kept, "_RecordSource".
// - Open reads every row (ORDER BY rowid) into memory and lets the file go,
//   so a reader never holds a lock; SetFieldValue and DeleteRecord address
//   rows by their rowid.
// - An append run (PrepareAppend ... Close) is one transaction; a store
//   destroyed mid-run rolls it back. Each appended record's values are read
//   in one pass by the template's paths (PathScanner) and bound as UTF-8; a
//   RowEncoder does that work away from the store, so the import can make
//   rows on one thread while the store inserts on another.
// - New files have 8 KiB pages, so most records fit a page with their source.
// - No connection stays open between operations; rollback journal; a busy
//   timeout lets a reader and a writer of the same order meet.
// - Identifiers are quoted and every value is bound. Filter conditions name
//   columns of the table and use = <> < > <= >= like with and/or; a filter
//   holding any other condition matches no row.
// - The order-database password is accepted (SetLogin) and not used: the
//   files carry none.
//
// Reading an order:
//   LoadTemplate(GetExeDir() / "Bin/cnmarc.xml"); SetFileName(file);
//   LoadTableNames(); SetTableName(u"tbDownload"); LoadColumns(); [SetFilter];
//   Open(); for (First(); !Eof(); Next()) GetCurrentRecord(); Close();
// Importing an order:
//   LoadTemplate(...); SetFileName(file); LoadTableNames();
//   SetTableName(u"tbDownload"); SetKeepSource(true); BuildColumnsFromTemplate();
//   PrepareAppend(); AppendRecord(record)...; Close();
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "client/core/modifier.h"

namespace core {

namespace sql {
class Db;
}

/// The value kind of a column that an append writes.
enum class FieldKind : uint8_t { Text = 1, Integer = 3, Float = 6, DateTime = 11 };

/// \brief The kind of a column from its declared type; nullopt for columns an
/// append does not write (autoincrement keys, Boolean, small integers,
/// binary and the rest).
std::optional<FieldKind> KindOfDeclaredType(std::u16string_view declaredType, bool primaryKey);

/// \brief A date and time in the forms a user types ("2008-5-1", "2008/05/01
/// 13:45", "2008.5.1 9:05:30", "2008年5月1日") as "YYYY-MM-DD HH:MM:SS";
/// nullopt when it cannot be read.
std::optional<std::u16string> ParseDateTime(std::u16string_view text);

/// Names made beside an order file "<order>.mdb": the order import builds a
/// new order under ".<order>.mdb.importing-" and eight lower-case hex digits,
/// and SQLite writes its journal beside that, with "-journal" after it.
inline constexpr std::string_view kImportingMark = ".importing-";
inline constexpr size_t kImportingDigits = 8;
inline constexpr std::string_view kJournalSuffix = "-journal";

/// The most bytes an order's name (its file name without ".mdb") may have so
/// that the longest name made beside it, the import's temporary order's
/// journal, still fits one path component (255 bytes): 223.
inline constexpr size_t kMaxOrderNameBytes =
    255 - 1 - 4 - kImportingMark.size() - kImportingDigits - kJournalSuffix.size();

/// The application id stamped into every order database this store creates.
inline constexpr int32_t kOrderDbApplicationId = 0x4F524442;  // "ORDB"

/// \brief Makes the existing, empty file `file` a new order database, as
/// CreateDatabaseFile makes one (page size, rollback journal, application
/// id). False when the file is missing, not empty or cannot be written.
bool FormatOrderDatabase(const std::filesystem::path& file);
/// \brief FormatOrderDatabase, with the system's reason in `cause` when the
/// disk refused the writing (ENOSPC, EROFS ...).
bool FormatOrderDatabase(const std::filesystem::path& file, std::error_code& cause);

class PathScanner;

/// One record's values converted for the insert: made by a RowEncoder (on
/// any thread) and stored with TDataAccess::AppendEncoded. Reused from record
/// to record, it keeps its buffers.
class EncodedRow {
public:
    EncodedRow();
    ~EncodedRow();
    EncodedRow(EncodedRow&&) noexcept;
    EncodedRow& operator=(EncodedRow&&) noexcept;

private:
    friend class TDataAccess;
    friend class RowEncoder;
    struct Param;
    std::vector<Param> params_;
};

/// Converts record texts into rows for one append run of a store, exactly as
/// the store's AppendRecord does, without touching the store: an encoder may
/// work on another thread while the store inserts what it made earlier.
class RowEncoder {
public:
    ~RowEncoder();
    RowEncoder(const RowEncoder&) = delete;
    RowEncoder& operator=(const RowEncoder&) = delete;

    void Encode(std::u16string_view record, EncodedRow& row);

private:
    friend class TDataAccess;
    RowEncoder();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class TDataAccess : public TModifier {
public:
    TDataAccess();
    ~TDataAccess() override;

    void SetFileName(std::u16string_view name) override;
    /// \brief The WHERE clause of `Open` (with "?" for each bound value);
    /// empty without conditions, " WHERE 0" when a condition names no column
    /// of the table or uses an operator or connector outside the allowlist.
    std::u16string GetFilterText() override;
    void ChangePassword(std::u16string_view oldPassword, std::u16string_view newPassword) override;
    void Open() override;
    void PrepareAppend() override;
    void LoadTableNames() override;
    void DropTable() override;
    void LoadColumns() override;
    void BuildColumnsFromTemplate() override;
    std::u16string GetRecord(int index) override;
    bool AppendRecord(std::u16string_view record) override;
    /// \brief An encoder for the append run PrepareAppend began; null without one.
    std::unique_ptr<RowEncoder> NewRowEncoder() const;
    /// \brief AppendRecord of a row an encoder of this run made.
    bool AppendEncoded(const EncodedRow& row);
    void Close() override;
    bool SetFieldValue(int index, std::u16string_view field, std::u16string_view value) override;
    /// \brief Sets one field of several records (record index, value) in one
    /// transaction: every value is written or none is.
    bool SetFieldValues(std::span<const std::pair<int, std::u16string>> values,
                        std::u16string_view field);
    bool DeleteRecord(int index) override;

    /// \brief A description of the data source (file name; never a password).
    std::u16string GetConnectionString() const;
    /// \brief Makes the file, the table and the template's columns exist.
    bool EnsureTable();
    /// \brief Creates a new, empty order database at `file`; never replaces
    /// an existing file.
    bool CreateDatabaseFile(std::u16string_view file);
    /// \brief Creates the order table; false on error.
    bool CreateTable(std::u16string_view table);

    /// \brief The system's reason for the last write of the store that the
    /// disk refused (ENOSPC for a full disk, EROFS, EACCES, ENAMETOOLONG,
    /// EIO ...), from the last ClearError on; empty when none did, and for
    /// failures of another kind (a damaged file, a refused value).
    std::error_code SystemError() const { return cause_; }
    void ClearError() override;

    const std::vector<std::u16string>& DbFields() const { return dbFields_; }
    const std::vector<FieldKind>& FieldKinds() const { return fieldKinds_; }

private:
    struct Row {
        int64_t rowid = 0;
        std::vector<std::optional<std::u16string>> cells;
        bool deleted = false;
    };
    struct Where;
    struct AppendRun;

    Where BuildWhere(const std::vector<std::u16string>& tableColumns) const;
    bool ReadDbFields(const sql::Db& db);
    // Keeps the system's reason for the connection's last failure, if it has one.
    void NoteCause(const sql::Db& db);
    int RowIndex(int index) const;
    int RowColumn(std::u16string_view name) const;
    // Per column of Columns: its cell in a row (RowColumn), -1 for none.
    const std::vector<int>& CellsOfColumns();
    // Commits and ends the open append run, if any; a failed commit is a write error.
    void CommitRun();

    std::u16string givenName_;  // the name passed to SetFileName, for error texts
    std::vector<std::u16string> dbFields_;
    std::vector<FieldKind> fieldKinds_;
    std::vector<std::optional<std::u16string>> fieldDefaults_;
    std::vector<Row> rows_;
    std::vector<std::u16string> rowColumns_;  // every change goes with ++rowColumnsGeneration_
    uint64_t rowColumnsGeneration_ = 0;
    std::vector<int> cellsOf_;  // CellsOfColumns, made for these generations:
    uint64_t cellsOfGeneration_ = UINT64_MAX;
    uint64_t cellsOfRowColumns_ = UINT64_MAX;
    std::vector<std::u16string> recordValues_;  // GetRecord's, kept for their buffers
    std::unique_ptr<AppendRun> run_;
    std::error_code cause_;  // SystemError
};

}  // namespace core
