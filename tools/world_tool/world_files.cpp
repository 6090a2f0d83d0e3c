// The chunks folder of a world as the tool sees it: which files are chunk
// files, which are leftovers of the game's saving, and reading one file
// without ever writing to it.
#include "tools/world_tool/world_tool.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace {

// The part of a path after its last '/'.
std::string file_name_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads a decimal integer (with an optional minus sign) at the front of text.
// False when there is none or it does not fit 64 bits.
bool parse_int64(std::string_view& text, int64_t& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return true;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

bool world_folder_exists(const std::string& world_dir, std::string& reason)
{
    struct stat st;
    if (stat(world_dir.c_str(), &st) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = "not a folder";
        return false;
    }
    return true;
}

std::string chunks_folder_path(const std::string& world_dir)
{
    World world{};
    world.data_path = world_dir;
    std::string path = chunk_file_path(world, 0, 0);
    return path.substr(0, path.rfind('/'));
}

EntryKind classify_entry_name(const std::string& name, Vec2i& pos)
{
    std::string_view rest = name;
    int64_t x = 0;
    int64_t y = 0;
    if (parse_int64(rest, x) && starts_with(rest, "_")) {
        rest.remove_prefix(1);
        if (parse_int64(rest, y)) {
            // The game reads only the name it forms itself, so "+1_2.chunk" or
            // "01_2.chunk" are not chunk files even though they parse.
            World world{};
            if (file_name_of(chunk_file_path(world, x, y)) == name) {
                pos = Vec2i{x, y};
                return EntryKind::CHUNK;
            }
        }
    }
    if (starts_with(name, ".") && name.find(".tmp") != std::string::npos)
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

ChunkFileRead read_chunk_file(const std::string& path, ChunkImage& image)
{
    ChunkFileRead result{0, false, 0, 0};
    struct stat st;
    // Looked at before opening: opening a pipe would wait for a writer.
    if (stat(path.c_str(), &st) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(st.st_mode)) return result;
    result.regular = true;
    result.size = static_cast<uint64_t>(st.st_size);

    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    while (result.bytes_read < image.size()) {
        ssize_t n = read(fd, image.data() + result.bytes_read, image.size() - result.bytes_read);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.error = errno;
            break;
        }
        if (n == 0) break;
        result.bytes_read += static_cast<size_t>(n);
    }
    close(fd);
    return result;
}
