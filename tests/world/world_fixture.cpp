// The world tests' game folder, their world and their reading of chunk files.
#include "tests/world/world_fixture.hpp"

#include "game/storage/folders.hpp"

#include <span>

// Prepares the states the world tests start from. Each SetUp here runs the base one first, since
// that enters the temporary game folder which the relative data/worlds paths depend on.
void InWorldFolders::SetUp()
{
    InGameFolder::SetUp();
    make_directory("data/worlds/test_world");
    make_directory("data/worlds/test_world/chunks");
}

void InNewWorld::SetUp()
{
    InGameFolder::SetUp();
    world = open_world_quietly();
}

World open_world(const std::string& name) { return create_world(name, TEST_SEED); }

World open_world_quietly(const std::string& name)
{
    testing::internal::CaptureStdout();
    World world = open_world(name);
    testing::internal::GetCapturedStdout();
    return world;
}

Chunk chunk_in_file(const std::string& path)
{
    const std::string bytes = read_file(path);
    Chunk chunk{};
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(decode_chunk(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), chunk))
        << path << " holds " << bytes.size() << " bytes";
    return chunk;
}
