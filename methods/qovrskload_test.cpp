/*
** Tests of the RiskMetadata import: export versions and their switched
** fields, the member sets with their failure labels, the readers and the
** lookups on fixture stores, golden bytes of the test writers, and
** truncated and mutated stores.
*/
#include "rskfixture_test.h"

#include "versionlabels.h"

namespace rskt {
namespace {

/* The accessors, each called through its slot of the instance table. */
template <typename R, typename... A>
R viaSlot(void** inst, int32_t s, A... a) {
    // The slot's word is cast to a function type built from R and the deduced argument types, with
    // the instance added in front. A mismatch with the real function would not be caught by the
    // compiler.
    return reinterpret_cast<R (*)(void**, A...)>(inst[s])(inst, a...);
}
// Each wrapper fixes the argument types through its own parameters, so a literal such as 0 in a
// test reaches viaSlot as int32_t or as a pointer, just as the slot expects.
ArraySpec* rsku_findArray(void** i, const char* n, int32_t l) { return viaSlot<ArraySpec*>(i, RSKU_FINDARRAY, n, l); }
ArraySpec* rsku_findSurfaceArray(void** i, const char* n, int32_t l) { return viaSlot<ArraySpec*>(i, RSKU_FINDSURFACEARRAY, n, l); }
RfVarSpec* rsku_findVar(void** i, const char* n, int32_t l) { return viaSlot<RfVarSpec*>(i, RSKU_FINDVAR, n, l); }
DriverSpec* rsku_findDriver(void** i, const char* n, int32_t l) { return viaSlot<DriverSpec*>(i, RSKU_FINDDRIVER, n, l); }
int32_t rsku_varNeeded(void** i, const char* n, int32_t l) { return viaSlot<int32_t>(i, RSKU_VARNEEDED, n, l); }
const char* rsku_getDynVol(void** i, const char* n, int32_t l) { return viaSlot<const char*>(i, RSKU_GETDYNVOL, n, l); }
int32_t rsku_getGBMFlag(void** i) { return viaSlot<int32_t>(i, RSKU_GETGBMFLAG); }
int32_t rsku_getArrays(void** i, ArraySpec** o, int32_t* c) { return viaSlot<int32_t>(i, RSKU_GETARRAYS, o, c); }
int32_t rsku_getRfArrays(void** i, ArraySpec** o, int32_t* c) { return viaSlot<int32_t>(i, RSKU_GETRFARRAYS, o, c); }
int32_t rsku_getPRCMethodCount(void** i) { return viaSlot<int32_t>(i, RSKU_GETPRCMETHODCOUNT); }
int32_t rsku_getPRCMethods(void** i, MethodSpec** o) { return viaSlot<int32_t>(i, RSKU_GETPRCMETHODS, o); }
int32_t rsku_checkMitOutVar(void** i, const char* n, int32_t l) { return viaSlot<int32_t>(i, RSKU_CHECKMITOUTVAR, n, l); }
int32_t rsku_checkMitReference(void** i, const char* n, int32_t l) { return viaSlot<int32_t>(i, RSKU_CHECKMITREFERENCE, n, l); }
int32_t rsku_getRefMapRfFromStr(void** i, const char* t, char* o) { return viaSlot<int32_t>(i, RSKU_GETREFMAPRFFROMSTR, t, o); }
int32_t rsku_getRefAutoKeys(void** i, const char* t, char* a, char* b) { return viaSlot<int32_t>(i, RSKU_GETREFAUTOKEYS, t, a, b); }
RefMapEntry* rsku_getRefRezu(void** i) { return viaSlot<RefMapEntry*>(i, RSKU_GETREFREZU); }
int32_t rsku_getRefvarType(void** i, const char* t, int32_t* c) { return viaSlot<int32_t>(i, RSKU_GETREFVARTYPE, t, c); }
int32_t rsku_getRefvarRole(void** i, const char* t, int32_t* c) { return viaSlot<int32_t>(i, RSKU_GETREFVARROLE, t, c); }
int32_t rsku_isRefVar(void** i, const char* n, int32_t l) { return viaSlot<int32_t>(i, RSKU_ISREFVAR, n, l); }
InstType* rsku_getInstType(void** i, const char* n, int32_t l) { return viaSlot<InstType*>(i, RSKU_GETINSTTYPE, n, l); }
MethodSpec* rsku_getMethFromInstType(void** i, const char* t, char* n, int32_t* a, int32_t* b, int32_t k) {
    return viaSlot<MethodSpec*>(i, RSKU_GETMETHFROMINSTTYPE, t, n, a, b, k);
}
MethodSpec* rsku_getPLFromInstType(void** i, void* a, void* b, char* n, const char* t, int32_t l) {
    return viaSlot<MethodSpec*>(i, RSKU_GETPLFROMINSTTYPE, a, b, n, t, l);
}
int32_t rsku_getMitigantMethod(void** i, void* a, void* b, const char* n, int32_t l, char* o) {
    return viaSlot<int32_t>(i, RSKU_GETMITIGANTMETHOD, a, b, n, l, o);
}
MethodSpec* rsku_getCptyMethod(void** i, void* a, void* b, const char* n, int32_t l, char* o, int32_t* mc) {
    return viaSlot<MethodSpec*>(i, RSKU_GETCPTYMETHOD, a, b, n, l, o, mc);
}
int32_t rsku_getNameInfoForAllInstVars(void** i, QOVPool* p, NameInfo** o, int32_t* c) {
    return viaSlot<int32_t>(i, RSKU_GETNAMEINFOFORALLINSTVARS, p, o, c);
}
int32_t rsku_getNameInfoForInstVars(void** i, QOVPool* p, NameInfo** o, int32_t* c, const NameInfoDesc* d) {
    return viaSlot<int32_t>(i, RSKU_GETNAMEINFOFORINSTVARS, p, o, c, d);
}
int32_t rsku_getAnalyses(void** i, Analysis** o) { return viaSlot<int32_t>(i, RSKU_GETANALYSES, o); }
int32_t rsku_getProject(void** i, Project** o) { return viaSlot<int32_t>(i, RSKU_GETPROJECT, o); }
SimSpec* rsku_getSimSpec(void** i) { return viaSlot<SimSpec*>(i, RSKU_GETSIMSPEC); }
Analysis* rsku_getSimAnal(void** i) { return viaSlot<Analysis*>(i, RSKU_GETSIMANAL); }
DNSpec* rsku_getDNSpec(void** i) { return viaSlot<DNSpec*>(i, RSKU_GETDNSPEC); }
Portfolio* rsku_getPortfolioDefault(void** i) { return viaSlot<Portfolio*>(i, RSKU_GETPORTFOLIODEFAULT); }
int32_t rsku_getMarketData(void** i, MarketDataSource** o, int32_t n) { return viaSlot<int32_t>(i, RSKU_GETMARKETDATA, o, n); }
int32_t rsku_getRFTMethodNames(void** i, MethodName** o) { return viaSlot<int32_t>(i, RSKU_GETRFTMETHODNAMES, o); }
int32_t rsku_hasRFTMethods(void** i) { return viaSlot<int32_t>(i, RSKU_HASRFTMETHODS); }
int32_t rsku_setProjectByName(void** i, const char* n) { return viaSlot<int32_t>(i, RSKU_SETPROJECTBYNAME, n); }
int32_t rsku_getProjectNetType(void** i) { return viaSlot<int32_t>(i, RSKU_GETPROJECTNETTYPE); }
const char* rsku_getProjectNumeraire(void** i) { return viaSlot<const char*>(i, RSKU_GETPROJECTNUMERAIRE); }
int32_t rsku_getDistortionMeasures(void** i, DistortionMeasure** o) { return viaSlot<int32_t>(i, RSKU_GETDISTORTIONMEASURES, o); }
QovRskHash* rsku_getDMSRFuncHash(void** i) { return viaSlot<QovRskHash*>(i, RSKU_GETDMSRFUNCHASH); }
// The flag is declared uint8_t here for the same reason: passing an int straight to viaSlot would
// deduce another function type.
void rsku_setDistortionMeasureActive(void** i, int32_t x, uint8_t f) { viaSlot<void>(i, RSKU_SETDISTORTIONMEASUREACTIVE, x, f); }
int32_t rsku_getUserStatistics(void** i, UserStatistic** o) { return viaSlot<int32_t>(i, RSKU_GETUSERSTATISTICS, o); }
int32_t rsku_getScenCf(void** i, ScenCfDesc** o) { return viaSlot<int32_t>(i, RSKU_GETSCENCF, o); }
ScenCfDesc* rsku_getScenCfInfo(void** i, const char* n) { return viaSlot<ScenCfDesc*>(i, RSKU_GETSCENCFINFO, n); }
int32_t rsku_getFormatXml(void** i, int32_t* l, char** t) { return viaSlot<int32_t>(i, RSKU_GETFORMATXML, l, t); }
int32_t rsku_hasTmxSpecs(void** i) { return viaSlot<int32_t>(i, RSKU_HASTMXSPECS); }
int32_t rsku_hasDynTmxSpecs(void** i) { return viaSlot<int32_t>(i, RSKU_HASDYNTMXSPECS); }
TmxDesc* rsku_getTmx(void** i, const char* n, int32_t l) { return viaSlot<TmxDesc*>(i, RSKU_GETTMX, n, l); }

/* ---------------------------------------------------------- Versions */

TEST_F(Loader, ExportVersionsOutsideTheRangeAreRefused) {
    struct Case { int32_t version; int32_t result; bool message5; };
    // The cases sit on both sides of the accepted range, 17 to 131. Both refusals journal the
    // version text, but their results differ: a version too low is a failed import, one too high a
    // bad version.
    const Case cases[] = {{16, RSK_IMPORT_FAILED, true}, {17, 0, false}, {131, 0, false},
                          {132, RSK_IMPORT_BADVER, true}};
    for (const Case& c : cases) {
        // The fixture is rebuilt for each case, since the instance and the journal would otherwise
        // carry the previous import into this one.
        TearDown();
        SetUp();
        EXPECT_EQ(importPath(fullStore(c.version), 1, 0), c.result) << c.version;
        // The expected text joins the version's name, widened character by character, and its
        // number, so that version 16 ends in "(EX:16))".
        std::wstring text = L"(version " + std::wstring(GetExportVersionName(c.version), GetExportVersionName(c.version) + strlen(GetExportVersionName(c.version))) +
                            L" (EX:" + std::to_wstring(c.version) + L"))";
        EXPECT_EQ(journalHas(text), c.message5) << c.version;
    }
}

TEST_F(Loader, StoreWithoutVersionInfoReadsAsVersionZero) {
    StoreNode root = fullStore(131);
    removeChild(root, L"VERSION_INFO");
    // Version zero is below the range like 16, yet it is answered as a bad version and not as a
    // failed import.
    EXPECT_EQ(importImage(root), RSK_IMPORT_BADVER);
    EXPECT_TRUE(journalHas(L"(version Unknown (EX:0))"));
}

/* The version-switched fields of one fully imported store. */
struct VersionFields {
    bool envInfo;
    uint8_t compFlags;
    // Entries without a stored number of replications are expected to show 2, not 0.
    int32_t mcReps;
    char postLoad;
    int32_t option3;
    int32_t option9;
    char noteFormat;
    int32_t cptyMc;
};

TEST_F(Loader, ThresholdVersionsSwitchTheirFields) {
    // Most thresholds appear as a pair of neighbours, such as 31 and 32 or 58 and 59, so that a
    // check off by one fails. Version 17 is the lowest accepted, and 131 stands at both ends of
    // the list.
    const int32_t versions[] = {131, 17, 21, 22, 25, 26, 31, 32, 42, 43, 58, 59, 69, 70, 99, 100, 129, 130, 131};
    for (int32_t v : versions) {
        TearDown();
        SetUp();
        ASSERT_EQ(importImage(fullStore(v)), 0) << v;
        VersionFields f{};
        f.envInfo = priv()->envInfo != nullptr;
        // The method is looked up again for each version because the instance it belonged to has
        // been replaced.
        MethodSpec* comp = method(RSKU_GETCOMPMETHOD, "COMP1");
        ASSERT_NE(comp, nullptr) << v;
        f.compFlags = comp->flags;
        InstType* bond = priv()->instList;
        f.mcReps = bond->mcReplications;
        f.postLoad = bond->postLoadMethod[0];
        f.option3 = priv()->userOutVars->options[3];
        f.option9 = priv()->userOutVars->options[9];
        f.noteFormat = priv()->projectList->options->noteFormat[0];
        f.cptyMc = priv()->cptyList->mcType;
        EXPECT_EQ(f.envInfo, v >= 59) << v;
        // Before version 32 the first option is implied by the reader; from 32 it comes from a
        // stored byte. The third option is stored from 131 on, and the second is expected to stay
        // clear throughout.
        uint8_t flags = v < 32 ? RSK_MFLAG_OPT1 : RSK_MFLAG_OPT1 | (v >= 131 ? RSK_MFLAG_OPT3 : 0);
        EXPECT_EQ(f.compFlags, flags) << v;
        EXPECT_EQ(f.mcReps, v >= 32 ? 50 : 2) << v;
        EXPECT_EQ(bond->mcType, v >= 22 ? 1 : 0) << v;
        EXPECT_EQ(bond->modelHead != nullptr, v >= 26) << v;
        EXPECT_EQ(f.postLoad, v >= 22 ? 'P' : 0) << v;
        // From version 100 the option holds the stored 0; before that the loader supplies 1.
        EXPECT_EQ(f.option3, v >= 100 ? 0 : 1) << v;
        EXPECT_EQ(f.option9, v >= 59 ? 9 : 7) << v;  /* before 59: the post value of the variable IR1 */
        EXPECT_EQ(f.noteFormat, v >= 22 ? 'B' : 0) << v;
        EXPECT_EQ(f.cptyMc, v >= 32 ? 1 : 0) << v;
        MethodSpec* pv = nullptr;
        // This slot has no wrapper above, so it is cast to its full function type on the spot.
        slot<int32_t (*)(void**, MethodSpec**)>(RSKU_GETPVMETHODS)(inst, &pv);
        // The method text exists from version 70 only; its 11 characters are checked by length
        // because the buffer has no terminator.
        EXPECT_EQ(pv->textLen, v >= 70 ? 11 : 0) << v;
        if (v >= 26) {
            // Before version 59 the transition part is missing from the key, but the colon after
            // the second part remains. The enclosing test keeps this away from versions below 26,
            // which have no models.
            const char* key = v >= 59 ? "AA:BB:TM1" : "AA:BB:";
            EXPECT_STREQ(bond->modelHead->transKey, key) << v;
        }
        EXPECT_EQ(method(RSKU_GETROLLUPMETHOD, "RU1")->hidden, 1) << v;  /* every version */
    }
}

/* --------------------------------------------------------- Member sets */

TEST_F(Loader, GeneralSubsetLoadsAnalysesProjectsAndComputedMethodsOnly) {
    // The last argument selects the small set. The null lists below show that the readers of
    // instruments, arrays and pricing methods did not run, although the store holds their members.
    EXPECT_EQ(importPath(fullStore(131), 0, 1), 0);
    EXPECT_NE(priv()->analysisList, nullptr);
    EXPECT_NE(priv()->projectList, nullptr);
    EXPECT_NE(priv()->compList, nullptr);
    EXPECT_EQ(priv()->instList, nullptr);
    EXPECT_EQ(priv()->arrayList, nullptr);
    EXPECT_EQ(priv()->prcList, nullptr);
}

TEST_F(Loader, FiltersAreReadOnlyWhenAskedFor) {
    // The same store is imported both ways, so the null list here means that the member was not
    // asked for, not that it was absent.
    EXPECT_EQ(importImage(fullStore(131)), 0);
    EXPECT_EQ(priv()->filterList, nullptr);
    TearDown();
    SetUp();
    EXPECT_EQ(importPath(fullStore(131), 1, 0), 0);
    ASSERT_NE(priv()->filterList, nullptr);
    EXPECT_STREQ(priv()->filterList->text, "x > 1");
}

TEST_F(Loader, FailingReaderStopsTheCaptainSetWithItsLabel) {
    StoreNode root = fullStore(131);
    ItemWriter bad;
    // The count promises one method and the member ends there, so the reader fails on the first
    // field of the entry.
    bad.i32(1);  /* one method, then nothing */
    setItem(root, L"MOVERRIDE_METHODS", bad);
    EXPECT_EQ(importImage(root), RSK_IMPORT_FAILED);
    EXPECT_TRUE(journalHas(L"Unable to load metadata for MODEL OVERRIDE METHODS from the item store."));
    // What was read before the failure stays in the instance. The lists that are present and the
    // null pvList also pin the order: the post-variable methods come after the model overrides.
    EXPECT_NE(priv()->instList, nullptr);
    EXPECT_NE(priv()->arrayList, nullptr);
    EXPECT_NE(priv()->prcList, nullptr);
    EXPECT_NE(priv()->modList, nullptr);
    EXPECT_EQ(priv()->pvList, nullptr);
}

TEST_F(Loader, ClientSetJournalsTheReadersOwnStatus) {
    StoreNode root = fullStore(131);
    ItemWriter bad;
    // The damage is the same as in the previous test, but this member set words its message by the
    // reader's status and so names a read error.
    bad.i32(1);
    setItem(root, L"MODEL_METHODS", bad);
    EXPECT_EQ(loadMinimal(root), RSK_IMPORT_FAILED);
    EXPECT_TRUE(journalHas(L"A read error occurred loading MODEL METHODS from the item store."));
    TearDown();
    SetUp();
    EXPECT_EQ(loadMinimal(fullStore(131)), 0);
    // A good store then shows the extent of this set: transition matrices and filters are loaded,
    // mitigants are not.
    EXPECT_NE(priv()->tmxDescs, nullptr);
    EXPECT_NE(priv()->filterList, nullptr);
    EXPECT_EQ(priv()->mitigantList, nullptr);
}

// A missing override store is a normal case with its own result and no journal line. The main
// import treats the same situation as an error: another result and a message.
TEST_F(Loader, MissingOverrideStoreIsQuiet) {
    std::wstring p = pathOf("none.store");
    EXPECT_EQ(slot<OverrideFn>(RSKU_LOADTAVRELOVERRIDE)(inst, p.c_str(), static_cast<int32_t>(p.size()), nullptr, 0),
              RSK_IMPORT_NOOVER);
    // The count has to be checked before the second import, which does write to the journal.
    EXPECT_EQ(j->lineCount(j), 0);
    std::wstring p2 = pathOf("none2.store");
    EXPECT_EQ(slot<ImportPathFn>(RSKU_IMPORTMETADATA)(inst, p2.c_str(), static_cast<int32_t>(p2.size()), nullptr, 0, 0),
              RSK_IMPORT_NOPATH);
    EXPECT_TRUE(journalHas(L"The item store "));
}

TEST_F(Loader, OverrideStoreReplacesFiltersAndDrivers) {
    ASSERT_EQ(importPath(fullStore(131), 1, 0), 0);
    // The address is kept to prove that a filter read again is changed in place and not replaced
    // by a new record.
    FilterSpec* before = priv()->filterList;
    StoreNode over;
    over.item(L"FILTER", qovt::writeFilters({{"F1", "y < 2"}, {"G", "z"}}));
    // The new D1 has no entries, two risk factor names and one driver name, so the counts below
    // differ from zero only where the override has contents.
    over.item(L"DRIVER", qovt::writeDrivers({{"D1", "again", 3, {}, {"IR_EUR", "IR1"}, {"D9"}}}));
    std::vector<uint8_t> img = qovt::storeImage(k.h, over);
    EXPECT_EQ(slot<OverrideFn>(RSKU_LOADTAVRELOVERRIDE)(inst, img.data(), static_cast<int32_t>(img.size()), nullptr, 1), 0);
    FilterSpec* f1 = slot<FilterSpec* (*)(void**, const char*, int32_t)>(RSKU_FINDFILTER)(inst, "F1", 0);
    ASSERT_EQ(f1, before);
    EXPECT_STREQ(f1->text, "y < 2");
    // G is unknown to the instance and therefore goes to the head, with the untouched F1 record
    // behind it.
    EXPECT_STREQ(priv()->filterList->name, "G");
    EXPECT_EQ(priv()->filterList->next, before);
    DriverSpec* d = rsku_findDriver(inst, "D1", 2);
    ASSERT_NE(d, nullptr);
    // The entries of the first import must be gone: a re-read replaces the whole contents and does
    // not merge them.
    EXPECT_EQ(d->ivCount, 0);
    EXPECT_EQ(d->rfCount, 2);
    EXPECT_EQ(d->driverCount, 1);
    // D1 is still the head, so the re-read has not linked it a second time.
    EXPECT_EQ(priv()->driverList, d);
    // The other override slot takes the image directly, with no flag to tell an image from a path.
    EXPECT_EQ(slot<ImportOverrideFn>(RSKU_IMPORTMETADATAOVERRIDE)(inst, img.data(), static_cast<int32_t>(img.size())), 0);
}

TEST_F(Loader, RepresentationIsComparedOnceAndKeepsItsRecord) {
    // The last argument is the representation the store is said to be in. With 2 the import makes
    // a conversion record; with 1, further below, it makes none.
    EXPECT_EQ(importImage(fullStore(131), 0, 2), 0);
    auto* conv = static_cast<int32_t*>(inst[SEFRANE_W_CONVERSION]);
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv[0], 0x6000000);
    EXPECT_EQ(conv[1], 0);
    // Only the low int32 of the instance word is used, so it is read through the word's address
    // and not as a pointer.
    EXPECT_EQ(*reinterpret_cast<int32_t*>(&inst[SEFRANE_W_COMPARED]), 1);
    // The second import names another representation, yet the record of the first one must stay,
    // because the comparison is made once per instance.
    EXPECT_EQ(importImage(fullStore(131), 0, 1), 0);
    EXPECT_EQ(inst[SEFRANE_W_CONVERSION], conv);
    TearDown();
    SetUp();
    EXPECT_EQ(importImage(fullStore(131), 0, 1), 0);
    EXPECT_EQ(inst[SEFRANE_W_CONVERSION], nullptr);
}

TEST_F(Loader, ConversionRecordThatCannotBeHadRefusesTheStore) {
    qovh_pool_fail_after(priv()->pool, 1);  /* the record is the instance pool's first block of an import */
    EXPECT_EQ(importImage(fullStore(131), 0, 2), RSK_IMPORT_NOIMAGE);
    // Zero switches the forced failure off again, so the second import below can allocate.
    qovh_pool_fail_after(priv()->pool, 0);
    EXPECT_EQ(inst[SEFRANE_W_CONVERSION], nullptr);
    // The compared mark must still be clear. Were it set despite the failure, the retry would skip
    // the comparison and run without a record.
    EXPECT_EQ(*reinterpret_cast<int32_t*>(&inst[SEFRANE_W_COMPARED]), 0);
    EXPECT_TRUE(journalHas(L"There is not enough memory to load RiskMetadata from the item store."));
    EXPECT_EQ(importImage(fullStore(131), 0, 2), 0);
    EXPECT_NE(inst[SEFRANE_W_CONVERSION], nullptr);
}

TEST_F(Loader, BigEndianStoreReadsTheSameEnvironment) {
    // The writer and the import get the same representation number; the checks then cover an int32
    // and a double, which both need their bytes turned round.
    ASSERT_EQ(importImage(fullStore(131, 3), 0, 3), 0);
    EXPECT_EQ(priv()->exportVersion, 131);
    EXPECT_EQ(priv()->instList->mcReplications, 50);
    EXPECT_DOUBLE_EQ(rsku_findArray(inst, "IR_EUR", 0)->elements[1].value, 0.02);
}

TEST_F(Loader, FormatsAreReadOnce) {
    std::string p = dir + "/fmt.store";
    ASSERT_TRUE(qovt::writeStore(k.h, fullStore(131), p));
    std::wstring w(p.begin(), p.end());
    auto fmts = slot<FormatsFn>(RSKU_IMPORTVARFMTS);
    EXPECT_EQ(fmts(inst, w.c_str(), static_cast<int32_t>(w.size())), 0);
    ASSERT_NE(priv()->varFmtList, nullptr);
    std::wstring gone = pathOf("gone.store");
    // The path does not exist, and the call still succeeds: the formats are in the instance
    // already, so no store is needed.
    EXPECT_EQ(fmts(inst, gone.c_str(), static_cast<int32_t>(gone.size())), 0);
    auto cats = slot<FormatsFn>(RSKU_IMPORTFMTCATEGORIES);
    // The categories have not been read at this point, so the missing store does count. The
    // failure leaves nothing behind that would stop the next call.
    EXPECT_EQ(cats(inst, gone.c_str(), static_cast<int32_t>(gone.size())), 1);
    EXPECT_EQ(cats(inst, w.c_str(), static_cast<int32_t>(w.size())), 0);
    int n = 0;
    for (VarFormat* f = priv()->fmtCatList; f != nullptr; f = f->next) ++n;
    EXPECT_EQ(n, 6);
    EXPECT_STREQ(priv()->fmtCatList->name, "_VALUE_FMT_");
    // The lookup ignores letter case and, given a length of 0, takes the terminated name.
    VarFormat* num = slot<VarFormat* (*)(void**, const char*, int32_t)>(RSKU_FINDCATEGORYFMT)(inst, "_num_fmt_", 0);
    ASSERT_NE(num, nullptr);
    EXPECT_STREQ(num->name, "_NUM_FMT_");
}

/* ------------------------------------------------------------- Readers */

TEST_F(Loader, ArraysKeepCountsElementsSplinesAndSurfaces) {
    StoreNode root = fullStore(131);
    qovt::ArrayDesc a;
    a.name = "IR1";
    a.elementNames = {"A", "B", "C"};
    a.values = {1, 2, 3};
    qovt::ArrayDesc sp;
    sp.name = "SPL";
    sp.method = 4;
    sp.lowerCond = 2;
    sp.lowerValue = 0.5;
    sp.upperCond = 4;
    sp.upperValue = -1;
    sp.dims = {"X", "Y", "Z"};
    qovt::ArrayDesc neg;
    neg.name = "NEG";
    // Elements without names are stored as a negative count, here -4; the reader turns it into the
    // count 4 and has no elements to allocate.
    neg.unnamedCount = 4;
    qovt::ArrayDesc dup;
    // The name differs from the first array's only in case, so the two compete in lookups while
    // both stay in the lists.
    dup.name = "ir1";
    dup.elementNames = {"ONLY"};
    dup.values = {9};
    setItem(root, L"ARRAY", qovt::writeArrays({a, sp, neg, dup}));
    ASSERT_EQ(importImage(root), 0);
    ArraySpec* n = rsku_findArray(inst, "NEG", 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->elementCount, 4);
    EXPECT_EQ(n->elements, nullptr);
    // An array for which no method was set still has an interpolation record, with method 1.
    EXPECT_EQ(n->interp->method, 1);
    ArraySpec* s = rsku_findSurfaceArray(inst, "spl", 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->interp->lowerCondition, 2);
    EXPECT_EQ(s->interp->upperValue, -1);
    ASSERT_NE(s->surface, nullptr);
    EXPECT_EQ(s->surface->count, 3);
    // The surface dimensions keep their store order, so the third one is Z.
    EXPECT_STREQ(s->surface->dims->next->next->name, "Z");
    // Of two arrays with one name the lookup returns the later. Its rfIndex of 1 shows that the
    // earlier one took index 0 and was not overwritten.
    ArraySpec* later = rsku_findArray(inst, "IR1", 0);
    EXPECT_EQ(later->elementCount, 1);
    EXPECT_EQ(later->rfIndex, 1);
    int32_t count = 0, rfCount = 0;
    ArraySpec* list = nullptr;
    ArraySpec* rf = nullptr;
    rsku_getArrays(inst, &list, &count);
    rsku_getRfArrays(inst, &rf, &rfCount);
    // The total includes both arrays named IR1. The second count covers these two alone.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(rfCount, 2);
    // The two lists run in opposite directions: the risk factor list starts with the first IR1,
    // with its three values, while the full list starts with the array read last.
    EXPECT_STREQ(rf->name, "IR1");
    EXPECT_EQ(rf->rfIndex, 0);
    EXPECT_EQ(rf->elements[2].value, 3);
    EXPECT_EQ(list, later);
}

TEST_F(Loader, MethodReadersBuildListsHashesAndArguments) {
    ASSERT_EQ(importImage(fullStore(131)), 0);
    // The store holds three pricing entries: two count here and the scoring method counts apart.
    // The built-in method is in neither number.
    EXPECT_EQ(rsku_getPRCMethodCount(inst), 2);
    EXPECT_EQ(priv()->scoringCount, 1);
    MethodSpec* list = nullptr;
    rsku_getPRCMethods(inst, &list);
    EXPECT_STREQ(list->name, "PRICE_B");
    MethodSpec* last = list;
    while (last->next != nullptr) last = last->next;
    // The built-in method is entered before the stored ones and they are prepended, so it comes
    // last.
    EXPECT_STREQ(last->name, "_QUAD_VALUE_");
    // The scoring method is not in the pricing list but can still be found through the pricing
    // hash, in any letter case.
    EXPECT_NE(method(RSKU_GETPRCMETHOD, "score1"), nullptr);
    EXPECT_NE(method(RSKU_GETANYMETHOD, "_QUAD_VALUE_"), nullptr);
    MethodSpec* price = method(RSKU_GETPRCMETHOD, "PRICE_BOND");
    ASSERT_NE(price, nullptr);
    // CURRENCY, found below, is not among these three, as it comes from a reference and not from
    // the arguments member.
    EXPECT_EQ(price->argCount, 3);
    // Argument hashes compare all 64 bytes, so the key has to be a zero-filled buffer; a plain
    // literal would be read beyond its end.
    char key[64] = {};
    memcpy(key, "NOTIONAL", 8);
    auto* notional = static_cast<MethodArg*>(qovrsk_hashfind(price->argHash, key));
    ASSERT_NE(notional, nullptr);
    EXPECT_EQ(notional->input, 1);
    // One record has both marks, although the count of distinct arguments stays at 3.
    EXPECT_EQ(notional->output, 1);
    char hidden[64] = {};
    memcpy(hidden, "CURRENCY", 8);
    auto* cur = static_cast<MethodArg*>(qovrsk_hashfind(price->argHash, hidden));
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(cur->input, 1);
    EXPECT_EQ(price->cfCount, 1);
    EXPECT_STREQ(price->cfList->attribute, "MATURITY");
    // The usage bit counts from the top of the byte: 0 gives 0x80 >> 0 in byte 0, and 9 gives 0x80
    // >> 1 = 0x40 in byte 9 / 8 = 1.
    EXPECT_EQ(rsku_findArray(inst, "IR_EUR", 0)->kindUsage[0], 0x80);  /* pricing: bit 0 */
    EXPECT_EQ(rsku_findArray(inst, "WEIGHTS", 0)->kindUsage[1], 0x40); /* pre-query: bit 9 */
    EXPECT_EQ(*reinterpret_cast<int32_t*>(&inst[SEFRANE_W_HIDDEN]), 1);
    MethodSpec* pq = method(RSKU_GETPQRYMETHOD, "PQ1");
    EXPECT_EQ(pq->textLen, 11);
    // The text is compared by length, since its buffer ends with the last character.
    EXPECT_EQ(memcmp(pq->text, "method PQ1;", 11), 0);
    // COLLVAL is known as an output of a mitigation method. EXPOSURE is not an output, but the
    // reference check knows it.
    EXPECT_EQ(rsku_checkMitOutVar(inst, "COLLVAL", 7), 1);
    EXPECT_EQ(rsku_checkMitOutVar(inst, "EXPOSURE", 8), 0);
    EXPECT_EQ(rsku_checkMitReference(inst, "EXPOSURE", 8), 1);
    EXPECT_EQ(method(RSKU_GETMITMETHOD, "nothere"), nullptr);
}

TEST_F(Loader, EmptyPricingMemberKeepsTheBuiltInMethod) {
    StoreNode root = fullStore(131);
    // The member is present with a count of zero, which is another case than an absent member:
    // pricing methods are required, and absence would fail the import.
    addMethods(root, MethodMember::PRICING, {}, 131);
    ASSERT_EQ(importImage(root), 0);
    EXPECT_EQ(rsku_getPRCMethodCount(inst), 0);
    MethodSpec* list = nullptr;
    rsku_getPRCMethods(inst, &list);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->name, "_QUAD_VALUE_");
    EXPECT_EQ(list->next, nullptr);
    // The pricing hash has to exist even for zero stored methods, or the built-in one could not be
    // found by name.
    EXPECT_EQ(method(RSKU_GETPRCMETHOD, "_QUAD_VALUE_"), list);
}

