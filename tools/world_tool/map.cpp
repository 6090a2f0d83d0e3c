// `tarvel-world map`: draws every saved chunk of a world at its place, one
// pixel square per tile, into one PNG. The picture is produced one band of
// chunks at a time, so memory follows the number of chunks in one band and
// not the area, which scattered chunks make huge.
#include "tools/world_tool/commands.hpp"

#include "game/storage/printable_name.hpp"
#include "game/storage/world_names.hpp"
#include "game/world/saving.hpp"
#include "tools/world_tool/chunks_folder.hpp"
#include "tools/world_tool/output_file.hpp"
#include "tools/world_tool/png_writer.hpp"
#include "tools/world_tool/progress.hpp"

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

// libpng refuses wider or taller pictures. The area limit, 2^28 pixels (a
// square of 16384), keeps a stray far chunk from asking for a picture that
// takes minutes to write and that no viewer opens.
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

// c + n, wrapping where plain arithmetic would overflow into undefined
// behaviour; coordinates from file names may lie anywhere in 64 bits. For
// steps that stay inside a span of saved chunks, which never wrap.
int64_t step_coordinate(int64_t c, uint64_t n)
{
    return static_cast<int64_t>(static_cast<uint64_t>(c) + n);
}

// The coordinate next to c by d (-1, 0 or 1); false at the ends of the
// 64-bit range, where there is none: the chunks at the two ends are not
// neighbours.
bool next_coordinate(int64_t c, int64_t d, int64_t& next)
{
    return !__builtin_add_overflow(c, d, &next);
}

// Whether the chunk next to pos by (dx, dy) is saved.
bool is_saved_next_to(const std::vector<MapChunk>& chunks, Vec2i pos, int64_t dx, int64_t dy)
{
    Vec2i next;
    return next_coordinate(pos.x, dx, next.x) && next_coordinate(pos.y, dy, next.y) &&
           is_saved(chunks, next);
}

// The chunks the picture spans. Spans are unsigned: the difference of two
// 64-bit coordinates may not fit a signed one.
struct MapExtent {
    int64_t min_x, max_x, min_y, max_y;
    uint64_t span_x, span_y; // max - min
};

// chunks is sorted by y, then x.
MapExtent find_extent(const MapOptions& options, const std::vector<MapChunk>& chunks)
{
    if (options.has_area) {
        return MapExtent{
            options.area_min.x,
            options.area_max.x,
            options.area_min.y,
            options.area_max.y,
            static_cast<uint64_t>(options.area_max.x) - static_cast<uint64_t>(options.area_min.x),
            static_cast<uint64_t>(options.area_max.y) - static_cast<uint64_t>(options.area_min.y)};
    }
    MapExtent extent{chunks.front().pos.x,
                     chunks.front().pos.x,
                     chunks.front().pos.y,
                     chunks.back().pos.y,
                     0,
                     0};
    for (const MapChunk& chunk : chunks) {
        extent.min_x = std::min(extent.min_x, chunk.pos.x);
        extent.max_x = std::max(extent.max_x, chunk.pos.x);
    }
    extent.span_x = static_cast<uint64_t>(extent.max_x) - static_cast<uint64_t>(extent.min_x);
    extent.span_y = static_cast<uint64_t>(extent.max_y) - static_cast<uint64_t>(extent.min_y);
    return extent;
}

// The picture's size at a scale; false when it is over the limits.
bool picture_size(const MapExtent& extent, int scale, uint64_t& width, uint64_t& height)
{
    const uint64_t chunk_pixels = static_cast<uint64_t>(CHUNK_SIZE * scale);
    const uint64_t max_span = MAX_SIDE_PIXELS / chunk_pixels; // in chunks, exclusive
    if (extent.span_x >= max_span || extent.span_y >= max_span) return false;
    width = (extent.span_x + 1) * chunk_pixels;
    height = (extent.span_y + 1) * chunk_pixels;
    return width * height <= MAX_PIXELS;
}

