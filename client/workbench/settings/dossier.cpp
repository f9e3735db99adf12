/*
 * Works out a folder below a root, either from a date or from custom parts, and can create it,
 * list it or delete folders under the root. Errors are sticky: after Fail, path, listing, creation
 * and deletion calls do nothing or return empty text. A non-empty SetRoot ends that state, and so
 * does ClearParts once a root is set. A new object starts in error, so SetRoot has to come first.
 */
#include "client/workbench/settings/dossier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/codepage.h"
#include "platform/fd.h"
#include "platform/fsutil.h"

namespace drovi {
namespace fs = std::filesystem;
namespace cp = platform::codepage;
namespace fsutil = platform::fsutil;

namespace {

fs::path ToPath(std::u16string_view text) {
    return fs::path(cp::ToUtf8(text));
}

std::u16string TwoDigits(char prefix, unsigned value) {
    char buf[16];
    // The width is a minimum: 'M' and 3 give "M03", 'Y' and 2024 give "Y2024". Even a ten-digit
    // number fits the buffer.
    std::snprintf(buf, sizeof buf, "%c%02u", prefix, value);
    return cp::Widen(buf);
}

bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

std::vector<std::u16string> SplitParts(std::u16string_view text) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    // Runs one step past the end so that the last part is closed too. Empty parts are dropped:
    // "a//b/" gives "a" and "b".
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || IsSeparator(text[i])) {
            if (i > start)
                parts.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// "<folder>/<mask>" split at its last separator.
void SplitPattern(std::u16string_view pattern, fs::path& folder, std::string& mask) {
    size_t cut = pattern.size();
    while (cut > 0 && !IsSeparator(pattern[cut - 1]))
        --cut;
    folder = ToPath(pattern.substr(0, cut));
    if (folder.empty())
        folder = ".";
    mask = cp::ToUtf8(pattern.substr(cut));
}

std::u16string JoinLines(const std::vector<std::u16string>& names) {
    std::u16string out;
    for (const auto& n : names)
        out += n + u"\r\n";
    return out;
}

std::chrono::year_month_day Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024.
    return std::chrono::year_month_day{std::chrono::year(local.tm_year + 1900),
                                       std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                       std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

}  // namespace

TDossier::TDossier() {
    SetDate(Today());
    Fail(kNoRoot);
    SetMode(kDated);
}

void TDossier::Fail(std::u16string_view text) {
    hasError_ = true;
    errorText_ = std::u16string(text);
}

void TDossier::SetDate(std::chrono::year_month_day date) {
    date_ = date;
    yearText_ = TwoDigits('Y', static_cast<unsigned>(static_cast<int>(date.year())));
    monthText_ = TwoDigits('M', static_cast<unsigned>(date.month()));
    dayText_ = TwoDigits('D', static_cast<unsigned>(date.day()));
}

void TDossier::SetRoot(std::u16string_view folder) {
    // A trailing separator is dropped; "/" itself stays.
    while (folder.size() > 1 && IsSeparator(folder.back()))
        folder.remove_suffix(1);
    root_ = std::u16string(folder);
    if (root_.empty()) {
        Fail(kRootIsNull);
        return;
    }
    // Ends any pending error, not just a missing root. Whether the folder exists is not checked
    // here.
    hasError_ = false;
    errorText_.clear();
    customPath_.clear();
}

void TDossier::SetMode(uint8_t mode) {
    // Changing the mode drops the custom parts, so choose kCustom before calling AddPart, which
    // does not set the mode itself.
    mode_ = mode;
    if (hasError_)
        return;
    customPath_.clear();
    parts_.clear();
}

bool TDossier::AcceptPart(std::u16string_view part) {
    if (fsutil::IsSafeName(cp::ToUtf8(part)))
        return true;
    // A name that a folder name cannot hold fails as creating its folder
    // would; a name that would leave its place in the tree (a separator, ".",
    // "..", nothing, or a trailing blank or dot that Windows drops) is refused
    // as such.
    const bool leaves = part.empty() || part == u"." || part == u".." ||
                        part.find_first_of(u"/\\") != std::u16string_view::npos ||
                        part.back() == u' ' || part.back() == u'.';
    Fail(leaves ? kBadName : kCannotCreate);
    return false;
}

void TDossier::RebuildCustomPath() {
    customPath_.clear();
    for (const auto& p : parts_)
        customPath_ += p + u"/";
}

void TDossier::SetCustomPath(std::u16string_view text) {
    if (hasError_)
        return;
    // Every part is checked before a member changes, so a refused text sets the error but leaves
    // the old parts and mode. Text without parts is accepted and stands for the root itself.
    std::vector<std::u16string> parts = SplitParts(text);
    for (const auto& p : parts) {
        if (!AcceptPart(p))
            return;
    }
    parts_ = std::move(parts);
    RebuildCustomPath();
    mode_ = kCustom;
}

void TDossier::ClearParts() {
    // A failed part or folder is forgotten with the parts; a missing root is not.
    if (hasError_ && root_.empty())
        return;
    hasError_ = false;
    errorText_.clear();
    customPath_.clear();
    lastPart_.clear();
    parts_.clear();
}

void TDossier::AddPart(std::u16string_view part) {
    // With an error pending the part is not even examined, so the first error text is kept.
    if (hasError_ || !AcceptPart(part))
        return;
    parts_.emplace_back(part);
    RebuildCustomPath();
    lastPart_ = std::u16string(part);
}

void TDossier::SetExtension(std::u16string_view ext) {
    // Given without a dot, since GetFilesText puts one between the name mask and this.
    extMask_ = ext.empty() ? std::u16string(u"*") : std::u16string(ext);
}

std::u16string TDossier::GetPath() const {
    if (hasError_)
        return {};
    // The "/" root becomes empty because a slash is added below; otherwise the path would start
    // with two.
    const std::u16string base = root_ == u"/" ? std::u16string() : root_;
    // A custom path ends with a slash, a dated one does not; ListingText evens this out.
    if (mode_ == kCustom)
        return base + u"/" + customPath_;
    return base + u"/" + yearText_ + u"/" + monthText_ + u"/" + dayText_;
}

void TDossier::EnsureFolder() {
    if (hasError_)
        return;
    const fs::path folder = ToPath(GetPath());
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
        // An existing folder must pass the same test as a new one, so being present is not enough.
        if (!fsutil::IsUnder(ToPath(root_), folder))
            Fail(kCannotCreate);
        return;
    }
    // Tested before creation, so that no folder is made outside the root.
    if (!fsutil::IsUnder(ToPath(root_), folder)) {
        Fail(kCannotCreate);
        return;
    }
    try {
        // Errors of the file system arrive in ec, but running out of memory can still throw; the
        // handler turns that into the same failure.
        fs::create_directories(folder, ec);
    } catch (...) {
        ec = std::make_error_code(std::errc::io_error);
    }
    if (ec || !fs::is_directory(folder, ec))
        Fail(kCannotCreate);
}

std::u16string TDossier::ListingText(std::u16string_view mask,
                                     void (*lister)(std::vector<std::u16string>&,
                                                    std::u16string_view)) const {
    if (hasError_)
        return {};
    // As a const method this cannot record an error, so a refused folder looks the same as an
    // empty listing.
    if (!fsutil::IsUnder(ToPath(root_), ToPath(GetPath())))
        return {};
    std::vector<std::u16string> list;
    std::u16string path = GetPath();
    // Without the slash, SplitPattern would take the day folder as part of the mask:
    // ".../M03/D05*.*" would search M03 for "D05*.*".
    if (!path.empty() && !IsSeparator(path.back()))
        path += u"/";
    lister(list, path + std::u16string(mask));
    return JoinLines(list);
}

std::u16string TDossier::GetFilesText() const {
    return ListingText(nameMask_ + u"." + extMask_, &ListFiles);
}

std::u16string TDossier::GetFoldersText() const {
    return ListingText(u"*.*", &ListFolders);
}

void TDossier::ListFiles(std::vector<std::u16string>& list, std::u16string_view pattern) {
    list.clear();
    fs::path folder;
    std::string mask;
    SplitPattern(pattern, folder, mask);
    for (const auto& name : fsutil::ListDir(folder, mask, fsutil::EntryKind::Files)) {
        list.push_back(cp::FromUtf8(name));
    }
}

void TDossier::ListFolders(std::vector<std::u16string>& list, std::u16string_view pattern) {
    list.clear();
    fs::path folder;
    std::string mask;
    SplitPattern(pattern, folder, mask);
    for (const auto& name : fsutil::ListDir(folder, "*.*", fsutil::EntryKind::Folders)) {
        list.push_back(cp::FromUtf8(name));
    }
}

namespace {

// An owned descriptor of an open folder.
using DirFd = platform::Fd;

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// `name` opened below `parent` as a folder, never through a link.
DirFd OpenFolderAt(int parent, const std::string& name) {
    // O_NOFOLLOW guards only the last component of a path, so name must be a single part. A link
    // in that place makes the open fail.
    return DirFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names of the entries of an open folder that are not folders (links
// included, never followed).
std::vector<std::string> NonFolderEntries(int dfd) {
    // Names are gathered first and removed by the caller later, so the folder does not change
    // while it is being scanned.
    std::vector<std::string> names;
    // The duplicate shares its read position with dfd, so a second scan through the same
    // descriptor would not start at the beginning.
    const int scan = ::dup(dfd);  // closedir closes its own descriptor
    if (scan < 0)
        return names;
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(scan));
    // fdopendir takes over the descriptor only on success, so on failure it must be closed by
    // hand.
    if (!dir) {
        ::close(scan);
        return names;
    }
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        struct stat st {};
        // A link to a folder counts as a link here, so it is listed and later removed itself while
        // its target stays. An entry that cannot be examined is left out.
        if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            names.push_back(n);
    }
    return names;
}

}  // namespace

void TDossier::DeleteFolder(std::u16string_view name) {
    if (hasError_)
        return;
    const std::vector<std::u16string> parts = SplitParts(name);
    if (parts.empty())
        return;
    // All parts are checked before the first folder is opened. A bad name ends the call without
    // setting the error, unlike in AcceptPart.
    for (const auto& p : parts) {
        if (!fsutil::IsSafeName(cp::ToUtf8(p)))
            return;
    }

    // Each part is opened below the one before without following a link, and
    // the folder is emptied through its own descriptor, so neither a link
    // among the parts nor a folder swapped for a link meanwhile can redirect
    // the deletion outside the root.
    DirFd parent(::open(ToPath(root_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        return;
    // Stops before the last part, since removing a folder needs its parent open: for "a/b/c"
    // parent ends at b and last is "c". With a single part, parent stays the root.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        parent = OpenFolderAt(parent.get(), cp::ToUtf8(parts[i]));
        if (!parent)
            return;
    }
    const std::string last = cp::ToUtf8(parts.back());
    const DirFd folder = OpenFolderAt(parent.get(), last);
    if (!folder)
        return;
    for (const auto& f : NonFolderEntries(folder.get()))
        ::unlinkat(folder.get(), f.c_str(), 0);  // a file that cannot go stays
    ::unlinkat(parent.get(), last.c_str(),
               AT_REMOVEDIR);  // fails, silently, while subfolders remain
}

}  // namespace drovi
