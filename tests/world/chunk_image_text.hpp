// A chunk's file image as a string, the form the tests read and write files in.
#pragma once

#include "game/world/world.hpp"

#include <string>

inline std::string image_text(const Chunk& chunk)
{
    ChunkImage image;
    encode_chunk(chunk, image);
    return std::string(image.begin(), image.end());
}
