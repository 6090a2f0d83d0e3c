// tarvel-world map on a small fixture world: the picture's size follows from
// the chunks' extent and the scale, and chosen pixels show the right things.
#include "tests/world_tool/world_tool_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr Rgba BACKGROUND{10, 80, 10, 255};
constexpr Rgba GRASS{50, 120, 25, 255};
constexpr Rgba BRICKS{140, 30, 10, 255};
constexpr Rgba MARK{255, 220, 0, 255};
constexpr Rgba BORDER{170, 170, 170, 255};

// The first tile of a generated chunk that equals the preset.
Vec2i find_local_tile(const Chunk& chunk, const Tile& preset)
{
    for (int lx = 0; lx < CHUNK_SIZE; ++lx)
        for (int ly = 0; ly < CHUNK_SIZE; ++ly)
            if (chunk.tiles[lx][ly] == preset) return Vec2i{lx, ly};
    ADD_FAILURE() << "no such tile in the chunk";
    return Vec2i{0, 0};
}

class WorldMap : public ::testing::Test {
  protected:
    // Chunks (-1, -1), (0, 0) and (1, 0): the picture spans chunks -1..1 by
    // -1..0, and chunks (0, -1), (1, -1) and (-1, 0) are unsaved. In chunk
    // (0, 0) a brick is laid on bare tile (0, 5) and one tree is collected.
    void SetUp() override
    {
        dir = make_temp_dir();
        Chunk origin = fixture_origin_chunk();
        collected_tree = find_local_tile(origin, tree_tile);
        set_chunk_tile(origin, nothing_tile, collected_tree.x, collected_tree.y);
        grass = find_local_tile(origin, grass_tile);
        world = make_three_chunk_world(dir.path, "world", origin);
    }
    void TearDown() override { remove_temp_dir(dir); }

    // Top-left pixel of world tile (x, y): the picture starts at tile (-32, -32).
    static uint32_t pixel_of(int64_t tile, int scale)
    {
        return static_cast<uint32_t>((tile + 32) * scale);
    }

    Picture draw(std::vector<std::string> extra)
    {
        std::vector<std::string> args = {"map", world, "-o", dir.path + "/map.png"};
        args.insert(args.end(), extra.begin(), extra.end());
        ToolRun run = run_world_tool(dir.path, args);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        return read_picture(dir.path + "/map.png");
    }

    TempDir dir;
    std::string world;
    Vec2i collected_tree; // local in chunk (0, 0), so also the world tile
    Vec2i grass;
};

TEST_F(WorldMap, ScaleGiven_WhenDrawn_ThenSizeIsChunkExtentTimesScale)
{
    for (int scale : {1, 2, 5}) {
        SCOPED_TRACE(scale);
        Picture picture = draw({"--scale", std::to_string(scale)});
        EXPECT_EQ(picture.width, 3u * 32 * scale);
        EXPECT_EQ(picture.height, 2u * 32 * scale);
    }
}

TEST_F(WorldMap, SmallWorld_WhenDrawnAtScaleThree_ThenTilesShowTheirTintsAndChangesAreMarked)
{
    const int s = 3;
    Picture picture = draw({"--scale=3"});
    ASSERT_EQ(picture.width, 3u * 32 * s);

    // Column x = 0 is always bare ground: the game's background colour.
    EXPECT_EQ(pixel_at(picture, pixel_of(0, s) + 1, pixel_of(3, s) + 1), BACKGROUND);
    EXPECT_EQ(pixel_at(picture, pixel_of(grass.x, s) + 1, pixel_of(grass.y, s) + 1), GRASS);
    // The brick: its tint inside a frame of the mark.
    EXPECT_EQ(pixel_at(picture, pixel_of(0, s) + 1, pixel_of(5, s) + 1), BRICKS);
    EXPECT_EQ(pixel_at(picture, pixel_of(0, s), pixel_of(5, s)), MARK);
    EXPECT_EQ(pixel_at(picture, pixel_of(0, s) + 2, pixel_of(5, s) + 1), MARK);
    // The collected tree: bare ground, framed too.
    uint32_t tree_x = pixel_of(collected_tree.x, s);
    uint32_t tree_y = pixel_of(collected_tree.y, s);
    EXPECT_EQ(pixel_at(picture, tree_x + 1, tree_y + 1), BACKGROUND);
    EXPECT_EQ(pixel_at(picture, tree_x, tree_y + 2), MARK);
    // Chunk (1, -1) was never saved: transparent.
    EXPECT_EQ(pixel_at(picture, pixel_of(40, s), pixel_of(-10, s)).a, 0);
    EXPECT_EQ(pixel_at(picture, pixel_of(-10, s), pixel_of(10, s)).a, 0);
}

