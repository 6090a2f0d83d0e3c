// The headers of a tarball, read by the tool itself from the unpacked
// stream beside libarchive's own reading of the entries (tar_layout.cpp).
// A tarball has no second list of its entries to check the first against;
// what is checked instead is that every header is one that every tar
// program reads the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct archive;

// One entry as its headers give it: its ustar header and the pax or GNU
// headers before it, merged as libarchive merges them.
struct TarHeader {
    std::string name; // the pax path, else the GNU long name, else the ustar prefix and name
    std::string link; // where a hard or symbolic link leads
    char type;        // the ustar type flag: '0' a file, '5' a folder, '1' a hard link, ...
    uint64_t size;    // bytes of data after the header
};

// Where the walk through the unpacked stream is.
struct TarCursor {
    archive* stream = nullptr; // libarchive, unpacking the file (gzip, xz, zstd or none)
    uint64_t offset = 0;       // bytes of the unpacked stream taken so far
    uint64_t data_left = 0;    // of the last entry's data and padding, still to pass
    uint64_t entries = 0;      // headers read so far
    std::vector<uint8_t> scratch;
};

enum class TarStep : uint8_t { HEADER, END, NOT_TAR, BROKEN };

// The largest pax or GNU name header taken; names are far shorter.
inline constexpr uint64_t MAX_TAR_EXTENSION = 64 * 1024;
// The most zero bytes taken after the end marker: tar programs pad an
// archive to their record size, 10 KiB by default.
inline constexpr uint64_t MAX_TAR_PADDING = 1024 * 1024;

// Whether the first bytes of a file (at least 512 of them, if the file is
// that long) start a tarball: a ustar header, or a gzip, xz or zstd stream,
// which is taken for a compressed one.
bool looks_like_tarball(const uint8_t* start, size_t length);
// Starts unpacking the file open on fd from its start. "" when its first
// header is a tar header; else why the file is not a tarball.
std::string open_tar_layout(int fd, TarCursor& cursor);
// The next entry's headers, after passing the data of the one before.
// END once the end marker is read and nothing but padding follows it;
// NOT_TAR when what the file unpacks to starts with no tar header; BROKEN with problem set at
// anything a tar program could read another way: a damaged header, a pax size that differs from the
// ustar one, sparse data, two headers naming one entry, bytes after the end.
TarStep next_tar_header(TarCursor& cursor, TarHeader& header, std::string& problem);
void close_tar_layout(TarCursor& cursor);
