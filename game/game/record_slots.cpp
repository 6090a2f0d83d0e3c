// The size of the change record the game makes, apart from the shell so that
// the test build of the game can link a smaller one.
#include "game/game/game.hpp"
#include "game/record/record_format.hpp"

uint32_t change_record_slots() { return RECORD_SLOTS; }