TEST_F(Loader, RequiredAndOptionalMethodMembers) {
    StoreNode root = fullStore(131);
    // The reader of this kind returns its missing status when the member does not open, and that
    // stops the import with the reader's label.
    removeChild(root, L"PV_METHODS");
    EXPECT_EQ(importImage(root), RSK_IMPORT_FAILED);
    EXPECT_TRUE(journalHas(L"Unable to load metadata for POSTVAR METHODS from the item store."));
    TearDown();
    SetUp();
    StoreNode root2 = fullStore(131);
    // Mitigation methods are optional: the same situation yields QOV_OK and an untouched, null
    // list.
    removeChild(root2, L"MIT_METHODS");
    removeChild(root2, L"MIT_MARGS");
    EXPECT_EQ(importImage(root2), 0);
    EXPECT_EQ(priv()->mitList, nullptr);
}

TEST_F(Loader, ReferenceTypesAndRezuResolveKeys) {
    StoreNode root = fullStore(131);
    setItem(root, L"REFTYPES", qovt::writeRefTypes({{"riskfactor", 1, 301}, {"RiskFactors", 2, 1}, {"DISCOUNT", 2, 321}}));
    // DISCOUNT.EUR is mapped twice, and the later target, IR_EUR, is the one expected.
    setItem(root, L"REFMAPS", qovt::writeRefMaps({{"DISCOUNT", "EUR", "", "IR_OLD"}, {"DISCOUNT", "EUR", "", "IR_EUR"},
                                                  {"AUTO", "CCY", "TERM", "#AUTO"}}));
    ASSERT_EQ(importImage(root), 0);
    char target[40] = {};
    EXPECT_EQ(rsku_getRefMapRfFromStr(inst, "DISCOUNT.EUR", target), 0);
    EXPECT_STREQ(target, "IR_EUR");
    // The type riskfactor needs no map: its key is itself the target.
    EXPECT_EQ(rsku_getRefMapRfFromStr(inst, "riskfactor.IR_EUR_3M", target), 0);
    EXPECT_STREQ(target, "IR_EUR_3M");
    // The plural is a different type with no map of its own, so a match on the first letters only
    // would show up here.
    EXPECT_EQ(rsku_getRefMapRfFromStr(inst, "RiskFactors.IR_EUR_3M", target), -1);
    // A direct risk factor reference takes exactly one key; a second one makes it unknown.
    EXPECT_EQ(rsku_getRefMapRfFromStr(inst, "RiskFactor.IR_EUR_3M.X", target), -1);
    // The key "_#_" has its own result, 1, and must match whole: one more character makes it an
    // ordinary key without a map.
    EXPECT_EQ(rsku_getRefMapRfFromStr(inst, "DISCOUNT._#_", target), 1);
    EXPECT_EQ(rsku_getRefMapRfFromStr(inst, "DISCOUNT._#_X", target), -1);
    // A map whose target is "#AUTO" returns the key itself, here USD.
    EXPECT_EQ(rsku_getRefMapRfFromStr(inst, "AUTO.USD", target), 0);
    EXPECT_STREQ(target, "USD");
    char k1[33], k2[33];
    EXPECT_EQ(rsku_getRefAutoKeys(inst, "AUTO", k1, k2), 0);
    EXPECT_STREQ(k1, "CCY");
    EXPECT_STREQ(k2, "TERM");
    int n = 0;
    for (RefMapEntry* e = rsku_getRefRezu(inst); e != nullptr; e = e->next) ++n;
    // Three maps were written but two are listed.
    EXPECT_EQ(n, 2);
    int32_t code = 0;
    EXPECT_EQ(rsku_getRefvarType(inst, "DISCOUNT", &code), 0);
    EXPECT_EQ(code, 2);
    // An unknown type is reported through the result, so code is not to be used after -1.
    EXPECT_EQ(rsku_getRefvarRole(inst, "NONE", &code), -1);
    EXPECT_EQ(rsku_isRefVar(inst, "riskfactor", 10), 1);
    EXPECT_EQ(priv()->refTypeList->next->builtIn, 0);
    EXPECT_EQ(priv()->refTypeList->next->next->builtIn, 1);
}

