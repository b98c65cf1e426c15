/*
** Tests of TRANSMAT_ELEM, GET_RATING, SET_TRANSITION and TRANSMAT_BALANCE
** on the real method compiler: transition matrices imported as risk data,
** a project whose simulation prices horizons of 3, 6 and 12 months, the
** matrix symbols registered and linked through the runtime's slots, and
** tables of methods run on four execution slots; the data layer's labels,
** validation and per-slot caches; model rows built by model methods.
*/
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>

#include "cmpexecfixture_test.h"
#include "qov/hostapi.h"
#include "rskgetref.h"
#include "rsktmx.h"
#include "skmem.h"

namespace rskt {
namespace {

// The runtime's entries are fetched by number through rt and slot, and a number carries no type.
// Each typedef below has to match its entry's real parameter list: a wrong one still compiles and
// then passes the arguments wrongly.
typedef QovStatus (*RegisterFn)(void**, CmpExecutor*, uint8_t, uint8_t);
typedef QovStatus (*LinkFn)(void**, CmpExecutor*, DvxExec*, int32_t, int32_t);
typedef QovStatus (*InitFn)(void**, CmpExecutor*, int32_t, int32_t);
typedef void (*SetScenFn)(CmpExecutor*, void*, int32_t);
typedef InstType* (*CurrentTypeFn)(void**, CmpExecutor*, int32_t, char*);
typedef int32_t (*ProjectFn)(void**, const char*);
typedef void* (*SimFn)(void**);

// Interval codes as they stand in interval[1] of a matrix, a simulation or a scenario. The
// simulation runs in months while most matrices use years, so most horizon lengths in these tests
// have passed through a conversion: 3 months is 0.25 for a yearly matrix and 3 for a monthly one.
constexpr int32_t kMonth = 45, kYear = 60;
// A plain number stands in for NaN because NaN compares unequal to itself and could not be
// recognised in a table of expected values. No case can therefore expect a real -777.
constexpr double kMiss = -777;  /* the expected value "missing" */

// With kMiss wanted, only NaN passes, since NaN is the one value that differs from itself. With a
// number wanted, a NaN result fails because its comparison with tol is false. The default
// tolerance of 0 demands exact equality, which suits stored elements that are copied and never
// recomputed.
bool same(double got, double want, double tol = 0) {
    return want == kMiss ? got != got : std::fabs(got - want) <= tol;
}

/* 2 x 2 matrices, row by row. */
using M2 = std::vector<double>;
M2 mul(const M2& a, const M2& b) {
    return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2], a[2] * b[1] + a[3] * b[3]};
}
// Starts from the identity, so k = 0 gives the identity. For a one-period matrix, k is the number
// of whole periods in the horizon step.
M2 power(const M2& m, int k) {
    M2 r = {1, 0, 0, 1};
    for (int i = 0; i < k; ++i) r = mul(r, m);
    return r;
}
/* exp(t G) for G = [[-a, a], [b, -b]]: P = (1/(a+b)) [[b + a e, a - a e], [b - b e, a + b e]], e = exp(-(a+b) t). */
M2 genExp(double a, double b, double t) {
    // The sum a + b must not be zero. Each row adds up to 1, because the terms in e cancel. For a
    // = 0.2, b = 0.3 and t = 0.25, e is exp(-0.125) = 0.8825, and the first element is (0.3 + 0.2
    // * 0.8825) / 0.5 = 0.9530.
    double e = std::exp(-(a + b) * t), s = a + b;
    return {(b + a * e) / s, (a - a * e) / s, (b - b * e) / s, (a + b * e) / s};
}

// Four states, row by row, so element (row r, column c) is at r * 4 + c. Rows add up to 1, and the
// last state is absorbing.
const std::vector<double> kP25 = {0.90, 0.05, 0.04, 0.01,  0.05, 0.85, 0.08, 0.02,
                                  0.01, 0.09, 0.80, 0.10,  0, 0, 0, 1};
// Differs from kP25 in every element of its first three rows, so a value taken from the wrong
// horizon's matrix cannot pass by chance.
const std::vector<double> kP50 = {0.80, 0.10, 0.07, 0.03,  0.10, 0.70, 0.15, 0.05,
                                  0.02, 0.15, 0.65, 0.18,  0, 0, 0, 1};
// Serves both as a one-month matrix (I) and as a one-year matrix (IY). The first needs whole
// powers for the simulation's horizons, the second fractional ones.
const M2 kM = {0.9, 0.1, 0.2, 0.8};

/* One method of a table: its body, the SimulationTime it runs at, the values and journal parts it gives. */
struct Case {
    // Also the name of the compiled method, so it must be unique within a program.
    const char* name;
    const char* body;
    // Counts the horizons of the list from 1; 0 is the base case, before the first horizon. A
    // value past the end of the list has no horizon to price.
    double time;
    // The index in brackets is 0-based, whereas the programs count array elements from 1: "r4[0]"
    // is the program's r4[1].
    std::vector<std::pair<std::string, double>> values;  /* "a[i]" for array elements */
    // Only lines written during the case's own run are counted. A count of 0 is a check too: it
    // asserts that the text does not appear.
    std::vector<std::pair<std::wstring, size_t>> lines;   /* journal parts and their counts per run */
    double tol = 1e-12;
};

// Typical use is to import the data, compile and link a program, then run its methods slot by
// slot. The deques own what the executor is handed by pointer, so they have to live as long as the
// executor is used.
class Tmx : public Executor {
protected:
    static constexpr int32_t kSlots = 4;
    // A deque, because model assignments keep pointers to its elements: adding at the end of a
    // deque leaves earlier elements where they are, while a growing vector would move them.
    std::deque<MethodSpec> specs;
    std::deque<StressScenario> scenarios;
    // Holds the horizon numbers that the scenarios point into. A list must not be changed once its
    // scenario has been made.
    std::deque<std::vector<int32_t>> lists;

