// The world each command takes when it is named none: the one in the working
// folder, else the installed game's in the player's data folder (as the
// launcher keeps it), saying so; and an error naming both places when there
// is neither.
#include "tests/world_tool/world_tool_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr const char LOCAL[] = "data/worlds/test_world";

class DefaultWorld : public ::testing::Test {
  protected:
    void SetUp() override
    {
        for (const std::string& folder : {here, home, xdg})
            fs::create_directories(folder);
    }
    void TearDown() override { remove_temp_dir(dir); }

    // A world of one chunk, `x` telling the worlds apart in check's report.
    std::string make_world(const std::string& game_folder, int64_t x)
    {
        fs::create_directories(game_folder + "/data/worlds");
        std::string world = make_fixture_world(game_folder + "/data/worlds", "test_world");
        save_fixture_chunk(world, generate_chunk(x, 0, 5761));
        return world;
    }

    // The shell command that sets the player's folders for a run.
    std::string environment(const std::string& xdg_data_home = "") const
    {
        return "export HOME='" + home + "'" +
               (xdg_data_home.empty() ? "" : " XDG_DATA_HOME='" + xdg_data_home + "'");
    }

    TempDir dir = make_temp_dir();
    std::string here = dir.path + "/here"; // where the tool is started
    std::string home = dir.path + "/home";
    std::string xdg = dir.path + "/xdg";
    std::string home_game = home + "/.local/share/tarvel";
};

std::string note_for(const std::string& world)
{
    return "tarvel-world: no data/worlds/test_world here; using the installed game's world " +
           world + "\n";
}

TEST_F(DefaultWorld, NoneHere_WhenTheInstalledGameHasOne_ThenEachReadingCommandTakesItAndSaysSo)
{
    std::string world = make_world(home_game, 0);
    struct Case {
        std::vector<std::string> args;
        std::string made; // a file the command writes, relative to `here`
    };
    const Case cases[] = {
        {{"check"}, ""},
        {{"map", "-o", "map.png"}, "map.png"},
        {{"backup", "-o", "world.zip"}, "world.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ToolRun run = run_world_tool(here, c.args, environment());

        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.err.rfind(note_for(world), 0), 0u) << run.err;
        if (c.made.empty()) {
            EXPECT_EQ(run.out.rfind(world + ": 1 chunk, ", 0), 0u) << run.out;
        } else {
            EXPECT_TRUE(fs::is_regular_file(here + "/" + c.made)) << run.out << run.err;
        }
    }
    EXPECT_FALSE(fs::exists(here + "/data")) << "nothing is made here";
}

TEST_F(DefaultWorld, BothPlaces_WhenChosen_ThenTheWorldHereComesFirstAndXdgDataHomeBeforeHome)
{
    struct Case {
        const char* name;
        bool local;                // a world in the working folder
        std::string xdg_data_home; // as set for the run, "" for unset
        std::string expected;      // the world checked
        bool note;                 // the choice of the installed world is told
    };
    const std::string xdg_world = xdg + "/tarvel/" + LOCAL;
    const std::string home_world = home_game + "/" + LOCAL;
    const Case cases[] = {
        {"here first", true, "", LOCAL, false},
        {"here first, over XDG_DATA_HOME too", true, xdg, LOCAL, false},
        {"absolute XDG_DATA_HOME", false, xdg, xdg_world, true},
        {"relative XDG_DATA_HOME is ignored", false, "xdg", home_world, true},
        {"no XDG_DATA_HOME", false, "", home_world, true},
    };
    make_world(here, 1);
    make_world(xdg + "/tarvel", 2);
    make_world(home_game, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.local) fs::rename(here + "/data", dir.path + "/aside");

        ToolRun run = run_world_tool(here, {"check"}, environment(c.xdg_data_home));

        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out.rfind(c.expected + ": 1 chunk, ", 0), 0u) << run.out;
        EXPECT_EQ(run.err, c.note ? note_for(c.expected) : "");
        if (!c.local) fs::rename(dir.path + "/aside", here + "/data");
    }
}

