// Tarballs crafted block by block, for what no tar program writes: sizes
// that disagree with the data, names split at any point, pax and GNU
// records of any kind. The world tool's tests and the fuzzers' seeds both
// build theirs here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// One 512-byte ustar header with its checksum; size is what the size field
// says, whatever data follows. A tar program reads the name as
// "<prefix>/<name>" when prefix is set.
inline std::string tar_header(const std::string& name, char type, uint64_t size,
                              const std::string& link = "", const std::string& prefix = "")
{
    std::string block(512, '\0');
    auto field = [&](size_t at, size_t width, const std::string& text) {
        if (text.size() > width) throw std::runtime_error("too long for a tar field: " + text);
        block.replace(at, text.size(), text);
    };
    auto octal = [&](size_t at, size_t width, uint64_t value) {
        char text[32];
        std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1),
                      static_cast<unsigned long long>(value));
        field(at, width, text);
    };
    field(0, 100, name);
    octal(100, 8, type == '5' ? 0755 : 0644);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, size);
    octal(136, 12, 1767225600); // 2026-01-01
    block[156] = type;
    field(157, 100, link);
    field(345, 155, prefix);
    block.replace(257, 8,
                  std::string("ustar\0"
                              "00",
                              8));
    block.replace(148, 8, "        ");
    unsigned sum = 0;
    for (char c : block)
        sum += static_cast<uint8_t>(c);
    char text[8];
    std::snprintf(text, sizeof text, "%06o", sum);
    block.replace(148, 7, std::string(text, 6) + '\0');
    return block;
}

// Bytes padded with zeros to whole 512-byte blocks.
inline std::string tar_blocks(const std::string& bytes)
{
    return bytes + std::string((512 - bytes.size() % 512) % 512, '\0');
}

// A header and its data, in whole blocks.
inline std::string tar_entry(const std::string& name, char type, const std::string& data)
{
    return tar_header(name, type, data.size()) + tar_blocks(data);
}

// A pax header ('x' for the next entry, 'g' global) holding the records.
inline std::string pax_header(char type,
                              const std::vector<std::pair<std::string, std::string>>& records)
{
    std::string data;
    for (const auto& [key, value] : records) {
        // The length counts itself: find the one that fits.
        const std::string body = " " + key + "=" + value + "\n";
        size_t length = body.size() + 1;
        while (std::to_string(length).size() + body.size() != length)
            ++length;
        data += std::to_string(length) + body;
    }
    return tar_entry("PaxHeaders/entry", type, data);
}

// The end marker: two zero blocks.
inline std::string tar_end() { return std::string(1024, '\0'); }