// Reads one chunk into the band. A file that holds no whole chunk is left
// undrawn and named on standard error; `check` tells more.
void load_band_chunk(const MapChunk& source, const MapOptions& options, Progress& progress,
                     BandChunk& out)
{
    ChunkImage image;
    const ChunkFileRead read = read_chunk_file(source.path, image, ChunkFileReads::UNTIL_STABLE);
    Chunk chunk;
    out.drawn = read.regular && decode_chunk(std::span(image).first(read.got), chunk);
    if (!out.drawn) {
        std::string reason = read.error != 0 ? std::strerror(read.error)
                             : !read.regular ? unread_file_reason(read)
                                             : "too short to hold a chunk";
        break_progress_line(progress);
        std::fprintf(stderr, "tarvel-world: %s: left out of the map: %s\n",
                     printable_name(source.path).c_str(), reason.c_str());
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

bool in_area(const MapOptions& options, Vec2i pos)
{
    return !options.has_area || (pos.x >= options.area_min.x && pos.x <= options.area_max.x &&
                                 pos.y >= options.area_min.y && pos.y <= options.area_max.y);
}

bool collect_chunks(const MapOptions& options, std::vector<MapChunk>& chunks)
{
    std::string folder = chunks_folder_path(options.world_dir);
    std::vector<FolderEntry> entries;
    FileError error = list_chunks_folder(folder, entries);
    if (error != 0) {
        std::fprintf(stderr, "tarvel-world: cannot read %s: %s\n", printable_name(folder).c_str(),
                     std::strerror(error));
        return false;
    }
    for (const FolderEntry& entry : entries)
        if (entry.kind == EntryKind::CHUNK && in_area(options, entry.pos))
            chunks.push_back({entry.pos, folder + "/" + entry.name});
    if (chunks.empty()) {
        std::fprintf(stderr, "tarvel-world: %s holds no chunk files%s; there is nothing to draw\n",
                     printable_name(folder).c_str(),
                     options.has_area ? " in the area asked for" : "");
        return false;
    }
    std::sort(chunks.begin(), chunks.end(), chunk_before);
    return true;
}

// The index of the saved chunk at pos in chunks (sorted), or chunks.size().
size_t index_of(const std::vector<MapChunk>& chunks, Vec2i pos)
{
    MapChunk probe{pos, ""};
    auto it = std::lower_bound(chunks.begin(), chunks.end(), probe, chunk_before);
    return it != chunks.end() && it->pos == pos ? static_cast<size_t>(it - chunks.begin())
                                                : chunks.size();
}

// The group of each chunk: chunks that touch at a side or a corner belong to
// one group. Corners count because the game saves the 3 x 3 chunks around
// the player, so a walk leaves one such group, and a diagonal touch is still
// the same walked area. Returns the number of groups; group[i] is chunk i's.
size_t find_groups(const std::vector<MapChunk>& chunks, std::vector<size_t>& group)
{
    const size_t none = chunks.size();
    group.assign(chunks.size(), none);
    size_t groups = 0;
    std::vector<size_t> open;
    for (size_t first = 0; first < chunks.size(); ++first) {
        if (group[first] != none) continue;
        group[first] = groups;
        open.push_back(first);
        while (!open.empty()) {
            const Vec2i here = chunks[open.back()].pos;
            open.pop_back();
            for (int64_t dy = -1; dy <= 1; ++dy) {
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    Vec2i next;
                    if (!next_coordinate(here.x, dx, next.x) ||
                        !next_coordinate(here.y, dy, next.y))
                        continue;
                    const size_t i = index_of(chunks, next);
                    if (i == none || group[i] != none) continue;
                    group[i] = groups;
                    open.push_back(i);
                }
            }
        }
        ++groups;
    }
    return groups;
}

// Keeps only the largest group of neighbouring chunks (of equal ones, the
// first in the order of rows) and names the chunks left out on standard
// error.
void keep_largest_group(std::vector<MapChunk>& chunks)
{
    std::vector<size_t> group;
    const size_t groups = find_groups(chunks, group);
    if (groups <= 1) return;
    std::vector<size_t> size(groups, 0);
    for (size_t g : group)
        ++size[g];
    const size_t largest =
        static_cast<size_t>(std::max_element(size.begin(), size.end()) - size.begin());
    std::vector<MapChunk> kept;
    std::string apart;
    constexpr size_t NAMED = 8; // chunks named in the message; the rest are counted
    size_t left_out = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (group[i] == largest) {
            kept.push_back(chunks[i]);
        } else if (left_out++ < NAMED) {
            apart += std::string(apart.empty() ? "" : ", ") + "(" +
                     std::to_string(chunks[i].pos.x) + ", " + std::to_string(chunks[i].pos.y) + ")";
        }
    }
    if (left_out > NAMED) apart += ", and " + std::to_string(left_out - NAMED) + " more";
    std::fprintf(stderr,
                 "tarvel-world: drawing the largest group of neighbouring chunks, %zu of %zu; "
                 "%zu %s apart and %s left out: %s. --all draws every chunk.\n",
                 kept.size(), chunks.size(), left_out, left_out == 1 ? "chunk lies" : "chunks lie",
                 left_out == 1 ? "is" : "are", apart.c_str());
    chunks = std::move(kept);
}

