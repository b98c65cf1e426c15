/*
** Tests of the project kinds: projects built in the engine, written with
** their item kinds, loaded in a fresh risk session and compared whole;
** rows of older tables, libraries followed through their keys, the order
** of ordered items, models and buckets, refused codes and stored indexes,
** duplicates and missing child tables.
*/
#include "rskeds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "risktest.h"
#include "support/skmem.h"

namespace {

// Object kinds, which index the symbol tables, are numbered apart from the stored tables: a
// project is object kind 30, but its rows are in table 66 and its child lists in tables such as
// 67, 74 and 77.
constexpr int32_t kProject = 30;
constexpr int32_t kCopula = 43;

// The text is taken by its length, not up to a zero byte, and a name that was not set (null text)
// gives an empty string.
std::string str(const NameValue& n) { return n.text != nullptr ? std::string(n.text, static_cast<size_t>(n.length)) : ""; }
// A NaN compares unequal even to itself, so printing it as a dot is what lets two payloads with
// the same missing field give equal texts. std::to_string keeps six decimals, so smaller
// differences do not show.
std::string num(double v) { return std::isnan(v) ? "." : std::to_string(v); }

// The stored count is printed beside the nodes actually walked, so a count out of step with its
// list changes the text too. Three analyses in reverse order give "[A3;A2;A1;]3".
std::string chain(const RiskNameChain& c) {
    std::string out = "[";
    for (const RiskNameNode* n = c.head; n != nullptr; n = n->next) out += str(n->name) + ";";
    return out + "]" + std::to_string(c.count);
}

/* Every field of a project's payload as one text: two equal payloads give equal texts. */
std::string dump(const RiskProject* p) {
    // Librefs are eight bytes and the currency three, without a terminator, so their lengths are
    // given explicitly. A currency whose first byte is zero counts as unset and prints as a dash.
    std::string d = "type=" + std::to_string(p->type) + " tf=" + str(p->transactionFile) + " st=" + str(p->statistics) +
                    " cc=" + str(p->crossClass) + " out=" + str(p->output) + " opt=" + str(p->optionsTable) +
                    " bn=" + str(p->bucketName) + " cur=" + (p->currency[0] != 0 ? std::string(p->currency, 3) : "-") +
                    " lib=" + std::string(p->outLibref, 8) + "/" + std::string(p->outPathLibref, 8) + "/" +
                    std::string(p->optionsLibref, 8) + " bytes=" + std::to_string(p->nettingSet) +
                    std::to_string(p->nettingType) + std::to_string(p->addAssetLiabilityTypes) +
                    std::to_string(p->repricing) + std::to_string(p->relativeBucketStart) +
                    std::to_string(p->displayBucketValue) + " run=" + num(p->runDate) +
                    " dist=" + std::to_string(p->cfDistribution) + "/" + num(p->cfRatio) + "/" +
                    std::to_string(p->cfMaxCount) + " tt=" + std::to_string(p->tradeTiming) +
                    " start=" + num(p->bucketStartDay) + " corr=" + std::to_string(p->correlationKind);
    if (const RiskCorrelation* c = p->correlation) {
        // The copula object is compared by its name, not its address, because the session that
        // loads the project holds a different object for it.
        d += "(" + str(c->name) + "," + str(c->dataSet) + "," + (c->copulaObject ? str(c->copulaObject->name) : "") +
             "," + std::to_string(c->aggregated);
        // Only the type and the matrix name of inline settings are printed here; copulaDump covers
        // the other settings and the mixture components.
        if (c->settings != nullptr)
            d += ",settings " + std::to_string(c->settings->type) + " " + str(c->settings->covarianceMatrix);
        d += ")";
    }
    d += " in=[";
    for (const RiskDataSetRef* r = p->marketData; r != nullptr; r = r->next) d += str(r->name) + ";";
    d += "]" + std::to_string(p->marketDataCount);
    // The chains carry no labels in the text, so their place in this list is what tells them
    // apart. An item that comes back in the wrong chain therefore still makes the texts differ.
    for (const RiskNameChain* c : {&p->filters, &p->rftSets, &p->analyses, &p->reports, &p->sequence, &p->projectMethods,
                                   &p->tradeMethods, &p->postVarMethods, &p->postPriceMethods, &p->computedMethods,
                                   &p->preQueryMethods, &p->rollupMethods, &p->inputMethods, &p->cptyInputMethods})
        d += " " + chain(*c);
    d += " models=[";
    for (const RiskModelRef* m = p->models; m != nullptr; m = m->next) d += str(m->ref) + ";";
    d += "]" + std::to_string(p->modelCount) + " buckets=[";
    for (const RiskBucket* b = p->buckets; b != nullptr; b = b->next)
        d += str(b->byMethod) + "," + str(b->timeGrid) + "," + std::to_string(b->relative) + "," + num(b->startDay) +
             "," + std::to_string(b->noAdjust) + ";";
    return d + "]" + std::to_string(p->bucketCount);
}

// Fixture for building project payloads in the current session. A test writes them, may patch the
// stored rows, calls fresh() and loads them again; what it expects is kept across fresh() as
// texts, not as payload pointers.
class Projects : public RiskEnvTest {
protected:
    Projects() : RiskEnvTest("PRJLIB") {}

