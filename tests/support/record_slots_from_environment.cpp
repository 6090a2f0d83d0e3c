// The size of the change record for the test build of the game: the slots
// that TARVEL_RECORD_SLOTS gives (1 to MAX_RECORD_SLOTS), otherwise the
// game's own. Never linked into the game players run.
#include "game/game/game.hpp"
#include "game/record/record_format.hpp"

#include <cstdlib>

uint32_t change_record_slots()
{
    const char* text = std::getenv("TARVEL_RECORD_SLOTS");
    if (!text || !*text) return RECORD_SLOTS;
    char* end = nullptr;
    const unsigned long slots = std::strtoul(text, &end, 10);
    if (*end != '\0' || slots == 0 || slots > MAX_RECORD_SLOTS) return RECORD_SLOTS;
    return static_cast<uint32_t>(slots);
}