TEST_F(WorldMap, ChangedTileAtScaleOne_WhenDrawn_ThenWholePixelIsMarked)
{
    Picture picture = draw({"--scale", "1"});

    EXPECT_EQ(pixel_at(picture, pixel_of(0, 1), pixel_of(5, 1)), MARK);
    EXPECT_EQ(pixel_at(picture, pixel_of(collected_tree.x, 1), pixel_of(collected_tree.y, 1)),
              MARK);
    EXPECT_EQ(pixel_at(picture, pixel_of(grass.x, 1), pixel_of(grass.y, 1)), GRASS);
}

TEST_F(WorldMap, OtherSeedGiven_WhenDrawn_ThenTilesUnlikeItsTerrainAreMarked)
{
    // Seed 0 generates bare ground everywhere, so every grass tile differs.
    Picture picture = draw({"--scale", "1", "--seed", "0"});

    EXPECT_EQ(pixel_at(picture, pixel_of(grass.x, 1), pixel_of(grass.y, 1)), MARK);
    EXPECT_EQ(pixel_at(picture, pixel_of(0, 1), pixel_of(3, 1)), BACKGROUND);
}

TEST_F(WorldMap, BordersAsked_WhenDrawn_ThenChunkEdgesAreDrawnAndInsidesAreNot)
{
    const int s = 2;
    Picture picture = draw({"--scale", "2", "--borders"});

    EXPECT_EQ(pixel_at(picture, pixel_of(0, s), pixel_of(3, s)), BORDER); // left edge of (0, 0)
    EXPECT_EQ(pixel_at(picture, pixel_of(3, s), pixel_of(0, s)), BORDER); // its top edge
    EXPECT_EQ(pixel_at(picture, pixel_of(3, s), pixel_of(31, s) + 1),
              BORDER); // bottom: nothing below
    EXPECT_EQ(pixel_at(picture, pixel_of(grass.x, s) + 1, pixel_of(grass.y, s) + 1),
              grass.x == 31 || grass.y == 31 ? BORDER : GRASS);
}

TEST_F(WorldMap, AreaGiven_WhenDrawn_ThenPictureSpansExactlyThatArea)
{
    // Corners in either order; chunk (1, 0) lies outside, chunk (0, -1)
    // inside but unsaved, and chunk (-2, -2) neither saved nor in the world.
    Picture picture = draw({"--scale", "1", "--area", "0,0,-2,-1"});

    ASSERT_EQ(picture.width, 3u * 32);
    ASSERT_EQ(picture.height, 2u * 32);
    EXPECT_EQ(pixel_at(picture, 64 + 0, 32 + 5), MARK); // the brick on tile (0, 5)
    EXPECT_EQ(pixel_at(picture, 64 + 0, 32 + 3), BACKGROUND);
    EXPECT_EQ(pixel_at(picture, 64 + 5, 5).a, 0);   // chunk (0, -1)
    EXPECT_EQ(pixel_at(picture, 5, 5).a, 0);        // chunk (-2, -1)
    EXPECT_EQ(pixel_at(picture, 32 + 5, 5).a, 255); // chunk (-1, -1)
}

TEST_F(WorldMap, NoOutputGiven_WhenDrawn_ThenWritesWorldMapInWorkingFolder)
{
    ToolRun run = run_world_tool(dir.path, {"map", world});

    EXPECT_EQ(run.status, 0) << run.err;
    Picture picture = read_picture(dir.path + "/world-map.png");
    EXPECT_EQ(picture.width, 3u * 32 * 4);
    EXPECT_EQ(picture.height, 2u * 32 * 4);
    EXPECT_EQ(run.out, "world-map.png: 3 chunks, 384 x 256 pixels at scale 4\n");
}

