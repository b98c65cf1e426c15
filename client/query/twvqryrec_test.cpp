/*
** Tests of the query records on the wire: the golden bytes of one query,
** a resend without the check, the density modes, the first STRESS
** query's wait, the key part of a result header, and the numeric
** conversions and the safe length of fixed name fields.
*/
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "querytest.h"

namespace {

class QueryRecordTest : public QueryTest {
protected:
    WriteRecorder rec;
    void SetUp() override {
        QueryTest::SetUp();
        /* A numeric and a character variable restricted, one grouped, one absent */
        classVars({{"Num", true, 8}, {"Txt", false, 6}, {"Grp", false, 8}, {"Off", true, 8}});
    }
    CrossClass* record() {
        CrossClass* r = TwvInitCrossClass(state.get(), nullptr, nullptr, nullptr);
        EXPECT_NE(r, nullptr);
        static char num[] = "12.5", txt[] = "EU";
        r->keyCopies[0] = num;
        r->keyFlags[0] = TWV_SEL_VALUE;
        r->keyCopies[1] = txt;
        r->keyFlags[1] = TWV_SEL_VALUE;
        r->keyFlags[2] = TWV_SEL_GROUPED;
        r->rec.queryKind = TWV_QK_STATISTICS;
        return r;
    }
    /* The bytes one query takes: 120, the record, N, the flags, then the values. */
    static std::string expected(const CrossClass* r, double num, const std::string& txt) {
        Bytes b;
        b.i32(120).raw(&r->rec, 120).i32(4);
        for (int32_t f : {0, 0, -1, -2}) b.i32(f);
        b.i32(-8).f64(num).i32(static_cast<int32_t>(txt.size())).text(txt).i32(0).i32(-8).f64(0);
        return b.s;
    }
};

TEST_F(QueryRecordTest, OneQueryIsWrittenByteForByte) {
    CrossClass* r = record();
    EXPECT_EQ(TwvQueryCheckClassVars(state.get(), r), 0);
    EXPECT_EQ(r->rec.word0, 3);
    EXPECT_EQ(r->rec.word4, 1);
    /* the record as the wire carries it: counts, kind, window, no references */
    Bytes head;
    head.i32(3).i32(1).zeros(8).i32(0).i32(0).zeros(8).i32(1).i32(-1).zeros(120 - 40);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r->rec), 120), head.s);
    state->gridChannel = &rec.rec;
    EXPECT_EQ(TwvSendQueryToGrid(state.get(), r, nullptr), QOV_OK);
    EXPECT_EQ(rec.bytes(), expected(r, 12.5, "EU"));
    /* sent again without the check: the texts were handed over, their lengths are 0 */
    rec.writes.clear();
    EXPECT_EQ(TwvSendQueryToGrid(state.get(), r, nullptr), QOV_OK);
    EXPECT_EQ(rec.bytes(), expected(r, 12.5, ""));
    EXPECT_STREQ(r->keyCopies[1], "EU") << "the copy stays";
    state->gridChannel = nullptr;
}

