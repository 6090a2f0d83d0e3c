// Fixture worlds for the tarvel-world tests, and running the real program.
#include "tests/world_tool/world_tool_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <png.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

// Single quotes keep every character of a word as it is.
std::string shell_word(const std::string& word)
{
    std::string quoted = "'";
    // A quote inside the word ends the quoted stretch, adds an escaped quote and opens a new
    // stretch, so it's becomes 'it'\''s' and the shell still reads one word.
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

// Joins the whole run into one && chain for the shell, so a failing cd or `before` keeps the
// program from starting. `before` comes after the HOME and XDG_DATA_HOME steps, which is what lets
// it set them again. Both `before` and `wrapper` go in unquoted, as shell text, so paths in them
// need shell_word first.
ToolRun run_world_tool(const std::string& folder, const std::vector<std::string>& args,
                       const std::string& before, const std::string& wrapper)
{
    // No installed game's world of the machine's user is ever taken: HOME
    // leads nowhere unless `before` says otherwise.
    std::string command = "cd " + shell_word(folder) +
                          " && export HOME=" + shell_word(folder + "/.no-home") +
                          " && unset XDG_DATA_HOME && " + (before.empty() ? "" : before + " && ") +
                          (wrapper.empty() ? "" : wrapper + " ") + shell_word(TARVEL_WORLD_BINARY);
    for (const std::string& arg : args)
        command += " " + shell_word(arg);
    const std::string out_path = folder + "/.tool-stdout";
    const std::string err_path = folder + "/.tool-stderr";
    // The redirections belong to the last command of the chain only, the program with its wrapper;
    // what cd or `before` print goes to the test's own output. With /dev/null as input, a read
    // meets end of file instead of waiting.
    command += " >" + shell_word(out_path) + " 2>" + shell_word(err_path) + " </dev/null";
    int raw = std::system(command.c_str());
    ToolRun run{-1, read_file(out_path), read_file(err_path)};
    // The two files lie inside the folder the tests look at. They are removed once read, so that
    // folder_contents taken before and after a run can compare equal.
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    // std::system gives a wait status, not an exit code: exit code 1 has to be unpacked with
    // WEXITSTATUS. When no shell could be started it gives -1, and the status set above stays.
    if (raw != -1 && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    return run;
}

// Starts the program directly, without a shell, so the arguments need no quoting. Output and
// errors share the one terminal: both arrive in `out`, in the order written, and `err` stays
// empty. By default a terminal turns each "\n" into "\r\n", which comparisons of `out` have to
// allow for.
ToolRun run_world_tool_in_terminal(const std::string& folder, const std::vector<std::string>& args)
{
    std::vector<std::string> words = {TARVEL_WORLD_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into the strings of `words`, so `words` must not change from here until
    // execv. The null pointer added after the loop is how execv finds the end of the list.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) throw std::runtime_error("cannot open a pseudo-terminal");
    if (child == 0) {
        if (chdir(folder.c_str()) == 0) execv(argv[0], argv.data());
        // Reached only when chdir or execv failed. _exit leaves without running the exit handlers
        // or flushing the buffers copied from the test process; 127 is the shell's own status for
        // a command it cannot find.
        _exit(127);
    }
    ToolRun run{-1, "", ""};
    char buffer[4096];
    // The output is drained before waitpid: a terminal holds only so much, and a program that
    // fills it would block in its write while the test waited for its end.
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // EIO once the program has closed its side
        run.out.append(buffer, static_cast<size_t>(n));
    }
    close(terminal);
    int raw = 0;
    if (waitpid(child, &raw, 0) == child && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    return run;
}

std::string make_fixture_world(const std::string& folder, const std::string& name)
{
    std::string world = folder + "/" + name;
    // mkdir makes one level at a time and fails on a folder that exists, so `folder` must be there
    // already and a name serves once per folder.
    if (mkdir(world.c_str(), 0775) != 0 || mkdir((world + "/chunks").c_str(), 0775) != 0)
        throw std::runtime_error("cannot make fixture world " + world);
    return world;
}

void save_fixture_chunk(const std::string& world_dir, const Chunk& chunk)
{
    // Only the path and the seed are filled in, all else is value-initialised. The seed is the
    // number generate_chunk is given throughout these fixtures; change them together.
    World world{};
    world.data_path = world_dir;
    world.seed = 5761;
    if (save_chunk(chunk, world) != 0)
        throw std::runtime_error("cannot save fixture chunk in " + world_dir);
}

Chunk fixture_origin_chunk()
{
    Chunk origin = generate_chunk(0, 0, 5761);
    set_chunk_tile(origin, bricks_tile, 0, 5);
    return origin;
}

std::string make_three_chunk_world(const std::string& folder, const std::string& name,
                                   const Chunk& origin)
{
    const std::string world = make_fixture_world(folder, name);
    save_fixture_chunk(world, origin);
    save_fixture_chunk(world, generate_chunk(-1, -1, 5761));
    save_fixture_chunk(world, generate_chunk(1, 0, 5761));
    return world;
}

void BackedUpWorld::SetUp()
{
    dir = make_temp_dir();
    world = make_three_chunk_world(dir.path, "world");
    target = make_fixture_world(dir.path, "target");
    save_fixture_chunk(target, generate_chunk(7, 7, 5761));
    write_file(dir.path + "/victim", "the player's own file");
    ToolRun backup = run_world_tool(dir.path, {"backup", world, "-o", dir.path + "/b.zip"});
    // A failed ASSERT in SetUp makes GoogleTest skip the test body but still call TearDown, so the
    // temporary folder goes away in that case too.
    ASSERT_EQ(backup.status, 0) << backup.err;
}

void BackedUpWorld::TearDown() { remove_temp_dir(dir); }

std::string chunk_image(const Chunk& chunk)
{
    ChunkImage image;
    encode_chunk(chunk, image);
    return std::string(image.begin(), image.end());
}

size_t tile_record_offset(int local_x, int local_y)
{
    // Records of 23 bytes start after the first 16 bytes, with y running fastest: tile (0, 5) is
    // at 16 + 23 * 5 = 131, and tile (1, 0) comes CHUNK_SIZE records after tile (0, 0).
    // Coordinates are not checked; they must be local ones, from 0 to CHUNK_SIZE - 1.
    return 16 + 23 * static_cast<size_t>(CHUNK_SIZE * local_x + local_y);
}

std::string line_starting_with(const std::string& text, const std::string& prefix)
{
    size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline counts as a line too: its end is then the end of the text.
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
    // Must be set between the two read calls: libpng converts whatever the file holds to this
    // format, and PNG_IMAGE_SIZE depends on it. At four bytes a pixel, a 2 by 3 picture needs 24
    // bytes.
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
    // Rows follow each other without padding: in a picture 10 wide, pixel (1, 2) starts at (2 * 10
    // + 1) * 4 = 84. The cast comes before the multiplication so that it is done in size_t. A
    // picture that could not be read is 0 by 0, so every coordinate throws above.
    const uint8_t* p = picture.rgba.data() + (static_cast<size_t>(y) * picture.width + x) * 4;
    return Rgba{p[0], p[1], p[2], p[3]};
}

TestEntry file_entry(const std::string& name, const std::string& bytes)
{
    return TestEntry{name, AE_IFREG, bytes, "", ""};
}

namespace {

// libarchive writes no devices or pipes into a zip, but a zip can name
// them: the file type is the high half of an entry's external attributes in
// the central directory, which is what readers believe. Such an entry is
// written as a regular file and its type put there afterwards.
void set_zip_file_type(const std::string& path, const std::string& name, unsigned type)
{
    std::string bytes = read_file(path);
    // Looks for the signature of a central record instead of walking the directory. The same four
    // bytes may turn up elsewhere, so a hit counts only when the name length at offset 28 and the
    // name at offset 46 match as well. Only the first match is changed.
    for (size_t at = bytes.find("PK\1\2"); at != std::string::npos;
         at = bytes.find("PK\1\2", at + 4)) {
        const size_t name_size = get_le(bytes, at + 28, 2);
        if (bytes.compare(at + 46, name_size, name) != 0 || name_size != name.size()) continue;
        // The external attributes are the four bytes at offset 38, so their high half starts at
        // 40. A pipe, AE_IFIFO or 0010000, is stored with its permissions as 0010644.
        put_le(bytes, at + 40, 2, type | 0644);
        write_file(path, bytes);
        return;
    }
    throw std::runtime_error("no entry " + name + " in " + path);
}

} // namespace

TestEntry folder_entry(const std::string& name) { return TestEntry{name, AE_IFDIR, "", "", ""}; }

std::string format_suffix(TestFormat format)
{
    switch (format) {
    case TestFormat::ZIP: return ".zip";
    case TestFormat::TAR: return ".tar";
    case TestFormat::TAR_GZ: return ".tar.gz";
    case TestFormat::TAR_XZ: return ".tar.xz";
    case TestFormat::TAR_ZST: return ".tar.zst";
    }
    return "";
}

namespace {

// Adds nothing for ZIP and TAR. libarchive takes filters only before the output is opened, so this
// call has to come ahead of archive_write_open_filename.
void add_filter(archive* writer, TestFormat format)
{
    if (format == TestFormat::TAR_GZ) archive_write_add_filter_gzip(writer);
    if (format == TestFormat::TAR_XZ) archive_write_add_filter_xz(writer);
    if (format == TestFormat::TAR_ZST) archive_write_add_filter_zstd(writer);
}

} // namespace

void write_test_archive(const std::string& path, const std::vector<TestEntry>& entries,
                        TestFormat format)
{
    const bool zip = format == TestFormat::ZIP;
    archive* writer = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(writer);
    } else {
        archive_write_set_format_pax_restricted(writer);
        add_filter(writer, format);
    }
    if (archive_write_open_filename(writer, path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error("cannot write test archive " + path);
    for (const TestEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        // A tarball holds devices and pipes as they are; for a zip they go in as regular files
        // here and get their type from set_zip_file_type at the end.
        const bool special = e.type == AE_IFCHR || e.type == AE_IFBLK || e.type == AE_IFIFO;
        archive_entry_set_filetype(entry, special && zip ? AE_IFREG : e.type);
        archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
        if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
        if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
        // The size goes into the entry before its header is written, and libarchive accepts no
        // more data than it announces. Entries that are not regular files announce 0.
        archive_entry_set_size(entry,
                               e.type == AE_IFREG ? static_cast<la_int64_t>(e.bytes.size()) : 0);
        if (archive_write_header(writer, entry) != ARCHIVE_OK)
            throw std::runtime_error("cannot write entry " + e.name + ": " +
                                     archive_error_string(writer));
        if (!e.bytes.empty()) archive_write_data(writer, e.bytes.data(), e.bytes.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    // Has to wait for the close above, which writes the zip's central directory and flushes the
    // file: set_zip_file_type reads the finished archive back from disk.
    for (const TestEntry& e : entries)
        if (zip && (e.type == AE_IFCHR || e.type == AE_IFBLK || e.type == AE_IFIFO))
            set_zip_file_type(path, e.name, e.type);
}

void write_compressed(const std::string& path, const std::string& bytes, TestFormat format)
{
    if (format == TestFormat::TAR || format == TestFormat::ZIP) {
        write_file(path, bytes);
        return;
    }
    archive* writer = archive_write_new();
    // The raw format writes an entry's data with no archive structure around it, so the file is
    // just `bytes` run through the filter. It takes exactly one regular entry.
    archive_write_set_format_raw(writer);
    add_filter(writer, format);
    if (archive_write_open_filename(writer, path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error("cannot write " + path);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "data");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    archive_write_header(writer, entry);
    archive_write_data(writer, bytes.data(), bytes.size());
    archive_entry_free(entry);
    archive_write_close(writer);
    archive_write_free(writer);
}

std::string record_bytes(uint32_t slot_count, uint64_t epoch, const std::vector<TestSlot>& slots)
{
    // Zero-filled at full size from the start: slots beyond the given ones stay all zero, and the
    // spans made below stay valid because the string never grows. There must be no more than
    // slot_count given slots, as each is written at its index.
    std::string bytes(RECORD_HEADER_SIZE + size_t{slot_count} * RECORD_SLOT_SIZE, '\0');
    auto span = [&](size_t at, size_t size) {
        return std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()) + at, size);
    };
    // The header is written twice with the same content, at the start and at
    // RECORD_HEADER_COPY_OFFSET; a test that damages one copy leaves the other whole.
    encode_record_header({slot_count, epoch}, span(0, RECORD_HEADER_COPY_SIZE));
    encode_record_header({slot_count, epoch},
                         span(RECORD_HEADER_COPY_OFFSET, RECORD_HEADER_COPY_SIZE));
    for (size_t i = 0; i < slots.size(); ++i) {
        const TestSlot& slot = slots[i];
        const auto image = std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(slot.image.data()), slot.image.size());
        const auto before = std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(slot.before.data()), slot.before.size());
        // Sequence numbers start at 1, so the slot at index 0 gets 1. A slot without an earlier
        // image says so with false and a checksum of 0.
        const SlotHeader header{epoch, i + 1, slot.key, !slot.before.empty(),
                                slot.before.empty() ? 0 : image_crc(before)};
        encode_slot(header, image,
                    span(RECORD_HEADER_SIZE + i * RECORD_SLOT_SIZE, RECORD_SLOT_SIZE));
    }
    return bytes;
}

ZipMap map_zip(const std::string& bytes)
{
    // Without a comment the end record is exactly the last 22 bytes, so its signature must stand
    // there. Its field at offset 16 gives the start of the central directory.
    if (bytes.size() < 22 || get_le(bytes, bytes.size() - 22, 4) != 0x06054b50)
        throw std::runtime_error("not a zip without a comment");
    ZipMap map{bytes.size() - 22, get_le(bytes, bytes.size() - 22 + 16, 4), {}, {}};
    size_t at = map.directory;
    // A central record is 46 fixed bytes, then name, extra field and comment, with their lengths
    // at offsets 28, 30 and 32. For "chunks/0_0.chunk", 16 bytes, with neither of the others, the
    // next record is 46 + 16 = 62 bytes on. The walk stops without an error at the first thing
    // that is no central record. Both lists grow together, so one index means the same entry in
    // each.
    while (at < map.end_record && get_le(bytes, at, 4) == 0x02014b50) {
        map.central.push_back(at);
        map.local.push_back(get_le(bytes, at + 42, 4));
        at +=
            46 + get_le(bytes, at + 28, 2) + get_le(bytes, at + 30, 2) + get_le(bytes, at + 32, 2);
    }
    return map;
}

ArchiveListing read_test_archive(const std::string& path)
{
    ArchiveListing listing;
    archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    if (archive_read_open_filename(reader, path.c_str(), 65536) != ARCHIVE_OK) {
        archive_read_free(reader);
        return listing;
    }
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) != AE_IFREG) continue;
        std::string bytes;
        char buffer[65536];
        la_ssize_t n = 0;
        while ((n = archive_read_data(reader, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(n));
        // Leaves `status` at ARCHIVE_OK from the header, so `readable` comes out false below. The
        // file cut short is not listed; those read whole before it are.
        if (n < 0) break;
        listing.files.emplace_back(archive_entry_pathname(entry), bytes);
    }
    // Only a clean end of the archive counts as readable; a warning from the next header also ends
    // the loop and gives false.
    listing.readable = status == ARCHIVE_EOF;
    archive_read_free(reader);
    return listing;
}

std::map<std::string, std::string> folder_contents(const std::string& folder)
{
    std::map<std::string, std::string> contents;
    namespace fs = std::filesystem;
    // The iterator does not enter folders through symbolic links, so a link leading out of the
    // folder or back up it adds no files from there.
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), folder).string();
        // Links are tested first because is_directory follows them: a link to a folder would pass
        // for a folder. Real folders get a trailing "/" and no bytes, so even an empty one makes a
        // difference in a comparison.
        if (it->is_symlink())
            contents[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            contents[relative + "/"] = "";
        else
            contents[relative] = read_file(it->path());
    }
    return contents;
}