TEST_F(Loader, EmptyReferenceTypesAnswerUnknown) {
    StoreNode root = fullStore(131);
    // An empty member is not an error; even the name RiskFactor is then unknown.
    setItem(root, L"REFTYPES", qovt::writeRefTypes({}));
    ASSERT_EQ(importImage(root), 0);
    int32_t code = 0;
    EXPECT_EQ(rsku_getRefvarType(inst, "RiskFactor", &code), -1);
}

TEST_F(Loader, VariablesLagsFxSpotsAndVolatilities) {
    ASSERT_EQ(importImage(fullStore(131)), 0);
    // Lookups ignore case and trailing blanks, which the length of 6 includes.
    RfVarSpec* ir1 = rsku_findVar(inst, "ir1   ", 6);
    ASSERT_NE(ir1, nullptr);
    EXPECT_EQ(ir1->coordCount, 1);
    EXPECT_EQ(ir1->labelLen, 8);
    EXPECT_STREQ(ir1->label, "Rate one");
    EXPECT_EQ(rsku_varNeeded(inst, "IR1_3", 5), 1);
    // The name is the variable plus an underscore and a lag. Lag 5 is still needed and lag 6 is
    // not, so the limit is tested from both sides.
    EXPECT_EQ(rsku_varNeeded(inst, "ir1_5", 5), 1);
    EXPECT_EQ(rsku_varNeeded(inst, "IR1_6", 5), 0);
    // Here a length of 0 means an empty name and gives 0. The variable lookup at the end of this
    // test treats 0 as a terminated string.
    EXPECT_EQ(rsku_varNeeded(inst, "IR1_3", 0), 0);
    EXPECT_STREQ(rsku_getDynVol(inst, "EURUSD", 6), "VOL_EUR");
    EXPECT_EQ(rsku_getGBMFlag(inst), 0);
    void* fx = nullptr;
    QoveaaTable* aa = priv()->fxSpotAA;
    ASSERT_NE(aa, nullptr);
    // The key joins the two currencies without a separator, and the entry found is the variable
    // record itself.
    EXPECT_EQ(aa->find(aa, "USDEUR", 0, &fx), QOV_OK);
    ASSERT_NE(fx, nullptr);
    EXPECT_STREQ(static_cast<RfVarSpec*>(fx)->name, "FXS");
    // A name far longer than any stored one must simply be unknown, and so must one made up of
    // blanks.
    std::string longName(300, 'A');
    EXPECT_EQ(rsku_findVar(inst, longName.c_str(), 300), nullptr);
    EXPECT_EQ(rsku_findVar(inst, "     ", 5), nullptr);
    // Both calls must give the same answer: a length of 0 uses the terminator, and 9 counts in
    // three trailing blanks.
    EXPECT_EQ(rsku_findVar(inst, "IR_EUR", 0), rsku_findVar(inst, "ir_eur   ", 9));
}

