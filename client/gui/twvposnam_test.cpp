/*
** Tests of the position-variable lookup: exact length with case ignored,
** the first match winning, and SOURCE and InstSource as one variable.
*/
#include <gtest/gtest.h>

#include <cstring>

#include "client/gui/twvgui.h"

namespace {

NameInfo record(const char* name, char pad) {
    NameInfo r{};
    // With a blank pad the name field holds no NUL at all, so the lookup has to stop at the
    // field's end and strip the blanks itself.
    std::memset(r.name, pad, sizeof r.name);
    std::memcpy(r.name, name, std::strlen(name));
    return r;
}

TEST(FindPositionNamInfo, NamesMatchByLengthIgnoringCaseAndSourceIsInstSource) {
    // Entries 1 and 3 differ only in case and padding: HOLDING must give 1, although entry 3
    // matches it letter for letter.
    const NameInfo list[] = {record("InstType", '\0'), record("Holding", ' '), record("InstSource", ' '),
                             record("HOLDING", '\0')};
    struct Case {
        const char* name;
        int32_t     want;
    };
    // SOURCE equals no record's name, so the first pass fails and the second, by alias, finds
    // entry 2.
    const Case cases[] = {{"insttype", 0}, {"HOLDING", 1}, {"Hold", -1}, {"Holdings", -1}, {"SOURCE", 2},
                          {"source", 2},   {"INSTSOURCE", 2}, {"SOURCES", -1}, {"Currency", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TwvFindPositionNamInfo(list, 4, c.name, static_cast<int32_t>(std::strlen(c.name))), c.want);
    }
    const NameInfo other[] = {record("Currency", ' '), record("Source", '\0')};
    EXPECT_EQ(TwvFindPositionNamInfo(other, 2, "InstSource", 10), 1);
    EXPECT_EQ(TwvFindPositionNamInfo(other, 0, "Currency", 8), -1);
    // The null check comes before the count of 2 is used.
    EXPECT_EQ(TwvFindPositionNamInfo(nullptr, 2, "Currency", 8), -1);
}

}  // namespace