// What would make a picture that is too large fit.
std::string size_advice(const MapOptions& options, const MapExtent& extent, int scale)
{
    uint64_t width = 0;
    uint64_t height = 0;
    for (int smaller = scale - 1; smaller >= 1; --smaller)
        if (picture_size(extent, smaller, width, height))
            return "; try --scale " + std::to_string(smaller);
    std::string advice = "; draw a part of it with --area X1,Y1,X2,Y2";
    if (options.all) advice += ", or leave out --all to draw only the largest group of chunks";
    return advice;
}

} // namespace

int run_map(const MapOptions& options)
{
    if (!world_folder_usable("map", options.world_dir)) return EXIT_USAGE;
    if (!output_usable(options.output_path, "a picture", "world-map.png")) return EXIT_USAGE;
    std::vector<MapChunk> chunks;
    if (!collect_chunks(options, chunks)) return EXIT_PROBLEMS;
    if (!options.has_area && !options.all) keep_largest_group(chunks);

    MapExtent extent = find_extent(options, chunks);
    MapOptions drawing = options;
    uint64_t width = 0;
    uint64_t height = 0;
    bool fits = false;
    if (options.scale == 0) {
        // The largest scale up to the default that fits: far-apart chunks,
        // as the game's own start leaves them, still give a picture.
        for (drawing.scale = DEFAULT_MAP_SCALE; drawing.scale >= 1 && !fits; --drawing.scale)
            fits = picture_size(extent, drawing.scale, width, height);
        ++drawing.scale;
    } else {
        fits = picture_size(extent, drawing.scale, width, height);
    }
    if (!fits) {
        std::fprintf(stderr,
                     "tarvel-world: the map of %s would be too large: its chunks span x %" PRId64
                     " to %" PRId64 " and y %" PRId64 " to %" PRId64
                     ", which at scale %d is more than %" PRIu64 " pixels across or %" PRIu64
                     " million pixels in all%s\n",
                     printable_name(options.world_dir).c_str(), extent.min_x, extent.max_x,
                     extent.min_y, extent.max_y, drawing.scale, MAX_SIDE_PIXELS,
                     MAX_PIXELS / 1000000, size_advice(options, extent, drawing.scale).c_str());
        return EXIT_PROBLEMS;
    }
    const uint64_t chunk_pixels = static_cast<uint64_t>(CHUNK_SIZE * drawing.scale);

    PngWriter writer;
    if (!begin_png(writer, options.output_path, static_cast<uint32_t>(width),
                   static_cast<uint32_t>(height))) {
        std::fprintf(stderr, "tarvel-world: cannot write %s: %s\n",
                     printable_name(options.output_path).c_str(), writer.error.c_str());
        return EXIT_PROBLEMS;
    }

    Progress progress = start_progress("map", "chunks");
    std::vector<uint8_t> row(width * 4);
    std::vector<BandChunk> band;
    size_t next = 0; // first chunk of the band
    for (uint64_t band_index = 0; band_index <= extent.span_y; ++band_index) {
        const int64_t band_y = step_coordinate(extent.min_y, band_index);
        band.clear();
        for (; next < chunks.size() && chunks[next].pos.y == band_y; ++next) {
            const MapChunk& source = chunks[next];
            BandChunk& chunk = band.emplace_back();
            chunk.column =
                static_cast<uint64_t>(source.pos.x) - static_cast<uint64_t>(extent.min_x);
            chunk.border_right = !is_saved_next_to(chunks, source.pos, 1, 0);
            chunk.border_bottom = !is_saved_next_to(chunks, source.pos, 0, 1);
            load_band_chunk(source, drawing, progress, chunk);
        }
        for (uint64_t pixel_y = 0; pixel_y < chunk_pixels; ++pixel_y) {
            std::fill(row.begin(), row.end(), uint8_t{0});
            for (const BandChunk& chunk : band)
                if (chunk.drawn) draw_band_row(chunk, drawing, static_cast<int>(pixel_y), row);
            if (!write_png_row(writer, row.data())) {
                break_progress_line(progress);
                std::fprintf(stderr, "tarvel-world: cannot write %s: %s\n",
                             printable_name(options.output_path).c_str(), writer.error.c_str());
                return EXIT_PROBLEMS;
            }
        }
        show_progress(progress, next, chunks.size());
    }
    if (!end_png(writer)) {
        std::fprintf(stderr, "tarvel-world: cannot write %s: %s\n",
                     printable_name(options.output_path).c_str(), writer.error.c_str());
        return EXIT_PROBLEMS;
    }
    // With the picture on standard output, the report goes to standard error.
    std::fprintf(options.output_path == "-" ? stderr : stdout,
                 "%s: %zu %s, %" PRIu64 " x %" PRIu64 " pixels at scale %d\n",
                 options.output_path == "-" ? "standard output"
                                            : printable_name(options.output_path).c_str(),
                 chunks.size(), chunks.size() == 1 ? "chunk" : "chunks", width, height,
                 drawing.scale);
    return EXIT_SOUND;
}
