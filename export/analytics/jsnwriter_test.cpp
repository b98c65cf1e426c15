/*
** Tests of the environment table's JSON writer: missing reals of every
** bit pattern and the infinities as strings, booleans by the byte 1 only,
** typed values and a bad type code that leaves the text, the text kept
** after the writer ends, and ending in every state of the record.
*/
#include "jsnwriter.h"

#include <rapidjson/document.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "qovext.h"
#include "testkit.h"

namespace {

// Each test gets a kernel, a pool and a started writer from the fixture, writes tokens through the
// JsnEnv calls and compares the resulting text or status. SetUp puts the fixture's kernel into
// Exported_QOVHandle before starting the writer, since the start reads it there, and TearDown puts
// the former handle back. Tests that need a record in another state make their own beside w.
// TearDown ends w in every case, so a test may leave its document unclosed or end w itself.
class JsnWriter : public ::testing::Test {
  protected:
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    QOVHandle* saved = nullptr;
    JsnEnvWriter w{};
    void SetUp() override {
        saved = Exported_QOVHandle;
        Exported_QOVHandle = k.h;
        QOVPoolParams p{};
        pool = k.h->qovPoolCreate(k.h, &p, L"jsn tests", nullptr);
        ASSERT_NE(pool, nullptr);
        ASSERT_EQ(JsnEnvWriteStart(pool, nullptr, nullptr, &w), QOV_OK);
    }
    void TearDown() override {
        // The writer ends before its pool is destroyed, since its text lives there.
        EXPECT_EQ(JsnEnvWriteEnd(&w), QOV_OK);
        if (pool != nullptr) pool->destroy(pool);
        Exported_QOVHandle = saved;
    }
    std::string text() {
        const char* t = nullptr;
        int64_t n = 0;
        EXPECT_EQ(JsnEnvWriteGetJsonStr(&w, &t, &n), QOV_OK);
        return std::string(t, static_cast<size_t>(n));
    }
};

// Makes a double from an exact bit pattern, for NaN payloads that no literal can express.
double bits(uint64_t b) {
    double d = 0;
    std::memcpy(&d, &b, 8);
    return d;
}

TEST_F(JsnWriter, MissingRealsOfEveryPatternAndTheInfinitiesAreStrings) {
    const double quiet = std::numeric_limits<double>::quiet_NaN();
    const double cases[] = {quiet,
                            -quiet,
                            std::numeric_limits<double>::signaling_NaN(),
                            bits(0xFFFFFFFFFFFFFFFFull),
                            bits(0xFFFFFF0000000000ull) /* a special missing value */,
                            bits(0x7FF0000000000001ull),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            0.01,
                            -0.0};
    // Runs parallel to cases; a null entry means the value must come back as a number, here 0.01
    // and -0.0.
    const char* want[] = {"NaN", "NaN", "NaN", "NaN", "NaN", "NaN", "Infinity", "-Infinity", nullptr, nullptr};
    ASSERT_EQ(JsnEnvWriteArrayOpen(&w), QOV_OK);
    for (size_t i = 0; i < std::size(cases); ++i) {
        /* each twice: as a real and as a typed value */
        ASSERT_EQ(JsnEnvWriteDouble(&w, &cases[i]), QOV_OK) << i;
        ASSERT_EQ(JsnEnvWriteVal(&w, &cases[i], 0, JSN_DOUBLE), QOV_OK) << i;
    }
    ASSERT_EQ(JsnEnvWriteClose(&w), QOV_OK);
    const std::string t = text();
    rapidjson::Document d;
    // Full precision is needed because the numbers are compared bit by bit below, and RapidJSON's
    // default parsing may be off in the last place.
    d.Parse<rapidjson::kParseFullPrecisionFlag>(t.data(), t.size());
    ASSERT_FALSE(d.HasParseError()) << t;
    ASSERT_EQ(d.Size(), 2 * std::size(cases));
    for (rapidjson::SizeType i = 0; i < d.Size(); ++i) {
        // Every case was written twice in a row, so elements 12 and 13 both belong to case 6,
        // "Infinity".
        const size_t c = i / 2;
        if (want[c] != nullptr) {
            ASSERT_TRUE(d[i].IsString()) << i << " in " << t;
            EXPECT_STREQ(d[i].GetString(), want[c]);
        } else {
            ASSERT_TRUE(d[i].IsNumber()) << i << " in " << t;
            const double back = d[i].GetDouble();
            // Compares bytes because == would accept 0.0 for -0.0.
            EXPECT_EQ(std::memcmp(&back, &cases[c], 8), 0) << i << " in " << t;
        }
    }
    // Parsing back would also accept a longer spelling of the same number; this pins the short
    // one, 0.01.
    EXPECT_NE(t.find(",0.01,0.01,"), std::string::npos) << t;
}

TEST_F(JsnWriter, OnlyTheByteOneIsTrue) {
    const uint8_t bytes[] = {1, 0, 2, 255};
    ASSERT_EQ(JsnEnvWriteArrayOpen(&w), QOV_OK);
    for (uint8_t b : bytes) {
        ASSERT_EQ(JsnEnvWriteBool(&w, &b), QOV_OK);
        ASSERT_EQ(JsnEnvWriteVal(&w, &b, 0, JSN_BOOL), QOV_OK);
    }
    ASSERT_EQ(JsnEnvWriteClose(&w), QOV_OK);
    // Four bytes written twice each give eight elements, and only the first pair, from the byte 1,
    // is true.
    EXPECT_EQ(text(), "[true,true,false,false,false,false,false,false]");
}

TEST_F(JsnWriter, TypedValuesAndMembersInOrder) {
    // Spelled as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int literal.
    const int32_t i32 = -2147483647 - 1;
    // 2 to the power 32: cut to 32 bits it would show up as 0.
    const int64_t i64 = 4294967296ll;
    const long l = -7;
    ASSERT_EQ(JsnEnvWriteObjOpen(&w), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "varAttr"), QOV_OK);
    ASSERT_EQ(JsnEnvWriteObjOpen(&w), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "z"), QOV_OK);
    ASSERT_EQ(JsnEnvWriteInt(&w, &i32), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "a"), QOV_OK);
    ASSERT_EQ(JsnEnvWriteVal(&w, &i64, 0, JSN_INT64), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "m"), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLong(&w, &l), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "s"), QOV_OK);
    // Four bytes, a, b, a quote and c; the quote must come out escaped.
    ASSERT_EQ(JsnEnvWriteVal(&w, "ab\"c", 4, JSN_STRING), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "e"), QOV_OK);
    // The length decides, not the terminator: 0 bytes give an empty string although text is there.
    ASSERT_EQ(JsnEnvWriteStr(&w, "ignored", 0), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "n"), QOV_OK);
    // A null address is fine for this type, as JSN_NULL never reads v.
    ASSERT_EQ(JsnEnvWriteVal(&w, nullptr, 0, JSN_NULL), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "i"), QOV_OK);
    ASSERT_EQ(JsnEnvWriteVal(&w, &i32, 0, JSN_INT32), QOV_OK);
    ASSERT_EQ(JsnEnvWriteClose(&w), QOV_OK);
    ASSERT_EQ(JsnEnvWriteClose(&w), QOV_OK);
    // Members stand in the order they were written, z before a, not sorted.
    EXPECT_EQ(text(),
              "{\"varAttr\":{\"z\":-2147483648,\"a\":4294967296,\"m\":-7,\"s\":\"ab\\\"c\",\"e\":\"\","
              "\"n\":null,\"i\":-2147483648}}");
}