TEST_F(WorldMap, ShortChunkFile_WhenDrawn_ThenLeftOutAndNamedOnStandardError)
{
    std::string bad = world + "/chunks/-1_0.chunk";
    write_file(bad, "short");

    ToolRun run =
        run_world_tool(dir.path, {"map", world, "-o", dir.path + "/map.png", "--scale", "1"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "tarvel-world: " + bad + ": left out of the map: too short to hold a chunk\n");
    Picture picture = read_picture(dir.path + "/map.png");
    EXPECT_EQ(pixel_at(picture, pixel_of(-10, 1), pixel_of(10, 1)).a, 0);
}

TEST_F(WorldMap, ChunksFarApartAndNoScaleGiven_WhenDrawn_ThenTakesTheLargestScaleThatFits)
{
    // At scale 4 the picture would be 1024128 pixels tall, over the limit.
    std::string column = make_fixture_world(dir.path, "column");
    save_fixture_chunk(column, generate_chunk(0, 0, 5761));
    save_fixture_chunk(column, generate_chunk(0, 8000, 5761));

    ToolRun run = run_world_tool(dir.path, {"map", column, "--all", "-o", dir.path + "/map.png"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, dir.path + "/map.png: 2 chunks, 96 x 768096 pixels at scale 3\n");
    EXPECT_TRUE(file_exists(dir.path + "/map.png"));
}

TEST_F(WorldMap, FarChunk_WhenDrawn_ThenRefusesWithoutWritingAndKeepsOldPicture)
{
    save_fixture_chunk(world, generate_chunk(0, 40000, 5761));
    write_file(dir.path + "/map.png", "old picture");

    ToolRun run = run_world_tool(dir.path, {"map", world, "--all", "-o", dir.path + "/map.png"});

    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("would be too large"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("y -1 to 40000"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(dir.path + "/map.png"), "old picture");
}

TEST_F(WorldMap, OutputFolderMissing_WhenDrawn_ThenNamesTheFileAndReason)
{
    std::string target = dir.path + "/no/such/map.png";

    ToolRun run = run_world_tool(dir.path, {"map", world, "-o", target});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tarvel-world: cannot write " + target + ": No such file or directory\n");
}

TEST_F(WorldMap, BadOptions_WhenRun_ThenExitTwoWithReason)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"map", world, "--scale", "0"}, "tarvel-world: --scale wants a whole number from 1 to 16"},
        {{"map", world, "--scale", "2x"}, "tarvel-world: --scale wants"},
        {{"map", world, "--seed", "99999999999"}, "tarvel-world: --seed wants"},
        {{"map", world, "-o"}, "tarvel-world: option '-o' needs a value"},
        {{"map", world, "--borders=yes"}, "tarvel-world: option '--borders' takes no value"},
        {{"map", world, "--colour"}, "tarvel-world: unknown option '--colour'"},
        {{"map", world, "--area", "1,2,3"}, "tarvel-world: --area wants four whole numbers"},
        {{"map", world, "--area=1,2,3,4,5"}, "tarvel-world: --area wants four whole numbers"},
        {{"map", dir.path + "/nowhere"},
         "tarvel-world: cannot map " + dir.path + "/nowhere: No such"},
    };
    for (const auto& [args, start] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        ToolRun run = run_world_tool(dir.path, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
    }
    EXPECT_FALSE(file_exists(dir.path + "/world-map.png"));
}

TEST_F(WorldMap, WorldWithoutChunks_WhenDrawn_ThenSaysThereIsNothingToDraw)
{
    std::string empty = make_fixture_world(dir.path, "empty");

    ToolRun run = run_world_tool(dir.path, {"map", empty});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tarvel-world: " + empty +
                           "/chunks holds no chunk files; there is nothing "
                           "to draw\n");
}

} // namespace

