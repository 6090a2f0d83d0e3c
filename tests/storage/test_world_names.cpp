// The names in a world's chunks folder, told apart as the game and its tool
// both tell them: a chunk file only by the name the game forms, and its
// leftovers only by the names its saving gives them.
#include "game/storage/world_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

enum class Kind : uint8_t { CHUNK, TEMPORARY, SET_ASIDE, OTHER };

struct NameCase {
    const char* name;
    Kind kind;
    int64_t x = 0; // CHUNK only
    int64_t y = 0;
};

Kind kind_of(const std::string& name, int64_t& x, int64_t& y)
{
    if (parse_chunk_file_name(name, x, y)) return Kind::CHUNK;
    if (chunk_temp_file_writer(name) >= 0) return Kind::TEMPORARY;
    if (is_set_aside_chunk_file_name(name)) return Kind::SET_ASIDE;
    return Kind::OTHER;
}

TEST(WorldNames, NamesInAChunksFolder_WhenTold_ThenOnlyTheGamesOwnFormsCount)
{
    const NameCase cases[] = {
        {"0_0.chunk", Kind::CHUNK, 0, 0},
        {"-12_345.chunk", Kind::CHUNK, -12, 345},
        {"9223372036854775807_-9223372036854775808.chunk", Kind::CHUNK, INT64_MAX, INT64_MIN},
        {"+1_2.chunk", Kind::OTHER},
        {"01_2.chunk", Kind::OTHER},
        {"-0_2.chunk", Kind::OTHER},
        {"1_2.chunk.old", Kind::OTHER},
        {"9223372036854775808_0.chunk", Kind::OTHER},
        {".1_2.chunk.tmp-4242-1", Kind::TEMPORARY},
        {".1_2.chunk.tmp-4242", Kind::OTHER},
        {".1_2.chunk.tmp-x-1", Kind::OTHER},
        {".notes.tmp-4242-1", Kind::OTHER},
        {"1_2.chunk.tmp-4242-1", Kind::OTHER},
        {"1_2.chunk.bad-1", Kind::SET_ASIDE},
        {"1_2.chunk.bad-1700000000-4242-3", Kind::SET_ASIDE},
        {"1_2.chunk.bad-", Kind::OTHER},
        {"1_2.chunk.bad-x", Kind::OTHER},
        {"notes.bad-1", Kind::OTHER},
        {"01_2.chunk.bad-1", Kind::OTHER},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t x = 0;
        int64_t y = 0;
        EXPECT_EQ(kind_of(c.name, x, y), c.kind);
        if (c.kind != Kind::CHUNK) continue;
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(chunk_file_name(x, y), c.name) << "the name the game forms";
    }
}

} // namespace
