// Fixture worlds for the tarvel-world tests, and running the real program.
#include "tests/world_tool/world_tool_fixture.hpp"

#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>

namespace {

// Single quotes keep every character of a word as it is.
std::string shell_word(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

ToolRun run_world_tool(const std::string& folder, const std::vector<std::string>& args,
                       const std::string& before)
{
    std::string command = "cd " + shell_word(folder) + " && " + (before.empty() ? "" : before + " && ") +
                          shell_word(TARVEL_WORLD_BINARY);
    for (const std::string& arg : args)
        command += " " + shell_word(arg);
    const std::string out_path = folder + "/.tool-stdout";
    const std::string err_path = folder + "/.tool-stderr";
    command += " >" + shell_word(out_path) + " 2>" + shell_word(err_path) + " </dev/null";
    int raw = std::system(command.c_str());
    ToolRun run{-1, read_file(out_path), read_file(err_path)};
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    if (raw != -1 && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    return run;
}

std::string make_fixture_world(const std::string& folder, const std::string& name)
{
    std::string world = folder + "/" + name;
    if (mkdir(world.c_str(), 0775) != 0 || mkdir((world + "/chunks").c_str(), 0775) != 0)
        throw std::runtime_error("cannot make fixture world " + world);
    return world;
}

void save_fixture_chunk(const std::string& world_dir, const Chunk& chunk)
{
    World world{};
    world.data_path = world_dir;
    world.seed = 5761;
    if (save_chunk(chunk, world) != 0)
        throw std::runtime_error("cannot save fixture chunk in " + world_dir);
}

std::string chunk_image(const Chunk& chunk)
{
    ChunkImage image;
    encode_chunk(chunk, image);
    return std::string(image.begin(), image.end());
}

size_t tile_record_offset(int local_x, int local_y)
{
    return 16 + 23 * static_cast<size_t>(CHUNK_SIZE * local_x + local_y);
}

std::string line_starting_with(const std::string& text, const std::string& prefix)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0) return line;
        start = end + 1;
    }
    return "";
}

Picture read_picture(const std::string& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture picture{0, 0, {}};
    if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return picture;
    }
    return Picture{image.width, image.height, pixels};
}

Rgba pixel_at(const Picture& picture, uint32_t x, uint32_t y)
{
    if (x >= picture.width || y >= picture.height) throw std::out_of_range("pixel outside picture");
    const uint8_t* p = picture.rgba.data() + (static_cast<size_t>(y) * picture.width + x) * 4;
    return Rgba{p[0], p[1], p[2], p[3]};
}
