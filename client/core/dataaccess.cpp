#include "client/core/dataaccess.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <filesystem>
#include <typeinfo>

#include "client/core/bom.h"
#include "client/core/pathscan.h"
#include "client/core/sqlite.h"
#include "client/core/textlist.h"
#include "marc/recordtext.h"
#include "platform/codepage.h"
#include "platform/errortext.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core {
namespace fs = std::filesystem;
namespace cp = platform::codepage;
using textlist::IndexOfNoCase;

namespace {

constexpr std::u16string_view kErrConnect = u"无法连接文件: ";
// An order file that cannot be read, in words a librarian understands: why
// (the system's reason, or that it holds no order), and its path.
constexpr std::u16string_view kErrRead = u"无法读取订单文件";
constexpr std::u16string_view kNoOrder = u"文件已损坏，或不是订单文件";
constexpr std::u16string_view kErrWrite = u"无法写入记录。";
constexpr std::u16string_view kRecordSource = u"_RecordSource";
constexpr std::u16string_view kNoDate = u"1900-01-01 00:00:00";

std::u16string UpperBaseType(std::u16string_view declared) {
    std::u16string t(declared.substr(0, std::min(declared.size(), declared.find(u'('))));
    for (auto& c : t) {
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    }
    const auto b = t.find_first_not_of(u' ');
    const auto e = t.find_last_not_of(u' ');
    return b == std::u16string::npos ? std::u16string() : t.substr(b, e - b + 1);
}

bool OneOf(std::u16string_view v, std::initializer_list<std::u16string_view> list) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

bool IsInt32Type(std::u16string_view declared) {
    return OneOf(UpperBaseType(declared), {u"INT", u"INTEGER", u"INT32", u"LONG", u"MEDIUMINT"});
}

bool HasDigit(std::u16string_view v) {
    return std::any_of(v.begin(), v.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

int64_t ClampToInt64(double v) {
    if (v >= 9223372036854775807.0)
        return INT64_MAX;
    if (v <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(v);  // truncates toward zero
}

// A number for a numeric column: the number in the text, 0 for text without
// digits or points (a blank, "-", "abc"). A point without any digit is no
// number at all; it takes the column's declared default (0 when it declares
// none) rather than failing the whole import.
double NumberFor(std::u16string_view value, const std::optional<std::u16string>& columnDefault) {
    if (HasDigit(value) || value.find(u'.') == std::u16string_view::npos)
        return ExtractFloat(value, 0);
    if (columnDefault && HasDigit(*columnDefault))
        return ExtractFloat(*columnDefault, 0);
    return 0;
}

// `text` as UTF-8 at the start of `out`, whose size only grows (it is reused
// from record to record), with `plain` the special-character codes of record
// text restored and U+001F as a blank (as a value read from a record is
// stored). The length written, or -1 at a lone surrogate: SQLite's own
// conversion of such text is then left to decide the bytes, as it always has.
constexpr size_t kKeptBufferBytes = 64 * 1024;

long WriteUtf8(std::string& out, std::u16string_view text, bool plain) {
    const size_t n = text.size();
    if (out.size() < 3 * n || out.size() > 3 * n + kKeptBufferBytes) {
        // Room for the longest form of every unit; a buffer grown for one
        // long record is not kept for all the short ones after it.
        out.resize(3 * n);
        out.shrink_to_fit();
    }
    char* const begin = out.data();
    char* q = begin;
    const char16_t* p = text.data();
    size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Eight ASCII units at a time (none of them a code when `plain`):
        // the markup of record text.
        if (i + 8 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i ascii = _mm_cmpeq_epi16(
                _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), _mm_setzero_si128());
            const __m128i ok =
                plain ? _mm_and_si128(ascii, _mm_cmpgt_epi16(v, _mm_set1_epi16(0x1F))) : ascii;
            if (_mm_movemask_epi8(ok) == 0xFFFF) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_packus_epi16(v, v));
                q += 8;
                i += 8;
                continue;
            }
        }
#endif
        // Four ASCII units at a time (none of them a code when `plain`).
        if (i + 4 <= n) {
            uint64_t w;
            std::memcpy(&w, p + i, sizeof w);
            if ((w & 0xFF80FF80FF80FF80ull) == 0 &&
                (!plain ||
                 ((w + 0x0060006000600060ull) & 0x0080008000800080ull) == 0x0080008000800080ull)) {
                q[0] = static_cast<char>(p[i]);
                q[1] = static_cast<char>(p[i + 1]);
                q[2] = static_cast<char>(p[i + 2]);
                q[3] = static_cast<char>(p[i + 3]);
                q += 4;
                i += 4;
                continue;
            }
        }
        uint32_t c = p[i++];
        if (c < 0x80) {
            if (plain && c < 0x20) {
                if (c == 0x1F)
                    c = u' ';
                else if (c >= 0x11 && c <= 0x16)
                    c = recordtext::PlainOf(static_cast<char16_t>(c));
            }
            *q++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *q++ = static_cast<char>(0xC0 | (c >> 6));
            *q++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c < 0xE000) {
            if (c >= 0xDC00 || i == n || p[i] < 0xDC00 || p[i] >= 0xE000)
                return -1;
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i++] - 0xDC00u);
            *q++ = static_cast<char>(0xF0 | (c >> 18));
            *q++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *q++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *q++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // A run of units of three bytes each: most CJK text.
            while (true) {
                *q++ = static_cast<char>(0xE0 | (c >> 12));
                *q++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                *q++ = static_cast<char>(0x80 | (c & 0x3F));
                if (i == n)
                    break;
                c = p[i];
                if (c < 0x800 || (c >= 0xD800 && c < 0xE000))
                    break;
                ++i;
            }
        }
    }
    return static_cast<long>(q - begin);
}

