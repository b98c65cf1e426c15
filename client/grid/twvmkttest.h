/*
** Fixture of the market-data tests: a loader instance that knows market
** variables with their scales, lags, roles and transition matrices, the
** transformation methods and the project's market data entries; host
** tables of WORK written from CSV text; and the state record set up as the
** PRICE options leave it.
*/
#pragma once

#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "client/front/twvenv.h"
#include "client/grid/gridtest.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvmktint.h"
#include "methods/sefraneslots.h"
#include "portfoliokit.h"
#include "qov/ext/qovmonte.h"

/* A market variable of the test loader. */
struct MktVar {
    std::string name;
    int32_t scale;                    /* 1 ratio, 2 interval */
    std::vector<double> lags;         /* lag grid values; empty: none */
    /* add() copies role and type unchanged into the spec's roleCode and typeCode. A role of 3 or a
       type of 10 makes twvmkt::nonMarketVar true for the variable; the defaults of 0 leave it
       eligible. */
    int32_t role;
    int32_t type;
    int32_t tmxDim;                   /* > 0: a transition matrix of that dimension */
    MktVar(std::string n, int32_t s = 1, std::vector<double> l = {}, int32_t r = 0, int32_t t = 0, int32_t d = 0)
        : name(std::move(n)), scale(s), lags(std::move(l)), role(r), type(t), tmxDim(d) {}
};

/* Stands in for the loader by filling a table of function pointers. Those functions are static and
   reach the test's records through current(), so one instance at a time can serve calls, and the
   records must be added before the code under test asks for them. */
class MarketLoader {
public:
    /* Zero-initialised, so a slot the constructor does not fill stays null. */
    void* words[SEFRANE_INSTANCE_WORDS] = {};
    /* The records live in deques because emplace_back on a deque leaves existing elements where
       they are. The specs, grids and lists below point at one another, and findVar hands out
       addresses too; a vector could move its elements on growth and leave those pointers dangling. */
    std::deque<twvrec::RfVarSpec> vars;
    std::deque<twvrec::TGSpec> grids;
    std::deque<std::vector<twvrec::TGElement>> elements;
    std::deque<twvrec::TmxDesc> tmx;
    std::deque<twvrec::MethodName> methodNames;
    std::deque<twvrec::MethodSpec> methods;
    std::deque<twvrec::MethodArg> args;
    std::deque<twvrec::MarketDataSource> project;   /* the project's entries */
    /* Owns the characters behind the project entries' name pointers. A short string may keep its
       text inside the string object, so the string objects themselves must not move either. */
    std::deque<std::string> texts;

    static MarketLoader*& current() {
        static MarketLoader* l = nullptr;
        return l;
    }

    MarketLoader() {
        current() = this;
        /* The casts drop the signatures, so the compiler cannot check them: each function must
           keep exactly the parameter list and result its slot is called with. */
        words[SEFRANE_FIND_VAR] = reinterpret_cast<void*>(&findVar);
        words[SEFRANE_VAR_NEEDED] = reinterpret_cast<void*>(&varNeeded);
        words[SEFRANE_FIND_ARRAY] = reinterpret_cast<void*>(&findArray);
        words[SEFRANE_GET_RFT_METHOD_NAMES] = reinterpret_cast<void*>(&rftNames);
        words[SEFRANE_GET_RFT_METHOD_ENV] = reinterpret_cast<void*>(&rftMethod);
        words[SEFRANE_GET_TMX] = reinterpret_cast<void*>(&getTmx);
        words[SEFRANE_HAS_TMX_SPECS] = reinterpret_cast<void*>(&hasTmx);
        words[SEFRANE_GET_MARKET_DATA] = reinterpret_cast<void*>(&marketData);
    }
    ~MarketLoader() { current() = nullptr; }

