/*
** Tests of the portable interval record and its conversions.
*/
#include "calendar_testing.h"

using namespace caltest;

// Exercises the portable record of the wide build in both directions. Parsed intervals are written
// to a record and read back, and hand-made records are checked for the text or status that the
// readers derive from them. The last test covers the five-double form, weekend numbers, option
// letters and the decimal writer that the rebuilt texts depend on.
class ZintPort : public Cal<Wide> {};

// Weekend flags run from Sunday to Saturday, at most seven; omitted ones stay 0, which the readers
// treat as the default weekend.
static PortableInterval rec(int32_t domain, int32_t code, int32_t mult, int32_t shift,
                            std::initializer_list<int32_t> weekend = {}) {
    PortableInterval r{};
    r.domain = domain; r.code = code; r.multiplier = mult; r.shift = shift;
    int i = 0;
    for (int32_t w : weekend) r.weekend[i++] = w;
    return r;
}

TEST_F(ZintPort, RecordRoundTripsForEveryParsedInterval) {
    int checked = 0;
    for (int32_t code = 0; code <= 64; ++code) {
        IntervalDesc base{};
        // Codes without a descriptor of their own are skipped, among them 61 to 63, although their
        // texts can be parsed.
        if (qovzintic(code, &base) != 0) continue;
        for (const char* prefix : {"", "DT"}) {
            if (*prefix && code <= 1) continue;   /* DT is carried only above code 20 */
            for (int mult : {1, 2, 5}) {
                // The step widens with the shift (0, 1, 2, 3, 4, 6, 8, 11, 14), which tests small
                // shifts densely and keeps the loop short for large multipliers.
                for (int shift = 0; shift <= mult * 52; shift += 1 + shift / 4) {
                    std::string text = prefix + Wide::text(base);
                    if (code != 0) {
                        text += std::to_string(mult);
                        // The loop value is the written shift, one above the stored field, so ".1"
                        // is tested as the explicit form of no shift.
                        if (shift) text += "." + std::to_string(shift);
                    }
                    IntervalDesc d{};
                    // The loop bound is the same for each interval and overshoots the limit of
                    // many, so refused texts are passed over.
                    if (Wide::parse(text, &d) != 0) continue;
                    PortableIntervalExt x{};
                    ASSERT_EQ(zintqovx2port(&d, &x), 0);
                    // For built-in codes the second reader hands over to the first, so both must
                    // rebuild the same interval.
                    for (auto reader : {zintport2qov, zintport2qovx}) {
                        IntervalDesc back{};
                        ASSERT_EQ(reader(&x.rec, &back), 0) << text;
                        EXPECT_EQ(back.code, d.code) << text;
                        EXPECT_EQ(back.kind, d.kind) << text;
                        EXPECT_EQ(back.multiplier, d.multiplier) << text;
                        EXPECT_EQ(back.shift, d.shift) << text;
                        EXPECT_EQ(std::memcmp(back.weekend, d.weekend, 7), 0) << text;
                    }
                    ++checked;
                }
            }
        }
    }
    // Because refused texts are skipped silently, this floor stops the test from passing after
    // comparing next to nothing.
    EXPECT_GT(checked, 300);
}