// A value read from a record as the store keeps it: codes restored, U+001F a blank.
std::u16string PlainValue(std::u16string_view raw) {
    std::u16string v = recordtext::DecodeSpecial(raw);
    std::replace(v.begin(), v.end(), kFieldSeparator, u' ');
    return v;
}

std::u16string EscapeLike(std::u16string_view v) {
    std::u16string out;
    for (char16_t c : v) {
        if (c == u'\\' || c == u'%' || c == u'_')
            out += u'\\';
        out += c;
    }
    return out;
}

}  // namespace

std::optional<FieldKind> KindOfDeclaredType(std::u16string_view declaredType, bool primaryKey) {
    const std::u16string t = UpperBaseType(declaredType);
    if (OneOf(t, {u"INT", u"INTEGER", u"BIGINT", u"INT64", u"INT32", u"LONG", u"MEDIUMINT"})) {
        // An INTEGER primary key is the row id, numbered by the database.
        if (primaryKey && t == u"INTEGER")
            return std::nullopt;
        return FieldKind::Integer;
    }
    if (OneOf(t, {u"REAL", u"FLOAT", u"DOUBLE", u"DOUBLE PRECISION", u"NUMERIC", u"DECIMAL",
                  u"SINGLE"})) {
        return FieldKind::Float;
    }
    if (OneOf(t, {u"DATE", u"TIME", u"DATETIME", u"TIMESTAMP"}))
        return FieldKind::DateTime;
    if (OneOf(t, {u"", u"TEXT", u"LONGTEXT", u"MEDIUMTEXT", u"TINYTEXT", u"MEMO", u"NTEXT", u"CLOB",
                  u"VARCHAR", u"NVARCHAR", u"VARYING CHARACTER", u"NATIONAL VARYING CHARACTER",
                  u"STRING", u"WSTRING"})) {
        return FieldKind::Text;
    }
    return std::nullopt;
}

std::optional<std::u16string> ParseDateTime(std::u16string_view text) {
    auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t' || c == 0x3000; };
    size_t b = 0;
    size_t e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    const std::u16string_view s = text.substr(b, e - b);
    size_t i = 0;
    auto number = [&](size_t minDigits, size_t maxDigits) -> std::optional<int> {
        size_t n = 0;
        int v = 0;
        while (i < s.size() && n < maxDigits && s[i] >= u'0' && s[i] <= u'9') {
            v = v * 10 + (s[i] - u'0');
            ++i;
            ++n;
        }
        if (n < minDigits || (i < s.size() && s[i] >= u'0' && s[i] <= u'9'))
            return std::nullopt;
        return v;
    };
    auto take = [&](char16_t c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    };

    const auto year = number(4, 4);
    if (!year || i >= s.size())
        return std::nullopt;
    const char16_t sep = s[i];
    const bool chinese = sep == u'年';
    if (!chinese && sep != u'-' && sep != u'/' && sep != u'.')
        return std::nullopt;
    ++i;
    const auto month = number(1, 2);
    if (!month || !take(chinese ? u'月' : sep))
        return std::nullopt;
    const auto day = number(1, 2);
    if (!day)
        return std::nullopt;
    if (chinese)
        take(u'日');

    int hour = 0, minute = 0, second = 0;
    if (i < s.size()) {
        if (!isBlank(s[i]) && s[i] != u'T')
            return std::nullopt;
        while (i < s.size() && (isBlank(s[i]) || s[i] == u'T'))
            ++i;
        const auto h = number(1, 2);
        if (!h || !take(u':'))
            return std::nullopt;
        const auto m = number(1, 2);
        if (!m)
            return std::nullopt;
        hour = *h;
        minute = *m;
        if (take(u':')) {
            const auto sec = number(1, 2);
            if (!sec)
                return std::nullopt;
            second = *sec;
        }
        if (i != s.size())
            return std::nullopt;
    }

    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    if (*year < 1 || *month < 1 || *month > 12)
        return std::nullopt;
    const int maxDay = kDays[static_cast<size_t>(*month - 1)] + ((*month == 2 && leap) ? 1 : 0);
    if (*day < 1 || *day > maxDay || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", *year, *month, *day, hour,
                  minute, second);
    return cp::Widen(buf);
}

