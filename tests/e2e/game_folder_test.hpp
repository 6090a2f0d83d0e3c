// A fixture for the end-to-end tests that start the real game: a fresh
// folder with the game's assets, and the game stopped and the folder removed
// after each test, whatever the test left running.
#pragma once

#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"

#include <gtest/gtest.h>

#include <string>

struct GameFolderTest : ::testing::Test {
    TempDir dir = make_temp_dir();
    std::string work = dir.path + "/game"; // the game's working folder
    GameProcess game;

    void SetUp() override { install_assets(work); }
    void TearDown() override
    {
        stop_game(game);
        remove_temp_dir(dir);
    }
};
