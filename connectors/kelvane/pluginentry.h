// The plug-in entries of Kelvane.ini ("[provider] custid = name,URL") and the
// names that plug-in files may have.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

struct PluginEntry {
    std::u16string name;  ///< lower case, without a final ".dll" or ".so"
    std::u16string url;   ///< the OPAC address
};

/// \brief Splits at the first ",": the name loses trailing white space, its
/// letter case and a final ".dll" or ".so"; the address loses leading white
/// space. Without a comma the name is empty and the whole text is the address.
PluginEntry SplitEntry(std::u16string_view entry);

/// \brief A plug-in name usable as a file name in the plug-in folder: 1 to 64
/// of [a-z0-9_.-], not starting with ".".
bool IsPluginName(std::u16string_view name);

/// \brief A provider or customer id: 1 to 64 of [A-Za-z0-9_.-].
bool IsQueryName(std::u16string_view value);

/// \brief The file name of a plug-in: name + ".so".
std::string PluginFileName(std::u16string_view name);

}  // namespace kelvane