    // Fills in only what all matrices share; the caller adds the form and the data. Types used
    // here: 1 stored probabilities, 2 stored thresholds, 3 dynamic, 4 a one-period matrix, 5 a
    // generator, 6 rows built by models.
    static qovt::TmxDataDesc matrix(const wchar_t* name, int32_t type, int32_t interval,
                                    const std::vector<std::string>& states) {
        qovt::TmxDataDesc d;
        d.itemName = name;
        d.type = type;
        d.interval[1] = interval;
        d.states = states;
        return d;
    }
    /* The metadata (simulation of 3, 6, 12 months; instrument types with the given models) and the matrices. */
    void importAll(const std::vector<qovt::TmxDataDesc>& tmx, const std::vector<qovt::ModelDesc>& models = {}) {
        // The metadata goes in first, then the project is chosen and its simulation fetched, and
        // the matrices are imported last. The assertions are fatal only to this helper: a caller
        // that must stop as well has to wrap the call in ASSERT_NO_FATAL_FAILURE.
        StoreNode root = fullStore(131);
        qovt::AnalysisDesc mc;
        mc.name = "MC1";
        mc.kind = 7;
        // A matrix that is not cumulative is priced on the steps between horizons, not on the
        // horizons themselves: 3 - 0, 6 - 3 and 12 - 6 give 3, 3 and 6 months. SimulationTime 1
        // and 2 therefore share the matrix of 0.25 years, and 3 takes the one of 0.5 years.
        mc.horizons = {3, 6, 12};
        mc.interval[1] = kMonth;
        mc.sources = {qovt::SourceDesc{}};
        qovt::OutVarDesc pl;
        pl.name = "PL";
        mc.outVars = {pl};
        setItem(root, L"ANALYSES", qovt::writeAnalyses({mc}, 131));
        qovt::InstTypeDesc bond;
        bond.name = "BOND";
        // The assignments hang on the instrument type, so a MODEL matrix has rows only while an
        // instrument of this type is current.
        bond.models = models;
        setItem(root, L"INSTRUMENTS", qovt::writeInstruments({bond}, 131));
        ASSERT_EQ(importImage(root), 0);
        ASSERT_EQ(slot<ProjectFn>(RSKU_SETPROJECTBYNAME)(inst, "P"), 0);
        ASSERT_NE(slot<SimFn>(RSKU_GETSIMSPEC)(inst), nullptr);
        std::vector<uint8_t> img = qovt::storeImage(k.h, qovt::riskData(131, {}, tmx, nullptr));
        ASSERT_EQ(slot<DataImageFn>(RSKU_IMPORTDATAFROMMEMORY)(inst, img.data(), static_cast<int32_t>(img.size()), 1, 0),
                  0);
    }
    /* The standard matrices of most tests. */
    void standard() {
        qovt::TmxDataDesc t = matrix(L"T", 1, kYear, {"AA", "A", "B", "D"});
        t.form = 2;
        // The two labels differ in case on purpose: the second has to be found by a horizon whose
        // interval is spelled YEAR.
        t.horizons = {{"0.25_YEAR", kP25}, {"0.50_year", kP50}};
        qovt::TmxDataDesc g = matrix(L"G", 5, kYear, {"U", "V"});
        // Each row of a generator adds up to 0. This is the G of genExp with a = 0.2 and b = 0.3,
        // which gives the expected values in closed form.
        g.matrix = {-0.2, 0.2, 0.3, -0.3};
        // One month per period, so the simulation's steps of 3 and 6 months are the third and
        // sixth powers.
        qovt::TmxDataDesc i = matrix(L"I", 4, kMonth, {"U", "V"});
        i.matrix = kM;
        // The same matrix per year: steps of 0.25 and 0.5 years are no whole powers and go through
        // the matrix logarithm.
        qovt::TmxDataDesc iy = matrix(L"IY", 4, kYear, {"U", "V"});
        iy.matrix = kM;
        qovt::TmxDataDesc th = matrix(L"TH", 2, kYear, {"S1", "S2", "S3", "S4"});
        th.form = 3;
        std::vector<double> rows(16, 0);
        // Every row has the same bands, so the new rating depends on the value alone: 1.0 or more
        // gives state 1, from -0.5 up to 1.0 state 2, from -999999 up to -0.5 state 3, and
        // anything lower state 4.
        for (int r = 0; r < 4; ++r) {
            rows[r * 4 + 0] = 999999;
            rows[r * 4 + 1] = 1.0;
            rows[r * 4 + 2] = -0.5;
            rows[r * 4 + 3] = -999999;
        }
        th.horizons = {{"0.25_YEAR", rows}, {"0.50_YEAR", rows}};
        // DY and MM carry no stored numbers. The first gets its elements from SET_TRANSITION while
        // the program runs, the second from model methods.
        qovt::TmxDataDesc d = matrix(L"DY", 3, kYear, {"A", "B", "D"});
        d.form = 0;
        qovt::TmxDataDesc m = matrix(L"MM", 6, kYear, {"A", "B", "D"});
        m.form = 0;
        importAll({t, g, i, iy, th, d, m});
    }
    /* An executor of kind 4 whose program is text, with the matrix symbols registered and linked on every slot. */
    void program(const std::string& text, int32_t slots = kSlots, const std::function<void()>& declare = {}) {
        // The order matters. The system variables and matrix symbols must exist before the text is
        // compiled, because the checks of the matrix functions look them up at compile time, and
        // linking can only follow a successful compile.
        ASSERT_EQ(make(slots, CMPE_KIND_PRICING), QOV_OK);
        // Lets a test declare symbols of its own, such as a reference array, early enough for the
        // program text to use them.
        if (declare) declare();
        x->sysVars[CMPE_SV_SIMTIME] = api->declareSymbol(x->compiler, "SimulationTime", 14, 'n', 'v');
        x->sysVars[CMPE_SV_STATENUMBER] = api->declareSymbol(x->compiler, "StateNumber", 11, 'n', 'v');
        ASSERT_EQ(rt<RegisterFn>(QRI_REGISTERVARSCMP)(runtime(), x, 0, 1), QOV_OK);
        QovStatus st = compile(text);
        // Puts the compile journal into the test output before the assertion below ends the
        // helper; the status alone would not say which statement was refused.
        if (st != QOV_OK)
            for (const std::wstring& l : compileLines()) ADD_FAILURE() << std::string(l.begin(), l.end());
        ASSERT_EQ(st, QOV_OK);
        // Each slot has its own link records, so a slot left out here could not resolve a matrix
        // symbol when it runs.
        for (int32_t s = 0; s < slots; ++s) ASSERT_EQ(rt<LinkFn>(QRI_LINKSYMBOLSPRC)(runtime(), x, exec(s), 1, 1), QOV_OK);
    }
    // A symbol is shared by all slots, but its storage belongs to one: setting SimulationTime on
    // slot 1 leaves the other slots where they were. An unknown name ends this helper only, not
    // the test.
    void setNum(const char* name, int32_t slot, double v) {
        DvxSymbol* s = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        ASSERT_NE(s, nullptr) << name;
        *api->numAddress(s, exec(slot)) = v;
    }
    // The index is 0-based over the whole array, so a matrix is read as r * n + c. A symbol or
    // element that cannot be had gives -1, not a missing value, so that it cannot pass for an
    // expected kMiss.
    double element(const char* name, int64_t i, int32_t slot) {
        DvxSymbol* s = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        EXPECT_NE(s, nullptr) << name;
        double* p = s != nullptr ? api->arrayElement(s, exec(slot), i) : nullptr;
        return p != nullptr ? *p : -1;
    }
    std::string text(const char* name, int32_t slot) {
        DvxSymbol* s = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        EXPECT_NE(s, nullptr) << name;
        DvxText* t = s != nullptr ? api->charValue(s, exec(slot)) : nullptr;
        // Built from the stored length, so the text needs no terminator. Trailing blanks are then
        // dropped, so that a value held in a variable of length 8 compares equal to a short state
        // name.
        std::string v = t != nullptr ? std::string(t->text, static_cast<size_t>(t->length)) : "";
        while (!v.empty() && v.back() == ' ') v.pop_back();
        return v;
    }
    /* A stress scenario on a slot with horizons in an interval (position from 1 among count). */
    StressScenario* scenario(int32_t slot, std::vector<int32_t> horizons, int32_t interval, bool zeroFirst,
                             int32_t position = 1) {
        // The list is stored before its address is taken, so the scenario points at the fixture's
        // copy and not at the argument.
        lists.push_back(std::move(horizons));
        scenarios.emplace_back();
        StressScenario* s = &scenarios.back();
        s->rows = static_cast<int32_t>(lists.back().size());
        s->horizons = lists.back().data();
        s->startsAtZero = zeroFirst ? 1 : 0;
        s->interval[0] = 1;
        s->interval[1] = interval;
        s->interval[2] = 1;
        s->position = position;
        // Makes the scenario current on the slot at once, replacing the one before. Several calls
        // in a row leave the last one running; passing null instead returns the slot to the
        // simulation's own horizons.
        rt<SetScenFn>(109)(x, s, slot);
        return s;
    }
    // The comparison respects case, unlike the matrix lookups in the programs. Callers read
    // through the result without a test, so the name must be that of an imported matrix.
    TmxSet* set(const char* name) {
        for (auto* t = static_cast<TmxSet*>(runtime()[QRI_W_TMXLIST]); t != nullptr; t = t->next)
            if (strcmp(t->name, name) == 0) return t;
        return nullptr;
    }
    /* Runs a table of cases on every slot, checking values and journal lines. */
    void runCases(const std::vector<Case>& cases, int32_t slots) {
        // All cases run on one slot before the next slot starts, in table order, and nothing is
        // reset in between. A case may thus depend on what an earlier one left in the slot's
        // variables, caches and message counters.
        for (int32_t slot = 0; slot < slots; ++slot) {
            for (const Case& c : cases) {
                setNum("SimulationTime", slot, c.time);
                // The journal of a slot only grows, so the lines already there are remembered and
                // cut off after the run.
                size_t before = slotLines(slot).size();
                ASSERT_EQ(runNamed(c.name, slot), QOV_OK) << c.name;
                for (const auto& [name, want] : c.values) {
                    size_t br = name.find('[');
                    double got = br == std::string::npos
                                     ? num(name.c_str(), slot)
                                     : element(name.substr(0, br).c_str(), std::stoll(name.substr(br + 1)), slot);
                    EXPECT_TRUE(same(got, want, c.tol)) << c.name << " " << name << " on slot " << slot << ": " << got
                                                        << " want " << want;
                }
                std::vector<std::wstring> all = slotLines(slot);
                std::vector<std::wstring> mine(all.begin() + static_cast<long>(before), all.end());
                // Compares the number of lines containing the text, so a message written twice
                // fails just as one that is absent does.
                for (const auto& [part, n] : c.lines) EXPECT_EQ(count(mine, part), n) << c.name << " on slot " << slot << ": " << std::string(part.begin(), part.end());
            }
        }
    }
    std::vector<std::wstring> compileLines() { return journalLines(api->compileJournal(x->compiler)); }
    /* The labels of a matrix's horizons in list order. */
    std::vector<std::wstring> labels(const char* name) {
        // The stored name takes up to 32 characters and need not be terminated when it fills them,
        // hence both limits of the loop.
        std::vector<std::wstring> out;
        for (TmxHorizon* h = set(name)->horizons; h != nullptr; h = h->next) {
            std::wstring l;
            for (int i = 0; i < 32 && h->name[i] != 0; ++i) l += static_cast<wchar_t>(h->name[i]);
            while (!l.empty() && l.back() == L' ') l.pop_back();
            out.push_back(l);
        }
        return out;
    }
};

const char* kDecls = "array m[16]; array r4[4]; array c4[4]; array two[4]; length ty $ 8; length res $ 8; length cur $ 8;";

TEST_F(Tmx, ElementsRowsColumnsAndMatricesAtThePricedHorizonOnFourSlots) {
    standard();
    // The expected values come from the closed form and from plain multiplication, independent of
    // the runtime's own exponential and power.
    const M2 g25 = genExp(0.2, 0.3, 0.25), g50 = genExp(0.2, 0.3, 0.5);
    const M2 m3 = power(kM, 3), m6 = power(kM, 6);
    // Number keys are reduced by 1 and truncated toward zero: row 2.9 becomes index 1 and column 3
    // index 2, element 1 * 4 + 2 = 6. A threshold row is the reverse cumulative sum: 0.90, 0.05,
    // 0.04, 0.01 gives 1, 0.10, 0.05, 0.01, and the 1 is written as 999999. At time 0 the matrix
    // is the identity, whose second row gives 999999, 999999, -999999, -999999. Past the last
    // horizon the call fails without a journal line.
    const std::vector<Case> cases = {
        {"elem", "call transmat_elem(T, 'AA', 'B', 'prob', p, rc);", 2, {{"p", kP25[2]}, {"rc", 0}}, {}},
        {"num", "call transmat_elem(T, 2.9, 3, 'PROB', p);", 1, {{"p", kP25[6]}}, {}},
        {"half", "call transmat_elem(T, 'a', 'd', 'Probability', p);", 3, {{"p", kP50[7]}}, {}},
        {"row0", "call transmat_elem(T, 0, 1, 'PROB', p, rc);", 1, {{"p", kMiss}, {"rc", 1}},
         {{L"The row argument (second) to TRANSMAT_ELEM matrix 'T' is not found or is out-of-range (passed:0, range:1-4).", 1}}},
        {"row5", "call transmat_elem(T, 5, 1, 'PROB', p, rc);", 1, {{"p", kMiss}, {"rc", 1}}, {{L"(passed:5, range:1-4)", 1}}},
        {"col", "call transmat_elem(T, 1, 'ZZ', 'PROB', p, rc);", 1, {{"p", kMiss}, {"rc", 1}},
         {{L"The column argument (third) to TRANSMAT_ELEM matrix 'T' is not found or is out-of-range (passed:0, range:1-4).", 1}}},
        {"rowmiss", "x = .; call transmat_elem(T, x, 1, 'PROB', p, rc);", 1, {{"p", kMiss}, {"rc", 1}},
         {{L"The row argument (second) to TRANSMAT_ELEM (x) is MISSING.", 1}}},
        {"ident", "call transmat_elem(T, ., ., 'THRESH', m);", 0,
         {{"m[0]", 999999}, {"m[1]", -999999}, {"m[4]", 999999}, {"m[5]", 999999}, {"m[6]", -999999}, {"m[15]", 999999}}, {}},
        {"identp", "call transmat_elem(T, 2, ., 'PROB', r4);", 0, {{"r4[0]", 0}, {"r4[1]", 1}, {"r4[2]", 0}}, {}},
        {"row", "call transmat_elem(T, 'B', ., 'PROB', r4);", 2,
         {{"r4[0]", kP25[8]}, {"r4[1]", kP25[9]}, {"r4[3]", kP25[11]}}, {}},
        {"column", "call transmat_elem(T, ., 'D', 'PROB', c4);", 3,
         {{"c4[0]", kP50[3]}, {"c4[2]", kP50[11]}, {"c4[3]", 1}}, {}},
        {"whole", "call transmat_elem(T, ., ., 'PROB', m);", 1, {{"m[5]", kP25[5]}, {"m[14]", 0}}, {}},
        {"beyond", "call transmat_elem(T, 1, 1, 'PROB', p, rc);", 4, {{"p", kMiss}, {"rc", 1}}, {{L"TRANSMAT_ELEM", 0}}},
        {"thresh", "ty = 'thresh'; call transmat_elem(T, 'AA', ., ty, r4);", 1,
         {{"r4[0]", 999999}, {"r4[1]", 0.10}, {"r4[2]", 0.05}, {"r4[3]", 0.01}}, {}, 1e-12},
        {"badtype", "ty = 'xyz'; call transmat_elem(T, 1, 1, ty, p, rc);", 1, {{"p", kMiss}, {"rc", 1}},
         {{L"The type argument (fourth) to the function TRANSMAT_ELEM must be PROB, THRESH or NON_NORMALIZED.", 1}}},
        {"gen", "call transmat_elem(G, ., ., 'PROB', two);", 1,
         {{"two[0]", g25[0]}, {"two[1]", g25[1]}, {"two[2]", g25[2]}, {"two[3]", g25[3]}}, {}, 1e-12},
        {"gen3", "call transmat_elem(G, 'V', 'U', 'PROB', p);", 3, {{"p", g50[2]}}, {}, 1e-12},
        {"power", "call transmat_elem(I, ., ., 'PROB', two);", 2,
         {{"two[0]", m3[0]}, {"two[1]", m3[1]}, {"two[2]", m3[2]}, {"two[3]", m3[3]}}, {}, 1e-15},
        {"power6", "call transmat_elem(I, 1, 2, 'PROB', p);", 3, {{"p", m6[1]}}, {}, 1e-15},
    };
    // All cases become methods of one program, so each has a call site of its own with its own
    // contexts and message counters.
    std::string prog = kDecls;
    for (const Case& c : cases) prog += std::string("method ") + c.name + "; " + c.body + " endmethod;";
    program(prog);
    runCases(cases, kSlots);
}

