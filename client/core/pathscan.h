// Reading the column values of a record text in one pass, keyed by the
// template's leaf paths, without building an element tree: the order import
// reads every record this way. Only the plain form that record text normally
// has is read here (a root holding fields, a field holding text or subfields
// that hold text, no text between elements); for anything else Scan says no
// and the caller reads the record through the element tree, which gives the
// same values for the plain form.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/modifier.h"

namespace core {

class PathScanner {
public:
    /// \brief A scanner for these column paths (one per index, in order).
    explicit PathScanner(const std::vector<TIndex>& indexes);
    ~PathScanner();
    PathScanner(const PathScanner&) = delete;
    PathScanner& operator=(const PathScanner&) = delete;

    /// \brief False when some path is not one this scanner can find (every
    /// record must then go through the element tree).
    bool Usable() const;

    /// \brief Fills `values` with one entry per index: the text at its path as
    /// it stands in the record (special characters still coded), empty when
    /// the record lacks the path. False, with `values` unspecified, when the
    /// record is not in the plain form.
    bool Scan(std::u16string_view record, std::vector<std::u16string_view>& values);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace core
