// tarvel-world: the command line. Reads the arguments, then hands over to
// `check` or `map`.
#include "tools/world_tool/world_tool.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* MAIN_HELP =
    "Usage: tarvel-world COMMAND [ARGS...]\n"
    "A tool for the worlds that Tarvel saved.\n"
    "\n"
    "Commands:\n"
    "  check [WORLD_DIR]             report what is wrong with a world's chunk files\n"
    "  map [WORLD_DIR] [OPTIONS...]  draw every saved chunk into one PNG\n"
    "\n"
    "WORLD_DIR defaults to data/worlds/test_world, as the game runs from its folder.\n"
    "Run 'tarvel-world COMMAND --help' for the options of a command.\n";

constexpr const char* CHECK_HELP =
    "Usage: tarvel-world check [WORLD_DIR]\n"
    "Reads every file in WORLD_DIR/chunks and reports, one line each, chunk files\n"
    "of the wrong size, files that cannot be read, stored coordinates that differ\n"
    "from the file name, tile values outside their ranges or unlike any tile the\n"
    "game makes, leftover temporary or set-aside files of the game's saving, and\n"
    "unknown files; then a summary line. No file is changed.\n"
    "\n"
    "WORLD_DIR defaults to data/worlds/test_world.\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help and exit\n"
    "\n"
    "Exit status: 0 when the world is sound, 1 when problems were found,\n"
    "2 on bad usage or when WORLD_DIR is not a folder.\n";

constexpr const char* MAP_HELP =
    "Usage: tarvel-world map [WORLD_DIR] [-o FILE.png] [--scale N] [--seed S] [--borders]\n"
    "                        [--area X1,Y1,X2,Y2]\n"
    "Draws every saved chunk of WORLD_DIR at its place into one PNG, each tile in\n"
    "its tint (bare ground in the game's background colour) and unsaved areas\n"
    "transparent. Tiles that differ from what the seed generates (laid bricks,\n"
    "collected trees) are marked in yellow. A picture may be at most 1000000\n"
    "pixels across and 268 million pixels in all.\n"
    "\n"
    "WORLD_DIR defaults to data/worlds/test_world.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE.png  where to write the picture (default world-map.png)\n"
    "  --scale N              pixels per tile side, 1 to 16 (default 4, or the\n"
    "                         largest below it that keeps the picture in bounds)\n"
    "  --seed S               the world's terrain seed (default 5761, the game's)\n"
    "  --borders              draw the edges of every chunk\n"
    "  --area X1,Y1,X2,Y2     draw only the chunks from (X1, Y1) to (X2, Y2),\n"
    "                         chunk coordinates, corners included; the picture\n"
    "                         spans that area (the game's own start leaves a\n"
    "                         chunk at (12, 12), far from the rest)\n"
    "  -h, --help             show this help and exit\n"
    "\n"
    "Exit status: 0 when the picture was written, 1 when it could not be,\n"
    "2 on bad usage or when WORLD_DIR is not a folder.\n";

int usage_error(const char* command, const std::string& message)
{
    std::fprintf(stderr, "tarvel-world: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'tarvel-world %s%s--help'.\n", command, *command ? " " : "");
    return EXIT_USAGE;
}

bool parse_int(std::string_view text, int64_t low, int64_t high, int64_t& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= low &&
           value <= high;
}

// "X1,Y1,X2,Y2": two opposite corners, in chunk coordinates, of the area
// to draw.
bool parse_area(std::string_view text, MapOptions& options)
{
    int64_t numbers[4];
    for (int i = 0; i < 4; ++i) {
        size_t comma = i < 3 ? text.find(',') : text.size();
        if (comma == std::string_view::npos ||
            !parse_int(text.substr(0, comma), INT64_MIN, INT64_MAX, numbers[i]))
            return false;
        text.remove_prefix(i < 3 ? comma + 1 : comma);
    }
    options.has_area = true;
    options.area_min = {std::min(numbers[0], numbers[2]), std::min(numbers[1], numbers[3])};
    options.area_max = {std::max(numbers[0], numbers[2]), std::max(numbers[1], numbers[3])};
    return true;
}

