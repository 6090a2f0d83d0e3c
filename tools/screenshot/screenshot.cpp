// Takes the README's picture of Tarvel: a fresh world in a temporary folder,
// a short walk that lays a row of bricks, then a screenshot of the window.
//
//   tarvel-screenshot OUT.png
#include "game/storage/printable_name.hpp"
#include "harness/temp_dir.hpp"
#include "harness/x11_harness.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <exception>

namespace {

// Longer than the game's step cooldown, so that every tap is a step.
constexpr int BETWEEN_STEPS_MS = 300;

void step(const char* key)
{
    tap_key(key);
    sleep_ms(BETWEEN_STEPS_MS);
}

int take(const char* out_path)
{
    TempDir dir = make_temp_dir();
    const std::string work = dir.path + "/game";
    mkdir(work.c_str(), 0755);
    install_assets(work);
    GameProcess game = start_game_process(work);
    int status = 0;
    if (!wait_for_window(game)) {
        std::fprintf(stderr, "tarvel-screenshot: the game opened no window:\n%s\n",
                     read_stderr(game).c_str());
        status = 1;
    } else {
        sleep_ms(500);
        // Bricks under the player, then a step; three times, then aside.
        for (int i = 0; i < 3; ++i) {
            step("space");
            step("a");
        }
        step("s");
        sleep_ms(500);
        const Screenshot shot = take_screenshot(game);
        if (!write_png(shot, out_path)) {
            std::fprintf(stderr, "tarvel-screenshot: cannot write %s\n",
                         printable_name(out_path).c_str());
            status = 1;
        }
    }
    stop_game(game);
    remove_temp_dir(dir);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvel-screenshot OUT.png\n");
        return 2;
    }
    try {
        return take(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvel-screenshot: %s\n", e.what());
        return 1;
    }
}
