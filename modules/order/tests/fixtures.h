// Test fixtures of the order module: a private program folder with the record
// template, MARC files made by yaz-marcdump, and reading rows back with SQLite.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/net/socket.h"

namespace qorp::testing {

/// A temporary folder removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// A loopback port that refuses connections: bound but never listening, so
/// no other test can take it while the object lives.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    unsigned short Port() const { return port_; }

private:
    platform::net::Fd fd_;
    unsigned short port_ = 0;
};

/// \brief Writes the small record template used by these tests to dir/Bin/cnmarc.xml
/// and creates dir/Main.
void MakeProgramDir(const std::filesystem::path& dir);

/// \brief Runs a program (no shell) with stdout into `out`; its exit status.
int RunToFile(const std::vector<std::string>& argv, const std::filesystem::path& out);

/// \brief ISO 2709 bytes from yaz-marcdump's line format (UTF-8 text), in the
/// character set `toCharset` ("utf-8", "gbk"). Empty when yaz-marcdump failed.
std::string MarcFromLines(const std::string& lines, const std::string& toCharset);

/// \brief The 001 of every record yaz-marcdump reads from GBK ISO 2709 bytes,
/// framing them by their lengths, in file order; empty when it failed.
std::vector<std::string> MarcdumpIds(const std::string& gbk);

/// \brief Writes bytes to a file.
void WriteBytes(const std::filesystem::path& file, const std::string& bytes);

/// \brief The rows of table tbDownload, each as column name -> text (UTF-8), in rowid order.
std::vector<std::vector<std::pair<std::string, std::string>>> ReadRows(
    const std::filesystem::path& db, const std::string& where = "");

/// \brief A digest of every cell of table tbDownload in rowid order: column
/// names, storage classes and bytes. Equal digests mean equal rows.
std::string RowsDigest(const std::filesystem::path& db);

/// \brief The value of a column in one row ("" when absent).
std::string Cell(const std::vector<std::pair<std::string, std::string>>& row,
                 const std::string& column);

}  // namespace qorp::testing
