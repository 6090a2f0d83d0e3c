// Temporary folders and whole-file helpers for the tests.
#include "tests/support/temp_dir.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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
