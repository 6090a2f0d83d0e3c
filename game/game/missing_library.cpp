// The libraries the window's backend opens by itself, as the build lists
// them, and the line that tells a player one is missing. Apart from the
// loading, so that both are tested without a window.
#include "game/game/runtime_libraries.hpp"

#include "game/storage/printable_name.hpp"

std::vector<RuntimeLibrary> parse_runtime_libraries(std::string_view list)
{
    std::vector<RuntimeLibrary> libraries;
    while (!list.empty()) {
        const size_t blank = list.find(' ');
        const std::string_view entry = list.substr(0, blank);
        list = blank == std::string_view::npos ? std::string_view() : list.substr(blank + 1);
        const size_t equals = entry.find('=');
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == entry.size()) continue;
        libraries.push_back(
            {std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1))});
    }
    return libraries;
}

std::string missing_library_line(const RuntimeLibrary& library, const std::string& reason)
{
    // The reason names files, which LD_LIBRARY_PATH, anyone's, may lead to.
    return "cannot open a window: the library " + library.file + " cannot be loaded" +
           (reason.empty() ? "" : " (" + printable_name(reason) + ")") + "; install the package " +
           library.package + ": sudo apt install " + library.package + "\n";
}
