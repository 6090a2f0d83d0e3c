// The Debian package as a player gets it: the .deb this build makes, checked
// by Debian's own tools and unpacked into a scratch root; its launcher run
// from an unrelated folder with a scratch HOME, first with a stand-in game
// that reports what it was given, then with the real game under Xvfb.
//
// With TARVEL_INSTALLED_PACKAGE set (the autopkgtest, debian/tests), the
// package installed on this system is tested instead: its files, as dpkg
// lists them, are copied into the scratch root, and what only a .deb has
// (its name, lintian on it) is skipped.
#include "game/tiles/tiles.hpp"
#include "game/world/world.hpp"
#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"
#include "tests/e2e/e2e_world.hpp"
#include "tests/e2e/render_check.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef TARVEL_PACKAGE_DEB_DIR
#error "TARVEL_PACKAGE_DEB_DIR must name the folder the package is made in"
#endif

namespace fs = std::filesystem;

namespace {

// Unpacks the built package into a scratch root for each test and checks its files, its control
// data and its launcher there. Every command goes through start, which forks and redirects its
// output to files, and mostly through run, which waits and reads those files back. The launcher
// tests first put a shell script in the game's place, so that its printed report shows where and
// how the launcher ran it. InstalledGame keeps the real program and plays it twice, moving the
// installation in between. Each test works in a temporary folder of its own, with HOME inside it.
constexpr const char LAUNCHER[] = "/usr/games/tarvel";
// These paths start with a slash and are appended to the scratch root, as in root + GAME.
constexpr const char GAME[] = "/usr/lib/games/tarvel/tarvel";
constexpr const char ASSETS[] = "/usr/share/games/tarvel/assets";
constexpr const char DESKTOP_ENTRY[] = "/usr/share/applications/" TARVEL_APP_ID ".desktop";
constexpr const char METAINFO[] = "/usr/share/metainfo/" TARVEL_APP_ID ".metainfo.xml";
// 16 has to stay first: the icon test keeps that picture and compares every larger one with it.
constexpr int ICON_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256};

// What a command did, its output captured whole.
struct Ran {
    // Stays -1 when the fork failed or the command ran out of time.
    int status = -1; // as from waitpid
    std::string out;
    std::string err;
};

// Gives -1 for a command ended by a signal and for the initial status of -1, whose low bits do not
// read as a normal exit. No expected exit code equals it.
int exit_code(const Ran& ran) { return WIFEXITED(ran.status) ? WEXITSTATUS(ran.status) : -1; }

// Changes to the environment of a started program: "NAME=value" sets,
// a bare "NAME" removes.
using Environment = std::vector<std::string>;

// Runs in the child only, so the test program's own environment stays as it was. Changes apply in
// order and a later one wins, which lets a case override the defaults that launch puts first.
// "NAME=" sets an empty value, which differs from removing the name.
void apply(const Environment& environment)
{
    for (const std::string& change : environment) {
        const size_t equals = change.find('=');
        if (equals == std::string::npos)
            unsetenv(change.c_str());
        else
            setenv(change.substr(0, equals).c_str(), change.c_str() + equals + 1, 1);
    }
}

