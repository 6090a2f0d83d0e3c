// The chunks folder of a world as the tool sees it: which files are chunk
// files, which are leftovers of the game's saving, and reading one file
// without ever writing to it.
#include "tools/world_tool/world_tool.hpp"

#include "game/storage/printable_name.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Reads a decimal integer (with an optional minus sign) at the front of text.
// False when there is none or it does not fit 64 bits.
bool parse_int64(std::string_view& text, int64_t& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return true;
}

} // namespace

bool world_folder_usable(const char* action, const std::string& world_dir)
{
    struct stat st;
    const char* reason = stat(world_dir.c_str(), &st) != 0 ? std::strerror(errno)
                         : !S_ISDIR(st.st_mode)            ? "not a folder"
                                                           : nullptr;
    if (!reason) return true;
    std::fprintf(stderr, "tarvel-world: cannot %s %s: %s\n", action,
                 printable_name(world_dir).c_str(), reason);
    return false;
}

EntryKind classify_entry_name(const std::string& name, Vec2i& pos)
{
    std::string_view rest = name;
    int64_t x = 0;
    int64_t y = 0;
    if (parse_int64(rest, x) && rest.starts_with("_")) {
        rest.remove_prefix(1);
        if (parse_int64(rest, y)) {
            // The game reads only the name it forms itself, so "+1_2.chunk" or
            // "01_2.chunk" are not chunk files even though they parse.
            World world{};
            if (name_of(chunk_file_path(world, x, y)) == name) {
                pos = Vec2i{x, y};
                return EntryKind::CHUNK;
            }
        }
    }
    if (name.starts_with(".") && name.find(".tmp") != std::string::npos)
        return EntryKind::TEMPORARY;
    if (name.find(".bad-") != std::string::npos) return EntryKind::SET_ASIDE;
    return EntryKind::UNKNOWN;
}

FileError list_chunks_folder(const std::string& folder, std::vector<FolderEntry>& entries)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) return errno;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry found{name, EntryKind::UNKNOWN, {0, 0}};
        found.kind = classify_entry_name(name, found.pos);
        entries.push_back(found);
        errno = 0;
    }
    FileError error = errno;
    closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return error;
}

namespace {

// Whether two looks at one open file saw the same version of it. The game
// replaces a chunk file by renaming a new one over it, so an open file never
// changes; one written in place (by another program) changes its times.
bool same_version(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Reads up to image.size() bytes from the start; the count in bytes_read.
FileError read_image(int fd, ChunkImage& image, size_t& bytes_read)
{
    bytes_read = 0;
    while (bytes_read < image.size()) {
        ssize_t n = pread(fd, image.data() + bytes_read, image.size() - bytes_read,
                          static_cast<off_t>(bytes_read));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        bytes_read += static_cast<size_t>(n);
    }
    return 0;
}

// A file that keeps changing is given up after this many reads, with the
// last one kept.
constexpr int MAX_READS = 10;

} // namespace

RegularFile open_regular_file(const std::string& path, bool follow_link)
{
    RegularFile file{-1, 0, false, false, {}};
    // A file replaced by a rename between the look and the open (the game
    // saves so while it plays) is looked at again, a few times.
    for (int attempt = 1; attempt <= MAX_READS; ++attempt) {
        struct stat looked;
        if (fstatat(AT_FDCWD, path.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0) {
            file.error = errno;
            return file;
        }
        const bool via_link = S_ISLNK(looked.st_mode) && follow_link;
        file.link = S_ISLNK(looked.st_mode) && !follow_link;
        if (via_link && stat(path.c_str(), &looked) != 0) {
            file.error = errno;
            return file;
        }
        if (!S_ISREG(looked.st_mode)) return file;
        // O_NOFOLLOW: a link put in the file's place since the look is not
        // followed either.
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                              (via_link ? 0 : O_NOFOLLOW));
        if (fd < 0) {
            file.error = errno == ELOOP ? 0 : errno;
            return file;
        }
        if (fstat(fd, &file.st) != 0) {
            file.error = errno;
            close(fd);
            return file;
        }
        if (S_ISREG(file.st.st_mode) && file.st.st_dev == looked.st_dev &&
            file.st.st_ino == looked.st_ino) {
            file.fd = fd;
            file.regular = true;
            return file;
        }
        close(fd);
        // Something other than a regular file was swapped in: not read.
        if (!S_ISREG(file.st.st_mode)) return file;
    }
    file.error = EAGAIN;
    return file;
}

ChunkFileRead read_chunk_file(const std::string& path, ChunkImage& image)
{
    ChunkFileRead result{0, false, false, 0, 1, 0, {0, 0}, ""};
    for (int attempt = 1;; ++attempt) {
        RegularFile file = open_regular_file(path, false);
        result.error = file.error;
        result.regular = file.regular;
        if (file.link) {
            result.link = true;
            result.error = 0;
            std::string target(PATH_MAX, '\0');
            ssize_t n = readlink(path.c_str(), target.data(), target.size());
            result.link_target = n < 0 ? "?" : target.substr(0, static_cast<size_t>(n));
            return result;
        }
        if (!file.regular) return result;
        const struct stat& before = file.st;
        struct stat after;
        result.error = read_image(file.fd, image, result.bytes_read);
        bool stable =
            result.error == 0 && fstat(file.fd, &after) == 0 && same_version(before, after);
        // Renamed over while read: the name now leads to a newer version.
        struct stat now;
        stable = stable && lstat(path.c_str(), &now) == 0 && now.st_ino == before.st_ino;
        close(file.fd);
        result.size = static_cast<uint64_t>(before.st_size);
        result.links = static_cast<uint64_t>(before.st_nlink);
        result.mtime = before.st_mtim;
        if (stable || result.error != 0 || attempt == MAX_READS) return result;
    }
}

std::string unread_file_reason(const ChunkFileRead& read)
{
    if (read.link)
        return "a symbolic link to '" + printable_name(read.link_target) +
               "', which Tarvel never reads or writes through";
    return "not a regular file";
}

FileError sync_folder(const std::string& folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    FileError error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    close(fd);
    return error;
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