    void add(const MktVar& v) {
        twvrec::RfVarSpec& r = vars.emplace_back();
        std::memset(&r, 0, sizeof r);
        std::strncpy(r.name, v.name.c_str(), 32);
        r.measurementLevel = v.scale;
        r.roleCode = v.role;
        r.typeCode = v.type;
        if (!v.lags.empty()) {
            std::vector<twvrec::TGElement>& e = elements.emplace_back();
            /* The third field is the lag value as a fraction of a 365-day year: a lag of 73 gives
               73 / 365 = 0.2. */
            for (double d : v.lags) e.push_back(twvrec::TGElement{d, 25, d / 365.0});
            twvrec::TGSpec& g = grids.emplace_back();
            std::memset(&g, 0, sizeof g);
            g.elementCount = static_cast<int32_t>(e.size());
            /* Taken only after the last push_back, since an earlier address could be invalidated
               when the vector grows. */
            g.elements = e.data();
            r.lagGrid = &g;
        }
        if (v.tmxDim > 0) {
            twvrec::TmxDesc& t = tmx.emplace_back();
            std::memset(&t, 0, sizeof t);
            std::strncpy(t.name, v.name.c_str(), 32);
            t.second = v.tmxDim;
        }
    }
    /* A transformation method reading the named variables. */
    void transformation(const std::string& name, const std::vector<std::string>& names) {
        twvrec::MethodSpec& m = methods.emplace_back();
        std::memset(&m, 0, sizeof m);
        std::strncpy(m.name, name.c_str(), 39);
        for (const std::string& n : names) {
            twvrec::MethodArg& a = args.emplace_back();
            std::memset(&a, 0, sizeof a);
            std::strncpy(a.name, n.c_str(), 63);
            a.input = 1;
            /* Each argument is put in front of the list, so names {A, B} are walked as B, then A.
               The zeroed argList supplies the null that ends the list. */
            a.next = m.argList;
            m.argList = &a;
        }
        twvrec::MethodName& mn = methodNames.emplace_back();
        std::memset(&mn, 0, sizeof mn);
        std::strncpy(mn.name, name.c_str(), 32);
        /* The new name is appended behind the previous one, so the list that starts at the front
           of methodNames keeps the order of the transformation() calls. */
        if (methodNames.size() > 1) methodNames[methodNames.size() - 2].next = &mn;
    }
    /* A project entry of kind naming WORK.member. */
    void entry(int32_t kind, const std::string& member) {
        twvrec::MarketDataSource& e = project.emplace_back();
        std::memset(&e, 0, sizeof e);
        e.name = texts.emplace_back(member).data();
        e.libraryName = texts.emplace_back("WORK").data();
        e.memberName = texts.emplace_back(member).data();
        e.type = kind;
    }

private:
    /* Compares a NUL-terminated a with the n bytes of b, which need no terminator and may be
       blank-padded: "usd" matches "USD  " with n = 5, because the trailing blanks are dropped
       before the lengths are compared. */
    static bool same(const char* a, const char* b, int32_t n) {
        int32_t la = static_cast<int32_t>(std::strlen(a));
        while (n > 0 && b[n - 1] == ' ') --n;
        if (la != n) return false;
        for (int32_t i = 0; i < n; ++i) {
            /* toupper is undefined for negative values other than EOF, hence the casts for
               characters above 127. */
            if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
                return false;
        }
        return true;
    }
    static twvrec::RfVarSpec* findVar(void**, const char* name, int32_t n) {
        for (twvrec::RfVarSpec& v : current()->vars) {
            if (same(v.name, name, n)) return &v;
        }
        return nullptr;
    }
    /* A known variable, or an element X_1 .. X_(points + 1) of a lagged one. */
    static int32_t varNeeded(void** inst, const char* name, int32_t n) {
        if (findVar(inst, name, n) != nullptr) return 1;
        for (twvrec::RfVarSpec& v : current()->vars) {
            if (v.lagGrid == nullptr) continue;
            /* One element more than the lag grid has points: a variable X with two lags accepts
               X_1, X_2 and X_3, but not X_4. */
            for (int32_t k = 1; k <= v.lagGrid->elementCount + 1; ++k) {
                const std::string e = std::string(v.name) + "_" + std::to_string(k);
                if (same(e.c_str(), name, n)) return 1;
            }
        }
        return 0;
    }
    static twvrec::ArraySpec* findArray(void**, const char*, int32_t) { return nullptr; }
    static int32_t rftNames(void**, twvrec::MethodName** out) {
        *out = current()->methodNames.empty() ? nullptr : &current()->methodNames.front();
        return 0;
    }
    /* Unlike the variable lookup, this one respects case. The loop does not stop at a match, so of
       two methods with the same name the one added last is returned; without a match the result is
       1 and *out stays null. */
    static int32_t rftMethod(void**, const char* name, twvrec::MethodSpec** out) {
        *out = nullptr;
        for (twvrec::MethodSpec& m : current()->methods) {
            if (std::strcmp(m.name, name) == 0) *out = &m;
        }
        return *out != nullptr ? 0 : 1;
    }
    static twvrec::TmxDesc* getTmx(void**, const char* name, int32_t n) {
        for (twvrec::TmxDesc& t : current()->tmx) {
            if (same(t.name, name, n)) return &t;
        }
        return nullptr;
    }
    static int32_t hasTmx(void**) { return current()->tmx.empty() ? 0 : 1; }
    /* Returns the first entry of the kind in the order added; a later one of the same kind is not
       reached. */
    static int32_t marketData(void**, twvrec::MarketDataSource** out, int32_t kind) {
        *out = nullptr;
        for (twvrec::MarketDataSource& e : current()->project) {
            if (e.type == kind) {
                *out = &e;
                return 0;
            }
        }
        return 1;
    }
};

/* The market-data fixture over a write recorder (switch to the scripted General with start()). */
class MarketTest : public RecordedGridTest {
protected:
    MarketLoader loader;
    std::deque<QovpTableRef> refs;

