// Temporary folders and whole-file helpers for the tests.
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir make_temp_dir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvel-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return TempDir{pattern, ""};
}

TempDir enter_temp_dir()
{
    TempDir dir = make_temp_dir();
    dir.previous = fs::current_path().string();
    fs::current_path(dir.path);
    return dir;
}

TempDir enter_game_folder()
{
    TempDir dir = enter_temp_dir();
    fs::create_directories("data/worlds");
    return dir;
}

void remove_temp_dir(TempDir& dir)
{
    if (!dir.previous.empty()) fs::current_path(dir.previous);
    std::error_code ignored;
    // Tests make folders read-only; give the owner back its rights first.
    for (auto it = fs::recursive_directory_iterator(dir.path, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::permissions(dir.path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir.path, ignored);
    dir.path.clear();
}

// A test may read a file the game has not handled yet (a FIFO put in a
// chunk's place, say): only a regular file is opened, and never in a way
// that waits for a writer or a reader at the other end.
std::string read_file(const std::string& path)
{
    std::string bytes;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return bytes;
    // Replaced by something else between the two looks: read nothing.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[1 << 15];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return bytes;
}

void write_file(const std::string& path, const std::string& bytes)
{
    // O_NONBLOCK: a FIFO without a reader refuses at once instead of waiting.
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    close(fd);
}

bool file_exists(const std::string& path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

std::vector<std::string> names_in(const std::string& directory)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(directory, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