TEST_F(Tmx, HorizonLabelsLengthsScenariosAndComputedMatrices) {
    qovt::TmxDataDesc g = matrix(L"G", 5, kYear, {"U", "V"});
    g.matrix = {-0.2, 0.2, 0.3, -0.3};
    qovt::TmxDataDesc gc = matrix(L"GC", 5, kYear, {"U", "V"});
    gc.matrix = {-0.2, 0.2, 0.3, -0.3};
    // A cumulative matrix is priced from time 0 to each horizon: 3, 6 and 12 months give 0.25, 0.5
    // and 1 year. G, on the steps between horizons, has 0.25 twice and 0.5, hence only two labels.
    gc.cumulative = 1;
    qovt::TmxDataDesc iy = matrix(L"IY", 4, kYear, {"U", "V"});
    iy.matrix = kM;
    qovt::TmxDataDesc ap = matrix(L"AP", 4, kYear, {"X", "Y", "Z"});
    // The determinant is 0.2 * 0.1 - 0.8 * 0.5 = -0.38. The exponential of a real matrix has a
    // positive determinant, so this one has no real logarithm and must take the fallback.
    ap.matrix = {0.2, 0.8, 0, 0.5, 0.1, 0.4, 0, 0, 1};
    qovt::TmxDataDesc bad = matrix(L"BAD", 5, kYear, {"U", "V"});
    // Not a generator: the first row adds up to 1 instead of 0 and has a positive diagonal. It is
    // accepted on import and fails only when a horizon's matrix is computed.
    bad.matrix = {0.5, 0.5, 0, 0};
    qovt::TmxDataDesc t2 = matrix(L"T2", 1, kYear, {"U", "V"});
    t2.form = 2;
    // A whole length is labelled without decimals and other lengths of this type with two, so 2.5
    // years has to be stored as 2.50_YEAR to be found.
    t2.horizons = {{"2_YEAR", {0.6, 0.4, 0.3, 0.7}}, {"2.50_YEAR", {0.5, 0.5, 0.4, 0.6}}};
    importAll({g, gc, iy, ap, bad, t2});
    program("array two[4]; array p3[9];"
            "method half; call transmat_elem(IY, ., ., 'PROB', two); endmethod;"
            "method approx; call transmat_elem(AP, ., ., 'PROB', p3); endmethod;"
            "method fails; call transmat_elem(BAD, 1, 1, 'PROB', p, rc); endmethod;"
            "method scen; call transmat_elem(T2, 1, 1, 'PROB', p, rc); endmethod;");
    EXPECT_EQ(labels("G"), (std::vector<std::wstring>{L"0.2500_YEAR", L"0.5000_YEAR"}));
    EXPECT_EQ(labels("GC"), (std::vector<std::wstring>{L"0.2500_YEAR", L"0.5000_YEAR", L"1_YEAR"}));

    /* The logarithm of the one-period matrix (its series stops at terms of 1e-6): P(0.5) squared and P(0.25) to the fourth give it back. */
    for (int32_t slot = 0; slot < 2; ++slot)
        for (double time : {3.0, 1.0}) {
            setNum("SimulationTime", slot, time);
            ASSERT_EQ(runNamed("half", slot), QOV_OK);
            M2 p = {element("two", 0, slot), element("two", 1, slot), element("two", 2, slot), element("two", 3, slot)};
            M2 back = time == 3.0 ? mul(p, p) : power(p, 4);
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[i], kM[i], 1e-6) << "time " << time << " element " << i;
        }

    /* A logarithm that fails falls back to the approximation: a row with a diagonal of 1 stays absorbing. */
    setNum("SimulationTime", 0, 3);
    ASSERT_EQ(runNamed("approx", 0), QOV_OK);
    EXPECT_EQ(element("p3", 6, 0), 0.0);
    EXPECT_EQ(element("p3", 7, 0), 0.0);
    EXPECT_EQ(element("p3", 8, 0), 1.0);
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(element("p3", r * 3, 0) + element("p3", r * 3 + 1, 0) + element("p3", r * 3 + 2, 0), 1.0, 1e-12);

    /* A failed computation is journaled and fails once; later requests of the slot give its missing values. */
    for (int32_t round = 0; round < 3; ++round) {
        setNum("SimulationTime", 1, 1);
        size_t before = slotLines(1).size();
        ASSERT_EQ(runNamed("fails", 1), QOV_OK);
        EXPECT_TRUE(std::isnan(num("p", 1)));
        // The return code reports the failed computation only once, while the value stays missing.
        // A program that tests rc alone would take the later missing values for results.
        EXPECT_EQ(num("rc", 1), round == 0 ? 1.0 : 0.0) << round;
        std::vector<std::wstring> all = slotLines(1);
        std::vector<std::wstring> mine(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(count(mine, L"An error occurred in matrix exponentiation while computing transition probabilities."),
                  round == 0 ? 1u : 0u);
    }

    /* Stress scenarios bring their own horizons: 24 and 30 months are 2 and 2.5 years; a first column at horizon 0. */
    struct Scen { std::vector<int32_t> horizons; bool zero; double time; double p; const wchar_t* line; };
    // The scenario's horizons are steps too: 24 and 54 give 24 and 54 - 24 = 30 months, which is 2
    // and 2.5 years. In the list 0, 24 the leading 0 is not a horizon of its own, so time 1 prices
    // 24 - 0 months. A length of 1 year has no stored matrix, and the last entry runs past the end
    // of its list.
    const Scen scens[] = {
        {{24, 54}, false, 1, 0.6, nullptr},
        {{24, 54}, false, 2, 0.5, nullptr},
        {{0, 24}, true, 1, 0.6, nullptr},
        {{12}, false, 1, kMiss, L"A transition matrix for the requested horizon 1_YEAR cannot be found."},
        {{24}, false, 2, kMiss, nullptr},
    };
    for (const Scen& sc : scens) {
        // Replaces the previous scenario on slot 2 only. The method and its context stay the same,
        // so the horizon has to be worked out again for each scenario.
        scenario(2, sc.horizons, kMonth, sc.zero);
        setNum("SimulationTime", 2, sc.time);
        size_t before = slotLines(2).size();
        ASSERT_EQ(runNamed("scen", 2), QOV_OK);
        EXPECT_TRUE(same(num("p", 2), sc.p)) << sc.horizons[0] << " at " << sc.time;
        EXPECT_EQ(num("rc", 2), sc.p == kMiss ? 1.0 : 0.0) << sc.horizons[0] << " at " << sc.time;
        std::vector<std::wstring> all = slotLines(2);
        if (sc.line != nullptr) {
            EXPECT_EQ(count(std::vector<std::wstring>(all.begin() + static_cast<long>(before), all.end()), sc.line), 1u);
        }
    }
}

