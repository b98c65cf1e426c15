/*
** Tests of the imported risk data: parameter matrices by export version
** and flags, transition matrices, lag data, parameter matrices built from
** table rows, and damaged RiskData stores.
*/
#include "rskfixture_test.h"

namespace rskt {
namespace {

// Drives the loader's risk data import and the table matrix call through numbered runtime slots,
// then checks the structures they leave behind. A test describes its data with the qovt structs,
// serialises them to a store image, imports that into the fixture's instance and reads the result
// back by list head or by set name. Results accumulate in that one instance, so a test that needs
// an empty one has to rebuild the fixture. Slots are untyped pointers, so each cast must match the
// slot's real signature.
typedef PmxSet* (*FindSetFn)(void**, const char*);
typedef QovStatus (*AddTableFn)(void**, const char*, const uint8_t*, int32_t, PmxColumnDesc* const*, int32_t,
                                const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

/* A 2 x 2 parameter matrix item. */
qovt::PmxDesc pmx(const std::wstring& name, int32_t kind = 0) {
    // Values run row by row, so index 3 is r2/c2 = 4; mean and std hold one entry per column.
    qovt::PmxDesc d;
    d.itemName = name;
    d.sourceKind = kind;
    d.rows = {"r1", "r2"};
    d.cols = {"c1", "c2"};
    d.values = {1, 2, 3, 4};
    d.mean = {0.5, 0.25};
    d.std = {2, 4};
    return d;
}

class RiskData : public Loader {
protected:
    // The result stays a plain integer: 0 is success, and tests that expect a particular failure
    // cast it to QovStatus.
    int32_t importData(const StoreNode& root, int32_t flags = 0) {
        std::vector<uint8_t> img = qovt::storeImage(k.h, root);
        return slot<DataImageFn>(RSKU_IMPORTDATAFROMMEMORY)(inst, img.data(), static_cast<int32_t>(img.size()), 1,
                                                            flags);
    }
    // The slot's status is dropped; out starts as null, so a call that delivers nothing reads as
    // an empty list.
    void* list(int32_t s) {
        void* out = nullptr;
        reinterpret_cast<ListFn>(runtime()[s])(runtime(), &out);
        return out;
    }
    PmxSet* set(const char* name) { return reinterpret_cast<FindSetFn>(runtime()[QRI_FINDPMXSETBYNAME])(runtime(), name); }
};

TEST_F(RiskData, ParameterMatrixValuesByVersionKindAndFlags) {
    struct Case { int32_t version; int32_t kind; int32_t flags; bool values; };
    // Version 58 keeps the values even for kind 1. From 59 on only kind 0 keeps them, and flags 2
    // drops them even then.
    const Case cases[] = {{58, 1, 0, true}, {59, 0, 0, true}, {59, 1, 0, false}, {59, 2, 0, false}, {131, 0, 2, false}};
    for (const Case& c : cases) {
        // A rebuilt fixture per case keeps the previous case's M1 out of the list head and the set
        // lookup.
        TearDown();
        SetUp();
        ASSERT_EQ(importData(qovt::riskData(c.version, {pmx(L"M1", c.kind)}, {}, nullptr), c.flags), 0) << c.version;
        auto* m = static_cast<PmxMatrix*>(list(QRI_GETPMXLIST));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->rows, 2);
        // Row names are stored in upper case: "r2" went in.
        EXPECT_STREQ(m->rowNames[1], "R2");
        // Dropped values still leave readable arrays filled with zeros, the std scale included, so
        // no null check is needed here.
        EXPECT_EQ(m->values[3], c.values ? 4.0 : 0.0) << c.version << " " << c.kind;
        EXPECT_EQ(m->meanShift[1], c.values ? 0.25 : 0.0);
        EXPECT_EQ(m->stdScale[0], c.values ? 2.0 : 0.0);
        ASSERT_NE(set("m1"), nullptr);
        EXPECT_EQ(set("M1")->matrices[0], m);
        if (c.version >= 59) {
            EXPECT_EQ(m->sourceKind, c.kind);
        }
    }
}

TEST_F(RiskData, SameMatrixNameKeepsTheLastAndBothInTheList) {
    StoreNode root = qovt::riskData(131, {pmx(L"M1")}, {}, nullptr);
    qovt::PmxDesc again = pmx(L"M1");
    again.values = {9, 9, 9, 9};
    StoreNode& sub = *child(root, L"STATICPMXDATA");
    sub.store(L"STATICPMXDATA");  /* a nested matrix sub-store is walked too */
    // The nested store was just appended, so back() is that store. Its M1 follows the outer M1 and
    // is read later, which is why the 9s win below.
    sub.children.back().item(L"M1", qovt::writePmx(again, 131));
    ASSERT_EQ(importData(root), 0);
    EXPECT_EQ(set("M1")->matrices[0]->values[0], 9.0);
    EXPECT_EQ(set("M1")->latest->values[0], 9.0);
    EXPECT_NE(static_cast<PmxMatrix*>(list(QRI_GETPMXLIST))->next, nullptr);
    EXPECT_EQ(reinterpret_cast<QovStatus (*)(void**, void*, void*)>(runtime()[QRI_DESTROYDATA])(runtime(), nullptr, nullptr), QOV_OK);
    EXPECT_EQ(list(QRI_GETPMXLIST), nullptr);
    // Destroying the data empties the matrix list but keeps the set's name entry; its matrix
    // pointers are not followed after this point.
    EXPECT_NE(set("M1"), nullptr);
}

TEST_F(RiskData, TransitionMatricesAndLagData) {
    qovt::TmxDataDesc one;
    one.itemName = L"TM1";
    one.cdf = "NORMCDF";
    one.states = {"AA", "BB"};
    one.matrix = {0.9, 0.1, 0.2, 0.8};
    qovt::TmxDataDesc hz;
    hz.itemName = L"TM2";
    hz.type = 2;
    hz.form = 3;
    hz.cumulative = 1;
    hz.states = {"A"};
    hz.horizons = {{"1Y", {1.5}}, {"2Y", {2.5}}};
    qovt::LagDesc lag;
    lag.grid = {0.25, 0.5, 1};
    lag.series = {{"IR1", {1, 2, 3}}, {"IR2", {4, 5, 6}}};
    ASSERT_EQ(importData(qovt::riskData(130, {}, {one, hz}, &lag)), 0);
    auto* t = static_cast<TmxSet*>(list(QRI_GETTMXLIST));
    ASSERT_NE(t, nullptr);
    // New entries go to the head of the list, so TM2, imported last, comes first and TM1 is its
    // next. The horizons behave alike: "2Y" precedes "1Y".
    EXPECT_STREQ(t->name, "TM2");
    EXPECT_EQ(t->cumulative, 1);
    ASSERT_NE(t->horizons, nullptr);
    EXPECT_EQ(t->horizons->name[0], U'2');
    EXPECT_EQ(t->horizons->thresholds[0], 2.5);
    EXPECT_EQ(t->horizons->value, 2);
    TmxSet* first = t->next;
    EXPECT_STREQ(first->cdfName, "NORMCDF");
    EXPECT_STREQ(first->stateNames[1], "BB");
    // Row by row again: index 2 in a 2 x 2 matrix is BB to AA, 0.2.
    EXPECT_EQ(first->matrix[2], 0.2);
    auto* l = static_cast<LagData*>(list(QRI_GETLAGDATA));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->points, 3);
    EXPECT_EQ(l->series, 2);
    EXPECT_STREQ(l->data[1].name, "IR2");
    EXPECT_EQ(l->data[1].values[2], 6.0);
}

TEST_F(RiskData, LagDataWithoutMemoryIsAFailure) {
    qovt::LagDesc lag;
    lag.grid = {0.25, 0.5};
    lag.series = {{"IR1", {1, 2}}};
    // The countdown depends on how many pool allocations precede the grid, so an allocation added
    // earlier in that path moves the failure elsewhere.
    qovh_pool_fail_after(static_cast<QOVPool*>(runtime()[QRI_W_POOL]), 2);  /* the point grid */
    EXPECT_EQ(static_cast<QovStatus>(importData(qovt::riskData(131, {}, {}, &lag))), QOV_S_NOMEM);
    qovh_pool_fail_after(static_cast<QOVPool*>(runtime()[QRI_W_POOL]), 0);
}

TEST_F(RiskData, MatrixNameLongerThanItsFieldIsRefused) {
    EXPECT_EQ(static_cast<QovStatus>(importData(qovt::riskData(131, {pmx(std::wstring(40, L'M'))}, {}, nullptr))),
              QOV_S_BADARG);
    // 39 characters is the longest accepted name, 40 is refused. Using the same instance also
    // shows that a refused import does not block the next one.
    EXPECT_EQ(importData(qovt::riskData(131, {pmx(std::wstring(39, L'M'))}, {}, nullptr)), 0);
}

TEST_F(RiskData, StoreWithoutVersionReadsAsVersionZero) {
    qovt::PmxDesc old = pmx(L"OLD", 1);  /* before version 59 every matrix carries its values */
    ASSERT_EQ(importData(qovt::riskData(-1, {}, {}, nullptr)), 0);
    StoreNode root;
    // The matrix is written in the version 0 layout because the reader will assume that version.
    // Kind 1 would lose its values from version 59 on.
    root.store(L"STATICPMXDATA").item(L"OLD", qovt::writePmx(old, 0));
    ASSERT_EQ(importData(root), 0);
    EXPECT_EQ(set("OLD")->matrices[0]->values[0], 1.0);
}

TEST_F(RiskData, TableMatricesByCubeWithMeanAndStd) {
    PmxColumnDesc key{"KEY", 0, 4, 0};
    PmxColumnDesc v1{"v1", 1, 8, 8};
    PmxColumnDesc v2{"v2", 1, 8, 16};
    PmxColumnDesc* cols[] = {&key, &v1, &v2};
    // The 8-byte key keeps the doubles at offsets 8 and 16, as the column descriptions state,
    // though only 4 key bytes are described. The assertion ties the record to the length 24 passed
    // below.
    struct Row { char key[8]; double a, b; };
    static_assert(sizeof(Row) == 24);
    // The MEAN and STD rows become the shift and scale vectors instead of matrix rows. That leaves
    // ab and cd, so the values are 1, 2, 3, 4; "ab  " loses its padding and becomes "AB".
    Row rows[] = {{"ab  ", 1, 2}, {"MEAN", 10, 20}, {"cd", 3, 4}, {"STD ", 5, 6}};
    uint8_t flags[] = {0, 1, 1};
    auto add = reinterpret_cast<AddTableFn>(runtime()[QRI_ADDPMXTABLE]);
    ASSERT_EQ(add(runtime(), "T1", flags, 3, cols, 3, reinterpret_cast<const uint8_t*>(rows), 4, 24, 4, 1, 1, 0, 0),
              QOV_OK);
    PmxSet* s = set("t1");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 3);
    EXPECT_EQ(s->matrices[0], nullptr);
    ASSERT_NE(s->matrices[1], nullptr);
    // One matrix serves both flagged cubes by shared pointer, so releasing it once per slot would
    // free it twice.
    EXPECT_EQ(s->matrices[2], s->matrices[1]);
    PmxMatrix* m = s->latest;
    EXPECT_EQ(m->rows, 2);
    EXPECT_EQ(m->columns, 2);
    EXPECT_STREQ(m->rowNames[0], "AB");
    EXPECT_STREQ(m->colNames[1], "V2");
    EXPECT_EQ(m->values[3], 4.0);
    EXPECT_EQ(m->meanShift[1], 20.0);
    EXPECT_EQ(m->stdScale[0], 5.0);
    Row plain[] = {{"x", 1, 2}};
    ASSERT_EQ(add(runtime(), "T2", nullptr, 0, cols, 3, reinterpret_cast<const uint8_t*>(plain), 1, 24, 4, 1, 1, 0, -1),
              QOV_OK);
    PmxMatrix* p = set("T2")->matrices[0];
    ASSERT_NE(p, nullptr);
    // Without MEAN and STD rows the defaults are neutral, shift 0 and scale 1, unlike the zero
    // scale of an import that drops its values.
    EXPECT_EQ(p->meanShift[0], 0.0);
    EXPECT_EQ(p->stdScale[1], 1.0);
    EXPECT_EQ(add(runtime(), "", nullptr, 0, cols, 3, nullptr, 0, 24, 4, 1, 1, 0, -1), QOV_OK);
    std::string longName(40, 'N');
    EXPECT_EQ(add(runtime(), longName.c_str(), nullptr, 0, cols, 3, nullptr, 0, 24, 4, 1, 1, 0, -1), QOV_S_BADARG);
    // The refused name must not leave an empty set behind.
    EXPECT_EQ(set(longName.c_str()), nullptr);
}