    // The cast is unchecked, so this is only for objects of kind kProject.
    RiskProject* payload(RiskObjectHeader* o) { return static_cast<RiskProject*>(o->payload); }
    // ASSERT_EQ leaves only this helper, not the calling test: a refused attribute is recorded as
    // a failure, but the test runs on with a project that lacks it.
    void attr(RiskProject* p, int32_t code, const char* name) {
        NameValue n = nv(name);
        ASSERT_EQ(rskprja(rs, p, code, &n, nullptr, 0), 0) << code << " " << name;
    }
    // Appends a bucket by hand instead of through rskprja. Both names are copied without a length
    // check or terminator, so callers must keep them within the buffers of the bucket.
    void bucket(RiskProject* p, const char* by, const char* grid, int32_t relative, double start, int32_t noAdjust) {
        // Zeroed memory matters here: next stays null, which is what ends the walks over the list.
        auto* b = static_cast<RiskBucket*>(rs->pool->alloc(rs->pool, sizeof(RiskBucket), QOV_ALLOC_ZERO));
        // The name points into the buffer of the same bucket, so a bucket copied by value would
        // still refer to the original's text.
        b->byMethod = NameValue{32, static_cast<int64_t>(std::strlen(by)), b->byMethodBuf};
        std::memcpy(b->byMethodBuf, by, std::strlen(by));
        b->timeGrid = NameValue{32, static_cast<int64_t>(std::strlen(grid)), b->timeGridBuf};
        std::memcpy(b->timeGridBuf, grid, std::strlen(grid));
        b->relative = relative;
        b->startDay = start;
        b->noAdjust = noAdjust;
        // Appending at the tail keeps the order of the calls, and the tests rely on that order for
        // the bucket positions in the stored rows.
        if (p->bucketsTail != nullptr) p->bucketsTail->next = b;
        else p->buckets = b;
        p->bucketsTail = b;
        ++p->bucketCount;
    }
    /* A bare project of that name. */
    RiskObjectHeader* project(const char* name) {
        RiskObjectHeader* o = object(kProject, 66, name);
        void* local = nullptr;
        // EXPECT is used instead of ASSERT because ASSERT needs a function that returns void. The
        // new payload has to be reachable both through local and through the header.
        EXPECT_EQ(rskprjd(rs, &local, &o->usn, 0, 0, o), 0);
        EXPECT_EQ(local, o->payload);
        RiskProject* p = payload(o);
        // Count, distribution and ratio get real values so that their columns are not missing in
        // the row. A row where they are missing is loaded by a different rule, which the test of
        // older rows sets up with patch.
        p->cfMaxCount = 500;
        p->cfDistribution = 3;
        p->cfRatio = 0.25;
        p->runDate = 23000;
        p->bucketStartDay = skmissv_struct[SKMISS_STANDARD];
        return o;
    }
    /* A project with every attribute and every list set, its correlation of that kind. */
    RiskObjectHeader* full(const char* name, int32_t correlation) {
        RiskObjectHeader* o = project(name);
        RiskProject* p = payload(o);
        p->type = 1;
        attr(p, RSK_PRJ_TRANSACTION_FILE, "TRADES");
        attr(p, RSK_PRJ_STATISTICS, "STATS");
        attr(p, RSK_PRJ_CROSS_CLASS, "BYDESK");
        attr(p, RSK_PRJ_CURRENCY, "EUR");
        attr(p, RSK_PRJ_OUTPUT, "Nightly run/Results");
        attr(p, RSK_PRJ_OPTIONS_TABLE, "OPTS");
        attr(p, RSK_PRJ_BUCKET_NAME, "MONTHLY");
        // Exactly eight bytes are copied, so the literal is padded with blanks to the full width
        // of a libref.
        std::memcpy(p->outLibref, "PRJLIB  ", 8);
        std::memcpy(p->optionsLibref, "PRJLIB  ", 8);
        p->nettingSet = p->nettingType = p->addAssetLiabilityTypes = p->repricing = p->displayBucketValue = 1;
        p->relativeBucketStart = 1;
        p->tradeTiming = 2;
        for (const char* in : {"MARKET", "BOOK"}) attr(p, RSK_PRJ_INPUT_DATA, in);
        // Items of one kind are added in the order given, and the reloaded lists must show the
        // same order. Filters, analyses and computed methods have two entries so that a swap would
        // show; the models cover names of three, two and one parts.
        const std::vector<std::pair<int32_t, const char*>> items = {
            {RSK_PRJ_FILTER, "BONDS"}, {RSK_PRJ_FILTER, "SWAPS"}, {RSK_PRJ_RFT_SET, "RFT1"}, {RSK_PRJ_ANALYSIS, "VAR"},
            {RSK_PRJ_ANALYSIS, "ES"}, {RSK_PRJ_REPORT, "DAILY"}, {RSK_PRJ_SEQUENCE, "CLOSE"},
            {RSK_PRJ_METHOD_PROJECT, "PRJ1"}, {RSK_PRJ_METHOD_TRADE, "TRD1"}, {RSK_PRJ_METHOD_POSTVAR, "PV1"},
            {RSK_PRJ_METHOD_POSTPRICE, "PP1"}, {RSK_PRJ_METHOD_COMPUTED, "CMP1"}, {RSK_PRJ_METHOD_COMPUTED, "CMP2"},
            {RSK_PRJ_METHOD_PREQUERY, "PQ1"}, {RSK_PRJ_METHOD_ROLLUP, "RU1"}, {RSK_PRJ_METHOD_INPUT, "IN1"},
            {RSK_PRJ_METHOD_CPTY_INPUT, "CIN1"}, {RSK_PRJ_MODEL, "RISKLIB.MODELS.GARCH"}, {RSK_PRJ_MODEL, "MODELS.VAR1"},
            {RSK_PRJ_MODEL, "ARIMA"}};
        for (const auto& [code, item] : items) attr(p, code, item);
        // The three buckets differ in what they set: a plain one, a relative one with noAdjust,
        // and one with the start day 45. A field mixed up between rows would therefore show in the
        // dump.
        bucket(p, "BYDAY", "GRID1", 0, skmissv_struct[SKMISS_STANDARD], 0);
        bucket(p, "BYWEEK", "GRID2", 1, skmissv_struct[SKMISS_STANDARD], 1);
        bucket(p, "BYMONTH", "GRID3", 0, 45, 0);
        p->correlationKind = correlation;
        // Kind 0 leaves the correlation pointer null. Kind 2 refers to a copula object, kind 3
        // names a data set and sets aggregated, and kind 1 takes the last branch with inline
        // settings.
        if (correlation != 0) {
            auto* c = static_cast<RiskCorrelation*>(rs->pool->alloc(rs->pool, sizeof(RiskCorrelation), QOV_ALLOC_ZERO));
            EXPECT_EQ(rskvarstr(rs, &c->name, "CORR", 4), 0);
            if (correlation == 2) {
                c->copulaObject = kit->object(kCopula, "GAUSS");
            } else if (correlation == 3) {
                EXPECT_EQ(rskvarstr(rs, &c->dataSet, "COPDATA", 7), 0);
                c->aggregated = 1;
            } else {
                c->settings = static_cast<RiskCopula*>(rs->pool->alloc(rs->pool, sizeof(RiskCopula), QOV_ALLOC_ZERO));
                c->settings->type = 3;
                EXPECT_EQ(rskvarstr(rs, &c->settings->covarianceMatrix, "COVMAT", 6), 0);
            }
            p->correlation = c;
        }
        return o;
    }
    /* A copula object the fresh session knows, complete. */
    void sessionCopula(const char* name) {
        // The object is filed under its own name and marked as completely loaded. A test must do
        // this after fresh(), since rs is then the new session, and before loading a project that
        // refers to the copula.
        RiskObjectHeader* c = kit->object(kCopula, name);
        c->loadState = RSK_LOAD_COMPLETE;
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, kCopula, 0), &c->name, c), 0);
    }
    /* The named project loaded completely in this session through the store's row; its status. */
    int32_t loadProject(const char* name, RiskObjectHeader** out = nullptr) {
        RiskObjectHeader* o = object(kProject, 66, name);
        // The object is handed out before the load runs, so a caller can look at the payload even
        // when the status is an error, as the BADMIX and DUP cases do.
        if (out != nullptr) *out = o;
        return loadRow(66, o, loadFP_PROJECT);
    }
    // memcpy is used because a column offset within a row need not be aligned for a double.
    void setNum(uint8_t* r, int32_t off, double v) { std::memcpy(r + off, &v, 8); }
};

