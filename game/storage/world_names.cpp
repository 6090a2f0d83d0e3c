// The names in a world folder.
#include "game/storage/world_names.hpp"

#include "game/storage/paths.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace {

// Checks the half-open range from begin to end. An empty range counts as false, so a missing
// number, as in "3_.chunk", is refused.
bool all_digits(const std::string& text, size_t begin, size_t end)
{
    if (begin >= end) return false;
    for (size_t i = begin; i < end; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// A coordinate exactly as std::to_string writes an int64_t: no plus sign,
// no leading zero, never "-0", and in range.
bool parse_coordinate_text(const std::string& text, int64_t& value)
{
    const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (!all_digits(text, digits, text.size())) return false;
    // The digit check above makes text[digits] exist. Plain "0" passes, while "-0" and "007" fail,
    // so each coordinate has a single spelling.
    if (text[digits] == '0' && !(text.size() == digits + 1 && !digits)) return false;
    // A number past the int64_t range, such as 9223372036854775808, is all digits and is refused
    // only here.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::string chunks_folder_path(const std::string& world_dir)
{
    return world_dir + "/" + CHUNKS_FOLDER_NAME;
}

std::string change_record_path(const std::string& world_dir)
{
    return world_dir + "/" + CHANGE_RECORD_NAME;
}

std::string chunk_file_name(int64_t x, int64_t y)
{
    return std::to_string(x) + "_" + std::to_string(y) + ".chunk";
}

bool parse_chunk_file_name(const std::string& name, int64_t& x, int64_t& y)
{
    constexpr std::string_view suffix = ".chunk";
    if (!name.ends_with(suffix)) return false;
    const std::string stem = name.substr(0, name.size() - suffix.size());
    const size_t sep = stem.find('_', 1); // a leading '-' is never the separator
    // x may already be set when y fails, so both hold a coordinate only after true. In
    // "1_2_3.chunk" the second part is "2_3", which is no number.
    return sep != std::string::npos && parse_coordinate_text(stem.substr(0, sep), x) &&
           parse_coordinate_text(stem.substr(sep + 1), y);
}

bool is_chunk_file_name(const std::string& name)
{
    int64_t x = 0;
    int64_t y = 0;
    return parse_chunk_file_name(name, x, y);
}

bool is_set_aside_chunk_file_name(const std::string& name)
{
    // For "3_-4.chunk.bad-7" the mark is found at 10, the name before it parses as a chunk file,
    // and the ending "7" starts at 15.
    const std::string mark = std::string(".") + SET_ASIDE_TAG + "-";
    const size_t at = name.find(mark);
    if (at == std::string::npos || !is_chunk_file_name(name.substr(0, at))) return false;
    const size_t ending = at + mark.size();
    return ending < name.size() &&
           name.find_first_not_of("0123456789-", ending) == std::string::npos;
}

long temp_file_writer(const std::string& name, const std::string& target)
{
    // Appended piece by piece: GCC 12 warns (wrongly) about "." + string.
    std::string start = ".";
    start += target;
    start += TEMP_MARK;
    if (!name.starts_with(start)) return -1;
    const size_t numbers = start.size();
    const size_t dash = name.find('-', numbers);
    // At most nine digits before the dash keep std::stol below from throwing, even where long has
    // 32 bits. ".3_4.chunk.tmp-812-5" gives 812; the number after the dash is only checked.
    if (dash == std::string::npos || !all_digits(name, numbers, dash) ||
        !all_digits(name, dash + 1, name.size()) || dash - numbers > 9)
        return -1;
    return std::stol(name.substr(numbers, dash - numbers));
}

long chunk_temp_file_writer(const std::string& name)
{
    if (name.size() < 2 || name[0] != '.') return -1;
    const size_t mark = name.rfind(TEMP_MARK);
    if (mark == std::string::npos) return -1;
    // With the mark at 0, mark - 1 wraps round and substr takes the whole rest, which then fails
    // as a chunk file name.
    const std::string target = name.substr(1, mark - 1);
    return is_chunk_file_name(target) ? temp_file_writer(name, target) : -1;
}

// report_restore_leftovers matches folder names against this prefix and requires at least one
// character after it.
std::string restore_folder_prefix(const std::string& world_dir)
{
    std::string prefix = ".";
    prefix += name_of(world_dir);
    return prefix + RESTORE_FOLDER_MARK;
}

std::string replaced_world_prefix(const std::string& world_dir)
{
    return name_of(world_dir) + REPLACED_WORLD_MARK;
}
