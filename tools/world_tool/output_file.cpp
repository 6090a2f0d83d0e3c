// Where `map` and `backup` put the file they write: the output refused
// before any work when it is a terminal or a folder, and the hidden file
// beside it that takes the bytes until they are whole.
#include "tools/world_tool/output_file.hpp"

#include "game/storage/paths.hpp"
#include "game/storage/printable_name.hpp"
#include "game/storage/world_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

bool output_usable(const std::string& path, const char* what, const std::string& example)
{
    const std::string extension = example.substr(example.rfind('.'));
    if (path == "-") {
        if (isatty(STDOUT_FILENO) != 1) return true;
        std::fprintf(stderr,
                     "tarvel-world: %s is not written to a terminal; redirect standard output or "
                     "give -o FILE%s\n",
                     what, extension.c_str());
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        const std::string inside = path.back() == '/' ? path : path + "/";
        std::fprintf(stderr,
                     "tarvel-world: cannot write %s: it is a folder; give a file name, e.g. -o "
                     "%s%s\n",
                     printable_name(path).c_str(), printable_name(inside).c_str(), example.c_str());
        return false;
    }
    return true;
}

int create_temp_file_beside(const std::string& path, std::string& temp_path)
{
    std::string pattern = folder_of(path) + "/." + name_of(path) + TEMP_MARK + "XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    temp_path = pattern;
    // mkstemp makes the file private; what the tool writes gets the usual
    // rights.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

std::string time_stamp()
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &local);
    return text;
}
