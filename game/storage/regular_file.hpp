// Opening a file of a world, or one the player names, only when it is a
// regular file (a device, FIFO or socket in its place is looked at, never
// opened), and the reads and writes at an offset that go on where a signal
// or a short transfer stopped them: the one retry of every file the game
// and its tools read.
#pragma once

#include "game/storage/file_error.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>

// Whether open_regular_file goes through a symbolic link at path.
enum class Links : uint8_t {
    // A link is looked at and reported, never followed: for every file of a
    // world, which may come from someone else.
    NOT_FOLLOWED,
    // Followed to the file it leads to: for a path the user gave (an
    // archive to check or restore), which may well be a link.
    FOLLOWED,
};

// Opens path for access (O_RDONLY or O_RDWR) only when it names a regular
// file. It is looked at first, so that a device, FIFO or socket in its
// place is never opened at all (opening a device may have effects of its
// own); then it is opened without blocking and without becoming a
// terminal, and the open file must be the one looked at. A name that
// changes hands between the look and the open (a program that replaces
// files by renaming, as the game saves while the world tool reads) is
// looked at again, a few times. With links NOT_FOLLOWED neither the look
// nor the open goes through a link. seen receives what the last look found,
// and once the file is open what fstat says of it. -1 when no regular file
// was opened, errno telling why: ENOENT or ENOTDIR when nothing is there
// (with FOLLOWED, also for a link that leads nowhere), 0 when the look
// found something else (seen says what: S_ISLNK for a link not followed),
// ESTALE when the name kept changing hands.
int open_regular_file(const std::string& path, int access, struct stat& seen,
                      Links links = Links::NOT_FOLLOWED);
// Reads up to bytes.size() bytes from offset of fd into bytes, going on
// after a signal or a short read until the end of the file; got receives
// how many were read.
FileError read_at(int fd, std::span<uint8_t> bytes, uint64_t offset, size_t& got);
// Writes every byte at offset of fd, going on after a signal or a short
// write; the next call tells the reason when nothing more fits.
FileError write_at(int fd, std::span<const uint8_t> bytes, uint64_t offset);
// write_at at fd's own position, for a file written from its start.
FileError write_all(int fd, std::span<const uint8_t> bytes);
