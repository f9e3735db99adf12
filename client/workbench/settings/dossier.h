// TDossier: the client's working folder (Main/ under the application folder)
// and the current sub-path below it, built from parts such as a category and
// a provider. It creates the current folder on demand, lists its order files
// or subfolders, and deletes a provider folder with its files.
//
// Paths use "/" and the custom layout ends with one ("<root>/已下载/<provider>/").
// Names of parts come from outside (providers, categories) and are checked
// before they become part of a path, so no path ever leaves the root: a part
// with a control character or a character that folder names cannot hold puts
// the manager into the error state "Can not create the directory." (as
// creating its folder would fail); a part that would leave its place in the
// tree (a separator, ".", "..", empty, a trailing blank or dot) gives
// "Invalid folder name.". The manager never throws and never shows
// anything: failures set HasError and ErrorText; while HasError is set every
// operation does nothing. SetRoot and ClearParts (with a root set) clear it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace drovi {

class TDossier {
public:
    static constexpr std::u16string_view kNoRoot = u"No Root.";
    static constexpr std::u16string_view kRootIsNull = u"Root is null.";
    static constexpr std::u16string_view kCannotCreate = u"Can not create the directory.";
    static constexpr std::u16string_view kBadName = u"Invalid folder name.";

    static constexpr uint8_t kDated = 0;
    static constexpr uint8_t kCustom = 1;

    /// \brief Today's date, the error state "No Root.", the dated layout, masks "*".
    TDossier();

    void SetDate(std::chrono::year_month_day date);
    void SetRoot(std::u16string_view folder);
    void SetMode(uint8_t mode);
    /// \brief Parts separated by "/" or "\\"; empty parts are skipped.
    void SetCustomPath(std::u16string_view text);
    void ClearParts();
    void AddPart(std::u16string_view part);
    void SetExtension(std::u16string_view ext);

    /// \brief The working folder; empty in the error state.
    std::u16string GetPath() const;
    /// \brief Creates the working folder with its parents when missing.
    void EnsureFolder();
    /// \brief Plain files of the working folder matching NameMask "." ExtMask,
    /// sorted by name, each followed by CR LF.
    std::u16string GetFilesText() const;
    /// \brief Subfolders of the working folder, sorted, each followed by CR LF.
    std::u16string GetFoldersText() const;
    /// \brief Deletes the plain files of Root/<name>/ and then the folder when
    /// it is empty. `name` may hold "category/provider" ("\\" also separates).
    /// Links are removed, never followed; nothing outside the root is touched.
    void DeleteFolder(std::u16string_view name);

    /// \brief The plain-file names matching a pattern "<folder>/<mask>", sorted.
    static void ListFiles(std::vector<std::u16string>& list, std::u16string_view pattern);
    /// \brief The subfolder names of the pattern's folder (links to folders
    /// are not listed), sorted; the pattern's mask is not used.
    static void ListFolders(std::vector<std::u16string>& list, std::u16string_view pattern);

    bool HasError() const { return hasError_; }
    const std::u16string& ErrorText() const { return errorText_; }
    uint8_t Mode() const { return mode_; }
    const std::u16string& Root() const { return root_; }
    std::chrono::year_month_day Date() const { return date_; }
    const std::u16string& YearText() const { return yearText_; }
    const std::u16string& MonthText() const { return monthText_; }
    const std::u16string& DayText() const { return dayText_; }
    const std::u16string& CustomPath() const { return customPath_; }
    const std::u16string& NameMask() const { return nameMask_; }
    const std::u16string& ExtMask() const { return extMask_; }
    const std::vector<std::u16string>& Parts() const { return parts_; }
    const std::u16string& LastPart() const { return lastPart_; }

private:
    void Fail(std::u16string_view text);
    bool AcceptPart(std::u16string_view part);
    void RebuildCustomPath();
    // `lister` run on `mask` inside the current folder, one name a line; empty
    // when in error or when the folder is not under the root.
    std::u16string ListingText(std::u16string_view mask,
                               void (*lister)(std::vector<std::u16string>&,
                                              std::u16string_view)) const;

    bool hasError_ = true;
    uint8_t mode_ = kDated;
    std::u16string root_;
    std::chrono::year_month_day date_;
    std::u16string yearText_, monthText_, dayText_;
    std::u16string customPath_;
    std::u16string nameMask_ = u"*";
    std::u16string errorText_;
    std::u16string extMask_ = u"*";
    std::vector<std::u16string> parts_;
    std::u16string lastPart_;
};

}  // namespace drovi