TEST_F(Projects, EveryFieldAndListRoundTripsThroughAFreshSession) {
    std::vector<RiskObjectHeader*> os;
    std::vector<std::string> before;
    const char* names[] = {"NOCORR", "COVAR", "COPULA", "AGGR"};
    // The loop number is both the index into names and the correlation kind, so NOCORR has kind 0
    // and AGGR kind 3. The dump is taken at once, from the payload as built.
    for (int32_t kind = 0; kind < 4; ++kind) {
        os.push_back(full(names[kind], kind));
        before.push_back(dump(payload(os.back())));
    }
    write(66, os);
    EXPECT_EQ(column(66, 1100, 32), (std::vector<std::string>(4, "Nightly run/Results")));
    // Four projects with two filters each give eight rows, in the order in which projects and
    // items were written.
    EXPECT_EQ(column(67, 32, 32), (std::vector<std::string>{"BONDS", "SWAPS", "BONDS", "SWAPS", "BONDS", "SWAPS", "BONDS",
                                                             "SWAPS"}));
    EXPECT_EQ(column(75, 32, 74)[0], "RISKLIB.MODELS.GARCH");
    // The bucket identifiers are numbered from 0 again for each project: three buckets in four
    // projects give ST0 to ST2 four times.
    EXPECT_EQ(column(77, 160, 3), (std::vector<std::string>{"ST0", "ST1", "ST2", "ST0", "ST1", "ST2", "ST0", "ST1", "ST2",
                                                             "ST0", "ST1", "ST2"}));
    fresh();
    sessionCopula("GAUSS");
    RiskSymTable* t = load(kProject);
    for (int32_t kind = 0; kind < 4; ++kind) {
        // With false, get leaves the object at its header; the full() projects were written with
        // type 1, yet 0 is expected at this point. rssofiq then has to complete the same object
        // before the dumps can match.
        RiskObjectHeader* o = get(t, names[kind], false);
        ASSERT_NE(o, nullptr) << names[kind];
        EXPECT_EQ(payload(o)->type, 0) << "a header-only load of this version leaves the type as created";
        ASSERT_EQ(rssofiq(rs, o), o);
        EXPECT_EQ(dump(payload(o)), before[static_cast<size_t>(kind)]) << names[kind];
    }
}