TEST_F(QueryRecordTest, EveryFlagAbsentSendsTheOverallTotal) {
    CrossClass* r = TwvInitCrossClass(state.get(), nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    TwvQueryCheckClassVars(state.get(), r);
    EXPECT_EQ(r->rec.word0, 0);
    EXPECT_EQ(r->rec.word4, 0);
    state->gridChannel = &rec.rec;
    EXPECT_EQ(TwvSendQueryToGrid(state.get(), r, nullptr), QOV_OK);
    Bytes b;
    b.i32(120).raw(&r->rec, 120).i32(4);
    for (int i = 0; i < 4; ++i) b.i32(-2);
    b.i32(-8).f64(0).i32(0).i32(0).i32(-8).f64(0);
    EXPECT_EQ(rec.bytes(), b.s);
    state->gridChannel = nullptr;
}

TEST_F(QueryRecordTest, DensityModesChangeOnlyTheWire) {
    struct Case {
        int32_t mode, points, wireMode;
    } cases[] = {{0, 32, 7}, {1, -1, 1}, {2, -1, 2}, {3, -1, -1}, {4, -1, -2}};
    state->gridChannel = &rec.rec;
    for (const Case& c : cases) {
        OSTREL_DENSINFO d{};
        d.value0 = 0.5;
        d.word8 = 32;
        d.word12 = 1;
        d.word16 = 7;
        state->querySession.densityMode = c.mode;
        CrossClass* r = record();
        rec.writes.clear();
        ASSERT_EQ(TwvSendQueryToGrid(state.get(), r, &d), QOV_OK);
        const std::string all = rec.bytes();
        OSTREL_DENSINFO wire{};
        std::memcpy(&wire, all.data() + all.size() - 24, 24);
        EXPECT_EQ(wire.value0, 0.5) << c.mode;
        EXPECT_EQ(wire.word8, c.points) << c.mode;
        EXPECT_EQ(wire.word12, 1) << c.mode;
        EXPECT_EQ(wire.word16, c.wireMode) << c.mode;
        EXPECT_EQ(d.word8, 32) << "the record is kept";
        EXPECT_EQ(d.word16, 7);
    }
    state->gridChannel = nullptr;
}

TEST_F(QueryRecordTest, TheFirstStressQueryWaitsForTheGrid) {
    state->taskKind = TWV_TASK_STRESS;
    CrossClass* r = record();
    TwvQueryCheckClassVars(state.get(), r);
    const std::string query = expected(r, 12.5, "EU");
    const std::string read = "read bytes " + std::to_string(query.size()) + " " + hexOf(query) + "\n";
    start(read + "write i32 8806\njournal begin\njournal line \"ok\"\njournal end\n" + read + read +
          "write i32 8810\njournal begin\njournal end\n");
    EXPECT_EQ(TwvSendQueryToGrid(state.get(), r, nullptr), QOV_OK);
    /* later queries of the run do not wait */
    TwvQueryCheckClassVars(state.get(), r);
    EXPECT_EQ(TwvSendQueryToGrid(state.get(), r, nullptr), QOV_OK);
    /* a new run whose first answer is not 8806 fails its query */
    state->querySession.firstQuerySent = 0;
    TwvQueryCheckClassVars(state.get(), r);
    EXPECT_EQ(TwvSendQueryToGrid(state.get(), r, nullptr), TWV_S_FAILED);
    expectPlayed(finish());
}

TEST_F(QueryRecordTest, HeaderKeysPlaceTheConvertedNumbers) {
    CrossClass* r = record();
    /* Num (8), Txt (6 rounded to 8), Grp (8): 24 bytes; Off takes no part */
    std::string keys(24, '\0');
    std::memcpy(&keys[8], "EU    ", 6);
    std::memcpy(&keys[16], "G1      ", 8);
    start("write i32 24\nwrite bytes 24 " + hexOf(keys) + "\nwrite f64 -3.25\n" + "write i32 0\n" +
          "write i32 16\nwrite bytes 16 " + hexOf(std::string(16, 'x')) + "\n");
    QovStatus st = 1;
    auto* buf = static_cast<char*>(TwvReceiveHeaderKeys(state.get(), r, nullptr, &st));
    ASSERT_EQ(st, QOV_OK);
    ASSERT_NE(buf, nullptr);
    double num = 0;
    std::memcpy(&num, buf, 8);
    EXPECT_EQ(num, -3.25);
    EXPECT_EQ(std::string(buf + 8, 16), std::string("EU    \0\0G1      ", 16));
    /* K of 0 gives the caller's buffer back */
    char mine[4];
    EXPECT_EQ(TwvReceiveHeaderKeys(state.get(), r, mine, &st), mine);
    EXPECT_EQ(st, QOV_OK);
    /* a key part that is not the record's is drained and refused */
    EXPECT_EQ(TwvReceiveHeaderKeys(state.get(), r, nullptr, &st), nullptr);
    EXPECT_EQ(st, TWV_S_FAILED);
    expectPlayed(finish());
    /* a read that fails passes its status back */
    QovStatus closed = 0;
    state->gridChannel = &rec.rec;
    EXPECT_EQ(TwvReceiveHeaderKeys(state.get(), r, nullptr, &closed), nullptr);
    EXPECT_NE(closed, QOV_OK);
    state->gridChannel = nullptr;
}

TEST_F(QueryRecordTest, TemplatesCopyTheWindowAndOrderButNotTheCube) {
    CrossClass t{};
    for (int32_t k = 0; k < 14; ++k) t.rec.words32[k] = 100 + k;
    t.rec.queryKind = 2;
    CrossClass* r = TwvInitCrossClass(state.get(), nullptr, nullptr, &t);
    ASSERT_NE(r, nullptr);
    for (int32_t k = 0; k < 14; ++k) {
        const bool copied = k != OSTREL_CQ_ORDER_CUBE && k != OSTREL_CQ_RESERVED60;
        EXPECT_EQ(r->rec.words32[k], copied ? 100 + k : 0) << k;
    }
    EXPECT_EQ(r->rec.queryKind, 0);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(r->keyFlags[i], TWV_SEL_ABSENT);
    /* without class variables no record can be had */
    state->classVars.keyCount = 0;
    EXPECT_EQ(TwvInitCrossClass(state.get(), nullptr, nullptr, nullptr), nullptr);
}

TEST_F(QueryRecordTest, NumbersConvertInTheLocaleForm) {
    struct Case {
        std::string text;
        double value;   /* NaN: the missing value */
    } cases[] = {{"12.5", 12.5}, {" -3 ", -3}, {"1e-3", 0.001}, {"abc", NAN}, {"", NAN}, {std::string(257, '1'), NAN},
                 {std::string(256, '1'), 1.1111111111111111e255}};
    for (const Case& c : cases) {
        double v = 0;
        EXPECT_EQ(TwvChar2Double(state.get(), c.text.data(), static_cast<int32_t>(c.text.size()), &v), 0);
        if (std::isnan(c.value)) {
            EXPECT_EQ(std::bit_cast<uint64_t>(v), std::bit_cast<uint64_t>(twvQueryMissing())) << c.text.size();
        } else {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    char buf[33];
    TwvDouble2Char(state.get(), buf, 8, 42);
    EXPECT_EQ(std::string(buf, 8), "42      ");
    TwvDouble2Char(state.get(), buf, 8, 123456789);
    EXPECT_EQ(std::string(buf, 8), "1.23E+08");
    TwvDouble2Char(state.get(), buf, 8, twvQueryMissing());
    EXPECT_EQ(std::string(buf, 8), "       .");
    TwvDouble2Char(state.get(), buf, 32, 1);
    EXPECT_EQ(std::string(buf, 32), std::string(31, ' ') + ".");
}

TEST_F(QueryRecordTest, SafeLengthOfFixedNameFields) {
    const std::string full(33, 'x');
    const std::string name = std::string(32, 'y') + '\0';
    int32_t flag = -1;
    EXPECT_EQ(TwvQuerySafeStrLen(full.data(), 33, &flag), 32);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(TwvQuerySafeStrLen(name.data(), 33, &flag), 32);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(TwvQuerySafeStrLen("", 33, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(TwvQuerySafeStrLen(nullptr, 33, &flag), 0);
    EXPECT_EQ(flag, 1);
}

}  // namespace
