// Names from the file system or from an archive, made safe to print. A
// folder or file name may hold any byte but '/' and NUL: a newline would
// forge a line of a report, an escape code would clear the screen or
// recolour it. Every name the game and its tools print goes through here.
#pragma once

#include <string>
#include <string_view>

// The text with every byte that could act on a terminal written as \xNN,
// and a backslash as \x5c, so that the printed form maps back to one name.
// Printable ASCII stays as it is, and so do well-formed UTF-8 letters and
// signs; control characters, those that turn the direction of text and
// malformed sequences are escaped byte by byte.
std::string printable_name(std::string_view text);
