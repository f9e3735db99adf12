#include "client/core/sqlite.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/codepage.h"

namespace core::sql {
namespace {

// Readers and writers of one order may meet (the record grid reads while the
// duplicate check writes a status); the other side waits this long.
constexpr int kBusyTimeoutMs = 5000;

// UTF-8 text widened to UTF-16 exactly as SQLite widens it, eight units at a
// time while the text is ASCII. Only well-formed text is taken here (no
// overlong forms, surrogates, code points past U+10FFFF, nor U+FFFE and
// U+FFFF, which SQLite replaces); for anything else the answer is false and
// SQLite converts the text itself.
bool WidenPlainUtf8(const unsigned char* p, size_t n, std::u16string& out) {
    // As many units as the well-formed text makes, so that the cell keeps no
    // spare room: one per lead byte, two for a four-byte form.
    size_t units = 0;
    for (size_t i = 0; i < n; ++i)
        units += (p[i] & 0xC0) != 0x80 ? (p[i] >= 0xF0 ? 2 : 1) : 0;
    out.resize(units);
    char16_t* o = out.data();
    char16_t* const end = o + units;
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, p + i, sizeof w);
            if ((w & 0x8080808080808080ull) == 0 && end - o >= 8) {
                for (int k = 0; k < 8; ++k)
                    *o++ = p[i + static_cast<size_t>(k)];
                i += 8;
                continue;
            }
        }
        const unsigned char b = p[i];
        if (o == end)
            return false;
        if (b < 0x80) {
            *o++ = b;
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        uint32_t least;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1Fu;
            least = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0Fu;
            least = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07u;
            least = 0x10000;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3Fu);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
            cp == 0xFFFF) {
            return false;
        }
        if (cp >= 0x10000) {
            if (end - o < 2)
                return false;
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
        i += len;
    }
    return o == end;
}

}  // namespace

std::optional<Db> Db::Open(const std::filesystem::path& file, Mode mode, std::error_code* cause) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        if (cause)
            *cause = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
        return std::nullopt;
    }
    // A connection belongs to one call, or to one append run of a store,
    // and is used by one thread at a time (a store has no locks of its
    // own), so it goes without SQLite's per-call locking.
    return OpenWith(file,
                    (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                        SQLITE_OPEN_NOMUTEX,
                    cause);
}

std::optional<Db> Db::OpenOrCreate(const std::filesystem::path& file) {
    return OpenWith(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

std::optional<Db> Db::OpenWith(const std::filesystem::path& file, int flags,
                               std::error_code* cause) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (cause) {
            const int system = raw ? sqlite3_system_errno(raw) : 0;
            *cause = std::error_code(system != 0 ? system : EIO, std::generic_category());
        }
        sqlite3_close_v2(raw);
        return std::nullopt;
    }
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    return Db(raw);
}

bool Db::Exec(const std::string& sql) {
    return sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::error_code Db::Cause() const {
    const int code = sqlite3_extended_errcode(db_.get()) & 0xFF;
    const int system = sqlite3_system_errno(db_.get());
    auto errnoCode = [](int e) { return std::error_code(e, std::generic_category()); };
    switch (code) {
        case SQLITE_FULL:
            return errnoCode(system == EDQUOT ? EDQUOT : ENOSPC);
        case SQLITE_READONLY:
        case SQLITE_PERM: {
            if (system != 0)
                return errnoCode(system);
            // SQLite opened the file for reading only, as the system let it:
            // a disk mounted read-only, or a file or folder it may not write.
            const char* name = sqlite3_db_filename(db_.get(), "main");
            struct statvfs st {};
            if (name && *name && ::statvfs(name, &st) == 0 && (st.f_flag & ST_RDONLY) != 0)
                return errnoCode(EROFS);
            return errnoCode(EACCES);
        }
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
            return errnoCode(system != 0 ? system : EIO);
        default:
            return {};
    }
}

bool Db::Damaged() const {
    const int code = sqlite3_extended_errcode(db_.get()) & 0xFF;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

std::optional<Stmt> Stmt::Prepare(const Db& db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) !=
            SQLITE_OK ||
        st == nullptr) {
        sqlite3_finalize(st);
        return std::nullopt;
    }
    return Stmt(st);
}

bool Stmt::BindText(int i, std::u16string_view text) {
    return sqlite3_bind_text16(st_.get(), i, text.data(),
                               static_cast<int>(text.size() * sizeof(char16_t)),
                               SQLITE_TRANSIENT) == SQLITE_OK;
}

bool Stmt::BindUtf8InPlace(int i, std::string_view text) {
    return sqlite3_bind_text(st_.get(), i, text.data(), static_cast<int>(text.size()),
                             SQLITE_STATIC) == SQLITE_OK;
}

bool Stmt::BindInt(int i, int64_t v) {
    return sqlite3_bind_int64(st_.get(), i, v) == SQLITE_OK;
}

bool Stmt::BindDouble(int i, double v) {
    return sqlite3_bind_double(st_.get(), i, v) == SQLITE_OK;
}

bool Stmt::BindNull(int i) {
    return sqlite3_bind_null(st_.get(), i) == SQLITE_OK;
}

int Stmt::Step() {
    return sqlite3_step(st_.get());
}

void Stmt::Reset() {
    sqlite3_reset(st_.get());
    sqlite3_clear_bindings(st_.get());
}

std::optional<std::u16string> Stmt::Text(int i) const {
    sqlite3_stmt* st = st_.get();
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL:
            return std::nullopt;
        case SQLITE_FLOAT: {
            char buf[64];
            const auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_column_double(st, i),
                                         std::chars_format::general, 15);
            return platform::codepage::Widen(
                std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
            const int n = sqlite3_column_bytes(st, i);
            return platform::codepage::FromUtf8(
                std::string_view(p ? p : "", static_cast<size_t>(n)));
        }
        case SQLITE_TEXT:
            // Text kept as UTF-8 is widened here, without SQLite's own copy.
            if (sqlite3_value_encoding(sqlite3_column_value(st, i)) == SQLITE_UTF8) {
                const unsigned char* p = sqlite3_column_text(st, i);
                const int n = sqlite3_column_bytes(st, i);
                std::u16string out;
                if (p && WidenPlainUtf8(p, static_cast<size_t>(n), out))
                    return out;
            }
            [[fallthrough]];
        default: {
            const auto* p = static_cast<const char16_t*>(sqlite3_column_text16(st, i));
            const int n = sqlite3_column_bytes16(st, i);
            if (!p)
                return std::u16string();
            return std::u16string(p, static_cast<size_t>(n) / sizeof(char16_t));
        }
    }
}

std::string QuoteIdent(std::u16string_view name) {
    std::string out = "\"";
    for (char c : platform::codepage::ToUtf8(name)) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::optional<std::vector<ColumnInfo>> TableColumns(const Db& db, std::u16string_view table) {
    auto st = Stmt::Prepare(db, "SELECT name, type, dflt_value, pk FROM pragma_table_info(?1)");
    if (!st)
        return std::nullopt;
    st->BindText(1, table);
    std::vector<ColumnInfo> cols;
    int rc;
    while ((rc = st->Step()) == SQLITE_ROW) {
        ColumnInfo c;
        c.name = st->Text(0).value_or(u"");
        c.type = st->Text(1).value_or(u"");
        c.defaultValue = st->Text(2);
        c.primaryKey = sqlite3_column_int(st->get(), 3) != 0;
        cols.push_back(std::move(c));
    }
    if (rc != SQLITE_DONE)
        return std::nullopt;
    return cols;
}

}  // namespace core::sql
