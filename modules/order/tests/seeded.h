// What the generators of order files share: draws from a seed that are the
// same with every standard library, and the ids that mark a record's every
// field ("#v0042R@200#"), so that a stored row shows where each field came
// from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.h"
#include "platform/codepage.h"

namespace qorp::testing {

class Random {
public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(engine_() % n); }
    bool OneIn(uint32_t n) { return Below(n) == 0; }
    template <typename T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(N)];
    }
    std::string Digits(size_t n) {
        std::string d;
        for (size_t i = 0; i < n; ++i)
            d += static_cast<char>('0' + Below(10));
        return d;
    }

private:
    std::mt19937 engine_;
};

/// \brief A record's id: "v", four digits and a check letter. A digit
/// changed by damage no longer checks, so a garbled id is never taken for
/// another's.
inline std::string MakeId(unsigned n) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04u", n % 10000);
    unsigned sum = 11;
    for (int i = 0; i < 4; ++i)
        sum += static_cast<unsigned>(digits[i] - '0') * (2 * i + 1);
    return std::string("v") + digits + static_cast<char>('A' + sum % 26);
}

inline bool IsId(std::string_view s) {
    return s.size() == 6 && s[0] == 'v' &&
           s.substr(1, 4).find_first_not_of("0123456789") == std::string_view::npos &&
           MakeId(static_cast<unsigned>(std::stoi(std::string(s.substr(1, 4))))) == s;
}

/// \brief The ids a text names in its fields' markers, whole or cut.
inline std::set<std::string> Ids(const std::string& text) {
    std::set<std::string> ids;
    for (size_t at = text.find("#v"); at != std::string::npos; at = text.find("#v", at + 1)) {
        if (at + 7 <= text.size() && IsId(text.substr(at + 1, 6)))
            ids.insert(text.substr(at + 1, 6));
    }
    return ids;
}

/// \brief The mark at the head of a field: its record's id and its tag.
inline std::u16string Marker(const std::string& id, const std::string& tag) {
    return platform::codepage::FromUtf8("#" + id + "@" + tag + "#");
}

/// \brief What a run of a generator's files found: how many files broke a
/// rule, how many broke each rule, and a report of every failing file.
struct Tally {
    std::map<std::string, int> rules;
    std::string report;
    int files = 0;
    int failed = 0;

    /// \brief Counts a file that broke the rules `broken` (none: it kept
    /// them all); true when it broke any.
    bool Count(const std::set<std::string>& broken) {
        ++files;
        if (broken.empty())
            return false;
        ++failed;
        for (const std::string& rule : broken)
            ++rules[rule];
        return true;
    }
};

/// \brief "F of N files broke a rule", then `more`, then each rule broken
/// with its count.
inline std::string Summary(const Tally& t, const std::string& more = {}) {
    std::string s =
        std::to_string(t.failed) + " of " + std::to_string(t.files) + " files broke a rule" + more;
    for (const auto& [rule, n] : t.rules)
        s += "; " + rule + ": " + std::to_string(n);
    return s + "\n";
}

/// \brief The seeds "first-last" that the environment variable `wide` names
/// for a run by hand; none when it is not set or names no range.
inline std::vector<uint32_t> WideSeeds(const char* wide) {
    std::vector<uint32_t> seeds;
    const char* range = std::getenv(wide);
    unsigned first = 0;
    unsigned last = 0;
    if (range != nullptr && std::sscanf(range, "%u-%u", &first, &last) == 2) {
        for (unsigned s = first; s <= last; ++s)
            seeds.push_back(s);
    }
    return seeds;
}

/// \brief A generator's test: the files of the seeds, each checked in a
/// program folder of the test's own; the test fails with the rules broken and
/// the report of every failing file, and prints the summary when none broke.
class GeneratorTest : public ::testing::Test {
protected:
    void SetUp() override { MakeProgramDir(dir_.path()); }
    // `check(file, folder, tally)` for the file `generate(seed)` of every seed.
    template <typename TallyT, typename Generate, typename Check>
    void RunSeeds(const std::vector<uint32_t>& seeds, Generate generate, Check check) {
        TallyT tally;
        for (const uint32_t seed : seeds)
            check(generate(seed), dir_.path(), tally);
        EXPECT_EQ(tally.failed, 0) << Summary(tally) << tally.report;
        if (tally.failed == 0)
            std::printf("%s", Summary(tally).c_str());
    }
    TempDir dir_;
};

}  // namespace qorp::testing