/*
** A stress scenario added after the program was linked prices horizons
** the simulation never had: until slot 32 inserts them, a matrix computed
** from a generator or a one-period matrix has no entry for them; after
** it, each horizon's matrix on every slot. A second insertion of the same
** horizons adds nothing, and one without the matrix list fails.
*/
TEST_F(Tmx, AnAddedScenariosHorizonsAreFoundOnceSlotThirtyTwoInsertsThem) {
    typedef QovStatus (*InsertFn)(void**, CmpExecutor*, const int32_t*, const void*, const int32_t*, int32_t);
    standard();
    program("array two[4]; method g; call transmat_elem(G, ., ., 'PROB', two, rc); endmethod;"
            "method i; call transmat_elem(I, ., ., 'PROB', two, rc); endmethod;");
    /* 24 and 60 months: lengths of 2 and 3 years for G, 24 and 36 monthly periods for I */
    const std::vector<int32_t> months = {24, 60};
    const M2 g2 = genExp(0.2, 0.3, 2), g3 = genExp(0.2, 0.3, 3), i24 = power(kM, 24), i36 = power(kM, 36);
    struct Want { const char* method; double time; const M2* m; const wchar_t* missing; };
    const Want wants[] = {
        {"g", 1, &g2, L"A transition matrix for the requested horizon 2_YEAR cannot be found."},
        {"g", 2, &g3, L"A transition matrix for the requested horizon 3_YEAR cannot be found."},
        {"i", 1, &i24, L"A transition matrix for the requested horizon 24_MONTH cannot be found."},
        {"i", 2, &i36, L"A transition matrix for the requested horizon 36_MONTH cannot be found."},
    };
    auto runAll = [&](bool inserted) {
        // The insertion below is made with a scenario of slot 0. Running on two other slots shows
        // that the new entries serve every slot and not just the inserting one.
        for (int32_t slot : {1, 3}) {
            scenario(slot, months, kMonth, false);
            for (const Want& w : wants) {
                SCOPED_TRACE(std::string(w.method) + " at " + std::to_string(w.time) + " on slot " + std::to_string(slot));
                setNum("SimulationTime", slot, w.time);
                const size_t before = slotLines(slot).size();
                ASSERT_EQ(runNamed(w.method, slot), QOV_OK);
                std::vector<std::wstring> all = slotLines(slot);
                std::vector<std::wstring> mine(all.begin() + static_cast<long>(before), all.end());
                EXPECT_EQ(num("rc", slot), inserted ? 0.0 : 1.0);
                EXPECT_EQ(count(mine, w.missing), inserted ? 0u : 1u);
                for (int e = 0; e < 4; ++e)
                    EXPECT_TRUE(same(element("two", e, slot), inserted ? (*w.m)[e] : kMiss, 1e-9)) << "element " << e;
            }
        }
    };
    // Running before the insertion is part of the test: the failed lookups must leave nothing
    // behind that would keep the same call sites from finding the matrices later.
    runAll(false);
    StressScenario* sc = scenario(0, months, kMonth, false);
    auto insert = rt<InsertFn>(QRI_INSERTTMXHORIZONS);
    ASSERT_NE(insert, nullptr);
    // The second round repeats the same horizons; the labels and the cache count below would show
    // any entry made twice.
    for (int round = 0; round < 2; ++round)
        ASSERT_EQ(insert(runtime(), x, sc->interval, nullptr, sc->horizons, sc->rows), QOV_OK) << round;
    EXPECT_EQ(labels("G"), (std::vector<std::wstring>{L"0.2500_YEAR", L"0.5000_YEAR", L"2_YEAR", L"3_YEAR"}));
    EXPECT_EQ(labels("I"), (std::vector<std::wstring>{L"3_MONTH", L"6_MONTH", L"24_MONTH", L"36_MONTH"}));
    // Counts the records in the executor's binding, which are separate from the matrix's own list
    // of labels. The two are expected to grow together: two entries from the simulation and two
    // from the scenario.
    int32_t caches = 0;
    for (TmxHorizonCache* h = static_cast<TmxBinding*>(x->tmxEntries)[set("G")->index].caches; h != nullptr; h = h->next)
        ++caches;
    EXPECT_EQ(caches, 4) << "one cache per horizon, however often the scenario is inserted";
    runAll(true);
    void* list = runtime()[QRI_GETTMXLIST];
    // The matrix list is taken out of the runtime's table for one call and put back afterwards.
    // The check between uses EXPECT, because an ASSERT that failed would leave the test before the
    // entry is restored.
    runtime()[QRI_GETTMXLIST] = nullptr;
    EXPECT_EQ(insert(runtime(), x, sc->interval, nullptr, sc->horizons, sc->rows), QOV_S_BADARG);
    runtime()[QRI_GETTMXLIST] = list;
}

TEST_F(Tmx, StoredMatricesAreValidatedWhenSlotZeroIsLinked) {
    // The status tells the kinds apart: 0 valid, 1 a missing value, 2 a row that rises. Equal
    // neighbours such as 1.2 and 1.2 are allowed; 0.5 followed by 0.7 is not.
    struct Case { std::vector<double> row; QovStatus status; const wchar_t* line; };
    const Case cases[] = {
        {{999999, 1.2, 1.2, -999999}, 0, nullptr},
        {{999999, 0.5, 0.7, -999999}, 2, L"Row values are not descending in the transition threshold matrix."},
        {{999999, std::nan(""), 0.7, -999999}, 1, L"A missing value was found in the transition threshold matrix."},
    };
    for (const Case& c : cases) {
        // Each case imports a different matrix under the same name, so the fixture is taken down
        // and set up again by hand to start from a new instance.
        TearDown();
        SetUp();
        qovt::TmxDataDesc th = matrix(L"TH", 2, kYear, {"S1", "S2", "S3", "S4"});
        th.form = 3;
        std::vector<double> all(16, 0);
        // Only the third row holds the case's values and the other rows are valid, so the check
        // has to go past the first row to find the fault.
        for (int r = 0; r < 4; ++r)
            for (int j = 0; j < 4; ++j) all[r * 4 + j] = r == 2 ? c.row[j] : (j == 0 ? 999999 : j == 3 ? -999999 : 0);
        th.horizons = {{"1_YEAR", all}};
        importAll({th});
        ASSERT_EQ(make(2, CMPE_KIND_PRICING), QOV_OK);
        ASSERT_EQ(rt<RegisterFn>(QRI_REGISTERVARSCMP)(runtime(), x, 0, 1), QOV_OK);
        ASSERT_EQ(compile("method q; x = 1; endmethod;"), QOV_OK);
        // Slot 1 is linked first on purpose: it reports success even for a matrix that slot 0 then
        // refuses.
        EXPECT_EQ(rt<LinkFn>(QRI_LINKSYMBOLSPRC)(runtime(), x, exec(1), 1, 1), QOV_OK) << "only slot 0 validates";
        EXPECT_EQ(rt<LinkFn>(QRI_LINKSYMBOLSPRC)(runtime(), x, exec(0), 1, 1), c.status);
        if (c.line != nullptr) {
            EXPECT_EQ(count(slotLines(0), c.line), 1u);
        }
    }
}

TEST_F(Tmx, RatingsMoveByThresholdBandsOnFourSlots) {
    standard();
    // The value is placed in the bands of TH: 1.2 and 1.0 give state 1, 0.3 state 2, -0.7 state 3
    // and -1000000 state 4. At time 0, or with horizon 0, the current rating is returned whatever
    // the value is. A horizon of 6 overrides the SimulationTime, 5 matches nothing and gives a
    // missing rating, and -1 falls back to the current horizon. "names" must stay last, since its
    // results at time 0 are read after the table has run.
    const std::vector<Case> cases = {
        {"v12", "call get_rating(TH, 'S2', 1.2, ., r);", 1, {{"r", 1}}, {}},
        {"v10", "call get_rating(TH, 's2', 1.0, ., r);", 2, {{"r", 1}}, {}},
        {"v03", "call get_rating(TH, 2, 0.3, ., r);", 3, {{"r", 2}}, {}},
        {"v07", "call get_rating(TH, 4, -0.7, ., r);", 1, {{"r", 3}}, {}},
        {"vlow", "call get_rating(TH, 1, -1000000, ., r);", 1, {{"r", 4}}, {}},
        {"unknown", "r = 7; call get_rating(TH, 'ZZ', 0.3, ., r);", 1, {{"r", kMiss}},
         {{L"The current rating argument (second) to the GET_RATING function for matrix 'TH' is not found or is "
           L"out-of-range (passed:0, range:1-4).", 1}}},
        {"base", "call get_rating(TH, 'S3', 5, ., r);", 0, {{"r", 3}}, {}},
        {"h0", "call get_rating(TH, 'S3', 1.2, 0, r);", 2, {{"r", 3}}, {}},
        {"h6", "call get_rating(TH, 'S3', 1.2, 6, r);", 0, {{"r", 1}}, {}},
        {"h5", "call get_rating(TH, 'S3', 1.2, 5, r);", 2, {{"r", kMiss}},
         {{L"The GET_RATING function was passed an invalid horizon (5).", 1}}},
        {"hneg", "call get_rating(TH, 'S3', 0.3, -1, r);", 2, {{"r", 2}},
         {{L"The horizon specified for a transition matrix cannot be negative. Defaulting to the current horizon.", 1}}},
        {"vmiss", "v = .; call get_rating(TH, 1, v, ., r);", 1, {{"r", kMiss}},
         {{L"The value argument (third) to the GET_RATING function must not be missing.", 1}}},
        {"beyond", "call get_rating(TH, 1, 0.3, ., r);", 4, {{"r", kMiss}}, {}},
        {"names", "call get_rating(TH, 1, 0.3, ., res); call get_rating(TH, 's4', 9, ., cur);"
                  "call get_rating(TH, 2, 9, ., ty);", 0, {}, {}},
    };
    std::string prog = kDecls;
    for (const Case& c : cases) prog += std::string("method ") + c.name + "; " + c.body + " endmethod;";
    prog += "method moved; call get_rating(TH, 1, 0.3, ., res); endmethod;";
    program(prog);
    runCases(cases, kSlots);
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        // The type of the result variable decides what comes back: a numeric one gets the state
        // number, a character one the state name, even when the current rating was passed as a
        // number.
        EXPECT_EQ(text("res", slot), "S1") << "at SimulationTime 0 the current rating stays";
        EXPECT_EQ(text("cur", slot), "s4") << "a character current rating as given";
        EXPECT_EQ(text("ty", slot), "S2");
        setNum("SimulationTime", slot, 1);
        ASSERT_EQ(runNamed("moved", slot), QOV_OK);
        EXPECT_EQ(text("res", slot), "S2");
    }
}

