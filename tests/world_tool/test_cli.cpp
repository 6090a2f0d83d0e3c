// tarvel-world's command line as a table: help, version, the forms of -o,
// standard output, a folder given as output, and the bad command lines that
// end with status 2.
#include "tests/world_tool/world_tool_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct CliCase {
    std::vector<std::string> args; // "@" stands for the fixture's folder
    int status;
    const char* out_start; // start of standard output ("" for none expected)
    const char* err_start; // start of standard error ("" for none expected)
    const char* written;   // a file the run must have made in the folder, or ""
};

class WorldToolCli : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir = make_temp_dir();
        std::string world = make_fixture_world(dir.path, "world");
        save_fixture_chunk(world, generate_chunk(0, 0, 5761));
        std::filesystem::create_directory(dir.path + "/folder");
    }
    void TearDown() override { remove_temp_dir(dir); }

    TempDir dir;
};

TEST_F(WorldToolCli, EachCommandLine_WhenRun_ThenExitsAndAnswersAsListed)
{
    const std::vector<CliCase> cases = {
        {{"--version"}, 0, "tarvel-world 1.0.0\n", "", ""},
        {{"-V"}, 0, "tarvel-world 1.0.0\n", "", ""},
        {{"-h"}, 0, "Usage: tarvel-world COMMAND", "", ""},
        {{"help"}, 0, "Usage: tarvel-world COMMAND", "", ""},
        {{"help", "map"}, 0, "Usage: tarvel-world map [WORLD_DIR]", "", ""},
        {{"help", "backup"}, 0, "Usage: tarvel-world backup [WORLD_DIR]", "", ""},
        {{"help", "restore"}, 0, "Usage: tarvel-world restore ARCHIVE", "", ""},
        {{"restore", "--help"}, 0, "Usage: tarvel-world restore ARCHIVE", "", ""},
        {{"check", "-h"}, 0, "Usage: tarvel-world check", "", ""},
        // -o in each of its forms, and options after the world.
        {{"map", "world", "-omap1.png"}, 0, "map1.png: 1 chunk", "", "map1.png"},
        {{"map", "--output=map2.png", "world"}, 0, "map2.png: 1 chunk", "", "map2.png"},
        {{"backup", "world", "-oback.zip"}, 0, "back.zip: 1 chunk from world", "", "back.zip"},
        {{"backup", "--output", "back2.zip", "world"}, 0, "back2.zip: 1 chunk", "", "back2.zip"},
        // Standard output: the file itself there, the report on standard error.
        {{"map", "world", "-o", "-"}, 0, "\x89PNG", "standard output: 1 chunk, 128 x 128", ""},
        {{"backup", "world", "-o", "-"}, 0, "PK", "standard output: 1 chunk from world", ""},
        // A folder given as output.
        {{"map", "world", "-o", "folder"},
         2,
         "",
         "tarvel-world: cannot write folder: it is a folder; give a file name, e.g. -o "
         "folder/world-map.png\n",
         ""},
        {{"backup", "world", "-o", "folder/"},
         2,
         "",
         "tarvel-world: cannot write folder/: it is a folder; give a file name, e.g. -o "
         "folder/world.zip\n",
         ""},
        // Bad command lines.
        {{}, 2, "", "tarvel-world: a command is needed", ""},
        {{"fix"}, 2, "", "tarvel-world: unknown command 'fix'\nTry 'tarvel-world --help'.\n", ""},
        {{"--fast"}, 2, "", "tarvel-world: unknown option '--fast'", ""},
        {{"help", "fix"}, 2, "", "tarvel-world: no command 'fix' to help with", ""},
        {{"check", "--fast"},
         2,
         "",
         "tarvel-world: unknown option '--fast'\nTry 'tarvel-world check --help'.\n",
         ""},
        {{"check", "world", "world"}, 2, "", "tarvel-world: only one WORLD_DIR may be given", ""},
        {{"backup", "-x", "world"}, 2, "", "tarvel-world: unknown option '-x'", ""},
        {{"backup", "world", "-o"}, 2, "", "tarvel-world: option '-o' needs a value", ""},
        {{"backup", "world", "--output="},
         2,
         "",
         "tarvel-world: the output file name is empty",
         ""},
        {{"restore"}, 2, "", "tarvel-world: the ARCHIVE to restore from is needed", ""},
        {{"restore", "a.zip", "world", "more"},
         2,
         "",
         "tarvel-world: only one WORLD_DIR may be given, not also 'more'",
         ""},
        {{"restore", "a.zip", "--replace=yes"},
         2,
         "",
         "tarvel-world: option '--replace' takes no value",
         ""},
        {{"map", "world", "--all", "--area", "0,0,1,1"},
         2,
         "",
         "tarvel-world: --all and --area cannot be given together",
         ""},
        {{"map", "world", "--scale"}, 2, "", "tarvel-world: option '--scale' needs a value", ""},
    };
    for (const CliCase& cli : cases) {
        SCOPED_TRACE(::testing::PrintToString(cli.args));
        ToolRun run = run_world_tool(dir.path, cli.args);
        EXPECT_EQ(run.status, cli.status);
        EXPECT_EQ(run.out.rfind(cli.out_start, 0), 0u) << run.out.substr(0, 200);
        EXPECT_EQ(run.err.rfind(cli.err_start, 0), 0u) << run.err;
        if (!*cli.out_start) {
            EXPECT_EQ(run.out, "");
        }
        if (!*cli.err_start) {
            EXPECT_EQ(run.err, "");
        }
        if (*cli.written) {
            EXPECT_TRUE(file_exists(dir.path + "/" + cli.written));
        }
    }
    // Nothing was written into the folder given as output, nor a file "-".
    EXPECT_EQ(names_in(dir.path + "/folder"), std::vector<std::string>{});
    EXPECT_FALSE(file_exists(dir.path + "/-"));
}

} // namespace
