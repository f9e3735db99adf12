// The grid's Shell sort and its item types.
//
// Deletions restore the surviving rows' order with it and header sorts use it,
// so rows with equal keys come out in the order this exact procedure gives:
// gaps 1, 4, 13, 40, ... (h = 3h + 1), from the largest gap below n down to 1,
// and an item moves in front of the one h places before it only while that
// one's key is strictly greater. Not stable, but fully determined by the
// input order, which is what users see when they sort twice.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>

namespace drovi {

/// \brief Item of a text sort: row number and the cell's bytes (GB18030).
struct TSortString {
    int Row = 0;
    std::string Text;
};

/// \brief Item of a number sort: row number and its key.
struct TSortNumber {
    int Row = 0;
    double Key = 0;
};

/// \brief Byte-wise comparison as unsigned values; a prefix comes first.
inline bool TextGreater(const std::string& a, const std::string& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y)
            return x > y;
    }
    return a.size() > b.size();
}

inline bool SortKeyGreater(const TSortString& a, const TSortString& b) {
    return TextGreater(a.Text, b.Text);
}

inline bool SortKeyGreater(const TSortNumber& a, const TSortNumber& b) {
    return a.Key > b.Key;
}

/// \brief Sorts the items ascending by key with the grid's Shell sort.
template <class Item>
void ShellSort(std::span<Item> items) {
    const std::size_t n = items.size();
    std::size_t gap = 1;
    while (gap < n)
        gap = gap * 3 + 1;
    // gap is now the first one not below n; step down through the sequence.
    while (gap > 1) {
        gap /= 3;
        for (std::size_t i = gap; i < n; ++i) {
            Item item = std::move(items[i]);
            std::size_t j = i;
            while (j >= gap && SortKeyGreater(items[j - gap], item)) {
                items[j] = std::move(items[j - gap]);
                j -= gap;
            }
            items[j] = std::move(item);
        }
    }
}

}  // namespace drovi
