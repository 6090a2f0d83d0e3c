// The player record's start state, grid position and camera.
#include "game/player/input.hpp"
#include "game/player/player.hpp"

namespace {

constexpr float START_PIXEL = 10000.0f * TILE_SIZE; // tile (10000, 10000)

// Divided as floats, so an odd size keeps its half pixel: 801 wide gives 400.5.
Vector2 half_screen(int width, int height)
{
    return Vector2{static_cast<float>(width) / 2.0f, static_cast<float>(height) / 2.0f};
}

// Half of a 16-pixel tile is 8, so the corner 160000 gives the centre 160008.
Vector2 tile_centre(Vector2 position) { return Vector2{position.x + 8.0f, position.y + 8.0f}; }

} // namespace

Player player_start_state(int screen_width, int screen_height)
{
    Player player{};
    player.position = Vector2{START_PIXEL, START_PIXEL};
    player.move_timer = 0.0f;
    player.mode = InteractMode::INTERACT;
    player.camera.offset = half_screen(screen_width, screen_height);
    player.camera.target = tile_centre(player.position);
    player.camera.rotation = 0.0f;
    player.camera.zoom = 4.0f;
    return player;
}

Vector2 get_player_grid_position(const Player& player)
{
    // Dividing by 16 is exact in binary floating point, so a tile corner gives a whole number:
    // 160016 becomes 10001.
    return Vector2{player.position.x / 16.0f, player.position.y / 16.0f};
}

void handle_player_camera(Player& player)
{
    player.camera.target = tile_centre(player.position);
    // The offset depends on the window size alone, so it is recomputed only after a resize.
    if (input_window_resized()) {
        player.camera.offset = half_screen(input_screen_width(), input_screen_height());
    }
}

std::string interact_mode_name(InteractMode mode)
{
    switch (mode) {
    case InteractMode::INTERACT: return "INTERACT";
    case InteractMode::ATTACK: return "ATTACK";
    case InteractMode::STEAL: return "STEAL";
    }
    // Reached only by a value outside the enumerators: 7 gives "InteractMode(7)".
    return "InteractMode(" + std::to_string(static_cast<int64_t>(mode)) + ")";
}
