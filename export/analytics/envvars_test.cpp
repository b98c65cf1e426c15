/*
** Tests of the VARIABLE rows of the analytics-server export: subcategory
** and role words, varAttr and outOpts members in order (output options,
** bounds, the all-keys switch), maturity units and coordinates, the
** variables passed over, and the standard volatilities read up to the
** "STD" row of the current market data with the bindings cleared.
*/
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "envstats.h"
#include "envtable_test.h"
#include "envvars.h"
#include "hostsession.h"

namespace {

/* A JSON text as RapidJSON writes it back: members in their order, reals in one form. */
std::string canonical(const std::string& json) {
    // Text that does not parse comes back behind a marker, so the comparison fails and shows the
    // raw text. An integer stays an integer here: 1 and 1.0 give different results, so an expected
    // value has to be written in the form the export uses.
    rapidjson::Document d;
    d.Parse<rapidjson::kParseNanAndInfFlag>(json.data(), json.size());
    if (d.HasParseError()) return "<not JSON> " + json;
    rapidjson::StringBuffer b;
    rapidjson::Writer<rapidjson::StringBuffer> w(b);
    d.Accept(w);
    return b.GetString();
}

using Row = std::vector<std::string>; /* NAME, CATEGORY, SUBCATEGORY, ATTRIBUTES */

// Fixture that builds a session's objects by hand. The helpers allocate zero-filled structures in
// rs->pool and link them into the session; a test then calls ExportRiskMetadataToUkx and compares
// the rows read back from table ENVT. A field that neither helper nor test sets is zero or null,
// and many expected rows rest on that.
class EnvVars : public EnvTableRun {
  protected:
    // Appends to the end of the session's list, so the order of calls is the list order and the
    // order of the expected rows. The currency is exactly three bytes, blanks for none, so cur
    // must point to at least three. Data type 1 and host type 1 are the plain case: no type member
    // is written for them unless all keys are asked for.
    RiskVariable* variable(const char* name, int32_t kind, int32_t role, const char* cur = "   ") {
        auto* v = static_cast<RiskVariable*>(rs->pool->alloc(rs->pool, sizeof(RiskVariable), QOV_ALLOC_ZERO));
        RiskObjectHeader* o = &v->h;
        rsk_object_names(o);
        rskname(rs, &o->usn, name, static_cast<int64_t>(std::strlen(name)));
        rskname(rs, &o->name, name, static_cast<int64_t>(std::strlen(name)));
        o->type = 12;
        o->loadState = RSK_LOAD_COMPLETE;
        v->kind = kind;
        v->role = role;
        v->dataType = 1;
        v->hostType = 1;
        std::memcpy(v->currency, cur, 3);
        std::memcpy(v->currencyFrom, "   ", 3);
        // The new object is linked behind the old tail before the tail moves; the other way round
        // the list would lose its connection.
        if (rs->variables.tail != nullptr) rs->variables.tail->next = o;
        else rs->variables.head = o;
        rs->variables.tail = o;
        ++rs->variables.count;
        return v;
    }
    // Dimensions of one variable collect in a single point, made on the first call. Unit 1 is
    // days, 3 months and 4 years in these tests: 365, 12 and 1 of them stand for the same
    // maturity. A failing ASSERT leaves only this helper, and the calling test goes on.
    void dimension(RiskVariable* v, const char* name, int32_t unit, double value) {
        if (v->point == nullptr) {
            ASSERT_EQ(allocate_point(rs, &v->point), 0);
        }
        ASSERT_EQ(insert_dimension_into_point(rs, v->point, name, static_cast<int64_t>(std::strlen(name)), unit,
                                              nullptr, value),
                  0);
    }
    /* Current market data on WORK.MKT with a type column. */
    void currentMarket(const std::vector<std::string>& types, const char* column) {
        auto* d = static_cast<RiskMarketData*>(rs->pool->alloc(rs->pool, sizeof(RiskMarketData), QOV_ALLOC_ZERO));
        d->type = 3;
        // The length 8 below is that of WORK.MKT and has to change with the name. lookupColumn is
        // an empty name whose text pointer already leads to the structure's own buffer.
        std::strcpy(d->tableBuf, "WORK.MKT");
        d->tableLen = 8;
        d->table = d->tableBuf;
        d->lookupColumn = NameValue{RSK_NAME_MAX, 0, d->lookupBuf};
        RiskObjectHeader* o = kit->object(40, "CUR");
        o->payload = d;
        o->loadState = RSK_LOAD_COMPLETE;
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 40, 0), &o->name, o), 0);
        std::vector<std::vector<TableCell>> rows;
        // Each number tells which row was read: the types COV, STD, MEAN give 0.1, 0.25 and 0.3,
        // and a single blank type gives 0.1.
        for (size_t i = 0; i < types.size(); ++i)
            rows.push_back({types[i], types[i] == "STD" ? 0.25 : 0.1 * static_cast<double>(i + 1)});
        writeWorkTable("MKT", {{"_TYPE_", 8}, {column, 0}}, rows);
    }
    /* The rows after ENV_SETTING. */
    std::vector<Row> variableRows() {
        std::vector<Row> out;
        // The flag is raised after the row has been tested, so the ENV_SETTING row itself is left
        // out and the rows of the later sections follow in table order. Without an ENV_SETTING row
        // the result is empty.
        bool after = false;
        for (const std::string& r : readBack("ENVT")) {
            const std::string category = column(r, ENV_CATEGORY, true);
            if (after)
                out.push_back({column(r, ENV_NAME, true), category, column(r, ENV_SUBCATEGORY, true),
                               canonical(column(r, ENV_ATTRIBUTES, true))});
            after = after || category == "ENV_SETTING";
        }
        return out;
    }
    /* An array (type code 60) of length elements. */
    RiskVariable* array(const char* name, int32_t kind, int32_t role, int32_t length, const char* cur = "   ") {
        RiskVariable* a = variable(name, kind, role, cur);
        a->dataType = 60;
        // The length is narrowed to 16 bits, so it must not exceed 32767. It is independent of
        // what names() and grid() attach: a caller who wants them to agree passes matching counts.
        a->valueLength = static_cast<int16_t>(length);
        return a;
    }
    void names(RiskVariable* a, std::vector<const char*> texts) {
        // link is the address of the pointer to fill next, first a->elements and then the next
        // field of the newest node, so the first node needs no case of its own. The zero-filled
        // nodes supply the end of the list and the NUL behind each text. A second call for the
        // same array replaces its list.
        RiskNameNode** link = &a->elements;
        for (const char* t : texts) {
            auto* n = static_cast<RiskNameNode*>(rs->pool->alloc(rs->pool, sizeof(RiskNameNode), QOV_ALLOC_ZERO));
            n->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(t)), n->buf};
            std::memcpy(n->buf, t, std::strlen(t));
            *link = n;
            link = &n->next;
        }
    }
    /* A time grid of points at 1, 2, ... years as the array's single grid. */
    void grid(RiskVariable* a, int32_t points) {
        auto* g = static_cast<RiskTimeGrid*>(rs->pool->alloc(rs->pool, sizeof(RiskTimeGrid), QOV_ALLOC_ZERO));
        RiskGridPoint** link = &g->points;
        // Point i has the amount i in unit 4, so three points stand at 1, 2 and 3 years. g->last
        // follows the newest point.
        for (int32_t i = 1; i <= points; ++i) {
            auto* p = static_cast<RiskGridPoint*>(rs->pool->alloc(rs->pool, sizeof(RiskGridPoint), QOV_ALLOC_ZERO));
            p->amount = i;
            p->unit = 4;
            *link = p;
            link = &p->next;
            g->last = p;
        }
        g->count = points;
        g->finished = 1;
        RiskObjectHeader* o = kit->object(18, "GRID");
        o->payload = g;
        o->loadState = RSK_LOAD_COMPLETE;
        a->flags |= RSK_VAR_SINGLE_GRID;
        a->singleGridObject = o;
    }
    /* A distortion measure of the environment. */
    RiskDistortion* measure(const char* name, const char* function, std::vector<double> parms) {
        auto* d = static_cast<RiskDistortion*>(rs->pool->alloc(rs->pool, sizeof(RiskDistortion), QOV_ALLOC_ZERO));
        d->function = NameValue{60, static_cast<int64_t>(std::strlen(function)), d->functionBuf};
        std::memcpy(d->functionBuf, function, std::strlen(function));
        // One double more than needed is allocated, so an empty list still gets a block, and the
        // count of 0 alone says that there are no parameters.
        auto* p = static_cast<double*>(rs->pool->alloc(rs->pool, 8 * (parms.size() + 1), QOV_ALLOC_ZERO));
        for (size_t i = 0; i < parms.size(); ++i) p[i] = parms[i];
        d->parameters = p;
        d->parameterCount = static_cast<int32_t>(parms.size());
        RiskObjectHeader* o = kit->object(44, name);
        o->payload = d;
        o->loadState = RSK_LOAD_COMPLETE;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return a pointer.
        EXPECT_EQ(rsksymd(rs, rsksymKindTable(rs, RSK_KIND_DISTMEASURES), &o->name, o), 0);
        return d;
    }
    /* The rows of one section. */
    std::vector<Row> rowsOf(const char* category) {
        // Filters variableRows(), so the sections up to ENV_SETTING cannot be found through this
        // helper. The rows keep their table order.
        std::vector<Row> out;
        for (const Row& r : variableRows())
            if (r[1] == category) out.push_back(r);
        return out;
    }
    bool unbound() {
        // The list links object headers, and the cast back relies on h standing at the start of
        // RiskVariable. mdValue and stdVol are the bindings to the export's volatility values and
        // must both be null again afterwards.
        for (RiskObjectHeader* o = rs->variables.head; o != nullptr; o = o->next) {
            auto* v = reinterpret_cast<RiskVariable*>(o);
            if (v->mdValue != nullptr || v->stdVol != nullptr) return false;
        }
        return true;
    }
    // Compared as a list, so the number, the count and the order of the messages all matter.
    std::vector<int32_t> notes() { return qovt::hostMessageNumbers(976); }
};

