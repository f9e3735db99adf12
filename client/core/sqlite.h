// A thin RAII wrapper over the SQLite C API for the order database store:
// internal to the record core.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace core::sql {

class Db {
public:
    enum class Mode { ReadOnly, ReadWrite };

    /// \brief Opens an existing database file; never creates one. Empty on
    /// failure, with the system's reason in `cause` when there is one.
    static std::optional<Db> Open(const std::filesystem::path& file, Mode mode,
                                  std::error_code* cause = nullptr);
    /// \brief Opens (creating when missing) the file at `file`.
    static std::optional<Db> OpenOrCreate(const std::filesystem::path& file);

    Db(Db&&) noexcept = default;
    Db& operator=(Db&&) noexcept = default;

    sqlite3* get() const { return db_.get(); }
    /// \brief Runs statements without results; false on error.
    bool Exec(const std::string& sql);
    /// \brief The system's reason for the connection's last failed call:
    /// ENOSPC (or EDQUOT) for a full disk, EROFS or EACCES for a file it may
    /// not write, else the error number SQLite met (EIO ...); empty for
    /// failures of another kind (a damaged file, a refused statement).
    std::error_code Cause() const;
    /// \brief True when the last failed call found the file damaged or no
    /// database at all.
    bool Damaged() const;

private:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    explicit Db(sqlite3* db) : db_(db) {}
    // Opens with the given sqlite3_open_v2 flags and the busy timeout set;
    // the system's reason for a failure in `cause`, when given.
    static std::optional<Db> OpenWith(const std::filesystem::path& file, int flags,
                                      std::error_code* cause = nullptr);
    std::unique_ptr<sqlite3, Closer> db_;
};

class Stmt {
public:
    /// \brief Prepares `sql`; an invalid statement gives an empty object.
    static std::optional<Stmt> Prepare(const Db& db, const std::string& sql);

    Stmt(Stmt&&) noexcept = default;
    Stmt& operator=(Stmt&&) noexcept = default;

    sqlite3_stmt* get() const { return st_.get(); }
    bool BindText(int i, std::u16string_view text);
    /// \brief Binds UTF-8 text in place: `text` must stay unchanged until the
    /// statement has run and been reset.
    bool BindUtf8InPlace(int i, std::string_view text);
    bool BindInt(int i, int64_t v);
    bool BindDouble(int i, double v);
    bool BindNull(int i);
    /// \brief SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    void Reset();
    /// \brief Column i as text: numbers in decimal, NULL as nullopt.
    std::optional<std::u16string> Text(int i) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
    };
    explicit Stmt(sqlite3_stmt* st) : st_(st) {}
    std::unique_ptr<sqlite3_stmt, Finalizer> st_;
};

/// \brief An identifier in double quotes, inner quotes doubled, as UTF-8.
std::string QuoteIdent(std::u16string_view name);

/// \brief One column of a table as the database declares it.
struct ColumnInfo {
    std::u16string name;
    std::u16string type;  // declared type, as written
    std::optional<std::u16string> defaultValue;
    bool primaryKey = false;
};

/// \brief The columns of `table` in table order; empty when the table is
/// missing; nullopt on a database error.
std::optional<std::vector<ColumnInfo>> TableColumns(const Db& db, std::u16string_view table);

}  // namespace core::sql
