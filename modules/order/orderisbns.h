// The ISBN list of an order: 010$a of every record whose status is "已查重".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qorp {

struct IsbnList {
    std::vector<std::string> isbns;  ///< 8-bit (GBK), one per record; empty when absent
    std::u16string error;            ///< empty on success
};

/// \brief Reads the order database with the template programDir/Bin/cnmarc.xml.
IsbnList CollectIsbns(const std::filesystem::path& database,
                      const std::filesystem::path& programDir);

}  // namespace qorp