// Seventeen variables go in and twelve rows come out. Whole lists are compared, so a missing row,
// an extra one, or a changed order of rows or of JSON members fails the test.
TEST_F(EnvVars, EachVariableGetsItsRowWithItsWordsAndMembersInOrder) {
    RiskVariable* rate = variable("R1Y", 2, 321, "EUR");
    // Two dimensions give both the maturity member and the coordinates list, which repeats the
    // maturity.
    dimension(rate, "MATURITY", 4, 1.0);
    dimension(rate, "RATING", 0, 2.0);
    // The group is stored with its trailing blanks and a length of 8; the row has to show it as
    // CURVES.
    std::strcpy(rate->group, "CURVES  ");
    rate->groupLen = 8;
    rate->process = 3;
    RiskVariable* days = variable("D30", 4, 301);
    // With the maturity as the only dimension no coordinates are written. The dimension name is
    // recognised in mixed case, and unit 9 has no word, so the unit comes out as empty text.
    dimension(days, "Maturity", 9, 30.0);
    RiskVariable* fx = variable("EURUSD", 2, 341, "USD");
    std::memcpy(fx->currencyFrom, "EUR", 3);
    fx->hostType = 2;
    // The two output variables are recognised in lower case and renamed to Cash and Value. Value
    // keeps an outOpts member although nothing is in it.
    variable("_cash_", 1, 50, "EUR");
    variable("_value_", 1, 50);
    RiskVariable* exposure = variable("Exposure", 7, 221);
    // For kind 7 computedKind picks the sub-category: 1 gives POSTVAR and 3 gives PREQUERY, while
    // 2 gives none, which is why ODD7 further down has no row.
    exposure->computedKind = 1;
    exposure->outputOption = 2;
    RiskVariable* neg = variable("NegExp", 7, 221);
    neg->computedKind = 3;
    neg->outputOption = 6;
    // Weight 2 shows as weightVar Exposure. Return below has weight 3 and shows weightVar Value
    // together with isMtmWeighted.
    neg->weight = 2;
    neg->holding = 1;
    RiskVariable* ret = variable("Return", 7, 30);
    ret->computedKind = 1;
    ret->outputOption = 3;
    ret->weight = 3;
    variable("AFTER", 10, 30);  /* a post-variable that is not an output: no outOpts */
    variable("GRADE", 11, 902); /* a score */
    RiskVariable* x = variable("X", 3, 50);
    x->dataType = 3;
    // NameValue holds capacity, length and text, so both numbers are the five letters of Trade.
    // The cast only fits the literal to a plain char pointer; nothing may write through it.
    x->h.props.label = NameValue{5, 5, const_cast<char*>("Trade")};
    /* passed over: internal, a counterparty, a mitigation, a kind without a word, a computed kind without one */
    variable("HIDDEN", 2, 301)->internal = 1;
    variable("_LGD_", 11, 901);
    variable("MIT", 12, 910);
    variable("ODD", 5, 301);
    variable("ODD7", 7, 204)->computedKind = 2;
    RiskVariable* cls = variable("CLS", 3, 202);
    // The internal flag drops HIDDEN but not this variable: with kind 3 and role 202 it still gets
    // its row, with the role word CLASS.
    cls->internal = 1;

    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> want = {
        {"R1Y", "VARIABLE", "FACTOR",
         R"({"varAttr":{"role":"IR","group":"CURVES","cur":"EUR","stochasticProcess":"GBM"},)"
         R"("maturity":{"value":1.0,"unit":"YEAR"},)"
         R"("coordinates":[{"name":"MATURITY","value":1.0},{"name":"RATING","value":2.0}]})"},
        {"D30", "VARIABLE", "FACTOR", R"({"varAttr":{"role":"FACTOR"},"maturity":{"value":30.0,"unit":""}})"},
        {"EURUSD", "VARIABLE", "FACTOR", R"({"varAttr":{"role":"FX","type":"CHAR","cur":"USD","fromCur":"EUR"}})"},
        {"Cash", "VARIABLE", "PRICE",
         R"({"varAttr":{"role":"COMPUTED","cur":"EUR"},"outOpts":{"subtractMtm":true,"flipVaR":true}})"},
        {"Value", "VARIABLE", "PRICE", R"({"varAttr":{"role":"COMPUTED"},"outOpts":{}})"},
        {"Exposure", "VARIABLE", "POSTVAR",
         R"({"varAttr":{"role":"COMPUTED"},"outOpts":{"bounded":"ABOVE","subtractMtm":true,"flipVaR":true}})"},
        {"NegExp", "VARIABLE", "PREQUERY",
         R"({"varAttr":{"role":"COMPUTED"},"outOpts":{"skipHolding":true,"flipVal":true,"weightVar":"Exposure",)"
         R"("bounded":"ABOVE"}})"},
        {"Return", "VARIABLE", "POSTVAR",
         R"({"varAttr":{"role":"COMPUTED"},"outOpts":{"weightVar":"Value","isMtmWeighted":true,)"
         R"("divAbsMtm":true,"useVaRRight":true}})"},
        {"AFTER", "VARIABLE", "POSTVAR", R"({"varAttr":{"role":"COMPUTED"}})"},
        {"GRADE", "VARIABLE", "SCORE", R"({"varAttr":{"role":"COMPUTED"}})"},
        {"X", "VARIABLE", "INSTRUMENT", R"({"varAttr":{"label":"Trade","type":"DATE"}})"},
        {"CLS", "VARIABLE", "INSTRUMENT", R"({"varAttr":{"role":"CLASS"}})"},
    };
    EXPECT_EQ(variableRows(), want);
}