TEST_F(Loader, InstrumentsModelsDefaultsAndOutputVariables) {
    ASSERT_EQ(importImage(fullStore(131)), 0);
    InstType* bond = rsku_getInstType(inst, "bond", 4);
    ASSERT_NE(bond, nullptr);
    EXPECT_EQ(bond->quadFlag, 0);
    EXPECT_EQ(bond->next->quadFlag, 1);
    EXPECT_STREQ(bond->defaults->name, "CCY");
    EXPECT_STREQ(bond->defaults->charValue, "EUR");
    EXPECT_EQ(bond->defaults->next->numValue, 0.05);
    EXPECT_STREQ(bond->extraNames[0], "X1");
    // The role hash points to the same model record as the list and finds it in lower case.
    EXPECT_EQ(qovrsk_hashfind(bond->byRole, "pd"), bond->modelHead);
    char name[33];
    // The -1 values show that the call really fills in both numbers.
    int32_t mc = -1, reps = -1;
    EXPECT_EQ(rsku_getMethFromInstType(inst, "BOND", name, &mc, &reps, 3), method(RSKU_GETPRCMETHOD, "PRICE_BOND"));
    EXPECT_EQ(mc, 1);
    EXPECT_EQ(reps, 50);
    // For an unknown type the name comes back as it was asked for, and both numbers are set to 0,
    // so the 1 and 50 of the previous call do not linger.
    EXPECT_EQ(rsku_getMethFromInstType(inst, "XYZ", name, &mc, &reps, 3), nullptr);
    EXPECT_STREQ(name, "XYZ");
    EXPECT_EQ(mc, 0);
    EXPECT_EQ(reps, 0);
    EXPECT_EQ(rsku_getPLFromInstType(inst, nullptr, nullptr, name, "BOND  ", 6), method(RSKU_GETPLMETHOD, "PL_BOND"));
    // An existing instrument type without a post-load method gives null, just as an unknown method
    // would.
    EXPECT_EQ(rsku_getPLFromInstType(inst, nullptr, nullptr, name, "QUAD", 4), nullptr);
    char key[99];
    int32_t prefix = 0;
    // This function takes no instance, so viaSlot, which adds one in front, cannot be used.
    slot<void (*)(const char*, int32_t, const char*, int32_t, const char*, int32_t, char*, int32_t*)>(
        RSKU_CREATEMODELKEYBYTRANS)("AA", 2, "BB", 2, "TM1", 3, key, &prefix);
    EXPECT_STREQ(key, "AA:BB:TM1");
    // The prefix is the length up to and including the second colon: 2 + 1 + 2 + 1 = 6. It is the
    // part shared by keys that differ only in the transition.
    EXPECT_EQ(prefix, 6);
    EXPECT_EQ(rsku_getMitigantMethod(inst, nullptr, nullptr, "COLL  ", 6, name), 0);
    EXPECT_STREQ(name, "MIT1");
    // The counterparty type points to a scoring method, which is found through the pricing hash.
    EXPECT_EQ(rsku_getCptyMethod(inst, nullptr, nullptr, "corp", 4, name, &mc), method(RSKU_GETPRCMETHOD, "SCORE1"));
    EXPECT_EQ(mc, 1);
    NameInfo* recs = nullptr;
    int32_t n = 0;
    ASSERT_EQ(rsku_getNameInfoForAllInstVars(inst, priv()->pool, &recs, &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(recs[0].kind, 0);
    EXPECT_EQ(recs[0].attr[0], 8);
    EXPECT_EQ(recs[2].kind, 2);
    EXPECT_EQ(recs[2].attr[0], 40);
    NameInfoDesc d{"ARR", -1, 0, 5, nullptr};
    ASSERT_EQ(rsku_getNameInfoForInstVars(inst, priv()->pool, &recs, &n, &d), 0);
    // A description adds to the variables known from the store; the new one is expected in the
    // first record.
    EXPECT_EQ(recs[0].kind, 2);
    EXPECT_EQ(recs[0].attr[0], 48);
}

TEST_F(Loader, DefaultValueCountsStoredNegative) {
    StoreNode root = fullStore(131);
    qovt::InstTypeDesc none;
    none.name = "NONE";
    // With no defaults at all the flag must still be set, so it cannot depend on a default having
    // been read.
    none.negatedCount = true;
    qovt::InstTypeDesc three;
    three.name = "THREE";
    three.negatedCount = true;
    three.defaults = {{"A", 8, 1, 1, ""}, {"B", 8, 1, 2, ""}, {"C", 8, 1, 3, ""}};
    setItem(root, L"INSTRUMENTS", qovt::writeInstruments({none, three}, 131));
    ASSERT_EQ(importImage(root), 0);
    InstType* t = priv()->instList;
    EXPECT_EQ(t->negatedFlag, 1);
    EXPECT_EQ(t->defaults, nullptr);
    EXPECT_EQ(t->next->negatedFlag, 1);
    // The default written last is at the head of the list.
    EXPECT_STREQ(t->next->defaults->name, "C");
}

TEST_F(Loader, AnalysesAndProjects) {
    ASSERT_EQ(importImage(fullStore(131)), 0);
    Analysis* list = nullptr;
    rsku_getAnalyses(inst, &list);
    EXPECT_STREQ(list->name, "CF1");
    EXPECT_STREQ(list->next->name, "MC1");
    Analysis* mc = list->next;
    ASSERT_NE(mc->outVars, nullptr);
    // The second output variable is the one that takes over options.
    OutVarSpec* ref = mc->outVars->next;
    EXPECT_EQ(ref->typeFlags, RSK_OV_KIND1 | RSK_OV_KIND2);
    EXPECT_EQ(ref->options[8], 3);  /* taken over from the user output variable IR1 */
    Project* p = nullptr;
    rsku_getProject(inst, &p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->analysisType, 1);
    EXPECT_NE(rsku_getSimSpec(inst), nullptr);
    // The simulation analysis is the very record in the list, not a copy of it.
    EXPECT_EQ(rsku_getSimAnal(inst), mc);
    // The project uses a simulation, so asking for the other kind of specification gives null.
    EXPECT_EQ(rsku_getDNSpec(inst), nullptr);
    EXPECT_STREQ(p->portfolio->name, "Main");
    EXPECT_EQ(rsku_getPortfolioDefault(inst), p->portfolio);
    PortSource* src = p->portfolio->cptyHead;
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->endFlag, 1);
    EXPECT_STREQ(src->renames->sourceName, "B");
    // The odd pointer value is a marker: if the call did not write its result, the read of
    // md->type would fail at once.
    MarketDataSource* md = reinterpret_cast<MarketDataSource*>(0x1);
    EXPECT_EQ(rsku_getMarketData(inst, &md, 3), 0);
    EXPECT_EQ(md->type, 3);
    MarketDataSource* keep = md;
    // Type 14 is not found. The result says so, and the caller's pointer keeps its former value.
    EXPECT_EQ(rsku_getMarketData(inst, &md, 14), 1);
    EXPECT_EQ(md, keep);
    MethodName* names = nullptr;
    rsku_getRFTMethodNames(inst, &names);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names->name, "RFT1");
    EXPECT_EQ(rsku_hasRFTMethods(inst), 1);
    EXPECT_EQ(rsku_setProjectByName(inst, "nope"), -1);
    // A failed selection must leave the current project alone.
    EXPECT_EQ(priv()->currentProject, p);
    EXPECT_EQ(rsku_setProjectByName(inst, "p"), 0);
    EXPECT_EQ(rsku_getProjectNetType(inst), 0);
}

