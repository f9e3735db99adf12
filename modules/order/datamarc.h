// TDataMarc: a read-only record source over one MARC file, in the shape of
// the record model, so the import can walk it like any other store.
#pragma once

#include <memory>

#include "client/core/modifier.h"
#include "modules/order/marccollection.h"

namespace qorp {

class TDataMarc : public core::TModifier {
public:
    explicit TDataMarc(std::unique_ptr<MarcCollection> reader);
    ~TDataMarc() override;

    /// \brief Opens the file named by SetFileName; the error state is set when
    /// it cannot be opened.
    void Open() override;
    void PrepareAppend() override {}
    /// \brief The next record of the file (every call reads on); sets Eof after the last.
    std::u16string GetCurrentRecord() override;
    /// \brief A MARC file source stores nothing.
    bool AppendRecord(std::u16string_view) override { return false; }
    void First() override;
    void Next() override {}

    MarcCollection& Reader() { return *reader_; }

private:
    std::unique_ptr<MarcCollection> reader_;
};

}  // namespace qorp
