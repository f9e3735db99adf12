// An independent copy of the grid's Shell sort, written the textbook way
// (explicit gap list, swaps), to check the order of rows with equal keys.
#pragma once

#include <utility>
#include <vector>

namespace drovi::testing {

struct KeyedRow {
    double Key;
    int Row;
};

inline std::vector<int> ReferenceShellSort(std::vector<KeyedRow> items) {
    const int n = static_cast<int>(items.size());
    std::vector<int> gaps;
    for (int h = 1; h < n; h = 3 * h + 1)
        gaps.push_back(h);
    for (auto it = gaps.rbegin(); it != gaps.rend(); ++it) {
        const int h = *it;
        for (int i = h; i < n; ++i) {
            for (int j = i; j >= h && items[j - h].Key > items[j].Key; j -= h)
                std::swap(items[j - h], items[j]);
        }
    }
    std::vector<int> rows;
    for (const auto& item : items)
        rows.push_back(item.Row);
    return rows;
}

}  // namespace drovi::testing