/* A store with projects P (analysis a) and Q (analysis b), version v. */
StoreNode twoProjects(const std::string& a, const std::string& b, int32_t v = 131) {
    StoreNode root = fullStore(v);
    // The full store comes with a project at index 0; it has to go before P is added under the
    // same index.
    removeChild(root, L"PROJSTORE_0");
    qovt::ProjectDesc p;
    p.name = "P";
    p.analyses = {a};
    qovt::ProjectDesc q;
    q.name = "Q";
    q.analyses = {b};
    qovt::addProject(root, 0, p, v);
    qovt::addProject(root, 1, q, v);
    return root;
}

TEST_F(Loader, ProjectSelectionByName) {
    struct Case { const char* wanted; std::vector<std::string> loaded; };
    // No name loads every project, a name loads just that one in any letter case, and "<default>"
    // loads the first.
    const Case cases[] = {{nullptr, {"P", "Q"}}, {"q", {"Q"}}, {"<default>", {"P"}}};
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        ASSERT_EQ(loadMinimal(twoProjects("MC1", "MC1"), c.wanted), 0);
        std::vector<std::string> got;
        for (Project* p = priv()->projectList; p != nullptr; p = p->next) got.push_back(p->name);
        // A null pointer must not be streamed as text, so the first case gets a label of its own.
        EXPECT_EQ(got, c.loaded) << (c.wanted != nullptr ? c.wanted : "(none)");
        // The current project is the first one loaded, which for "q" is Q although it is second in
        // the store.
        EXPECT_STREQ(priv()->currentProject->name, c.loaded[0].c_str());
    }
}

