// Whole-file replacement that survives a crash midway, the rewrite in place
// of bytes a file already holds, and the clean-up of killed replaces.
#include "game/storage/atomic_write.hpp"

#include "game/storage/folders.hpp"
#include "game/storage/paths.hpp"
#include "game/storage/regular_file.hpp"
#include "game/storage/world_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

// Numbers the temporary files of this process, so that no two writes of one
// run ever try the same name.
unsigned long temp_counter = 0;

// A temporary file of another live process is a save in progress, for
// instance of a game that this one is about to be refused beside; only the
// leftovers of processes that are gone hold nothing anyone needs.
bool writer_is_gone(long pid)
{
    if (pid == getpid()) return true; // one thread: none of our saves is midway
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The rights of a file made by write_file_atomically where there was none
// (the umask applies).
constexpr mode_t NEW_FILE_MODE = 0644;

// The rights for the file that replaces path: those of the regular file
// there, set-id and sticky bits aside, and always read and write for its
// owner, since the game must read back what it saved. 0 when there is no
// regular file to take them from.
mode_t replaced_file_mode(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return (st.st_mode & 0777) | S_IRUSR | S_IWUSR;
}

// Whether the file looked at is the one whose bytes a rewrite in place
// writes again, and the world's alone: a file with a second link is also
// that other name's, perhaps a file outside the world, which must keep
// every byte written to it meanwhile.
bool may_rewrite_in_place(const struct stat& st, FileIdentity expected, size_t size)
{
    return S_ISREG(st.st_mode) && st.st_dev == expected.device && st.st_ino == expected.inode &&
           st.st_size == static_cast<off_t>(size) && st.st_nlink == 1;
}

} // namespace

FileError write_file_atomically(const std::string& path, std::span<const uint8_t> bytes,
                                WriteSync sync, FileIdentity* written, mode_t rights)
{
    // The rename replaces a link at path, never what it leads to: a world
    // from someone else cannot make a save write anywhere outside it.
    const std::string folder = folder_of(path);
    const std::string name = name_of(path);

    // The new file gets the rights of the file it replaces, so that a
    // player's 0600 stays 0600, or those asked for; created with no more
    // than those, it is never readable by more people even for a moment.
    const mode_t kept = rights ? rights : replaced_file_mode(path);
    std::string temp;
    int fd = -1;
    // O_EXCL: never write into a file that someone else also holds.
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = folder + "/." + name + TEMP_MARK + std::to_string(getpid()) + "-" +
               std::to_string(++temp_counter);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  kept ? kept : NEW_FILE_MODE);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) return errno;
    }
    // Exactly those bits, whatever the umask took from them. A failure
    // costs only the rights, never the bytes: the write goes on.
    if (kept) (void)fchmod(fd, kept);

    FileError error = write_all(fd, bytes);
    // The data must be on the disk before the rename makes it the file;
    // otherwise a power cut could leave the new name with no content.
    if (!error && sync != WriteSync::NONE && fdatasync(fd) != 0) error = errno;
    struct stat st;
    if (!error && written && fstat(fd, &st) == 0) *written = {st.st_dev, st.st_ino};
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        unlink(temp.c_str());
        return error;
    }
    return sync == WriteSync::FULL ? sync_directory(folder) : 0;
}

FileError rewrite_file_in_place(const std::string& path, std::span<const uint8_t> bytes,
                                FileIdentity expected)
{
    // Looked at before it is opened, so that a device or anything else put
    // in the file's place is never opened at all; then the open file itself,
    // in case the name changed hands in between.
    struct stat st;
    if (fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!may_rewrite_in_place(st, expected, bytes.size())) return ESTALE;
    // O_NOFOLLOW: never through a link. O_NONBLOCK: a FIFO put in the
    // file's place must not hang the game. No O_CREAT, no O_TRUNC: the file
    // must be there already, and its bytes stay until each is written again.
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    FileError error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (!may_rewrite_in_place(st, expected, bytes.size()))
        error = ESTALE;
    if (!error) error = write_at(fd, bytes, 0);
    if (close(fd) != 0 && !error) error = errno;
    return error;
}

void remove_leftover_temp_files(const std::string& directory)
{
    DIR* dir = opendir(directory.c_str());
    if (!dir) return;
    // Looked at and removed relative to the open folder, so that every name
    // is the entry just read, whatever the path to the folder leads to.
    const int dir_fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const long writer = chunk_temp_file_writer(name);
        if (writer < 0 || !writer_is_gone(writer)) continue;
        // A folder may be shared through a link: a link or a folder of such
        // a name is someone else's, only a file of ours is a leftover.
        struct stat st;
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (unlinkat(dir_fd, name.c_str(), 0) != 0)
            report_file_error("cannot remove", directory + "/" + name, errno);
    }
    closedir(dir);
}
