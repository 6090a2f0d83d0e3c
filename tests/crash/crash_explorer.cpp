// The crash-state explorer as a program of its own, for the broken builds
// of the game's logic: the same explorer, linked with a logic library in
// which one line of the change record is broken, run on a trace that the
// crash-state test recorded from the real game.
//
// Usage: crash_explorer TRACE DATA SCRATCH [SAMPLES [SECOND_RUN_EVERY]].
// With SECOND_RUN_EVERY, power cuts during the start that follows a crash
// state are explored too (see crash_states.hpp). Prints the findings
// line, then "damaged=<n> lost=<n> left=<n>", and with second runs their
// line and "second_damaged=<n> second_lost=<n> second_undone=<n>
// second_left=<n>".
#include "tests/crash/crash_states.hpp"
#include "tests/crash/trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr,
                     "usage: crash_explorer TRACE DATA SCRATCH [SAMPLES [SECOND_RUN_EVERY]]\n");
        return 2;
    }
    try {
        const Trace trace = read_trace(argv[1], argv[2]);
        ExplorerSettings settings;
        settings.scratch = argv[3];
        settings.world_seed = 5761;            // the game's world
        settings.start_tree = Vec2i{400, 400}; // and the tree its start plants
        if (argc >= 5) settings.samples_per_point = std::strtoul(argv[4], nullptr, 10);
        if (argc == 6) settings.second_run_every = std::strtoul(argv[5], nullptr, 10);
        const CrashFindings findings = explore_crash_states(trace, settings);
        std::printf("%s\n", findings_line("broken build", findings).c_str());
        for (const std::string& example : findings.examples)
            std::printf("  %s\n", example.c_str());
        std::printf("damaged=%zu lost=%zu left=%zu\n", findings.damaged, findings.lost,
                    findings.left_behind);
        if (settings.second_run_every > 0) {
            std::printf("%s\n", second_runs_line("broken build", findings).c_str());
            for (const std::string& example : findings.second_examples)
                std::printf("  %s\n", example.c_str());
            std::printf("second_damaged=%zu second_lost=%zu second_undone=%zu second_left=%zu\n",
                        findings.second_damaged, findings.second_lost, findings.second_undone,
                        findings.second_left_behind);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "crash_explorer: %s\n", error.what());
        return 1;
    }
    return 0;
}
