// The problem bar: the game's problems along the bottom of the window, in
// yellow on near-black across its whole width, so that they read over any
// tile and leave the counter and the status line at the top as they are.
#include "game/game/problem_bar.hpp"

#include <raylib.h>

#include <algorithm>

namespace {

constexpr int BAR_FONT = 20;   // pixels, as the status line
constexpr int BAR_ROW = 24;    // pixels from one row of text to the next
constexpr int BAR_PADDING = 6; // pixels above the first row and below the last
constexpr int BAR_LEFT = 10;   // pixels from the window's left edge to the text
constexpr Color BAR_BACKGROUND = {16, 16, 16, 255};
constexpr Color BAR_TEXT = {253, 249, 0, 255}; // raylib's YELLOW

int width_of(const std::string& text) { return MeasureText(text.c_str(), BAR_FONT); }

// The rows a line takes in width pixels: broken at spaces, and inside a
// word only where the word alone is too wide (a long file name).
std::vector<std::string> rows_of(const std::string& line, int width)
{
    std::vector<std::string> rows;
    std::string row;
    size_t at = 0;
    while (at < line.size()) {
        const size_t space = line.find(' ', at);
        const size_t end = space == std::string::npos ? line.size() : space;
        const std::string word = line.substr(at, end - at);
        at = end == line.size() ? end : end + 1;
        const std::string joined = row.empty() ? word : row + " " + word;
        if (width_of(joined) <= width) {
            row = joined;
            continue;
        }
        if (!row.empty()) rows.push_back(row);
        row = word;
        // A word wider than a row on its own is cut where it fills one.
        while (row.size() > 1 && width_of(row) > width) {
            size_t fits = 1;
            while (fits < row.size() && width_of(row.substr(0, fits + 1)) <= width)
                ++fits;
            rows.push_back(row.substr(0, fits));
            row.erase(0, fits);
        }
    }
    if (!row.empty() || rows.empty()) rows.push_back(row);
    return rows;
}

} // namespace

void draw_problem_bar(const std::vector<std::string>& lines)
{
    if (lines.empty()) return;
    const int screen_width = GetScreenWidth();
    const int screen_height = GetScreenHeight();
    std::vector<std::string> rows;
    for (const std::string& line : lines)
        for (std::string& row : rows_of(line, std::max(1, screen_width - 2 * BAR_LEFT)))
            rows.push_back(std::move(row));
    const int count = static_cast<int>(rows.size());
    const int height = 2 * BAR_PADDING + (count - 1) * BAR_ROW + BAR_FONT;
    const int top = screen_height - height;
    DrawRectangle(0, top, screen_width, height, BAR_BACKGROUND);
    for (int i = 0; i < count; ++i)
        DrawText(rows[i].c_str(), BAR_LEFT, top + BAR_PADDING + i * BAR_ROW, BAR_FONT, BAR_TEXT);
}
