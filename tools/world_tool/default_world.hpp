// The world a command takes when it is given none: the one in the working
// folder, else the installed game's.
#pragma once

#include <string>

// The installed game's folder, where its launcher runs it:
// "$XDG_DATA_HOME/tarvel" or "$HOME/.local/share/tarvel"; "" when neither is
// an absolute path.
std::string installed_game_folder();
// Sets world_dir to DEFAULT_WORLD_DIR when that exists here, else to the
// installed game's world when that exists, saying so on standard error. A
// restore, which may make a new world, also takes the installed game's
// place when the game's folder exists and this folder holds no data/.
// When there is no world to take, says so, naming both places, and returns
// false. action names the command's work: "check", "map", "back up".
bool choose_default_world(const char* action, bool restoring, std::string& world_dir);
