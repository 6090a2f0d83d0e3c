// The tile actions against a temporary world: collecting trees in every
// direction and across chunk borders, the tiles that do nothing, ATTACK,
// and laying bricks, each watched on disk and on the console.
#include "tests/player/player_world.hpp"
#include "tests/world/file_events.hpp"

namespace {

// Creation and modification show the temporary file being made and filled, the move shows it
// renamed into place. An empty result under this mask therefore means that no save was even begun.
constexpr uint32_t WRITES = IN_CREATE | IN_MODIFY | IN_MOVED_TO;

// The tile at (x, y) as its chunk file holds it.
Tile tile_on_disk(const World& world, int64_t x, int64_t y)
{
    const Vec2i chunk = world_pos_to_chunk_pos(vec2i_to_vec2({x, y}));
    const Vec2i local = get_local_chunk_pos(x, y);
    return chunk_in_file(chunk_file_path(world, chunk.x, chunk.y)).tiles[local.x][local.y];
}

// Names the file a write to this tile must replace. Chunks are 32 tiles wide and round down below
// zero: (10000, 9983) gives 312_311.chunk and (-3, 7) gives -1_0.chunk.
std::string file_name_of_tile(int64_t x, int64_t y)
{
    const Vec2i chunk = world_pos_to_chunk_pos(vec2i_to_vec2({x, y}));
    return std::to_string(chunk.x) + "_" + std::to_string(chunk.y) + ".chunk";
}

class TileActions : public PlayerWorld {
  protected:
    void SetUp() override
    {
        // The base goes first because CHUNKS_DIR is relative to the folder it enters. Whatever
        // creating the world writes comes before the watch and is not reported.
        PlayerWorld::SetUp();
        watch = watch_directory(CHUNKS_DIR);
    }
    void TearDown() override
    {
        // The watch ends while its directory still exists, since the base then removes the whole
        // folder.
        stop_watching(watch);
        PlayerWorld::TearDown();
    }
    // Chunk files put in place since the last call (each write goes to a
    // temporary file first and is renamed over the chunk file).
    std::vector<std::string> files_written() { return names_of(take_events(watch), IN_MOVED_TO); }
    // Every file created, written or put in place since the last call.
    std::vector<std::string> files_touched() { return names_of(take_events(watch), WRITES); }

    // Both helpers above drain this one watch, so calling either also discards what the other
    // would have reported. Call just one of them for each action under test.
    DirectoryWatch watch;
};

// The tree must be the player's direct neighbour in the given direction. The line is the whole
// expected console output, newline included.
struct TreeCase {
    const char* name;
    Vec2i player; // tile
    Direction direction;
    Vec2i tree;
    const char* line;
};

const TreeCase TREE_CASES[] = {
    {"Right",
     {10000, 10000},
     Direction::RIGHT,
     {10001, 10000},
     "Collected Tree from Vec2i{x = 10001, y = 10000}\n"},
    {"Left",
     {10000, 10000},
     Direction::LEFT,
     {9999, 10000},
     "Collected Tree from Vec2i{x = 9999, y = 10000}\n"},
    {"UpIsTheSmallerY",
     {10000, 10000},
     Direction::UP,
     {10000, 9999},
     "Collected Tree from Vec2i{x = 10000, y = 9999}\n"},
    {"Down",
     {10000, 10000},
     Direction::DOWN,
     {10000, 10001},
     "Collected Tree from Vec2i{x = 10000, y = 10001}\n"},
    {"NegativeCoordinate",
     {-4, 7},
     Direction::RIGHT,
     {-3, 7},
     "Collected Tree from Vec2i{x = -3, y = 7}\n"},
    {"LeftAcrossTheZeroBorder",
     {0, 0},
     Direction::LEFT,
     {-1, 0},
     "Collected Tree from Vec2i{x = -1, y = 0}\n"},
    {"UpAcrossAChunkBorder",
     {10000, 9984},
     Direction::UP,
     {10000, 9983},
     "Collected Tree from Vec2i{x = 10000, y = 9983}\n"},
};

// GoogleTest finds this by argument type and shows the case's name in messages instead of the
// struct's raw bytes.
void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.name; }

class TreeTable : public TileActions, public testing::WithParamInterface<TreeCase> {};

TEST_P(TreeTable, InteractTowardsATreeEmptiesItRewritesItsChunkAndPrintsOneLine)
{
    const TreeCase& c = GetParam();
    set_tile(world, tree_tile, c.tree.x, c.tree.y);
    place_player(c.player.x, c.player.y);
    // Discards the write made by planting the tree, so that the list checked below holds the
    // action's writes alone.
    files_written();

    testing::internal::CaptureStdout();
    // Called directly, so neither keys, mode nor cooldown play a part.
    handle_interact(c.direction, player, world);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);

    EXPECT_EQ(get_world_tile(world, c.tree.x, c.tree.y), nothing_tile);
    EXPECT_EQ(tile_on_disk(world, c.tree.x, c.tree.y), nothing_tile);
    // Equality with a one-element list demands a single save of a single chunk. In the cases that
    // cross a border it also shows that the player's own chunk was not rewritten.
    EXPECT_EQ(files_written(), std::vector<std::string>{file_name_of_tile(c.tree.x, c.tree.y)});
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Player, TreeTable, testing::ValuesIn(TREE_CASES),
                         [](const testing::TestParamInfo<TreeCase>& info) {
                             return std::string(info.param.name);
                         });

