// The little-endian integers that every file of a world, and every archive
// the world tool reads or writes, is made of: read and written byte by byte,
// so that no layout depends on the machine's own byte order or alignment.
#pragma once

#include <cstddef>
#include <cstdint>

template <typename Integer> inline void put_le(uint8_t* out, Integer value)
{
    for (size_t i = 0; i < sizeof(Integer); ++i)
        out[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

template <typename Integer> inline Integer get_le(const uint8_t* in)
{
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(Integer); ++i)
        value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return static_cast<Integer>(value);
}

inline void put_u16(uint8_t* out, uint16_t value) { put_le(out, value); }
inline void put_u32(uint8_t* out, uint32_t value) { put_le(out, value); }
inline void put_u64(uint8_t* out, uint64_t value) { put_le(out, value); }
inline uint16_t get_u16(const uint8_t* in) { return get_le<uint16_t>(in); }
inline uint32_t get_u32(const uint8_t* in) { return get_le<uint32_t>(in); }
inline uint64_t get_u64(const uint8_t* in) { return get_le<uint64_t>(in); }
