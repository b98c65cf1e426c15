/*
** Tests of qovejson's writer: documents read back by a strict parser,
** reals that read back to the same double, strings escaped whatever bytes
** they hold, tokens out of place refused without touching the text, and
** the text outliving its writer in the document's pool.
*/
#include "qov/ext/qovejson.h"

#include <rapidjson/document.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

class Ejson : public ::testing::Test {
  protected:
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    QovejsonExt* x = nullptr;
    QovejsonWriter* w = nullptr;
    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        pool = k.h->qovPoolCreate(k.h, nullptr, L"EJSON", nullptr);
        ASSERT_NE(pool, nullptr);
        x = reinterpret_cast<QovejsonExt*>(k.h->qovExtensionLoad(k.h, L"qovejson", 8, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        w = make();
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override {
        if (w != nullptr) {
            EXPECT_EQ(w->ops->destroy(w), QOV_OK);
        }
        if (x != nullptr) {
            EXPECT_EQ(x->release(x), QOV_OK);
        }
        if (pool != nullptr) pool->destroy(pool);
    }
    QovejsonWriter* make() {
        QovejsonCreate c{};
        c.mode = 20;
        c.version = 20;
        c.pool = pool;
        return x->createWriter(x, &c, nullptr);
    }
    std::string text() {
        const char* t = nullptr;
        int64_t n = -1;
        EXPECT_EQ(w->ops->getText(w, &t, &n), QOV_OK);
        return t == nullptr ? std::string("<null>") : std::string(t, static_cast<size_t>(n));
    }
    QovStatus str(const std::string& s) { return w->ops->string(w, s.data(), static_cast<int64_t>(s.size()), 0); }
};

/* A strict parse (no NaN or infinity, full precision); fails the test when the text is not JSON. */
void parseStrict(const std::string& t, rapidjson::Document& d) {
    d.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(t.data(), t.size());
    ASSERT_FALSE(d.HasParseError()) << t;
}

TEST_F(Ejson, RealsReadBackToTheSameDoubleInShortText) {
    struct Case {
        double v;
        const char* shortest; /* the text when it is fixed, else null */
    };
    const Case cases[] = {
        {0.01, "0.01"},       {1e-6, nullptr},
        {1.0 / 3.0, nullptr}, {std::numeric_limits<double>::denorm_min(), nullptr},
        {-0.0, nullptr},      {DBL_MAX, nullptr},
        {-DBL_MIN, nullptr},  {0.1, "0.1"},
        {1e21, nullptr},      {-123456789.125, "-123456789.125"},
    };
    ASSERT_EQ(w->ops->open(w, QOVEJSON_ARRAY), QOV_OK);
    for (const Case& c : cases) {
        ASSERT_EQ(w->ops->real(w, 20, 0, 0, c.v), QOV_OK) << c.v;
    }
    ASSERT_EQ(w->ops->close(w, 0), QOV_OK);
    const std::string t = text();
    rapidjson::Document d;
    parseStrict(t, d);
    ASSERT_TRUE(d.IsArray());
    ASSERT_EQ(d.Size(), std::size(cases));
    for (rapidjson::SizeType i = 0; i < d.Size(); ++i) {
        ASSERT_TRUE(d[i].IsNumber()) << t;
        const double back = d[i].GetDouble();
        EXPECT_EQ(std::memcmp(&back, &cases[i].v, 8), 0) << "case " << i << " in " << t;
        if (cases[i].shortest != nullptr) {
            EXPECT_NE(t.find(cases[i].shortest), std::string::npos) << t;
        }
    }
    /* at most 17 significant digits, never the 20 digits a %.20g text would carry */
    EXPECT_EQ(t.find("0.010000"), std::string::npos) << t;
}

TEST_F(Ejson, RealsJsonCannotHoldAreRefusedAndLeaveTheText) {
    ASSERT_EQ(w->ops->open(w, QOVEJSON_ARRAY), QOV_OK);
    const double bad[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                          std::nan(""), -std::nan("")};
    for (double v : bad) {
        EXPECT_EQ(w->ops->real(w, 20, 0, 0, v), QOVEJSON_S_NOTFINITE);
    }
    EXPECT_EQ(text(), "[");
    ASSERT_EQ(w->ops->close(w, 0), QOV_OK);
    EXPECT_EQ(text(), "[]");
}

TEST_F(Ejson, StringsOfAnyBytesAreEscapedAndReadBack) {
    std::string control;
    for (int c = 0; c < 0x20; ++c) control.push_back(static_cast<char>(c));
    const std::string cases[] = {
        "", "say \"no\"", "C:\\dir\\", control, std::string("a\0b", 3), "\x7f/\xc3\xa9\xf0\x9f\x98\x80", "}{][,:",
    };
    ASSERT_EQ(w->ops->open(w, QOVEJSON_OBJECT), QOV_OK);
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(str("k" + std::to_string(i)), QOV_OK);
        ASSERT_EQ(str(cases[i]), QOV_OK) << i;
    }
    ASSERT_EQ(w->ops->close(w, 0), QOV_OK);
    const std::string t = text();
    for (char c : t) {
        EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << "a raw control byte in " << t;
    }
    rapidjson::Document d;
    parseStrict(t, d);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const rapidjson::Value& v = d[("k" + std::to_string(i)).c_str()];
        ASSERT_TRUE(v.IsString());
        EXPECT_EQ(std::string(v.GetString(), v.GetStringLength()), cases[i]) << i;
    }
}