// Splits "--name=value" into its parts; a bare "--name" has no value.
void split_option(std::string_view arg, std::string_view& name, std::string_view& value,
                  bool& has_value)
{
    size_t equals = arg.find('=');
    has_value = arg.substr(0, 2) == "--" && equals != std::string_view::npos;
    name = has_value ? arg.substr(0, equals) : arg;
    value = has_value ? arg.substr(equals + 1) : std::string_view();
}

// Collects the one optional WORLD_DIR; false when a second one is given.
bool take_world_dir(std::string_view arg, std::string& world_dir, bool& given)
{
    if (given) return false;
    world_dir = std::string(arg);
    // "world/" and "world" name the same world; keep the paths printed tidy.
    while (world_dir.size() > 1 && world_dir.back() == '/')
        world_dir.pop_back();
    given = true;
    return true;
}

int main_check(int argc, char** argv)
{
    CheckOptions options{DEFAULT_WORLD_DIR};
    bool world_given = false;
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!options_done && (arg == "-h" || arg == "--help")) {
            std::fputs(CHECK_HELP, stdout);
            return EXIT_SOUND;
        }
        if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
            return usage_error("check", "unknown option '" + std::string(arg) + "'");
        } else if (!take_world_dir(arg, options.world_dir, world_given)) {
            return usage_error("check", "only one WORLD_DIR may be given, not also '" +
                                            std::string(arg) + "'");
        }
    }
    return run_check(options);
}

int main_map(int argc, char** argv)
{
    MapOptions options{DEFAULT_WORLD_DIR, "world-map.png", 0, DEFAULT_SEED, false, false, {}, {}};
    bool world_given = false;
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            if (!take_world_dir(arg, options.world_dir, world_given))
                return usage_error("map", "only one WORLD_DIR may be given, not also '" +
                                              std::string(arg) + "'");
            continue;
        }
        std::string_view name;
        std::string_view value;
        bool has_value = false;
        split_option(arg, name, value, has_value);
        const bool takes_value = name == "-o" || name == "--output" || name == "--scale" ||
                                 name == "--seed" || name == "--area";
        if (takes_value && !has_value) {
            if (i + 1 >= argc)
                return usage_error("map", "option '" + std::string(name) + "' needs a value");
            value = argv[++i];
        } else if (!takes_value && has_value) {
            return usage_error("map", "option '" + std::string(name) + "' takes no value");
        }
        int64_t number = 0;
        if (name == "-h" || name == "--help") {
            std::fputs(MAP_HELP, stdout);
            return EXIT_SOUND;
        } else if (name == "--") {
            options_done = true;
        } else if (name == "--area") {
            if (!parse_area(value, options))
                return usage_error("map", "--area wants four whole numbers X1,Y1,X2,Y2, not '" +
                                              std::string(value) + "'");
        } else if (name == "--borders") {
            options.borders = true;
        } else if (name == "-o" || name == "--output") {
            if (value.empty()) return usage_error("map", "the output file name is empty");
            options.output_path = std::string(value);
        } else if (name == "--scale") {
            if (!parse_int(value, 1, MAX_MAP_SCALE, number))
                return usage_error("map", "--scale wants a whole number from 1 to " +
                                              std::to_string(MAX_MAP_SCALE) + ", not '" +
                                              std::string(value) + "'");
            options.scale = static_cast<int>(number);
        } else if (name == "--seed") {
            if (!parse_int(value, INT32_MIN, INT32_MAX, number))
                return usage_error("map", "--seed wants a whole number from " +
                                              std::to_string(INT32_MIN) + " to " +
                                              std::to_string(INT32_MAX) + ", not '" +
                                              std::string(value) + "'");
            options.seed = static_cast<int32_t>(number);
        } else {
            return usage_error("map", "unknown option '" + std::string(name) + "'");
        }
    }
    return run_map(options);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage_error("", "a command is needed: check or map");
    std::string_view command = argv[1];
    if (command == "-h" || command == "--help" || command == "help") {
        std::fputs(MAIN_HELP, stdout);
        return EXIT_SOUND;
    }
    if (command == "check") return main_check(argc - 2, argv + 2);
    if (command == "map") return main_map(argc - 2, argv + 2);
    return usage_error("", "unknown command '" + std::string(command) + "'");
}
