// The build's list of the libraries the window's backend opens itself, and
// the line that tells a player which package to install for a missing one.
#include "game/game/runtime_libraries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> entries(const std::vector<RuntimeLibrary>& libraries)
{
    std::vector<std::string> out;
    for (const RuntimeLibrary& library : libraries)
        out.push_back(library.file + "|" + library.package);
    return out;
}

TEST(RuntimeLibraries, TheBuildsList_WhenParsed_ThenGivesEachFileWithItsPackageInOrder)
{
    struct Case {
        const char* list;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", {}},
        {"libXcursor.so.1=libxcursor1", {"libXcursor.so.1|libxcursor1"}},
        {"libXcursor.so.1=libxcursor1 libXi.so.6=libxi6 libXext.so.6=libxext6",
         {"libXcursor.so.1|libxcursor1", "libXi.so.6|libxi6", "libXext.so.6|libxext6"}},
        // Half entries and stray blanks are left out, the rest kept.
        {"libXi.so.6= =libxi6 libXi.so.6  libXext.so.6=libxext6 ", {"libXext.so.6|libxext6"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(entries(parse_runtime_libraries(c.list)), c.expected) << "'" << c.list << "'";
}

TEST(MissingLibraryLine, ALibraryThatCannotBeLoaded_WhenTold_ThenNamesItWhyAndThePackage)
{
    const RuntimeLibrary cursor = {"libXcursor.so.1", "libxcursor1"};
    EXPECT_EQ(
        missing_library_line(
            cursor, "libXcursor.so.1: cannot open shared object file: No such file or directory"),
        "cannot open a window: the library libXcursor.so.1 cannot be loaded (libXcursor.so.1: "
        "cannot open shared object file: No such file or directory); install the package "
        "libxcursor1: sudo apt install libxcursor1\n");
    EXPECT_EQ(missing_library_line(cursor, ""),
              "cannot open a window: the library libXcursor.so.1 cannot be loaded; install the "
              "package libxcursor1: sudo apt install libxcursor1\n");
}

TEST(MissingLibraryLine, AReasonWithControlCharacters_WhenTold_ThenStaysOnItsOneLine)
{
    // dlerror names the file it tried, which LD_LIBRARY_PATH may lead anywhere.
    const std::string line =
        missing_library_line({"libXi.so.6", "libxi6"}, "/tmp/x\n\x1b[2Jforged: invalid ELF header");
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_NE(line.find("/tmp/x\\x0a\\x1b[2Jforged: invalid ELF header"), std::string::npos)
        << line;
}

} // namespace