TEST_F(Tmx, DynamicMatricesAreWrittenBySetTransitionAndBuiltPerState) {
    standard();
    // DY's array holds the nine probabilities first and the nine thresholds after them. "fill"
    // writes a whole probability matrix and then sets the first threshold to missing, so that the
    // threshold half has to be made from the probabilities.
    program("array m9[9]; length ty $ 8;"
            "method setp; call set_transition(DY, 2, 3, 'PROB', 1.5); endmethod;"
            "method sett; call set_transition(DY, 'b', 'D', 'THRESH', 1.5); endmethod;"
            "method fill; do ii = 1 to 3; do jj = 1 to 3; call set_transition(DY, ii, jj, 'PROB', p[(ii - 1) * 3 + jj]);"
            " end; end; call set_transition(DY, 1, 1, 'THRESH', .); endmethod;"
            "method th; call transmat_elem(DY, ., ., 'THRESH', m9, rc); endmethod;"
            "method pr; call transmat_elem(DY, 'B', 'D', 'PROB', p1, rc1); endmethod;"
            "method rate; call get_rating(DY, 'A', 0.05, 2, r); endmethod;"
            "method many; do ii = 1 to 45; call set_transition(DY, 1, 1, 'PROB', -1); end; endmethod;"
            "method badkey; call set_transition(DY, 4, 1, 'PROB', 0.5); call set_transition(DY, 1, 'Q', 'PROB', 0.5);"
            " ty = 'non_normalized'; call set_transition(DY, 1, 1, ty, 0.5); endmethod;"
            "array p[9];");
    const int64_t n = 3;
    ASSERT_EQ(runNamed("setp", 0), QOV_OK);
    // Row 2, column 3 of three states is element 1 * 3 + 2 = 5. The 1.5 passed was cut to 1.
    EXPECT_EQ(element("DY", 1 * n + 2, 0), 1.0);
    EXPECT_EQ(count(slotLines(0), L"The value for the fifth argument to the function SET_TRANSITION was greater than one "
                                  L"when the fourth argument was PROBABILITY. One will be used instead."), 1u);
    ASSERT_EQ(runNamed("sett", 0), QOV_OK);
    // The thresholds start at n * n = 9, so the same transition is element 9 + 3 + 2 = 14. A
    // threshold is no probability and keeps its 1.5.
    EXPECT_EQ(element("DY", n * n + 1 * n + 2, 0), 1.5);
    ASSERT_EQ(runNamed("badkey", 0), QOV_OK);
    EXPECT_EQ(count(slotLines(0), L"The row argument (second) to TRANSMAT_ELEM matrix 'DY' is not found or is out-of-range (passed:4, range:1-3)."), 1u);
    EXPECT_EQ(count(slotLines(0), L"The column argument (third) to TRANSMAT_ELEM matrix 'DY' is not found or is out-of-range (passed:0, range:1-3)."), 1u);
    EXPECT_EQ(count(slotLines(0), L"If the type argument (fourth) to the function SET_TRANSITION is NON_NORMALIZED"), 1u);

    struct State {
        double stateNumber;
        std::vector<double> p;
        std::vector<double> thresholds;  /* empty: the request fails */
        const wchar_t* line;
    };
    // Each state tries one limit. In state 2, -1e-9 counts as zero without a message, while -1e-7
    // in state 4 is corrected with one. The last row of state 3 adds up to 1.002 and the request
    // fails; the 1.0005 in state 5 does not make it fail. The thresholds follow from reverse sums:
    // row 0.1, 0.8, 0.1 gives 1, 0.9, 0.1, with the 1 written as 999999.
    const State states[] = {
        {1, {0.9, 0.1, 0, 0.1, 0.8, 0.1, 0, 0, 1}, {999999, 0.1, -999999, 999999, 0.9, 0.1, 999999, 999999, 999999}, nullptr},
        {2, {0.9, 0.1, -1e-9, 0.1, 0.8, 0.1, 0, 0, 1}, {999999, 0.1, -999999, 999999, 0.9, 0.1, 999999, 999999, 999999}, nullptr},
        {3, {0.9, 0.1, 0, 0.1, 0.8, 0.1, 0, 0.002, 1}, {},
         L"An error occurred in the matrix power while computing transition probabilities."},
        {4, {0.9, 0.1, -1e-7, 0.1, 0.8, 0.1, 0, 0, 1}, {999999, 0.1, -999999, 999999, 0.9, 0.1, 999999, 999999, 999999},
         L"was missing or negative when the fourth argument was PROBABILITY. Zero will be used instead."},
        {5, {0.9, 0.1, 0, 0.1, 0.8, 0.1, 0, 0, 1.0005}, {999999, 0.1, -999999, 999999, 0.9, 0.1, 999999, 999999, 999999}, nullptr},
    };
    // Slot 0 is left out because the calls above have already written single elements and journal
    // lines there.
    for (int32_t slot = 1; slot < kSlots; ++slot)
        for (const State& st : states) {
            for (int64_t i = 0; i < 9; ++i) *api->arrayElement(api->findSymbol(x->compiler, "p", 1, nullptr), exec(slot), i) = st.p[static_cast<size_t>(i)];
            setNum("SimulationTime", slot, 1);
            // The missing half is made again only when the state number changes. Without a new
            // number the thresholds of the previous state would stay in use.
            setNum("StateNumber", slot, st.stateNumber);
            size_t before = slotLines(slot).size();
            ASSERT_EQ(runNamed("fill", slot), QOV_OK);
            ASSERT_EQ(runNamed("th", slot), QOV_OK);
            EXPECT_EQ(num("rc", slot), st.thresholds.empty() ? 1.0 : 0.0) << st.stateNumber;
            for (int64_t i = 0; i < 9; ++i)
                EXPECT_TRUE(same(element("m9", i, slot), st.thresholds.empty() ? kMiss : st.thresholds[static_cast<size_t>(i)], 1e-12))
                    << "state " << st.stateNumber << " element " << i;
            std::vector<std::wstring> all = slotLines(slot);
            if (st.line != nullptr) {
                EXPECT_EQ(count(std::vector<std::wstring>(all.begin() + static_cast<long>(before), all.end()), st.line), 1u);
            }
            ASSERT_EQ(runNamed("pr", slot), QOV_OK);
            EXPECT_EQ(num("p1", slot), 0.1);
            // From A the thresholds are 999999, 0.1 and -999999; 0.05 lies below 0.1, so the
            // rating is state 2. State 3 has no thresholds and is passed over.
            if (!st.thresholds.empty()) {
                ASSERT_EQ(runNamed("rate", slot), QOV_OK);
                EXPECT_EQ(num("r", slot), 2.0);
            }
        }
    // "rate" ran for four of the five states on this slot. Its horizon argument of 2 is ignored
    // each time, with one message per call.
    EXPECT_EQ(count(slotLines(1), L"The horizon argument (third) to the GET_RATING function called on the transition "
                                  L"matrix 'DY' is not applied to dynamic transition matrices."), 4u);

    /* Corrections are journaled 40 times per slot and call site, then once more, then not at all. */
    const size_t before[2] = {slotLines(2).size(), slotLines(3).size()};
    // Two slots run the same call site at the same time, each with its own counter. The thread is
    // joined before the journals are read.
    std::thread other([&] { EXPECT_EQ(runNamed("many", 2), QOV_OK); });
    EXPECT_EQ(runNamed("many", 3), QOV_OK);
    other.join();
    for (int32_t slot : {2, 3}) {
        std::vector<std::wstring> all = slotLines(slot);
        std::vector<std::wstring> mine(all.begin() + static_cast<long>(before[slot - 2]), all.end());
        // Of the 45 corrections on each slot 41 are written, followed by a single closing line.
        // The value is still corrected after the messages have stopped.
        EXPECT_EQ(count(mine, L"was missing or negative when the fourth argument was PROBABILITY. Zero will be used instead."), 41u);
        EXPECT_EQ(count(mine, L"The system will write no further messages concerning this data."), 1u);
        EXPECT_EQ(element("DY", 0, slot), 0.0);
    }
}

TEST_F(Tmx, CountedMessagesStopAfterFortyOnePerSlot) {
    standard();
    // The first call site fails 50 times on purpose. The second has a context of its own and must
    // still give its value and a return code of 0.
    program("method many; do ii = 1 to 50; call transmat_elem(T, 0, 1, 'PROB', p, rc); end;"
            " call transmat_elem(T, 1, 1, 'PROB', q, rc2); endmethod;", 2);
    // At time 0 the call would take the identity and not the stored matrix, so q would not show
    // kP25.
    for (int32_t slot = 0; slot < 2; ++slot) setNum("SimulationTime", slot, 1);
    std::thread other([&] { EXPECT_EQ(runNamed("many", 1), QOV_OK); });
    EXPECT_EQ(runNamed("many", 0), QOV_OK);
    other.join();
    for (int32_t slot = 0; slot < 2; ++slot) {
        // A counter that starts at 0 and writes while it is at most kCountLimit (40) lets counts 0
        // to 40 through, which makes 41 lines for 50 failures.
        EXPECT_EQ(count(slotLines(slot), L"The row argument (second) to TRANSMAT_ELEM matrix 'T'"), 41u) << slot;
        EXPECT_EQ(num("rc", slot), 1.0);
        EXPECT_EQ(num("q", slot), kP25[0]);
        EXPECT_EQ(num("rc2", slot), 0.0);
    }
}

/* A MODEL matrix of four states whose rows the models of the instrument type BOND give. */
class TmxModels : public Tmx {
protected:
    void SetUp() override {
        Tmx::SetUp();
        auto model = [](const char* method, const char* from, const char* to, const char* m) {
            return qovt::ModelDesc{method, std::string(method) + "R", from, to, 0, "", m};
        };
        qovt::TmxDataDesc m4 = matrix(L"M4", 6, kYear, {"S1", "S2", "S3", "S4"}), mn = matrix(L"MN", 6, kYear, {"X", "Y"});
        m4.form = mn.form = 0;
        // Transitions without an assignment (S2 to S4, S3 to S4, S4 to S3 and S4 to S4) count as
        // 0. NOMETHOD names a method that the program does not define, to exercise the message for
        // it.
        importAll({m4, mn},
                  {model("F03", "S1", "S1", "M4"), model("F02", "S1", "S2", "M4"), model("V2", "S1", "S3", "M4"),
                   model("V6", "S1", "S4", "M4"), model("F07", "S2", "S1", "M4"), model("F05", "S2", "S2", "M4"),
                   model("V1", "S2", "S3", "M4"), model("V2", "S3", "S1", "M4"), model("V2", "S3", "S2", "M4"),
                   model("V4", "S3", "S3", "M4"), model("F04", "S4", "S1", "M4"), model("NEG6", "X", "X", "MN"),
                   model("V1", "X", "Y", "MN"), model("NEG9", "Y", "X", "MN"), model("V1", "Y", "Y", "MN"),
                   model("NOMETHOD", "S4", "S2", "M4")});
    }
    // To be called after program(), because the symbol and the compiled methods must exist.
    // InstType is set on a slot before the instrument is initialised there, since the assignments
    // are found through the current type.
    void link(int32_t slots) {
        x->sysVars[CMPE_SV_INSTTYPE] = api->findSymbol(x->compiler, "InstType", 8, nullptr);
        for (int32_t s = 0; s < slots; ++s) {
            api->assignText(api->charValue(x->sysVars[CMPE_SV_INSTTYPE], exec(s)), "BOND", 4);
            ASSERT_EQ(rt<InitFn>(QRI_INSTRUMENTINIT)(runtime(), x, s, 3), QOV_OK);
        }
        InstType* t = slot<CurrentTypeFn>(RSKU_GETCURRENTINSTTYPE)(inst, x, 0, nullptr);
        ASSERT_NE(t, nullptr);
        // The method pointers are set once, on the assignment list of the instrument type found
        // through slot 0. Models run on the other slots use the same list.
        for (ModelAssignment* a = t->modelHead; a != nullptr; a = a->next) {
            std::string name = a->modelMethod;
            for (char& ch : name) ch = static_cast<char>(tolower(ch));
            specs.push_back(spec(name.c_str(), 17));
            // A method that was not compiled leaves its assignment without a pointer, which is the
            // state that NOMETHOD is meant to show.
            if (specs.back().compiled != nullptr) a->modelMethodPtr = &specs.back();
        }
    }
};