TEST_F(DefaultWorld, NoWorldAnywhere_WhenANamelessCommandRuns_ThenTheErrorNamesBothPlaces)
{
    for (const char* command : {"check", "map", "backup"}) {
        SCOPED_TRACE(command);
        ToolRun run = run_world_tool(here, {command}, environment());

        // Not a bad command line: the command had no world to work on.
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("data/worlds/test_world"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("(" + home_game + "/" + LOCAL + ")"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(names_in(here), std::vector<std::string>{});
    EXPECT_EQ(names_in(home), std::vector<std::string>{});

    // Without a home there is only the one place to name.
    ToolRun homeless = run_world_tool(here, {"check"}, "unset HOME");
    EXPECT_EQ(homeless.status, 1);
    EXPECT_NE(homeless.err.find("cannot check data/worlds/test_world: no such folder here"),
              std::string::npos)
        << homeless.err;
}

// The home folder's name is the player's or anyone's who set HOME: what it
// holds of escape codes and newlines is printed escaped, in the note as in
// the error.
TEST_F(DefaultWorld, HomeWithControlsInItsName_WhenNamedInTheNoteOrTheError_ThenIsEscaped)
{
    const std::string hostile_home = dir.path + "/h\x1b[2J\nforged";
    const std::string shown_world = dir.path + "/h\\x1b[2J\\x0aforged/.local/share/tarvel/" + LOCAL;
    const std::string set_home = "export HOME='" + hostile_home + "'";
    fs::create_directories(hostile_home);

    ToolRun none = run_world_tool(here, {"check"}, set_home);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "tarvel-world: cannot check a world: there is none here (" +
                            std::string(LOCAL) + ") nor the installed game's (" + shown_world +
                            "); name the world's folder\n");

    make_world(hostile_home + "/.local/share/tarvel", 0);
    ToolRun taken = run_world_tool(here, {"check"}, set_home);
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.err, note_for(shown_world));
    EXPECT_EQ(taken.out.rfind(shown_world + ": 1 chunk, ", 0), 0u) << taken.out;
}

TEST_F(DefaultWorld, WorldNamed_WhenItIsMissing_ThenTheInstalledOneIsNeverTaken)
{
    make_world(home_game, 0);

    ToolRun run = run_world_tool(here, {"check", "nowhere"}, environment());

    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.find("installed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nowhere"), std::string::npos) << run.err;
}

TEST_F(DefaultWorld, Restore_WhenNoWorldIsHere_ThenGoesWhereTheInstalledGameWillFindIt)
{
    std::string source = make_three_chunk_world(dir.path, "source");
    ASSERT_EQ(run_world_tool(dir.path, {"backup", source, "-o", "b.zip"}).status, 0);
    const std::string archive = dir.path + "/b.zip";
    const std::string installed = home_game + "/" + LOCAL;

    // The launcher has made the game's folder; the world was lost.
    fs::create_directories(home_game);
    ToolRun run = run_world_tool(here, {"restore", archive}, environment());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, note_for(installed));
    EXPECT_EQ(folder_contents(installed), folder_contents(source));
    EXPECT_FALSE(fs::exists(here + "/data"));

    // Its world is there now, and is kept unless --replace is given.
    ToolRun again = run_world_tool(here, {"restore", archive}, environment());
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("not restored: " + installed + " already holds a world"),
              std::string::npos)
        << again.err;

    // A folder that holds a game's data/ is where the player means.
    fs::remove_all(home_game + "/data");
    fs::create_directories(here + "/data");
    ToolRun local = run_world_tool(here, {"restore", archive}, environment());
    EXPECT_EQ(local.status, 0) << local.err;
    EXPECT_EQ(local.err, "");
    EXPECT_EQ(folder_contents(here + "/" + LOCAL), folder_contents(source));
    EXPECT_FALSE(fs::exists(installed));
}

} // namespace