// Starts argv in cwd with its output going to files beside each other under
// `base`; the child ends with the test program.
pid_t start(const std::vector<std::string>& argv, const std::string& cwd,
            const Environment& environment, const std::string& base)
{
    // The parent gets the pid, or -1 when the fork failed, and has to wait for the child itself.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int out = open((base + ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((base + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    // Standard error is not redirected yet, so this failure shows only as status 126.
    if (out < 0 || err < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    dup2(in, STDIN_FILENO);
    // Must come before execvp, which looks the program up in the PATH set here.
    apply(environment);
    std::vector<char*> args;
    // The pointers borrow from argv, which stays alive until the exec replaces this process.
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // 127 is what a shell returns for a command it cannot find; describe turns it into a hint
    // about missing tools.
    _exit(127);
}

// Runs a command to its end and returns its status and output. Each call needs an output_base of
// its own, because start truncates the files under that name.
Ran run(const std::vector<std::string>& argv, const std::string& cwd,
        const std::string& output_base, const Environment& environment = {})
{
    Ran ran;
    const pid_t pid = start(argv, cwd, environment, output_base);
    if (pid < 0) return ran;
    // A command that hangs is ended after two minutes, and reads as failed.
    GameProcess command;
    // Only the pid is filled in: this borrows the harness's way of waiting for a process with a
    // time limit.
    command.pid = pid;
    const bool ended = wait_for_exit(command, 120.0);
    kill_game(command, SIGKILL);
    ran.status = ended ? command.exit_status : -1;
    // Read only after the command has ended, so that its output is complete.
    ran.out = read_file(output_base + ".stdout");
    ran.err = read_file(output_base + ".stderr");
    return ran;
}

std::string describe(const Ran& ran)
{
    const std::string missing =
        exit_code(ran) == 127 ? " (not installed? scripts/setup test installs the tools)" : "";
    return "status " + std::to_string(ran.status) + missing + "\n--- stdout\n" + ran.out +
           "--- stderr\n" + ran.err;
}

// Whether the package installed on this system is the one tested.
bool testing_installed_package()
{
    const char* installed = std::getenv("TARVEL_INSTALLED_PACKAGE");
    return installed && *installed;
}

// The package the fixture made, or why there is none.
std::string find_package(std::string& problem)
{
    std::vector<std::string> found;
    std::error_code error;
    // With the error code, a missing folder yields an empty walk instead of an exception and is
    // reported as 0 packages.
    for (const auto& entry : fs::directory_iterator(TARVEL_PACKAGE_DEB_DIR, error))
        if (entry.path().filename().string().starts_with("tarvel_" TARVEL_VERSION "_") &&
            entry.path().extension() == ".deb")
            found.push_back(entry.path());
    // Several matches are refused as well, since nothing here tells which of them belongs to this
    // build.
    if (found.size() == 1) return found[0];
    problem = std::to_string(found.size()) + " packages of version " TARVEL_VERSION
                                             " in " TARVEL_PACKAGE_DEB_DIR
                                             " (run 'ctest -R package_deb' to make it)";
    return "";
}

// The value of a key of the installed menu entry; empty when it has none.
std::string desktop_entry_value(const std::string& root, const std::string& key)
{
    std::istringstream entry(read_file(root + DESKTOP_ENTRY));
    for (std::string line; std::getline(entry, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

const uint8_t* pixel(const RgbaPicture& picture, int x, int y)
{
    // Four bytes per pixel, row by row: (3,2) in a picture 16 wide starts at byte (2 * 16 + 3) * 4
    // = 140. There is no bounds check, so callers compare the picture's size first.
    return &picture.rgba[(static_cast<size_t>(y) * picture.width + x) * 4];
}

struct InstalledPackage : ::testing::Test {
    TempDir dir = make_temp_dir();
    std::string deb;
    std::string root = dir.path + "/root";           // the package unpacked
    std::string home = dir.path + "/home";           // the player's HOME
    std::string elsewhere = dir.path + "/elsewhere"; // where the launcher is started
    std::string game_folder = home + "/.local/share/tarvel";
    int runs = 0;

    void SetUp() override
    {
        for (const std::string& d : {root, home, elsewhere})
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
        if (testing_installed_package()) {
            copy_installed_package();
            return;
        }
        std::string problem;
        deb = find_package(problem);
        ASSERT_FALSE(deb.empty()) << problem;
        const Ran unpacked = run({"dpkg", "-x", deb, root}, dir.path, output_base());
        ASSERT_EQ(exit_code(unpacked), 0) << describe(unpacked);
    }

    // The installed package's files, as dpkg lists them, copied with their
    // rights into the scratch root, as dpkg -x would unpack them.
    void copy_installed_package()
    {
        const Ran listed = run({"dpkg-query", "-L", "tarvel"}, dir.path, output_base());
        ASSERT_EQ(exit_code(listed), 0) << describe(listed);
        std::istringstream paths(listed.out);
        for (std::string path; std::getline(paths, path);) {
            if (path.empty() || path == "/.") continue;
            const fs::file_status status = fs::symlink_status(path);
            const std::string copy = root + path;
            std::error_code error;
            if (fs::is_directory(status)) {
                fs::create_directories(copy, error);
            } else {
                fs::create_directories(fs::path(copy).parent_path(), error);
                if (fs::is_symlink(status))
                    fs::copy_symlink(path, copy, error);
                else if (fs::is_regular_file(status))
                    fs::copy_file(path, copy, error);
            }
            ASSERT_FALSE(error) << "copying " << path << ": " << error.message();
        }
    }

    // A field of the package's control data.
    std::string field(const std::string& name)
    {
        const Ran ran = testing_installed_package()
                            ? run({"dpkg-query", "-W", "-f=${" + name + "}\\n", "tarvel"}, dir.path,
                                  output_base())
                            : run({"dpkg-deb", "--field", deb, name}, dir.path, output_base());
        return ran.out.substr(0, ran.out.find('\n'));
    }
    void TearDown() override { remove_temp_dir(dir); }

    // Each run's output in files of its own, outside the folders it may touch.
    std::string output_base() { return dir.path + "/run-" + std::to_string(++runs); }

    // The launcher of the unpacked package, started from `elsewhere` with
    // the scratch HOME and no XDG_DATA_HOME unless the case says otherwise.
    Ran launch(const std::vector<std::string>& arguments, const Environment& extra = {})
    {
        std::vector<std::string> argv = {root + LAUNCHER};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The bare XDG_DATA_HOME removes the variable, so that a value from the tester's own
        // session cannot move the game's folder. The case's changes come after these and win.
        Environment environment = {"HOME=" + home, "XDG_DATA_HOME"};
        environment.insert(environment.end(), extra.begin(), extra.end());
        return run(argv, elsewhere, output_base(), environment);
    }

    // Puts a stand-in for the game in the unpacked package, which prints
    // where it runs, where its assets lead and what it was given.
    void replace_game_with_reporter()
    {
        const std::string game = root + GAME;
        // pwd -P resolves links, which is why the tests compare with a canonical path. readlink
        // prints the link's own text, while the test for tiles.png follows the link, so the two
        // lines together show that it is named as expected and leads somewhere.
        write_file(game, "#!/bin/sh\n"
                         "echo \"folder: $(pwd -P)\"\n"
                         "echo \"assets: $(readlink assets || echo '(not a link)')\"\n"
                         "if [ -f assets/tiles.png ]; then echo 'atlas: found'; fi\n"
                         "echo \"arguments: $#\"\n");
        // The launcher can start the script only if it is executable, so the mode is set here
        // explicitly.
        ASSERT_EQ(chmod(game.c_str(), 0755), 0);
    }

    // Worked out from root at each call, so that it follows when a test moves the installation.
    // canonical throws when the folder does not exist.
    std::string installed_assets() const { return fs::canonical(root + ASSETS).string(); }
};

TEST_F(InstalledPackage, PassesLintian)
{
    if (testing_installed_package()) GTEST_SKIP() << "lintian checks a .deb, not what is installed";
    const Ran lintian = run(
        {"lintian", "--display-info", "--display-experimental", "--fail-on", "error,warning", deb},
        dir.path, output_base());
    EXPECT_EQ(exit_code(lintian), 0) << describe(lintian);
}

TEST_F(InstalledPackage, PassesTheDesktopEntryAndAppStreamValidators)
{
    const Ran desktop =
        run({"desktop-file-validate", root + DESKTOP_ENTRY}, dir.path, output_base());
    EXPECT_EQ(exit_code(desktop), 0) << describe(desktop);
    EXPECT_EQ(desktop.out + desktop.err, "");
    // Strict, as scripts/package runs it: a warning fails, and so does any
    // lesser remark.
    const Ran appstream = run({"appstreamcli", "validate", "--no-net", "--strict", root + METAINFO},
                              dir.path, output_base());
    EXPECT_EQ(exit_code(appstream), 0) << describe(appstream);
}

TEST_F(InstalledPackage, IsNamedAfterVersionAndArchitectureAndDependsOnSharedLibrariesOnly)
{
    if (!testing_installed_package()) {
        const Ran arch = run({"dpkg", "--print-architecture"}, dir.path, output_base());
        ASSERT_EQ(exit_code(arch), 0) << describe(arch);
        EXPECT_EQ(fs::path(deb).filename().string(),
                  "tarvel_" TARVEL_VERSION "_" + arch.out.substr(0, arch.out.find('\n')) + ".deb");
    }
    EXPECT_EQ(field("Package"), "tarvel");
    // Debian's own build adds its revision.
    EXPECT_EQ(field("Version").rfind(TARVEL_VERSION, 0), 0u) << field("Version");
    EXPECT_EQ(field("Section"), "games");
    const std::string depends = field("Depends");
    for (const char* library : {"libc6", "libstdc++6", "libpng16-16", "libx11-6"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    // And those that raylib opens itself at run time, which no link shows.
    std::istringstream opened(TARVEL_RUNTIME_PACKAGES);
    for (std::string package; opened >> package;)
        EXPECT_NE((", " + depends + ",").find(", " + package + ","), std::string::npos)
            << package << " in " << depends;
    // A raylib linked in: no package of it is needed, nor exists in Debian
    // 12; Built-Using names the source that was linked in. Debian's own
    // build takes its shared raylib.
    if (!std::string(TARVEL_BUILT_USING).empty()) {
        EXPECT_EQ(depends.find("raylib"), std::string::npos) << depends;
    }
    EXPECT_EQ(field("Built-Using"), TARVEL_BUILT_USING);
}

// Each licence a Files paragraph names ("A OR B", "A AND B") has its text in
// a License paragraph of its own, and raylib's bundled libraries are listed.
TEST_F(InstalledPackage, CopyrightIsMachineReadableWithEveryLicenceItNamesSpelledOut)
{
    const std::string text = read_file(root + "/usr/share/doc/tarvel/copyright");
    // rfind from position 0 can match only at the very start, so this asks whether the text begins
    // with the format line.
    ASSERT_EQ(
        text.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/", 0),
        0u);
    std::vector<std::string> used;
    std::vector<std::string> defined;
    std::vector<std::string> files;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\n\n", start);
        // The last paragraph need not end in a blank line. start then lands past the end of the
        // text, which ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string paragraph = text.substr(start, end - start);
        start = end + 2;
        // Returns the rest of a field's first line, or nothing if the paragraph lacks the field.
        // The name counts only at the start of the paragraph or of a line, so the same words
        // within a licence text are not taken for a field.
        auto value = [&](const std::string& name) -> std::string {
            const size_t at =
                paragraph.rfind(name + ": ", 0) == 0 ? 0 : paragraph.find("\n" + name + ": ");
            if (at == std::string::npos) return "";
            const size_t from = paragraph.find(": ", at) + 2;
            return paragraph.substr(from, paragraph.find('\n', from) - from);
        };
        const std::string license = value("License");
        // Skips paragraphs without a licence, such as a header that names none.
        if (license.empty()) continue;
        if (value("Files").empty()) {
            defined.push_back(license);
            // Continuation lines begin with a space, so a paragraph without one only names the
            // licence.
            EXPECT_NE(paragraph.find("\n "), std::string::npos) << license << " has no text";
            continue;
        }
        files.push_back(value("Files"));
        std::string names = license;
        // Turns an expression into bare names: "(A OR B) AND C" becomes " A B  C", read below as
        // A, B and C. The inner loop ends because the space put in contains none of the words
        // searched for.
        for (const char* word : {"(", ")", " OR ", " AND "}) {
            for (size_t at; (at = names.find(word)) != std::string::npos;)
                names.replace(at, std::strlen(word), " ");
        }
        std::istringstream words(names);
        for (std::string name; words >> name;)
            used.push_back(name);
    }
    // Checked only after the whole file has been read, because a licence may be used before the
    // paragraph that defines it.
    for (const std::string& name : used)
        EXPECT_NE(std::find(defined.begin(), defined.end(), name), defined.end())
            << "no text for " << name;
    if (!std::string(TARVEL_BUILT_USING).empty()) {
        // Each entry has to equal the first line of a Files field exactly; a pattern that merely
        // covers the same files is not accepted.
        for (const char* linked_in :
             {"raylib/*", "raylib/src/external/RGFW/RGFW.h", "raylib/src/external/miniaudio.h",
              "raylib/src/external/stb_*"})
            EXPECT_NE(std::find(files.begin(), files.end(), linked_in), files.end()) << linked_in;
    }
}

TEST_F(InstalledPackage, HoldsTheGamesLayoutWithStrippedProgramsAndTheCommittedAtlas)
{
    struct Installed {
        std::string path;
        fs::perms mode;
    };
    constexpr fs::perms PROGRAM = static_cast<fs::perms>(0755);
    constexpr fs::perms DATA = static_cast<fs::perms>(0644);
    const Installed files[] = {
        {LAUNCHER, PROGRAM},
        {"/usr/games/tarvel-world", PROGRAM},
        {GAME, PROGRAM},
        {std::string(ASSETS) + "/tiles.png", DATA},
        {DESKTOP_ENTRY, DATA},
        {METAINFO, DATA},
        {"/usr/share/man/man6/tarvel.6.gz", DATA},
        {"/usr/share/man/man6/tarvel-world.6.gz", DATA},
        {"/usr/share/doc/tarvel/copyright", DATA},
    };
    for (const Installed& file : files) {
        // symlink_status does not follow links, so a link in place of one of these files fails the
        // check. The mode is compared as a whole, which also rules out extra bits such as setuid.
        const fs::file_status status = fs::symlink_status(root + file.path);
        EXPECT_TRUE(fs::is_regular_file(status)) << file.path;
        EXPECT_EQ(status.permissions(), file.mode) << file.path;
    }
    // Compares the bytes with the atlas in the source tree, so a re-encoded picture fails even if
    // it looks the same.
    EXPECT_EQ(read_file(root + ASSETS + "/tiles.png"),
              read_file(std::string(TARVEL_SOURCE_DIR) + "/assets/tiles.png"));
    for (const char* program : {GAME, "/usr/games/tarvel-world"}) {
        // -b leaves the file name out of the output, so that the words looked for cannot come from
        // the path.
        const Ran kind = run({"file", "-b", root + program}, dir.path, output_base());
        EXPECT_NE(kind.out.find("ELF"), std::string::npos) << program << ": " << kind.out;
        // The comma matters: a program with its symbols reads ", not stripped", which the bare
        // word would match too.
        EXPECT_NE(kind.out.find(", stripped"), std::string::npos) << program << ": " << kind.out;
    }
}

// The player's sprite on a grass tile, as the game draws both, at 16 pixels;
// every larger icon is that enlarged by a whole factor and centred.
TEST_F(InstalledPackage, IconsShowThePlayerOnGrassFromTheAtlasAtEverySize)
{
    const Atlas atlas = load_atlas();
    ASSERT_GT(atlas.width, 0);
    // Filled by the 16 pixel round and read by all later ones.
    RgbaPicture small;
    for (int size : ICON_SIZES) {
        const std::string side = std::to_string(size);
        const std::string path =
            root + "/usr/share/icons/hicolor/" + side + "x" + side + "/apps/" TARVEL_APP_ID ".png";
        const RgbaPicture icon = read_png_rgba(path);
        ASSERT_EQ(icon.width, size) << path;
        ASSERT_EQ(icon.height, size) << path;
        if (size == TILE_SIZE) {
            for (int y = 0; y < TILE_SIZE; ++y) {
                for (int x = 0; x < TILE_SIZE; ++x) {
                    // Builds the pixel in the order of drawing: the tinted grass over black, then
                    // the tinted player over that result. The same x and y index both atlas cells
                    // and the icon, as one cell is as large as this icon.
                    Rgb want = over({0, 0, 0}, atlas, grass_tile.atlas_pos.x * TILE_SIZE + x,
                                    grass_tile.atlas_pos.y * TILE_SIZE + y, grass_tile.color);
                    want = over(want, atlas, PLAYER_CELL.x * TILE_SIZE + x,
                                PLAYER_CELL.y * TILE_SIZE + y, PLAYER_TINT);
                    const uint8_t* got = pixel(icon, x, y);
                    ASSERT_TRUE(near({got[0], got[1], got[2]}, want) && got[3] == 255)
                        << "16 px icon at (" << x << "," << y << ")";
                }
            }
            small = icon;
            continue;
        }
        ASSERT_EQ(small.width, TILE_SIZE) << "the 16 px icon comes first";
        // Whole-number division keeps the pixels square: 22 gives factor 1 and margin 3, 24 gives
        // 1 and 4, and 48 gives 3 and 0.
        const int factor = size / TILE_SIZE;
        const int margin = (size - factor * TILE_SIZE) / 2;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const int sx = x - margin, sy = y - margin;
                // Decides whether small may be read at all; in the margin, sx or sy is negative or
                // past the enlarged picture.
                const bool inside =
                    sx >= 0 && sy >= 0 && sx < factor * TILE_SIZE && sy < factor * TILE_SIZE;
                const uint8_t* got = pixel(icon, x, y);
                // The margin must be fully transparent, with its colour bytes zero as well.
                const uint8_t none[4] = {0, 0, 0, 0};
                // Each source pixel covers a square of factor by factor: at size 48, x = 45 to 47
                // all read column 15. These pixels are compared exactly, since enlarging by a
                // whole factor mixes no colours.
                const uint8_t* want = inside ? pixel(small, sx / factor, sy / factor) : none;
                ASSERT_TRUE(std::equal(got, got + 4, want))
                    << size << " px icon at (" << x << "," << y << ")";
            }
        }
    }
}

// An empty out or err means that the stream must be empty, not that anything goes.
struct OptionCase {
    std::vector<std::string> arguments;
    int status;
    std::string out; // standard output holds this
    std::string err; // standard error holds this
};

TEST_F(InstalledPackage, LauncherAnswersHelpAndVersionItselfAndRefusesWhatTheGameDoesNotTake)
{
    // If the launcher started the game after all, the script's report would appear on standard
    // output.
    replace_game_with_reporter();
    const OptionCase cases[] = {
        {{"--help"}, 0, "Usage: tarvel [OPTION]\n", ""},
        {{"-h"}, 0, "~/.local/share/tarvel/data/worlds/test_world", ""},
        {{"--version"}, 0, "tarvel " TARVEL_VERSION "\n", ""},
        {{"-V"}, 0, "tarvel " TARVEL_VERSION "\n", ""},
        {{"--fullscreen"}, 2, "", "tarvel: unknown option '--fullscreen'\nTry 'tarvel --help'.\n"},
        {{"-x"}, 2, "", "tarvel: unknown option '-x'\n"},
        {{"my_world"}, 2, "", "tarvel: unexpected argument 'my_world': the game takes none\n"},
        {{"--", "--help"}, 2, "", "tarvel: unexpected argument '--help'"},
    };
    for (const OptionCase& c : cases) {
        const Ran ran = launch(c.arguments);
        const std::string what = "tarvel " + c.arguments[0] + (c.arguments.size() > 1 ? " …" : "");
        EXPECT_EQ(exit_code(ran), c.status) << what << "\n" << describe(ran);
        // The search below finds an empty string in any text, so an expected silence needs this
        // comparison of its own.
        if (c.out.empty()) {
            EXPECT_EQ(ran.out, "") << what;
        }
        EXPECT_NE(ran.out.find(c.out), std::string::npos) << what << "\n" << describe(ran);
        if (c.err.empty()) {
            EXPECT_EQ(ran.err, "") << what;
        }
        EXPECT_NE(ran.err.find(c.err), std::string::npos) << what << "\n" << describe(ran);
        // Answering or refusing an option must not create the game's folder; HOME stays empty
        // through all the cases.
        EXPECT_EQ(names_in(home), std::vector<std::string>{}) << what << " touched HOME";
    }
}

// What the player's data folder holds before the launcher runs, and what
// the game must then find.
struct FolderCase {
    // Shown with each failure of the case.
    const char* name;
    // An @ in a value stands for the scratch folder, which is not known yet when this table is
    // built; the test replaces it.
    Environment environment;
    // Prepares the game's folder, given it, a scratch folder and the
    // installed atlas folder.
    void (*prepare)(const std::string& folder, const std::string& scratch,
                    const std::string& installed);
    // Where the game must run, relative to the scratch folder, or empty for
    // the default under HOME.
    const char* folder_below_scratch;
    bool installed_link; // assets leads to the installed atlas afterwards
    const char* note;    // on standard error, or nothing
};

// Besides preparing nothing, its address marks the cases where the launcher creates the folder:
// the test compares prepare with it before checking the new folder's mode.
void nothing(const std::string&, const std::string&, const std::string&) {}

const FolderCase FOLDER_CASES[] = {
    {"fresh home", {}, nothing, nullptr, true, nullptr},
    {"XDG_DATA_HOME absolute", {"XDG_DATA_HOME=@/xdg"}, nothing, "/xdg/tarvel", true, nullptr},
    {"XDG_DATA_HOME relative is ignored", {"XDG_DATA_HOME=xdg"}, nothing, nullptr, true, nullptr},
    {"XDG_DATA_HOME empty is ignored", {"XDG_DATA_HOME="}, nothing, nullptr, true, nullptr},
    {"link already right",
     {},
     [](const std::string& folder, const std::string&, const std::string& installed) {
         fs::create_directories(folder);
         fs::create_symlink(installed, folder + "/assets");
     },
     nullptr,
     true,
     nullptr},
    {"stale link from an installation since moved",
     {},
     [](const std::string& folder, const std::string& scratch, const std::string&) {
         // The old target exists, so a launcher that only asked whether assets leads somewhere
         // would keep the wrong atlas.
         fs::create_directories(folder);
         fs::create_directories(scratch + "/old/assets");
         fs::create_symlink(scratch + "/old/assets", folder + "/assets");
     },
     nullptr,
     true,
     nullptr},
    {"dangling link",
     {},
     [](const std::string& folder, const std::string& scratch, const std::string&) {
         // The target is absent, so a check that follows the link reports nothing there, although
         // the name is taken and a new link cannot simply be made.
         fs::create_directories(folder);
         fs::create_symlink(scratch + "/gone/assets", folder + "/assets");
     },
     nullptr,
     true,
     nullptr},
    {"the player's own folder",
     {},
     [](const std::string& folder, const std::string&, const std::string&) {
         // A real folder, not a link: the launcher has to leave it alone, run the game with it and
         // say so.
         fs::create_directories(folder + "/assets");
         write_file(folder + "/assets/tiles.png", "my own art");
     },
     nullptr,
     false,
     "tarvel: using your own "},
};

TEST_F(InstalledPackage, LauncherRunsTheGameInItsOwnFolderWithAssetsLeadingToTheInstalledAtlas)
{
    replace_game_with_reporter();
    for (const FolderCase& c : FOLDER_CASES) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left in both places where the game's folder can be, so
        // that the order of the cases does not matter.
        fs::remove_all(home);
        fs::remove_all(dir.path + "/xdg");
        fs::create_directories(home);
        const std::string folder =
            c.folder_below_scratch ? dir.path + c.folder_below_scratch : game_folder;
        c.prepare(folder, dir.path, installed_assets());
        Environment environment;
        // Copied by value, because the table entry must keep its @.
        for (std::string change : c.environment) {
            const size_t at = change.find('@');
            if (at != std::string::npos) change.replace(at, 1, dir.path);
            environment.push_back(change);
        }

        const Ran ran = launch({}, environment);
        ASSERT_EQ(exit_code(ran), 0) << describe(ran);
        const std::string link = c.installed_link ? installed_assets() : "(not a link)";
        // The report is compared whole, so an extra line or a passed argument fails too. In the
        // case of the player's own folder readlink fails and the script prints "(not a link)",
        // while the atlas is still found.
        EXPECT_EQ(ran.out, "folder: " + fs::canonical(folder).string() + "\nassets: " + link +
                               "\natlas: found\narguments: 0\n");
        if (c.note) {
            EXPECT_NE(ran.err.find(c.note), std::string::npos) << ran.err;
        } else {
            EXPECT_EQ(ran.err, "");
        }
        if (!c.installed_link) {
            EXPECT_EQ(read_file(folder + "/assets/tiles.png"), "my own art");
        }
        // Catches a temporary link left behind by replacing the old one.
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"assets"}) << "no leftovers";
        // Would also show a relative XDG_DATA_HOME taken seriously, since the folder would then
        // appear here.
        EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{})
            << "the start folder was touched";
        struct stat st;
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        // Only these folders are made by the launcher. The others were made by prepare and carry
        // the mode of the test program.
        if (c.prepare == nothing) {
            EXPECT_EQ(st.st_mode & 0777, 0700u) << "a new folder is the player's alone";
        }
    }
}

