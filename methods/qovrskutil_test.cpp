/*
** Tests of the two instance tables: records and versions of both
** extensions loaded by name, the null and data words of fresh instances,
** the date setters, the forwarding slots, and that destroying an instance
** leaves no pool behind.
*/
#include "rskfixture_test.h"

#include "qov/hostapi.h"

namespace rskt {
namespace {

typedef QovStatus (*VersionFn)(ExtensionRec*, int64_t*, int64_t*, int64_t*);

/* Tag, required version and own version of an extension record. */
void expectRecord(ExtensionRec* r, const wchar_t* pool) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->tag, 0x6F76656Eu);
    int64_t a = 0, b = 0, c = 0;
    EXPECT_EQ(r->GetReqVersion(r, &a, &b, &c), QOV_OK);
    EXPECT_EQ(a * 10000 + b * 100 + c, 70101);
    EXPECT_EQ(r->GetVersion(r, &a, &b, &c), QOV_OK);
    EXPECT_EQ(a * 10000 + b * 100 + c, 10000);
    EXPECT_STREQ(r->pool->name(r->pool), pool);
    // Word 1 is the entry that creates an instance and word 2 the one that destroys it; the tests
    // below cast and call them with these positions.
    EXPECT_NE(qovExtWords(r)[1], nullptr);
    EXPECT_NE(qovExtWords(r)[2], nullptr);
}

TEST_F(Loader, BothExtensionsLoadByNameWithTheirRecords) {
    expectRecord(rec, L"SEFRANE Pool");
    ExtensionRec* rt = k.h->qovExtensionLoad(k.h, L"andrith", 7, nullptr, nullptr);
    expectRecord(rt, L"ANDRITH Pool");
    rt->release(rt);
    // Reads the record through the instance's own pointer, after the one loaded by this test has
    // been released.
    EXPECT_EQ(priv()->andrithExt->tag, 0x6F76656Eu);
}

TEST_F(Loader, FreshInstanceHasItsNullAndDataWords) {
    for (int s : {170, 175, 176, 196, 197, 198, 199, 201}) EXPECT_EQ(inst[s], nullptr) << "slot " << s;
    // Covers the operation range without the three slots just expected to be null. A change to
    // which operations exist has to be made in both lists.
    for (int s = 1; s <= 195; ++s)
        if (s != 170 && s != 175 && s != 176) {
            EXPECT_NE(inst[s], nullptr) << "operation slot " << s;
        }
    EXPECT_EQ(inst[SEFRANE_W_JOURNAL], j);
    EXPECT_EQ(priv()->exportVersion, 0);
    // The runtime handle comes out of the instance and points back to it; both must carry the same
    // journal, or messages of one import would be split.
    void** rt = slot<void** (*)(void**)>(RSKU_GETQOVRSKINSTHDL)(inst);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt[QRI_W_SEFRANE], inst);
    EXPECT_EQ(rt[QRI_W_JOURNAL], j);
    EXPECT_EQ(rt[QRI_NULL42], nullptr);
    EXPECT_STREQ(static_cast<QOVPool*>(rt[QRI_W_POOL])->name(static_cast<QOVPool*>(rt[QRI_W_POOL])),
                 L"QOVRSKINST Pool");
    EXPECT_NE(rt[QRI_W_AAEXT], nullptr);
    uint64_t bits = 0;
    // The missing value is a NaN (exponent bits all set, mantissa not zero) and so unequal even to
    // itself. Only its bits can be compared, and memcpy takes them out without reading the word as
    // another type.
    memcpy(&bits, &rt[QRI_W_MISSING], 8);
    EXPECT_EQ(bits, 0xFFFFFE0000000000ull);
    // These words hold the integer 1 itself, not a pointer to it, so the word is reinterpreted in
    // place.
    EXPECT_EQ(*reinterpret_cast<int64_t*>(&rt[149]), 1);
    EXPECT_EQ(*reinterpret_cast<int64_t*>(&rt[150]), 1);
    // Word 151 points into the same table, at word 156, whose first byte is a blank. The pointer
    // is tied to this table's address: a plain copy of the words would still refer to the old
    // table.
    EXPECT_EQ(rt[151], &rt[156]);
    EXPECT_EQ(*reinterpret_cast<char*>(&rt[156]), ' ');
    EXPECT_STREQ(priv()->pool->name(priv()->pool), L"OSTRELUTIL Pool");
}

TEST_F(Loader, InstanceWithoutJournalWritesNoLines) {
    auto create = reinterpret_cast<void** (*)(ExtensionRec*, void*)>(qovExtWords(rec)[1]);
    void** other = create(rec, nullptr);
    ASSERT_NE(other, nullptr);
    // A store built with 132 is refused with RSK_IMPORT_BADVER, while 131 imports in the next
    // test. The refusal is what makes silence worth checking.
    StoreNode root = fullStore(132);
    std::vector<uint8_t> img = qovt::storeImage(k.h, root);
    int32_t r = reinterpret_cast<ImportImageFn>(other[RSKU_IMPORTMETADATAFROMMEMORY])(
        other, img.data(), static_cast<int32_t>(img.size()), nullptr, 0);
    EXPECT_EQ(r, RSK_IMPORT_BADVER);
    // Nothing may reach the journal of the fixture's instance, and a null journal must not fall
    // back to the host's default one either.
    EXPECT_EQ(j->lineCount(j), 0);
    EXPECT_EQ(k.h->defaultJournal->lineCount(k.h->defaultJournal), 0);
    auto destroy = reinterpret_cast<QovStatus (*)(ExtensionRec*, void*)>(qovExtWords(rec)[2]);
    EXPECT_EQ(destroy(rec, other), QOV_OK);
}

