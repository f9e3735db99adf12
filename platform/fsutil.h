// File-system helpers with the guarantees the rest of the system relies on:
// writes are atomic, moves and copies never replace an existing file, a
// copy-then-delete deletes only after the copy was read back, listings are
// sorted and filtered with Windows-style masks, and names taken from outside
// are checked before they become part of a path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::fsutil {

/// \brief What a folder listing returns.
enum class EntryKind {
    Files,    ///< regular files (a link to a regular file counts)
    Folders,  ///< folders; a link to a folder is never listed as one
    All,      ///< both of the above
};

/// \brief Replaces `path` with `bytes` atomically: a temporary file in the same
/// folder is written, flushed to disk and renamed over the target. An existing
/// target keeps its permission bits; a new file gets 0666 minus the umask.
/// \retval {} on success, else the error of the step that failed (the target is
/// then unchanged and no temporary file is left behind).
std::error_code WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes);

/// \brief Like WriteFileAtomic, but a new file is created with `mode`
/// (used for files that hold secrets, e.g. 0600).
std::error_code WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                                unsigned mode);

/// \brief The whole content of a regular file; nullopt when the file is missing,
/// unreadable, not a regular file or larger than `maxSize` bytes.
std::optional<std::string> ReadFile(const std::filesystem::path& path, size_t maxSize);

/// \brief Like ReadFile, but a symbolic link at `path` is refused instead of
/// followed: for entries of a folder where others may place what they like.
std::optional<std::string> ReadFileNoFollow(const std::filesystem::path& path, size_t maxSize);

/// \brief Copies a regular file; fails with EEXIST when `to` exists. The copy is
/// written under a temporary name and only then linked into place, so `to`
/// never appears half-written.
std::error_code CopyNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

/// \brief Renames `from` to `to` and never replaces an existing `to` (EEXIST).
/// Uses renameat2(RENAME_NOREPLACE), else link+unlink; across file systems a
/// regular file is moved by CopyThenDelete.
std::error_code MoveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

/// \brief Copies `from` to `to` (never replacing), reads the copy back and
/// compares it with the source, and deletes the source only when they match.
/// On a mismatch the copy is removed and EIO is returned.
std::error_code CopyThenDelete(const std::filesystem::path& from, const std::filesystem::path& to);

/// \brief True when `digits` is not empty and holds only the lower-case hex
/// digits that the random part of our temporary names is written in.
bool IsLowerHex(std::string_view digits);

/// \brief True when `name` has the form of the temporary files that the
/// writes and copies above make beside their target: ".<target>.<12 hex
/// digits>.tmp".
bool IsTemporaryName(std::string_view name);

/// \brief Removes the temporary files that writes and copies of this module
/// left in `root` and its sub-folders when their process was killed. Links
/// are neither followed nor removed. Call it only while no write can be under
/// way there (at start-up, under the instance lock).
/// \return The files removed; one that could not be removed is left out.
std::vector<std::filesystem::path> RemoveLeftoverTemporaries(const std::filesystem::path& root);

/// \brief True when `name` matches the Windows-style `mask` ("*", "?", case-
/// insensitive for ASCII). A mask ending in ".*" also matches names without a
/// dot ("*.*" matches everything); a mask ending in "." matches only names
/// without a dot ("*." matches "README" but not "a.txt").
bool MatchMask(std::string_view mask, std::string_view name);

/// \brief The names (not paths) of the entries of `dir` matching `mask`, of the
/// given kind, sorted by name ignoring ASCII case (ties by bytes). "." and ".."
/// are never listed. Empty when the folder cannot be read.
std::vector<std::string> ListDir(const std::filesystem::path& dir, std::string_view mask,
                                 EntryKind kind);

/// \brief True when `name` can be used as one path component: not empty, not
/// "." or "..", no "/" or "\\", no control characters (below 0x20, 0x7F), none
/// of the characters Windows refuses in names (< > : " | ? *), no trailing
/// blank or dot, and at most 255 bytes (what one path component may hold).
bool IsSafeName(std::string_view name);

/// \brief True when `path` is `root` or lies inside it, after resolving "." and
/// ".." and the links of the parts that exist.
bool IsUnder(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace platform::fsutil