// The switch fills a fixed set of keys and does not add sections: X is no output and still has no
// outOpts, and varAttr shows no group, baseVar or stdVol for either variable. Unset words are
// empty text, except type, which is NUM, and sumMissingBC, which is ZERO.
TEST_F(EnvVars, TheAllKeysSwitchWritesEveryMemberEmptyOrFalse) {
    variable("X", 3, 50);
    variable("_value_", 1, 50);
    ctx.server.debugJson = 1;
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0) << ::testing::PrintToString(notes());
    const std::string attr = R"("varAttr":{"label":"","role":"","type":"NUM","cur":"","fromCur":"",)"
                             R"("stochasticProcess":""})";
    const std::string value = R"({"varAttr":{"label":"","role":"COMPUTED","type":"NUM","cur":"","fromCur":"",)"
                              R"("stochasticProcess":""},"outOpts":{"skipHolding":false,"skipFx":false,)"
                              R"("skipShortPos":false,"skipALPos":false,"flipVal":false,"baseVar":"",)"
                              R"("weightVar":"","isMtmWeighted":false,"bounded":"","subtractMtm":false,)"
                              R"("divAbsMtm":false,"flipVaR":false,"useVaRRight":false,"sumMissingBC":"ZERO",)"
                              R"("isMtmOnly":false}})";
    const std::vector<Row> want = {{"X", "VARIABLE", "INSTRUMENT", "{" + attr + "}"},
                                   {"Value", "VARIABLE", "PRICE", value}};
    EXPECT_EQ(variableRows(), want);
}

