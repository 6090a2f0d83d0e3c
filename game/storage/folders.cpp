// Folders, and the syncs of what is named in them.
#include "game/storage/folders.hpp"

#include "game/storage/paths.hpp"
#include "game/storage/printable_name.hpp"
#include "game/storage/told_problems.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool is_directory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void make_directory(const std::string& path)
{
    if (is_directory(path)) return;
    if (mkdir(path.c_str(), 0775) == 0) {
        // The new folder is a name in its parent: synced there, so that a
        // power cut soon after cannot take the folder, and with it the
        // chunk files whose saves were synced inside it.
        const std::string parent = folder_of(path);
        if (const FileError error = sync_directory(parent))
            report_file_error("cannot sync directory", parent, error);
        return;
    }
    if (errno == EEXIST) { // is_directory said it is no folder
        tell_problem("cannot create directory %s: %s exists and is not a folder\n",
                     printable_name(path).c_str(), printable_name(path).c_str());
        return;
    }
    report_file_error("cannot create directory", path, errno);
}

FileError sync_directory(const std::string& directory, DeniedFolder denied)
{
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Any other failure (a failing device) is told like a failed sync, so
    // that a chunk is written and synced once more.
    if (fd < 0) return errno == EACCES && denied == DeniedFolder::COUNTS_AS_SYNCED ? 0 : errno;
    FileError error = 0;
    if (fsync(fd) != 0 && errno != EINVAL) error = errno; // EINVAL: cannot sync here
    close(fd);
    return error;
}

FileError sync_file_system(const std::string& directory)
{
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const FileError error = syncfs(fd) == 0 ? 0 : errno;
    close(fd);
    return error;
}