/* The inline copula of a project's covariance correlation as one text. */
std::string copulaDump(const RiskProject* p) {
    // Both a project without correlation and a correlation without inline settings give "none".
    const RiskCopula* c = p->correlation != nullptr ? p->correlation->settings : nullptr;
    if (c == nullptr) return "none";
    std::string d = "CT" + std::to_string(c->type) + " A" + std::to_string(c->asymmetrical) + " CV" +
                    std::to_string(c->covarianceType) + " M" + std::to_string(c->hasCovarianceMatrix) + ":" +
                    (c->hasCovarianceMatrix ? str(c->covarianceMatrix) : "");
    // Type 1 is described by its components and the other types by their parameter. MIXED gives
    // "CT1 A0 CV2 M1:COVMAT N3 0.500000/1.000000 0.300000/2.000000 0.200000/4.000000".
    if (c->type != 1) return d + " P" + std::to_string(c->parameter);
    d += " N" + std::to_string(c->componentCount);
    for (int32_t i = 0; i < c->componentCount; ++i)
        d += " " + std::to_string(c->probabilities[i]) + "/" + std::to_string(c->variances[i]);
    return d;
}

TEST_F(Projects, ACovarianceCorrelationKeepsItsInlineCopulaAndItsMixtureInIndexOrder) {
    struct Case {
        const char* name;
        int32_t type, asymmetrical, covariance;
        double parameter;
        std::vector<std::pair<double, double>> components;
    };
    // Twelve components are needed to reach two-digit indexes, where text order differs from
    // number order. The probabilities are all 1/12, so only the variances, 0.5 to 11.5, reveal a
    // component in the wrong place.
    std::vector<std::pair<double, double>> twelve;
    for (int32_t i = 0; i < 12; ++i) twelve.emplace_back(1.0 / 12, 0.5 + i);
    const Case cases[] = {
        {"MIXED", 1, 0, 2, 0, {{0.5, 1.0}, {0.3, 2.0}, {0.2, 4.0}}},
        {"TWELVE", 1, 1, 0, 0, twelve},   /* rows "10" and "11" are read before "2" */
        {"STUDENT", 2, 0, 1, 4.5, {}},
        {"ONEPARM", 5, 1, 3, 0.25, {}},
        {"BADMIX", 1, 0, 0, 0, {{0.6, 1.0}, {0.4, 3.0}}},
    };
    std::vector<RiskObjectHeader*> os;
    std::vector<std::string> want;
    std::vector<std::vector<double>> arrays;
    // The copulas only point into these vectors and do not own the values, so arrays has to stay
    // alive until the dumps are taken and the rows are written.
    arrays.reserve(2 * std::size(cases));
    for (const Case& k : cases) {
        os.push_back(project(k.name));
        RiskProject* p = payload(os.back());
        auto* c = static_cast<RiskCorrelation*>(rs->pool->alloc(rs->pool, sizeof(RiskCorrelation), QOV_ALLOC_ZERO));
        c->settings = rskcopulaNew(rs);
        RiskCopula* cs = c->settings;
        cs->type = k.type, cs->asymmetrical = k.asymmetrical, cs->covarianceType = k.covariance, cs->parameter = k.parameter;
        if (k.type <= 3) {   /* the project row holds the matrix of types 1 to 3 */
            ASSERT_EQ(rskvarstr(rs, &cs->covarianceMatrix, "COVMAT", 6), 0);
            cs->hasCovarianceMatrix = 1;
        }
        if (!k.components.empty()) {
            arrays.emplace_back(), arrays.emplace_back();
            for (const auto& [prob, var] : k.components) arrays[arrays.size() - 2].push_back(prob), arrays.back().push_back(var);
            cs->componentCount = static_cast<int32_t>(k.components.size());
            // The pointers are taken only after both vectors are filled, because a push_back may
            // move the elements.
            cs->probabilities = arrays[arrays.size() - 2].data();
            cs->variances = arrays.back().data();
        }
        p->correlationKind = 1;
        p->correlation = c;
        want.push_back(copulaDump(p));
    }
    write(66, os);
    EXPECT_EQ(column(78, 32, 32), (std::vector<std::string>{"MIXED", "TWELVE", "STUDENT", "ONEPARM", "BADMIX"}));
    const std::vector<std::string> mixed = column(79, 0, 32);
    EXPECT_EQ(std::count(mixed.begin(), mixed.end(), "D"), 2) << "the other copulas write removal rows";
    // MIXED gives 3 rows, TWELVE 12 and BADMIX 2; STUDENT and ONEPARM have no components and give
    // one removal row each, 19 in all.
    EXPECT_EQ(mixed.size(), 3u + 12u + 2u + 2u);
    // The blank after the name keeps the comparison from matching a longer name with the same
    // start. Only the second component is moved, from index 1 to 5.
    patch(79, [&](uint8_t* r) {
        if (std::memcmp(r, "BADMIX ", 7) == 0 && rskRowNum(r, 88) == 1) setNum(r, 88, 5);   /* positions 0 and 5 of two */
    });
    fresh();
    RiskSymTable* t = load(kProject);
    // The last case, BADMIX, is left out here because its patched rows must fail; it is loaded on
    // its own below.
    for (size_t i = 0; i + 1 < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        RiskObjectHeader* o = get(t, cases[i].name);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(copulaDump(payload(o)), want[i]);
    }
    RiskObjectHeader* bad = nullptr;
    EXPECT_EQ(loadProject("BADMIX", &bad), 8);
    EXPECT_TRUE(logged("JQX_PROJECT_ITEM_CORR_COPULA_NMIX"));
    EXPECT_EQ(payload(bad)->correlation->settings->componentCount, 0) << "no component is attached";
}

