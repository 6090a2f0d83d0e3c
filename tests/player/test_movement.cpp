// The player's frame played from scripted keys: the step cooldown, stepping
// against solid tiles, several steps in one frame, the arrow and mode keys,
// bricks, and the streaming pass after every step.
#include "tests/player/player_world.hpp"
#include "tests/support/loaded_chunks.hpp"

#include <algorithm>
#include <set>

namespace {

using Keys = std::set<int>;
using Offset = std::pair<int64_t, int64_t>;
constexpr InteractMode I = InteractMode::INTERACT;
constexpr InteractMode A = InteractMode::ATTACK;
constexpr InteractMode S = InteractMode::STEAL;
constexpr float F = 1.0f / 60.0f; // a frame at the target rate

struct Frame {
    Keys down;    // held
    Keys pressed; // went down this frame
    float dt;     // seconds the frame took
    // Afterwards:
    Offset at; // the player's tile, from the start
    float timer;
    InteractMode mode;
};

struct FrameCase {
    const char* name;
    std::vector<std::string> ground; // 5 x 5; the player starts at the centre
    float timer;                     // move_timer before the first frame
    std::vector<Frame> frames;
    std::vector<std::string> ground_after;
    std::vector<std::string> lines; // console lines, in order
};

const std::vector<std::string> OPEN = {".....", ".....", ".....", ".....", "....."};

std::string collected(int64_t x, int64_t y)
{
    return "Collected Tree from Vec2i{x = " + std::to_string(x) + ", y = " + std::to_string(y) +
           "}";
}

// clang-format off
const FrameCase FRAME_CASES[] = {
    {"ReadyAtStartStepsAtOnceThenHeldKeyWaitsOutTheCooldown", OPEN, 0.0f, {
        {{KEY_D}, {}, F, {1, 0}, 0.2f, I},
        {{KEY_D}, {}, 0.1f, {1, 0}, 0.1f, I},
        {{KEY_D}, {}, 0.1f, {2, 0}, 0.2f, I}, // reaches 0 exactly: ready in this frame
     }, OPEN, {}},
    {"CooldownEndsBelowZeroAndRestsThereWhileReady", OPEN, 0.2f, {
        {{}, {}, 0.15f, {0, 0}, 0.05f, I},
        {{}, {}, 0.1f, {0, 0}, -0.05f, I},
        {{}, {}, 0.1f, {0, 0}, -0.05f, I},
        {{KEY_D}, {}, 0.1f, {1, 0}, 0.2f, I},
     }, OPEN, {}},
    {"DAndWStepRightThenUpFromTheNewTile",
     {".....",
      "..T..",
      ".....",
      ".....",
      "....."}, 0.0f, {
        {{KEY_D, KEY_W}, {}, F, {1, -1}, 0.2f, I},
     }, {".....", "..T..", ".....", ".....", "....."}, {}},
    {"DAndAStepThereAndBack", OPEN, 0.0f, {
        {{KEY_D, KEY_A}, {}, F, {0, 0}, 0.2f, I},
     }, OPEN, {}},
    {"AllFourKeysAreTriedARefusedOneInBetween",
     {".....",
      "..T..",
      ".....",
      ".....",
      "....."}, 0.0f, {
        // D to (1,0), A back, W refused by the tree, S down.
        {{KEY_D, KEY_A, KEY_W, KEY_S}, {}, F, {0, 1}, 0.2f, I},
     }, {".....", "..T..", ".....", ".....", "....."}, {}},
    {"DAgainstATreeWithWHeldStepsStraightUp",
     {".....",
      "...T.",
      "...T.",
      ".....",
      "....."}, 0.0f, {
        {{KEY_D, KEY_W}, {}, F, {0, -1}, 0.2f, I},
     }, {".....", "...T.", "...T.", ".....", "....."}, {}},
    {"RefusedStepsLeaveTheCooldownReadyAndAreTriedEveryFrame",
     {".....",
      ".....",
      "...B.",
      ".....",
      "....."}, -0.01f, {
        {{KEY_D}, {}, F, {0, 0}, -0.01f, I},
        {{KEY_D}, {}, F, {0, 0}, -0.01f, I},
        {{KEY_A}, {}, F, {-1, 0}, 0.2f, I},
     }, {".....", ".....", "...B.", ".....", "....."}, {}},
    {"WaterAndGrassAreWalkable",
     {".....",
      ".....",
      "...~.",
      "...g.",
      "....."}, 0.0f, {
        {{KEY_D}, {}, F, {1, 0}, 0.2f, I},
        {{KEY_S}, {}, 0.2f, {1, 1}, 0.2f, I},
     }, {".....", ".....", "...~.", "...g.", "....."}, {}},
    {"KeysWhileCoolingAreIgnoredAndNotRemembered",
     {".....",
      "..T..",
      ".....",
      ".....",
      "....."}, 0.2f, {
        {{KEY_D}, {KEY_UP, KEY_TWO}, 0.1f, {0, 0}, 0.1f, I},
        {{}, {}, 0.1f, {0, 0}, 0.0f, I},
     }, {".....", "..T..", ".....", ".....", "....."}, {}},
    {"ModeKeysApplyFromTheNextFrameLastInOrderWins",
     {".....",
      "..T..",
      ".T...",
      ".....",
      "....."}, 0.0f, {
        {{}, {KEY_TWO, KEY_UP}, F, {0, 0}, 0.0f, A}, // collects: still INTERACT
        {{}, {KEY_LEFT}, F, {0, 0}, 0.0f, A},         // ATTACK leaves the tree
        {{}, {KEY_ONE, KEY_THREE}, F, {0, 0}, 0.0f, S},
        {{}, {KEY_LEFT}, F, {0, 0}, 0.0f, S},         // STEAL does nothing
        {{}, {KEY_ONE, KEY_TWO}, F, {0, 0}, 0.0f, A},
        {{}, {KEY_LEFT, KEY_ONE}, F, {0, 0}, 0.0f, I}, // still ATTACK for this arrow
        {{}, {KEY_LEFT}, F, {0, 0}, 0.0f, I},
     }, {".....", ".....", ".....", ".....", "....."},
     {collected(10000, 9999), collected(9999, 10000)}},
    {"FourArrowsInOneFrameActUpDownLeftRight",
     {".....",
      "..T..",
      ".T.T.",
      "..T..",
      "....."}, 0.0f, {
        {{}, {KEY_RIGHT, KEY_LEFT, KEY_DOWN, KEY_UP}, F, {0, 0}, 0.0f, I},
     }, OPEN,
     {collected(10000, 9999), collected(10000, 10001), collected(9999, 10000),
      collected(10001, 10000)}},
    {"ArrowInTheFrameOfAStepActsFromTheNewTile",
     {".....",
      ".....",
      "....T",
      ".....",
      "....."}, 0.0f, {
        {{KEY_D}, {KEY_RIGHT}, F, {1, 0}, 0.2f, I},
     }, OPEN, {collected(10002, 10000)}},
    {"SpaceWhileCoolingLaysBricksAtOnce", OPEN, 0.2f, {
        {{}, {KEY_SPACE}, 0.05f, {0, 0}, 0.15f, I},
     }, {".....", ".....", "..B..", ".....", "....."}, {}},
    {"SpaceInTheFrameOfAStepLaysOnTheNewTile", OPEN, 0.0f, {
        {{KEY_D}, {KEY_SPACE}, F, {1, 0}, 0.2f, I},
     }, {".....", ".....", "...B.", ".....", "....."}, {}},
    {"BricksLaidAndSteppedOffBlockTheWayBack", OPEN, 0.0f, {
        {{}, {KEY_SPACE}, F, {0, 0}, 0.0f, I},
        {{KEY_D, KEY_A}, {}, F, {1, 0}, 0.2f, I}, // off to the right, not back
        {{KEY_A}, {}, 0.2f, {1, 0}, 0.0f, I},
     }, {".....", ".....", "..B..", ".....", "....."}, {}},
};
// clang-format on

void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

class FrameTable : public PlayerWorld, public testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTable, PlayerFrameDoesWhatTheKeysSay)
{
    const FrameCase& c = GetParam();
    paint(c.ground);
    player.move_timer = c.timer;
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < c.frames.size(); ++i) {
        const Frame& frame = c.frames[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        scripted_input.down = frame.down;
        scripted_input.pressed = frame.pressed;
        scripted_input.frame_time = frame.dt;
        player_update(player, world);
        EXPECT_EQ(offset_from_start(), frame.at);
        EXPECT_NEAR(player.move_timer, frame.timer, 1e-6);
        EXPECT_EQ(player.mode, frame.mode);
        // The camera follows within the same frame.
        EXPECT_EQ(player.camera.target.x, player.position.x + 8.0f);
        EXPECT_EQ(player.camera.target.y, player.position.y + 8.0f);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    std::string expected_out;
    for (const std::string& line : c.lines)
        expected_out += line + "\n";
    EXPECT_EQ(out, expected_out);
    EXPECT_EQ(picture(5), c.ground_after);
}

INSTANTIATE_TEST_SUITE_P(Player, FrameTable, testing::ValuesIn(FRAME_CASES),
                         [](const testing::TestParamInfo<FrameCase>& info) {
                             return std::string(info.param.name);
                         });

// --- streaming between the steps of one frame ---

std::vector<Vec2i> block_around(Vec2i centre)
{
    std::vector<Vec2i> keys;
    for (int64_t x = centre.x - 1; x <= centre.x + 1; ++x)
        for (int64_t y = centre.y - 1; y <= centre.y + 1; ++y)
            keys.push_back({x, y});
    return keys;
}

struct StreamCase {
    const char* name;
    Vec2i start; // tile
    Keys down;
    Vec2i end;          // tile
    Vec2i end_chunk;    // the block left loaded is around it
    Vec2i only_between; // a chunk only the pass between the two steps loads
};

// Both start at local x 31 of chunk 312, so the first step enters chunk 313
// and its pass generates the column x 314.
const StreamCase STREAM_CASES[] = {
    {"RightThenUpIntoTheChunkAbove",
     {10015, 9984},
     {KEY_D, KEY_W},
     {10016, 9983},
     {313, 311},
     {314, 313}},
    {"RightThenBackLeft", {10015, 10000}, {KEY_D, KEY_A}, {10015, 10000}, {312, 312}, {314, 312}},
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class StreamTable : public PlayerWorld, public testing::WithParamInterface<StreamCase> {};

TEST_P(StreamTable, EveryStepOfAFrameStreamsAroundWhereItLeftThePlayer)
{
    const StreamCase& c = GetParam();
    for (const Vec2i t : {c.start, c.end, Vec2i{c.start.x + 1, c.start.y}})
        get_world_tile(world, t.x, t.y) = nothing_tile;
    place_player(c.start.x, c.start.y);
    scripted_input.down = c.down;
    player_update(player, world);

    EXPECT_EQ(vec2_to_vec2i(get_player_grid_position(player)), c.end);
    EXPECT_EQ(sorted_keys(world), block_around(c.end_chunk));
    EXPECT_TRUE(file_exists(chunk_file_path(world, c.only_between.x, c.only_between.y)))
        << "no streaming pass ran between the two steps";
    EXPECT_EQ(world.chunks.count(c.only_between), 0u); // and the second pass dropped it
}

INSTANTIATE_TEST_SUITE_P(Player, StreamTable, testing::ValuesIn(STREAM_CASES),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PlayerWorld, CollisionTestsOnlyTheDestinationWhateverThePlayerStandsOn)
{
    paint({".....", ".....", ".TB~.", "..g..", "....."});
    const float x = START_TILE, y = START_TILE;
    EXPECT_TRUE(will_collide(world, {x - 1, y}));  // tree
    EXPECT_TRUE(will_collide(world, {x, y}));      // bricks
    EXPECT_FALSE(will_collide(world, {x + 1, y})); // water
    EXPECT_FALSE(will_collide(world, {x, y + 1})); // grass
    EXPECT_FALSE(will_collide(world, {x, y - 1})); // empty ground
}

TEST_F(PlayerWorld, CollisionLooksUpChunksNotYetLoadedAcrossNegativeBorders)
{
    // Tile (-1, -1) lies in chunk (-1, -1) at local (31, 31).
    set_tile(world, tree_tile, -1, -1);
    world.chunks.clear();
    EXPECT_TRUE(will_collide(world, {-1.0f, -1.0f}));
    EXPECT_EQ(world.chunks.count({-1, -1}), 1u);
}

} // namespace

// --- the camera after a window resize ---

struct WindowFrame {
    bool resized;
    int width;
    int height;
    Vector2 offset; // the camera's offset afterwards, in screen pixels
};

TEST_F(PlayerWorld, CameraCentresOnTheWindowItWasLastResizedTo)
{
    // A size reported without a resize (a stale query) moves nothing; each
    // resize centres the view on the new window, and that centre stays.
    const WindowFrame frames[] = {
        {false, 1280, 720, {640.0f, 360.0f}}, {true, 801, 600, {400.5f, 300.0f}},
        {false, 801, 600, {400.5f, 300.0f}},  {false, 1920, 1080, {400.5f, 300.0f}},
        {true, 1920, 1080, {960.0f, 540.0f}}, {true, 300, 2000, {150.0f, 1000.0f}},
    };
    for (size_t i = 0; i < std::size(frames); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        scripted_input.resized = frames[i].resized;
        scripted_input.screen_width = frames[i].width;
        scripted_input.screen_height = frames[i].height;
        scripted_input.down = {KEY_D}; // the camera follows a step as well
        player_update(player, world);
        EXPECT_EQ(player.camera.offset.x, frames[i].offset.x);
        EXPECT_EQ(player.camera.offset.y, frames[i].offset.y);
        EXPECT_EQ(player.camera.target.x, player.position.x + 8.0f);
        EXPECT_EQ(player.camera.target.y, player.position.y + 8.0f);
        EXPECT_EQ(player.camera.zoom, 4.0f);
    }
}

// The keys that can step or change a tile count as in use whether held or
// just pressed; any other key, or none, leaves the player quiet.
TEST(PlayerKeys, KeysInUseAreExactlyThoseThatCanStepOrChangeATile)
{
    struct Case {
        int key;
        bool in_use;
    };
    const Case cases[] = {{KEY_W, true},   {KEY_A, true},    {KEY_S, true},     {KEY_D, true},
                          {KEY_UP, true},  {KEY_DOWN, true}, {KEY_LEFT, true},  {KEY_RIGHT, true},
                          {KEY_ONE, true}, {KEY_TWO, true},  {KEY_THREE, true}, {KEY_SPACE, true},
                          {KEY_Q, false},  {KEY_F1, false}};
    for (const Case& c : cases) {
        for (const bool held : {true, false}) {
            reset_scripted_input();
            (held ? scripted_input.down : scripted_input.pressed).insert(c.key);
            EXPECT_EQ(player_keys_in_use(), c.in_use)
                << "key " << c.key << (held ? " held" : " pressed");
        }
    }
    reset_scripted_input();
    EXPECT_FALSE(player_keys_in_use());
}