std::vector<std::string> traced_calls(const std::string& folder,
                                      const std::vector<std::string>& args,
                                      const std::string& calls, ToolRun& run)
{
    // Returns before `run` is touched, so without strace the caller's `run` holds whatever it held
    // before.
    if (std::system("command -v strace >/dev/null") != 0) return {};
    // The log lies beside the folder, not in it, to keep it out of the folder's contents:
    // "/tmp/a/w" gives "/tmp/a/w/../w.strace", that is "/tmp/a/w.strace".
    const std::string log = folder + "/../" + folder.substr(folder.rfind('/') + 1) + ".strace";
    // LeakSanitizer cannot work under a tracer; the rest of a sanitizer can.
    run = run_world_tool(folder, args, "export ASAN_OPTIONS=detect_leaks=0",
                         "strace -f -qq -y -o " + shell_word(log) + " -e trace=" + calls);
    std::vector<std::string> lines;
    const std::string text = read_file(log);
    std::remove(log.c_str());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t space = line.find(' ');
        // With -f strace puts the process id in front, so "12345 close(3) = 0" becomes "close(3) =
        // 0". A line is cut only when nothing but digits stands before its first space.
        if (space != std::string::npos && line.find_first_not_of("0123456789") == space)
            line = line.substr(space + 1);
        lines.push_back(line);
    }
    return lines;
}

// The pieces may stand in any order within the line. Searching again from the index found plus one
// shows that one call came after another; a `from` at or past the end gives lines.size() again.
size_t find_line(const std::vector<std::string>& lines, size_t from,
                 const std::vector<std::string>& pieces)
{
    for (size_t i = from; i < lines.size(); ++i) {
        bool all = true;
        for (const std::string& piece : pieces)
            all = all && lines[i].find(piece) != std::string::npos;
        if (all) return i;
    }
    return lines.size();
}
