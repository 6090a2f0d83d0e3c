// How long the player has left the keys alone: the record's checkpoint, a
// few flushes long, waits for a second of it, so that it falls where no one
// is playing rather than in the frame after a change.
#pragma once

inline constexpr float QUIET_BEFORE_CHECKPOINT = 1.0f; // seconds
struct QuietTime {
    float seconds = 0.0f; // since a key was last held or pressed
};
// Counts one frame of frame_time seconds. True when no key was in use in it
// nor in the QUIET_BEFORE_CHECKPOINT seconds before it ended.
bool count_quiet_frame(QuietTime& quiet, bool keys_in_use, float frame_time);