TEST_F(InstalledPackage, LauncherStartedThroughALinkElsewhereFindsTheGame)
{
    replace_game_with_reporter();
    const std::string bin = dir.path + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(symlink((root + LAUNCHER).c_str(), (bin + "/tarvel").c_str()), 0);
    // Goes through run instead of launch, which names the launcher by its full path. Here the name
    // is looked up in PATH and found as the link in bin, so the launcher has to follow that link
    // to reach the game under root.
    const Ran ran = run({"tarvel"}, elsewhere, output_base(),
                        {"HOME=" + home, "XDG_DATA_HOME", "PATH=" + bin + ":/usr/bin:/bin"});
    ASSERT_EQ(exit_code(ran), 0) << describe(ran);
    EXPECT_NE(ran.out.find("assets: " + installed_assets() + "\n"), std::string::npos) << ran.out;
}

TEST_F(InstalledPackage, LauncherSaysWhyWhenItCannotPrepareTheGamesFolder)
{
    replace_game_with_reporter();
    struct Case {
        const char* name;
        Environment environment;
        // Tests that a file with the folder's name makes the launcher give up instead of replacing
        // it.
        bool block_folder; // a file where the game's folder belongs
        const char* message;
    };
    const Case cases[] = {
        {"no HOME", {"HOME"}, false, "tarvel: cannot find your home folder"},
        {"relative HOME", {"HOME=home"}, false, "tarvel: cannot find your home folder"},
        {"a file in the way", {}, true, "tarvel: cannot make the game's folder "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home);
        // Makes only the parent folders, so that the blocking file can be written at the game
        // folder's own path.
        fs::create_directories(home + "/.local/share");
        if (c.block_folder) write_file(game_folder, "not a folder");
        // A bare "HOME" comes after the HOME that launch sets and removes it again.
        const Ran ran = launch({}, c.environment);
        EXPECT_EQ(exit_code(ran), 1) << describe(ran);
        EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
        // The script prints to standard output whenever it runs, so an empty stream shows that it
        // did not.
        EXPECT_EQ(ran.out, "") << "the game was started";
        if (c.block_folder) {
            EXPECT_EQ(read_file(game_folder), "not a folder");
        }
    }
}

