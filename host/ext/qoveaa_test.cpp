/*
** Tests of qoveaa and qoveai: numeric and character key parts inside a
** row, missing values matched by bit pattern, insert of a present key
** keeping the old value, replace, clear, refused declarations, and
** iterators in insertion order that end when the table goes.
*/
#include "qov/ext/qoveaa.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

/* A benchmark-like row: a character key column, a numeric key column, a value. */
struct Row {
    char   region[8];   /* 0: blank-padded */
    double year;        /* 8: numeric key; missing values mark totals */
    double value;       /* 16 */
};

// The name goes in without a terminator over eight blanks, so "EU" becomes E, U and six blanks,
// and equal names give equal key bytes. The name may have at most 8 characters, as the copy has no
// bound of its own.
Row row(const char* region, double year, double value) {
    Row r;
    memset(r.region, ' ', sizeof r.region);
    memcpy(r.region, region, strlen(region));
    r.year = year;
    r.value = value;
    return r;
}

// Copying the bits instead of converting the number keeps the payload of a NaN, which is what
// tells one missing value from another in a key.
double fromBits(uint64_t bits) {
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

class KeyedTable : public ::testing::Test {
protected:
    qovt::Kernel k;
    QoveaaExt* x = nullptr;
    QoveaiExt* xi = nullptr;
    // A test that destroys the table itself must set this to null, or TearDown would destroy it a
    // second time.
    QoveaaTable* t = nullptr;
    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        x = reinterpret_cast<QoveaaExt*>(k.h->qovExtensionLoad(k.h, L"qoveaa", 6, nullptr, nullptr));
        xi = reinterpret_cast<QoveaiExt*>(k.h->qovExtensionLoad(k.h, L"qoveai", 6, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        ASSERT_NE(xi, nullptr);
        QoveaaParams p{};
        p.kind = 2;
        p.sizeExponent = 10;
        // The exponent 10 gives 1024 buckets at the start; the expected count of 0 plays no part
        // when an exponent is given.
        t = x->create(x, &p, 0);
        ASSERT_NE(t, nullptr);
        // Length, type and offset come first in a part. The two parts make a stored key of 16
        // bytes, region then year, and leave out the value at offset 16.
        QoveaaKeyPart region{8, QOVEAA_PART_CHARACTER, 0, 0};
        QoveaaKeyPart year{8, QOVEAA_PART_NUMERIC, 8, 0};
        ASSERT_EQ(t->addKeyPart(t, &region), QOV_OK);
        ASSERT_EQ(t->addKeyPart(t, &year), QOV_OK);
        // Closes the declaration: parts must be added before it and inserts come after it. Both
        // parts must end within the 24 bytes of a Row, and the last one ends at 16.
        ASSERT_EQ(t->setLengths(t, sizeof(Row), sizeof(Row)), QOV_OK);
    }
    // Runs even when an assertion in SetUp failed, hence the null checks. The table goes before
    // the extension records that made it and its iterators.
    void TearDown() override {
        if (t != nullptr) {
            EXPECT_EQ(t->destroy(t), QOV_OK);
        }
        if (xi != nullptr) {
            EXPECT_EQ(xi->base.release(&xi->base), QOV_OK);
        }
        if (x != nullptr) {
            EXPECT_EQ(x->base.release(&x->base), QOV_OK);
        }
    }
    void* find(const Row& key) {
        // Starts as a non-null address, so a null result shows that find itself cleared it. An
        // absent key still returns QOV_OK.
        void* v = &k;
        EXPECT_EQ(t->find(t, &key, 0, &v), QOV_OK);
        return v;
    }
};

TEST_F(KeyedTable, KeysFromCharacterAndNumericPartsOfARow) {
    const uint64_t totalBits = 0xFFF0000000005F00ull;  /* a special missing value */
    const uint64_t otherMissing = 0xFFF0000000002E00ull;
    std::vector<Row> rows = {row("EU", 2020, 1), row("EU", 2021, 2), row("US", 2020, 3),
                             row("EU", fromBits(totalBits), 4), row("US", 0.0, 5)};
    // The table holds the addresses of the vector's elements, so the loop takes references and the
    // vector must not grow afterwards.
    for (Row& r : rows) ASSERT_EQ(t->insert(t, &r, &r, 0), QOVEAA_INSERTED);
    EXPECT_EQ(t->count(t), 5);
    struct Case {
        Row key;
        int want;  /* index into rows, -1 for no hit */
        const char* why;
    } cases[] = {
        {row("EU", 2021, 99), 1, "value columns are not part of the key"},
        {row("US", 2020, 0), 2, "both parts match"},
        {row("US", 2021, 0), -1, "numeric part differs"},
        {row("EUX", 2020, 0), -1, "character part differs"},
        {row("EU", fromBits(totalBits), 0), 3, "missing value by bit pattern"},
        {row("EU", fromBits(otherMissing), 0), -1, "another missing value is another key"},
        {row("US", -0.0, 0), 4, "-0 finds 0"},
    };
    for (const Case& c : cases) {
        void* got = find(c.key);
        EXPECT_EQ(got, c.want < 0 ? nullptr : &rows[static_cast<size_t>(c.want)]) << c.why;
    }
}

TEST_F(KeyedTable, InsertOfAPresentKeyKeepsTheOldValueAndReplaceChangesIt) {
    Row a = row("EU", 2020, 1), b = row("EU", 2020, 2), dflt = row("", 0, 0);
    ASSERT_EQ(t->insert(t, &a, &a, 0), QOVEAA_INSERTED);
    // Only the value column differs from a, so the gathered key is the same and the stored address
    // stays that of a.
    EXPECT_EQ(t->insert(t, &b, &b, 0), QOVEAA_PRESENT);
    EXPECT_EQ(find(b), &a);
    EXPECT_EQ(t->count(t), 1);
    /* The caller's key block may change afterwards: the table keeps its own key bytes. */
    memcpy(a.region, "XX", 2);
    EXPECT_EQ(find(b), &a);
    // The value comes before the key here, the reverse of insert.
    EXPECT_EQ(t->replace(t, &dflt, &b, 0), QOV_OK);
    EXPECT_EQ(find(b), &dflt);
    Row absent = row("JP", 1, 0);
    EXPECT_EQ(t->replace(t, &dflt, &absent, 0), QOV_S_EOD);
    // Clear drops the entries but keeps the declared parts, so the insert below needs no new
    // declaration.
    EXPECT_EQ(t->clear(t), QOV_OK);
    EXPECT_EQ(t->count(t), 0);
    EXPECT_EQ(find(b), nullptr);
    EXPECT_EQ(t->insert(t, &b, &b, 0), QOVEAA_INSERTED);
    EXPECT_EQ(find(b), &b);
}

TEST_F(KeyedTable, ManyKeysGrowTheTableAndStayFindable) {
    std::vector<Row> rows;
    rows.reserve(20000);
    for (int i = 0; i < 20000; ++i) rows.push_back(row(i % 2 ? "A" : "B", i, i));
    // Buckets double whenever an insert would fill more than half of them: the 513th key moves
    // 1024 to 2048, and 20000 keys end with 65536. Each doubling places all entries again from
    // their stored hashes.
    for (Row& r : rows) ASSERT_EQ(t->insert(t, &r, &r, 0), QOVEAA_INSERTED);
    // The odd step alternates between even and odd years, so both regions are sampled.
    for (int i = 0; i < 20000; i += 37) ASSERT_EQ(find(rows[static_cast<size_t>(i)]), &rows[static_cast<size_t>(i)]);
    Row other = row("A", 2, 0);  /* year 2 is a "B" row */
    EXPECT_EQ(find(other), nullptr);
    EXPECT_EQ(t->count(t), 20000);
}

TEST_F(KeyedTable, BadDeclarationsAndCallsAreRefused) {
    QoveaaParams p{};
    EXPECT_EQ(x->create(x, nullptr, 0), nullptr);
    p.kind = 3;
    EXPECT_EQ(x->create(x, &p, 0), nullptr) << "unknown kind";
    // Made valid again so that the next refusal can come only from the exponent, whose limit is
    // 24.
    p.kind = 0;
    p.sizeExponent = 25;
    EXPECT_EQ(x->create(x, &p, 0), nullptr) << "exponent too large";
    p.sizeExponent = 0;
    EXPECT_EQ(x->create(x, &p, -1), nullptr) << "negative expected count";

    QoveaaTable* u = x->create(x, &p, 100);  /* zeroed record: the defaults */
    ASSERT_NE(u, nullptr);
    Row r = row("EU", 1, 1);
    void* v = nullptr;
    EXPECT_EQ(u->insert(u, &r, &r, 0), static_cast<int32_t>(QOV_S_BADARG)) << "before setLengths";
    EXPECT_EQ(u->setLengths(u, 8, 8), QOV_S_BADARG) << "no key part yet";
    struct PartCase {
        QoveaaKeyPart part;
        const char* why;
    } bad[] = {
        {{4, QOVEAA_PART_NUMERIC, 0, 0}, "numeric part not 8 bytes"},
        {{0, QOVEAA_PART_CHARACTER, 0, 0}, "empty part"},
        {{4, 3, 0, 0}, "unknown type"},
        {{4, QOVEAA_PART_CHARACTER, -1, 0}, "negative offset"},
    };
    // A refused part leaves the table unchanged, so setKey below still declares the first part.
    for (const PartCase& c : bad) EXPECT_EQ(u->addKeyPart(u, &c.part), QOV_S_BADARG) << c.why;
    ASSERT_EQ(u->setKey(u, 3, 1), QOV_OK);
    // The part covers bytes 0 to 2 and needs a length of 3. The refusal leaves the declaration
    // open, so the next call can succeed.
    EXPECT_EQ(u->setLengths(u, 2, 24), QOV_S_BADARG) << "part outside the key block";
    ASSERT_EQ(u->setLengths(u, 3, 24), QOV_OK);
    EXPECT_EQ(u->valueLength, 24);
    QoveaaKeyPart late{1, QOVEAA_PART_CHARACTER, 0, 0};
    EXPECT_EQ(u->addKeyPart(u, &late), QOV_S_BADARG) << "after setLengths";
    // Only the three declared bytes of the literal are read, not its terminator.
    EXPECT_EQ(u->insert(u, "EUR", &r, 0), QOVEAA_INSERTED);
    EXPECT_EQ(u->find(u, "EUR", 0, nullptr), QOV_S_BADARG);
    EXPECT_EQ(u->find(u, nullptr, 0, &v), QOV_S_BADARG);
    EXPECT_EQ(u->find(u, "EUR", 1, &v), QOV_S_BADARG) << "flags are 0";
    EXPECT_EQ(u->find(u, "EUR", 0, &v), QOV_OK);
    EXPECT_EQ(v, &r);
    EXPECT_EQ(u->destroy(u), QOV_OK);
}

TEST_F(KeyedTable, IteratorsWalkInInsertionOrderAndEndWithTheTable) {
    std::vector<Row> rows = {row("C", 1, 0), row("A", 2, 0), row("B", 3, 0)};
    for (Row& r : rows) ASSERT_EQ(t->insert(t, &r, &r, 0), QOVEAA_INSERTED);
    QoveaiIterator* it = xi->create(xi, t);
    ASSERT_NE(it, nullptr);
    std::vector<void*> seen;
    const void* key = nullptr;
    // A null value ends the walk, so this loop suits only tables whose stored values are not null.
    for (void* v = it->first(it, &key); v != nullptr; v = it->next(it, &key)) {
        seen.push_back(v);
        EXPECT_EQ(memcmp(key, static_cast<Row*>(v)->region, 8), 0) << "the key copy starts with the region";
    }
    // The regions were inserted as C, A, B, so neither sorted order nor bucket order would pass.
    EXPECT_EQ(seen, (std::vector<void*>{&rows[0], &rows[1], &rows[2]}));
    EXPECT_EQ(it->first(it, nullptr), &rows[0]) << "first starts over";
    /* A second iterator is independent; destroying the table ends both. */
    QoveaiIterator* other = xi->create(xi, t);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->first(other, nullptr), &rows[0]);
    EXPECT_EQ(t->destroy(t), QOV_OK);
    t = nullptr;
    // This iterator stands at position 1 and would give the second row if the table were still
    // there.
    EXPECT_EQ(it->next(it, nullptr), nullptr);
    EXPECT_EQ(other->first(other, nullptr), nullptr);
    // Destroying the table only detaches its iterators; each one still has to be freed by its own
    // destroy.
    EXPECT_EQ(it->destroy(it), QOV_OK);
    EXPECT_EQ(other->destroy(other), QOV_OK);
    EXPECT_EQ(xi->create(xi, nullptr), nullptr);
}

}  // namespace
