// Reading and writing 32-bit words in the two byte orders the connector meets:
// big-endian on the wire, host order in the record lists handed to callers.
// Every access goes through memcpy, so no alignment is assumed.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace kx5200::words {

inline uint32_t ReadHost32(std::span<const uint8_t> bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

inline void WriteHost32(std::span<uint8_t> bytes, size_t at, uint32_t v) {
    std::memcpy(bytes.data() + at, &v, 4);
}

inline uint32_t ReadBe32(std::span<const uint8_t> bytes, size_t at) {
    const uint8_t* p = bytes.data() + at;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline uint16_t ReadBe16(std::span<const uint8_t> bytes, size_t at) {
    const uint8_t* p = bytes.data() + at;
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline void AppendBe32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline void AppendBe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline void WriteBe32(std::span<uint8_t> bytes, size_t at, uint32_t v) {
    uint8_t* p = bytes.data() + at;
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace kx5200::words