TEST_F(Loader, UnusableProjectsAreDropped) {
    // Each project has a different defect: P names an analysis that does not exist, and Q one
    // whose interval is too short.
    StoreNode root = twoProjects("NOSUCH", "HOURLY");
    qovt::AnalysisDesc hourly;
    hourly.name = "HOURLY";
    hourly.kind = 7;
    hourly.interval[1] = 20;
    // This replaces the whole member, so HOURLY is the only analysis left in the store.
    setItem(root, L"ANALYSES", qovt::writeAnalyses({hourly}, 131));
    // Dropping a single project is not an error in itself; the import fails because none remains.
    EXPECT_EQ(importImage(root), RSK_IMPORT_FAILED);
    EXPECT_TRUE(journalHas(L"has an interval that is less than a day"));
    /* each dropped project says why: here the one whose analysis the store lacks */
    EXPECT_TRUE(journalHas(L"The analysis 'NOSUCH' of the project 'P' is not in the item store."));
    EXPECT_TRUE(journalHas(L"No valid project was loaded from the item store."));
    EXPECT_TRUE(journalHas(L"Unable to load metadata for PROJECTS from the item store."));
}

TEST_F(Loader, CashFlowProjectWithLegsAndDurations) {
    StoreNode root = fullStore(131);
    removeChild(root, L"PROJSTORE_0");
    qovt::ProjectDesc p;
    p.name = "CFP";
    p.analyses = {"CF1"};
    p.buckets = 1;
    // The leg names its grid in lower case and must still be linked to GRIDB.
    p.legs = {{"LEG", "gridb", 0, 0, 0, {"V1", "V2"}}};
    qovt::addProject(root, 0, p, 131);
    ASSERT_EQ(importImage(root), 0);
    Project* cfp = priv()->currentProject;
    ASSERT_NE(cfp, nullptr);
    EXPECT_EQ(cfp->analysisType, 2);
    auto* spec = static_cast<CfSpec*>(cfp->analysis->spec);
    EXPECT_EQ(spec->bucketType, 1);
    EXPECT_STREQ(cfp->legs[0].grid->name, "GRIDB");
    // A cash flow project has no simulation of its own; the accessor returns the analysis that its
    // specification refers to.
    EXPECT_EQ(rsku_getSimAnal(inst), spec->refAnalysis);
    EXPECT_STREQ(spec->refAnalysis->name, "MC1");
    std::vector<std::string> names;
    uint32_t lastFlags = 0;
    int32_t opt2 = 0;
    // The loop leaves the flags and the option of the last variable, V2, for the checks below it.
    for (OutVarSpec* o = cfp->analysis->outVars; o != nullptr; o = o->next) {
        names.push_back(o->name);
        lastFlags = o->typeFlags;
        opt2 = o->options[2];
    }
    // The two duration variables come before the variables of the leg, which keep their order.
    EXPECT_EQ(names, (std::vector<std::string>{"MacaulayDur", "MacaulayCnvx", "V1", "V2"}));
    EXPECT_EQ(lastFlags, RSK_OV_KIND0);
    EXPECT_EQ(opt2, -1);
}