TEST_F(JsnWriter, ABadTypeCodeWritesNothing) {
    const int32_t v = 5;
    ASSERT_EQ(JsnEnvWriteArrayOpen(&w), QOV_OK);
    ASSERT_EQ(JsnEnvWriteInt(&w, &v), QOV_OK);
    // 6 is the first code past JSN_NULL, and -1 checks the lower side.
    for (int32_t type : {6, -1, 100}) {
        EXPECT_EQ(JsnEnvWriteVal(&w, &v, 4, type), JSN_S_BADTYPE) << type;
    }
    // The text can be read while the array is still open, and shows the 5 with nothing after it
    // from the three refused values.
    EXPECT_EQ(text(), "[5");
    /* a host writer's status comes back unchanged */
    EXPECT_EQ(JsnEnvWriteLabel(&w, "x"), QOV_OK);
    // The byte 0xFF never occurs in UTF-8.
    EXPECT_EQ(JsnEnvWriteStr(&w, "\xff", 1), QOVEJSON_S_ENCODING);
    // Both addresses may be null, and the call still succeeds after the refused string.
    EXPECT_EQ(JsnEnvWriteGetJsonStr(&w, nullptr, nullptr), QOV_OK);
}

TEST_F(JsnWriter, TheTextOutlivesTheWriterAndEndingTwiceDoesNothing) {
    ASSERT_EQ(JsnEnvWriteObjOpen(&w), QOV_OK);
    ASSERT_EQ(JsnEnvWriteClose(&w), QOV_OK);
    const char* t = nullptr;
    int64_t n = 0;
    ASSERT_EQ(JsnEnvWriteGetJsonStr(&w, &t, &n), QOV_OK);
    ASSERT_EQ(JsnEnvWriteEnd(&w), QOV_OK);
    EXPECT_EQ(w.writer, nullptr);
    EXPECT_EQ(w.ext, nullptr);
    // t is read only after the end, which works because the text belongs to the pool, still alive
    // here.
    EXPECT_EQ(std::string(t, static_cast<size_t>(n)), "{}");
    // Both pointers are null by now, so this call and the one in TearDown find nothing to do.
    EXPECT_EQ(JsnEnvWriteEnd(&w), QOV_OK);
}