TEST_F(Loader, DestroyInstanceLeavesNoPoolBehind) {
    // The fixture's own instance already holds pools, so the final count is compared with this
    // baseline and not with zero.
    int64_t before = qovh_pool_count(k.h);
    auto create = reinterpret_cast<void** (*)(ExtensionRec*, void*)>(qovExtWords(rec)[1]);
    void** other = create(rec, j);
    ASSERT_NE(other, nullptr);
    // Without this growth the last comparison would also hold for an instance that never made a
    // pool.
    EXPECT_GT(qovh_pool_count(k.h), before);
    // A successful import gives the instance loaded data, so destroying it is tested on more than
    // a fresh table.
    StoreNode root = fullStore(131);
    std::vector<uint8_t> img = qovt::storeImage(k.h, root);
    EXPECT_EQ(reinterpret_cast<ImportImageFn>(other[RSKU_IMPORTMETADATAFROMMEMORY])(
                  other, img.data(), static_cast<int32_t>(img.size()), nullptr, 0),
              0);
    auto destroy = reinterpret_cast<QovStatus (*)(ExtensionRec*, void*)>(qovExtWords(rec)[2]);
    EXPECT_EQ(destroy(rec, other), QOV_OK);
    EXPECT_EQ(qovh_pool_count(k.h), before);
}

TEST_F(Loader, DateSettersTruncateTowardZeroAndKeepMissing) {
    struct Case { double in; double out; };
    // The negative inputs tell truncation from rounding down: floor would turn -3.5 into -4 and
    // -0.5 into -1. A result of -0.0 still equals the expected 0.
    const Case cases[] = {{21915.9, 21915}, {-0.5, 0}, {12345.75, 12345}, {-3.5, -3}};
    auto setRun = slot<void (*)(void**, double)>(RSKU_SETRUNDATE);
    auto setEval = slot<void (*)(void**, double)>(RSKU_SETEVALDATE);
    auto getEval = slot<double (*)(void**)>(RSKU_GETEVALDATE);
    for (const Case& c : cases) {
        setRun(inst, c.in);
        EXPECT_EQ(priv()->runDate, c.out) << c.in;
        setEval(inst, c.in);
        EXPECT_EQ(getEval(inst), c.out) << c.in;
    }
    double missing = 0;
    uint64_t bits = 0xFFFFFE0000000000ull;
    memcpy(&missing, &bits, 8);
    // The missing value has to come through with the same bits, not just as some NaN, hence the
    // comparison of integers below.
    setRun(inst, missing);
    uint64_t got = 0;
    memcpy(&got, &priv()->runDate, 8);
    EXPECT_EQ(got, bits);
}

TEST_F(Loader, DataSlotsForwardToTheRuntime) {
    qovt::LagDesc lag;
    lag.grid = {0.25, 0.5};
    lag.series = {{"IR1", {10, 20}}};
    std::vector<uint8_t> img = qovt::storeImage(k.h, qovt::riskData(59, {}, {}, &lag));
    auto data = slot<DataImageFn>(RSKU_IMPORTDATAFROMMEMORY);
    void* out = nullptr;
    auto lagList = reinterpret_cast<ListFn>(runtime()[QRI_GETLAGDATA]);
    // With the fourth argument 0 the call succeeds but the runtime lists no lag data; with 1 the
    // same image becomes visible. The return value alone therefore does not show whether data was
    // kept.
    EXPECT_EQ(data(inst, img.data(), static_cast<int32_t>(img.size()), 0, 0), 0);
    lagList(runtime(), &out);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(data(inst, img.data(), static_cast<int32_t>(img.size()), 1, 0), 0);
    lagList(runtime(), &out);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(static_cast<LagData*>(out)->series, 1);
    std::string p = dir + "/data.store";
    ASSERT_TRUE(qovt::writeStore(k.h, qovt::riskData(59, {}, {}, &lag), p));
    // Widens the path byte by byte, which holds for ASCII paths only.
    std::wstring w(p.begin(), p.end());
    EXPECT_EQ(slot<int32_t (*)(void**, const QOVChar*, int32_t, int32_t, int32_t)>(RSKU_IMPORTDATA)(
                  inst, w.c_str(), static_cast<int32_t>(w.size()), 1, 0),
              0);
    EXPECT_EQ(slot<QovStatus (*)(void**, void*, void*)>(RSKU_DESTROYDATA)(inst, nullptr, nullptr), QOV_OK);
    std::wstring missingPath = pathOf("absent.store");
    // An absent file must give 1, which tells a failure passed on by the slot from a slot that
    // merely returns 0.
    EXPECT_EQ(slot<int32_t (*)(void**, const QOVChar*, int32_t, int32_t, int32_t)>(RSKU_IMPORTDATA)(
                  inst, missingPath.c_str(), static_cast<int32_t>(missingPath.size()), 1, 0),
              1);
}

}  // namespace
}  // namespace rskt