// The digits name the result: the f methods return a fixed probability (0.3, 0.7) and set is_prob,
// the v methods return a weight for sharing what is left. The v methods do not touch is_prob, so
// the expected rows hold only if the flag of an f method run before them does not carry over.
// "runs" counts the model calls.
const char* kModelMethods =
    "length insttype $ 8; _model_.result = 0; _model_.is_prob = 0; runs = 0;"
    "method f03; runs = runs + 1; _model_.result = 0.3; _model_.is_prob = 1; endmethod;"
    "method f02; runs = runs + 1; _model_.result = 0.2; _model_.is_prob = 1; endmethod;"
    "method f07; runs = runs + 1; _model_.result = 0.7; _model_.is_prob = 1; endmethod;"
    "method f05; runs = runs + 1; _model_.result = 0.5; _model_.is_prob = 1; endmethod;"
    "method f04; runs = runs + 1; _model_.result = 0.4; _model_.is_prob = 1; endmethod;"
    "method v1; runs = runs + 1; _model_.result = 1; endmethod;"
    "method v2; runs = runs + 1; _model_.result = 2; endmethod;"
    "method v4; runs = runs + 1; _model_.result = 4; endmethod;"
    "method v6; runs = runs + 1; _model_.result = 6; endmethod;"
    "method neg6; runs = runs + 1; _model_.result = -1e-6; endmethod;"
    "method neg9; runs = runs + 1; _model_.result = -1e-9; endmethod;";

TEST_F(TmxModels, RowsAreBuiltByModelsAndNormalizedOnFourSlots) {
    // In row S1 the fixed 0.3 and 0.2 leave 0.5, shared 2 to 6 as 0.125 and 0.375. In row S2 the
    // fixed 0.7 and 0.5 exceed 0.999 and are scaled by 0.999 / 1.2 to 0.58275 and 0.41625, leaving
    // 0.001. One normalised element needs its whole row (4 runs), a column needs every assigned
    // model (4 + 3 + 3 + 1 = 11). A negative result beyond the tolerance returns the row as the
    // models gave it, with rc 0. Model rows are built at time 0 as well.
    const std::vector<Case> cases = {
        {"row1", "runs = 0; call transmat_elem(M4, 'S1', ., 'PROB', r4);", 1,
         {{"r4[0]", 0.3}, {"r4[1]", 0.2}, {"r4[2]", 0.125}, {"r4[3]", 0.375}, {"runs", 4}}, {}, 1e-15},
        {"row2", "call transmat_elem(M4, 'S2', ., 'PROB', r4);", 1,
         {{"r4[0]", 0.58275}, {"r4[1]", 0.41625}, {"r4[2]", 0.001}, {"r4[3]", 0}}, {}, 1e-15},
        {"row3", "call transmat_elem(M4, 3, ., 'PROB', r4);", 0, {{"r4[0]", 0.25}, {"r4[1]", 0.25}, {"r4[2]", 0.5}, {"r4[3]", 0}}, {}},
        {"row4", "call transmat_elem(M4, 'S4', ., 'PROB', r4);", 1, {{"r4[0]", 1}, {"r4[1]", 0}, {"r4[3]", 0}},
         {{L"The TRANSMAT_ELEM function could not find the method 'NOMETHOD' for the model 'NOMETHODR'.", 1}}},
        {"raw", "call transmat_elem(M4, 'S1', ., 'NON_NORMALIZED', r4);", 1,
         {{"r4[0]", 0.3}, {"r4[1]", 0.2}, {"r4[2]", 2}, {"r4[3]", 6}}, {}},
        {"elem", "runs = 0; call transmat_elem(M4, 'S1', 'S4', 'prob', p);", 1, {{"p", 0.375}, {"runs", 4}}, {}, 1e-15},
        {"column", "runs = 0; call transmat_elem(M4, ., 'S1', 'PROB', c4);", 1,
         {{"c4[0]", 0.3}, {"c4[1]", 0.58275}, {"c4[2]", 0.25}, {"c4[3]", 1}, {"runs", 11}}, {}, 1e-15},
        {"thresh", "ty = 'Thresh'; call transmat_elem(M4, 'S3', ., ty, r4);", 1,
         {{"r4[0]", 999999}, {"r4[1]", 0.75}, {"r4[2]", 0.5}, {"r4[3]", -999999}}, {}},
        {"neg", "call transmat_elem(MN, 'X', ., 'PROB', two, rc);", 1, {{"two[0]", -1e-6}, {"two[1]", 1}, {"rc", 0}},
         {{L"The model result for transition matrix 'MN' (InstType = 'BOND') with FROM_STATE 'X' and TO_STATE 'X' is negative.", 1}}},
        {"tiny", "call transmat_elem(MN, 'Y', ., 'PROB', two);", 1, {{"two[0]", 0}, {"two[1]", 1}}, {}},
        {"rating", "call get_rating(M4, 'S3', 0.6, ., r); call get_rating(M4, 'S3', 0.8, ., r2);", 0,
         {{"r", 2}, {"r2", 1}}, {}},
    };
    std::string prog = std::string(kDecls) + kModelMethods;
    for (const Case& c : cases) prog += std::string("method ") + c.name + "; " + c.body + " endmethod;";
    // A fatal failure inside program() would otherwise return here, and the linking below would go
    // on without a compiled program.
    ASSERT_NO_FATAL_FAILURE(program(prog));
    link(kSlots);
    runCases(cases, kSlots);
}

TEST_F(Tmx, BalancesAccumulatePerSlotAndStressScenario) {
    standard();
    // k has length 7 and k6 length 6, while '_PRIN_' has six characters. The text is accepted from
    // k6 and as a literal, but not from the longer variable.
    program("length k $ 7; length k6 $ 6;"
            "method add; call transmat_balance(MM, 'A', '_PRIN_', 100); call transmat_balance(MM, 1, 4, 100);"
            " k6 = '_prin_'; call transmat_balance(MM, k6, 'd', 5); endmethod;"
            "method seven; k = '_PRIN_'; call transmat_balance(MM, k, 1, 100); endmethod;"
            "method nothing; v = .; call transmat_balance(MM, 'A', 'B', v); endmethod;"
            "method prob; call transmat_balance(T, 1, 1, 100); endmethod;"
            "method range; call transmat_balance(MM, 5, 1, 100); r = .; call transmat_balance(MM, 1, r, 1); endmethod;");
    TmxSet* mm = set("MM");
    ASSERT_NE(mm->balanceTables, nullptr);
    // Three states and one extra index for _PRIN_, which is why the number 4 is valid and means
    // the same as '_PRIN_'. A block has 4 * 4 = 16 cells.
    const int64_t side = 4;
    // The table of a slot is a run of such blocks, one for each stress scenario: s is the
    // scenario's position minus 1, and r and c are 0-based.
    auto cell = [&](int32_t slot, int64_t s, int64_t r, int64_t c) {
        return mm->balanceTables[slot][(s * side + r) * side + c];
    };
    /* Slot 0 runs without a stress scenario: one block. */
    ASSERT_EQ(runNamed("add", 0), QOV_OK);
    EXPECT_EQ(mm->balanceSizes[0], 16);
    // The call by name and the call by number 4 hit the same cell, 100 + 100.
    EXPECT_EQ(cell(0, 0, 0, 3), 200.0);
    EXPECT_EQ(cell(0, 0, 3, 2), 5.0);
    ASSERT_EQ(runNamed("nothing", 0), QOV_OK);
    // A missing amount is left out. Adding it would turn the cell into a missing value for good.
    EXPECT_EQ(cell(0, 0, 0, 1), 0.0);
    ASSERT_EQ(runNamed("seven", 0), QOV_OK);
    ASSERT_EQ(runNamed("range", 0), QOV_OK);
    ASSERT_EQ(runNamed("prob", 0), QOV_OK);
    std::vector<std::wstring> lines = slotLines(0);
    EXPECT_EQ(count(lines, L"The row argument (second) to TRANSMAT_BALANCE matrix 'MM' is not found or is out-of-range (passed:0, range:1-4)."), 1u);
    EXPECT_EQ(count(lines, L"The row argument (second) to TRANSMAT_BALANCE matrix 'MM' is not found or is out-of-range (passed:5, range:1-4)."), 1u);
    EXPECT_EQ(count(lines, L"The column argument (third) to TRANSMAT_BALANCE (r) is MISSING."), 1u);
    EXPECT_EQ(count(lines, L"Only MODEL type transition matrices can be passed to the TRANSMAT_BALANCE function."), 1u);

    /*
    ** Slot 1 runs in a run of three stress scenarios: its base case (no
    ** scenario running) keeps nothing; the second scenario's first use makes
    ** three blocks and adds to block 1.
    */
    *reinterpret_cast<int32_t*>(&x->instance[QRI_W_SCENCOUNT]) = 3;
    StressScenario* s1 = scenario(1, {1}, kYear, false, 1);
    StressScenario* s2 = scenario(1, {1}, kYear, false, 2);
    StressScenario* s3 = scenario(1, {1}, kYear, false, 3);
    s1->next = s2;
    s2->next = s3;
    // Each call of scenario() has made its scenario current, so slot 1 is now on the third. Null
    // brings it back to the base case.
    rt<SetScenFn>(109)(x, nullptr, 1);
    ASSERT_EQ(runNamed("add", 1), QOV_OK);
    EXPECT_EQ(mm->balanceSizes[1], 0) << "the base case keeps no balances";
    rt<SetScenFn>(109)(x, s2, 1);
    ASSERT_EQ(runNamed("add", 1), QOV_OK);
    // 3 scenarios times 16 cells, all made at the first use, so that the third scenario finds its
    // block ready without losing the second one's sums.
    EXPECT_EQ(mm->balanceSizes[1], 48);
    EXPECT_EQ(cell(1, 1, 0, 3), 200.0);
    EXPECT_EQ(cell(1, 0, 0, 3), 0.0) << "the first scenario's block holds none of the base case's";
    rt<SetScenFn>(109)(x, s3, 1);
    ASSERT_EQ(runNamed("add", 1), QOV_OK);
    EXPECT_EQ(cell(1, 2, 0, 3), 200.0);
    EXPECT_EQ(cell(0, 0, 0, 3), 200.0) << "slot 0's table is its own";
}