TEST_F(JsnWriter, EndingAZeroRecordOrAFailedStart) {
    JsnEnvWriter zero{};
    EXPECT_EQ(JsnEnvWriteEnd(&zero), QOV_OK);

    /* no pool: the service makes no writer; the start fails with the service still held, the end releases it */
    JsnEnvWriter failed{};
    EXPECT_EQ(JsnEnvWriteStart(nullptr, nullptr, nullptr, &failed), JSN_S_NOWRITER);
    EXPECT_EQ(failed.writer, nullptr);
    EXPECT_NE(failed.ext, nullptr);
    EXPECT_EQ(JsnEnvWriteEnd(&failed), QOV_OK);
    EXPECT_EQ(failed.ext, nullptr);

    /* no kernel handle: no service at all */
    Exported_QOVHandle = nullptr;
    JsnEnvWriter none{};
    EXPECT_EQ(JsnEnvWriteStart(pool, nullptr, nullptr, &none), JSN_S_NOWRITER);
    EXPECT_EQ(none.ext, nullptr);
    EXPECT_EQ(JsnEnvWriteEnd(&none), QOV_OK);
    Exported_QOVHandle = k.h;
}

TEST_F(JsnWriter, StartKeepsTheCallersValueAndAPoolAlreadySet) {
    JsnEnvWriter v{};
    QOVPoolParams p{};
    QOVPool* other = k.h->qovPoolCreate(k.h, &p, L"jsn other", nullptr);
    ASSERT_NE(other, nullptr);
    v.pool = other;
    int marker = 0;
    // The record already holds other while the argument is pool, so the check below can tell which
    // one was kept.
    ASSERT_EQ(JsnEnvWriteStart(pool, nullptr, &marker, &v), QOV_OK);
    EXPECT_EQ(v.value, &marker);
    EXPECT_EQ(v.pool, other);
    EXPECT_EQ(JsnEnvWriteEnd(&v), QOV_OK);
    other->destroy(other);
}

}  // namespace
