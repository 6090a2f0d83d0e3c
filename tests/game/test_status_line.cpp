// The status line's text: the player's tile, the tile type under it, the mode.
#include "game/game/status_line.hpp"

#include <gtest/gtest.h>

namespace {

TEST(StatusLine, FreshStartReadsStartTileNothingAndInteract)
{
    // The text is built from the values passed in, so no world is needed here: the tile type is
    // supplied by hand, while the position and mode come from the start state.
    const Player fresh = player_start_state(1280, 720);
    EXPECT_EQ(status_line_text(get_player_grid_position(fresh), TileType::NOTHING, fresh.mode),
              "POS: [10000,10000] : NOTHING | MODE: INTERACT");
}

TEST(StatusLine, PositionsAreSignedDecimalsWithoutPaddingOrGrouping)
{
    struct Case {
        Vector2 grid;
        const char* expected;
    };
    // The seven-digit values stay below 2^24 (16777216), so a float holds them exactly and each
    // digit can be compared.
    const Case cases[] = {
        {{-1.0f, 5.0f}, "POS: [-1,5] : NOTHING | MODE: INTERACT"},
        {{0.0f, 0.0f}, "POS: [0,0] : NOTHING | MODE: INTERACT"},
        {{-10000.0f, -32.0f}, "POS: [-10000,-32] : NOTHING | MODE: INTERACT"},
        {{1234567.0f, -7654321.0f}, "POS: [1234567,-7654321] : NOTHING | MODE: INTERACT"},
        // Truncated toward zero, not floored, should a fraction ever reach it.
        {{-0.5f, 2.9f}, "POS: [0,2] : NOTHING | MODE: INTERACT"},
    };
    for (const Case& c : cases) {
        // Every row shares this one check, so the grid is added to the message to tell which row
        // failed.
        EXPECT_EQ(status_line_text(c.grid, TileType::NOTHING, InteractMode::INTERACT), c.expected)
            << c.grid.x << "," << c.grid.y;
    }
}

TEST(StatusLine, PlayerLeftOfTheOriginShowsNegativeTile)
{
    Player player = player_start_state(1280, 720);
    // The position is in pixels and a tile is 16 wide: -16 / 16 = -1 and 80 / 16 = 5.
    player.position = {-16.0f, 80.0f}; // tile (-1, 5)
    EXPECT_EQ(status_line_text(get_player_grid_position(player), TileType::FOLIAGE, player.mode),
              "POS: [-1,5] : FOLIAGE | MODE: INTERACT");
}

TEST(StatusLine, EveryTileTypeAndModeIsShownByName)
{
    // Both tables are written out by hand, so a new tile type or mode is checked only once it gets
    // a row here.
    const std::pair<TileType, const char*> types[] = {
        {TileType::NOTHING, "NOTHING"},
        {TileType::SOLID, "SOLID"},
        {TileType::FOLIAGE, "FOLIAGE"},
        {TileType::WATER, "WATER"},
    };
    const std::pair<InteractMode, const char*> modes[] = {
        {InteractMode::INTERACT, "INTERACT"},
        {InteractMode::ATTACK, "ATTACK"},
        {InteractMode::STEAL, "STEAL"},
    };
    for (const auto& [type, type_name] : types) {
        for (const auto& [mode, mode_name] : modes) {
            // Starting from a std::string makes each + join text; two plain literals cannot be
            // added.
            EXPECT_EQ(status_line_text({3.0f, 4.0f}, type, mode),
                      std::string("POS: [3,4] : ") + type_name + " | MODE: " + mode_name);
        }
    }
}

TEST(StatusLine, LaidBricksUnderThePlayerReadSolid)
{
    // The type is read from the bricks preset rather than written as SOLID, so changing the
    // preset's type fails here.
    EXPECT_EQ(status_line_text({10000.0f, 10000.0f}, bricks_tile.type, InteractMode::STEAL),
              "POS: [10000,10000] : SOLID | MODE: STEAL");
}

// The number itself is printed in place of a name, and the mode still follows it.
TEST(StatusLine, TypeByteNoPresetHasStaysRecognisable)
{
    // Only a chunk file altered by hand can hold such a byte.
    EXPECT_EQ(status_line_text({1.0f, 2.0f}, static_cast<TileType>(7), InteractMode::ATTACK),
              "POS: [1,2] : TileType(7) | MODE: ATTACK");
}

} // namespace
