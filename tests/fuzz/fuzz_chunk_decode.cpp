// Fuzzes the chunk-file parser: any bytes either parse, and then encode back
// to their first 23568 bytes exactly, or are refused without being read
// past their end.
#include "game/world/world.hpp"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size, so reading past it trips ASan.
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(bytes, data, size);

    Chunk chunk{};
    const bool parsed = decode_chunk({bytes, size}, chunk);
    if (parsed != (size >= CHUNK_FILE_SIZE)) std::abort();
    if (parsed) {
        ChunkImage image;
        encode_chunk(chunk, image);
        if (std::memcmp(image.data(), bytes, CHUNK_FILE_SIZE) != 0) std::abort();
    }
    std::free(bytes);
    return 0;
}
