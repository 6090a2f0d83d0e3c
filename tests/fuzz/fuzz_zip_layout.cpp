// Fuzzes the world tool's reading of a zip archive's own records (its end
// record, central directory and local headers), which come from anyone.
// Whatever the bytes, the walk must not crash, read outside the file or
// loop: every record it takes lies before the central directory and after
// the one before, and an archive it calls whole is covered by its entries
// exactly.
#include "tests/fuzz/fuzz_input_file.hpp"
#include "tools/world_tool/zip_archive.hpp"

#include <unistd.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = file_of_bytes(data, size);
    if (fd < 0) return 0;
    ZipCursor cursor;
    std::string problem = open_zip_layout(fd, cursor);
    if (problem.empty()) {
        if (cursor.directory_offset > cursor.directory_end || cursor.directory_end > size)
            std::abort();
        ZipRecord record;
        ZipStep step;
        uint64_t last_end = 0;
        uint64_t records = 0;
        while ((step = next_zip_record(cursor, record, problem)) == ZipStep::RECORD) {
            if (record.header_offset < last_end || cursor.next_local <= record.header_offset ||
                cursor.next_local > cursor.directory_offset || ++records > size)
                std::abort();
            last_end = cursor.next_local;
        }
        if (step == ZipStep::END &&
            (records != cursor.entries || cursor.next_local != cursor.directory_offset))
            std::abort();
        if (step == ZipStep::BROKEN && problem.empty()) std::abort();
    } else if (problem.empty()) {
        std::abort();
    }
    close(fd);
    return 0;
}