TEST_F(Projects, OutputNamesDistributionCodesAndCountsOfOlderRows) {
    // With the "!" added below the name has 40 characters: too long for the 32-byte column at
    // 1100, but whole in the 64-byte column at 1280. The last character shows that nothing was
    // cut.
    const std::string longName = "A project output name of forty chars...";
    ASSERT_EQ(longName.size(), 39u);
    RiskObjectHeader* named = project("Named");
    attr(payload(named), RSK_PRJ_OUTPUT, (longName + "!").c_str());
    std::vector<RiskObjectHeader*> os = {named, project("Short")};
    struct Old { const char* name; double ratio; int32_t code; };
    // With the stored code missing, the load derives it from the ratio: 0 gives code 1, 1 gives
    // code 2, and anything else, such as 0.5 or a missing ratio, gives code 4.
    const Old olds[] = {{"R0", 0, 1}, {"R1", 1, 2}, {"RHALF", 0.5, 4}, {"RMISS", NAN, 4}};
    for (const Old& o : olds) os.push_back(project(o.name));
    write(66, os);
    EXPECT_EQ(column(66, 1100, 32)[0], longName.substr(0, 32));
    EXPECT_EQ(column(66, 1280, 64)[0], longName + "!");
    patch(66, [&](uint8_t* r) {
        if (std::memcmp(r, "SHORT ", 6) == 0) std::memset(r + 1280, ' ', 64);   /* written without SUBDIR_NM */
        for (const Old& o : olds)
            if (std::memcmp(r, o.name, std::strlen(o.name)) == 0 && r[std::strlen(o.name)] == ' ') {
                // The columns on both sides of the ratio are set to missing, so the load has to
                // derive the distribution code and fall back to a count of 10000.
                std::memcpy(r + 1224, &skmissv_struct[SKMISS_STANDARD], 8);
                std::memcpy(r + 1240, &skmissv_struct[SKMISS_STANDARD], 8);
                setNum(r, 1232, o.ratio);
            }
        // The long output column of SHORT was blanked above, so the name can only come from this
        // 32-byte column.
        if (std::memcmp(r, "SHORT ", 6) == 0) std::memcpy(r + 1100, "Report", 6);
    });
    fresh();
    RiskObjectHeader* o = nullptr;
    ASSERT_EQ(loadProject("NAMED", &o), 0);
    EXPECT_EQ(str(payload(o)->output), longName + "!");
    ASSERT_EQ(loadProject("SHORT", &o), 0);
    EXPECT_EQ(str(payload(o)->output), "Report");
    // SHORT still has its own distribution and count, which shows that the derived values apply
    // only where the columns are missing.
    EXPECT_EQ(payload(o)->cfDistribution, 3);
    EXPECT_EQ(payload(o)->cfMaxCount, 500);
    for (const Old& old : olds) {
        ASSERT_EQ(loadProject(old.name, &o), 0) << old.name;
        EXPECT_EQ(payload(o)->cfDistribution, old.code) << old.name;
        EXPECT_EQ(payload(o)->cfMaxCount, 10000) << old.name;
    }
}

