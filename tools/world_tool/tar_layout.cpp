// The headers of a tarball, read by the tool itself beside libarchive. A
// tar holds one list of entries, but tar programs differ in how they read
// some headers: one that knows pax takes the size a pax header gives, one
// that does not takes the ustar header's, and from there on the two see
// different entries; GNU and pax long names, global headers, sparse data
// and bytes after the end marker are read differently too. An archive with
// any of those is taken by none of our commands, so that what they judge
// is what every tar program would unpack. Every header comes from
// untrusted bytes: each field is checked before it is used, and a header's
// data is read only when it is a name, never more than MAX_TAR_EXTENSION.
#include "tools/world_tool/tar_archive.hpp"

#include "game/storage/printable_name.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr size_t BLOCK = 512;

// Fields of a ustar header: offset and width.
struct Field {
    size_t at;
    size_t width;
};
constexpr Field NAME{0, 100};
constexpr Field SIZE{124, 12};
constexpr Field CHECKSUM{148, 8};
constexpr size_t TYPE_AT = 156;
constexpr Field LINK{157, 100};
constexpr Field MAGIC{257, 8}; // magic and version together
constexpr Field PREFIX{345, 155};

constexpr char POSIX_MAGIC[8] = {'u', 's', 't', 'a', 'r', '\0', '0', '0'};
constexpr char GNU_MAGIC[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', '\0'};

// A field's text up to its first NUL, as tar programs read it.
std::string text_of(const uint8_t* block, Field field)
{
    const char* start = reinterpret_cast<const char*>(block + field.at);
    return std::string(start, strnlen(start, field.width));
}

// A number field: octal digits after optional spaces, ended by a space or
// NUL or the field's end; or, as GNU tar writes large values, base 256
// with the first byte's high bit set. False when it is neither, or does
// not fit 63 bits.
bool number_of(const uint8_t* block, Field field, uint64_t& value)
{
    const uint8_t* p = block + field.at;
    const uint8_t* end = p + field.width;
    value = 0;
    if (*p & 0x80) {
        if (*p != 0x80) return false; // negative, or beyond 63 bits in the first byte
        for (++p; p < end; ++p) {
            if (value >> 55) return false;
            value = value << 8 | *p;
        }
        return true;
    }
    while (p < end && *p == ' ')
        ++p;
    const uint8_t* digits = p;
    for (; p < end && *p >= '0' && *p <= '7'; ++p) {
        if (value >> 60) return false;
        value = value << 3 | static_cast<uint64_t>(*p - '0');
    }
    if (p == digits) return false;
    for (; p < end; ++p)
        if (*p != ' ' && *p != '\0') return false;
    return true;
}

bool checksum_holds(const uint8_t* block)
{
    uint64_t stored = 0;
    if (!number_of(block, CHECKSUM, stored)) return false;
    // The sum of the bytes with the checksum field taken as spaces; some
    // old programs summed signed bytes, and tar programs take both.
    uint64_t unsigned_sum = 0;
    int64_t signed_sum = 0;
    for (size_t i = 0; i < BLOCK; ++i) {
        const bool in_field = i >= CHECKSUM.at && i < CHECKSUM.at + CHECKSUM.width;
        const uint8_t byte = in_field ? ' ' : block[i];
        unsigned_sum += byte;
        signed_sum += static_cast<int8_t>(byte);
    }
    return stored == unsigned_sum || static_cast<int64_t>(stored) == signed_sum;
}

bool is_tar_header(const uint8_t* block)
{
    return (std::memcmp(block + MAGIC.at, POSIX_MAGIC, 8) == 0 ||
            std::memcmp(block + MAGIC.at, GNU_MAGIC, 8) == 0) &&
           checksum_holds(block);
}

uint64_t padded(uint64_t size) { return size + (BLOCK - size % BLOCK) % BLOCK; }

// Reads up to length bytes of the unpacked stream into out; how many came,
// or -1 with problem set when the stream is damaged.
int64_t read_stream(TarCursor& cursor, uint8_t* out, size_t length, std::string& problem)
{
    size_t got = 0;
    while (got < length) {
        const la_ssize_t n = archive_read_data(cursor.stream, out + got, length - got);
        if (n < 0) {
            const char* why = archive_error_string(cursor.stream);
            problem = std::string("damaged: ") + (why ? why : "its data cannot be unpacked");
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    cursor.offset += got;
    return static_cast<int64_t>(got);
}

// Reads exactly length bytes; false, with problem set, when the stream
// ends before them or is damaged.
bool read_exactly(TarCursor& cursor, uint8_t* out, size_t length, std::string& problem)
{
    const int64_t got = read_stream(cursor, out, length, problem);
    if (got < 0) return false;
    if (static_cast<size_t>(got) < length) {
        problem = "cut short: it ends inside an entry, before the end marker";
        return false;
    }
    return true;
}

bool skip_stream(TarCursor& cursor, uint64_t length, std::string& problem)
{
    cursor.scratch.resize(64 * 1024);
    while (length > 0) {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(length, cursor.scratch.size()));
        if (!read_exactly(cursor, cursor.scratch.data(), part, problem)) return false;
        length -= part;
    }
    return true;
}

// After the end marker: nothing but zeros, and no more than tar programs
// pad with.
bool rest_is_padding(TarCursor& cursor, std::string& problem)
{
    cursor.scratch.resize(64 * 1024);
    uint64_t after = 0;
    for (;;) {
        const int64_t got =
            read_stream(cursor, cursor.scratch.data(), cursor.scratch.size(), problem);
        if (got < 0) return false;
        if (got == 0) return true;
        const uint8_t* begin = cursor.scratch.data();
        const uint8_t* end = begin + got;
        if (std::find_if(begin, end, [](uint8_t b) { return b != 0; }) != end) {
            problem = "bytes after its end marker (a second archive, or a tail), which tar "
                      "programs read differently";
            return false;
        }
        after += static_cast<uint64_t>(got);
        if (after > MAX_TAR_PADDING) {
            problem = "more than " + std::to_string(MAX_TAR_PADDING / 1024) +
                      " KiB of padding after its end marker";
            return false;
        }
    }
}

// The attributes of a pax header that bear on which entry it is and how
// much data follows.
struct PaxAttributes {
    bool has_path = false;
    bool has_link = false;
    bool has_size = false;
    bool sparse = false;
    std::string path;
    std::string link;
    uint64_t size = 0;
};

bool decimal_of(std::string_view text, uint64_t& value)
{
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Parses the records "<length> <key>=<value>\n" that fill a pax header's
// data exactly. False at the first one that is malformed.
bool parse_pax(std::string_view data, PaxAttributes& attributes, std::string& problem)
{
    while (!data.empty()) {
        const size_t space = data.find(' ');
        uint64_t length = 0;
        if (space == std::string_view::npos || !decimal_of(data.substr(0, space), length) ||
            length > data.size() || length < space + 3 || data[length - 1] != '\n') {
            problem = "a damaged pax header";
            return false;
        }
        const std::string_view record = data.substr(space + 1, length - space - 2);
        data.remove_prefix(length);
        const size_t equals = record.find('=');
        if (equals == 0 || equals == std::string_view::npos) {
            problem = "a damaged pax header";
            return false;
        }
        const std::string_view key = record.substr(0, equals);
        const std::string_view value = record.substr(equals + 1);
        if ((key == "path" || key == "linkpath") && value.find('\0') != std::string_view::npos) {
            problem = "a pax header with a NUL byte in a name";
            return false;
        }
        if (key == "path") {
            attributes.has_path = true;
            attributes.path = value;
        } else if (key == "linkpath") {
            attributes.has_link = true;
            attributes.link = value;
        } else if (key == "size") {
            if (!decimal_of(value, attributes.size)) {
                problem = "a pax header whose size is no number";
                return false;
            }
            attributes.has_size = true;
        } else if (key.starts_with("GNU.sparse.") || key == "SCHILY.realsize" ||
                   key == "SUN.holesdata") {
            attributes.sparse = true;
        }
    }
    return true;
}

// Reads the data of a pax or GNU name header, which must be small.
bool read_extension(TarCursor& cursor, uint64_t size, std::string& data, std::string& problem)
{
    if (size > MAX_TAR_EXTENSION) {
        problem = "a pax or GNU name header of " + std::to_string(size) + " bytes, more than the " +
                  std::to_string(MAX_TAR_EXTENSION) + " taken";
        return false;
    }
    data.resize(static_cast<size_t>(padded(size)));
    if (!read_exactly(cursor, reinterpret_cast<uint8_t*>(data.data()), data.size(), problem))
        return false;
    data.resize(static_cast<size_t>(size));
    return true;
}

bool is_entry_type(char type)
{
    return std::string_view("01234567").find(type) != std::string_view::npos || type == '\0';
}

} // namespace

bool looks_like_tarball(const uint8_t* start, size_t length)
{
    auto starts_with = [&](std::initializer_list<uint8_t> magic) {
        return length >= magic.size() && std::equal(magic.begin(), magic.end(), start);
    };
    if (starts_with({0x1f, 0x8b}) || starts_with({0xfd, '7', 'z', 'X', 'Z', 0x00}) ||
        starts_with({0x28, 0xb5, 0x2f, 0xfd}))
        return true;
    return length >= BLOCK && is_tar_header(start);
}

std::string open_tar_layout(int fd, TarCursor& cursor)
{
    cursor = TarCursor{};
    if (lseek(fd, 0, SEEK_SET) != 0) return std::strerror(errno);
    cursor.stream = archive_read_new();
    if (!cursor.stream) return std::strerror(ENOMEM);
    archive_read_support_filter_gzip(cursor.stream);
    archive_read_support_filter_xz(cursor.stream);
    archive_read_support_filter_zstd(cursor.stream);
    // Raw: the unpacked bytes as they are, read here header by header.
    archive_read_support_format_raw(cursor.stream);
    archive_entry* entry = nullptr;
    if (archive_read_open_fd(cursor.stream, fd, 64 * 1024) != ARCHIVE_OK ||
        archive_read_next_header(cursor.stream, &entry) != ARCHIVE_OK) {
        const char* why = archive_error_string(cursor.stream);
        return std::string("damaged: ") + (why ? why : "it cannot be unpacked");
    }
    return "";
}

TarStep next_tar_header(TarCursor& cursor, TarHeader& header, std::string& problem)
{
    if (!skip_stream(cursor, cursor.data_left, problem)) return TarStep::BROKEN;
    cursor.data_left = 0;
    PaxAttributes pax;
    bool has_pax = false;
    bool has_long_name = false;
    bool has_long_link = false;
    std::string long_name;
    std::string long_link;
    uint8_t block[BLOCK];
    for (;;) {
        const uint64_t at = cursor.offset;
        const int64_t got = read_stream(cursor, block, BLOCK, problem);
        if (got < 0) return TarStep::BROKEN;
        if (got == 0 && at == 0) {
            problem = "not a tarball: it unpacks to nothing";
            return TarStep::NOT_TAR;
        }
        if (got == 0) {
            problem = "cut short: it ends without the end marker of a tarball";
            return TarStep::BROKEN;
        }
        if (static_cast<size_t>(got) < BLOCK) {
            problem = at == 0 ? "not a tarball: it unpacks to less than one tar header"
                              : "cut short: it ends inside a header";
            return at == 0 ? TarStep::NOT_TAR : TarStep::BROKEN;
        }
        if (std::all_of(block, block + BLOCK, [](uint8_t b) { return b == 0; })) {
            if (has_pax || has_long_name || has_long_link) {
                problem = "damaged: a pax or GNU name header is followed by no entry";
                return TarStep::BROKEN;
            }
            return rest_is_padding(cursor, problem) ? TarStep::END : TarStep::BROKEN;
        }
        if (!is_tar_header(block) && at == 0) {
            problem = "not a tarball: what it unpacks to starts with no tar header";
            return TarStep::NOT_TAR;
        }
        if (!is_tar_header(block)) {
            problem = "damaged: no tar header at byte " + std::to_string(at) +
                      " of its unpacked data, where the next entry should start";
            return TarStep::BROKEN;
        }
        ++cursor.entries;
        const char type = static_cast<char>(block[TYPE_AT]);
        const std::string ustar_name = text_of(block, NAME);
        const std::string here = "the headers at byte " + std::to_string(at);
        uint64_t size = 0;
        if (!number_of(block, SIZE, size)) {
            problem = "damaged: the header of '" + printable_name(ustar_name) + "' has no size";
            return TarStep::BROKEN;
        }
        std::string data;
        if (type == 'x' || type == 'g') {
            if (type == 'x' && (has_pax || has_long_name || has_long_link)) {
                problem = here + " name one entry twice (pax and GNU headers), which tar "
                                 "programs merge differently";
                return TarStep::BROKEN;
            }
            PaxAttributes read;
            if (!read_extension(cursor, size, data, problem) || !parse_pax(data, read, problem))
                return TarStep::BROKEN;
            if (type == 'g') {
                // A global header that names or sizes entries is applied to
                // every entry by some programs and ignored by others.
                if (read.has_path || read.has_link || read.has_size || read.sparse) {
                    problem = "a global pax header that gives a name, a size or sparse data, "
                              "which tar programs apply differently";
                    return TarStep::BROKEN;
                }
                continue;
            }
            pax = read;
            has_pax = true;
            continue;
        }
        if (type == 'L' || type == 'K') {
            bool& has = type == 'L' ? has_long_name : has_long_link;
            if (has || has_pax) {
                problem = here + " name one entry twice (pax and GNU headers), which tar "
                                 "programs merge differently";
                return TarStep::BROKEN;
            }
            if (!read_extension(cursor, size, data, problem)) return TarStep::BROKEN;
            (type == 'L' ? long_name : long_link) = data.substr(0, data.find('\0'));
            has = true;
            continue;
        }
        const bool posix = std::memcmp(block + MAGIC.at, POSIX_MAGIC, 8) == 0;
        std::string name = ustar_name;
        const std::string prefix = text_of(block, PREFIX);
        if (posix && !prefix.empty())
            name = prefix + (prefix.back() == '/' ? "" : "/") + ustar_name;
        if (has_long_name) name = long_name;
        if (pax.has_path) name = pax.path;
        const std::string entry = "entry '" + printable_name(name) + "'";
        if (type == 'S' || pax.sparse) {
            problem = entry + " is sparse" +
                      (pax.sparse ? " (a pax header maps holes in its data)" : "") +
                      ", which restore does not take";
            return TarStep::BROKEN;
        }
        if (!is_entry_type(type)) {
            problem = entry + " is of tar type '" + printable_name(std::string(1, type)) +
                      "', which restore does not take";
            return TarStep::BROKEN;
        }
        if (pax.has_size && pax.size != size) {
            problem = entry + ": its pax header gives " + std::to_string(pax.size) +
                      " bytes, its tar header " + std::to_string(size) +
                      ", so tar programs would read the rest of the archive two ways";
            return TarStep::BROKEN;
        }
        const bool file = type == '0' || type == '\0' || type == '7';
        if (!file && size != 0) {
            problem = entry + ": a link, folder or device whose header claims " +
                      std::to_string(size) + " bytes of data";
            return TarStep::BROKEN;
        }
        if (file && !name.empty() && name.back() == '/') {
            problem = entry + " is a file whose name ends in '/', which tar programs take for a "
                              "folder or a file";
            return TarStep::BROKEN;
        }
        header.name = name;
        header.link = pax.has_link ? pax.link : has_long_link ? long_link : text_of(block, LINK);
        header.type = type == '\0' || type == '7' ? '0' : type;
        header.size = size;
        cursor.data_left = padded(size);
        return TarStep::HEADER;
    }
}

void close_tar_layout(TarCursor& cursor)
{
    if (cursor.stream) archive_read_free(cursor.stream);
    cursor.stream = nullptr;
}