/* The base variable of each volatility variable reports the value of the first "STD" row; no such row fails. */
TEST_F(EnvVars, StandardVolatilitiesComeFromTheStdRowOfTheCurrentMarketData) {
    struct Case {
        const char* what;
        std::vector<std::string> types; /* empty: no market data */
        int32_t rc;
        const char* irAttr; /* the IR row's varAttr, when the rows are written */
    } cases[] = {
        {"an STD row among others", {"COV", "STD", "MEAN"}, 0, R"({"role":"IR","stdVol":0.25})"},
        {"no type column value on the first row", {""}, 0, R"({"role":"IR","stdVol":0.1})"},
        {"no market data: the value stays missing", {}, 0, R"({"role":"IR"})"},
        {"no STD row", {"COV", "MEAN"}, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new session keeps the variables and market data of the previous case out. ctx has to
        // be pointed at it, because the export works on the session in ctx.
        newSession();
        ctx.session = rs;
        variable("IR", 2, 321);
        RiskVariable* vol = variable("VOL_IR", 2, 501);
        // The lower-case name still finds IR, while the row of VOL_IR reports it as stored. The
        // market column bears the name of the volatility variable, but its value appears in the
        // row of the base variable.
        vol->baseVariable = NameValue{2, 2, const_cast<char*>("ir")};
        // A volatility variable with neither a base variable nor a column in the table must not
        // make the export fail.
        variable("VOL_LONE", 2, 501);
        if (!c.types.empty()) currentMarket(c.types, "VOL_IR");
        // Messages of the cases before would otherwise remain in the list that notes() returns.
        qovt::clearHostRecords();
        ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), c.rc) << ::testing::PrintToString(notes());
        EXPECT_TRUE(unbound()) << "bindings cleared on every path";
        const std::vector<Row> got = variableRows();
        if (c.rc != 0) {
            // This failure gives 126 without a 265 in front of it, and it comes before the first
            // VARIABLE row is written, hence the empty list.
            EXPECT_EQ(notes(), (std::vector<int32_t>{269, 126}));
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0][3], canonical(std::string(R"({"varAttr":)") + c.irAttr + "}"));
        EXPECT_EQ(got[1][3], canonical(R"({"varAttr":{"role":"VOLATILITY","baseVar":"ir"}})"));
        EXPECT_EQ(got[2][3], canonical(R"({"varAttr":{"role":"VOLATILITY"}})"));
    }
}

