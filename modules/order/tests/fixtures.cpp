/*
 * Gives the tests private folders, runs outside programs and reads back what an import stored.
 * MarcFromLines and MarcdumpIds follow one path: write the input into a TempDir, let RunToFile run
 * yaz-marcdump on it, and read the output before the folder is removed on return. ReadRows and
 * RowsDigest open the database read-only and walk tbDownload in rowid order, the first for looking
 * at cells, the second for comparing whole tables. No state is kept between calls.
 */
#include "fixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// POSIX leaves this declaration to the program; RunToFile passes it on so that the child gets the
// test's own environment.
extern char** environ;

namespace qorp::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qorp-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string, and path_ is taken from it
    // only afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    fs::remove_all(path_, ec);
}

RefusingPort::RefusingPort() {
    std::error_code error;
    uint16_t port = 0;
    fd_ = platform::net::BindLoopback(0, 0, port, error);
    port_ = port;
}

RefusingPort::~RefusingPort() = default;

void WriteBytes(const fs::path& file, const std::string& bytes) {
    // Replaces an existing file but does not create its folder. The string's own size counts, so
    // zero bytes inside it are written too.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void MakeProgramDir(const fs::path& dir) {
    fs::create_directories(dir / "Bin");
    // The folders must exist before the template is written. Shop is where the framing tests put
    // their databases.
    fs::create_directories(dir / "Main" / "已下载" / "Shop");
    // Indicators in their coded form (U+0011 for a blank).
    WriteBytes(dir / "Bin" / "cnmarc.xml",
               "<marc><header>sLabel</header>"
               "<field name=\"001\">sId</field>"
               "<field name=\"010\" indicator=\"\x11\x11\"><sf name=\"a\">sISBN</sf>"
               "<sf name=\"d\">sPrice</sf></field>"
               "<field name=\"200\" indicator=\"1\x11\"><sf name=\"a\">sTitle</sf></field>"
               "<field name=\"960\" indicator=\"\x11\x11\"><sf name=\"v\">iStatus</sf>"
               "<sf name=\"c\">iBookCount</sf></field>"
               "</marc>");
}

// argv needs at least the program's name, which is looked up in PATH. Only stdout is redirected;
// stderr stays the test's own.
int RunToFile(const std::vector<std::string>& argv, const fs::path& out) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The pointers refer to argv's strings, which stay alive because the call waits for the child.
    // The null marks the end of the list.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // Freed before rc is looked at, so both outcomes release it.
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit status 3 gives 3; a child ended by a signal gives -1, like one that could not be
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MarcFromLines(const std::string& lines, const std::string& toCharset) {
    TempDir dir;
    WriteBytes(dir.path() / "in.line", lines);
    const fs::path out = dir.path() / "out.mrc";
    if (RunToFile({"yaz-marcdump", "-i", "line", "-o", "marc", "-f", "utf-8", "-t", toCharset,
                   (dir.path() / "in.line").string()},
                  out) != 0) {
        return {};
    }
    std::ifstream in(out, std::ios::binary);
    std::stringstream s;
    // Empty output only sets the stream's fail bit, and str() still gives an empty string.
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> MarcdumpIds(const std::string& gbk) {
    TempDir dir;
    WriteBytes(dir.path() / "in.mrc", gbk);
    const fs::path out = dir.path() / "out.line";
    if (RunToFile({"yaz-marcdump", "-i", "marc", "-o", "line", "-f", "gbk", "-t", "utf-8",
                   (dir.path() / "in.mrc").string()},
                  out) != 0) {
        return {};
    }
    std::vector<std::string> ids;
    std::ifstream in(out, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        // The prefix is four characters long, so "001 12345" gives "12345". Records without a 001
        // add nothing, and repeated ids are kept.
        if (line.starts_with("001 "))
            ids.push_back(line.substr(4));
    }
    return ids;
}

std::vector<std::vector<std::pair<std::string, std::string>>> ReadRows(const fs::path& db,
                                                                       const std::string& where) {
    std::vector<std::vector<std::pair<std::string, std::string>>> rows;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed as
        // well.
        sqlite3_close(h);
        return rows;
    }
    sqlite3_stmt* st = nullptr;
    // The clause is inserted as it stands, so it must bring its own WHERE; an empty one selects
    // every row.
    const std::string sql = "SELECT * FROM tbDownload " + where + " ORDER BY rowid";
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::pair<std::string, std::string>> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                // Numbers arrive converted to text, and NULL becomes "", just like an empty text;
                // RowsDigest does tell these apart.
                const auto* text = sqlite3_column_text(st, i);
                row.emplace_back(sqlite3_column_name(st, i),
                                 text ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(std::move(row));
        }
    }
    // Statements go before the connection, since sqlite3_close refuses while one is open. A null
    // statement, left by a failed prepare, is harmless here.
    sqlite3_finalize(st);
    sqlite3_close(h);
    return rows;
}

std::string RowsDigest(const fs::path& db) {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return {};
    }
    // FNV-1a over a length-prefixed dump: no two different tables give the same input.
    uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            hash ^= p[i];
            hash *= 1099511628211ull;
        }
    };
    // Without the length, the cells "ab", "c" and "a", "bc" would both feed in "abc".
    auto addBytes = [&add](const void* data, size_t size) {
        const uint64_t n = size;
        add(&n, sizeof n);
        add(data, size);
    };
    sqlite3_stmt* st = nullptr;
    uint64_t rows = 0;
    if (sqlite3_prepare_v2(h, "SELECT * FROM tbDownload ORDER BY rowid", -1, &st, nullptr) ==
        SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++rows;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const std::string name = sqlite3_column_name(st, i);
                addBytes(name.data(), name.size());
                // The type must be read before the blob call, which may convert the value. It
                // separates the integer 1 from the text "1", and NULL from an empty blob.
                const int type = sqlite3_column_type(st, i);
                add(&type, sizeof type);
                const auto* bytes = sqlite3_column_blob(st, i);
                addBytes(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(st, i)));
            }
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    // The longest result takes 20 digits, 6 characters of " rows ", 16 hex digits and the closing
    // zero: 43 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "%llu rows %016llx", static_cast<unsigned long long>(rows),
                  static_cast<unsigned long long>(hash));
    return text;
}

std::string Cell(const std::vector<std::pair<std::string, std::string>>& row,
                 const std::string& column) {
    // The first column of that name wins, and case counts.
    for (const auto& [name, value] : row) {
        if (name == column)
            return value;
    }
    return {};
}

}  // namespace qorp::testing
