/*
** The environment table read back: a small environment (variables, an
** array, a transition matrix, a time grid, a project with a Monte Carlo
** analysis) is exported, every ATTRIBUTES text parsed by a strict parser,
** and the objects rebuilt from the rows equal the environment's own.
*/
#include <rapidjson/document.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "envtable_test.h"
#include "hostsession.h"

namespace {

// The same number goes to kit->object and to rsp_get_rsksymtbl, so an object is entered in the
// symbol table of its own type.
constexpr int32_t kProjectType = 30;
constexpr int32_t kAnalysisType = 34;
constexpr int32_t kTimeGridType = 18;
constexpr int32_t kTransitionMatrixType = 28;

/* What the rows say of the objects. */
struct Rebuilt {
    // The key is the name joined to the category by @, so one name can stand in several
    // categories. An empty subcategory leaves the slash at the end, as in MC@ANALYSIS giving
    // ANALYSIS/.
    std::map<std::string, std::string> kinds; /* NAME -> CATEGORY/SUBCATEGORY */
    std::map<std::string, std::string> labels, roles, currencies;
    std::vector<std::string> curve;
    std::string matrixType, matrixTable;
    std::vector<std::pair<int64_t, std::string>> grid;
    // Both stay -1 when no ANALYSIS row could be parsed.
    int64_t draws = -1, seed = -1;
    std::vector<int64_t> horizons;
    std::string interval;
};

// Builds the environment's objects straight in the session's pool, then reads the written table
// ENVT back into a Rebuilt. Variables are linked into the session's list, while payload enters its
// objects in the symbol table of their type. All of them must be in place before the export runs,
// and rebuild reads what the export wrote.
class EnvRoundTrip : public EnvTableRun {
  protected:
    RiskVariable* variable(const char* name, int32_t kind, int32_t role, const char* cur, const char* label) {
        auto* v = static_cast<RiskVariable*>(rs->pool->alloc(rs->pool, sizeof(RiskVariable), QOV_ALLOC_ZERO));
        rsk_object_names(&v->h);
        rskname(rs, &v->h.usn, name, static_cast<int64_t>(std::strlen(name)));
        rskname(rs, &v->h.name, name, static_cast<int64_t>(std::strlen(name)));
        v->h.type = 12;
        v->h.loadState = RSK_LOAD_COMPLETE;
        // The label is pointed at, not copied, so the caller's text must outlive the export. The
        // string literals of the test do.
        v->h.props.label = NameValue{0, static_cast<int64_t>(std::strlen(label)), const_cast<char*>(label)};
        v->kind = kind;
        v->role = role;
        v->dataType = 1;
        v->hostType = 1;
        std::memcpy(v->currency, cur, 3);
        // The field is three bytes without a terminator. The pool hands out zeroed memory, so the
        // blanks have to be written.
        std::memcpy(v->currencyFrom, "   ", 3);
        // Appending at the tail keeps the variables in the order of their creation; the first one
        // also becomes the head.
        if (rs->variables.tail != nullptr) rs->variables.tail->next = &v->h;
        else rs->variables.head = &v->h;
        rs->variables.tail = &v->h;
        ++rs->variables.count;
        return v;
    }
    // Makes a zeroed T, hangs it on a header of the given type and enters that header in the
    // type's symbol table. The caller fills the returned T afterwards, which works because the
    // header holds only the pointer.
    template <typename T>
    T* payload(int32_t type, const char* name) {
        auto* p = static_cast<T*>(rs->pool->alloc(rs->pool, sizeof(T), QOV_ALLOC_ZERO));
        RiskObjectHeader* o = kit->object(type, name);
        o->loadState = RSK_LOAD_COMPLETE;
        o->payload = p;
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
        EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, type, 0), &o->name, o), 0);
        return p;
    }
    // The node's name points into its own buffer, so a node must not be copied by value. The name
    // must fit buf with its terminator, and the zeroed memory leaves the node ending its list.
    RiskNameNode* node(const char* name) {
        auto* n = static_cast<RiskNameNode*>(rs->pool->alloc(rs->pool, sizeof(RiskNameNode), QOV_ALLOC_ZERO));
        std::strcpy(n->buf, name);
        n->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(name)), n->buf};
        return n;
    }
    // GetString asserts on a value of another type; the marker text turns that case into an
    // ordinary mismatch in the comparisons.
    static std::string text(const rapidjson::Value& v) { return v.IsString() ? v.GetString() : "<not a string>"; }
    /* The objects of the rows, every ATTRIBUTES text parsed strictly (no NaN or Infinity literals). */
    Rebuilt rebuild() {
        Rebuilt b;
        for (const std::string& r : readBack("ENVT")) {
            // With true the columns come without their blank padding, as keys like MC@ANALYSIS
            // require.
            const std::string name = column(r, ENV_NAME, true), cat = column(r, ENV_CATEGORY, true),
                              sub = column(r, ENV_SUBCATEGORY, true), json = column(r, ENV_ATTRIBUTES, true);
            b.kinds[name + "@" + cat] = cat + "/" + sub;
            rapidjson::Document d;
            // The default flags also refuse an empty text and anything after the root value, so
            // every row of this environment has to carry JSON.
            d.Parse(json.data(), json.size());
            EXPECT_FALSE(d.HasParseError()) << cat << " " << name << ": " << json;
            // The expectation above is not fatal: a bad row keeps its entry in kinds and the
            // remaining rows are still read.
            if (d.HasParseError() || !d.IsObject()) continue;
            if (cat == "VARIABLE" && d.HasMember("varAttr")) {
                // The members of varAttr are optional and tested one by one. The other branches
                // index directly, and RapidJSON asserts when such a member is absent.
                const auto& a = d["varAttr"];
                if (a.HasMember("label")) b.labels[name] = text(a["label"]);
                if (a.HasMember("role")) b.roles[name] = text(a["role"]);
                if (a.HasMember("cur")) b.currencies[name] = text(a["cur"]);
            } else if (cat == "ARRAY") {
                for (const auto& e : d["arrayAttr"]["elements"].GetArray()) b.curve.push_back(text(e));
            } else if (cat == "TABLE_REF" && sub == "TRANSMAT") {
                b.matrixType = text(d["tmxAttr"]["type"]);
                b.matrixTable = column(r, ENV_TABLEREF, true);
            } else if (cat == "TIMEGRID") {
                const auto& g = d["timeGrid"];
                // The two arrays are parallel: numbers[2] is 10 and intervals[2] is DAY, which
                // gives the pair (10, DAY).
                for (rapidjson::SizeType i = 0; i < g["numbers"].Size(); ++i)
                    b.grid.emplace_back(g["numbers"][i].GetInt64(), text(g["intervals"][i]));
            } else if (cat == "ANALYSIS") {
                const auto& a = d["analysisAttr"];
                b.draws = a["nDraws"].GetInt64();
                b.seed = a["seed"].GetInt64();
                b.interval = text(a["horAttr"]["interval"]);
                for (const auto& h : a["horAttr"]["horizonNumbers"].GetArray()) b.horizons.push_back(h.GetInt64());
            }
        }
        return b;
    }
};

