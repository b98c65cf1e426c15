/*
** The portable interval record of a narrow descriptor: units by letter,
** the copied fields and weekend flags, and a custom interval that the
** record cannot express.
*/
#include <gtest/gtest.h>

#include <cstring>

#include "zintqel2port.h"

namespace {

TEST(ZintQel2Port, UnitsFieldsAndCustomIntervals) {
    struct Case {
        char kind;
        uint8_t code;
        int32_t rc;
        int32_t unit;
    } cases[] = {
        {'o', ZINT_OBS, 0, 2},   {'d', ZINT_MONTH, 0, 1}, {'s', ZINT_HOUR, 0, 0},
        {'u', ZINT_NONE, 0, -1}, {'x', ZINT_WEEK, 0, 1},  {'d', ZINT_CUSTOM, ZINT_S_UNKNOWN, 0},
    };
    for (const Case& c : cases) {
        NarrowIntervalDesc d{};
        d.kind = c.kind;
        d.code = c.code;
        d.multiplier = 3;
        d.shift = 2;
        d.workdays = 4;
        const uint8_t weekend[7] = {1, 0, 0, 0, 0, 1, 1};
        std::memcpy(d.weekend, weekend, 7);
        std::memcpy(d.name, "CUSTOM", 6);
        d.nameLen = 6;
        PortableIntervalExt rec;
        std::memset(&rec, 0x5A, sizeof rec);
        ASSERT_EQ(zintqel2port(&d, &rec), c.rc) << c.kind << int(c.code);
        if (c.rc != 0) {
            const PortableIntervalExt zero{};
            EXPECT_EQ(std::memcmp(&rec, &zero, sizeof rec), 0) << "a custom interval leaves the record zero";
            continue;
        }
        const int32_t expected[12] = {c.unit, c.code, 3, 2, 1, 0, 0, 0, 0, 1, 1, 0};
        EXPECT_EQ(std::memcmp(&rec, expected, sizeof expected), 0) << c.kind << int(c.code);
    }
}

}  // namespace