TEST_F(Projects, LibrariesFollowTheirKeysAndAnOptionsTableAloneIsInWork) {
    const std::string out = keyedLibrary("OUTA", "results");
    RiskObjectHeader* keyed = project("Keyed");
    // The libref is given in lower case here and in upper case below; the row must hold OUTA in
    // upper case.
    std::memcpy(payload(keyed)->outLibref, "outa    ", 8);
    std::memcpy(payload(keyed)->outPathLibref, "OUTA    ", 8);
    // No options libref is set, so the row is expected to name WORK for this table.
    attr(payload(keyed), RSK_PRJ_OPTIONS_TABLE, "RUNOPTS");
    write(66, {keyed});
    EXPECT_EQ(column(66, 1044, 8), (std::vector<std::string>{"OUTA"}));
    EXPECT_EQ(column(66, 1060, 8), (std::vector<std::string>{"WORK"}));
    close();
    ASSERT_EQ(xhldas2("OUTA    "), XO_OK);
    fresh();
    // OUTB is assigned to the place that OUTA had, and rskpthLoadEnvLibs runs after that and
    // before the load. The row still says OUTA, so getting OUTB back shows that the library was
    // found through its key and not by the stored libref.
    assign("OUTB", out);
    ASSERT_EQ(rskpthLoadEnvLibs(rs, &env), 0);
    RiskObjectHeader* o = nullptr;
    ASSERT_EQ(loadProject("KEYED", &o), 0);
    EXPECT_EQ(std::string(payload(o)->outLibref, 8), "OUTB    ");
    EXPECT_EQ(std::string(payload(o)->outPathLibref, 8), "OUTB    ");
    EXPECT_EQ(std::string(payload(o)->optionsLibref, 8), "WORK    ");
    EXPECT_EQ(str(payload(o)->optionsTable), "RUNOPTS");
}