// --- private helpers ---

struct TDataAccess::Where {
    struct Param {
        bool integer = false;
        int64_t number = 0;
        std::u16string text;
    };
    std::string sql;  // empty, or " WHERE ..." with one "?" per parameter
    std::vector<Param> params;
};

// One append run: the connection, its open transaction and the prepared insert.
struct TDataAccess::AppendRun {
    explicit AppendRun(sql::Db d) : db(std::move(d)) {}
    AppendRun(const AppendRun&) = delete;
    AppendRun& operator=(const AppendRun&) = delete;
    ~AppendRun() {
        insert.reset();
        if (inTransaction)
            db.Exec("ROLLBACK");
    }
    // On failure `cause` gets the system's reason, if there is one.
    bool Commit(std::error_code& cause) {
        insert.reset();
        if (lost)
            return false;
        if (!inTransaction)
            return true;
        inTransaction = false;
        if (db.Exec("COMMIT"))
            return true;
        cause = db.Cause();
        db.Exec("ROLLBACK");
        return false;
    }

    sql::Db db;
    std::optional<sql::Stmt> insert;
    bool inTransaction = false;
    // The database rolled the run back (a full disk does): nothing of it is
    // stored, and no later record may be stored outside it.
    bool lost = false;
    std::unique_ptr<RowEncoder> encoder;  // for AppendRecord
    EncodedRow row;                       // reused from record to record
};

// One insert parameter of an encoded row.
struct EncodedRow::Param {
    enum class Kind { Utf8, Utf16, Integer, Real } kind = Kind::Utf8;
    std::string utf8;  // its size only grows; `size` bytes are the text
    size_t size = 0;
    std::u16string utf16;
    int64_t integer = 0;
    double real = 0;
};

EncodedRow::EncodedRow() = default;
EncodedRow::~EncodedRow() = default;
EncodedRow::EncodedRow(EncodedRow&&) noexcept = default;
EncodedRow& EncodedRow::operator=(EncodedRow&&) noexcept = default;

// What an encoder knows of its run: copies, so it never reads the store.
struct RowEncoder::Impl {
    std::vector<FieldKind> kinds;                         // per DbFields entry
    std::vector<std::optional<std::u16string>> defaults;  // per DbFields entry
    std::vector<int> columnOf;   // per DbFields entry: its column, -1 for none
    std::vector<bool> isSource;  // per DbFields entry: the source column, when kept
    std::vector<TIndex> indexes;
    std::unique_ptr<PathScanner> scanner;
    TParse tree;  // for records the scanner does not read
    // Reused from record to record: the values found and the values read
    // through the element tree.
    std::vector<std::u16string_view> values;
    std::vector<std::u16string> treeValues;
};

RowEncoder::RowEncoder() : impl_(std::make_unique<Impl>()) {}
RowEncoder::~RowEncoder() = default;

void RowEncoder::Encode(std::u16string_view record, EncodedRow& row) {
    using Kind = EncodedRow::Param::Kind;
    Impl& e = *impl_;
    // The values as found in the record, in the order of the indexes: by one
    // pass over the text, or through the element tree when the text is not in
    // the plain form the scanner reads (the tree's values are already plain).
    std::vector<std::u16string_view>& values = e.values;
    if (!e.scanner->Scan(record, values)) {
        e.treeValues =
            textlist::SplitAt(TModifier::ValuesAtPaths(e.tree, e.indexes, record), kFieldSeparator);
        values.assign(e.treeValues.begin(), e.treeValues.end());
    }
    row.params_.resize(e.kinds.size());
    static constexpr std::u16string_view kBlank = u" ";
    for (size_t k = 0; k < e.kinds.size(); ++k) {
        EncodedRow::Param& p = row.params_[k];
        if (e.isSource[k]) {
            if (const long n = WriteUtf8(p.utf8, record, false); n >= 0) {
                p.kind = Kind::Utf8;
                p.size = static_cast<size_t>(n);
            } else {
                p.kind = Kind::Utf16;
                p.utf16.assign(record);
            }
            continue;
        }
        // Columns do not change during a run: their positions were found once.
        const int d = e.columnOf[k];
        const std::u16string_view raw = (d >= 0 && static_cast<size_t>(d) < values.size() &&
                                         !values[static_cast<size_t>(d)].empty())
                                            ? values[static_cast<size_t>(d)]
                                            : kBlank;
        switch (e.kinds[k]) {
            case FieldKind::Text:
                if (const long n = WriteUtf8(p.utf8, raw, true); n >= 0) {
                    p.kind = Kind::Utf8;
                    p.size = static_cast<size_t>(n);
                } else {
                    p.kind = Kind::Utf16;
                    p.utf16 = PlainValue(raw);
                }
                break;
            case FieldKind::Integer:
                p.kind = Kind::Integer;
                p.integer = ClampToInt64(NumberFor(PlainValue(raw), e.defaults[k]));
                break;
            case FieldKind::Float:
                p.kind = Kind::Real;
                p.real = NumberFor(PlainValue(raw), e.defaults[k]);
                break;
            case FieldKind::DateTime:
                p.kind = Kind::Utf16;
                p.utf16 = ParseDateTime(PlainValue(raw)).value_or(std::u16string(kNoDate));
                break;
        }
    }
}

