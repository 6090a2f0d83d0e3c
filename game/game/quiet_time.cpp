// How long the player has left the keys alone.
#include "game/game/quiet_time.hpp"

bool count_quiet_frame(QuietTime& quiet, bool keys_in_use, float frame_time)
{
    if (keys_in_use) {
        quiet.seconds = 0.0f;
        return false;
    }
    quiet.seconds += frame_time;
    return quiet.seconds >= QUIET_BEFORE_CHECKPOINT;
}