TEST_F(Projects, ItemsModelsAndBucketsFollowTheirIndexOrOlderRowsTheirReadOrder) {
    RiskObjectHeader* o = project("Ordered");
    RiskProject* p = payload(o);
    for (const char* a : {"A1", "A2", "A3"}) attr(p, RSK_PRJ_ANALYSIS, a);
    for (const char* m : {"M1", "M2", "M3"}) attr(p, RSK_PRJ_MODEL, m);
    // The project is written with 2 here and a start day of 10, while its bucket B1 is relative.
    // The load is expected to turn the 2 into 1.
    p->relativeBucketStart = 2;
    p->bucketStartDay = 10;
    bucket(p, "B0", "G", 0, 7, 0);
    bucket(p, "B1", "G", 1, skmissv_struct[SKMISS_STANDARD], 0);
    write(66, {o});
    patch(74, [&](uint8_t* r) { setNum(r, 88, 2 - rskRowNum(r, 88)); });            /* INDEX 2, 1, 0 */
    // Models keep their index at offset 216, unlike the other lists patched here, which use 88.
    // With the index missing, the models must come back in the order the rows are read.
    patch(75, [&](uint8_t* r) { std::memcpy(r + 216, &skmissv_struct[SKMISS_STANDARD], 8); });
    // The two indexes are swapped, 0 to 1 and 1 to 0, so B1 has to come first although its row is
    // read second.
    patch(77, [&](uint8_t* r) { setNum(r, 88, 1 - rskRowNum(r, 88)); });
    fresh();
    RiskObjectHeader* l = nullptr;
    ASSERT_EQ(loadProject("ORDERED", &l), 0);
    EXPECT_EQ(chain(payload(l)->analyses), "[A3;A2;A1;]3");
    std::string models;
    for (const RiskModelRef* m = payload(l)->models; m != nullptr; m = m->next) models += str(m->ref) + ";";
    EXPECT_EQ(models, "M1;M2;M3;");
    ASSERT_NE(payload(l)->buckets, nullptr);
    EXPECT_EQ(str(payload(l)->buckets->byMethod), "B1");
    EXPECT_EQ(payload(l)->relativeBucketStart, 1) << "a relative bucket wins over the stored start day";
    EXPECT_EQ(payload(l)->bucketStartDay, 10);
}

