// The real game in a real window: start-up, the window, and Esc.
#include "game/world/world.hpp"
#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"
#include "tests/e2e/e2e_world.hpp"
#include "tests/e2e/game_folder_test.hpp"
#include "tests/e2e/render_check.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs the game as a process of its own and judges it from outside, by its window, its output, its
// exit status and the files it leaves. The fixture's folder and process handle are shared by the
// helpers and test bodies here. What a test needs on disk is put there before the launch, and a
// key is tapped only after the window or the first play has been waited for. Chunk files are
// checked as raw bytes in one place and through the game's own decoder in others, so a change of
// the file format touches both.
struct StartupTest : GameFolderTest {};

// stat follows symbolic links, so a link to a directory counts as one; a missing path gives false.
bool is_dir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST_F(StartupTest, FreshFolderOpensWindowMakesDataAndEscQuitsCleanly)
{
    game = start_game_process(work);
    ASSERT_TRUE(wait_for_window(game)) << read_stderr(game);
    int width = 0, height = 0;
    window_size(game, width, height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    // Looked at while the game still runs, so both folders must exist by the time its window is
    // found.
    EXPECT_TRUE(is_dir(work + "/data"));
    EXPECT_TRUE(is_dir(work + "/data/worlds"));

    sleep_ms(300); // a few frames
    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(game, 10.0)) << "the game did not end after Esc";
    // exit_status is a raw wait status: WEXITSTATUS means something only once WIFEXITED holds,
    // hence the ASSERT before it.
    ASSERT_TRUE(WIFEXITED(game.exit_status)) << "status " << game.exit_status;
    EXPECT_EQ(WEXITSTATUS(game.exit_status), 0) << read_stderr(game);
}

