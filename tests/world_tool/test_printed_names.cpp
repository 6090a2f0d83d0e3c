// Names from the file system as tarvel-world prints them: a folder, file
// or link target may hold escape codes and newlines, which would clear the
// screen or forge lines of a report. Each command prints them escaped.
#include "tests/world_tool/world_tool_fixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace {

// Every line of the text, which must hold no terminal control but the
// newlines that end lines.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool has_control(const std::string& text)
{
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
    return false;
}

TEST(PrintedNames, NamesWithEscapeCodesAndNewlines_WhenPrintedByEachCommand_ThenAreEscaped)
{
    TempDir dir = make_temp_dir();
    const std::string name = "w\x1b[2J\nfake: 0 problems";
    const std::string shown = "w\\x1b[2J\\x0afake: 0 problems";
    const std::string world = make_fixture_world(dir.path, name);
    save_fixture_chunk(world, generate_chunk(0, 0, 5761));
    ASSERT_EQ(symlink("\x1b]0;title\a", (world + "/chunks/1_1.chunk").c_str()), 0);
    const std::string link_reason = "a symbolic link to '\\x1b]0;title\\x07'";

    ToolRun check = run_world_tool(dir.path, {"check", name});
    ToolRun backup = run_world_tool(dir.path, {"backup", name, "-o", "b\x1b[1m.zip"});
    ToolRun map = run_world_tool(dir.path, {"map", name, "-o", "m\x1b[1m.png"});
    ToolRun restore = run_world_tool(dir.path, {"restore", "b\x1b[1m.zip", "r\x1b[7m\r"});

    for (const ToolRun* run : {&check, &backup, &map, &restore}) {
        EXPECT_FALSE(has_control(run->out)) << run->out;
        EXPECT_FALSE(has_control(run->err)) << run->err;
    }
    EXPECT_EQ(lines_of(check.out),
              (std::vector<std::string>{shown + "/chunks/1_1.chunk: " + link_reason +
                                            ", which Tarvel never reads or writes through",
                                        shown + ": 1 chunk, 1024 tiles (nothing 684, grass 238, "
                                                "tree 58, bricks 0, water 44, other 0), 1 "
                                                "problem"}));
    EXPECT_EQ(backup.out, "b\\x1b[1m.zip: 1 chunk from " + shown + "\n");
    EXPECT_EQ(line_starting_with(backup.err, "tarvel-world: " + shown),
              "tarvel-world: " + shown + "/chunks/1_1.chunk: left out of the backup: " +
                  link_reason + ", which Tarvel never reads or writes through");
    EXPECT_EQ(map.out, "m\\x1b[1m.png: 2 chunks, 256 x 256 pixels at scale 4\n");
    EXPECT_EQ(map.err, "tarvel-world: " + shown + "/chunks/1_1.chunk: left out of the map: " +
                           link_reason + ", which Tarvel never reads or writes through\n");
    EXPECT_EQ(restore.out, "r\\x1b[7m\\x0d: 1 chunk restored from b\\x1b[1m.zip\n");
    remove_temp_dir(dir);
}

// A world folder of another script is named as it is, and what cannot be
// told apart from a control is escaped.
TEST(PrintedNames, NamesOfOtherScripts_WhenPrinted_ThenKeepTheirLettersAndLoseTheirControls)
{
    TempDir dir = make_temp_dir();
    struct Case {
        std::string name;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"Welt-\xc3\xbc\xe2\x82\xac", "Welt-\xc3\xbc\xe2\x82\xac"}, // ü and €
        {"left\xe2\x80\xaeright", "left\\xe2\\x80\\xaeright"},      // a turn of direction
        {"c1\xc2\x9b"
         "2J",
         "c1\\xc2\\x9b2J"},                 // the 8-bit escape
        {"half\xc3", "half\\xc3"},          // cut sequence
        {"long\xc0\xaf", "long\\xc0\\xaf"}, // overlong '/'
        {"back\\slash", "back\\x5cslash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        make_fixture_world(dir.path, c.name);

        ToolRun check = run_world_tool(dir.path, {"check", c.name});

        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.out.rfind(c.shown + ": 0 chunks", 0), 0u) << check.out;
    }
    remove_temp_dir(dir);
}

} // namespace
