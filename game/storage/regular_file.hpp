// Opening a file of a world only when it is a regular file (a device, FIFO
// or socket in its place is looked at, never opened), and the reads and
// writes at an offset that go on where a signal or a short transfer
// stopped them: the one retry of every file the game and its tools read.
#pragma once

#include "game/storage/file_error.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>

// Opens path for access (O_RDONLY or O_RDWR) only when it names a regular
// file. It is looked at first, without following a link, so that a device,
// FIFO or socket in its place is never opened at all (opening a device may
// have effects of its own); then it is opened without following a link,
// without blocking and without becoming a terminal, and the open file must
// be the one looked at. seen receives what the look found, and once the
// file is open what fstat says of it. -1 when no regular file was opened,
// errno telling why: ENOENT or ENOTDIR when nothing is there, 0 when the
// look found something else (seen says what), ESTALE when the name changed
// hands between the look and the open.
int open_regular_file(const std::string& path, int access, struct stat& seen);
// Reads up to bytes.size() bytes from offset of fd into bytes, going on
// after a signal or a short read until the end of the file; got receives
// how many were read.
FileError read_at(int fd, std::span<uint8_t> bytes, uint64_t offset, size_t& got);
// Writes every byte at offset of fd, going on after a signal or a short
// write; the next call tells the reason when nothing more fits.
FileError write_at(int fd, std::span<const uint8_t> bytes, uint64_t offset);
// write_at at fd's own position, for a file written from its start.
FileError write_all(int fd, std::span<const uint8_t> bytes);
