// `tarvel-world map`: draws every saved chunk of a world at its place, one
// pixel square per tile, into one PNG. The picture is produced one band of
// chunks at a time, so memory follows the number of chunks in one band and
// not the area, which scattered chunks make huge.
#include "tools/world_tool/world_tool.hpp"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// The game's background, which shows where a tile is NOTHING.
constexpr Color BACKGROUND = {10, 80, 10, 255};
// Tiles the player changed: bright against every tint of the game.
constexpr Color CHANGED_MARK = {255, 220, 0, 255};
constexpr Color BORDER = {170, 170, 170, 255};
// Unsaved areas stay fully transparent.

// libpng refuses wider or taller pictures; the area limit keeps a stray far
// chunk from asking for a picture no viewer opens (16384 x 16384 is 256 Mpx).
constexpr uint64_t MAX_SIDE_PIXELS = 1000000;
constexpr uint64_t MAX_PIXELS = uint64_t{1} << 28;

// A saved chunk, placed by its file name as the game places it.
struct MapChunk {
    Vec2i pos;
    std::string path;
};

// What one saved chunk of the band being drawn looks like, at tile size.
struct BandChunk {
    uint64_t column;                      // chunks from the picture's left edge
    bool drawn;                           // false when its file could not be read
    bool border_right;                    // no saved chunk to its right
    bool border_bottom;                   // none below it
    Color colour[CHUNK_SIZE][CHUNK_SIZE]; // [local y][local x]
    bool changed[CHUNK_SIZE][CHUNK_SIZE];
};

bool chunk_before(const MapChunk& a, const MapChunk& b)
{
    return a.pos.y != b.pos.y ? a.pos.y < b.pos.y : a.pos.x < b.pos.x;
}

bool is_saved(const std::vector<MapChunk>& chunks, Vec2i pos)
{
    MapChunk probe{pos, ""};
    return std::binary_search(chunks.begin(), chunks.end(), probe, chunk_before);
}

// Chunk coordinate plus a small offset, wrapping where the game's own
// arithmetic would overflow rather than being undefined.
int64_t offset_coordinate(int64_t chunk, int64_t local)
{
    return static_cast<int64_t>(static_cast<uint64_t>(chunk) * CHUNK_SIZE +
                                static_cast<uint64_t>(local));
}

// Reads one chunk into the band. A file that holds no whole chunk is left
// undrawn and named on standard error; `check` tells more.
void load_band_chunk(const MapChunk& source, const MapOptions& options, BandChunk& out)
{
    ChunkImage image;
    ChunkFileRead read = read_chunk_file(source.path, image);
    Chunk chunk;
    out.drawn = read.error == 0 && read.regular &&
                decode_chunk(std::span<const uint8_t>(image.data(), read.bytes_read), chunk);
    if (!out.drawn) {
        std::string reason = read.error != 0 ? std::strerror(read.error)
                             : !read.regular ? "not a regular file"
                                             : "too short to hold a chunk";
        std::fprintf(stderr, "tarvel-world: %s: left out of the map: %s\n", source.path.c_str(),
                     reason.c_str());
        return;
    }
    for (int lx = 0; lx < CHUNK_SIZE; ++lx) {
        for (int ly = 0; ly < CHUNK_SIZE; ++ly) {
            const Tile& tile = chunk.tiles[lx][ly];
            Color colour = tile.type == TileType::NOTHING ? BACKGROUND : tile.color;
            colour.a = 255;
            out.colour[ly][lx] = colour;
            Tile generated = generate_tile(offset_coordinate(source.pos.x, lx),
                                           offset_coordinate(source.pos.y, ly), options.seed);
            out.changed[ly][lx] = !(tile == generated);
        }
    }
}

// Whether pixel (px, py) of a changed tile's square shows the mark: the
// whole square at scale 1, a checkerboard at 2, a frame from 3 on.
bool is_mark_pixel(int scale, int px, int py)
{
    if (scale == 1) return true;
    if (scale == 2) return (px + py) % 2 == 0;
    return px == 0 || py == 0 || px == scale - 1 || py == scale - 1;
}

void put_pixel(std::vector<uint8_t>& row, uint64_t x, Color colour)
{
    uint8_t* p = row.data() + x * 4;
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
    p[3] = colour.a;
}

// Pixel row `pixel_y` (0 .. 32 * scale - 1) of one band chunk.
void draw_band_row(const BandChunk& chunk, const MapOptions& options, int pixel_y,
                   std::vector<uint8_t>& row)
{
    const int scale = options.scale;
    const int chunk_pixels = CHUNK_SIZE * scale;
    const int ly = pixel_y / scale;
    const int py = pixel_y % scale;
    const uint64_t left = chunk.column * static_cast<uint64_t>(chunk_pixels);
    const bool border_row =
        options.borders && (pixel_y == 0 || (chunk.border_bottom && pixel_y == chunk_pixels - 1));
    for (int lx = 0; lx < CHUNK_SIZE; ++lx) {
        for (int px = 0; px < scale; ++px) {
            int pixel_x = lx * scale + px;
            bool border = border_row ||
                          (options.borders &&
                           (pixel_x == 0 || (chunk.border_right && pixel_x == chunk_pixels - 1)));
            Color colour = chunk.colour[ly][lx];
            if (border)
                colour = BORDER;
            else if (chunk.changed[ly][lx] && is_mark_pixel(scale, px, py))
                colour = CHANGED_MARK;
            put_pixel(row, left + static_cast<uint64_t>(pixel_x), colour);
        }
    }
}

