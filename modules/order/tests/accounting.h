// What a reader's accounting of a file must be, whatever the file holds: its
// stretches cover the file exactly once, in order, and the records they count
// are the records the reader answered with and the damaged records it reports.
#pragma once

#include <cstdint>
#include <string>

#include "modules/order/marccollection.h"

namespace qorp::testing {

/// \brief The ways `reader`'s accounting of a file of `size` bytes, read to
/// its end with `records` records answered, is wrong; "" when it holds.
inline std::string AccountingProblems(const MarcCollection& reader, int64_t size, int records) {
    std::string problems;
    const auto say = [&problems](const std::string& what) { problems += " " + what + ";"; };
    int64_t at = 0;
    int damaged = 0;
    int read = 0;
    int byFields = 0;
    for (const Stretch& s : reader.Accounting()) {
        if (s.from != at)
            say("a stretch begins at " + std::to_string(s.from) + ", the one before ends at " +
                std::to_string(at));
        if (s.to <= s.from)
            say("an empty stretch at " + std::to_string(s.from));
        at = s.to;
        switch (s.kind) {
            case Stretch::Kind::Record:
                read += s.records;
                break;
            case Stretch::Kind::ByFields:
                byFields += s.records;
                break;
            case Stretch::Kind::Damaged:
                if (s.records < 1)
                    say("a damaged stretch at " + std::to_string(s.from) + " counts no record");
                damaged += s.records;
                break;
            case Stretch::Kind::Padding:
                break;
        }
    }
    if (at != size)
        say("the stretches end at " + std::to_string(at) + " of " + std::to_string(size) +
            " bytes");
    if (damaged != reader.DamagedRecords())
        say("damaged stretches count " + std::to_string(damaged) + ", the reader " +
            std::to_string(reader.DamagedRecords()));
    if (byFields != reader.ByFieldsRecords())
        say("stretches read by fields count " + std::to_string(byFields) + ", the reader " +
            std::to_string(reader.ByFieldsRecords()));
    if (read + byFields != records)
        say("record stretches count " + std::to_string(read + byFields) + ", the reader answered " +
            std::to_string(records));
    return problems;
}

}  // namespace qorp::testing
