// What a record of changes holds, read whole without writing anything, and
// how a chunk file stands to what it holds of the file's chunk.
#pragma once

#include "game/record/record_format.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Every valid slot of one chunk, in sequence order.
struct RecordedChunk {
    Vec2i key{};
    std::vector<uint64_t> sequences;
    std::vector<std::vector<uint8_t>> images; // each a whole chunk image
    std::vector<uint32_t> base_crcs;          // of the slots that had an image before
};

// How a chunk file stands to the record's images of its chunk.
enum class RecordVerdict : uint8_t {
    HOLDS_LATEST, // the file is the latest image: nothing to do
    LACKS,        // a state the record knows, or what a power cut leaves of one: put the latest
    CONFLICT,     // a whole file the record never saw: not the record's to replace
};

// file: the bytes at the chunk's path when it is a regular file, read up to
// one byte beyond an image; missing: no file there; generated: the image
// generation gives the chunk.
RecordVerdict judge_chunk_file(const RecordedChunk& chunk, bool missing,
                               std::span<const uint8_t> file, std::span<const uint8_t> generated);

// A record read whole.
struct RecordContents {
    bool present = false; // a file at the record's path
    std::string damage;   // why it cannot be trusted, or empty
    // It could not be read (damage says why): it may hold changes that a
    // later start, able to read it, puts back, so it is neither set aside
    // nor replaced.
    bool unreadable = false;
    RecordHeader header;          // when present and undamaged
    size_t spare_header_copy = 0; // where its next epoch is written: the copy not in use
    uint32_t valid_slots = 0;
    std::vector<RecordedChunk> chunks; // those with valid slots, by the first slot's order
};

// The record whose bytes, the whole file, are bytes: pure, so that the world
// tool judges a record inside an archive exactly as a start judges the one
// in a world's folder. The record is damaged when its header is not valid
// or gives another size, and when a slot's image is not one the game writes
// for the chunk the slot names (chunk_image_problem): none of it is then
// put back.
RecordContents decode_change_record(std::span<const uint8_t> bytes);
// Reads the record at path whole and decodes it, without writing anything;
// opens nothing but a regular file, and never follows a link. A file with
// other hard links is damaged, as is one that is not a regular file.
RecordContents read_change_record(const std::string& path);
