// The backup benchmark: `tarvel-world backup` of a world of 10,000 chunk
// files next to `zip -r -1` of the same folder, and `tarvel-world restore`
// next to `unzip` of that archive, timed interleaved in the same run, each
// leading in turn; and the peak resident memory of both commands at 1,000
// and at 10,000 chunks, which must stay flat.
//
// Usage: bench_backup TARVEL_WORLD WORK_DIR [REPETITIONS]
// Prints "name value" lines, then exits 1 when a target is missed.
#include "game/world/world.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double TIME_TARGET = 1.5; // at most this many times the plain tool's time
// Memory may grow by the zip's index of entries, which every zip writer and
// reader keeps (about 150 bytes an entry), but never by a chunk's bytes:
// at most this many bytes more for each further chunk, from 1,000 to 10,000.
constexpr double MEMORY_TARGET = 512;

struct Run {
    double seconds;
    long peak_kib; // the child's peak resident memory
    int status;
};

// Runs argv in folder with its output thrown away, timing it; the page
// cache is synced first, so that no run pays for the writes of the last.
Run run_command(const std::vector<std::string>& argv, const std::string& folder)
{
    sync();
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Run{seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A world of n generated chunks in a square around the game's start, as
// the game writes them (its own encoder), without a sync per file.
void make_world(const std::string& world_dir, int n)
{
    fs::create_directories(world_dir + "/chunks");
    World world{};
    world.data_path = world_dir;
    const int side = static_cast<int>(std::ceil(std::sqrt(n)));
    for (int i = 0; i < n; ++i) {
        const Chunk chunk =
            generate_chunk(312 - side / 2 + i % side, 312 - side / 2 + i / side, 5761);
        ChunkImage image;
        encode_chunk(chunk, image);
        FILE* file = std::fopen(chunk_file_path(world, chunk.pos.x, chunk.pos.y).c_str(), "wb");
        if (!file || std::fwrite(image.data(), 1, image.size(), file) != image.size()) {
            std::fprintf(stderr, "cannot write the benchmark world in %s\n", world_dir.c_str());
            std::exit(1);
        }
        std::fclose(file);
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool check(const Run& run, const char* what)
{
    if (run.status == 0) return true;
    std::fprintf(stderr, "%s failed with status %d\n", what, run.status);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_backup TARVEL_WORLD WORK_DIR [REPETITIONS]\n");
        return 2;
    }
    const std::string tool = fs::absolute(argv[1]).string();
    const std::string work = fs::absolute(argv[2]).string();
    const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    bool ok = true;

    // Memory: the same commands at a tenth of the chunks.
    long backup_peak[2] = {0, 0};
    long restore_peak[2] = {0, 0};
    const int sizes[2] = {1000, 10000};
    for (int s = 0; s < 2; ++s) {
        const std::string base = work + "/w" + std::to_string(sizes[s]);
        make_world(base + "/world", sizes[s]);
        Run backup = run_command({tool, "backup", "world", "-o", "ours.zip"}, base);
        Run restore = run_command({tool, "restore", "ours.zip", "restored"}, base);
        ok = check(backup, "tarvel-world backup") && check(restore, "tarvel-world restore") && ok;
        backup_peak[s] = backup.peak_kib;
        restore_peak[s] = restore.peak_kib;
        fs::remove_all(base + "/restored");
    }

    // Time, at 10,000 chunks: each pair interleaved, the leader alternating.
    const std::string base = work + "/w10000";
    std::vector<double> zip_s, backup_s, unzip_s, restore_s;
    for (int r = 0; r < repetitions && ok; ++r) {
        fs::remove(base + "/ours.zip");
        fs::remove(base + "/theirs.zip");
        Run zip;
        Run backup;
        auto run_zip = [&] {
            zip =
                run_command({"zip", "-q", "-r", "-1", "../theirs.zip", "chunks"}, base + "/world");
        };
        auto run_backup = [&] {
            backup = run_command({tool, "backup", "world", "-o", "ours.zip"}, base);
        };
        if (r % 2) {
            run_zip();
            run_backup();
        } else {
            run_backup();
            run_zip();
        }
        ok = check(zip, "zip") && check(backup, "tarvel-world backup") && ok;
        zip_s.push_back(zip.seconds);
        backup_s.push_back(backup.seconds);

        Run unzip;
        Run restore;
        auto run_unzip = [&] {
            unzip = run_command({"unzip", "-q", "theirs.zip", "-d", "unzipped"}, base);
        };
        auto run_restore = [&] {
            restore = run_command({tool, "restore", "ours.zip", "restored"}, base);
        };
        if (r % 2) {
            run_unzip();
            run_restore();
        } else {
            run_restore();
            run_unzip();
        }
        ok = check(unzip, "unzip") && check(restore, "tarvel-world restore") && ok;
        unzip_s.push_back(unzip.seconds);
        restore_s.push_back(restore.seconds);
        fs::remove_all(base + "/unzipped");
        fs::remove_all(base + "/restored");
    }
    if (!ok) return 1;

    const double backup_ratio = median(backup_s) / median(zip_s);
    const double restore_ratio = median(restore_s) / median(unzip_s);
    const double more_chunks = sizes[1] - sizes[0];
    const double backup_memory = (backup_peak[1] - backup_peak[0]) * 1024.0 / more_chunks;
    const double restore_memory = (restore_peak[1] - restore_peak[0]) * 1024.0 / more_chunks;
    std::printf("backup_s %.3f\nzip_s %.3f\nbackup_ratio %.2f\n", median(backup_s), median(zip_s),
                backup_ratio);
    std::printf("restore_s %.3f\nunzip_s %.3f\nrestore_ratio %.2f\n", median(restore_s),
                median(unzip_s), restore_ratio);
    std::printf("archive_kib %lld\nzip_archive_kib %lld\n",
                static_cast<long long>(fs::file_size(base + "/ours.zip") / 1024),
                static_cast<long long>(fs::file_size(base + "/theirs.zip") / 1024));
    std::printf("backup_peak_kib_1000 %ld\nbackup_peak_kib_10000 %ld\nrestore_peak_kib_1000 "
                "%ld\nrestore_peak_kib_10000 %ld\n",
                backup_peak[0], backup_peak[1], restore_peak[0], restore_peak[1]);
    std::printf("backup_bytes_per_chunk %.0f\nrestore_bytes_per_chunk %.0f\nrepetitions %d\n",
                backup_memory, restore_memory, repetitions);
    const bool met = backup_ratio <= TIME_TARGET && restore_ratio <= TIME_TARGET &&
                     backup_memory <= MEMORY_TARGET && restore_memory <= MEMORY_TARGET;
    return met ? 0 : 1;
}
