// What tarvel-world check tells and counts as no problem: terrain that a
// power cut cut short, which the game generates again, and a chunks folder
// that leads out of the world's folder.
#include "tests/world_tool/world_tool_fixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace {

class CheckNotes : public ::testing::Test {
  protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { remove_temp_dir(dir); }

    TempDir dir;
};

struct TerrainCase {
    const char* label;
    std::string bytes;
    std::string note; // what follows "cut short: ", or "" for a problem
};

// The game writes terrain it generated without a sync, so a power cut may
// leave its file empty, or its start then nothing or zeros. Such a file is
// told as terrain, and the game indeed generates it again at its next load
// rather than set it aside; a start that differs from the terrain is
// damage, which the game sets aside.
TEST_F(CheckNotes, TerrainAPowerCutCutShort_WhenChecked_ThenIsToldAsNoProblem)
{
    const std::string terrain = chunk_image(generate_chunk(3, 3, 5761));
    // Up to a tile's alpha byte, which terrain never leaves 0: a zero there
    // is the first byte that differs.
    const size_t cut = tile_record_offset(2, 7) + 19;
    ASSERT_NE(terrain[cut], '\0');
    std::string changed = terrain.substr(0, cut);
    changed[100] = static_cast<char>(changed[100] ^ 1);
    const std::string whole = std::to_string(CHUNK_FILE_SIZE);
    const std::vector<TerrainCase> cases = {
        {"empty", "", "empty"},
        {"its start", terrain.substr(0, cut),
         "only the first " + std::to_string(cut) + " of its " + whole + " bytes"},
        {"its start then zeros, whole",
         terrain.substr(0, cut) + std::string(CHUNK_FILE_SIZE - cut, 0),
         "the first " + std::to_string(cut) + " of its " + whole + " bytes, then " +
             std::to_string(CHUNK_FILE_SIZE - cut) + " zero bytes"},
        {"its start then zeros, short", terrain.substr(0, cut) + std::string(4000, 0),
         "the first " + std::to_string(cut) + " of its " + whole + " bytes, then 4000 zero bytes"},
        {"a start that differs", changed, ""},
        {"another chunk's start", chunk_image(generate_chunk(3, 4, 5761)).substr(0, cut), ""},
    };
    for (const TerrainCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(dir.path + "/world");
        const std::string world = make_fixture_world(dir.path, "world");
        save_fixture_chunk(world, fixture_origin_chunk());
        const std::string file = world + "/chunks/3_3.chunk";
        write_file(file, c.bytes);

        ToolRun run = run_world_tool(dir.path, {"check", world});

        if (!c.note.empty()) {
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_EQ(run.out, file + ": generated terrain that a power cut cut short: " + c.note +
                                   "; the game generates it again, identical, when it next loads "
                                   "it (no problem)\n" +
                                   world +
                                   ": 1 chunk, 1024 tiles (nothing 683, grass 238, tree "
                                   "58, bricks 1, water 44, other 0), 0 problems\n");
        } else {
            EXPECT_EQ(run.status, 1) << run.out;
            EXPECT_EQ(line_starting_with(run.out, file + ": "),
                      file + ": wrong size: " + std::to_string(c.bytes.size()) +
                          " bytes, a chunk file has " + whole);
        }
        // The game's own load agrees: terrain is generated again in place,
        // damage is set aside first.
        World game{};
        game.data_path = world;
        game.seed = 5761;
        const Chunk loaded = load_chunk(3, 3, game);
        EXPECT_EQ(chunk_image(loaded), terrain);
        EXPECT_EQ(file_exists(file + ".bad-1"), c.note.empty());
    }
}

// A chunks folder that is a link out of the world's folder is where the
// game reads and writes that world's chunk files: told, as no problem. A
// link that stays inside the world is not told.
TEST_F(CheckNotes, ChunksFolderALinkOutOfTheWorld_WhenChecked_ThenIsToldWhereItLeads)
{
    const std::string world = dir.path + "/world";
    std::filesystem::create_directory(world);
    const std::string elsewhere = make_fixture_world(dir.path, "elsewhere") + "/chunks";
    ASSERT_EQ(symlink("../elsewhere/chunks", (world + "/chunks").c_str()), 0);
    save_fixture_chunk(world, generate_chunk(0, 0, 5761));
    const std::string inside = dir.path + "/inside";
    std::filesystem::create_directories(inside + "/real-chunks");
    ASSERT_EQ(symlink("real-chunks", (inside + "/chunks").c_str()), 0);
    save_fixture_chunk(inside, generate_chunk(0, 0, 5761));

    ToolRun out = run_world_tool(dir.path, {"check", world});
    ToolRun in = run_world_tool(dir.path, {"check", "inside"});

    EXPECT_EQ(out.status, 0) << out.out;
    EXPECT_EQ(out.out.substr(0, out.out.find('\n') + 1),
              world + "/chunks: leads out of the world's folder, to " +
                  std::filesystem::canonical(elsewhere).string() +
                  ", where the game reads and writes this world's chunk files (no problem if you "
                  "made it so)\n");
    EXPECT_NE(out.out.find(world + ": 1 chunk, 1024 tiles"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find(", 0 problems\n"), std::string::npos) << out.out;
    EXPECT_EQ(in.status, 0) << in.out;
    EXPECT_EQ(in.out.rfind("inside: 1 chunk, 1024 tiles", 0), 0u) << in.out;
}

} // namespace
