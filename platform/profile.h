// INI files read and written the way the Windows profile functions do.
//
// Sections and keys are found ignoring ASCII case; the first occurrence wins.
// Values are trimmed of blanks and tabs, and one pair of matching surrounding
// quotes (" or ') is removed. A missing file, section or key gives the
// default, and so does a key line without "=". Lines starting with ";" are
// comments.
//
// Files may be GBK (the system code page) or UTF-8 (with or without a byte-
// order mark); UTF-16LE with FF FE is read too. A write keeps every other line
// of the file as it was (comments, unknown keys, blank lines), keeps the
// file's encoding and line ends, and replaces the file atomically. A file that
// is not valid UTF-8 is taken as GBK; when a GBK file is given a value that GBK
// cannot hold, the file is rewritten as UTF-8 rather than losing text. New
// files are written in UTF-8 with LF line ends. Writes of several threads or
// processes do not lose each other's changes: they take an flock on a lock
// file in the per-user runtime folder named after a hash of the INI file's
// path (removed again by its holder), so nothing is left beside the INI file;
// only when the runtime folder cannot hold it does the lock file go beside the
// INI file for the time of the write.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::profile {

/// Files larger than this are treated as unreadable (defaults are returned,
/// writes fail).
inline constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

/// \brief GetPrivateProfileString: the value of `key` in `section`, or `def`.
std::u16string GetString(const std::filesystem::path& file, std::u16string_view section,
                         std::u16string_view key, std::u16string_view def);

/// \brief GetPrivateProfileInt: the value read as a decimal integer. Leading
/// blanks and a sign are allowed and reading stops at the first non-digit
/// ("12abc" is 12, "abc" is 0). A missing key or an empty value gives `def`.
/// Values beyond the int range are clamped.
int GetInt(const std::filesystem::path& file, std::u16string_view section, std::u16string_view key,
           int def);

/// \brief WritePrivateProfileString: sets `key` in `section` (created at the
/// end of the file when missing). False when the file cannot be read or
/// written; the file is then unchanged.
bool WriteString(const std::filesystem::path& file, std::u16string_view section,
                 std::u16string_view key, std::u16string_view value);

/// \brief Removes `key` from `section` (WritePrivateProfileString with no
/// value). True when the file no longer holds the key.
bool DeleteKey(const std::filesystem::path& file, std::u16string_view section,
               std::u16string_view key);

/// \brief Removes the whole section with its keys. True when the file no
/// longer holds the section.
bool DeleteSection(const std::filesystem::path& file, std::u16string_view section);

/// \brief The key names of `section` in file order (duplicates once).
std::vector<std::u16string> GetKeys(const std::filesystem::path& file, std::u16string_view section);

/// \brief The section names of the file in file order (duplicates once).
std::vector<std::u16string> GetSections(const std::filesystem::path& file);

/// \brief The keys of `section` with their values, in file order (first of
/// duplicates).
std::vector<std::pair<std::u16string, std::u16string>> GetSection(const std::filesystem::path& file,
                                                                  std::u16string_view section);

}  // namespace platform::profile
