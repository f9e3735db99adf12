// Identifiers of the bridge's type library, classes, interfaces and the
// component categories that mark a class safe for page script.
#pragma once

#include <string_view>

#include "platform/com/guid.h"

namespace fennwick {

using platform::com::Guid;
using platform::com::GuidOf;

inline constexpr Guid LIBID_Fennwick = GuidOf("{574B950F-0696-4D7C-8B93-1CBE091EA6A4}");

inline constexpr Guid CLSID_CheckDup = GuidOf("{5BF1F2F5-84C4-4C7A-A81E-33BA6CA85C79}");
inline constexpr Guid IID_ICheckDup = GuidOf("{2B9E2ED1-4527-43CD-8CAF-8DE7ABCD89EA}");
inline constexpr Guid CLSID_MenuHook = GuidOf("{1D4E6C72-E6BD-4C05-B4BF-FA6A8F8FDC55}");
inline constexpr Guid IID_IMenuHook = GuidOf("{55504396-393A-4A5B-8286-627F727D1906}");

inline constexpr std::u16string_view kProgIdCheckDup = u"Fennwick.CheckDup";
inline constexpr std::u16string_view kProgIdMenuHook = u"Fennwick.MenuHook";

inline constexpr std::u16string_view CATID_SafeForScripting =
    u"{7DD95801-9882-11CF-9FA9-00AA006C42C4}";
inline constexpr std::u16string_view CATID_SafeForInitializing =
    u"{7DD95802-9882-11CF-9FA9-00AA006C42C4}";

/// The file names this module looks for in the application folder.
inline constexpr std::string_view kModuleFileName = "libFennwick.so";
inline constexpr std::string_view kLauncherName = "Hollin";  // compared without case
inline constexpr std::string_view kKelvaneFileName = "libKelvane.so";
inline constexpr std::string_view kKx5200FileName = "libIKx5200.so";

}  // namespace fennwick