TEST_F(Projects, RefusedCodesIndexesDuplicatesAndMissingTables) {
    RiskObjectHeader* wide = project("Wide");
    payload(wide)->tradeTiming = 10;
    // The table is opened directly instead of through write() because the test needs the status of
    // each single write.
    KindTable* t = rskedsOpenDS(env.store, 66, KT_WITH_CHILDREN);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(rskedsWriteDS(t, wide), 8);
    // The first refused value is put back, so the second refusal can only come from
    // correlationKind.
    payload(wide)->tradeTiming = 0;
    payload(wide)->correlationKind = 12;
    EXPECT_EQ(rskedsWriteDS(t, wide), 8);
    rskedsCloseDS(t);
    EXPECT_TRUE(column(66, 0, 32).empty()) << "a refused project writes no row";
    EXPECT_TRUE(logged("TRADE_TIMING_CD")) << "the refusal is noted";
    EXPECT_TRUE(logged("CORR_ROLLUP_CD"));

    // All four projects are built alike and three are damaged in one table each. PLAIN stays whole
    // and must still load, so bad rows of one project do not affect another.
    std::vector<RiskObjectHeader*> os;
    for (const char* name : {"GAP", "DUP", "BADBUCKET", "PLAIN"}) {
        os.push_back(project(name));
        for (const char* a : {"A1", "A2"}) attr(payload(os.back()), RSK_PRJ_ANALYSIS, a);
        for (const char* s : {"S1", "S2", "S3"}) attr(payload(os.back()), RSK_PRJ_SEQUENCE, s);
        bucket(payload(os.back()), "B", "G", 0, 3, 0);
    }
    write(66, os);
    patch(74, [&](uint8_t* r) {
        if (std::memcmp(r, "GAP ", 4) == 0 && rskRowNum(r, 88) == 1) setNum(r, 88, 2);   /* positions 0 and 2 of two */
    });
    patch(106, [&](uint8_t* r) {
        // The third sequence item S3 is renamed, which leaves S1, S2, S1. The second S1 gives
        // status 1015 and is not added, so the chain holds two items.
        if (std::memcmp(r, "DUP ", 4) == 0 && rskRowNum(r, 88) == 2) std::memcpy(r + 32, "S1  ", 4);
    });
    patch(77, [&](uint8_t* r) {
        // The bucket identifier starts at offset 160, so this overwrites its digit: ST0 becomes
        // STx, which no longer carries a position.
        if (std::memcmp(r, "BADBUCKET ", 10) == 0) r[162] = 'x';
    });
    fresh();
    RiskObjectHeader* o = nullptr;
    EXPECT_EQ(loadProject("GAP"), 8);
    EXPECT_TRUE(logged("JQX_PROJECT_ITEM_ANALYSIS"));
    EXPECT_EQ(loadProject("DUP", &o), 1015);
    EXPECT_EQ(chain(payload(o)->sequence), "[S1;S2;]2") << "the items after the duplicate are still handed on";
    EXPECT_EQ(loadProject("BADBUCKET"), 8) << "the buckets' first nonzero status";
    ASSERT_EQ(loadProject("PLAIN"), 0);

    // Opening with KT_DELETE_ON_CLOSE and closing at once removes the table. PLAIN has no project
    // methods, and the load is expected to accept that this table is gone.
    rskedsCloseDS(rskedsOpenDS(env.store, 70, KT_DELETE_ON_CLOSE));   /* no project methods table */
    EXPECT_EQ(loadProject("PLAIN"), 0);
    // A missing sequence table, in contrast, ends the load with status 3. This comes last because
    // the store stays without both tables.
    rskedsCloseDS(rskedsOpenDS(env.store, 106, KT_DELETE_ON_CLOSE));  /* no sequence table */
    EXPECT_EQ(loadProject("PLAIN"), 3);
}

}  // namespace
