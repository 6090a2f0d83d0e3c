// tarvel-world: the command line. Reads the arguments with getopt_long, then
// hands over to one command.
#include "tools/world_tool/commands.hpp"

#include "game/storage/printable_name.hpp"
#include "tools/world_tool/default_world.hpp"

#include <getopt.h>
#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#ifndef TARVEL_VERSION
#error "TARVEL_VERSION must give the project's version"
#endif

namespace {

// The help texts go to standard output unchanged, so what they quote is kept in step by hand: the
// default world here is DEFAULT_WORLD_DIR, the command list is COMMANDS, and the closing statuses
// are the EXIT_ constants of commands.hpp.
constexpr const char* MAIN_HELP =
    "Usage: tarvel-world COMMAND [ARGS...]\n"
    "A tool for the worlds that Tarvel saved.\n"
    "\n"
    "Commands:\n"
    "  check [WORLD_DIR|ARCHIVE]       report what is wrong with a world's chunk files\n"
    "  map [WORLD_DIR] [OPTIONS...]    draw the saved chunks into one PNG\n"
    "  backup [WORLD_DIR] [-o FILE]    write the world's chunk files into one zip archive\n"
    "  restore ARCHIVE [WORLD_DIR]     bring a world back from a zip or a tarball\n"
    "  help [COMMAND]                  show this help, or the help of a command\n"
    "\n"
    "WORLD_DIR defaults to data/worlds/test_world, as the game runs from its folder;\n"
    "where there is none, to the installed game's world in\n"
    "$XDG_DATA_HOME/tarvel (~/.local/share/tarvel when XDG_DATA_HOME is not set).\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Run 'tarvel-world help COMMAND' for the options of a command.\n"
    "Exit status: 0 on success, 1 when the command found problems or could not\n"
    "finish (no world to work on among them), 2 on a bad command line.\n";

// Reached in two ways that must show the same text: "check --help" through parse_options and "help
// check" through the COMMANDS table.
constexpr const char* CHECK_HELP =
    "Usage: tarvel-world check [WORLD_DIR|ARCHIVE]\n"
    "Reads every file in WORLD_DIR/chunks, or every entry of an ARCHIVE (zip or\n"
    "tarball), and reports, one line each, chunk files of the wrong size,\n"
    "files that cannot be read, symbolic links, hard links (files with more\n"
    "than one name), stored coordinates that differ from the file name, tile\n"
    "values outside their ranges or unlike any tile the game makes, leftover\n"
    "temporary or set-aside files of the game's saving, unknown files, and the\n"
    "folder .WORLD.restore-* an unfinished restore left beside the world, and the\n"
    "changes in WORLD_DIR/changes.record that the chunk files lack. Named but no\n"
    "problem: a world a restore replaced (WORLD.replaced-*), terrain that a power\n"
    "cut cut short (the game generates it again), and a chunks folder that leads\n"
    "out of the world's folder. An archive is also checked as restore checks it\n"
    "(see 'tarvel-world help restore'), and the changes its changes.record would\n"
    "put into the chunk files are named. Then a summary line. No file is changed,\n"
    "and only regular files are opened. - checks the archive that standard input\n"
    "is redirected from.\n"
    "\n"
    "WORLD_DIR defaults to data/worlds/test_world, else the installed game's world.\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help and exit\n"
    "\n"
    "Exit status: 0 when the world is sound, 1 when problems were found or no\n"
    "world was named and none was found, 2 on bad usage or when WORLD_DIR is\n"
    "neither a folder nor a file.\n";

// The numbers are written out, not built from the constants: 1 to 16 and 4 repeat MAX_MAP_SCALE
// and DEFAULT_MAP_SCALE, 5761 repeats DEFAULT_SEED, and world-map.png repeats the initial value in
// main_map. Change both places together.
constexpr const char* MAP_HELP =
    "Usage: tarvel-world map [WORLD_DIR] [-o FILE.png] [--scale N] [--seed S] [--borders]\n"
    "                        [--all | --area X1,Y1,X2,Y2]\n"
    "Draws the saved chunks of WORLD_DIR at their places into one PNG, each tile\n"
    "in its tint (bare ground in the game's background colour) and unsaved areas\n"
    "transparent. Tiles that differ from what the seed generates (laid bricks,\n"
    "collected trees) are marked in yellow. A picture may be at most 1000000\n"
    "pixels across and 268 million pixels in all.\n"
    "\n"
    "By default it draws the largest group of neighbouring chunks (chunks that\n"
    "touch at a side or a corner), which is where you walked, and names on\n"
    "standard error the chunks that lie apart: the game's own start leaves one\n"
    "at (12, 12), far from the rest.\n"
    "\n"
    "WORLD_DIR defaults to data/worlds/test_world, else the installed game's world.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE.png  where to write the picture (default world-map.png);\n"
    "                         - writes it to standard output\n"
    "  --scale N              pixels per tile side, 1 to 16 (default 4, or the\n"
    "                         largest below it that keeps the picture in bounds)\n"
    "  --seed S               the world's terrain seed (default 5761, the game's)\n"
    "  --borders              draw the edges of every chunk\n"
    "  --all                  draw every saved chunk, also those that lie apart\n"
    "  --area X1,Y1,X2,Y2     draw only the chunks from (X1, Y1) to (X2, Y2),\n"
    "                         chunk coordinates, corners included; the picture\n"
    "                         spans that area\n"
    "  -h, --help             show this help and exit\n"
    "\n"
    "Exit status: 0 when the picture was written, 1 when it could not be (also\n"
    "when no world was named and none was found), 2 on bad usage or when\n"
    "WORLD_DIR is not a folder.\n";

// The default name described here is not made in main_backup, which only passes an empty
// output_path on to run_backup to ask for it.
constexpr const char* BACKUP_HELP =
    "Usage: tarvel-world backup [WORLD_DIR] [-o FILE.zip]\n"
    "Writes every chunk file of WORLD_DIR into one zip archive, which any desktop\n"
    "opens, and prints where it went and how many chunks it holds. Safe while the\n"
    "game plays: each chunk file is read whole, and read again if it changed\n"
    "meanwhile. Temporary and set-aside files, symbolic links, hard links (whose\n"
    "bytes may be a file outside the world) and files that hold no whole chunk\n"
    "are left out, each named on standard error. The archive is\n"
    "written to a temporary file, synced, read back and checked, and only then\n"
    "given its name, so a failed backup never leaves a half archive.\n"
    "\n"
    "WORLD_DIR defaults to data/worlds/test_world, else the installed game's world.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE.zip  where to write the archive (default\n"
    "                         WORLD-YYYY-MM-DD-HHMMSS.zip beside WORLD_DIR's folder);\n"
    "                         - writes it to standard output\n"
    "  -h, --help             show this help and exit\n"
    "\n"
    "Exit status: 0 when every chunk file is in the archive, 1 when the archive\n"
    "could not be written or files were left out (also when no world was named\n"
    "and none was found), 2 on bad usage.\n";

// Unlike the other commands' operands, ARCHIVE has no default, and main_restore enforces that
// itself after the options are read.
constexpr const char* RESTORE_HELP =
    "Usage: tarvel-world restore ARCHIVE [WORLD_DIR] [--replace]\n"
    "Brings a world back from an archive: one that 'tarvel-world backup' wrote,\n"
    "or a world's folder or the game's data folder, zipped or tarred. ARCHIVE\n"
    "may be a zip archive or a tarball (.tar, .tar.gz, .tar.xz, .tar.zst), told\n"
    "by its content. Its chunk files must lie in one folder chunks/: at its\n"
    "top, in NAME/chunks/ or in data/worlds/NAME/chunks/; beside chunks/ only\n"
    "the world's changes.record is taken.\n"
    "\n"
    "Every entry is checked before anything is written: only whole chunk files\n"
    "named X_Y.chunk are taken, and an archive with anything else (links,\n"
    "devices, pipes, absolute paths, paths with '..', a path twice, other files\n"
    "and folders) is refused, naming the entry. So is a zip whose central\n"
    "directory and local headers disagree, a tarball whose headers tar programs\n"
    "would read in two ways (a pax size that differs from its tar header's,\n"
    "sparse data, two names for an entry), an entry larger than the file it\n"
    "would be, an archive that holds anything beyond its entries, and one that\n"
    "holds no chunk file. The changes that the archive's changes.record holds\n"
    "and its chunk files lack are put into the restored files, as the game's\n"
    "start would put them there; a record that cannot be trusted is named and\n"
    "left out, and the record itself is never restored.\n"
    "\n"
    "ARCHIVE must be a file; - reads it from standard input redirected from one.\n"
    "The free space is checked before anything is written. The world is\n"
    "unpacked into a temporary folder beside WORLD_DIR, which then swaps places\n"
    "with the old world in one step: a failure leaves the old world as it was,\n"
    "and even a kill midway leaves one of the two in place (where the file\n"
    "system cannot swap two names, two renames do it).\n"
    "\n"
    "Refuses while a game has the world open. A world that holds chunks is only\n"
    "replaced when --replace is given, and is then kept, moved aside whole to\n"
    "WORLD_DIR.replaced-YYYY-MM-DD-HHMMSS; nothing is deleted. A restore that\n"
    "was killed may leave the hidden folder .WORLD_DIR.restore-XXXXXX beside it,\n"
    "holding one of the two worlds; check names it.\n"
    "\n"
    "WORLD_DIR defaults to data/worlds/test_world, else the installed game's world.\n"
    "\n"
    "Options:\n"
    "  --replace   move a world that holds chunks aside and restore in its place\n"
    "  -h, --help  show this help and exit\n"
    "\n"
    "Example: play the world a friend zipped, keeping yours aside:\n"
    "  tarvel-world restore ~/Downloads/test_world.zip --replace\n"
    "\n"
    "Exit status: 0 when the world was restored, 1 when it was not (the world is\n"
    "then unchanged) or when the folder above the restored world could not be\n"
    "synced, so that a power cut soon after may undo the restore, 2 on bad usage.\n";

// One row of the command table. The function gets the arguments shifted by one, so its argv[0] is
// the command's own name, and what it returns becomes the exit status of the program.
struct Command {
    const char* name;
    const char* help;
    int (*main)(int argc, char** argv);
};

// Returns EXIT_USAGE so that a caller can print and leave in one statement; from inside an option
// callback that same value, not being negative, also ends parse_options. An empty command means
// that no command was settled on, and the message then points to the main help.
int usage_error(const char* command, const std::string& message)
{
    // The message may repeat words of the command line.
    std::fprintf(stderr, "tarvel-world: %s\n", printable_name(message).c_str());
    // The space is added only when there is a command: "map" gives 'tarvel-world map --help',
    // while "" gives 'tarvel-world --help' and not a doubled space.
    std::fprintf(stderr, "Try 'tarvel-world %s%s--help'.\n", command, *command ? " " : "");
    return EXIT_USAGE;
}

// Accepts the text only if the whole of it is one decimal number from low to high, both included.
// A false return may still have changed value: "17" with a high of 16 is stored before the range
// is tested, so callers use value only after true.
bool parse_int(std::string_view text, int64_t low, int64_t high, int64_t& value)
{
    // from_chars takes a leading minus but no plus sign and no spaces, and reports empty text and
    // numbers beyond int64_t as errors.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // It also stops quietly at the first character that is no digit, so "4x" would pass as 4 if
    // end were not compared with the end of the text.
    return error == std::errc() && end == text.data() + text.size() && value >= low &&
           value <= high;
}

// "X1,Y1,X2,Y2": two opposite corners, in chunk coordinates, of the area
// to draw.
bool parse_area(std::string_view text, MapOptions& options)
{
    // The numbers are gathered here first, so options stays untouched when any of the four is bad.
    int64_t numbers[4];
    for (int i = 0; i < 4; ++i) {
        // The first three numbers must each be followed by a comma; the fourth takes all that is
        // left. So "1,2,3" fails for want of a third comma, and "1,2,3,4,5" fails because the
        // fourth piece is "4,5", which parse_int refuses.
        size_t comma = i < 3 ? text.find(',') : text.size();
        if (comma == std::string_view::npos ||
            !parse_int(text.substr(0, comma), INT64_MIN, INT64_MAX, numbers[i]))
            return false;
        // Steps over the number and its comma; after the last number there is no comma to skip,
        // and removing one character more would run past the end of the view.
        text.remove_prefix(i < 3 ? comma + 1 : comma);
    }
    // Set only here, and main_map later reads it to refuse --area together with --all.
    options.has_area = true;
    // The corners may come in either order, since each axis is sorted by itself: "5,-2,1,3" gives
    // area_min (1, -2) and area_max (5, 3).
    options.area_min = {std::min(numbers[0], numbers[2]), std::min(numbers[1], numbers[3])};
    options.area_max = {std::max(numbers[0], numbers[2]), std::max(numbers[1], numbers[3])};
    return true;
}

// "world/" and "world" name the same world; keep the paths printed tidy.
std::string tidy_path(std::string path)
{
    // Stopping at one character keeps "/" as the root folder instead of turning it into an empty
    // path; it also keeps back() from being called on an empty string. "world//" becomes "world".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The values that getopt_long returns for options with no short form.
enum LongOnly : int {
    // Starting at 256 keeps these codes clear of every one-byte character, so they cannot collide
    // with 'h' or 'o', and parse_options can tell from optopt > 255 that an option has no short
    // form to print.
    OPT_SCALE = 256,
    OPT_SEED,
    OPT_BORDERS,
    OPT_AREA,
    OPT_ALL,
    OPT_REPLACE,
};

// Runs getopt_long over a command's arguments (argv[0] is the command's
// name) and hands each option to take, which returns -1 to go on or an exit
// status. Afterwards optind is the first operand. The messages are our own,
// in the form of the rest of the tool's.
template <typename Take>
int parse_options(const char* command, int argc, char** argv, const char* short_options,
                  const option* long_options, const char* help, Take take)
{
    // Keeps getopt from printing its own messages, which would appear beside those of usage_error.
    opterr = 0;
    // getopt keeps its position in this global. Word 0 is the command's name, so scanning starts
    // at 1, and the callers read optind afterwards to find the operands.
    optind = 1;
    for (;;) {
        // glibc moves operands behind the options while it scans, so "map world --all" and "map
        // --all world" end alike. It also accepts a long option cut short while that stays
        // unambiguous, such as "--bor". The callers' short_options start with ':', which makes a
        // missing value come back as ':' and not as '?'.
        const int c = getopt_long(argc, argv, short_options, long_options, nullptr);
        if (c == -1) return -1;
        // The word getopt has just passed, for the messages: the long option
        // when it was one (getopt moves operands out of the way as it goes).
        const std::string word = argv[std::max(1, std::min(optind, argc) - 1)];
        // Handled here for every command, so take never sees 'h'. Words are read in order: help
        // wins over whatever follows it, but a bad option before it has already ended the run with
        // a usage error.
        if (c == 'h') {
            std::fputs(help, stdout);
            return EXIT_SOUND;
        }
        // A value is missing. After "-o" optopt holds 'o' and the message says '-o'. A long option
        // is named as it was typed, because its optopt is either the letter of its short form or a
        // LongOnly code that is no character.
        if (c == ':') {
            std::string name = word.rfind("--", 0) == 0 || optopt == 0 || optopt > 255
                                   ? word
                                   : std::string("-") + static_cast<char>(optopt);
            return usage_error(command, "option '" + name + "' needs a value");
        }
        // getopt returns '?' both for an option it does not know and for a long option given a
        // value it does not take; optopt tells them apart, being 0 for an unknown long option and
        // the option's own code for a known one.
        if (c == '?') {
            const size_t equals = word.find('=');
            // "--borders=1" comes here with optopt set to OPT_BORDERS and is reported as
            // '--borders' taking no value; "--foo=1" has optopt 0 and goes on to be reported as
            // unknown.
            if (optopt != 0 && word.rfind("--", 0) == 0 && equals != std::string::npos)
                return usage_error(command,
                                   "option '" + word.substr(0, equals) + "' takes no value");
            // An unknown short option is known only by its letter in optopt, as 'x' for "-x". A
            // long one is cut at '=', so that "--foo=1" is named '--foo'; without an '=' find
            // returns npos and substr keeps the whole word.
            std::string name = optopt > 0 && optopt < 256 && word.rfind("--", 0) != 0
                                   ? std::string("-") + static_cast<char>(optopt)
                                   : word.substr(0, word.find('='));
            return usage_error(command, "unknown option '" + name + "'");
        }
        // optarg is null for an option without a value, and a string_view must not be built from a
        // null pointer, so an empty view stands in. The view points into argv; a callback that
        // keeps the text copies it into a string.
        const int status = take(c, optarg ? std::string_view(optarg) : std::string_view());
        // 0 is a status too and ends the loop; only a negative result means go on.
        if (status >= 0) return status;
    }
}

// The operands after the options: at most `most`, into the given strings.
bool take_operands(const char* command, int argc, char** argv, std::string* operands[], int most,
                   const char* what, int& status)
{
    // Counts correctly only after parse_options has returned -1, when optind stands at the first
    // operand and all operands lie together at the end of argv.
    const int count = argc - optind;
    if (count > most) {
        // Names the first operand too many: for "check a b" count is 2, most is 1, and argv[optind
        // + 1] is 'b'.
        status = usage_error(command, std::string("only one ") + what +
                                          " may be given, not also '" + argv[optind + most] + "'");
        return false;
    }
    // Strings beyond count are left as they were, which is how an operand that was not given keeps
    // the default its command put there. status is not touched on success either.
    for (int i = 0; i < count; ++i)
        *operands[i] = tidy_path(argv[optind + i]);
    return true;
}

// The other commands follow the same order: options, then operands, then the default world if none
// was named, then the run. Each step that fails has already printed its reason, so only a status
// is passed back.
int main_check(int argc, char** argv)
{
    // getopt_long finds the end of the table by an entry of zeros, which the empty braces make.
    static const option LONG[] = {{"help", no_argument, nullptr, 'h'}, {}};
    CheckOptions options{DEFAULT_WORLD_DIR};
    // The callback is there because parse_options needs one; check has no option besides help,
    // which never reaches it.
    int status = parse_options("check", argc, argv, ":h", LONG, CHECK_HELP,
                               [](int, std::string_view) { return EXIT_USAGE; });
    if (status >= 0) return status;
    // The order of the pointers is the order of the operands on the command line.
    std::string* operands[] = {&options.world_dir};
    if (!take_operands("check", argc, argv, operands, 1, "WORLD_DIR", status)) return status;
    // No operand is left when optind has reached argc. A default world that cannot be found is
    // status 1, not 2, since the command line itself was right.
    if (optind == argc && !choose_default_world("check", false, options.world_dir))
        return EXIT_PROBLEMS;
    return run_check(options);
}

int main_map(int argc, char** argv)
{
    // 'h' and 'o' are the same codes as in the short list ":ho:", so both spellings of an option
    // reach one case below.
    static const option LONG[] = {{"help", no_argument, nullptr, 'h'},
                                  {"output", required_argument, nullptr, 'o'},
                                  {"scale", required_argument, nullptr, OPT_SCALE},
                                  {"seed", required_argument, nullptr, OPT_SEED},
                                  {"borders", no_argument, nullptr, OPT_BORDERS},
                                  {"area", required_argument, nullptr, OPT_AREA},
                                  {"all", no_argument, nullptr, OPT_ALL},
                                  {}};
    // The values are matched to the members of MapOptions by position, so a change of their order
    // there must be made here too. Scale 0 stands for "not given"; it cannot be confused with the
    // player's choice, as --scale accepts nothing below 1.
    MapOptions options{
        DEFAULT_WORLD_DIR, "world-map.png", 0, DEFAULT_SEED, false, false, false, {}, {}};
    int status = parse_options(
        "map", argc, argv, ":ho:", LONG, MAP_HELP, [&](int c, std::string_view value) -> int {
            // Only the two number options use it; parse_int fills it, and the limits passed with
            // each call make the narrowing casts below lossless.
            int64_t number = 0;
            switch (c) {
            case 'o':
                // A value can be present and yet empty, as in "--output=", which getopt does not
                // report as missing.
                if (value.empty()) return usage_error("map", "the output file name is empty");
                options.output_path = std::string(value);
                return -1;
            case OPT_SCALE:
                if (!parse_int(value, 1, MAX_MAP_SCALE, number))
                    return usage_error("map", "--scale wants a whole number from 1 to " +
                                                  std::to_string(MAX_MAP_SCALE) + ", not '" +
                                                  std::string(value) + "'");
                options.scale = static_cast<int>(number);
                return -1;
            case OPT_SEED:
                if (!parse_int(value, INT32_MIN, INT32_MAX, number))
                    return usage_error("map", "--seed wants a whole number from " +
                                                  std::to_string(INT32_MIN) + " to " +
                                                  std::to_string(INT32_MAX) + ", not '" +
                                                  std::string(value) + "'");
                options.seed = static_cast<int32_t>(number);
                return -1;
            case OPT_BORDERS: options.borders = true; return -1;
            case OPT_ALL: options.all = true; return -1;
            // A second --area replaces the first, as parse_area writes the flag and both corners
            // anew.
            case OPT_AREA:
                if (!parse_area(value, options))
                    return usage_error("map", "--area wants four whole numbers X1,Y1,X2,Y2, not '" +
                                                  std::string(value) + "'");
                return -1;
            }
            // Reached only by an option listed in LONG that has no case above; the non-negative
            // status then stops the command instead of ignoring the option.
            return EXIT_USAGE;
        });
    if (status >= 0) return status;
    // Tested once all options are read, so the order in which the two were given does not matter.
    if (options.all && options.has_area)
        return usage_error("map", "--all and --area cannot be given together");
    std::string* operands[] = {&options.world_dir};
    if (!take_operands("map", argc, argv, operands, 1, "WORLD_DIR", status)) return status;
    // Looks at whether an operand was given and not at the path, so a player who types the default
    // path gets exactly that folder and never the installed game's world.
    if (optind == argc && !choose_default_world("map", false, options.world_dir))
        return EXIT_PROBLEMS;
    return run_map(options);
}

int main_backup(int argc, char** argv)
{
    static const option LONG[] = {
        {"help", no_argument, nullptr, 'h'}, {"output", required_argument, nullptr, 'o'}, {}};
    // The empty output path is the mark for the default archive name.
    BackupOptions options{DEFAULT_WORLD_DIR, ""};
    int status = parse_options(
        "backup", argc, argv, ":ho:", LONG, BACKUP_HELP, [&](int, std::string_view value) -> int {
            // Because empty means "choose a name", an empty -o must be refused here; passed on, it
            // would quietly write to the default place. The callback does not look at the option's
            // code, since 'o' is the only one that reaches it; another option would need a switch
            // as in main_map.
            if (value.empty()) return usage_error("backup", "the output file name is empty");
            options.output_path = std::string(value);
            return -1;
        });
    if (status >= 0) return status;
    std::string* operands[] = {&options.world_dir};
    if (!take_operands("backup", argc, argv, operands, 1, "WORLD_DIR", status)) return status;
    // The words are put after "cannot" in a message, hence "back up" and not the command's name.
    if (optind == argc && !choose_default_world("back up", false, options.world_dir))
        return EXIT_PROBLEMS;
    return run_backup(options);
}

int main_restore(int argc, char** argv)
{
    static const option LONG[] = {
        {"help", no_argument, nullptr, 'h'}, {"replace", no_argument, nullptr, OPT_REPLACE}, {}};
    // replace starts false, so moving a world that holds chunks aside needs the player's explicit
    // word.
    RestoreOptions options{"", DEFAULT_WORLD_DIR, false};
    int status = parse_options("restore", argc, argv, ":h", LONG, RESTORE_HELP,
                               [&](int, std::string_view) -> int {
                                   // --replace is the only option that can arrive here, help being
                                   // dealt with earlier, so its code is not examined.
                                   options.replace = true;
                                   return -1;
                               });
    if (status >= 0) return status;
    // Comes after the options, so that "restore --help" works without an archive, and before
    // take_operands, which accepts too few operands without complaint.
    if (optind >= argc) return usage_error("restore", "the ARCHIVE to restore from is needed");
    std::string* operands[] = {&options.archive_path, &options.world_dir};
    // The message speaks of WORLD_DIR because the first operand is the archive: in "restore a.zip
    // w1 w2" the third word is a second world.
    if (!take_operands("restore", argc, argv, operands, 2, "WORLD_DIR", status)) return status;
    // One operand is the archive alone. Passing true lets the choice fall on a place where no
    // world exists yet, as a restore may create it; with neither an existing world nor a suitable
    // installed game it stays at DEFAULT_WORLD_DIR in the working folder.
    if (argc - optind < 2 && !choose_default_world("restore", true, options.world_dir))
        return EXIT_PROBLEMS;
    return run_restore(options);
}

// Stands below the main_ functions because it takes their addresses. A new command needs a row
// here, and also a line in MAIN_HELP and a word in the message main gives when no command is
// named.
constexpr Command COMMANDS[] = {
    {"check", CHECK_HELP, main_check},
    {"map", MAP_HELP, main_map},
    {"backup", BACKUP_HELP, main_backup},
    {"restore", RESTORE_HELP, main_restore},
};

// Matches whole names only: "back" does not find backup, although getopt would accept a long
// option shortened that way. The pointer leads into the constant table and stays valid for the
// whole run; null means there is no such command.
const Command* find_command(std::string_view name)
{
    for (const Command& command : COMMANDS)
        if (name == command.name) return &command;
    return nullptr;
}

} // namespace

// Settles the words that concern the tool itself, then hands the rest to one row of COMMANDS. Only
// the first word is examined here, so "check --help" is left to parse_options, while "--help
// check" shows the main help.
int main(int argc, char** argv)
{
    // zlib's state for each archive entry is larger than glibc's limit for
    // reusing freed memory; without this, every entry maps fresh pages and
    // has the kernel zero them, which took a third of a large backup's time.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    // The companion setting: memory freed at the top of the heap is given back to the kernel only
    // beyond 8 MiB, so a block of up to 4 MiB that is freed and asked for again need not be
    // fetched anew.
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
    if (argc < 2) return usage_error("", "a command is needed: check, map, backup or restore");
    std::string_view first = argv[1];
    if (first == "-h" || first == "--help") {
        std::fputs(MAIN_HELP, stdout);
        return EXIT_SOUND;
    }
    if (first == "-V" || first == "--version") {
        std::printf("tarvel-world %s\n", TARVEL_VERSION);
        return EXIT_SOUND;
    }
    if (first == "help") {
        // argv holds the program, "help" and at most one command, which makes three words.
        if (argc > 3) return usage_error("", "help takes at most one COMMAND");
        const Command* command = argc == 3 ? find_command(argv[2]) : nullptr;
        // command is null both when no name followed "help" and when the name is unknown; argc
        // separates the two, so a plain "help" goes on to the main text.
        if (argc == 3 && !command)
            return usage_error("", "no command '" + std::string(argv[2]) + "' to help with");
        std::fputs(command ? command->help : MAIN_HELP, stdout);
        return EXIT_SOUND;
    }
    // A lone "-" is let through and is then reported as an unknown command, not as an option.
    if (first.size() > 1 && first[0] == '-')
        return usage_error("", "unknown option '" + std::string(first) + "'");
    const Command* command = find_command(first);
    if (!command) return usage_error("", "unknown command '" + std::string(first) + "'");
    // The command's own name stands where getopt expects the program's.
    return command->main(argc - 1, argv + 1);
}
