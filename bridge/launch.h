// Handing a download over to the launcher.
#pragma once

#include <filesystem>
#include <string_view>

namespace fennwick {

/// \brief Starts `launcher` with the address, cookie and referer as its three
/// arguments, each exactly one argument whatever it holds (a text ends at
/// its first NUL). No shell, no descriptor beyond the standard three, the
/// current folder and environment of the caller. Does not wait; false when
/// the process could not be started.
bool StartLauncher(const std::filesystem::path& launcher, std::u16string_view address,
                   std::u16string_view cookie, std::u16string_view referer);

}  // namespace fennwick
