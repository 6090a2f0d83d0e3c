// The quiet time before a checkpoint: a second with no key in use, counted
// in frames of any length.
#include "game/game/quiet_time.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Frame {
    bool keys_in_use;
    float seconds;
    bool quiet; // expected: a checkpoint may fall in this frame
};

struct QuietCase {
    const char* name;
    std::vector<Frame> frames;
};

class QuietTimeTest : public testing::TestWithParam<QuietCase> {};

TEST_P(QuietTimeTest, FramesCounted_ThenQuietOnlyAfterASecondWithNoKey)
{
    QuietTime quiet;
    const std::vector<Frame>& frames = GetParam().frames;
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(count_quiet_frame(quiet, frames[i].keys_in_use, frames[i].seconds),
                  frames[i].quiet)
            << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, QuietTimeTest,
    testing::Values(QuietCase{"no_key_from_the_start",
                              {{false, 0.5f, false}, {false, 0.49f, false}, {false, 0.01f, true}}},
                    QuietCase{"key_held_all_along", {{true, 2.0f, false}, {true, 2.0f, false}}},
                    // The frame right after a change is never quiet, however long the
                    // player was away before it.
                    QuietCase{"key_after_a_long_quiet",
                              {{false, 3.0f, true}, {true, 0.016f, false}, {false, 0.016f, false}}},
                    QuietCase{"a_key_starts_the_second_again",
                              {{false, 0.9f, false},
                               {true, 0.016f, false},
                               {false, 0.9f, false},
                               {false, 0.1f, true},
                               {false, 0.016f, true}}},
                    QuietCase{"one_long_frame", {{false, 1.0f, true}}}),
    [](const testing::TestParamInfo<QuietCase>& info) { return info.param.name; });

} // namespace