TEST_F(Tmx, CompileTimeChecksRefuseBadCallSites) {
    struct Case { const char* body; const wchar_t* line; };
    // Each call differs from a valid one in a single argument, so that exactly one message can be
    // expected. The literal types are checked here already; the same faults in a variable show
    // only when the program runs.
    const Case cases[] = {
        {"call transmat_elem(T, 1, 1, 'PROB');", L"The TRANSMAT_ELEM function requires exactly five or six arguments"},
        {"call transmat_elem(T, 1, 1, 2, p);", L"The type argument (fourth) must be a character type."},
        {"call transmat_elem(T, 1, 1, 'PRO', p);", L"The type argument (fourth) to the function TRANSMAT_ELEM must be PROB, THRESH or NON_NORMALIZED."},
        {"call transmat_elem(T, 1, 1, 'NON_NORMALIZED', p);", L"If the type argument (fourth) to the function TRANSMAT_ELEM is NON_NORMALIZED"},
        {"length s $ 4; call transmat_elem(T, 1, 1, 'PROB', s);", L"The result argument (fifth) must be a numeric variable."},
        {"length s $ 4; call transmat_elem(T, 1, 1, 'PROB', p, s);", L"The sixth argument to TRANSMAT_ELEM (errcode) must be numeric."},
        {"call transmat_elem(T, 1, ., 'PROB', 3);", L"The array return argument '3' cannot be created for the TRANSMAT_ELEM function."},
        {"call get_rating(T, 1, 0.5, .);", L"The GET_RATING function requires exactly 5 arguments."},
        {"call get_rating(T, ., 0.5, ., r);", L"The current rating argument (second) to the GET_RATING function must be either character or nonmissing numeric."},
        {"length s $ 4; call get_rating(T, 1, s, ., r);", L"The value argument (third) to the GET_RATING function must be a numeric variable."},
        {"length s $ 4; call get_rating(T, 1, 1, s, r);", L"The horizon argument (fourth) to the GET_RATING function must be a numeric variable."},
        {"call get_rating(T, 1, 1, ., .);", L"The result argument (fifth) for the GET_RATING function must be either character or nonmissing numeric."},
        {"call set_transition(DY, 1, 1, 'PROB');", L"The SET_TRANSITION function requires exactly 5 arguments."},
        {"call set_transition(MM, 1, 1, 'PROB', 1);", L"The SET_TRANSITION function is not supported for transition matrices of type MODEL."},
        {"call set_transition(DY, ., 1, 'PROB', 1);", L"The row argument (second) to the SET_TRANSITION function ('.') must be either character or nonmissing numeric."},
        {"call set_transition(DY, 1, ., 'PROB', 1);", L"The column argument (third) to the SET_TRANSITION function ('.') must be"},
        {"call set_transition(DY, 1, 1, 1, 1);", L"The type argument (fourth) must be a character type."},
        {"call set_transition(DY, 1, 1, 'NON_NORMAL', 1);", L"If the type argument (fourth) to the function SET_TRANSITION is NON_NORMALIZED"},
        {"length s $ 4; call set_transition(DY, 1, 1, 'PROB', s);", L"The element argument (fifth) must be numeric."},
        {"call transmat_balance(MM, 1, 1);", L"The TRANSMAT_BALANCE function requires exactly 4 arguments."},
        {"call transmat_balance(MM, ., 1, 1);", L"The row argument (second) to TRANSMAT_BALANCE (.) must be either character or nonmissing numeric."},
        {"call transmat_balance(MM, 1, ., 1);", L"The column argument (third) to TRANSMAT_BALANCE (.) must be either character or nonmissing numeric."},
        {"length s $ 4; call transmat_balance(MM, 1, 1, s);", L"The balance argument (fourth) to TRANSMAT_BALANCE must be numeric."},
    };
    for (const Case& c : cases) {
        // A refused compile leaves its lines and symbols behind, so each case gets a new instance
        // and a new compiler.
        TearDown();
        SetUp();
        standard();
        ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
        x->sysVars[CMPE_SV_SIMTIME] = api->declareSymbol(x->compiler, "SimulationTime", 14, 'n', 'v');
        x->sysVars[CMPE_SV_STATENUMBER] = api->declareSymbol(x->compiler, "StateNumber", 11, 'n', 'v');
        ASSERT_EQ(rt<RegisterFn>(QRI_REGISTERVARSCMP)(runtime(), x, 0, 1), QOV_OK);
        size_t before = compileLines().size();
        // p and r are assigned first to make them known numeric variables; an undefined result
        // argument might otherwise be refused for another reason.
        EXPECT_NE(compile(std::string("method q; p = 0; r = 0; ") + c.body + " endmethod;"), QOV_OK) << c.body;
        std::vector<std::wstring> all = compileLines();
        EXPECT_EQ(count(std::vector<std::wstring>(all.begin() + static_cast<long>(before), all.end()), c.line), 1u)
            << c.body;
    }
    /* Without the system variables no context can be made. */
    TearDown();
    SetUp();
    standard();
    ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
    ASSERT_EQ(rt<RegisterFn>(QRI_REGISTERVARSCMP)(runtime(), x, 0, 1), QOV_OK);
    EXPECT_NE(compile("method q; call transmat_elem(T, 1, 1, 'PROB', p); endmethod;"), QOV_OK);
    EXPECT_EQ(count(compileLines(), L"The 'SimulationTime' variable cannot be found. Use of TRANSITION MATRICES require this variable."), 1u);
}

TEST_F(Tmx, ReferenceVariablesNameTheirMatrixPerSlot) {
    standard();
    DvxSymbol* ref = nullptr;
    RefVarSpec spec{};
    snprintf(spec.name, sizeof spec.name, "RATINGS.MATRIX");
    // The two slots name their matrices separately through resolvedName. The arrays are locals of
    // the test, so the links to them are good only while it runs.
    RefVarSlot slots[2]{};
    RefVarSlot* slotPtrs[2] = {&slots[0], &slots[1]};
    RefVarBinding binding{};
    binding.slots = slotPtrs;
    binding.slotCount = 2;
    spec.binding = &binding;
    RefArrayDesc descs[2]{};
    ASSERT_EQ(make(2, CMPE_KIND_PRICING), QOV_OK);
    x->sysVars[CMPE_SV_SIMTIME] = api->declareSymbol(x->compiler, "SimulationTime", 14, 'n', 'v');
    x->sysVars[CMPE_SV_STATENUMBER] = api->declareSymbol(x->compiler, "StateNumber", 11, 'n', 'v');
    ASSERT_EQ(rt<RegisterFn>(QRI_REGISTERVARSCMP)(runtime(), x, 0, 1), QOV_OK);
    ref = api->declareSymbol(x->compiler, "RATINGS.MATRIX", 14, 'n', 'm');
    ASSERT_NE(ref, nullptr);
    // Marks the symbol as one whose matrix is known only at run time, so the compiler has to
    // accept calls that it cannot check against a matrix.
    ASSERT_EQ(api->setRuntimeRef(ref), QOV_OK);
    ASSERT_EQ(compile("method q; call transmat_elem(ratings.matrix, 1, 1, 'PROB', p, rc); endmethod;"
                      "method raw; call transmat_elem(ratings.matrix, 1, 1, 'NON_NORMALIZED', p, rc); endmethod;"),
              QOV_OK);
    for (int32_t s = 0; s < 2; ++s) {
        ASSERT_EQ(rt<LinkFn>(QRI_LINKSYMBOLSPRC)(runtime(), x, exec(s), 1, 1), QOV_OK);
        // The link has to lead from the descriptor to the variable's spec, and from there to the
        // slot's entry with the name. Without the owner the name could not be reached.
        descs[s].owner = &spec;
        descs[s].kind[0] = 'r';
        descs[s].kind[1] = 't';
        ASSERT_EQ(api->setSlotLink(ref, exec(s), reinterpret_cast<DvxLink*>(&descs[s])), QOV_OK);
        setNum("SimulationTime", s, 1);
    }
    snprintf(slots[0].resolvedName, sizeof slots[0].resolvedName, "t");
    snprintf(slots[1].resolvedName, sizeof slots[1].resolvedName, "NOPE");
    // The second round tells the two outcomes apart: slot 0 uses the matrix it found before, while
    // slot 1 looks the name up again and writes its message a second time. Both names are compared
    // without case, "t" finding T.
    for (int32_t round = 0; round < 2; ++round) {
        ASSERT_EQ(runNamed("q", 0), QOV_OK);
        EXPECT_EQ(num("p", 0), kP25[0]);
        ASSERT_EQ(runNamed("q", 1), QOV_OK);
        EXPECT_TRUE(std::isnan(num("p", 1)));
        EXPECT_EQ(num("rc", 1), 1.0);
    }
    EXPECT_EQ(count(slotLines(1), L"The transition matrix for ratings.matrix cannot be found when matrix is NOPE."), 2u);
    /* A literal NON_NORMALIZED passes the check and fails without a message on a matrix that is not MODEL. */
    size_t before = slotLines(0).size();
    ASSERT_EQ(runNamed("raw", 0), QOV_OK);
    EXPECT_TRUE(std::isnan(num("p", 0)));
    EXPECT_EQ(num("rc", 0), 1.0);
    EXPECT_EQ(slotLines(0).size(), before);
    /* A new instrument clears the slot's cache: the name now resolves. */
    snprintf(slots[1].resolvedName, sizeof slots[1].resolvedName, "g");
    // Slot 0's name changes as well, but its matrix was found earlier and is kept, so the next
    // call still reads T. Only the instrument initialisation further down makes the slot look
    // again.
    snprintf(slots[0].resolvedName, sizeof slots[0].resolvedName, "G");
    ASSERT_EQ(runNamed("q", 1), QOV_OK);
    EXPECT_NEAR(num("p", 1), genExp(0.2, 0.3, 0.25)[0], 1e-12) << "a failed resolution is not kept";
    ASSERT_EQ(runNamed("q", 0), QOV_OK);
    EXPECT_EQ(num("p", 0), kP25[0]) << "slot 0 keeps its matrix until its instrument changes";
    ASSERT_EQ(rt<InitFn>(QRI_INSTRUMENTINIT)(runtime(), x, 0, 3), QOV_OK);
    ASSERT_EQ(runNamed("q", 0), QOV_OK);
    EXPECT_NEAR(num("p", 0), genExp(0.2, 0.3, 0.25)[0], 1e-12);
}

