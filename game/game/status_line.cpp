// The text of the status line.
#include "game/game/status_line.hpp"

// Truncates the position as draw_status_line does for its tile lookup, so coordinates and tile
// type describe one cell.
std::string status_line_text(Vector2 grid_position, TileType tile_type, InteractMode mode)
{
    const Vec2i cell = vec2_to_vec2i(grid_position);
    return "POS: [" + std::to_string(cell.x) + "," + std::to_string(cell.y) +
           "] : " + tile_type_name(tile_type) + " | MODE: " + interact_mode_name(mode);
}
