// Why the tile atlas could not be loaded, told in the player's terms. Apart
// from the drawing, so that the line is tested without a window.
#include "game/game/atlas.hpp"

#include "game/storage/printable_name.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char ATLAS_FOLDER[] = "assets";

// Why raylib could not make a texture of the atlas; null when there is no
// assets folder at all.
const char* atlas_problem()
{
    struct stat st;
    if (stat(ATLAS_FOLDER, &st) != 0) return errno == ENOENT ? nullptr : std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "assets is not a folder";
    if (stat(ATLAS_PATH, &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "a directory, not a file";
    return "not a PNG picture the game can read";
}

} // namespace

std::string atlas_failure_reason()
{
    const char* problem = atlas_problem();
    return problem ? problem : "there is no assets folder";
}

std::string atlas_failure_line(const char* folder)
{
    const char* problem = atlas_problem();
    // Without an assets folder at all the game was most likely started in
    // another folder than its own: the line says where to start it.
    const char* hint = problem ? ""
                               : " (run Tarvel in the folder that holds assets/, or start the "
                                 "installed game with tarvel)";
    // The folder's name is whatever the player or an archive gave it.
    return std::string("cannot load ") + ATLAS_PATH + " in " +
           (folder ? printable_name(folder) : "the current folder") + ": " +
           atlas_failure_reason() + "; tiles and the player are not drawn" + hint + "\n";
}
