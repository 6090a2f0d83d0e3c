// The player's frame: the step cooldown, stepping with W A S D against solid
// tiles, the arrow and mode keys, the camera, and laying bricks with Space.
#include "game/player/input.hpp"
#include "game/player/player.hpp"
#include "game/world/world.hpp"

namespace {

constexpr float STEP_COOLDOWN = 0.2f; // seconds between steps

struct StepKey {
    int key;
    float dx; // tiles
    float dy;
};

// Tried in this order, each from where the previous step left the player.
constexpr StepKey STEP_KEYS[] = {
    {KEY_D, 1.0f, 0.0f},
    {KEY_A, -1.0f, 0.0f},
    {KEY_W, 0.0f, -1.0f},
    {KEY_S, 0.0f, 1.0f},
};

struct ArrowKey {
    int key;
    Direction direction;
};

constexpr ArrowKey ARROW_KEYS[] = {
    {KEY_UP, Direction::UP},
    {KEY_DOWN, Direction::DOWN},
    {KEY_LEFT, Direction::LEFT},
    {KEY_RIGHT, Direction::RIGHT},
};

struct ModeKey {
    int key;
    InteractMode mode;
};

// Examined in this order, so of several pressed together the last wins.
constexpr ModeKey MODE_KEYS[] = {
    {KEY_ONE, InteractMode::INTERACT},
    {KEY_TWO, InteractMode::ATTACK},
    {KEY_THREE, InteractMode::STEAL},
};

void try_step(Player& player, World& world, const StepKey& step)
{
    const Vector2 here = get_player_grid_position(player);
    if (will_collide(world, Vector2{here.x + step.dx, here.y + step.dy})) return;
    player.position.x += step.dx * TILE_SIZE;
    player.position.y += step.dy * TILE_SIZE;
    player.move_timer = STEP_COOLDOWN;
    player_update_chunks(player, world);
}

void act_towards(Player& player, World& world, Direction direction)
{
    switch (player.mode) {
    case InteractMode::INTERACT: handle_interact(direction, player, world); break;
    case InteractMode::ATTACK: handle_attack(direction, player, world); break;
    case InteractMode::STEAL: break;
    }
}

// Replaces whatever the player stands on, bricks included; the player can
// still step off, but not back.
void lay_bricks(const Player& player, World& world)
{
    const Vec2i cell = vec2_to_vec2i(get_player_grid_position(player));
    set_tile(world, bricks_tile, cell.x, cell.y);
}

} // namespace

void player_update(Player& player, World& world)
{
    handle_player_input(player, world);
    handle_player_camera(player);
    // Read in every frame, cooling or not.
    if (input_key_pressed(KEY_SPACE)) lay_bricks(player, world);
}

void handle_player_input(Player& player, World& world)
{
    const float dt = input_frame_time();
    // Counted down only while cooling: once ready the timer rests where it
    // ended (0 or a little below) until the next step sets it again.
    if (player.move_timer > 0.0f) {
        player.move_timer -= dt;
        if (player.move_timer > 0.0f) return; // keys pressed now are not kept
    }

    for (const StepKey& step : STEP_KEYS)
        if (input_key_down(step.key)) try_step(player, world, step);

    // Before the mode keys, so an arrow acts in the mode the frame began in.
    for (const ArrowKey& arrow : ARROW_KEYS)
        if (input_key_pressed(arrow.key)) act_towards(player, world, arrow.direction);

    for (const ModeKey& mode : MODE_KEYS)
        if (input_key_pressed(mode.key)) player.mode = mode.mode;
}

void player_update_chunks(const Player& player, World& world)
{
    stream_chunks_around(world, vec2_to_vec2i(get_player_grid_position(player)));
}

bool player_keys_in_use()
{
    for (const StepKey& step : STEP_KEYS)
        if (input_key_down(step.key) || input_key_pressed(step.key)) return true;
    for (const ArrowKey& arrow : ARROW_KEYS)
        if (input_key_down(arrow.key) || input_key_pressed(arrow.key)) return true;
    for (const ModeKey& mode : MODE_KEYS)
        if (input_key_down(mode.key) || input_key_pressed(mode.key)) return true;
    return input_key_down(KEY_SPACE) || input_key_pressed(KEY_SPACE);
}

bool will_collide(World& world, Vector2 pos)
{
    const Vec2i cell = vec2_to_vec2i(pos);
    const Vec2i chunk_pos = world_pos_to_chunk_pos(pos);
    const Vec2i local = get_local_chunk_pos(cell.x, cell.y);
    Chunk& chunk = get_chunk(world, chunk_pos.x, chunk_pos.y);
    return get_chunk_tile(chunk, local.x, local.y).type == TileType::SOLID;
}
