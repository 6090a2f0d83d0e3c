// The world a command takes when it is given none: the one in the working
// folder, where a game started from the clone keeps it, else the installed
// game's, which its launcher keeps in the player's data folder.
#include "tools/world_tool/default_world.hpp"

#include "game/storage/printable_name.hpp"
#include "tools/world_tool/commands.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

std::string installed_game_folder()
{
    // As the launcher reads them: a relative XDG_DATA_HOME is ignored, as the
    // XDG base directory rules say.
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && data_home[0] == '/') return std::string(data_home) + "/tarvel";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/share/tarvel";
    return "";
}

bool choose_default_world(const char* action, bool restoring, std::string& world_dir)
{
    world_dir = DEFAULT_WORLD_DIR;
    // Whatever is here, even a file, is what the player meant; the command
    // says what is wrong with it.
    if (exists(DEFAULT_WORLD_DIR)) return true;
    const std::string game = installed_game_folder();
    const std::string installed = game.empty() ? "" : game + "/" + DEFAULT_WORLD_DIR;
    bool take_installed = !installed.empty() && exists(installed);
    if (!take_installed && restoring) {
        // A new world: where the installed game will find it when its
        // launcher has made its folder and this one holds no game's data,
        // else here, where a game started from this folder would find it.
        take_installed = !game.empty() && exists(game) && !exists("data");
        if (!take_installed) return true;
    }
    if (take_installed) {
        world_dir = installed;
        std::fprintf(stderr, "tarvel-world: no %s here; using the installed game's world %s\n",
                     DEFAULT_WORLD_DIR, printable_name(installed).c_str());
        return true;
    }
    if (installed.empty()) {
        std::fprintf(stderr,
                     "tarvel-world: cannot %s %s: no such folder here, and with HOME not set "
                     "to an absolute path there is no installed game's world to take; name "
                     "the world's folder\n",
                     action, DEFAULT_WORLD_DIR);
    } else {
        std::fprintf(stderr,
                     "tarvel-world: cannot %s a world: there is none here (%s) nor the installed "
                     "game's (%s); name the world's folder\n",
                     action, DEFAULT_WORLD_DIR, printable_name(installed).c_str());
    }
    return false;
}
