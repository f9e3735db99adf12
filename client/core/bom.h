// General routines shared by the client library and the supplier order
// module: a number reader for free text, random letters, substring search and
// replace, a file-name cleaner, a safe file copy, text shortening, the program
// folder, a message pump and an information box.
//
// All positions are 1-based character positions in UTF-16 text; 0 means
// "not found". None of the routines keeps state except the two UI hooks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace core {

/// \brief The number in a free text such as a price "CNY 25.00".
///
/// Only ASCII digits, "-" and "." are kept; the number is negative when the
/// kept text begins with "-"; every "-" and every "." after the first are
/// dropped. Text with no digit ("", "-", ".", "abc") gives `def`. Never
/// throws; a value beyond the range of double is clamped.
double ExtractFloat(std::u16string_view text, double def);

/// \brief `ExtractFloat(text, 0)` truncated toward zero, clamped to the
/// 32-bit range.
int32_t ExtractInt(std::u16string_view text);

/// \brief `n` capital letters drawn at random from A to Z.
std::u16string RandomLetters(int n);

/// \brief Position of the first `sub` starting at or after `from` (a `from`
/// of 0 or less counts as 1); 0 when there is none or `sub` is empty.
int PosEx(std::u16string_view sub, std::u16string_view text, int from);

/// \brief Position of the last occurrence of `sub` (overlapping ones count);
/// 0 when there is none.
int LastPos(std::u16string_view text, std::u16string_view sub);

/// \brief Every occurrence of `pattern` replaced; inserted text is never
/// searched again; an empty pattern changes nothing.
std::u16string ReplaceAll(std::u16string_view text, std::u16string_view pattern,
                          std::u16string_view replacement);

/// \brief Replaces each of ' " ? * - + \ / < > & ( ) { } [ ] $ % @ ! = : ; , ^ ~ #
/// and the blank by "_"; every other character ("." and "|" among them) stays.
std::u16string SafeFileName(std::u16string_view text);

/// \brief Copies `source` to `destination` through a temporary file in the
/// destination's folder and a rename, so an existing destination is either
/// replaced whole or left untouched. Returns the failure, if any (an
/// unreadable source is a failure too).
std::error_code CopyOneFile(const std::filesystem::path& source,
                            const std::filesystem::path& destination);

/// \brief The first `n` characters followed by "..." when the text is longer
/// than `n`; otherwise the text unchanged.
std::u16string ShortenText(std::u16string_view text, int n);

/// \brief True when low < value < high (both bounds excluded).
bool IsBetween(int value, int low, int high);

/// \brief The full path of the running process's executable.
std::filesystem::path GetExeFileName();

/// \brief The application folder, ending with a separator: every
/// program-relative path (Bin/, Main/, Download/, Temp/) is this folder
/// followed by the relative path. $OSTREL_APP_DIR overrides it.
std::filesystem::path GetExeDir();

/// \brief The information box: a modal box with the text, the caption, the
/// information icon and an OK button. Shown through the installed hook (the
/// Qt unit installs one); without a hook the texts go to standard error.
void ShowInfo(std::u16string_view text, std::u16string_view caption = u"提示");

/// \brief Handles the events waiting for the calling thread, if a pump is
/// installed; returns whether anything was handled.
bool PumpOneMessage();

/// \brief `PumpOneMessage` until it reports nothing more was waiting.
void PumpMessages();

using ShowInfoHook = std::function<void(std::u16string_view text, std::u16string_view caption)>;
using PumpHook = std::function<bool()>;

/// \brief Replaces the information-box hook (an empty hook restores the default)
/// and returns the previous one.
ShowInfoHook SetShowInfoHook(ShowInfoHook hook);

/// \brief Replaces the message-pump hook and returns the previous one.
PumpHook SetPumpHook(PumpHook hook);

}  // namespace core
