// The error raised by the record object model: an HRESULT-style code, so that
// callers can tell a missing element from a failed document operation.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "marc/export.h"

namespace ravelt {

inline constexpr int32_t kEPointer = static_cast<int32_t>(0x80004003);
inline constexpr int32_t kEOutOfMemory = static_cast<int32_t>(0x8007000E);
inline constexpr int32_t kEInvalidArg = static_cast<int32_t>(0x80070057);
/// A move that would put an element inside itself.
inline constexpr int32_t kEHierarchy = static_cast<int32_t>(0x80070216);

class RAVELT_API ComError : public std::runtime_error {
public:
    explicit ComError(int32_t hr);
    int32_t Error() const noexcept { return hr_; }

private:
    int32_t hr_;
};

}  // namespace ravelt
