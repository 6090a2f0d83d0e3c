// The one escaping of every printed name, byte by byte: what passes as it
// is and what is written \xNN.
#include "game/storage/printable_name.hpp"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    std::string name;
    std::string shown;
};

TEST(PrintableName, EachKindOfByte_WhenEscaped_ThenOnlyControlsAndMalformedBytesChange)
{
    const std::vector<NameCase> cases = {
        {"data/worlds/test_world", "data/worlds/test_world"},
        {"", ""},
        {"a\nb", "a\\x0ab"},
        {"\x1b[2J", "\\x1b[2J"},
        {"tab\there", "tab\\x09here"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\x5cslash"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},           // é, two bytes
        {"\xe2\x82\xac", "\xe2\x82\xac"},         // €, three
        {"\xf0\x9f\x8c\xb2", "\xf0\x9f\x8c\xb2"}, // a tree, four
        {"\xc2\xa0", "\xc2\xa0"},                 // no-break space, the first
        {"\xc2\x9b", "\\xc2\\x9b"},               // the 8-bit escape
        {"\xc2\x85", "\\xc2\\x85"},               // the 8-bit newline
        {"\xe2\x80\xae", "\\xe2\\x80\\xae"},      // right-to-left override
        {"\xe2\x80\xa8", "\\xe2\\x80\\xa8"},      // line separator
        {"\xe2\x81\xa6", "\\xe2\\x81\\xa6"},      // isolate
        {"\xef\xbb\xbf", "\\xef\\xbb\\xbf"},      // byte order mark
        {"\xc0\xaf", "\\xc0\\xaf"},               // overlong '/'
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},      // overlong, three bytes
        // Overlong forms of letters that print: each code point has one
        // spelling, so a name shown cannot stand for two.
        {"\xe0\x83\xa9", "\\xe0\\x83\\xa9"},          // é in three bytes
        {"\xe0\x9f\xbf", "\\xe0\\x9f\\xbf"},          // U+07FF in three
        {"\xf0\x82\x82\xac", "\\xf0\\x82\\x82\\xac"}, // € in four
        {"\xf0\x8f\xbf\xbd", "\\xf0\\x8f\\xbf\\xbd"}, // U+FFFD in four
        {"\xe0\xa0\x80", "\xe0\xa0\x80"},             // U+0800, the first in three
        {"\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},     // U+10000, the first in four
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // past U+10FFFF
        {"\xe2\x82", "\\xe2\\x82"},                   // cut short at the end
        {"\xe2\x82x", "\\xe2\\x82x"},                 // cut short before ASCII
        {"\x80", "\\x80"},                            // a lone continuation
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(printable_name(c.name), c.shown);
    }
}

} // namespace
