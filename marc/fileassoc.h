// CFileAssoc: makes a program the opener of a file extension, removes that,
// and asks whether it is in place.
//
// The registry keys of the three operations are kept in the COM layer's
// registry file: HKEY_CLASSES_ROOT\<extension> naming the type,
// HKEY_CLASSES_ROOT\<type>\shell\Open\Command holding the command, and the
// user's choice, the value "Application" of the key FileExts\<extension>
// under HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer.
// The desktop is told in its own terms: the extension gets a MIME type of its
// own in a shared-mime-info package under $XDG_DATA_HOME/mime/packages, with
// globs that outweigh the system's in any letter case and that no other
// package of ours keeps; the type a desktop entry under
// $XDG_DATA_HOME/applications whose Exec is the program with the file; the
// user's default in $XDG_CONFIG_HOME/mimeapps.list.
// update-mime-database and update-desktop-database are run when present.
#pragma once

#include <string>
#include <string_view>

#include "marc/export.h"

namespace ravelt {

class RAVELT_API CFileAssoc {
public:
    virtual ~CFileAssoc();

    void CreateTypeAssociation(const char16_t* extension, const char16_t* typeName,
                               const char16_t* executable);
    void DeleteTypeAssociation(const char16_t* extension, const char16_t* typeName,
                               const char16_t* executable);
    /// 1 when the program opens files of the extension, else 0.
    int QueryTypeAssociation(const char16_t* extension, const char16_t* typeName,
                             const char16_t* executable);

    /// \brief The MIME type that stands for a type name: "application/x-" and
    /// its id.
    static std::string MimeTypeOf(std::u16string_view typeName);
    /// \brief The id of a type name, its desktop entry's and package's file
    /// name: "ostrel-" and the name in lower case, "." as "-" and any other
    /// character than a letter or digit as "_" and its four hex digits
    /// ("马克文件": "ostrel-_9a6c_514b_6587_4ef6"). Distinct names give distinct
    /// ids; a very long one ends in a hash of the name.
    static std::string DesktopIdOf(std::u16string_view typeName);
};

}  // namespace ravelt