TEST_F(Loader, DistortionMeasuresStatisticsAndSetters) {
    ASSERT_EQ(importImage(fullStore(131)), 0);
    DistortionMeasure* dm = nullptr;
    rsku_getDistortionMeasures(inst, &dm);
    // Measures are prepended, so the second one written is the head and dm->next is the first.
    EXPECT_STREQ(dm->name, "DM2");
    EXPECT_EQ(dm->params[0], 0.5);
    // A measure stored with zero parameters has no array at all.
    EXPECT_EQ(dm->next->params, nullptr);
    // Only a NaN differs from itself, so this checks that the stored value is NaN and survived the
    // read.
    EXPECT_NE(dm->next->minReplications, dm->next->minReplications);
    // The function hash leads to the same record as the list does.
    EXPECT_EQ(qovrsk_hashfind(rsku_getDMSRFuncHash(inst), "dmf1"), dm->next);
    // The index counts along the list from 0, so 1 is the second node, DM1, and not the second one
    // in the store.
    rsku_setDistortionMeasureActive(inst, 1, 0);
    EXPECT_EQ(dm->next->active, 0);
    UserStatistic* us = nullptr;
    rsku_getUserStatistics(inst, &us);
    // Statistics keep the store order, unlike the measures above.
    EXPECT_STREQ(us->name, "US1");
    EXPECT_EQ(us->next->distribution, 3);
    ScenCfDesc* sc = nullptr;
    EXPECT_EQ(rsku_getScenCf(inst, &sc), 1);
    EXPECT_EQ(sc->nameCount, 2);
    EXPECT_EQ(rsku_getScenCfInfo(inst, "scf1"), sc);
    int32_t len = 0;
    char* xml = nullptr;
    rsku_getFormatXml(inst, &len, &xml);
    EXPECT_EQ(len, 6);
    // The text is compared by the returned length.
    EXPECT_EQ(memcmp(xml, "<fmt/>", 6), 0);
    EXPECT_STREQ(rsku_getProjectNumeraire(inst), "EUR") << "three characters then the next field";
}

TEST_F(Loader, PipelinesAreMadeOnceAfterAStoreNamedItsEncoding) {
    auto from = slot<QOVTranscoder* (*)(void**)>(RSKU_GETPIPELINEFROMQOV);
    auto to = slot<QOVTranscoder* (*)(void**)>(RSKU_GETPIPELINETOQOV);
    // Before any import no encoding is known, so there is nothing to make a pipeline from.
    EXPECT_EQ(from(inst), nullptr);
    ASSERT_EQ(importImage(fullStore(131)), 0);
    QOVTranscoder* f = from(inst);
    ASSERT_NE(f, nullptr);
    // The second call must return the same object and not make another.
    EXPECT_EQ(from(inst), f);
    EXPECT_NE(to(inst), nullptr);
    EXPECT_EQ(to(inst), to(inst));
}

TEST_F(Loader, TransitionMatrixDescriptions) {
    ASSERT_EQ(loadMinimal(fullStore(131)), 0);
    EXPECT_EQ(rsku_hasTmxSpecs(inst), 1);
    EXPECT_EQ(rsku_hasDynTmxSpecs(inst), 1);
    // The name is matched in any letter case.
    ASSERT_NE(rsku_getTmx(inst, "tm2", 3), nullptr);
    EXPECT_EQ(rsku_getTmx(inst, "tm2", 3)->second, 1);
}

TEST_F(Loader, OverlongScenarioCashFlowNameEndsTheReader) {
    StoreNode root = fullStore(58);
    qovt::ScenCfDescDesc sc;
    // At 33 characters the name is one longer than the 32 that fit.
    sc.name = std::string(33, 'S');
    setItem(root, L"SCENCF", qovt::writeScenCf({sc}, 58));
    EXPECT_EQ(importImage(root), RSK_IMPORT_FAILED);
    // The descriptions must not be visible in the private block when one of them fails.
    EXPECT_EQ(priv()->scenCfDescs, nullptr);
    TearDown();
    SetUp();
    ASSERT_EQ(importImage(fullStore(58)), 0);
    EXPECT_EQ(priv()->scenCfDescs[0].caseRule, 83);  /* kind 50 before version 59 */
}

/* --------------------------------------------------------- Golden bytes */

/* Bytes written out by hand: little-endian words and text. */
struct Hand {
    std::vector<uint8_t> b;
    // Shifting out the low byte first gives the same bytes on any host: 58 becomes 3A 00 00 00.
    // The expected data thus does not depend on the writer under test.
    Hand& i32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // The caller passes the bit pattern and not a double, so 1.0 is written as 0x3FF0000000000000.
    Hand& f64(uint64_t bits) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        return *this;
    }
    // The explicit length allows embedded zeros and text without a terminator.
    Hand& s(const char* t, size_t n) {
        b.insert(b.end(), t, t + n);
        return *this;
    }
};

TEST(RiskStoreWriter, VersionInfoOfVersions58And59) {
    qovt::VersionDesc d;
    d.version = 58;
    d.encoding = 1;
    // Version 58 writes just the version and the encoding, 8 bytes in all.
    EXPECT_EQ(qovt::writeVersionInfo(d).bytes, (Hand{}.i32(58).i32(1).b));
    d.version = 59;
    d.library = "LIB";
    d.text1 = "ab";
    d.text2 = "";
    d.text3 = "c";
    Hand h;
    // From version 59 a library field of 8 bytes follows, "LIB" plus five zeros, and then three
    // texts, each after its length. The empty second text is a length of zero alone.
    h.i32(59).i32(1).s("LIB\0\0\0\0\0", 8).i32(2).s("ab", 2).i32(0).i32(1).s("c", 1);
    EXPECT_EQ(qovt::writeVersionInfo(d).bytes, h.b);
}

