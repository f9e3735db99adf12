// CFileAssoc: makes a program the opener of a file extension, removes that,
// and asks whether it is in place.
//
// The registry keys of the three operations are kept in the COM layer's
// registry file (HKEY_CLASSES_ROOT\<extension> naming the type,
// HKEY_CLASSES_ROOT\<type>\shell\Open\Command holding the command, and the
// user's choice HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\
// Explorer\FileExts\<extension> "Application"), and the desktop is told in
// its own terms: the extension gets a MIME type of its own in a
// shared-mime-info package under $XDG_DATA_HOME/mime/packages, the type a
// desktop entry under $XDG_DATA_HOME/applications whose Exec is the program
// with the file, and the user's default in $XDG_CONFIG_HOME/mimeapps.list.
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

    /// \brief The MIME type that stands for a type name ("application/x-ostrel-" and
    /// the name in lower case, other characters than letters and digits as "-").
    static std::string MimeTypeOf(std::u16string_view typeName);
    /// \brief The desktop entry's file name for a type name.
    static std::string DesktopIdOf(std::u16string_view typeName);
};

}  // namespace ravelt
