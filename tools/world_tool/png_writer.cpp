// Streams an RGBA picture into a PNG file one row at a time, so that the
// memory used depends on the picture's width and not its area.
#include "tools/world_tool/png_writer.hpp"

#include "game/storage/folders.hpp"
#include "game/storage/paths.hpp"
#include "tools/world_tool/output_file.hpp"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// libpng reports errors through these; they keep the reason and jump back to
// the setjmp of the call that failed.
void on_png_error(png_structp png, png_const_charp message)
{
    auto* writer = static_cast<PngWriter*>(png_get_error_ptr(png));
    if (writer->error.empty()) writer->error = message;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, size_t length)
{
    auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, writer->file) != length) {
        writer->error = std::strerror(errno);
        png_error(png, "write failed");
    }
}

void on_png_flush(png_structp png)
{
    auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
    std::fflush(writer->file);
}

// The hidden file beside the target that the picture is written to.
bool open_temp_file(PngWriter& writer)
{
    const int fd = create_temp_file_beside(writer.path, writer.temp_path);
    if (fd < 0) {
        writer.error = std::strerror(errno);
        return false;
    }
    writer.file = fdopen(fd, "wb");
    if (!writer.file) {
        writer.error = std::strerror(errno);
        close(fd);
        unlink(writer.temp_path.c_str());
        writer.temp_path.clear();
        return false;
    }
    return true;
}

// Every libpng call that can fail runs in one of these small functions, whose
// setjmp guards nothing with a destructor.
bool start_png_stream(PngWriter& writer, png_uint_32 width, png_uint_32 height)
{
    if (setjmp(png_jmpbuf(writer.png))) return false;
    png_set_write_fn(writer.png, &writer, on_png_write, on_png_flush);
    // Maps are large flat areas: fast compression already shrinks them well,
    // and the best levels cost seconds on big worlds for a few per cent.
    png_set_compression_level(writer.png, 3);
    png_set_filter(writer.png, 0, PNG_FILTER_SUB);
    png_set_IHDR(writer.png, writer.info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer.png, writer.info);
    return true;
}

bool write_row(PngWriter& writer, const uint8_t* rgba)
{
    if (setjmp(png_jmpbuf(writer.png))) return false;
    png_write_row(writer.png, rgba);
    return true;
}

bool finish_png_stream(PngWriter& writer)
{
    if (setjmp(png_jmpbuf(writer.png))) return false;
    png_write_end(writer.png, writer.info);
    return true;
}

void release(PngWriter& writer)
{
    if (writer.png) png_destroy_write_struct(&writer.png, &writer.info);
    writer.png = nullptr;
    writer.info = nullptr;
    if (writer.file) std::fclose(writer.file);
    writer.file = nullptr;
}

} // namespace

bool begin_png(PngWriter& writer, const std::string& path, uint32_t width, uint32_t height)
{
    writer = PngWriter{path, "", nullptr, nullptr, nullptr, ""};
    if (path == "-") {
        // Standard output: nothing to rename, so written straight there.
        int out = dup(STDOUT_FILENO);
        writer.file = out < 0 ? nullptr : fdopen(out, "wb");
        if (!writer.file) {
            writer.error = std::strerror(errno);
            if (out >= 0) close(out);
            return false;
        }
    } else if (!open_temp_file(writer)) {
        return false;
    }
    writer.png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, on_png_error, on_png_warning);
    if (writer.png) writer.info = png_create_info_struct(writer.png);
    if (!writer.png || !writer.info) {
        writer.error = "out of memory";
        abandon_png(writer);
        return false;
    }
    if (!start_png_stream(writer, width, height)) {
        abandon_png(writer);
        return false;
    }
    return true;
}

bool write_png_row(PngWriter& writer, const uint8_t* rgba)
{
    if (write_row(writer, rgba)) return true;
    abandon_png(writer);
    return false;
}

bool end_png(PngWriter& writer)
{
    if (!finish_png_stream(writer)) {
        abandon_png(writer);
        return false;
    }
    png_destroy_write_struct(&writer.png, &writer.info);
    writer.png = nullptr;
    writer.info = nullptr;
    // Flushed and closed before the rename: a full disk shows up here.
    const bool to_file = !writer.temp_path.empty();
    bool written = std::fflush(writer.file) == 0 && (!to_file || fsync(fileno(writer.file)) == 0);
    if (!written) writer.error = std::strerror(errno);
    if (std::fclose(writer.file) != 0 && written) {
        writer.error = std::strerror(errno);
        written = false;
    }
    writer.file = nullptr;
    if (written && to_file && std::rename(writer.temp_path.c_str(), writer.path.c_str()) != 0) {
        writer.error = std::strerror(errno);
        written = false;
    }
    if (!written) {
        abandon_png(writer);
        return false;
    }
    writer.temp_path.clear();
    // The new name survives a power cut only once its folder is synced; the
    // picture is whole either way, so a failure here is not one of the map.
    if (to_file) (void)sync_directory(folder_of(writer.path));
    return true;
}

void abandon_png(PngWriter& writer)
{
    release(writer);
    if (!writer.temp_path.empty()) unlink(writer.temp_path.c_str());
    writer.temp_path.clear();
}