TEST(RiskStoreWriter, ArrayEntriesUnnamedAndSpline) {
    qovt::ArrayDesc a;
    a.name = "A";
    a.unnamedCount = 4;
    a.role = 321;
    a.currency = "EUR";
    a.fromCurrency = "USD";
    a.method = 1;
    a.extrapolation = 2;
    qovt::ArrayDesc s;
    s.name = "S";
    s.elementNames = {"X"};
    s.values = {1.0};
    s.method = 4;
    s.extrapolation = 1;
    s.lowerCond = 2;
    s.lowerValue = 0.5;
    s.upperCond = 4;
    s.upperValue = -2.0;
    s.dims = {"D"};
    Hand h;
    h.i32(2);
    // 0xFFFFFFFC is -4, the mark of four unnamed elements, so no names or values follow the
    // currencies. Method 1 is followed by the extrapolation and a dimension count of zero, with no
    // boundary conditions in between.
    h.i32(1).s("A", 1).i32(0xFFFFFFFC).i32(321).i32(0).s("EUR", 3).s("USD", 3).i32(1).i32(2).i32(0);
    // An empty source currency is written as three blanks, because the field has a fixed width.
    // The value follows its element name directly.
    h.i32(1).s("S", 1).i32(1).i32(0).i32(0).s("EUR", 3).s("   ", 3).i32(1).s("X", 1).f64(0x3FF0000000000000ull);
    // Method 4 adds both boundary conditions, each a code and a double (0.5 and -2.0), before the
    // dimension count.
    h.i32(4).i32(1).i32(2).f64(0x3FE0000000000000ull).i32(4).f64(0xC000000000000000ull).i32(1).i32(1).s("D", 1);
    EXPECT_EQ(qovt::writeArrays({a, s}).bytes, h.b);
}

TEST(RiskStoreWriter, InstrumentEntryOfVersions21And131) {
    qovt::InstTypeDesc t;
    t.name = "B";
    t.pricing = "P";
    t.postLoad = "L";
    t.models = {{"M", "R", "F", "T", 1.0, "O", "X"}};
    t.mcType = 1;
    t.mcReps = 7;
    t.defaults = {{"D", 8, 1, 2.0, ""}};
    Hand old;
    // Version 21 has no post-load method, models or simulation fields, so the descriptor's L, M
    // and 7 must not appear. The last word here is the number of defaults.
    old.i32(1).i32(1).s("B", 1).i32(1).s("P", 1).i32(1);
    // The default's name fills 32 bytes, one letter and 31 zeros. The closing zero is the length
    // of its empty character value.
    old.s("D", 1).s(std::string(31, '\0').c_str(), 31).i32(8).i32(1).f64(0x4000000000000000ull).i32(0);
    EXPECT_EQ(qovt::writeInstruments({t}, 21).bytes, old.b);
    Hand cur;
    // At version 131 the post-load name comes after the pricing name, and the last word is the
    // number of models.
    cur.i32(1).i32(1).s("B", 1).i32(1).s("P", 1).i32(1).s("L", 1).i32(1);
    cur.i32(1).s("M", 1).i32(1).s("R", 1).i32(1).s("F", 1).i32(1).s("T", 1).f64(0x3FF0000000000000ull);
    cur.i32(1).s("O", 1).i32(1).s("X", 1);
    // The simulation type and the 7 replications stand between the models and the number of
    // defaults.
    cur.i32(1).i32(7).i32(1);
    cur.s("D", 1).s(std::string(31, '\0').c_str(), 31).i32(8).i32(1).f64(0x4000000000000000ull).i32(0);
    EXPECT_EQ(qovt::writeInstruments({t}, 131).bytes, cur.b);
}

TEST_F(Loader, HandWrittenMembersReadAsExpected) {
    StoreNode root = fullStore(21);
    Hand h;
    // These are the bytes the writer test expects for version 21, so the reader is checked without
    // the writer's help.
    h.i32(1).i32(1).s("B", 1).i32(1).s("P", 1).i32(1);
    h.s("D", 1).s(std::string(31, '\0').c_str(), 31).i32(8).i32(1).f64(0x4000000000000000ull).i32(0);
    // An empty item takes the place of the member first, and its bytes are then set directly.
    setItem(root, L"INSTRUMENTS", ItemWriter{});
    child(root, L"INSTRUMENTS")->bytes = h.b;
    ASSERT_EQ(importImage(root), 0);
    InstType* t = priv()->instList;
    EXPECT_STREQ(t->name, "B");
    // Version 21 stores no replications, so the reader's own 2 is expected.
    EXPECT_EQ(t->mcReplications, 2);
    EXPECT_EQ(t->defaults->numValue, 2.0);
}

/* ------------------------------------------------ Truncated and mutated */

/* Imports variants of a store whose member is cut or changed; never crashes, every failure journaled. */
class Damaged : public Loader {
protected:
    void check(const StoreNode& root, bool truncated, const std::wstring& member, size_t at) {
        // Every variant gets a new instance and an empty journal, so that the line count further
        // down belongs to this import alone.
        destroyInstance();
        j->empty(j);
        auto create = reinterpret_cast<void** (*)(ExtensionRec*, void*)>(qovExtWords(rec)[1]);
        inst = create(rec, j);
        ASSERT_NE(inst, nullptr);
        int32_t r = importImage(root);
        // Any other result would mean that the damage was taken for something else, such as a
        // store that cannot be opened.
        EXPECT_TRUE(r == 0 || r == RSK_IMPORT_FAILED || r == RSK_IMPORT_BADVER) << r;
        // A shortened member has to fail. A changed one may still be readable, so for it only the
        // permitted results are checked.
        if (truncated) {
            EXPECT_NE(r, 0) << std::string(member.begin(), member.end()) << " cut at " << at;
        }
        if (r != 0) {
            // A failure without a journal line would leave the user with no reason for it.
            EXPECT_GT(j->lineCount(j), 0) << std::string(member.begin(), member.end()) << " at " << at;
        }
    }
};

TEST_F(Damaged, TruncatedMembersFailWithAJournalLine) {
    const StoreNode full = fullStore(131);
    const std::wstring members[] = {L"VERSION_INFO", L"RFVARS", L"ARRAY", L"INSTRUMENTS", L"COUNTERPARTIES",
                                    L"ANALYSES", L"PRICING_METHODS", L"PRICING_MARGS", L"REFMAPS", L"DRIVER",
                                    L"PORTFOLIOS", L"USERSTATS", L"DISTMEASURES", L"SCENCF"};
    for (const std::wstring& name : members) {
        StoreNode base = full;
        size_t size = child(base, name)->bytes.size();
        // Members of up to 200 bytes are cut at every position, larger ones at even steps: 1000
        // bytes give a step of 5 and about 200 cuts.
        size_t step = size > 200 ? size / 200 : 1;
        // The longest cut tried is two bytes short of the full size. Adding to cut, and not
        // subtracting from size, avoids a wrap of the unsigned value for an empty member.
        for (size_t cut = 0; cut + 1 < size; cut += step) {
            // Each cut starts from a copy of the whole store, so just one member is damaged at a
            // time.
            StoreNode root = full;
            child(root, name)->bytes.resize(cut);
            check(root, true, name, cut);
        }
    }
}

TEST_F(Damaged, MutatedMembersNeverCrash) {
    const StoreNode full = fullStore(131);
    const std::wstring members[] = {L"RFVARS", L"ARRAY", L"INSTRUMENTS", L"ANALYSES", L"PRICING_METHODS",
                                    L"PRICING_MARGS", L"DRIVER", L"PORTFOLIOS", L"SCENCF"};
    // The fixed seed makes every run change the same bytes, so a failing round can be repeated.
    uint32_t seed = 12345;
    for (const std::wstring& name : members) {
        for (int round = 0; round < 150; ++round) {
            StoreNode root = full;
            std::vector<uint8_t>& b = child(root, name)->bytes;
            for (int n = 0; n < 3; ++n) {
                // The unsigned product wraps at 32 bits, which the generator relies on. The low
                // bits of such a sequence vary poorly, so the position and the value are taken
                // from higher ones.
                seed = seed * 1103515245u + 12345u;
                size_t at = (seed >> 8) % b.size();
                seed = seed * 1103515245u + 12345u;
                // Two of the three changes may hit one position, or write the value already there,
                // so a round can leave the store readable.
                b[at] = static_cast<uint8_t>(seed >> 16);
            }
            check(root, false, name, static_cast<size_t>(round));
        }
    }
}

}  // namespace
}  // namespace rskt