TEST_F(TmxModels, AFailedModelAreaLeavesNoVectorsAndTheSiteFailsOnThatSlot) {
    ASSERT_NO_FATAL_FAILURE(program(std::string(kDecls) + kModelMethods +
                                    "method row1; call transmat_elem(M4, 'S1', ., 'PROB', r4, rc); endmethod;", 2));
    link(2);
    // The contexts of a call site are one block indexed by slot. The program has a single matrix
    // call, so the first block is the one to look at and block[1] belongs to slot 1.
    auto* block = static_cast<TmxCtx*>(x->tmxFirst);
    ASSERT_NE(block, nullptr);
    QOVPool* pool = api->slotPool(exec(1));
    qovh_pool_fail_after(pool, 3);  /* the model method matrix, the flags, then the results */
    for (int32_t round = 0; round < 2; ++round) {
        setNum("SimulationTime", 1, 1);
        size_t before = slotLines(1).size();
        ASSERT_EQ(runNamed("row1", 1), QOV_OK);
        // The allocations work again from here on, so the failure in the second round comes from
        // the remembered error and not from the pool.
        qovh_pool_fail_after(pool, 0);
        EXPECT_EQ(num("rc", 1), 1.0) << round;
        EXPECT_TRUE(std::isnan(element("r4", 0, 1)));
        std::vector<std::wstring> all = slotLines(1);
        EXPECT_EQ(count(std::vector<std::wstring>(all.begin() + static_cast<long>(before), all.end()), L"Memory allocation failed."),
                  round == 0 ? 1u : 0u);
        // The error mark stays set, which is why the second round fails without another message.
        // Capacity and vectors have to be cleared together, or a later call could take the area as
        // large enough and write through null.
        EXPECT_EQ(block[1].model->error, 1);
        EXPECT_EQ(block[1].model->capacity, 0);
        EXPECT_EQ(block[1].model->results, nullptr);
        EXPECT_EQ(block[1].model->flags, nullptr);
    }
    ASSERT_EQ(runNamed("row1", 0), QOV_OK);
    EXPECT_EQ(num("rc", 0), 0.0) << "the other slot's area is its own";
    EXPECT_NEAR(element("r4", 3, 0), 0.375, 1e-15);
}

TEST_F(Tmx, DistributionFunctionsConvertBetweenProbabilitiesAndThresholds) {
    qovt::TmxDataDesc tc = matrix(L"TC", 1, kYear, {"A", "B", "D"});
    // TC names the inverse directly. TD has only the distribution function, so its thresholds come
    // from a numerical inverse and are compared within 1e-5 instead of 1e-12.
    tc.invcdf = "PHIINV";
    tc.form = 2;
    const std::vector<double> p = {0.9, 0.1, 0, 0.2, 0.7, 0.1, 0, 0, 1};
    tc.horizons = {{"0.25_YEAR", p}, {"0.50_YEAR", p}};
    qovt::TmxDataDesc td = tc;
    td.itemName = L"TD";
    td.invcdf = "";
    td.cdf = "PHI";
    const double q = -1.2815515655446004;  /* the standard normal's 10% quantile */
    // The same matrix as p, seen as thresholds: row B adds up from the right to 1, 0.8 and 0.1,
    // and the quantiles of 0.8 and 0.1 are 0.8416 and -1.2816. Sums of 1 and 0 become 999999 and
    // -999999.
    const std::vector<double> th = {999999, q, -999999, 999999, 0.8416212335729143, -1.2815515655446004, 999999, 999999, 999999};
    qovt::TmxDataDesc ts = matrix(L"TS", 2, kYear, {"A", "B", "D"});
    ts.cdf = "PHI";
    ts.form = 3;
    ts.horizons = {{"0.25_YEAR", th}};
    qovt::TmxDataDesc tn = ts;
    tn.itemName = L"TN";
    tn.cdf = "";
    importAll({tc, td, ts, tn});
    // Going back, PROB is the difference of neighbouring distribution values: 1 - 0.8, 0.8 - 0.1
    // and 0.1 - 0 for row B. For the ratings, -1.0 lies above the bound of -1.2816 and -1.3 below
    // it. "nofn2" has to follow "nofn": the first failure is reported, the second call finds the
    // stored missing values and returns 0.
    const std::vector<Case> cases = {
        {"inv", "call transmat_elem(TC, 'A', ., 'THRESH', r3);", 1, {{"r3[0]", 999999}, {"r3[1]", q}, {"r3[2]", -999999}}, {}, 1e-12},
        {"numinv", "call transmat_elem(TD, 'A', ., 'THRESH', r3);", 1, {{"r3[0]", 999999}, {"r3[1]", q}, {"r3[2]", -999999}}, {}, 1e-5},
        {"cdf", "call transmat_elem(TS, 'A', ., 'PROB', r3);", 1, {{"r3[0]", 0.9}, {"r3[1]", 0.1}, {"r3[2]", 0}}, {}, 1e-12},
        {"cdfrow", "call transmat_elem(TS, 'B', ., 'PROB', r3);", 1, {{"r3[0]", 0.2}, {"r3[1]", 0.7}, {"r3[2]", 0.1}}, {}, 1e-12},
        {"rate", "call get_rating(TC, 'A', -1.0, ., r); call get_rating(TC, 'A', -1.3, ., r2);", 2, {{"r", 1}, {"r2", 2}}, {}},
        {"nofn", "call transmat_elem(TN, 'A', 'A', 'PROB', pn, rc);", 1, {{"pn", kMiss}, {"rc", 1}},
         {{L"Both the CDF and INVCDF functions were missing for TMX TN. We will not apply any transformation.", 1}}},
        {"nofn2", "call transmat_elem(TN, 'A', 'A', 'PROB', pn, rc);", 1, {{"pn", kMiss}, {"rc", 0}}, {{L"TMX TN", 0}}},
    };
    // PHIINV and PHI are functions of the program itself, so a matrix that names them depends on
    // the program defining them.
    std::string prog = "array r3[3]; function phiinv(v); return (probit(v)); endfunc; function phi(v); return (probnorm(v)); endfunc;";
    for (const Case& c : cases) prog += std::string("method ") + c.name + "; " + c.body + " endmethod;";
    ASSERT_NO_FATAL_FAILURE(program(prog));
    runCases(cases, kSlots);
}

TEST_F(Tmx, AReferenceResultIsWrittenThroughItsDataWithTheTruncationWarning) {
    standard();
    program("method row; call transmat_elem(T, 'AA', ., 'PROB', refout); endmethod;"
            "method one; call transmat_elem(T, 'AA', 'A', 'PROB', refout); endmethod;", 2, [&] {
                DvxSymbol* s = api->declareSymbol(x->compiler, "REFOUT", 6, 'n', 'm');
                ASSERT_NE(s, nullptr);
                // Three elements for a row of four, so the last probability does not fit and the
                // truncation path is taken.
                ASSERT_EQ(api->setArrayRef(s, 3), QOV_OK);
            });
    DvxSymbol* out = api->findSymbol(x->compiler, "REFOUT", 6, nullptr);
    for (int32_t slot = 0; slot < 2; ++slot) {
        setNum("SimulationTime", slot, 1);
        for (int32_t round = 0; round < 3; ++round) ASSERT_EQ(runNamed("row", slot), QOV_OK);
        int64_t n = 0;
        // The data belongs to the slot and is written in place, so the same pointer is read again
        // after the second method.
        double* v = api->matrixValue(out, exec(slot), &n);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(n, 3);
        EXPECT_EQ(v[0], kP25[0]);
        EXPECT_EQ(v[2], kP25[2]);
        EXPECT_EQ(count(slotLines(slot), L"The array passed as the resultant argument to the TRANSMAT_ELEM call has length 3, "
                                         L"while the resultant vector requires length 4. The resultant vector will be truncated."),
                  2u) << "written while the call site's counter is at most 1";
        ASSERT_EQ(runNamed("one", slot), QOV_OK);
        // A single element goes to the front of the array. The rest is set to missing, so no
        // values of the earlier row remain.
        EXPECT_EQ(v[0], kP25[1]);
        EXPECT_TRUE(std::isnan(v[1]));
        EXPECT_TRUE(std::isnan(v[2]));
    }
}


TEST_F(Tmx, LabelsOfLengthsWithinAThousandthOfAWholeNumberAreWholeAndOthersKeepTheirTypesDigits) {
    /* the runtime's own label rule, from the loaded library */
    void* lib = dlopen("libandrith.so", RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so the rule tested is that
    // of the running runtime and not of a second copy.
    ASSERT_NE(lib, nullptr);
    auto label = reinterpret_cast<int32_t (*)(const TmxSet*, double, wchar_t*)>(dlsym(lib, "qovrsktmxHorizonLabel"));
    // Gives back only the reference just taken. The library stays loaded through the fixture, so
    // the function pointer remains usable.
    dlclose(lib);
    ASSERT_NE(label, nullptr);
    struct Case { int32_t type; const wchar_t* interval; double length; const wchar_t* label; };
    // A length within 0.001 of a whole number is printed as that number: 2.0004 and 1.9996 both
    // give 2. Otherwise a one-period matrix or a generator gets four decimals, and a probability
    // or dynamic matrix two. Stored labels have to follow the same rule, since a horizon is found
    // by its label.
    const Case cases[] = {
        {TMX_PROB, L"YEAR", 2.0004, L"2_YEAR"},
        {TMX_INITIAL, L"YEAR", 1.9996, L"2_YEAR"},
        {TMX_PROB, L"YEAR", 2.0011, L"2.00_YEAR"},       /* just outside: not whole, though it prints 2.00 */
        {TMX_INITIAL, L"YEAR", 2.5, L"2.5000_YEAR"},
        {TMX_GENERATOR, L"YEAR", 2.5, L"2.5000_YEAR"},
        {TMX_PROB, L"YEAR", 2.5, L"2.50_YEAR"},
        {TMX_DYNAMIC, L"YEAR", 0.25, L"0.25_YEAR"},
        {TMX_GENERATOR, L"", 3, L"3_YEAR"},               /* an interval without a name labels with YEAR */
        {TMX_INITIAL, L"MONTH", 0.5, L"0.5000_MONTH"},
        {TMX_PROB, L"YEAR", 1e30, L""},                   /* over 32 characters: no label */
    };
    for (const Case& c : cases) {
        TmxSet t{};
        t.type = c.type;
        t.intervalDesc.nameLen = static_cast<int16_t>(std::wcslen(c.interval));
        std::wcsncpy(t.intervalDesc.name, c.interval, 21);
        // Room for the longest label of 32 characters and its terminator. A longer one is not cut
        // but given up: the text is empty and the length 0.
        wchar_t out[33];
        int32_t len = label(&t, c.length, out);
        EXPECT_EQ(std::wstring(out), c.label) << c.length << " type " << c.type;
        EXPECT_EQ(len, static_cast<int32_t>(std::wcslen(c.label))) << c.length;
    }
}

}  // namespace
}  // namespace rskt
