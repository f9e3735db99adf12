/*
 * Turns cell texts into doubles and doubles back into plain decimal text. ParseNumber first
 * filters the text down to digits and at most one point, then converts it; FormatNumber takes the
 * rounded digits and the exponent from a scientific form and places the point itself. Both use the
 * charconv functions, which ignore the locale.
 */
#include "client/workbench/grid/cellnumber.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace drovi {

double ParseNumber(std::u16string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char16_t c : text) {
        // Only ASCII passes this test, so the narrowing cast loses nothing.
        if ((c >= u'0' && c <= u'9') || c == u'-' || c == u'.')
            kept.push_back(static_cast<char>(c));
    }
    // The sign is judged after filtering, so "a-5" is negative although the minus isn't the first
    // character of the text, while "5-" stays positive.
    const bool negative = !kept.empty() && kept.front() == '-';
    std::string digits;
    digits.reserve(kept.size());
    bool seenPoint = false;
    for (char c : kept) {
        if (c == '-')
            continue;
        if (c == '.') {
            if (seenPoint)
                continue;
            seenPoint = true;
        }
        digits.push_back(c);
    }
    if (digits.empty() || digits == ".")
        return 0;

    double value = 0;
    const char* first = digits.data();
    const char* last = first + digits.size();
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    // from_chars leaves value untouched here, so the result has to be worked out from the digits:
    // a nonzero digit before the point means too large, otherwise the number is too small to
    // represent.
    if (ec == std::errc::result_out_of_range) {
        // Hundreds of digits: as large as a double goes, or an underflow to 0.
        bool anyNonZero = false;
        bool beforePoint = true;
        bool largeIntegerPart = false;
        for (char c : digits) {
            if (c == '.') {
                beforePoint = false;
                continue;
            }
            if (c != '0') {
                anyNonZero = true;
                if (beforePoint)
                    largeIntegerPart = true;
            }
        }
        value = (anyNonZero && largeIntegerPart) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != last) {
        return 0;
    }
    return negative ? -value : value;
}

std::u16string FormatNumber(double value) {
    if (std::isnan(value))
        return u"NAN";
    if (std::isinf(value))
        return value < 0 ? u"-INF" : u"INF";
    // Catches negative zero too, which ParseNumber returns for "-0", so no "-0" is written.
    if (value == 0)
        return u"0";

    // d.dddddddddddddde+XX: the 15 significant digits and the exponent.
    char buf[64];
    // One digit before the point and 14 after it make 15. The sum 0.1 + 0.2 becomes
    // 3.00000000000000e-01 here, which drops the binary rounding error.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const bool negative = sci.front() == '-';
    if (negative)
        sci.remove_prefix(1);
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.')
            digits.push_back(c);
    }
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    // Keeps at least one digit; the branches below put back the zeros that the integer part needs.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out;
    if (negative)
        out.push_back('-');
    // 1234.5 has digits "12345" and exponent 3, so the point goes after 4 digits. 0.05 has
    // exponent -2, which gives -1 and therefore one zero after "0.". 1e20 gives 21, so 20 zeros
    // follow the "1".
    const int intDigits = exponent + 1;  // digits before the decimal point
    if (intDigits <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-intDigits), '0');
        out += digits;
    } else if (static_cast<std::size_t>(intDigits) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(intDigits) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(intDigits));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(intDigits));
    }
    return std::u16string(out.begin(), out.end());
}

}  // namespace drovi