// What docks and window switchers read to tie the window to the menu entry
// (whose StartupWMClass the package test holds to the same name) and to
// show the game's icon: the player on grass, as the atlas draws both,
// 4 times enlarged.
TEST_F(StartupTest, WindowGivesTheDesktopItsNamesAndTheIconDrawnFromTheAtlas)
{
    const Atlas atlas = load_atlas();
    ASSERT_GT(atlas.width, 0);
    game = start_game_process(work);
    std::string why;
    ASSERT_TRUE(wait_for_play(game, why)) << why << "\n" << read_stderr(game);
    const WindowClass names = window_class(game);
    EXPECT_EQ(names.instance, "tarvel");
    EXPECT_EQ(names.name, "Tarvel");

    const WindowIcon icon = window_icon(game);
    // The size has to be exact before the loop: x / 4 turns 0..63 into texels 0..15, and a larger
    // icon would read on into the neighbouring atlas cells.
    ASSERT_EQ(icon.width, 64);
    ASSERT_EQ(icon.height, 64);
    // Wrong pixels are counted, so a bad icon gives one failure instead of up to 4096.
    int wrong = 0;
    for (int y = 0; y < icon.height; ++y) {
        for (int x = 0; x < icon.width; ++x) {
            const int u = x / 4, v = y / 4;
            Rgb want = over({0, 0, 0}, atlas, grass_tile.atlas_pos.x * TILE_SIZE + u,
                            grass_tile.atlas_pos.y * TILE_SIZE + v, grass_tile.color);
            // The order matters: grass goes over black first, then the player over that result, so
            // grass shows through where the player's picture is transparent.
            want = over(want, atlas, PLAYER_CELL.x * TILE_SIZE + u, PLAYER_CELL.y * TILE_SIZE + v,
                        PLAYER_TINT);
            const uint32_t p = icon.argb[static_cast<size_t>(y) * icon.width + x];
            const Rgb got = {static_cast<int>(p >> 16 & 0xff), static_cast<int>(p >> 8 & 0xff),
                             static_cast<int>(p & 0xff)};
            // The top byte is alpha, and it must be full even where the colours match.
            if (!near(got, want) || p >> 24 != 0xff) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels of the window's icon unlike the player on grass";
}

TEST_F(StartupTest, DataAsSymlinkToDirectoryIsKept)
{
    ASSERT_EQ(mkdir((dir.path + "/elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir.path + "/elsewhere").c_str(), (work + "/data").c_str()), 0);
    game = start_game_process(work);
    ASSERT_TRUE(wait_for_window(game)) << read_stderr(game);
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report a directory whether or not
    // the link survived.
    ASSERT_EQ(lstat((work + "/data").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "data was replaced";
    EXPECT_TRUE(is_dir(dir.path + "/elsewhere/worlds"));
    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(game, 10.0));
    EXPECT_TRUE(WIFEXITED(game.exit_status) && WEXITSTATUS(game.exit_status) == 0);
}

// Offset of local cell (lx, ly)'s record in a chunk file.
size_t tile_record(int lx, int ly) { return 16 + 23 * (32 * lx + ly); }

// Counts only lines equal to the wanted text as a whole; a line that merely contains it adds
// nothing.
int count_lines(const std::vector<std::string>& lines, const std::string& wanted)
{
    int n = 0;
    for (const std::string& line : lines)
        n += line == wanted;
    return n;
}

TEST_F(StartupTest, FirstStartNotesMissingWorldOnceAndWritesStartTree)
{
    const std::string tree_chunk = work + "/data/worlds/test_world/chunks/12_12.chunk";
    // Both runs use the same folder, so the second finds the world the first one made and must not
    // print the note again.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        game = start_game_process(work);
        ASSERT_TRUE(wait_for_window(game)) << read_stderr(game);
        sleep_ms(300);
        tap_key("Escape");
        ASSERT_TRUE(wait_for_exit(game, 10.0));
        EXPECT_TRUE(WIFEXITED(game.exit_status) && WEXITSTATUS(game.exit_status) == 0);

        const int notes =
            count_lines(game_output_lines(game), "Data dir: data/worlds/test_world does not exist");
        EXPECT_EQ(notes, run == 1 ? 1 : 0);
        const std::string bytes = read_file(tree_chunk);
        // 16 bytes of header and 32 * 32 records of 23 bytes: 16 + 23552 = 23568. The ASSERT also
        // keeps substr below within the string.
        ASSERT_EQ(bytes.size(), 23568u);
        // Local cell (16, 16) of chunk 12_12 is world tile 12 * 32 + 16 = 400 on both axes; its
        // record starts at 16 + 23 * 528 = 12160. The expected string is given its length because
        // it begins with zero bytes, at which a plain literal would end.
        const std::string record = bytes.substr(tile_record(16, 16), 23);
        // atlas (0, 1), tint (10, 60, 15, 255), SOLID, interactable, TREE
        const std::string tree("\0\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0\x0a\x3c\x0f\xff\1\1\1", 23);
        EXPECT_EQ(record, tree);
        EXPECT_EQ(read_stderr(game).find("cannot"), std::string::npos) << read_stderr(game);
        // Drops the ended run's state before the next pass starts another process.
        game = GameProcess{};
    }
}

TEST_F(StartupTest, CollectedStartTreeGrowsBackAtNextStart)
{
    // A world in which tile (400, 400) was emptied by an earlier run.
    const std::string chunks = work + "/data/worlds/test_world/chunks";
    // The game has not run yet, so the world's folders must be made here before the chunk can be
    // written.
    ASSERT_EQ(system(("mkdir -p " + chunks).c_str()), 0);
    Chunk chunk = generate_chunk(12, 12, 5761);
    set_chunk_tile(chunk, nothing_tile, 16, 16);
    ChunkImage image;
    encode_chunk(chunk, image);
    write_file(chunks + "/12_12.chunk", std::string(image.begin(), image.end()));

    game = start_game_process(work);
    ASSERT_TRUE(wait_for_window(game)) << read_stderr(game);
    sleep_ms(300);
    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(game, 10.0));
    Chunk reread{};
    const std::string bytes = read_file(chunks + "/12_12.chunk");
    ASSERT_TRUE(
        decode_chunk({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, reread));
    // Read after the exit, so this is what the run left on disk: the emptied tile holds the tree
    // again.
    EXPECT_TRUE(reread.tiles[16][16] == tree_tile);
}

// Started from a folder without assets/ (the home folder of a desktop
// launcher, say) the game plays without pictures: its window, one line
// naming the atlas and the folder, a world that takes changes, Esc. It makes
// nothing there beyond the world it always makes.
TEST_F(StartupTest, FolderWithoutAssetsPlaysOnSaysSoOnceAndMakesOnlyItsWorld)
{
    const std::string elsewhere = dir.path + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    // Resolves any links in the temporary path, as the expected line names the real folder. With a
    // null second argument realpath allocates the result, which is freed once it has been copied
    // into the line.
    char* folder = realpath(elsewhere.c_str(), nullptr);
    ASSERT_NE(folder, nullptr);
    const std::string line = std::string("cannot load assets/tiles.png in ") + folder +
                             ": there is no assets folder; tiles and the player are not drawn "
                             "(run Tarvel in the folder that holds assets/, or start the "
                             "installed game with tarvel)\n";
    std::free(folder);

    game = start_game_with(elsewhere, {});
    ASSERT_TRUE(wait_for_window(game)) << read_stderr(game);
    int width = 0, height = 0;
    window_size(game, width, height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    EXPECT_TRUE(wait_for_stderr(game, line)) << read_stderr(game);

    // Space lays bricks on the start tile, and they reach the disk at once.
    const std::string start_chunk = elsewhere + "/" + CHUNKS_DIR + "/312_312.chunk";
    bool laid = false;
    // Taps again until the bricks are on disk, since one tap may come too early; it gives up after
    // 40 tries or when the game ends.
    for (int attempt = 0; attempt < 40 && !laid && is_running(game); ++attempt) {
        tap_key("space", 40);
        sleep_ms(60);
        const StoredChunk stored = read_stored_chunk(start_chunk);
        // whole is tested first, so the tiles of a file that is missing or incomplete are not
        // looked at.
        laid = stored.whole && stored.chunk.tiles[16][16] == bricks_tile;
    }
    EXPECT_TRUE(laid) << read_stderr(game);
    ASSERT_TRUE(is_running(game)) << "status " << game.exit_status << "\n" << read_stderr(game);

    tap_key("Escape");
    ASSERT_TRUE(wait_for_exit(game, 10.0)) << "the game did not end after Esc";
    ASSERT_TRUE(WIFEXITED(game.exit_status)) << "status " << game.exit_status;
    EXPECT_EQ(WEXITSTATUS(game.exit_status), 0) << read_stderr(game);
    const std::string said = read_stderr(game);
    // The first and last "cannot" being at one position means there is just one. Both searches
    // would also agree on finding none, which the wait for the line above rules out.
    EXPECT_EQ(said.find("cannot"), said.rfind("cannot")) << "more than one line:\n" << said;

    // data/worlds/test_world with its record of changes, its chunks folder
    // and the chunk files in it: nothing else.
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(elsewhere)) {
        const std::string path = entry.path().lexically_relative(elsewhere).string();
        Vec2i pos;
        // Chunk files are skipped only directly inside the chunks folder and only if their name
        // parses as a chunk's; a stray file there still lands in the list.
        if (entry.path().parent_path() == start_chunk.substr(0, start_chunk.rfind('/')) &&
            parse_chunk_name(entry.path().filename().string(), pos) && entry.is_regular_file())
            continue;
        made.push_back(path);
    }
    // Directory iteration has no fixed order, so the paths are sorted to match the list below.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made,
              (std::vector<std::string>{"data", "data/worlds", "data/worlds/test_world",
                                        "data/worlds/test_world/changes.record", CHUNKS_DIR}));
}

} // namespace
