// The line that says why the tile atlas could not be loaded: the reason as
// the working folder shows it, and the folder named so that no byte of its
// name acts on the terminal.
#include "game/game/atlas.hpp"
#include "harness/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

constexpr const char NOT_DRAWN[] = "; tiles and the player are not drawn";
constexpr const char WHERE_TO_START[] = " (run Tarvel in the folder that holds assets/, or start "
                                        "the installed game with tarvel)";

TEST(AtlasFailureLine, EachStateOfTheAssetsFolder_WhenTheAtlasIsMissing_ThenIsToldAsItIs)
{
    struct Case {
        const char* name;
        void (*make)(); // the working folder's state
        std::string reason;
    };
    const Case cases[] = {
        {"no assets folder", [] {},
         std::string("there is no assets folder") + NOT_DRAWN + WHERE_TO_START},
        {"assets a file", [] { write_file("assets", "x"); },
         std::string("assets is not a folder") + NOT_DRAWN},
        {"no atlas in it", [] { mkdir("assets", 0755); },
         std::string("No such file or directory") + NOT_DRAWN},
        {"atlas a folder",
         [] {
             mkdir("assets", 0755);
             mkdir("assets/tiles.png", 0755);
         },
         std::string("a directory, not a file") + NOT_DRAWN},
        {"atlas not a picture",
         [] {
             mkdir("assets", 0755);
             write_file("assets/tiles.png", "not a picture");
         },
         std::string("not a PNG picture the game can read") + NOT_DRAWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir = enter_temp_dir();
        c.make();
        EXPECT_EQ(atlas_failure_line("/home/p/game"),
                  "cannot load assets/tiles.png in /home/p/game: " + c.reason + "\n");
        remove_temp_dir(dir);
    }
}

TEST(AtlasFailureLine, FolderWithControlsInItsName_WhenNamed_ThenIsEscaped)
{
    TempDir dir = enter_temp_dir();
    EXPECT_EQ(atlas_failure_line("/tmp/x\x1b[2J\nforged: line"),
              std::string("cannot load assets/tiles.png in /tmp/x\\x1b[2J\\x0aforged: line: there "
                          "is no assets folder") +
                  NOT_DRAWN + WHERE_TO_START + "\n");
    // A folder whose name could not be had is named for what it is.
    EXPECT_EQ(atlas_failure_line(nullptr).rfind("cannot load assets/tiles.png in the current "
                                                "folder: there is no assets folder",
                                                0),
              0u);
    remove_temp_dir(dir);
}

} // namespace
