// Opening a file of a world only when it is a regular file: a device, FIFO
// or socket in its place is looked at, never opened.
#pragma once

#include <sys/stat.h>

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