TEST_F(ZintPort, RebuiltTextsAndReaderStatuses) {
    struct Case { PortableInterval r; int32_t status; const char* text; };
    // The first row traces the rebuild: code 60 is above 20 and domain 0 means datetime, giving
    // DT, YEAR, the multiplier 1, and stored shift 2 written as ".3". A weekend list is written
    // unless it is Sunday with Saturday or empty. YEARV with stored shift 52 becomes ".53", which
    // the parser refuses with 2.
    const Case cases[] = {
        {rec(0, 60, 1, 2), 0, "DTYEAR1.3"},
        {rec(1, 27, 2, 0, {0, 0, 0, 0, 0, 1, 1}), 0, "WEEKDAY67W2"},
        {rec(1, 27, 1, 0, {1, 0, 0, 0, 0, 0, 1}), 0, "WEEKDAY1"},
        {rec(1, 27, 1, 0), 0, "WEEKDAY1"},
        {rec(2, 25, 1, 0), 0, "DAY1"},
        {rec(1, 25, 0, 0), 0, "DAY"},
        {rec(1, 64, 1, 52), 2, ""},
        {rec(1, 45, -1, 0), 1, ""},
        {rec(-1, 0, 1, 0), 0, "NONE"},
        {rec(1, 45, 1, -1), 2, ""},
        {rec(1, 65, 1, 0), 103, ""},
    };
    for (const Case& c : cases) {
        IntervalDesc d{};
        // A leftover value that makes the clearing visible when the reader fails.
        d.multiplier = 99;
        EXPECT_EQ(zintport2qov(&c.r, &d), c.status) << c.text;
        EXPECT_EQ(Wide::text(d), c.text);
        if (c.status != 0) {
            EXPECT_EQ(d.multiplier, 0) << "cleared after a failure";
        }
    }
    IntervalDesc d{};
    ASSERT_EQ(zintport2qov(&cases[1].r, &d), 0);
    EXPECT_EQ(d.weekend[5] + d.weekend[6], 2);
    EXPECT_EQ(d.workdays, 5);
    ASSERT_EQ(zintport2qov(&cases[3].r, &d), 0);
    EXPECT_TRUE(d.weekend[0] && d.weekend[6]) << "all-zero weekend reads as the default";
    ASSERT_EQ(zintport2qov(&cases[4].r, &d), 0);
    EXPECT_EQ(d.kind, 'd') << "the domain decides only DT above code 20";
    EXPECT_EQ(zintport2qov(&cases[0].r, nullptr), 1001);

    // 17W names the default weekend, so the rebuilt text leaves the list out while the weekend
    // itself is kept.
    IntervalDesc p = desc("DTWEEKDAY17W3.2");
    PortableInterval r{};
    ASSERT_EQ(zintqov2port(&p, &r), 0);
    IntervalDesc q{};
    ASSERT_EQ(zintport2qov(&r, &q), 0);
    EXPECT_EQ(Wide::text(q), "DTWEEKDAY3.2");
    EXPECT_EQ(q.kind, 's');
    EXPECT_EQ(q.multiplier, 3);
    EXPECT_EQ(q.shift, 1);
}

TEST_F(ZintPort, FiveArgumentsWeekendNumbersAndLetters) {
    IntervalDesc d{};
    // The multiplier 2.7 is truncated to 2, and 65 = 64 + 1 sets Sunday and Saturday, the default,
    // so no list appears. Below, 3 = 2 + 1 sets Friday and Saturday and gives 67W.
    ASSERT_EQ(zint5args(1, 27, 2.7, 0, 65, &d), 0);
    EXPECT_EQ(Wide::text(d), "WEEKDAY2");
    ASSERT_EQ(zint5args(1, 27, 1, 0, 3, &d), 0);
    EXPECT_EQ(Wide::text(d), "WEEKDAY67W");
    ASSERT_EQ(zint5args(1, 45, 1, 0, 0, &d), 0);
    EXPECT_EQ(Wide::text(d), "MONTH") << "a multiplier of 1 is not written here";
    // The bytes of a fifth argument of 0 form a null definition pointer.
    EXPECT_EQ(zint5args(1, 65, 1, 0, 0, &d), 103) << "custom without a definition";
    EXPECT_EQ(zint5args(1, 45, 1, -1, 0, &d), 2);

    int32_t flags[7];
    zinthash2we(65, flags);
    EXPECT_EQ(flags[0] * 10 + flags[6], 11);
    EXPECT_EQ(flags[1] + flags[2] + flags[3] + flags[4] + flags[5], 0);
    const int32_t def[7] = {1, 0, 0, 0, 0, 0, 1}, odd[7] = {0, 2, -1, 0, 0, 0, 0};
    EXPECT_EQ(zintwe2hash(def), 65);
    // A flag counts when above 0: the 2 sets the Monday bit, 32, and the -1 sets nothing.
    EXPECT_EQ(zintwe2hash(odd), 32);
    for (int32_t n = 0; n < 128; ++n) { zinthash2we(n, flags); ASSERT_EQ(zintwe2hash(flags), n); }

    QOVChar c = 0;
    EXPECT_EQ(zintflag2align(3, &c), 0); EXPECT_EQ(c, L'S');
    EXPECT_EQ(zintflag2align(4, &c), -1); EXPECT_EQ(c, L' ');
    EXPECT_EQ(zintflag2dc(1, &c), 0); EXPECT_EQ(c, L'C');
    EXPECT_EQ(zintflag2dc(-1, &c), -1);
    EXPECT_EQ(zintflag2sl(4, &c), 0); EXPECT_EQ(c, L'L');
    // The codes for S and L are 2 and 4, so 3 falls between them and is refused.
    EXPECT_EQ(zintflag2sl(3, &c), -1); EXPECT_EQ(c, L' ');
    QOVChar out[12];
    EXPECT_EQ(qovzitos(0, out), 1); EXPECT_EQ(out[0], L'0');
    EXPECT_EQ(qovzitos(-45, out), 3); EXPECT_EQ(std::wstring(out, 3), L"-45");
    // The negation runs in 64 bits, as 2147483648 does not fit into an int32.
    EXPECT_EQ(qovzitos(INT32_MIN, out), 11); EXPECT_EQ(std::wstring(out, 11), L"-2147483648");
}
