// What an interrupted restore of a world leaves beside it, named at each
// start so that no copy of a world sits there unmentioned. The game never
// touches these folders: which one holds the player's work only the player
// can tell.
#include "game/storage/paths.hpp"
#include "game/storage/printable_name.hpp"
#include "game/storage/told_problems.hpp"
#include "game/storage/world_folder.hpp"
#include "game/storage/world_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Whether name is prefix followed by at least one more character.
bool is_prefix_then_more(const std::string& name, const std::string& prefix)
{
    return name.size() > prefix.size() && name.starts_with(prefix);
}

} // namespace

void report_restore_leftovers(const std::string& world_dir)
{
    const std::string parent = folder_of(world_dir);
    const std::string unpacking = restore_folder_prefix(world_dir); // the restore's private folder
    const std::string replaced = replaced_world_prefix(world_dir);  // the world it moved aside
    DIR* dir = opendir(parent.c_str());
    if (!dir) return; // no folder of worlds yet: nothing can be left in it
    std::vector<std::string> unpacked, moved_aside;
    // Looked at relative to the open folder, and never through a link: only
    // a folder of such a name is what a restore leaves.
    const int dir_fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const bool is_unpacking = is_prefix_then_more(name, unpacking);
        if (!is_unpacking && !is_prefix_then_more(name, replaced)) continue;
        struct stat st;
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        (is_unpacking ? unpacked : moved_aside).push_back(parent + "/" + name);
    }
    closedir(dir);
    std::sort(unpacked.begin(), unpacked.end());
    std::sort(moved_aside.begin(), moved_aside.end());
    for (const std::string& path : unpacked)
        tell_problem("found %s: left by a restore of %s that did not finish, it holds the world "
                     "being restored or the world it replaced; the game leaves it alone\n",
                     printable_name(path).c_str(), printable_name(world_dir).c_str());
    for (const std::string& path : moved_aside)
        tell_problem("found %s: the world a restore moved aside from %s; the game leaves it "
                     "alone\n",
                     printable_name(path).c_str(), printable_name(world_dir).c_str());
}