/* The ARRAY rows in list order: elements by name, the length alone, and what each array's settings add. */
TEST_F(EnvVars, ArraysGetTheirElementsLengthAndSurface) {
    // Element names take the place of the length: the row lists both names and has no length
    // member although the length is 2.
    RiskVariable* named = array("CURVE", 2, 321, 2);
    names(named, {"R1Y", "R2Y"});
    // With lengthUnknown set, a length of 0 does not drop the row as it does for EMPTY. The length
    // is written as the text "NaN", since JSON has no such number.
    array("UNKNOWN", 2, 301, 0)->lengthUnknown = 1; /* neither names nor grid: the length, missing */
    array("EMPTY", 2, 301, 0);                      /* length 0: no row */
    RiskVariable* spline = array("SURF", 2, 301, 5);
    // SURF leaves both end point codes at 0 and gets no end point members, but its two values are
    // written. ENDS has the codes 3 and 7 and gets both members, with its unset values as 0.0.
    spline->surface = 1;
    spline->interpolation = 4;
    spline->extrapolation = 2;
    spline->lowerValue = -1.5;
    spline->upperValue = 2.0;
    RiskVariable* ends = array("ENDS", 2, 301, 1);
    ends->surface = 1;
    ends->interpolation = 4;
    ends->upperType = 3;
    ends->lowerType = 7; /* an unknown code is written as NONE */
    RiskVariable* linear = array("LIN", 2, 301, 1);
    linear->surface = 1;
    linear->interpolation = 1; /* not a spline: no end points or values */
    linear->upperType = 2;
    RiskVariable* computed = array("OUT", 7, 204, 2);
    // Kind 7 with computedKind 0 has the word PRICE. Being computed, the array also gets outOpts,
    // which the factor arrays above do not have; outputOption 0 shows as subtractMtm and flipVaR.
    computed->computedKind = 0;
    array("HIDDEN", 2, 301, 3)->internal = 1; /* no sub-category: passed over */
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> want = {
        {"CURVE", "ARRAY", "FACTOR", R"({"varAttr":{"role":"IR"},"arrayAttr":{"elements":["R1Y","R2Y"]}})"},
        {"UNKNOWN", "ARRAY", "FACTOR", R"({"varAttr":{"role":"FACTOR"},"arrayAttr":{"length":"NaN"}})"},
        {"SURF", "ARRAY", "FACTOR",
         R"({"varAttr":{"role":"FACTOR"},"arrayAttr":{"length":5.0},"surfaceAttr":{"extrapolation":"CONSTANT",)"
         R"("interpolation":"SPLINE","upperValue":2.0,"lowerValue":-1.5}})"},
        {"ENDS", "ARRAY", "FACTOR",
         R"({"varAttr":{"role":"FACTOR"},"arrayAttr":{"length":1.0},"surfaceAttr":{"extrapolation":"NONE",)"
         R"("interpolation":"SPLINE","upperEndPoint":"CURVATURE","lowerEndPoint":"NONE","upperValue":0.0,)"
         R"("lowerValue":0.0}})"},
        {"LIN", "ARRAY", "FACTOR",
         R"({"varAttr":{"role":"FACTOR"},"arrayAttr":{"length":1.0},"surfaceAttr":{"extrapolation":"NONE",)"
         R"("interpolation":"LINEAR"}})"},
        {"OUT", "ARRAY", "PRICE",
         R"({"varAttr":{"role":"COMPUTED"},"arrayAttr":{"length":2.0},"outOpts":{"subtractMtm":true,)"
         R"("flipVaR":true}})"},
    };
    EXPECT_EQ(rowsOf("ARRAY"), want);
    EXPECT_TRUE(rowsOf("VARIABLE").empty()) << "arrays get no VARIABLE row";
}