struct InertCase {
    const char* name;
    Tile tile;
};

// A tree's look with the flag off, and the flag on with nothing to do.
constexpr Tile LOOKS_LIKE_A_TREE{
    {0, 1}, {10, 60, 15, 255}, TileType::SOLID, 0, TileInteraction::TREE};
constexpr Tile INTERACTABLE_WITHOUT_INTERACTION{
    {0, 1}, {10, 60, 15, 255}, TileType::SOLID, 1, TileInteraction::NONE};

// The last two cases each carry one half of what makes a tree collectable, the kind or the flag,
// and show that neither is enough alone.
const InertCase INERT_CASES[] = {
    {"Grass", grass_tile},
    {"Water", water_tile},
    {"Bricks", bricks_tile},
    {"EmptyGround", nothing_tile},
    {"TreeLookNotInteractable", LOOKS_LIKE_A_TREE},
    {"InteractableWithNoInteraction", INTERACTABLE_WITHOUT_INTERACTION},
};

void PrintTo(const InertCase& c, std::ostream* out) { *out << c.name; }

class InertTable : public TileActions, public testing::WithParamInterface<InertCase> {};

TEST_P(InertTable, InteractTowardsAnythingButATreeChangesWritesAndPrintsNothing)
{
    const Tile tile = GetParam().tile;
    set_tile(world, tile, START_TILE + 1, START_TILE);
    // Placing the tile also loads its chunk, so a first save of generated terrain is drained here
    // too and can't be mistaken for the action's.
    files_written();

    testing::internal::CaptureStdout();
    handle_interact(Direction::RIGHT, player, world);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(get_world_tile(world, START_TILE + 1, START_TILE), tile);
    EXPECT_EQ(files_touched(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Player, InertTable, testing::ValuesIn(INERT_CASES),
                         [](const testing::TestParamInfo<InertCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TileActions, AttackTowardsATreeLeavesItAndWritesNothing)
{
    set_tile(world, tree_tile, START_TILE, START_TILE - 1);
    files_written();
    testing::internal::CaptureStdout();
    handle_attack(Direction::UP, player, world);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(get_world_tile(world, START_TILE, START_TILE - 1), tree_tile);
    EXPECT_EQ(tile_on_disk(world, START_TILE, START_TILE - 1), tree_tile);
    // Reading the file just above raises none of the watched events, so it doesn't disturb this
    // check.
    EXPECT_EQ(files_touched(), std::vector<std::string>{});
}

// ATTACK changes no tile, yet it still looks up the neighbour, and that lookup alone loads the
// chunk.
TEST_F(TileActions, AttackIntoAChunkNotLoadedBringsItIntoTheCache)
{
    place_player(10015, 10000); // local x 31: the right neighbour is in chunk 313
    handle_attack(Direction::RIGHT, player, world);
    EXPECT_EQ(world.chunks.count({313, 312}), 1u);
    EXPECT_TRUE(file_exists(chunk_file_path(world, 313, 312))); // generated, so written
}

// Each lay writes the chunk file; the second changes nothing the file
// lacks, so it writes the same bytes again in place, which costs no flush.
TEST_F(TileActions, BricksLaidTwiceOnOneTileWriteTheChunkBothTimes)
{
    get_world_tile(world, START_TILE, START_TILE); // the chunk is loaded (and written)
    files_written();
    scripted_input.pressed = {KEY_SPACE};
    testing::internal::CaptureStdout();
    player_update(player, world);
    EXPECT_EQ(files_written(), std::vector<std::string>{"312_312.chunk"});
    player_update(player, world);
    const std::vector<FileEvent> second = take_events(watch);
    EXPECT_EQ(rewritten_in_place(second), std::vector<std::string>{"312_312.chunk"});
    EXPECT_EQ(names_of(second, IN_MOVED_TO), std::vector<std::string>{});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(get_world_tile(world, START_TILE, START_TILE), bricks_tile);
    EXPECT_EQ(tile_on_disk(world, START_TILE, START_TILE), bricks_tile);
}

TEST_F(TileActions, NeighbourInEachDirectionIsTheCellTheActionsUse)
{
    // From (-1, 0) the four neighbours fall into chunks (-1, -1), (-1, 0) and (0, 0), so rounding
    // towards zero instead of down would pick wrong cells.
    place_player(-1, 0);
    const struct {
        Direction direction;
        Vec2i cell;
    } cases[] = {{Direction::UP, {-1, -1}},
                 {Direction::DOWN, {-1, 1}},
                 {Direction::LEFT, {-2, 0}},
                 {Direction::RIGHT, {0, 0}}};
    for (const auto& c : cases) {
        const NeighbourTile n = get_tile_in_direction(c.direction, player, world);
        EXPECT_EQ(n.cell, c.cell);
        // Addresses are compared, not values: the result must point at the world's own tile,
        // because a change made through a pointer to a copy would be lost.
        EXPECT_EQ(n.tile, &get_world_tile(world, c.cell.x, c.cell.y));
    }
}

} // namespace
