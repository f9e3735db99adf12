// Numbers in grid cells: reading them leniently and writing sums back.
#pragma once

#include <string>
#include <string_view>

namespace drovi {

/// \brief The number taken from a cell text.
///
/// Everything but the digits, "-" and "." is dropped; a leading "-" makes the
/// number negative; every other "-" and every "." after the first is dropped;
/// the rest is read as a decimal number. A text without digits gives 0 and
/// never fails: "¥12.50" gives 12.5, "1-2" gives 12, "1.2.3" gives 1.23, "."
/// gives 0.
double ParseNumber(std::u16string_view text);

/// \brief The shortest plain decimal text of the value rounded to 15
/// significant digits, with "." as the decimal point whatever the locale.
///
/// Never in exponent form, so that ParseNumber reads it back: 0.1 + 0.2 gives
/// "0.3", 1e20 gives "100000000000000000000". Infinity gives "INF" or "-INF",
/// not-a-number "NAN".
std::u16string FormatNumber(double value);

}  // namespace drovi