TEST_F(EnvVars, TheAllKeysSwitchWritesBothSplineEndPoints) {
    RiskVariable* spline = array("SURF", 2, 301, 5);
    spline->surface = 1;
    // The end point codes stay at 0 as for SURF in the test before, where the members are absent;
    // with all keys asked for they are written as NONE.
    spline->interpolation = 4;
    ctx.server.debugJson = 1;
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> got = rowsOf("ARRAY");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0][3].find(R"("interpolation":"SPLINE","upperEndPoint":"NONE","lowerEndPoint":"NONE",)"
                             R"("upperValue":0.0,"lowerValue":0.0})"),
              std::string::npos)
        << got[0][3];
}

/*
** Elements matched by maturity over the array's time grid: the first
** variable of the role at the point's maturity in years, with the
** currencies of rates and exchange rates; a point without one is passed
** over with 976/140, and a grid shorter than the array fails it.
*/
TEST_F(EnvVars, ArraysOverATimeGridMatchTheirElementsByMaturity) {
    struct Case {
        const char* what;
        int32_t role;
        const char* cur;
        const char* from;
        // Only as many points are looked up as the array has elements. With five points for three
        // elements, the points at 4 and 5 years have no matching variable, yet no 140 is expected
        // for them.
        int32_t length;
        int32_t points;
        int32_t rc;
        const char* elements; /* when rc is 0 */
        // 269 heads the list whether the run succeeds or fails, so it is no sign of failure. 140
        // stands once for each unmatched point and leaves the result at 0.
        std::vector<int32_t> messages;
    } cases[] = {
        {"rates of the curve's currency, the first at each maturity",
         321,
         "EUR",
         "   ",
         3,
         3,
         0,
         R"(["EUR1","EUR2","EUR3"])",
         {269}},
        {"rates in another currency only", 321, "GBP", "   ", 3, 3, 0, "[]", {269, 140, 140, 140}},
        {"exchange rates compare both currencies", 341, "USD", "EUR", 2, 2, 0, R"(["FX1"])", {269, 140}},
        {"five points for three elements", 321, "EUR", "   ", 3, 5, 0, R"(["EUR1","EUR2","EUR3"])", {269}},
        {"four elements over three points", 321, "EUR", "   ", 4, 3, 1, nullptr, {269, 178, 265, 118}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        newSession();
        ctx.session = rs;
        // For i = 2 this makes EUR2 at 2 years, DUP2 at 24 months, USD2 in another currency and
        // VOL2 in another role. DUP2 matches as well as EUR2 and loses only by its later place in
        // the list, so these lines must keep their order.
        for (int i = 1; i <= 3; ++i) {
            const std::string n = std::to_string(i);
            dimension(variable(("EUR" + n).c_str(), 2, 321, "EUR"), "MATURITY", 4, i);
            dimension(variable(("DUP" + n).c_str(), 2, 321, "EUR"), "MATURITY", 3, 12.0 * i); /* same, later */
            dimension(variable(("USD" + n).c_str(), 2, 321, "USD"), "MATURITY", 4, i);
            dimension(variable(("VOL" + n).c_str(), 2, 301, "EUR"), "MATURITY", 4, i); /* another role */
        }
        RiskVariable* fx1 = variable("FX1", 2, 341, "USD");
        std::memcpy(fx1->currencyFrom, "EUR", 3);
        // 365 days count as one year, so FX1 answers the first grid point. FX2 has the maturity of
        // the second point but not its from-currency, which gives the single 140 of that case.
        dimension(fx1, "MATURITY", 1, 365.0);
        RiskVariable* fx2 = variable("FX2", 2, 341, "USD"); /* from-currency blank: no match at 2 years */
        dimension(fx2, "MATURITY", 4, 2.0);
        RiskVariable* a = array("CURVE", 2, c.role, c.length, c.cur);
        // Three bytes are copied whatever the case, so a case without a from-currency gives three
        // blanks and not an empty string.
        std::memcpy(a->currencyFrom, c.from, 3);
        grid(a, c.points);
        qovt::clearHostRecords();
        ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), c.rc) << ::testing::PrintToString(notes());
        EXPECT_EQ(notes(), c.messages);
        const std::vector<Row> got = rowsOf("ARRAY");
        if (c.rc != 0) {
            EXPECT_TRUE(got.empty());
            // Arrays are written before variables, so the EUR, USD and other variables in the list
            // have no rows once the array fails.
            EXPECT_TRUE(rowsOf("VARIABLE").empty()) << "the export stops before the variables";
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        const std::string role = c.role == 341 ? "FX" : "IR";
        // Exchange rates alone show a from-currency. The fragment, here ,"fromCur":"EUR", goes
        // inside varAttr directly behind cur.
        const std::string from = c.role == 341 ? std::string(R"(,"fromCur":")") + c.from + "\"" : "";
        EXPECT_EQ(got[0][3], canonical(R"({"varAttr":{"role":")" + role + R"(","cur":")" + c.cur + "\"" + from +
                                       R"(},"arrayAttr":{"elements":)" + c.elements + "}}"));
    }
}