TDataAccess::TDataAccess() {
    defaultExt_ = u"mdb";
    TDataAccess::SetTableName(u"NewTable");
}

TDataAccess::~TDataAccess() = default;  // an unfinished append run rolls back

void TDataAccess::SetFileName(std::u16string_view name) {
    givenName_ = std::u16string(name);
    TModifier::SetFileName(name);
}

void TDataAccess::ClearError() {
    TModifier::ClearError();
    cause_.clear();
}

std::u16string TDataAccess::GetConnectionString() const {
    return u"Data Source=" + fileName_ + u";";
}

void TDataAccess::ChangePassword(std::u16string_view, std::u16string_view) {}

TDataAccess::Where TDataAccess::BuildWhere(const std::vector<std::u16string>& tableColumns) const {
    Where w;
    std::string body;
    for (const auto& c : conditions_) {
        const int j = IndexOfNoCase(tableColumns, c.FieldName);
        const std::u16string op = cp::AsciiLower(c.Operator);
        const std::u16string conn = cp::AsciiLower(c.Connector);
        if (j < 0 || !OneOf(op, {u"=", u"<>", u"<", u">", u"<=", u">=", u"like"}) ||
            !OneOf(conn, {u"", u"and", u"or"})) {
            // A condition that cannot be run must not widen the selection
            // (the upload sends only what the filter keeps): the query then
            // matches nothing, as a failed query would read nothing.
            w.sql = " WHERE 0";
            w.params.clear();
            return w;
        }
        if (!body.empty())
            body += conn.empty() ? " and " : " " + cp::ToUtf8(conn) + " ";
        const std::string col = sql::QuoteIdent(tableColumns[static_cast<size_t>(j)]);
        Where::Param p;
        if (op == u"like") {
            body += "(" + col + " LIKE ? ESCAPE '\\')";
            p.text = c.MatchMode == kPrefixMatch ? EscapeLike(c.Value) + u"%"
                                                 : u"%" + EscapeLike(c.Value) + u"%";
        } else if (c.DataType == u"ftInteger") {
            body += "(CAST(" + col + " AS INTEGER) " + cp::ToUtf8(op) + " ?)";
            p.integer = true;
            p.number = ClampToInt64(ParseNumber(c.Value));
        } else {
            body += "(" + col + " " + cp::ToUtf8(op) + " ?)";
            p.text = c.Value;
        }
        w.params.push_back(std::move(p));
    }
    if (!body.empty())
        w.sql = " WHERE " + body;
    return w;
}

std::u16string TDataAccess::GetFilterText() {
    std::vector<std::u16string> names;
    if (auto db = sql::Db::Open(FilePath(), sql::Db::Mode::ReadOnly)) {
        if (auto cols = sql::TableColumns(*db, tableName_)) {
            for (const auto& c : *cols)
                names.push_back(c.name);
        }
    }
    return cp::FromUtf8(BuildWhere(names).sql);
}

