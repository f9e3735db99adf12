// The order import: every record of a downloaded MARC file, stamped 960$v
// "未查重", into table tbDownload of a new or existing order database.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "modules/order/marccollection.h"

namespace qorp {

struct ImportResult {
    std::u16string error;  ///< empty on success
    int imported = 0;      ///< rows stored
    int failed = 0;        ///< records the store refused
    int skipped = 0;       ///< records the file reader could not read
    int damaged = 0;       ///< records passed over because their framing is damaged
};

/// \brief Imports `source` into the order database `database`, which must lie
/// under programDir/Main. The record template is programDir/Bin/cnmarc.xml.
/// `reader` is the record source (an Iso2709Collection when null).
ImportResult ImportOrder(const std::filesystem::path& source, const std::filesystem::path& database,
                         const std::filesystem::path& programDir,
                         std::unique_ptr<MarcCollection> reader = nullptr);

}  // namespace qorp
