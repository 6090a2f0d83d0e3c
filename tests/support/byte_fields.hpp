// Little-endian fields in the byte strings that tests build and take apart
// by hand (zip records, chunk and record images), on the game's own
// byte-by-byte helpers; a width is 2, 4 or 8 bytes.
#pragma once

#include "game/storage/little_endian.hpp"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

// The low width bytes of value, lowest first, appended to out.
inline void append_le(std::string& out, int width, uint64_t value)
{
    uint8_t field[8];
    put_u64(field, value);
    out.append(reinterpret_cast<const char*>(field), static_cast<size_t>(width));
}

// The field of width bytes at `at`, or std::out_of_range where the bytes
// end before it does.
inline uint64_t get_le(const std::string& bytes, size_t at, int width)
{
    if (at > bytes.size() || bytes.size() - at < static_cast<size_t>(width))
        throw std::out_of_range("a field past the end of the bytes");
    uint8_t field[8] = {};
    std::memcpy(field, bytes.data() + at, static_cast<size_t>(width));
    return get_u64(field);
}

// The field of width bytes at `at` set to the low width bytes of value.
inline void put_le(std::string& bytes, size_t at, int width, uint64_t value)
{
    if (at > bytes.size() || bytes.size() - at < static_cast<size_t>(width))
        throw std::out_of_range("a field past the end of the bytes");
    uint8_t field[8];
    put_u64(field, value);
    std::memcpy(bytes.data() + at, field, static_cast<size_t>(width));
}