void TDataAccess::LoadTableNames() {
    TModifier::LoadTableNames();
    if (fileName_.empty())
        return;
    auto db = sql::Db::Open(FilePath(), sql::Db::Mode::ReadOnly);
    if (!db)
        return;
    auto st = sql::Stmt::Prepare(*db,
                                 "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') "
                                 "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
    if (!st)
        return;
    std::vector<std::u16string> names;
    int rc;
    while ((rc = st->Step()) == SQLITE_ROW)
        names.push_back(st->Text(0).value_or(u""));
    if (rc == SQLITE_DONE)
        tableNames_ = std::move(names);
}

void TDataAccess::DropTable() {
    if (!fileName_.empty() && !tableName_.empty()) {
        if (auto db = sql::Db::Open(FilePath(), sql::Db::Mode::ReadWrite)) {
            db->Exec("DROP TABLE " + sql::QuoteIdent(tableName_));  // an error is ignored
        }
    }
    TModifier::DropTable();
}

void TDataAccess::LoadColumns() {
    TModifier::LoadColumns();
    if (tableName_.empty())
        return;
    std::optional<std::vector<sql::ColumnInfo>> cols;
    std::error_code cause;
    if (auto db = sql::Db::Open(FilePath(), sql::Db::Mode::ReadOnly, &cause)) {
        cols = sql::TableColumns(*db, tableName_);
        if (!cols && !db->Damaged())
            cause = db->Cause();
    }
    if (!cols || cols->empty()) {
        // A missing table is no order either.
        const std::u16string why =
            cause ? cp::FromUtf8(platform::errortext::UserText(cause)) : std::u16string(kNoOrder);
        SetError(std::u16string(kErrRead) + u"（" + why + u"）：" + fileName_);
        return;
    }
    columnTypes_.clear();
    for (const auto& c : *cols) {
        columns_.push_back(c.name);
        // The autoincrement key is a type of its own, not a plain integer.
        const bool int32 = IsInt32Type(c.type) && KindOfDeclaredType(c.type, c.primaryKey);
        columnTypes_ += int32 ? u"ftInteger\r\n" : u"ftString\r\n";
    }
    ++columnsGeneration_;
    SelectRecord(recNo_);
}

void TDataAccess::BuildColumnsFromTemplate() {
    TModifier::BuildColumnsFromTemplate();
    EnsureTable();  // a failure shows in the appends that follow
}

bool FormatOrderDatabase(const fs::path& file) {
    std::error_code cause;
    return FormatOrderDatabase(file, cause);
}

bool FormatOrderDatabase(const fs::path& file, std::error_code& cause) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) != 0 || ec)
        return false;
    auto db = sql::Db::Open(file, sql::Db::Mode::ReadWrite, &cause);
    // Pages of 8 KiB hold most records with their source whole, where the
    // default 4 KiB spill them onto overflow pages.
    if (db && db->Exec("PRAGMA page_size=8192; PRAGMA journal_mode=DELETE; "
                       "PRAGMA application_id=" +
                       std::to_string(kOrderDbApplicationId) + ";"))
        return true;
    if (db)
        cause = db->Cause();
    return false;
}

bool TDataAccess::CreateDatabaseFile(std::u16string_view file) {
    const fs::path target = cp::ToUtf8(file);
    std::error_code ec;
    if (fs::exists(target, ec) || ec)
        return false;
    fs::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    // Built under a temporary name and linked into place, so a half-made file
    // is never seen under the order's name and an existing file is never replaced.
    std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        cause_ = std::error_code(errno, std::generic_category());
        return false;
    }
    ::close(fd);
    const fs::path tmp = tmpl;
    std::error_code cause;
    bool ok = FormatOrderDatabase(tmp, cause);
    if (ok && ::link(tmp.c_str(), target.c_str()) != 0) {
        cause = std::error_code(errno, std::generic_category());
        ok = false;
    }
    ::unlink(tmp.c_str());
    if (cause)
        cause_ = cause;
    return ok;
}

bool TDataAccess::CreateTable(std::u16string_view table) {
    auto db = sql::Db::Open(FilePath(), sql::Db::Mode::ReadWrite, &cause_);
    if (db && db->Exec("CREATE TABLE " + sql::QuoteIdent(table) +
                       " (\"_PrimaryKey\" INTEGER PRIMARY KEY AUTOINCREMENT)"))
        return true;
    if (db)
        NoteCause(*db);
    return false;
}

void TDataAccess::NoteCause(const sql::Db& db) {
    if (const std::error_code cause = db.Cause())
        cause_ = cause;
}

bool TDataAccess::ReadDbFields(const sql::Db& db) {
    dbFields_.clear();
    fieldKinds_.clear();
    fieldDefaults_.clear();
    const auto cols = sql::TableColumns(db, tableName_);
    if (!cols)
        return false;
    for (const auto& c : *cols) {
        if (const auto kind = KindOfDeclaredType(c.type, c.primaryKey)) {
            dbFields_.push_back(c.name);
            fieldKinds_.push_back(*kind);
            fieldDefaults_.push_back(c.defaultValue);
        }
    }
    return true;
}

