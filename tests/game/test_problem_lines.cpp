// The problem bar's texts, and how long the problem told last stays in it:
// what holds shows for as long as it holds, what was told once for a few
// seconds, and nothing at all when all is well.
#include "game/game/problem_bar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// OUT_OF_USE below spells this path out again, so the two must be changed together.
const std::string RECORD = "data/worlds/test_world/changes.record";
const std::string FULL = "cannot write data/worlds/test_world/chunks/312_312.chunk: No space "
                         "left on device";
// This text and the next two start with a blank because the cases put a count in front, as in "1
// chunk(s)" or "4 chunk file(s)".
const std::string IN_MEMORY = " could not be saved and are held in memory: quitting before they "
                              "are saved loses their changes";
const std::string IN_RECORD = " could not be saved to their files: the change record keeps their "
                              "changes for the next start";
const std::string UNREADABLE =
    " can be neither read nor moved aside: new terrain is shown there, in memory only";
const std::string OUT_OF_USE = "change record data/worlds/test_world/changes.record is out of "
                               "use: every change is saved with a full sync";
const std::string NO_ATLAS =
    "cannot load assets/tiles.png: No such file or directory; tiles and the player are not drawn";

// Whole vectors are compared, so a missing line, an extra one or a changed order fails the case.
TEST(ProblemLines, EachProblemHasItsLineTheCauseFirstThenWhatHoldsMostHarmfulFirst)
{
    struct Case {
        const char* name;
        ProblemState state;
        std::vector<std::string> expected;
    };
    // Fields left out keep their defaults, which the first case shows to mean no problem: a record
    // path alone makes no line. Designators must follow the order in which ProblemState declares
    // its fields, or the table does not compile.
    const Case cases[] = {
        {"all well", {.record_path = RECORD}, {}},
        {"told once", {.record_path = RECORD, .told = FULL}, {FULL}},
        {"a change in memory only",
         {.changes_in_memory = 1, .record_path = RECORD, .told = FULL},
         {FULL, "1 chunk(s)" + IN_MEMORY}},
        {"changes the record keeps",
         {.changes_in_record = 3, .record_path = RECORD},
         {"3 chunk(s)" + IN_RECORD}},
        {"unreadable chunk files",
         {.unreadable_chunks = 2, .record_path = RECORD},
         {"2 chunk file(s)" + UNREADABLE}},
        {"record out of use", {.record_out_of_use = true, .record_path = RECORD}, {OUT_OF_USE}},
        {"atlas missing",
         {.record_path = RECORD, .atlas_problem = "No such file or directory"},
         {NO_ATLAS}},
        {"everything at once",
         {.changes_in_memory = 2,
          .changes_in_record = 1,
          .unreadable_chunks = 4,
          .record_out_of_use = true,
          .record_path = RECORD,
          .atlas_problem = "No such file or directory",
          .told = FULL},
         {FULL, "2 chunk(s)" + IN_MEMORY, "1 chunk(s)" + IN_RECORD, "4 chunk file(s)" + UNREADABLE,
          OUT_OF_USE, NO_ATLAS}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(problem_lines(c.state), c.expected) << c.name;
}

// The path goes in with a real escape byte and must come out as the four characters \x1b, so that
// a folder's name cannot act on a terminal.
TEST(ProblemLines, NamesAreShownWithTheirUnprintableBytesEscaped)
{
    const ProblemState state = {.record_out_of_use = true,
                                .record_path = "w\x1b[2J/changes.record"};
    EXPECT_EQ(problem_lines(state),
              std::vector<std::string>{"change record w\\x1b[2J/changes.record is out of use: "
                                       "every change is saved with a full sync"});
}

ToldProblems told_lines(std::vector<std::string> lines)
{
    // The size is read before the move, since a moved-from vector can no longer be relied on to
    // hold its lines. Here the count equals the number of lines; the test of lines beyond the kept
    // ones builds its value by hand to make them differ.
    const uint64_t count = lines.size();
    return {std::move(lines), count};
}

// One look at the notice after another, as frames make them.
struct Look {
    double now;                    // seconds
    std::vector<std::string> told; // everything told so far
    bool holding;                  // chunks held unsaved
    std::string shown;             // the notice's line after the look
};

// One notice is carried through all the looks, so each result depends on the looks before it: they
// must be listed in order of time, and told must repeat the earlier lines, as its length is the
// count of everything told.
void expect_looks(const char* name, const std::vector<Look>& looks)
{
    ProblemNotice notice;
    for (const Look& look : looks) {
        update_problem_notice(notice, told_lines(look.told), look.holding, look.now);
        EXPECT_EQ(notice.line, look.shown) << name << ", at " << look.now << " s";
    }
}

// A line told at second t shows while now is below t + 6, and is gone at t + 6 itself. Holding
// suspends that limit, and the end of holding clears the line unless a new one is told in the same
// look.
TEST(ProblemNotice, ToldOnceStaysSixSecondsWhileHeldUnsavedItStaysAndGoesOnceTheyAreSaved)
{
    const std::string a = "cannot write a: No space left on device";
    const std::string b = "cannot write b: No space left on device";
    expect_looks("nothing told", {{0.0, {}, false, ""}, {100.0, {}, false, ""}});
    // Told at 1.0, the line ends at 7.0: 6.9 still shows it and 7.0 does not.
    expect_looks("told once", {{1.0, {a}, false, a},
                               {6.9, {a}, false, a},
                               {7.0, {a}, false, ""},
                               {50.0, {a}, false, ""}});
    // The same text told a second time at 5.0 raises the count from 1 to 2 and restarts the time,
    // so the end moves from 7.0 to 11.0.
    expect_looks("told again", {{1.0, {a}, false, a},
                                {5.0, {a, a}, false, a},
                                {10.9, {a, a}, false, a},
                                {11.0, {a, a}, false, ""}});
    expect_looks("the newest line", {{1.0, {a}, false, a}, {2.0, {a, b}, false, b}});
    expect_looks("held unsaved", {{1.0, {a}, true, a},
                                  {30.0, {a}, true, a},
                                  // saved at last: over at once, not six seconds later
                                  {30.5, {a}, false, ""},
                                  {31.0, {a}, false, ""}});
    // At 2.0 holding ends while b arrives. The new line wins over the clearing and gets its own
    // six seconds, until 8.0.
    expect_looks("saved in the frame a new line is told", {{1.0, {a}, true, a},
                                                           {2.0, {a, b}, false, b},
                                                           {7.9, {a, b}, false, b},
                                                           {8.0, {a, b}, false, ""}});
    // Holding keeps a line that is showing but does not bring back one that has run out: a ended
    // at 7.0, so 9.0 stays empty until b is told at 10.0.
    expect_looks("held after a while", {{1.0, {a}, false, a},
                                        {8.0, {a}, false, ""},
                                        {9.0, {a}, true, ""},
                                        {10.0, {a, b}, true, b},
                                        {60.0, {a, b}, true, b}});
}

// Comparing the lines alone would miss a repeat, because the list looks the same before and after
// it. Only the total, going from 9 to 10, tells the notice that something was told.
TEST(ProblemNotice, LinesBeyondTheKeptOnesStillCountAsNew)
{
    // The kept lines are the same four, but more were told: the count says so.
    ProblemNotice notice;
    update_problem_notice(notice, {{"a", "b", "c", "d"}, 9}, false, 1.0);
    EXPECT_EQ(notice.line, "d");
    // This look falls inside the first showing, which lasts until 7.0, so the line alone would
    // prove nothing here. The look at 7.5 is past that end and shows "d" only if the rise to 10
    // restarted the time.
    update_problem_notice(notice, {{"a", "b", "c", "d"}, 10}, false, 6.5);
    update_problem_notice(notice, {{"a", "b", "c", "d"}, 10}, false, 7.5);
    EXPECT_EQ(notice.line, "d") << "told again at 6.5 s, shown until 12.5 s";
}

TEST(ClosingLine, CountsWholeSecondsUpNeverSaysZeroAndOffersEscWhereItEndsTheWait)
{
    struct Case {
        double left;
        bool esc_ends_it;
        const char* expected;
    };
    const Case cases[] = {
        {4.0, true, "the game ends in 4 s (Esc ends it now)"},
        {3.2, true, "the game ends in 4 s (Esc ends it now)"},
        {3.0, true, "the game ends in 3 s (Esc ends it now)"},
        {0.4, true, "the game ends in 1 s (Esc ends it now)"},
        {0.0, true, "the game ends in 1 s (Esc ends it now)"},
        {2.5, false, "the game ends in 3 s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(closing_line(c.left, c.esc_ends_it), c.expected) << c.left;
}

// The last two arguments are the chunks kept in the record and the chunks lost. Each gives a line
// only when it is above zero, so 0 and 0 give none, and 1 and 3 give two.
TEST(UnsavedAtExitLines, KeptThenLostEachInTheWordsOfStandardError)
{
    const std::string world = "data/worlds/test_world";
    EXPECT_TRUE(unsaved_at_exit_lines(world, RECORD, 0, 0).empty());
    EXPECT_EQ(unsaved_at_exit_lines(world, RECORD, 2, 0),
              std::vector<std::string>{
                  "2 chunk(s) of data/worlds/test_world could not be saved to their files; their "
                  "latest changes are kept in data/worlds/test_world/changes.record for the next "
                  "start"});
    EXPECT_EQ(unsaved_at_exit_lines(world, RECORD, 0, 1),
              std::vector<std::string>{"1 chunk(s) of data/worlds/test_world could not be saved; "
                                       "their latest changes are lost"});
    EXPECT_EQ(unsaved_at_exit_lines(world, RECORD, 1, 3).size(), 2u);
    // A line break in the world's name comes out as \x0a, so the message stays one line.
    EXPECT_EQ(unsaved_at_exit_lines("w\n", RECORD, 0, 1),
              std::vector<std::string>{
                  "1 chunk(s) of w\\x0a could not be saved; their latest changes are lost"});
}

TEST(NoWorldFolderLine, NamesTheFolder)
{
    // The expected text has no line break at its end, so whoever prints it must add one.
    EXPECT_EQ(no_world_folder_line("data/worlds/test_world"),
              "the world's folder data/worlds/test_world cannot be made: there is no world to "
              "play");
}

} // namespace
