/*
** "TMXDESC" and the data store's "TMXDATA" from hand-built transition
** matrices, byte for byte: the stored types, the full matrix winning over
** horizons, horizons of types 1 and 3, keys that are not integers, values
** that are not N x N, and a symbol without its matrix.
*/
#include <cstring>

#include "expwriters_test.h"
#include "rskintvl.h"
#include "zintqel2port.h"

namespace {

using expt::bytes;
using qovt::ItemWriter;

constexpr int32_t kTransitionMatrixType = 28;

class TmxTest : public expt::StoreTest {
  protected:
    ExportContext ctx{};
    void SetUp() override {
        StoreTest::SetUp();
        QOVPoolParams pp{};
        ctx.pool = k.h->qovPoolCreate(k.h, &pp, L"tmx test", nullptr);
        ctx.session = rs;
        ctx.items = &x;
        ctx.dataStore = root;
    }
    void TearDown() override {
        ctx.pool->destroy(ctx.pool);
        StoreTest::TearDown();
    }
    /* A registered matrix of type over three states A, B, C, without a table (its values set by the test). */
    RiskTmxDef* matrix(const std::string& usn, int32_t type, int16_t variant = 0) {
        RiskObjectHeader* o = kit->object(kTransitionMatrixType, usn);
        o->loadState = RSK_LOAD_COMPLETE;
        transitionMatrix(rs, o, type, "", "A\0B\0C\0", 3);
        EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, kTransitionMatrixType, 0), &o->name, o), 0);
        RiskTmxDef* d = static_cast<RiskTransMat*>(o->payload)->def;
        d->variant = variant;
        return d;
    }
    double* values(int32_t n, double first) {
        auto* v = static_cast<double*>(rs->pool->alloc(rs->pool, 8 * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
        for (int32_t i = 0; i < n; ++i) v[i] = first + i;
        return v;
    }
    void horizon(RiskTmxDef* d, const std::string& key, int32_t rows, int32_t columns, double first) {
        auto* h = static_cast<RiskTmxHorizon*>(rs->pool->alloc(rs->pool, sizeof(RiskTmxHorizon), QOV_ALLOC_ZERO));
        std::memcpy(h->key, key.data(), key.size());
        h->keyLen = static_cast<int32_t>(key.size());
        h->rows = rows;
        h->columns = columns;
        h->values = values(rows * columns, first);
        RiskTmxHorizon** at = &d->horizons;
        while (*at != nullptr) at = &(*at)->next;
        *at = h;
        ++d->horizonCount;
    }
    void full(RiskTmxDef* d, double first) {
        d->values = values(9, first);
        d->rows = d->columns = 3;
    }
};

/* The element item's head: names, functions, type, counts, the quarter interval, the states. */
ItemWriter& head(ItemWriter& w, const std::string& n, int32_t type, int32_t horizons) {
    NarrowIntervalDesc d{};
    PortableIntervalExt rec{};
    get_interval_str("QUARTER", 7, &d);
    zintqel2port(&d, &rec);
    std::string interval(reinterpret_cast<const char*>(&rec), sizeof rec);
    w.fixed(n, 32).fixed("PROBNR", 64).fixed("", 64).i32(type).i32(3).i32(horizons).i32(1).raw(interval);
    return w.fixed("A", 32).fixed("B", 32).fixed("C", 32);
}

/* Types 0 to 3 as they are, 4 as 4 or (a generator) 5, higher types as 0; three states each. */
TEST_F(TmxTest, DescriptionsCarryTheStoredTypes) {
    struct Case {
        const char* name;
        int32_t type;
        int16_t variant;
        int32_t stored;
    } cases[] = {{"T0", 0, 0, 0}, {"T1", 1, 0, 1}, {"T3", 3, 0, 3}, {"T4", 4, 0, 4}, {"G4", 4, 1, 5}, {"T6", 6, 0, 0}};
    ItemWriter w;
    w.i32(6);
    for (const Case& c : cases) {
        matrix(c.name, c.type, c.variant);
        w.fixed(c.name, 32).i32(c.stored).i32(3);
    }
    ASSERT_EQ(exportTmxDescs(&ctx, rs, &x, root), 0);
    EXPECT_EQ(item({L"TMXDESC"}), bytes(w));
    EXPECT_EQ(wrap.openItems, 0);
}

/*
** A full matrix wins over horizons (mode 1); type 3 with horizons writes
** mode 0; type 1 with horizons mode 2, a key "1Y" written with 976/255
** and 0, a key "2" with 2.
*/
TEST_F(TmxTest, DataModesByValuesAndType) {
    RiskTmxDef* both = matrix("Both", 1);
    full(both, 1);
    horizon(both, "1", 3, 3, 100);
    horizon(matrix("Dyn", 3), "1", 3, 3, 200);
    RiskTmxDef* by = matrix("ByHorizon", 1);
    horizon(by, "1Y", 3, 3, 300);
    horizon(by, "2", 3, 3, 400);
    ASSERT_EQ(exportTMXData(&ctx, nullptr, 0), 0);

    ItemWriter w1;
    head(w1, "BOTH", 1, 1).i32(1);
    for (int i = 0; i < 9; ++i) w1.f64(1 + i);
    EXPECT_EQ(item({L"TMXDATA", L"BOTH"}), bytes(w1));
    ItemWriter w2;
    head(w2, "DYN", 3, 1).i32(0);
    EXPECT_EQ(item({L"TMXDATA", L"DYN"}), bytes(w2));
    ItemWriter w3;
    head(w3, "BYHORIZON", 1, 2).i32(2).fixed("1Y", 32).i32(0);
    for (int i = 0; i < 9; ++i) w3.f64(300 + i);
    w3.fixed("2", 32).i32(2);
    for (int i = 0; i < 9; ++i) w3.f64(400 + i);
    EXPECT_EQ(item({L"TMXDATA", L"BYHORIZON"}), bytes(w3));
    EXPECT_EQ(messages(), (std::vector<int32_t>{255}));
    EXPECT_EQ(wrap.openItems, 0);
    EXPECT_EQ(wrap.openGroups, 0);
}

/* No matrices: an empty group. A 3 x 2 horizon of three states: 976/902, no element item, 1. */
TEST_F(TmxTest, EmptyGroupAndValuesThatAreNotSquare) {
    ASSERT_EQ(exportTMXData(&ctx, nullptr, 0), 0);
    EXPECT_EQ(members({L"TMXDATA"}), std::vector<std::wstring>{});
    ASSERT_TRUE(newStore());
    ctx.dataStore = root;
    horizon(matrix("Cut", 1), "1", 3, 2, 0);
    EXPECT_EQ(exportTMXData(&ctx, nullptr, 0), 1);
    EXPECT_EQ(messages(), (std::vector<int32_t>{902}));
    EXPECT_EQ(item({L"TMXDATA", L"CUT"}), "<none>");
    EXPECT_EQ(wrap.openGroups, 0);
}

/*
** An element item that cannot be opened: 976/207, the group closed and 1
** (the run then gives the data store up); the matrices before it are written.
*/
TEST_F(TmxTest, AnElementItemNotOpenedFailsTheGroup) {
    full(matrix("First", 1), 1);
    full(matrix("Second", 1), 1);
    full(matrix("Third", 1), 1);
    wrap.failOpen = L"SECOND";
    EXPECT_EQ(exportTMXData(&ctx, nullptr, 0), 1);
    wrap.failOpen.clear();
    EXPECT_EQ(messages(), (std::vector<int32_t>{EXP_M_VERSIONITEM}));
    EXPECT_NE(item({L"TMXDATA", L"FIRST"}), "<none>");
    EXPECT_EQ(item({L"TMXDATA", L"THIRD"}), "<none>");
    EXPECT_EQ(wrap.openItems, 0);
    EXPECT_EQ(wrap.openGroups, 0);
}

/* A symbol without its matrix: the others described, the item closed, 1. */
TEST_F(TmxTest, SymbolWithoutMatrixFailsTheDescriptions) {
    matrix("Good", 1);
    RiskObjectHeader* bare = kit->object(kTransitionMatrixType, "Bare");
    ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, kTransitionMatrixType, 0), &bare->name, bare), 0);
    EXPECT_EQ(exportTmxDescs(&ctx, rs, &x, root), 1);
    EXPECT_EQ(item({L"TMXDESC"}), bytes(ItemWriter().i32(1).fixed("GOOD", 32).i32(1).i32(3)));
    EXPECT_EQ(wrap.openItems, 0);
}

}  // namespace