bool TDataAccess::EnsureTable() {
    if (fileName_.empty())
        return false;
    if (tableName_.empty())
        SetTableName(u"NewTable");
    const fs::path file = FilePath();
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        bool made = false;
        if (!templateDatabase_.empty()) {
            const fs::path tpl = cp::ToUtf8(templateDatabase_);
            made = fs::is_regular_file(tpl, ec) && !CopyOneFile(tpl, file);
        }
        if (!made)
            made = CreateDatabaseFile(fileName_);
        if (!made) {
            SetError(std::u16string(kErrConnect) + givenName_);
            return false;
        }
    }
    auto db = sql::Db::Open(file, sql::Db::Mode::ReadWrite, &cause_);
    if (!db || !db->Exec("PRAGMA journal_mode=DELETE")) {
        if (db)
            NoteCause(*db);
        SetError(std::u16string(kErrConnect) + givenName_);
        return false;
    }
    LoadTableNames();
    if (IndexOfNoCase(tableNames_, tableName_) < 0 && !CreateTable(tableName_))
        return false;

    auto cols = sql::TableColumns(*db, tableName_);
    if (!cols)
        return false;
    std::vector<std::u16string> have;
    for (const auto& c : *cols)
        have.push_back(c.name);
    const std::string table = sql::QuoteIdent(tableName_);
    auto addColumn = [&](std::u16string_view name) {
        if (IndexOfNoCase(have, name) >= 0)
            return;
        if (db->Exec("ALTER TABLE " + table + " ADD COLUMN " + sql::QuoteIdent(name) +
                     " LONGTEXT NULL")) {
            have.emplace_back(name);
        } else {
            NoteCause(*db);  // the disk's refusal is kept for the caller
        }
    };
    db->Exec("BEGIN IMMEDIATE");
    for (int i = 0; i < ColumnCount(); ++i) {
        const std::u16string name = GetColumnName(i);
        if (!name.empty())
            addColumn(name);
    }
    if (keepSource_)
        addColumn(kRecordSource);
    if (!db->Exec("COMMIT")) {
        NoteCause(*db);
        db->Exec("ROLLBACK");
    }
    ReadDbFields(*db);
    return true;
}

void TDataAccess::CommitRun() {
    if (run_) {
        std::error_code cause;
        const bool ok = run_->Commit(cause);
        if (!ok) {
            if (cause)
                cause_ = cause;
            SetError(kErrWrite);
            // A run the disk cut short may leave its journal behind: read once
            // more while the connection may write, so it is played back now
            // and readers, who may not, find the order as it was.
            run_->db.Exec("SELECT count(*) FROM sqlite_master");
        }
        run_.reset();
    }
}

void TDataAccess::PrepareAppend() {
    CommitRun();
    TModifier::PrepareAppend();
    if (dbFields_.empty())
        return;  // every append then fails
    auto db = sql::Db::Open(FilePath(), sql::Db::Mode::ReadWrite, &cause_);
    if (!db || !db->Exec("PRAGMA journal_mode=DELETE") || !db->Exec("BEGIN IMMEDIATE")) {
        if (db)
            NoteCause(*db);
        return;
    }
    run_ = std::make_unique<AppendRun>(std::move(*db));
    run_->inTransaction = true;
    std::string names, params;
    for (size_t k = 0; k < dbFields_.size(); ++k) {
        if (k) {
            names += ",";
            params += ",";
        }
        names += sql::QuoteIdent(dbFields_[k]);
        params += "?" + std::to_string(k + 1);
    }
    run_->encoder = NewRowEncoder();
    run_->insert = sql::Stmt::Prepare(run_->db, "INSERT INTO " + sql::QuoteIdent(tableName_) +
                                                    " (" + names + ") VALUES (" + params + ")");
}

std::unique_ptr<RowEncoder> TDataAccess::NewRowEncoder() const {
    if (!run_)
        return nullptr;
    std::unique_ptr<RowEncoder> encoder(new RowEncoder());
    RowEncoder::Impl& e = *encoder->impl_;
    e.kinds = fieldKinds_;
    e.defaults = fieldDefaults_;
    for (const auto& f : dbFields_) {
        e.columnOf.push_back(IndexOfColumn(f));
        e.isSource.push_back(keepSource_ && cp::EqualsNoCase(f, kRecordSource));
    }
    e.indexes = indexes_;
    e.scanner = std::make_unique<PathScanner>(indexes_);
    return encoder;
}

bool TDataAccess::AppendRecord(std::u16string_view record) {
    if (!active_)
        return false;
    if (!run_ || !run_->insert) {
        SetError(kErrWrite);
        return false;
    }
    run_->encoder->Encode(record, run_->row);
    return AppendEncoded(run_->row);
}

