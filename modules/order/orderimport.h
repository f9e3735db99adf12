// The order import: every record of a downloaded MARC file, stamped 960$v
// "未查重", into table tbDownload of a new or existing order database.
#pragma once

#include <filesystem>
#include <functional>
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
    int byFields = 0;      ///< records stored, read by their fields alone (their numbers disagree)
    int unlisted = 0;      ///< terminated fields left out, standing after a record's last entry
    int mislabelled = 0;   ///< records stored whose record length or base address is false
};

/// Points of an import where tests put faults and rivals in; each may be empty.
struct ImportProbes {
    /// Called by the stage that makes records ready for the store, with the
    /// number of records it has made ready so far. What it throws ends that
    /// stage as any failure of its own would.
    std::function<void(int)> recordReady = {};
    /// Called as soon as a new order's temporary file is there under its
    /// name, before the import holds it: what a cleaner in another process
    /// may find there.
    std::function<void(const std::filesystem::path&)> temporaryNamed = {};
};

/// \brief Imports `source` into the order database `database`, which must lie
/// under programDir/Main. The record template is programDir/Bin/cnmarc.xml.
/// `reader` is the record source (an Iso2709Collection when null). A new
/// order is built under a temporary name, held by this import from the
/// moment a cleaner could find it, and named only when the import has stored
/// its records; it never replaces an order of that name made meanwhile (the
/// import then fails). An import that fails leaves no new order; one that
/// cannot hold its temporary order fails at once and says so.
/// Exceptions of the stages (reading, making records ready) leave the call;
/// nothing of the run is stored then.
ImportResult ImportOrder(const std::filesystem::path& source, const std::filesystem::path& database,
                         const std::filesystem::path& programDir,
                         std::unique_ptr<MarcCollection> reader = nullptr,
                         const ImportProbes& probes = {});

/// \brief Removes what imports that were killed left under programDir/Main:
/// their temporary orders (".<order>.mdb.importing-" and eight lower-case hex
/// digits) and SQLite's journals beside them, unless a running import holds
/// them; no other file. Links are neither followed nor removed. Not to be
/// called while this process imports (closing a descriptor of a file drops
/// the process's SQLite locks on it). The number of files removed.
int RemoveImportLeftovers(const std::filesystem::path& programDir);

}  // namespace qorp
