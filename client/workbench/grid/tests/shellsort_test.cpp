/*
 * Checks that ShellSort orders numbers and byte strings correctly and leaves equal keys in the
 * exact order its passes produce. Each item carries its starting index in Row, so a result is read
 * as the list of old positions in their new order. For numbers that list is compared with a
 * separately written reference sort.
 */
#include "client/workbench/grid/shellsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "client/workbench/grid/tests/reference_shellsort.h"

namespace drovi {
namespace {

std::vector<int> SortRows(const std::vector<double>& keys) {
    std::vector<TSortNumber> items;
    for (std::size_t i = 0; i < keys.size(); ++i)
        items.push_back({static_cast<int>(i), keys[i]});
    ShellSort(std::span<TSortNumber>(items));
    std::vector<int> rows;
    for (const auto& item : items)
        rows.push_back(item.Row);
    return rows;
}

// Every arrangement of a few multisets with repeated keys: the rows with
// equal keys must come out exactly as the procedure's passes leave them,
// which a stable or library sort would not reproduce.
TEST(ShellSortTest, EqualKeysFollowTheProcedureExactly) {
    const std::vector<std::vector<double>> multisets = {
        {1, 1, 2, 2, 3},
        {0, 0, 0, 1, 1, 1, 2},
        {5, 5, 5, 5, 5, 7, 7, 7},
        {1, 2, 2, 3, 3, 3, 4, 4},
    };
    int unstableSeen = 0;
    // Taken by copy because the keys are permuted in place. For example 2, 2, 3, 1, 1 uses gaps 4
    // and 1 and yields positions 4, 3, 1, 0, 2, where a stable sort gives 3, 4, 0, 1, 2.
    for (auto keys : multisets) {
        std::sort(keys.begin(), keys.end());
        do {
            std::vector<testing::KeyedRow> ref;
            for (std::size_t i = 0; i < keys.size(); ++i)
                ref.push_back({keys[i], static_cast<int>(i)});
            const std::vector<int> got = SortRows(keys);
            ASSERT_EQ(got, testing::ReferenceShellSort(ref));
            for (std::size_t i = 1; i < got.size(); ++i)
                ASSERT_LE(keys[got[i - 1]], keys[got[i]]);
            std::vector<int> stable(keys.size());
            for (std::size_t i = 0; i < stable.size(); ++i)
                stable[i] = static_cast<int>(i);
            std::stable_sort(stable.begin(), stable.end(),
                             [&](int a, int b) { return keys[a] < keys[b]; });
            // Counts such differences, so the test fails if the chosen keys could not tell the two
            // sorts apart.
            unstableSeen += got != stable ? 1 : 0;
        } while (std::next_permutation(keys.begin(), keys.end()));
    }
    EXPECT_GT(unstableSeen, 0) << "the fixtures must reach orders a stable sort would not give";
}

TEST(ShellSortTest, TextsCompareAsUnsignedBytesWithPrefixFirst) {
    std::vector<TSortString> items = {{0, "b"}, {1, "\xB0\xA1"}, {2, "ab"},
                                      {3, "a"}, {4, ""},         {5, "Z"}};
    ShellSort(std::span<TSortString>(items));
    std::vector<int> rows;
    for (const auto& item : items)
        rows.push_back(item.Row);
    // The empty text comes first, then Z (5A), a, ab and b. Byte B0 comes last; compared as a
    // signed char it would be negative and precede the letters.
    EXPECT_EQ(rows, (std::vector<int>{4, 5, 3, 2, 0, 1}));
}

TEST(ShellSortTest, TrivialSizes) {
    EXPECT_EQ(SortRows({}), std::vector<int>{});
    EXPECT_EQ(SortRows({3}), std::vector<int>{0});
    EXPECT_EQ(SortRows({3, 1}), (std::vector<int>{1, 0}));
}

}  // namespace
}  // namespace drovi
