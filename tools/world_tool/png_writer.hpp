// An RGBA picture written into a PNG file row by row, so that the memory
// used depends on the picture's width and not its area.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct png_struct_def;
struct png_info_def;

// An RGBA picture being written. It goes to a hidden file beside the target
// first and takes the target's name only once it is whole, so a failed run
// leaves an earlier picture of that name as it was.
struct PngWriter {
    std::string path;      // the picture's name once whole
    std::string temp_path; // where it is written until then
    FILE* file;
    png_struct_def* png;
    png_info_def* info;
    std::string error; // why the last step failed
};

bool begin_png(PngWriter& writer, const std::string& path, uint32_t width, uint32_t height);
// One row of width * 4 bytes: r, g, b, a per pixel.
bool write_png_row(PngWriter& writer, const uint8_t* rgba);
bool end_png(PngWriter& writer);
// Drops a picture that will not be finished, and its file.
void abandon_png(PngWriter& writer);