TEST_F(Ejson, TextsThatAreNotUtf8AreRefused) {
    const std::string bad[] = {"\xc3",         "a\xff",       "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                               "\xe0\x80\xaf", "\xf0\x9f\x98"};
    ASSERT_EQ(w->ops->open(w, QOVEJSON_ARRAY), QOV_OK);
    for (const std::string& b : bad) {
        EXPECT_EQ(str(b), QOVEJSON_S_ENCODING) << b.size();
    }
    EXPECT_EQ(text(), "[");
}

TEST_F(Ejson, ScalarsAndNamesStandWhereTheyAreDue) {
    ASSERT_EQ(w->ops->open(w, QOVEJSON_OBJECT), QOV_OK);
    ASSERT_EQ(str("i"), QOV_OK);
    ASSERT_EQ(w->ops->integer(w, std::numeric_limits<int64_t>::min(), 0), QOV_OK);
    ASSERT_EQ(str("t"), QOV_OK);
    ASSERT_EQ(w->ops->literal(w, QOVEJSON_TRUE), QOV_OK);
    ASSERT_EQ(str("f"), QOV_OK);
    ASSERT_EQ(w->ops->literal(w, QOVEJSON_FALSE), QOV_OK);
    ASSERT_EQ(str("n"), QOV_OK);
    ASSERT_EQ(w->ops->null(w, 0), QOV_OK);
    ASSERT_EQ(str("a"), QOV_OK);
    ASSERT_EQ(w->ops->open(w, QOVEJSON_ARRAY), QOV_OK);
    ASSERT_EQ(w->ops->open(w, QOVEJSON_OBJECT), QOV_OK);
    ASSERT_EQ(w->ops->close(w, 0), QOV_OK);
    ASSERT_EQ(w->ops->close(w, 0), QOV_OK);
    ASSERT_EQ(w->ops->close(w, 0), QOV_OK);
    EXPECT_EQ(text(), "{\"i\":-9223372036854775808,\"t\":true,\"f\":false,\"n\":null,\"a\":[{}]}");
}

TEST_F(Ejson, TokensOutOfPlaceAreRefusedAndLeaveTheText) {
    /* Each case: the tokens that are accepted, then the one refused with its status. */
    struct Case {
        const char* name;
        void (*accepted)(QovejsonWriter*);
        QovStatus (*refused)(QovejsonWriter*);
        QovStatus status;
    };
    auto obj = [](QovejsonWriter* p) { p->ops->open(p, QOVEJSON_OBJECT); };
    auto objName = [](QovejsonWriter* p) {
        p->ops->open(p, QOVEJSON_OBJECT);
        p->ops->string(p, "k", 1, 0);
    };
    auto done = [](QovejsonWriter* p) { p->ops->integer(p, 1, 0); };
    auto none = [](QovejsonWriter*) {};
    const Case cases[] = {
        {"a number where a name is due", obj, [](QovejsonWriter* p) { return p->ops->integer(p, 1, 0); },
         QOVEJSON_S_ORDER},
        {"an array where a name is due", obj, [](QovejsonWriter* p) { return p->ops->open(p, QOVEJSON_ARRAY); },
         QOVEJSON_S_ORDER},
        {"a close after a name", objName, [](QovejsonWriter* p) { return p->ops->close(p, 0); }, QOVEJSON_S_ORDER},
        {"a close with nothing open", none, [](QovejsonWriter* p) { return p->ops->close(p, 0); }, QOVEJSON_S_ORDER},
        {"a value after the document", done, [](QovejsonWriter* p) { return p->ops->string(p, "x", 1, 0); },
         QOVEJSON_S_ORDER},
        {"an unknown container", none, [](QovejsonWriter* p) { return p->ops->open(p, 3); }, QOV_S_BADARG},
        {"an unknown literal", none, [](QovejsonWriter* p) { return p->ops->literal(p, 2); }, QOV_S_BADARG},
        {"a negative length", none, [](QovejsonWriter* p) { return p->ops->string(p, "x", -1, 0); }, QOV_S_BADARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QovejsonWriter* p = make();
        ASSERT_NE(p, nullptr);
        c.accepted(p);
        const char* before = nullptr;
        int64_t n0 = 0;
        ASSERT_EQ(p->ops->getText(p, &before, &n0), QOV_OK);
        const std::string was(before, static_cast<size_t>(n0));
        EXPECT_EQ(c.refused(p), c.status);
        const char* after = nullptr;
        int64_t n1 = 0;
        ASSERT_EQ(p->ops->getText(p, &after, &n1), QOV_OK);
        EXPECT_EQ(std::string(after, static_cast<size_t>(n1)), was);
        EXPECT_EQ(p->ops->destroy(p), QOV_OK);
    }
}

TEST_F(Ejson, NestingStopsAtItsBound) {
    for (int32_t i = 0; i < QOVEJSON_MAX_DEPTH; ++i) {
        ASSERT_EQ(w->ops->open(w, QOVEJSON_ARRAY), QOV_OK) << i;
    }
    EXPECT_EQ(w->ops->open(w, QOVEJSON_ARRAY), QOVEJSON_S_DEPTH);
    for (int32_t i = 0; i < QOVEJSON_MAX_DEPTH; ++i) {
        ASSERT_EQ(w->ops->close(w, 0), QOV_OK) << i;
    }
    rapidjson::Document d;
    parseStrict(text(), d);
}

TEST_F(Ejson, TheTextOutlivesItsWriterAndABadRecordMakesNone) {
    ASSERT_EQ(w->ops->open(w, QOVEJSON_ARRAY), QOV_OK);
    ASSERT_EQ(str("kept"), QOV_OK);
    ASSERT_EQ(w->ops->close(w, 0), QOV_OK);
    const char* t = nullptr;
    ASSERT_EQ(w->ops->getText(w, &t, nullptr), QOV_OK);
    EXPECT_EQ(w->ops->getText(w, nullptr, nullptr), QOV_OK);
    ASSERT_EQ(w->ops->destroy(w), QOV_OK);
    w = nullptr;
    EXPECT_STREQ(t, "[\"kept\"]");

    QovejsonCreate c{};
    c.mode = 20;
    EXPECT_EQ(x->createWriter(x, &c, nullptr), nullptr); /* no pool */
    c.pool = pool;
    c.mode = 0;
    EXPECT_EQ(x->createWriter(x, &c, nullptr), nullptr); /* a parser's record */
}

}  // namespace
