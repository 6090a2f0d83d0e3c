// The game folder that the tests of the world and the player play in: a
// fresh temporary working directory with data/worlds in it, as the game
// makes it at start, removed after each test however the test ends; the
// world opened there; and a chunk file read back as the game reads one.
#pragma once

#include "game/world/world.hpp"
#include "harness/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// The seed of every world these tests open.
inline constexpr int32_t TEST_SEED = 5761;

// A test in a fresh game folder, its working directory.
class InGameFolder : public testing::Test {
  protected:
    void SetUp() override { dir = enter_game_folder(); }
    void TearDown() override { remove_temp_dir(dir); }

    TempDir dir;
};

// A test in a game folder that already holds the folders of the world
// test_world, as an earlier game left them: the world is not new.
class InWorldFolders : public InGameFolder {
  protected:
    void SetUp() override;
};

// A test in the new world test_world, opened before the test starts.
class InNewWorld : public InGameFolder {
  protected:
    void SetUp() override;

    World world;
};

// data/worlds/<name> opened as the game opens it at start; a new world is
// announced on standard output.
World open_world(const std::string& name = "test_world");
// The same without that announcement, which the test does not look at.
World open_world_quietly(const std::string& name = "test_world");

// The chunk a chunk file holds, decoded as the game decodes one; a file
// that does not decode fails the test, which then sees an empty chunk.
Chunk chunk_in_file(const std::string& path);