bool TDataAccess::AppendEncoded(const EncodedRow& row) {
    using Kind = EncodedRow::Param::Kind;
    if (!active_)
        return false;
    if (!run_ || !run_->insert || row.params_.size() != dbFields_.size()) {
        SetError(kErrWrite);
        return false;
    }
    sql::Stmt& st = *run_->insert;
    for (size_t k = 0; k < row.params_.size(); ++k) {
        const int param = static_cast<int>(k + 1);
        const EncodedRow::Param& p = row.params_[k];
        switch (p.kind) {
            case Kind::Utf8:
                st.BindUtf8InPlace(param, std::string_view(p.utf8.data(), p.size));
                break;
            case Kind::Utf16:
                st.BindText(param, p.utf16);
                break;
            case Kind::Integer:
                st.BindInt(param, p.integer);
                break;
            case Kind::Real:
                st.BindDouble(param, p.real);
                break;
        }
    }
    const int rc = st.Step();
    st.Reset();
    if (rc != SQLITE_DONE) {
        NoteCause(run_->db);
        if (run_->inTransaction && sqlite3_get_autocommit(run_->db.get()) != 0) {
            // The database ended the run itself: what it held is gone, and
            // the records after this one would each be stored on their own.
            run_->inTransaction = false;
            run_->lost = true;
            run_->insert.reset();
        }
        SetError(kErrWrite);
        return false;
    }
    return true;
}

void TDataAccess::Close() {
    TModifier::Close();
    recCount_ = 0;
    SelectRecord(-1);
    rows_.clear();
    rowColumns_.clear();
    ++rowColumnsGeneration_;
    CommitRun();
}