namespace {

// The fixture's three chunks (a group: (-1, -1) touches (0, 0) at a corner),
// a pair that touches at a corner too, and the lone chunk the game's start
// leaves at (12, 12).
class WorldMapGroups : public WorldMap {
  protected:
    void SetUp() override
    {
        WorldMap::SetUp();
        for (Vec2i pos : {Vec2i{20, 0}, Vec2i{21, 1}, Vec2i{12, 12}})
            save_fixture_chunk(world, generate_chunk(pos.x, pos.y, 5761));
    }
};

TEST_F(WorldMapGroups, NoAreaGiven_WhenDrawn_ThenDrawsTheLargestGroupAndNamesTheRest)
{
    ToolRun run = run_world_tool(dir.path, {"map", world, "-o", dir.path + "/map.png"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "tarvel-world: drawing the largest group of neighbouring chunks, 3 of 6; 3 "
                       "chunks lie apart and are left out: (20, 0), (21, 1), (12, 12). --all "
                       "draws every chunk.\n");
    EXPECT_EQ(run.out, dir.path + "/map.png: 3 chunks, 384 x 256 pixels at scale 4\n");
    Picture picture = read_picture(dir.path + "/map.png");
    EXPECT_EQ(picture.width, 3u * 32 * 4);
    EXPECT_EQ(picture.height, 2u * 32 * 4);
}

TEST_F(WorldMapGroups, AllGiven_WhenDrawn_ThenSpansEveryChunkAndSaysNothingMore)
{
    ToolRun run =
        run_world_tool(dir.path, {"map", world, "--all", "--scale=1", "-o", dir.path + "/map.png"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Chunks x -1 to 21 and y -1 to 12.
    EXPECT_EQ(run.out, dir.path + "/map.png: 6 chunks, 736 x 448 pixels at scale 1\n");
}

// Chunks at the two ends of the 64-bit range are no neighbours: one step
// past the largest coordinate does not come back at the smallest.
TEST_F(WorldMap, ChunksAtTheEndsOfTheRange_WhenDrawnByDefault_ThenLieApartFromEachOther)
{
    std::string ends = make_fixture_world(dir.path, "ends");
    for (Vec2i pos :
         {Vec2i{0, 0}, Vec2i{1, 0}, Vec2i{INT64_MAX, INT64_MAX}, Vec2i{INT64_MIN, INT64_MIN}}) {
        Chunk chunk = generate_chunk(0, 0, 5761);
        chunk.pos = pos;
        save_fixture_chunk(ends, chunk);
    }

    ToolRun run = run_world_tool(dir.path, {"map", ends, "-o", dir.path + "/map.png"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "tarvel-world: drawing the largest group of neighbouring chunks, 2 of 4; 2 "
                       "chunks lie apart and are left out: (-9223372036854775808, "
                       "-9223372036854775808), (9223372036854775807, 9223372036854775807). --all "
                       "draws every chunk.\n");
    EXPECT_EQ(run.out, dir.path + "/map.png: 2 chunks, 256 x 128 pixels at scale 4\n");
}

// Eight chunks apart are all named; from the ninth on they are counted.
TEST_F(WorldMap, ChunksApart_WhenNamed_ThenEightAreListedAndTheRestCounted)
{
    struct Case {
        int apart;
        const char* tail; // the end of the list
    };
    for (const Case& c : {Case{8, "(70, 100). --all"}, Case{9, "(70, 100), and 1 more. --all"}}) {
        SCOPED_TRACE(c.apart);
        const std::string name = "apart" + std::to_string(c.apart);
        std::string apart = make_fixture_world(dir.path, name);
        for (int64_t x = 0; x < 3; ++x)
            for (int64_t y = 0; y < 3; ++y)
                save_fixture_chunk(apart, generate_chunk(x, y, 5761));
        for (int k = 0; k < c.apart; ++k)
            save_fixture_chunk(apart, generate_chunk(10 * k, 100, 5761));

        ToolRun run = run_world_tool(dir.path, {"map", apart, "-o", dir.path + "/map.png"});

        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(std::to_string(c.apart) +
                               " chunks lie apart and are left out: (0, 100), (10, 100), "),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.tail), std::string::npos) << run.err;
    }
}

TEST_F(WorldMap, TwoFarChunksAndAll_WhenDrawn_ThenTheTotalLimitRefusesAndSuggestsArea)
{
    // 7001 chunks square: under the side limit at scale 4 (896128 pixels),
    // but 800 billion pixels in all. The file size limit ends a run that
    // starts such a picture at once, instead of after hours.
    std::string far = make_fixture_world(dir.path, "far");
    save_fixture_chunk(far, generate_chunk(0, 0, 5761));
    save_fixture_chunk(far, generate_chunk(7000, 7000, 5761));

    ToolRun run = run_world_tool(dir.path, {"map", far, "--all", "-o", dir.path + "/map.png"},
                                 "ulimit -f 2048");

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("would be too large: its chunks span x 0 to 7000 and y 0 to 7000, "
                           "which at scale 1 is more than"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("; draw a part of it with --area X1,Y1,X2,Y2, or leave out --all"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(file_exists(dir.path + "/map.png"));
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"far", "world"}));
}

TEST_F(WorldMap, ScaleTooLargeForTheSideLimit_WhenDrawn_ThenSuggestsTheLargestScaleThatFits)
{
    // 1954 chunks wide: 1000448 pixels at scale 16; at 12, 750336 by 384
    // pixels, 288 million in all; at 11, 242 million.
    std::string row = make_fixture_world(dir.path, "row");
    save_fixture_chunk(row, generate_chunk(0, 0, 5761));
    save_fixture_chunk(row, generate_chunk(1953, 0, 5761));

    ToolRun run = run_world_tool(
        dir.path, {"map", row, "--all", "--scale", "16", "-o", dir.path + "/map.png"});

    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("at scale 16 is more than 1000000 pixels across"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("; try --scale 11\n"), std::string::npos) << run.err;
}

} // namespace
