/*
** Tests of map lists and the XML record reader: list growth and
** renumbering, keyed lookups with repeated keys, nested lists, ignored
** elements, typed readers with their ranges and defaults, and mutated
** documents that must end with a status.
*/
#include "mlutils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "qovext.h"
#include "testkit.h"

namespace {

class MapLists : public ::testing::Test {
protected:
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    ml_xml_parser* p = nullptr;
    void SetUp() override {
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"T", nullptr);
        ASSERT_NE(pool, nullptr);
        p = init_xml_parser_enc(pool, 0, QOV_ENC_UTF8);
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override {
        delete_xml_parser(p);
        pool->destroy(pool);
        Exported_QOVHandle = nullptr;
    }
    MapList* parse(const std::string& doc) {
        reset_xml_parser(p);
        return xml2ml(doc.c_str(), static_cast<int64_t>(doc.size()), nullptr, p);
    }
    static std::string keyText(ml_element* e) {
        return std::string(e->key.text, static_cast<size_t>(e->key.length));
    }
};

TEST_F(MapLists, RepeatedKeysKeepBothAndLookupGivesTheLast) {
    MapList* ml = parse("<N n=\"Value\">1</N><N n=\"Value\">2</N>");
    ASSERT_NE(ml, nullptr);
    ASSERT_EQ(ml_get_size(ml), 2);
    EXPECT_EQ(e_get_dvalue(ml_get_entry_by_key(ml, "Value")), 2.0);
    EXPECT_EQ(e_get_dvalue(ml_get_entry_by_index(ml, 0)), 1.0);
    EXPECT_EQ(e_get_dvalue(ml_get_entry_by_index(ml, 1)), 2.0);
    /* Past the end a fresh missing element, before the start nothing. */
    ml_element* past = ml_get_entry_by_index(ml, 2);
    ASSERT_NE(past, nullptr);
    EXPECT_TRUE(e_is_missing(past));
    EXPECT_EQ(ml_get_entry_by_index(ml, -1), nullptr);
    EXPECT_TRUE(e_is_missing(ml_get_entry_by_key(ml, "value"))); /* keys are case-sensitive */
    EXPECT_EQ(ml_get_entry_by_key(nullptr, "Value"), nullptr);
    EXPECT_EQ(ml_get_size(nullptr), -1);
}

TEST_F(MapLists, NestedListsAndIgnoredElements) {
    MapList* ml = parse("<L n=\"A\"><N n=\"x\">3</N></L><N n=\"y\">4</N>"
                        "<S n=\"z\" xmlns:xsi=\"u\">no</S><Q n=\"q\">5</Q><S n=\"s\"><![CDATA[a]]]]><![CDATA[>b]]></S>");
    ASSERT_NE(ml, nullptr);
    ASSERT_EQ(ml_get_size(ml), 3);
    ml_element* a = ml_get_entry_by_index(ml, 0);
    ASSERT_TRUE(e_is_maplist(a));
    EXPECT_EQ(keyText(a), "A");
    auto* sub = static_cast<MapList*>(e_get_value(a));
    ASSERT_EQ(ml_get_size(sub), 1);
    EXPECT_EQ(e_get_dvalue(ml_get_entry_by_key(sub, "x")), 3.0);
    EXPECT_EQ(keyText(ml_get_entry_by_index(ml, 1)), "y");
    EXPECT_EQ(e_get_dvalue(ml_get_entry_by_index(ml, 1)), 4.0);
    const char* s = nullptr;
    mlread_string(ml, "s", &s, "dflt");
    EXPECT_STREQ(s, "a]]>b");
    EXPECT_TRUE(e_is_missing(ml_get_entry_by_key(ml, "z")));
    EXPECT_TRUE(e_is_missing(ml_get_entry_by_key(ml, "q")));
}

TEST_F(MapLists, EmptyElementsAndVaryingStrings) {
    MapList* ml = parse("<S n=\"e\"/><S n=\"f\"></S><L n=\"E\"/><N n=\"m\">.</N><N n=\"after\"> 7 </N>");
    ASSERT_NE(ml, nullptr);
    ASSERT_EQ(ml_get_size(ml), 5);
    const char* s = nullptr;
    mlread_string(ml, "e", &s, "d1");
    EXPECT_STREQ(s, "d1");
    mlread_string(ml, "f", &s, "d2");
    EXPECT_STREQ(s, "d2");
    EXPECT_EQ(ml_get_size(static_cast<MapList*>(e_get_value(ml_get_entry_by_key(ml, "E")))), 0);
    double d = 0;
    mlread_double(ml, "m", &d, -1);
    EXPECT_EQ(d, -1);                           /* the missing value yields the default */
    mlread_double(ml, "after", &d, -1);
    EXPECT_EQ(d, 7);

    MapList* v = ml_create(pool);
    ASSERT_EQ(xml_to_ml_v("<S n=\"t\">abc</S>", 0, v), v);
    ml_varstring* vs = e_get_vvalue(ml_get_entry_by_key(v, "t"));
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(std::string(vs->text, static_cast<size_t>(vs->length)), "abc");
    EXPECT_EQ(xml_to_ml("<L/>", 0, nullptr), nullptr);
}

TEST_F(MapLists, TypedReadersTakeValuesInRangeElseTheDefault) {
    MapList* ml = ml_create(pool);
    ASSERT_NE(ml, nullptr);
    const double values[] = {3000000000.0, -2147483648.0, 2.9, -2.9, 0, 255, 256, 65535, -1, 1.8e16};
    const char* keys[] = {"big", "min", "p29", "m29", "zero", "f255", "f256", "u16", "neg", "huge"};
    for (size_t i = 0; i < std::size(values); ++i) ASSERT_NE(ml_add_number(ml, keys[i], values[i]), nullptr);
    ml_add_string(ml, "str", "xyz");
    ml_add_string(ml, "empty", "");
    ml_add_string(ml, "nulltext", nullptr);
    struct IntCase {
        const char* key;
        int64_t i32, u32, i16, u16, flag, i64;
    } cases[] = {
        {"big", 9, 3000000000, 9, 9, 9, 3000000000},
        {"min", -2147483648LL, 9, 9, 9, 9, -2147483648LL},
        {"p29", 2, 2, 2, 2, 2, 2},
        {"m29", -2, 9, -2, 9, 9, -2},
        {"zero", 0, 0, 0, 0, 9, 0},
        {"f255", 255, 255, 255, 255, 255, 255},
        {"f256", 256, 256, 256, 256, 9, 256},
        {"u16", 65535, 65535, 9, 65535, 9, 65535},
        {"neg", -1, 9, -1, 9, 9, -1},
        {"huge", 9, 9, 9, 9, 9, 9},
        {"str", 9, 9, 9, 9, 9, 9},
        {"absent", 9, 9, 9, 9, 9, 9},
    };
    for (const IntCase& c : cases) {
        int32_t i32;
        uint32_t u32;
        int16_t i16;
        uint16_t u16;
        uint8_t f;
        int64_t i64;
        mlread_int(ml, c.key, &i32, 9);
        mlread_uint(ml, c.key, &u32, 9);
        mlread_short(ml, c.key, &i16, 9);
        mlread_ushort(ml, c.key, &u16, 9);
        mlread_flag(ml, c.key, &f, 9);
        mlread_long(ml, c.key, &i64, 9);
        EXPECT_EQ(i32, c.i32) << c.key;
        EXPECT_EQ(u32, c.u32) << c.key;
        EXPECT_EQ(i16, c.i16) << c.key;
        EXPECT_EQ(u16, c.u16) << c.key;
        EXPECT_EQ(f, c.flag) << c.key;
        EXPECT_EQ(i64, c.i64) << c.key;
    }
    uint64_t u64 = 0;
    mlread_ulong(ml, "neg", &u64, 5);
    EXPECT_EQ(u64, 5u);
    int32_t b = -1;
    mlread_boolean(ml, "absent", &b, 7);
    EXPECT_EQ(b, 1);
    mlread_boolean(ml, "zero", &b, 7);
    EXPECT_EQ(b, 0);
    mlread_boolean(ml, "str", &b, 0);
    EXPECT_EQ(b, 0);
    const char* s = nullptr;
    char ch = 0;
    for (const char* key : {"empty", "nulltext", "big", "absent"}) {
        mlread_string(ml, key, &s, "D");
        EXPECT_STREQ(s, "D") << key;
        mlread_char(ml, key, &ch, 'D');
        EXPECT_EQ(ch, 'D') << key;
    }
    mlread_char(ml, "str", &ch, 'D');
    EXPECT_EQ(ch, 'x');
}

TEST_F(MapLists, ListsRenumberOnInsertAndRemove) {
    ml_list* l = l_create(pool, 0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->capacity, 1);
    double v[4] = {1, 2, 3, 4};
    ml_element* e[4];
    for (int i = 0; i < 3; ++i) {
        e[i] = e_create(pool, "k", -1, &v[i], ML_NUMBER);
        ASSERT_EQ(l_add_entry(l, e[i]), 0);
    }
    EXPECT_EQ(l->capacity, 4);                  /* 1, 2, 4: multiples of the capacity */
    EXPECT_EQ(l_remove_entry(l, e[0]), e[0]);
    EXPECT_EQ(e[0]->index, 0);                  /* the removed element keeps its index */
    ASSERT_EQ(l_get_size(l), 2);
    EXPECT_EQ(e[1]->index, 0);
    EXPECT_EQ(e[2]->index, 1);
    /* Insertion inside moves the rest up; beyond the end leaves null slots. */
    ASSERT_EQ(l_add_entry_by_index(l, e[0], 0), 0);
    EXPECT_EQ(e[1]->index, 1);
    EXPECT_EQ(e[2]->index, 2);
    e[3] = e_create(pool, "k", -1, &v[3], ML_NUMBER);
    ASSERT_EQ(l_add_entry_by_index(l, e[3], 6), 0);
    EXPECT_EQ(l_get_size(l), 7);
    EXPECT_EQ(l_get_entry_by_index(l, 4), nullptr);
    EXPECT_EQ(l_get_entry_by_index(l, 7), nullptr);
    EXPECT_EQ(l_add_entry_by_index(l, e[3], -2), 1);
    /* String elements are found by their text, others by their value pointer. */
    ml_element* s1 = e_create(pool, "a", -1, "Text", ML_STRING);
    ASSERT_EQ(l_add_entry(l, s1), 0);
    ml_element* probe = e_create(pool, "b", -1, "Text  ", ML_STRING);
    EXPECT_EQ(l_index_of(l, probe), 7);
    EXPECT_EQ(l_get_entry(l, probe), s1);
    l_free(l);

    MapList* ml = ml_create(pool);
    ml_element* a = ml_add_number(ml, "a", 1);
    ml_add_number(ml, "b", 2);
    ml_add_number(ml, "c", 3);
    EXPECT_EQ(ml_remove_entry(ml, a), a);
    EXPECT_EQ(ml_get_entry_by_key(ml, "b")->index, 0);
    EXPECT_EQ(ml_get_entry_by_key(ml, "c")->index, 1);
    EXPECT_TRUE(e_is_missing(ml_get_entry_by_key(ml, "a")));
    ml_free(ml);
}

TEST_F(MapLists, MalformedRecordsAndNumbersEndWithNull) {
    const char* bad[] = {"<N n=\"x\">abc</N>", "<N n=\"x\">1e999</N>", "<N>-</N>", "<N>0x10</N>",
                         "<L><N n=\"x\">1</L>", "<N>+</N>", "<N>1 2</N>", "<N>nan</N>"};
    for (const char* d : bad) EXPECT_EQ(parse(d), nullptr) << d;
    MapList* ml = parse("<N n=\"a\">-1.5e2</N><N n=\"b\">+.5</N>");
    ASSERT_NE(ml, nullptr);
    EXPECT_EQ(e_get_dvalue(ml_get_entry_by_key(ml, "a")), -150.0);
    EXPECT_EQ(e_get_dvalue(ml_get_entry_by_key(ml, "b")), 0.5);
}

/* Mutated records: every byte change gives a map list or null, never a crash. */
TEST_F(MapLists, MutatedRecordsGiveStatusesNeverCrashes) {
    const std::string base =
        "<L n=\"Model\"><S n=\"Name\"><![CDATA[T.BONDPV]]></S><N n=\"Size\">1500</N>"
        "<L n=\"Sym\"><N n=\"Kind\">2</N><S n=\"Fmt\">BEST12.</S><L n=\"E\"/></L><N n=\"NInit\">3</N></L>";
    std::mt19937 rng(12345);
    const char alphabet[] = "<>/\"=LNS n]![CDATA.-0123456789 \x01\xff";
    int parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string doc = base;
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < edits; ++i) {
            size_t at = rng() % doc.size();
            switch (rng() % 3) {
                case 0: doc[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
                case 1: doc.erase(at, 1 + rng() % 8); break;
                default: doc.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
            }
            if (doc.empty()) doc = "<";
        }
        MapList* ml = parse(doc);
        if (ml != nullptr) {
            ++parsed;
            int32_t n = 0;
            mlread_int(ml, "Size", &n, -1);
            EXPECT_LE(ml_get_size(ml), 8);
        }
    }
    EXPECT_GT(parsed, 0);
}

}  // namespace