// The real game, from the package, as a player starts it from the menu.
struct InstalledGame : InstalledPackage {
    GameProcess game;
    Atlas atlas = load_atlas();

    void TearDown() override
    {
        // The game has to stop before the base class removes the folder it runs in and writes to.
        stop_game(game);
        InstalledPackage::TearDown();
    }

    GameProcess start_installed_game(const std::string& install_root)
    {
        x_display();
        GameProcess started;
        // The folder in which the launcher runs the game, not the one it is started from. On a
        // first start it does not exist yet.
        started.work_dir = game_folder;
        // Taken once and kept: each call of output_base counts up, so a second call would name
        // files that start does not write.
        const std::string base = output_base();
        started.stdout_path = base + ".stdout";
        started.stderr_path = base + ".stderr";
        started.pid =
            start({install_root + LAUNCHER}, elsewhere, {"HOME=" + home, "XDG_DATA_HOME"}, base);
        return started;
    }
};

TEST_F(InstalledGame, DrawsTheTilesKeepsTheWorldUnderHomeAndFindsItAgainAfterTheInstallMoved)
{
    ASSERT_GT(atlas.width, 0);
    const std::string world = game_folder + "/data/worlds/test_world";
    const std::string player_chunk = world + "/chunks/" + std::to_string(PLAYER_CHUNK) + "_" +
                                     std::to_string(PLAYER_CHUNK) + ".chunk";
    const int64_t local = START_TILE - PLAYER_CHUNK * CHUNK_SIZE;

    game = start_installed_game(root);
    const Expectation fresh = {.tiles = true, .sprite = true};
    EXPECT_TRUE(
        world_matches(settled_screenshot(game, atlas, fresh), atlas, fresh, "installed_fresh"));
    EXPECT_EQ(game_output_lines(game),
              std::vector<std::string>{"Data dir: data/worlds/test_world does not exist"});
    // The window is tied to the menu entry, and shows the installed icon.
    EXPECT_EQ(window_class(game).name, desktop_entry_value(root, "StartupWMClass"));
    const WindowIcon icon = window_icon(game);
    const RgbaPicture installed =
        read_png_rgba(root + "/usr/share/icons/hicolor/64x64/apps/" TARVEL_APP_ID ".png");
    ASSERT_EQ(icon.width, installed.width);
    ASSERT_EQ(icon.height, installed.height);
    for (size_t i = 0; i < icon.argb.size(); ++i) {
        const uint8_t* p = &installed.rgba[i * 4];
        const uint32_t want =
            uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        ASSERT_EQ(icon.argb[i], want) << "window icon pixel " << i << " unlike the installed icon";
    }
    // Bricks where the player stands, on disk at once: Space held until
    // they are.
    hold_key_until(
        "space",
        [&] {
            const StoredChunk stored = read_stored_chunk(player_chunk);
            return stored.whole && stored.chunk.tiles[local][local] == bricks_tile;
        },
        20.0);
    ASSERT_NO_FATAL_FAILURE(quit_with_escape(game));
    const StoredChunk saved = read_stored_chunk(player_chunk);
    ASSERT_TRUE(saved.whole) << player_chunk;
    ASSERT_EQ(saved.chunk.tiles[local][local], bricks_tile) << "no bricks laid";
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{}) << "the start folder was touched";
    EXPECT_EQ(fs::read_symlink(game_folder + "/assets"), installed_assets());

    // The whole installation moves; the same world comes back, bricks and all.
    const std::string moved = dir.path + "/moved";
    fs::rename(root, moved);
    root = moved;
    game = start_installed_game(moved);
    const Expectation again = {.tiles = true, .sprite = true, .stored = &saved.chunk};
    EXPECT_TRUE(
        world_matches(settled_screenshot(game, atlas, again), atlas, again, "installed_again"));
    EXPECT_EQ(game_output_lines(game), std::vector<std::string>{}) << "a new world was made";
    ASSERT_NO_FATAL_FAILURE(quit_with_escape(game));
    EXPECT_EQ(fs::read_symlink(game_folder + "/assets"), installed_assets());
    EXPECT_EQ(read_stored_chunk(player_chunk).chunk.tiles[local][local], bricks_tile);
}

} // namespace
