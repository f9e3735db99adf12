// The import's reader lent to an import, so that what it read can be looked
// at after the import (which owns the reader it is given).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "modules/order/marccollection.h"

namespace qorp::testing {

/// Forwards every call to a reader the caller keeps.
class Lent : public MarcCollection {
public:
    explicit Lent(MarcCollection& reader) : reader_(reader) {}
    int OpenFile(const std::filesystem::path& file) override { return reader_.OpenFile(file); }
    int64_t FilePosition() const override { return reader_.FilePosition(); }
    std::u16string ReadRecord() override { return reader_.ReadRecord(); }
    int SkippedRecords() const override { return reader_.SkippedRecords(); }
    int DamagedRecords() const override { return reader_.DamagedRecords(); }
    bool FoundLabel() const override { return reader_.FoundLabel(); }
    const std::vector<Stretch>& Accounting() const override { return reader_.Accounting(); }
    int ByFieldsRecords() const override { return reader_.ByFieldsRecords(); }
    int UnlistedFields() const override { return reader_.UnlistedFields(); }
    int MislabelledRecords() const override { return reader_.MislabelledRecords(); }

private:
    MarcCollection& reader_;
};

}  // namespace qorp::testing