TEST_F(EnvRoundTrip, TheObjectsRebuiltFromTheRowsAreTheEnvironments) {
    // The quote, the backslash and the tab of the next label must all be escaped in JSON, so the
    // labels come back equal only if escaping and parsing agree.
    variable("Spot", 2, 441, "EUR", "Spot \"EUR\"\\USD");
    variable("Rate", 2, 321, "EUR", "Rate\tone");
    RiskVariable* curve = variable("Curve", 2, 321, "EUR", "");
    // With this data type and its two elements the variable is expected as an ARRAY row.
    curve->dataType = 60;
    curve->valueLength = 2;
    curve->elements = node("R1Y");
    curve->elements->next = node("R2Y");
    RiskObjectHeader* m = kit->object(kTransitionMatrixType, "Ratings");
    m->loadState = RSK_LOAD_COMPLETE;
    transitionMatrix(rs, m, 3, "WORK.RATINGS", "A\0B\0", 2);
    ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, kTransitionMatrixType, 0), &m->name, m), 0);
    auto* g = payload<RiskTimeGrid>(kTimeGridType, "Quarters");
    const std::vector<std::pair<double, int32_t>> points = {{3, 3}, {1, 4}, {10, 1}};
    // Holds the address of the link to fill next, first the grid's own and then each point's next,
    // so the first point needs no special case.
    RiskGridPoint** at = &g->points;
    for (const auto& [amount, unit] : points) {
        auto* p = static_cast<RiskGridPoint*>(rs->pool->alloc(rs->pool, sizeof(RiskGridPoint), QOV_ALLOC_ZERO));
        p->amount = amount;
        p->unit = unit;
        *at = p;
        at = &p->next;
        ++g->count;
    }
    auto* a = payload<RiskAnalysis>(kAnalysisType, "MC");
    a->type = 7;
    // JSON has no literal for NaN, so the strict parse fails if one of these is written out as a
    // bare number.
    a->sim.wishart = a->sim.stressParm = a->sim.lambda = __builtin_nan("");
    a->sim.draws = 5000;
    a->sim.seed = 42;
    // The five letters are copied without a terminator; intervalLen carries the length.
    std::memcpy(a->sim.interval, "MONTH", 5);
    a->sim.intervalLen = 5;
    // The analysis keeps a pointer to this local array, which must therefore live until the export
    // returns.
    const int32_t h[] = {1, 3, 12};
    a->sim.horizons = const_cast<int32_t*>(h);
    a->sim.horizonCount = 3;
    auto* p = payload<RiskProject>(kProjectType, "PROJ");
    // The project names its analysis by a node, and MC was entered in the symbol table above. With
    // a single node, head and tail are the same.
    p->analyses.head = p->analyses.tail = node("MC");
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, "PROJ", 4), 0) << ::testing::PrintToString(qovt::hostMessageNumbers(976));

    const Rebuilt b = rebuild();
    EXPECT_EQ(b.kinds.count("Spot@VARIABLE"), 1u);
    // Only the category is compared here; the subcategory is left open.
    EXPECT_EQ(b.kinds.at("Curve@ARRAY").substr(0, 6), "ARRAY/");
    // Objects made through kit->object are expected in capitals, Ratings as RATINGS, while
    // variables keep their spelling.
    EXPECT_EQ(b.kinds.at("RATINGS@TABLE_REF"), "TABLE_REF/TRANSMAT");
    EXPECT_EQ(b.kinds.at("QUARTERS@TIMEGRID"), "TIMEGRID/");
    EXPECT_EQ(b.kinds.at("MC@ANALYSIS"), "ANALYSIS/");
    // The whole map is compared, so the empty label of Curve must not produce an entry.
    EXPECT_EQ(b.labels, (std::map<std::string, std::string>{{"Spot", "Spot \"EUR\"\\USD"}, {"Rate", "Rate\tone"}}));
    EXPECT_EQ(b.roles.at("Spot"), "FX_SPOT");
    EXPECT_EQ(b.roles.at("Rate"), "IR");
    EXPECT_EQ(b.currencies.at("Rate"), "EUR");
    EXPECT_EQ(b.curve, (std::vector<std::string>{"R1Y", "R2Y"}));
    EXPECT_EQ(b.matrixType, "DYNAMIC");
    EXPECT_EQ(b.matrixTable, "WORK.RATINGS");
    // The unit codes 3, 4 and 1 set above come back as MONTH, YEAR and DAY, in the order of the
    // points.
    const std::vector<std::pair<int64_t, std::string>> grid = {{3, "MONTH"}, {1, "YEAR"}, {10, "DAY"}};
    EXPECT_EQ(b.grid, grid);
    EXPECT_EQ(b.draws, 5000);
    EXPECT_EQ(b.seed, 42);
    EXPECT_EQ(b.interval, "MONTH");
    EXPECT_EQ(b.horizons, (std::vector<int64_t>{1, 3, 12}));
}

}  // namespace
