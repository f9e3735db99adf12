// Text files read line by line, whichever line end their writer used.
#pragma once

#include <string_view>
#include <vector>

namespace platform {

/// \brief The lines of `text` as views into it. LF ends a line and a CR just
/// before it is dropped; text after the last LF is a last line of its own, so
/// a final LF adds no empty line and "" has no lines.
inline std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

}  // namespace platform