/* A factor's reference pairs in order; the count bounds the pairs written, and a variable of another kind has none. */
TEST_F(EnvVars, ReferencePairsOfFactorsFollowTheVariableRows) {
    // The texts alternate between reference variable and key, so a pair takes two nodes while
    // count counts pairs. SPREAD has six texts and a count of 2: the Rating and Sector pairs are
    // written, and Extra with its key X is left out.
    auto pairs = [this](RiskVariable* v, std::vector<const char*> texts, int32_t count) {
        RiskNameNode** link = &v->refMap;
        for (const char* t : texts) {
            auto* n = static_cast<RiskNameNode*>(rs->pool->alloc(rs->pool, sizeof(RiskNameNode), QOV_ALLOC_ZERO));
            n->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(t)), n->buf};
            std::memcpy(n->buf, t, std::strlen(t));
            *link = n;
            link = &n->next;
        }
        v->pairCount = count;
    };
    pairs(variable("SPREAD", 2, 301), {"Rating", "AA", "Sector", "BANK \"1\"", "Extra", "X"}, 2);
    pairs(variable("INST", 3, 10), {"Rating", "BB"}, 1);
    variable("PLAIN", 2, 301);
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> got = variableRows();
    // The three VARIABLE rows come first, so the only REFMAPS row is the fourth. The quotes inside
    // the key BANK "1" must come back escaped.
    ASSERT_EQ(got.size(), 4u);
    const Row want = {
        "SPREAD", "REFMAPS", "",
        canonical(R"({"refRezu":[{"refVar":"Rating","key":"AA"},{"refVar":"Sector","key":"BANK \"1\""}]})")};
    EXPECT_EQ(got[3], want);
}

/*
** Reference variables after the reference pairs: per one not built in
** (the built-in names in any case are passed over) its data type word and
** its key variables; a second key is written only after a first.
*/
TEST_F(EnvVars, ReferenceVariablesGetRefVarRowsWithTheirTypeAndKeys) {
    // Capacity and length are both the length of the text, and the pointer leads to the literal
    // itself. Empty text gives length 0, which stands for a key that is not set.
    auto key = [](const char* t) {
        return NameValue{static_cast<int64_t>(std::strlen(t)), static_cast<int64_t>(std::strlen(t)),
                         const_cast<char*>(t)};
    };
    struct Case {
        const char* name;
        int32_t dataType;
        const char* first;
        const char* second;
        const char* attributes; /* null: no row */
    };
    // riskfactor counts as built in despite its case and gets no row even with two keys. The data
    // type picks the word: 60 ARRAY, 70 PARAM, 80 TRANSMAT, 1 VARIABLE. PMREF has only a second
    // key, so neither key is written.
    const Case cases[] = {
        {"riskfactor", 1, "A", "B", nullptr},
        {"FX_Spot", 1, "", "", nullptr},
        {"CURVEREF", 60, "CURVE", "CCY", R"({"refAttr":{"dType":"ARRAY","keyVar1":"CURVE","keyVar2":"CCY"}})"},
        {"PMREF", 70, "", "CCY", R"({"refAttr":{"dType":"PARAM"}})"},
        {"TMREF", 80, "RATING", "", R"({"refAttr":{"dType":"TRANSMAT","keyVar1":"RATING"}})"},
        {"PLAINREF", 1, "", "", R"({"refAttr":{"dType":"VARIABLE"}})"},
    };
    std::vector<Row> want;
    // The expected rows are gathered in the same pass that appends the variables, so both follow
    // the list order.
    for (const Case& c : cases) {
        RiskVariable* v = variable(c.name, 6, 0);
        v->dataType = c.dataType;
        v->baseVariable = key(c.first);
        v->currencyVariable = key(c.second);
        if (c.attributes != nullptr) want.push_back({c.name, "REFVAR", "", canonical(c.attributes)});
    }
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0) << ::testing::PrintToString(notes());
    std::vector<Row> got;
    for (const Row& r : variableRows())
        if (r[1] == "REFVAR") got.push_back(r);
    EXPECT_EQ(got, want);
}

