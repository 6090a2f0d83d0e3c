// Fuzzes the world tool's reading of a tarball's headers (ustar, pax and GNU
// headers, the end marker and what follows it), plain or compressed, which
// come from anyone. Whatever the bytes, the walk must not crash, read past
// what it unpacked or loop: every header it takes starts on a block of its
// own, a link, folder or device holds no data, and one that fails says why.
#include "tests/fuzz/fuzz_input_file.hpp"
#include "tools/world_tool/tar_archive.hpp"

#include <unistd.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = file_of_bytes(data, size);
    if (fd < 0) return 0;
    TarCursor cursor;
    std::string problem = open_tar_layout(fd, cursor);
    if (problem.empty()) {
        TarHeader header;
        TarStep step;
        uint64_t last_offset = 0;
        while ((step = next_tar_header(cursor, header, problem)) == TarStep::HEADER) {
            const bool file = header.type == '0';
            if (cursor.offset % 512 != 0 || cursor.offset <= last_offset ||
                cursor.entries > cursor.offset / 512 || (!file && header.size != 0) ||
                cursor.data_left % 512 != 0 || cursor.data_left < header.size ||
                (file && !header.name.empty() && header.name.back() == '/'))
                std::abort();
            last_offset = cursor.offset;
        }
        if ((step == TarStep::BROKEN || step == TarStep::NOT_TAR) && problem.empty()) std::abort();
    }
    close_tar_layout(cursor);
    close(fd);
    return 0;
}