TEST_F(RiskData, DamagedStoresReportAStatus) {
    qovt::TmxDataDesc one;
    one.itemName = L"TM1";
    one.states = {"AA", "BB"};
    one.matrix = {0.9, 0.1, 0.2, 0.8};
    qovt::LagDesc lag;
    lag.grid = {0.25, 0.5};
    lag.series = {{"IR1", {1, 2}}};
    const StoreNode full = qovt::riskData(131, {pmx(L"M1")}, {one}, &lag);
    struct Where { const wchar_t* sub; const wchar_t* item; };
    // A null sub means the item lies directly under the root.
    const Where items[] = {{L"STATICPMXDATA", L"M1"}, {L"TMXDATA", L"TM1"}, {nullptr, L"LAGDATA"}};
    for (const Where& w : items) {
        StoreNode probe = full;
        StoreNode* holder = w.sub != nullptr ? child(probe, w.sub) : &probe;
        size_t size = child(*holder, w.item)->bytes.size();
        // Each proper prefix is tried, from empty to one byte short, so a reader that accepts a
        // short item fails at that exact cut.
        for (size_t cut = 0; cut < size; ++cut) {
            // Truncation is destructive, so each cut starts from a new copy of the full store. The
            // instance is not rebuilt, so imports also have to survive the partial data of earlier
            // failures.
            StoreNode root = full;
            StoreNode* h = w.sub != nullptr ? child(root, w.sub) : &root;
            child(*h, w.item)->bytes.resize(cut);
            EXPECT_NE(importData(root), 0) << std::string(w.item, w.item + wcslen(w.item)) << " cut at " << cut;
        }
    }
}

}  // namespace
}  // namespace rskt