/* Distortion measures, then the user statistics in statement order, each with its words; a shared name fails. */
TEST_F(EnvVars, StatisticsGetUserStatRowsAndANameSharedWithAMeasureFails) {
    // The missing second parameter must come back as the text "NaN" in parms, and the 100
    // replications as the real 100.0.
    RiskDistortion* wang = measure("WANG", "wangTransform", {0.5, std::nan("")});
    wang->type = 3;
    wang->measureType = 1;
    wang->minReplications = 100;
    // Without parameters parms is still written, as an empty list, and minDraws as 0.0.
    measure("FLAT", "flat", {})->type = 9;
    char tail[] = "TAIL", tailFn[] = "tailMean", tailLabel[] = "Mean of the tail", bare[] = "BARE", bareFn[] = "f";
    // second is defined first because first links to it through its last member. The lengths are
    // given by hand and must match the texts: 4 for TAIL, 8 for tailMean, 16 for the label. The
    // codes 5 and 2 show as RAW and WITHOUT, and BARE, having no label, gets no label member.
    UserStatDef second{bare, 4, bareFn, 1, nullptr, 0, 2, nullptr};
    UserStatDef first{tail, 4, tailFn, 8, tailLabel, 16, 5, &second};
    // The definitions are locals linked by address, so they must stay alive until the second
    // export below has run.
    ctx.statsHead = &first;
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> want = {
        {"WANG", "USER_STAT", "DISTORTION",
         canonical(R"({"ustatAttr":{"function":"wangTransform","distType":"CONTRIB","parms":[0.5,"NaN"],)"
                   R"("plType":"PROFIT","minDraws":100.0}})")},
        {"FLAT", "USER_STAT", "DISTORTION",
         canonical(R"({"ustatAttr":{"function":"flat","distType":"STANDARD","parms":[],"plType":"LOSS",)"
                   R"("minDraws":0.0}})")},
        {"TAIL", "USER_STAT", "USERDEF",
         canonical(R"({"ustatAttr":{"label":"Mean of the tail","function":"tailMean","distType":"RAW"}})")},
        {"BARE", "USER_STAT", "USERDEF", canonical(R"({"ustatAttr":{"function":"f","distType":"WITHOUT"}})")},
    };
    EXPECT_EQ(rowsOf("USER_STAT"), want);

    // The lower-case name still clashes with WANG, and its four letters fit the length set for
    // BARE. TAIL stands earlier in the list and clashes with nothing, yet gets no row: the names
    // are checked before the first USERDEF row is written.
    char clash[] = "wang";
    second.name = clash;
    qovt::clearHostRecords();
    EXPECT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), ENV_RC_STATNAME);
    EXPECT_EQ(notes(), (std::vector<int32_t>{269, 242, 144}));
    const std::vector<Row> got = rowsOf("USER_STAT");
    ASSERT_EQ(got.size(), 2u) << "the distortion rows stay, no USERDEF row is written";
    EXPECT_EQ(got[1][2], "DISTORTION");
}

/*
** A section that fails ends the export: an array whose JSON would not fit
** ATTRIBUTES fails with 976/265 and 976/118, the export returns 1, and
** the rows written before it (the project's, the version's, the
** environment's, an earlier array's) stay while no later section runs.
*/
TEST_F(EnvVars, AFailingArrayRowEndsTheExportWithTheRowsBeforeItKept) {
    names(array("FIRST", 2, 321, 1), {"R1Y"});
    std::vector<std::string> many;
    // The names run from ELEMENT_1000 to ELEMENT_2199, twelve characters each. With quotes and a
    // comma that makes 15 per element, about 18000 characters for the list.
    for (int32_t i = 0; i < 1200; ++i) many.push_back("ELEMENT_" + std::to_string(1000 + i));
    std::vector<const char*> texts;
    // The pointers are taken only once many is complete. Growing the vector moves its strings, and
    // pointers taken earlier could be left dangling.
    for (const std::string& m : many) texts.push_back(m.c_str());
    names(array("BIG", 2, 321, 1200), texts);
    variable("RATE", 1, 321, "EUR");
    EXPECT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 1);
    const std::vector<int32_t> n = notes();
    // Makes the step two back from the end valid; an empty or one-element list would otherwise be
    // read out of bounds.
    ASSERT_GE(n.size(), 2u);
    EXPECT_EQ(std::vector<int32_t>(n.end() - 2, n.end()), (std::vector<int32_t>{265, 118}));
    std::vector<std::string> seen;
    // Reads the whole table instead of variableRows(), because the rows up to ENV_SETTING are part
    // of what must stay. The version row has an empty name, hence the blank at the end of "VERSION
    // ".
    for (const std::string& r : readBack("ENVT"))
        seen.push_back(column(r, ENV_CATEGORY, true) + " " + column(r, ENV_NAME, true));
    EXPECT_EQ(seen, (std::vector<std::string>{"PROJECT ENVT", "VERSION ", "ENV_SETTING ENVT", "ARRAY FIRST"}));
}

}  // namespace