void TDataAccess::Open() {
    TModifier::Open();
    rows_.clear();
    rowColumns_.clear();
    ++rowColumnsGeneration_;
    auto fail = [this] {
        active_ = false;
        recCount_ = 0;
        rows_.clear();
        rowColumns_.clear();
        ++rowColumnsGeneration_;
    };
    if (tableName_.empty())
        return fail();
    auto db = sql::Db::Open(FilePath(), sql::Db::Mode::ReadOnly);
    if (!db)
        return fail();
    const auto cols = sql::TableColumns(*db, tableName_);
    if (!cols || cols->empty())
        return fail();
    std::vector<std::u16string> names;
    for (const auto& c : *cols)
        names.push_back(c.name);
    const Where where = BuildWhere(names);
    auto st = sql::Stmt::Prepare(
        *db, "SELECT rowid, * FROM " + sql::QuoteIdent(tableName_) + where.sql + " ORDER BY rowid");
    if (!st)
        return fail();
    for (size_t k = 0; k < where.params.size(); ++k) {
        const auto& p = where.params[k];
        if (p.integer) {
            st->BindInt(static_cast<int>(k + 1), p.number);
        } else {
            st->BindText(static_cast<int>(k + 1), p.text);
        }
    }
    const int n = sqlite3_column_count(st->get());
    for (int c = 1; c < n; ++c) {
        const auto* name = static_cast<const char16_t*>(sqlite3_column_name16(st->get(), c));
        rowColumns_.emplace_back(name ? name : u"");
    }
    ++rowColumnsGeneration_;
    int rc;
    while ((rc = st->Step()) == SQLITE_ROW) {
        if (rows_.size() >= static_cast<size_t>(INT_MAX))
            break;
        Row row;
        row.rowid = sqlite3_column_int64(st->get(), 0);
        row.cells.reserve(static_cast<size_t>(n > 0 ? n - 1 : 0));
        for (int c = 1; c < n; ++c)
            row.cells.push_back(st->Text(c));
        rows_.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        return fail();
    recCount_ = static_cast<int>(rows_.size());
    SelectRecord(recNo_);
}

int TDataAccess::RowIndex(int index) const {
    if (index == -1)
        index = recNo_;
    if (!active_ || index < 0 || index >= recCount_ || static_cast<size_t>(index) >= rows_.size() ||
        rows_[static_cast<size_t>(index)].deleted) {
        return -1;
    }
    return index;
}

int TDataAccess::RowColumn(std::u16string_view name) const {
    return IndexOfNoCase(rowColumns_, name);
}

const std::vector<int>& TDataAccess::CellsOfColumns() {
    if (cellsOfGeneration_ != columnsGeneration_ || cellsOfRowColumns_ != rowColumnsGeneration_ ||
        cellsOf_.size() != columns_.size()) {
        cellsOfGeneration_ = columnsGeneration_;
        cellsOfRowColumns_ = rowColumnsGeneration_;
        cellsOf_.clear();
        for (int c = 0; c < ColumnCount(); ++c)
            cellsOf_.push_back(RowColumn(GetColumnName(c)));
    }
    return cellsOf_;
}

std::u16string TDataAccess::GetRecord(int index) {
    if (index < 0)
        return {};
    const int i = RowIndex(index);
    if (i < 0)
        return {};
    const Row& row = rows_[static_cast<size_t>(i)];
    const std::vector<int>& cells = CellsOfColumns();
    auto cell = [&](size_t c) -> const std::optional<std::u16string>* {
        const int j = cells[c];
        return j >= 0 && row.cells[static_cast<size_t>(j)] ? &row.cells[static_cast<size_t>(j)]
                                                           : nullptr;
    };
    if (typeid(*this) != typeid(TDataAccess)) {
        // A derived store may write records its own way: it gets the value list.
        std::u16string values;
        for (size_t c = 0; c < cells.size(); ++c) {
            if (const auto* v = cell(c))
                values += EscapeValue(**v);
            values += u"\r\n";
        }
        return ValuesToXml(values);
    }
    // The value list split again would give these values: coded values hold
    // no line break. Values the record does not take stay empty.
    const std::vector<bool>& read = ColumnsRead();
    recordValues_.resize(cells.size());
    for (size_t c = 0; c < cells.size(); ++c) {
        recordValues_[c].clear();
        if (c < read.size() && read[c]) {
            if (const auto* v = cell(c))
                recordValues_[c] = EscapeValue(**v);
        }
    }
    return BuildRecord(recordValues_, kDefaultLabel);
}

bool TDataAccess::SetFieldValue(int index, std::u16string_view field, std::u16string_view value) {
    const int i = RowIndex(index);
    const int j = RowColumn(field);
    if (i < 0 || j < 0)
        return false;
    auto db = sql::Db::Open(FilePath(), sql::Db::Mode::ReadWrite, &cause_);
    if (!db)
        return false;
    auto st = sql::Stmt::Prepare(*db, "UPDATE " + sql::QuoteIdent(tableName_) + " SET " +
                                          sql::QuoteIdent(rowColumns_[static_cast<size_t>(j)]) +
                                          " = ?1 WHERE rowid = ?2");
    if (!st) {
        NoteCause(*db);
        return false;
    }
    Row& row = rows_[static_cast<size_t>(i)];
    st->BindText(1, value);
    st->BindInt(2, row.rowid);
    if (st->Step() != SQLITE_DONE) {
        NoteCause(*db);
        return false;
    }
    if (sqlite3_changes(db->get()) != 1)
        return false;
    row.cells[static_cast<size_t>(j)] = std::u16string(value);
    return true;
}

bool TDataAccess::SetFieldValues(std::span<const std::pair<int, std::u16string>> values,
                                 std::u16string_view field) {
    const int j = RowColumn(field);
    if (j < 0)
        return false;
    std::vector<size_t> rows;
    for (const auto& [index, value] : values) {
        const int i = RowIndex(index);
        if (i < 0)
            return false;
        rows.push_back(static_cast<size_t>(i));
    }
    auto db = sql::Db::Open(FilePath(), sql::Db::Mode::ReadWrite, &cause_);
    if (!db)
        return false;
    if (!db->Exec("BEGIN IMMEDIATE")) {
        NoteCause(*db);
        return false;
    }
    bool ok = true;
    {
        auto st = sql::Stmt::Prepare(*db, "UPDATE " + sql::QuoteIdent(tableName_) + " SET " +
                                              sql::QuoteIdent(rowColumns_[static_cast<size_t>(j)]) +
                                              " = ?1 WHERE rowid = ?2");
        ok = st.has_value();
        for (size_t k = 0; ok && k < rows.size(); ++k) {
            st->Reset();
            st->BindText(1, values[k].second);
            st->BindInt(2, rows_[rows[k]].rowid);
            ok = st->Step() == SQLITE_DONE && sqlite3_changes(db->get()) == 1;
        }
    }
    if (!ok || !db->Exec("COMMIT")) {
        NoteCause(*db);
        db->Exec("ROLLBACK");
        return false;
    }
    for (size_t k = 0; k < rows.size(); ++k)
        rows_[rows[k]].cells[static_cast<size_t>(j)] = values[k].second;
    return true;
}

bool TDataAccess::DeleteRecord(int index) {
    const int i = RowIndex(index);
    if (i < 0)
        return false;
    auto db = sql::Db::Open(FilePath(), sql::Db::Mode::ReadWrite, &cause_);
    if (!db)
        return false;
    auto st =
        sql::Stmt::Prepare(*db, "DELETE FROM " + sql::QuoteIdent(tableName_) + " WHERE rowid = ?1");
    if (!st) {
        NoteCause(*db);
        return false;
    }
    Row& row = rows_[static_cast<size_t>(i)];
    st->BindInt(1, row.rowid);
    if (st->Step() != SQLITE_DONE) {
        NoteCause(*db);
        return false;
    }
    if (sqlite3_changes(db->get()) != 1)
        return false;
    row.deleted = true;  // the count stays until the store is opened again
    return true;
}

}  // namespace core