    void SetUp() override {
        RecordedGridTest::SetUp();
        state->riskEnv = loader.words;
        state->runInfo.numReplications = -1;
        state->options.baseDate = 23390;   /* 2024-01-15 */
        state->priceSetup.historyStart = state->priceSetup.historyEnd = skmissv_struct[SKMISS_STANDARD];
        qovzintstr(L"DAY", 3, &state->queryResults.horizons.interval);
    }
    void TearDown() override {
        /* Must come before the base class's TearDown, while the state and the tables it holds open
           are still there. */
        TwvCloseMarketTables(state.get());
        RecordedGridTest::TearDown();
    }
    /* WORK.member from CSV ("NAME:n" a character column, an empty number the missing value). */
    QovpTableRef* table(const std::string& member, const std::string& csv) {
        EXPECT_TRUE(qovt::writePortfolioTable("WORK", member, csv)) << member;
        QovpTableRef& r = refs.emplace_back();
        std::memset(&r, 0, sizeof r);
        std::strncpy(r.libref, "WORK", 8);
        /* Upper-cased and cut at 32 characters; the memset above leaves the rest of the field
           zero. The returned reference stays valid for the whole test because refs is a deque
           member. */
        for (size_t i = 0; i < member.size() && i < 32; ++i) r.member[i] = static_cast<char>(std::toupper(member[i]));
        return &r;
    }
    TwvMarket& mkt() { return state->gridClient.market; }
    RgrdHorizons& hz() { return state->queryResults.horizons; }
    /* Horizons 1..n of the run: numbers as given. */
    void horizons(const std::vector<int32_t>& numbers) {
        /* The state stores only a pointer to the numbers, so they are kept in a static deque that
           outlives the call and the test. */
        static std::deque<std::vector<int32_t>> keep;
        std::vector<int32_t>& v = keep.emplace_back(numbers);
        hz().values = v.data();
        hz().count = static_cast<int32_t>(v.size());
    }
    /*
    ** Play body against the scripted General expecting exactly these bytes,
    ** then the items of after, then a sentinel the test writes (so no write
    ** more or less goes unseen); body's result.
    */
    int32_t against(const Bytes& expected, const std::function<int32_t()>& body, const std::string& after = "") {
        /* Written after body returns. If body writes too little, the sentinel arrives where
           expected bytes are due; if it writes too much, the surplus arrives where the sentinel is
           due. Either way the script does not match. */
        static constexpr int32_t kSentinel = 23130;
        std::string hex;
        char b[3];
        for (unsigned char c : expected.s) {
            std::snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        /* The bytes 01 and ff become "read bytes 2 01ff". With nothing expected the line is left
           out, and the sentinel alone shows that body wrote nothing. */
        const std::string script =
            expected.s.empty() ? std::string() : "read bytes " + std::to_string(expected.s.size()) + " " + hex + "\n";
        start(script + after + "read i32 " + std::to_string(kSentinel) + "\n");
        qovt::clearHostRecords();
        const int32_t rc = body();
        put(kSentinel);
        const std::string t = finish();
        EXPECT_EQ(t.find("MISMATCH"), std::string::npos) << t;
        EXPECT_NE(t.find("END"), std::string::npos) << t;
        return rc;
    }
    /* Run body as a step; its exit code (-1 when it returned). */
    int32_t step(const std::function<void()>& body) {
        qovt::clearHostRecords();
        return qovt::runAsStep(body);
    }
    /* Both against() and step() clear the host records before running their body, so this covers
       the latest run only; read it before starting another. */
    std::vector<int32_t> messages() { return qovt::hostMessageNumbers(975); }
    int32_t countOf(int32_t number) {
        int32_t n = 0;
        for (int32_t m : messages()) n += m == number ? 1 : 0;
        return n;
    }
    /* The market-variable table as "name:offset:lags" entries. */
    std::vector<std::string> entries() {
        std::vector<std::string> out;
        for (int32_t i = 0; i < state->options.marketVarCount; ++i) {
            const NameInfo& e = mkt().vars[i];
            /* strnlen stops at 32 because a name of full length need not have a terminator within
               those bytes. An entry X at offset 16 with 2 lags reads "X:16:2". */
            out.push_back(std::string(e.name, strnlen(e.name, 32)) + ":" + std::to_string(e.attr[1]) + ":" +
                          std::to_string(e.attr[4]));
        }
        return out;
    }
};

/* This is a NaN, which compares unequal even to itself; check results with isnan rather than ==. */
inline double missingValue() { return skmissv_struct[SKMISS_STANDARD]; }

/* A Monte Carlo model's variable list as the extension gives it, in order. */
struct MonteVars {
    /* Each next pointer refers to an element of this deque, so the list is valid only while this
       object lives, and a copy's links would still lead into the original. */
    std::deque<QovmonteVar> vars;
    explicit MonteVars(const std::vector<std::string>& names) {
        for (const std::string& n : names) {
            QovmonteVar& v = vars.emplace_back();
            std::memset(&v, 0, sizeof v);
            std::memcpy(v.name, n.data(), n.size() < QOVMONTE_NAME_MAX ? n.size() : QOVMONTE_NAME_MAX);
            v.nameLen = static_cast<int32_t>(n.size());
            if (vars.size() > 1) vars[vars.size() - 2].next = &v;
        }
    }
    /* Needs at least one name: front() on an empty deque is undefined. */
    const QovmonteVar* list() const { return &vars.front(); }
};