void show_progress(uint64_t done, uint64_t total, int& shown_percent)
{
    int percent = static_cast<int>(done * 100 / total);
    if (percent == shown_percent) return;
    shown_percent = percent;
    constexpr int WIDTH = 40;
    int filled = percent * WIDTH / 100;
    std::fprintf(stderr, "\rmap [%.*s%*s] %3d%% (%" PRIu64 "/%" PRIu64 " chunks)", filled,
                 "########################################", WIDTH - filled, "", percent, done,
                 total);
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool collect_chunks(const MapOptions& options, std::vector<MapChunk>& chunks)
{
    std::string folder = chunks_folder_path(options.world_dir);
    std::vector<FolderEntry> entries;
    FileError error = list_chunks_folder(folder, entries);
    if (error != 0) {
        std::fprintf(stderr, "tarvel-world: cannot read %s: %s\n", folder.c_str(),
                     std::strerror(error));
        return false;
    }
    for (const FolderEntry& entry : entries)
        if (entry.kind == EntryKind::CHUNK)
            chunks.push_back({entry.pos, folder + "/" + entry.name});
    if (chunks.empty()) {
        std::fprintf(stderr, "tarvel-world: %s holds no chunk files; there is nothing to draw\n",
                     folder.c_str());
        return false;
    }
    std::sort(chunks.begin(), chunks.end(), chunk_before);
    return true;
}

} // namespace

int run_map(const MapOptions& options)
{
    std::string reason;
    if (!world_folder_exists(options.world_dir, reason)) {
        std::fprintf(stderr, "tarvel-world: cannot map %s: %s\n", options.world_dir.c_str(),
                     reason.c_str());
        return EXIT_USAGE;
    }
    std::vector<MapChunk> chunks;
    if (!collect_chunks(options, chunks)) return EXIT_PROBLEMS;

    int64_t min_x = chunks.front().pos.x;
    int64_t max_x = min_x;
    for (const MapChunk& chunk : chunks) {
        min_x = std::min(min_x, chunk.pos.x);
        max_x = std::max(max_x, chunk.pos.x);
    }
    const int64_t min_y = chunks.front().pos.y;
    const int64_t max_y = chunks.back().pos.y;
    // Spans in unsigned arithmetic: chunk coordinates may lie anywhere in 64
    // bits, and so may their differences.
    const uint64_t span_x = static_cast<uint64_t>(max_x) - static_cast<uint64_t>(min_x);
    const uint64_t span_y = static_cast<uint64_t>(max_y) - static_cast<uint64_t>(min_y);
    const uint64_t chunk_pixels = static_cast<uint64_t>(CHUNK_SIZE * options.scale);
    const uint64_t max_span = MAX_SIDE_PIXELS / chunk_pixels;
    const uint64_t width = span_x < max_span ? (span_x + 1) * chunk_pixels : 0;
    const uint64_t height = span_y < max_span ? (span_y + 1) * chunk_pixels : 0;
    if (width == 0 || height == 0 || width * height > MAX_PIXELS) {
        std::fprintf(stderr,
                     "tarvel-world: the map of %s would be too large: its chunks span x %" PRId64
                     " to %" PRId64 " and y %" PRId64 " to %" PRId64
                     ", which at scale %d is more than %" PRIu64 " pixels across or %" PRIu64
                     " million pixels in all; try a smaller --scale\n",
                     options.world_dir.c_str(), min_x, max_x, min_y, max_y, options.scale,
                     MAX_SIDE_PIXELS, MAX_PIXELS / 1000000);
        return EXIT_PROBLEMS;
    }

    PngWriter writer;
    if (!begin_png(writer, options.output_path, static_cast<uint32_t>(width),
                   static_cast<uint32_t>(height))) {
        std::fprintf(stderr, "tarvel-world: cannot write %s: %s\n", options.output_path.c_str(),
                     writer.error.c_str());
        return EXIT_PROBLEMS;
    }

    const bool progress = isatty(STDERR_FILENO) == 1;
    int shown_percent = -1;
    std::vector<uint8_t> row(width * 4);
    std::vector<BandChunk> band;
    size_t next = 0; // first chunk of the band
    for (uint64_t band_index = 0; band_index <= span_y; ++band_index) {
        const int64_t band_y = static_cast<int64_t>(static_cast<uint64_t>(min_y) + band_index);
        band.clear();
        for (; next < chunks.size() && chunks[next].pos.y == band_y; ++next) {
            const MapChunk& source = chunks[next];
            BandChunk& chunk = band.emplace_back();
            chunk.column = static_cast<uint64_t>(source.pos.x) - static_cast<uint64_t>(min_x);
            chunk.border_right = !is_saved(chunks, {source.pos.x + 1, source.pos.y});
            chunk.border_bottom = !is_saved(chunks, {source.pos.x, source.pos.y + 1});
            load_band_chunk(source, options, chunk);
        }
        for (uint64_t pixel_y = 0; pixel_y < chunk_pixels; ++pixel_y) {
            std::fill(row.begin(), row.end(), uint8_t{0});
            for (const BandChunk& chunk : band)
                if (chunk.drawn) draw_band_row(chunk, options, static_cast<int>(pixel_y), row);
            if (!write_png_row(writer, row.data())) {
                if (progress) std::fputc('\n', stderr);
                std::fprintf(stderr, "tarvel-world: cannot write %s: %s\n",
                             options.output_path.c_str(), writer.error.c_str());
                return EXIT_PROBLEMS;
            }
        }
        if (progress) show_progress(next, chunks.size(), shown_percent);
    }
    if (!end_png(writer)) {
        std::fprintf(stderr, "tarvel-world: cannot write %s: %s\n", options.output_path.c_str(),
                     writer.error.c_str());
        return EXIT_PROBLEMS;
    }
    std::printf("%s: %zu chunks, %" PRIu64 " x %" PRIu64 " pixels\n", options.output_path.c_str(),
                chunks.size(), width, height);
    return EXIT_SOUND;
}
