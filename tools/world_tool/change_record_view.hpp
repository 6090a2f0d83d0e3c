// The world's change record as check and backup see it: which changes it
// holds that the chunk files lack, judged as the game's next start judges
// them, without writing anything.
#pragma once

#include "game/math/math.hpp"
#include "game/record/record_reading.hpp"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

// A chunk file that the record's changes of its chunk cannot be compared
// with, as it was not read.
struct UnreadChunkFile {
    Vec2i key;
    std::string reason; // "it is not a regular file", "it cannot be read (...)"
};

// What the change record of a world holds that its chunk files lack, as the
// game's next start judges it; read only. Only regular files are opened,
// the record and the chunk files alike.
struct RecordView {
    std::string path;                   // "<world_dir>/changes.record"
    bool present = false;               // a file there
    std::string damage;                 // why the game will set it aside, or empty
    std::vector<RecordedChunk> lacking; // their files lack images.back(), which the start puts back
    std::vector<Vec2i> conflicts;       // keys whose files the record never wrote
    std::vector<UnreadChunkFile> unread;
    std::unordered_set<Vec2i, Vec2iHash> covered; // keys of every chunk with a valid slot
};

RecordView view_change_record(const std::string& world_dir, int32_t seed);
