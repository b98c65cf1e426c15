/*
** Fixture of the scenario tests: a loader instance knowing market
** variables (with their groups), risk-factor arrays, filters and drivers;
** the run's market-variable table; scenario-analysis tables of WORK written
** from CSV text; and the messages of group 975 the code wrote.
*/
#pragma once

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "client/front/twvenv.h"
#include "client/grid/gridtest.h"
#include "client/gui/twvgui.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "portfoliokit.h"

/* Plays the risk environment for the code under test: callers fetch function pointers from words,
   and the static callbacks answer from the specs a test has added. */
class ScenLoader {
public:
    /* Zeroed, so slots the constructor does not fill stay null. */
    void* words[SEFRANE_INSTANCE_WORDS] = {};
    /* Deques keep existing elements in place as they grow. The lookups hand out pointers to these
       specs and the lists link them, so a vector would leave those pointers dangling. */
    std::deque<twvrec::RfVarSpec> vars;
    std::deque<twvrec::ArraySpec> arrays;
    std::deque<std::vector<twvrec::ArrayElement>> elements;
    std::deque<twvrec::FilterSpec> filters;
    std::deque<twvrec::DriverSpec> drivers;
    /* Holds the characters that group, text and name pointers refer to. A short string may keep
       its characters inside the object, so the string objects themselves must not move. */
    std::deque<std::string> texts;
    double evalDate = 0;

    /* The callbacks ignore their instance argument and find their data through this pointer, so
       only one loader can be in use at a time: a second replaces the first, and destroying either
       clears it. */
    static ScenLoader*& current() {
        static ScenLoader* l = nullptr;
        return l;
    }
    ScenLoader() {
        current() = this;
        words[SEFRANE_FIND_VAR] = reinterpret_cast<void*>(&findVar);
        words[SEFRANE_FIND_ARRAY] = reinterpret_cast<void*>(&findArray);
        words[SCEN_SLOT_RF_ARRAYS] = reinterpret_cast<void*>(&rfArrays);
        words[SCEN_SLOT_FIND_FILTER] = reinterpret_cast<void*>(&findFilter);
        words[SCEN_SLOT_EVAL_DATE] = reinterpret_cast<void*>(&getEvalDate);
        words[SCEN_SLOT_DRIVERS] = reinterpret_cast<void*>(&getDrivers);
        words[SCEN_SLOT_FIND_DRIVER] = reinterpret_cast<void*>(&findDriver);
    }
    ~ScenLoader() { current() = nullptr; }

    /* A market variable the environment knows, in group (empty: none). */
    void var(const std::string& name, const std::string& group = "") {
        twvrec::RfVarSpec& v = vars.emplace_back();
        /* Clearing the whole record leaves group null when none is given. */
        std::memset(&v, 0, sizeof v);
        std::strncpy(v.name, name.c_str(), 32);
        v.measurementLevel = 1;
        if (!group.empty()) v.group = texts.emplace_back(group).data();
    }
    /* A risk-factor array of the named elements, in group (empty: none). */
    void array(const std::string& name, const std::vector<std::string>& names, const std::string& group = "") {
        std::vector<twvrec::ArrayElement>& e = elements.emplace_back();
        for (const std::string& n : names) {
            twvrec::ArrayElement x{};
            std::strncpy(x.name, n.c_str(), 39);
            e.push_back(x);
        }
        twvrec::ArraySpec& a = arrays.emplace_back();
        std::memset(&a, 0, sizeof a);
        std::strncpy(a.name, name.c_str(), 35);
        a.elementCount = static_cast<int32_t>(e.size());
        /* Taken only after all elements are pushed, since a later push could move the vector's
           storage. */
        a.elements = e.empty() ? nullptr : e.data();
        a.rfIndex = static_cast<int32_t>(arrays.size()) - 1;
        if (!group.empty()) a.group = texts.emplace_back(group).data();
        /* Links the previous array to this one, so the list runs in the order of the calls,
           starting at the front element. */
        if (arrays.size() > 1) arrays[arrays.size() - 2].nextRf = &a;
    }
    void filter(const std::string& name, const std::string& text) {
        twvrec::FilterSpec& f = filters.emplace_back();
        std::memset(&f, 0, sizeof f);
        std::strncpy(f.name, name.c_str(), 32);
        f.text = texts.emplace_back(text).data();
        f.textLen = static_cast<int32_t>(text.size());
    }
    /* A driver over risk factors, naming other drivers. */
    void driver(const std::string& name, const std::vector<std::string>& rfs, const std::vector<std::string>& uses = {}) {
        twvrec::DriverSpec& d = drivers.emplace_back();
        std::memset(&d, 0, sizeof d);
        std::strncpy(d.name, name.c_str(), 35);
        /* Packs the names into cells of 33 bytes, zero-filled, so a name must have at most 32
           characters to keep its terminator. For "AB" and "C" the block has 2 * 33 + 1 = 67 bytes,
           with "AB" at 0 and "C" at 33. */
        auto names = [&](const std::vector<std::string>& in, int32_t& count, char(*&out)[33]) {
            std::string& block = texts.emplace_back(in.size() * 33 + 1, '\0');
            for (size_t i = 0; i < in.size(); ++i) std::memcpy(&block[i * 33], in[i].data(), in[i].size());
            count = static_cast<int32_t>(in.size());
            out = reinterpret_cast<char(*)[33]>(block.data());
        };
        names(rfs, d.rfCount, d.rfNames);
        names(uses, d.driverCount, d.driverNames);
        d.index = -1;
        /* Chains the drivers in the order they were added, as getDrivers returns only the first
           one. */
        if (drivers.size() > 1) drivers[drivers.size() - 2].next = &d;
    }

private:
    /* The stored name a ends at its terminator, while b is counted and may be padded with blanks:
       "EUR  " with n = 5 is compared as 3 characters. */
    static bool same(const char* a, const char* b, int32_t n) {
        while (n > 0 && b[n - 1] == ' ') --n;
        return twvSameNameFold(a, static_cast<int32_t>(std::strlen(a)), b, n);
    }
    static twvrec::RfVarSpec* findVar(void**, const char* name, int32_t n) {
        /* The search runs in the order of adding, so the first of two variables with the same name
           wins. */
        for (twvrec::RfVarSpec& v : current()->vars)
            if (same(v.name, name, n)) return &v;
        return nullptr;
    }
    static twvrec::ArraySpec* findArray(void**, const char* name, int32_t n) {
        for (twvrec::ArraySpec& a : current()->arrays)
            if (same(a.name, name, n)) return &a;
        return nullptr;
    }
    /* Without arrays this still returns 0, with a null list and a count of 0. */
    static int32_t rfArrays(void**, twvrec::ArraySpec** out, int32_t* count) {
        *out = current()->arrays.empty() ? nullptr : &current()->arrays.front();
        *count = static_cast<int32_t>(current()->arrays.size());
        return 0;
    }
    static twvrec::FilterSpec* findFilter(void**, const char* name, int32_t n) {
        for (twvrec::FilterSpec& f : current()->filters)
            if (same(f.name, name, n)) return &f;
        return nullptr;
    }
    static double getEvalDate(void**) { return current()->evalDate; }
    static int32_t getDrivers(void**, twvrec::DriverSpec** out) {
        *out = current()->drivers.empty() ? nullptr : &current()->drivers.front();
        /* Unlike rfArrays, an empty set is reported through the return value, 1, as well as the
           null list. */
        return current()->drivers.empty() ? 1 : 0;
    }
    static twvrec::DriverSpec* findDriver(void**, const char* name, int32_t n) {
        for (twvrec::DriverSpec& d : current()->drivers)
            if (same(d.name, name, n)) return &d;
        return nullptr;
    }
};

/* Connects the loader to the run's state and gives tests short ways to build tables, run the
   reader and inspect its messages. */
class ScenTest : public RecordedGridTest {
protected:
    ScenLoader env;
    std::vector<NameInfo> entries;
    /* Pointers to these references are handed to the code under test, so they must stay put as
       further tables are added. */
    std::deque<QovpTableRef> refs;
    int32_t tables = 0;

    void SetUp() override {
        /* The base fixture goes first, because the lines below write into its state. */
        RecordedGridTest::SetUp();
        state->riskEnv = env.words;
        state->taskKind = 4;
        /* The value counts days from 1960-01-01: 64 years of 365 days and 16 leap days give 23376
           for 2024-01-01, and 14 more give 23390. */
        state->options.baseDate = 23390;   /* 2024-01-15 */
    }
    void TearDown() override {
        /* A test that bound no table may have no scenario state to close. The closing comes before
           the base TearDown because it still uses state. */
        if (state->scenState != nullptr) {
            CloseScenAnalData(state.get(), SCEN_TABLE_ANALYSIS);
            CloseScenAnalData(state.get(), SCEN_TABLE_BASE_PERTS);
        }
        RecordedGridTest::TearDown();
    }
    /* The run's market-variable table: the two fixed entries, then these variables (8 bytes each, lags). */
    void market(const std::vector<std::string>& names, const std::vector<int32_t>& lags = {}) {
        /* Reassigning also resets entries left from an earlier call, and the two extra places are
           for the fixed entries. */
        entries.assign(names.size() + 2, NameInfo{});
        std::strcpy(entries[0].name, "SimulationReplication");
        std::strcpy(entries[1].name, "_date_");
        for (size_t i = 0; i < names.size(); ++i) std::memcpy(entries[i + 2].name, names[i].data(), std::min<size_t>(names[i].size(), 32));
        int32_t at = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            entries[i].attr[0] = 8;
            /* Lags belong to the named variables only. The fixed entries and variables beyond the
               end of lags get 0. */
            entries[i].attr[4] = i >= 2 && i - 2 < lags.size() ? lags[i - 2] : 0;
            entries[i].attr[1] = at;
            /* Each entry takes 8 bytes plus 8 for each lag. With two variables and lags {2}, the
               fixed entries lie at 0 and 8, the first variable at 16, and the second at 16 + 8 +
               16 = 40. */
            at += 8 + 8 * entries[i].attr[4];
        }
        /* The state borrows the vector's storage, so pointer and count are set again whenever
           entries is rebuilt. */
        state->gridClient.market.vars = entries.data();
        state->options.marketVarCount = static_cast<int32_t>(entries.size());
    }
    /* The market variables, each known to the environment, and the target tables built from them. */
    void knownMarket(const std::vector<std::string>& names) {
        /* The environment and the run's table are both filled before the target tables are built
           from them. */
        for (const std::string& n : names) env.var(n);
        market(names);
        TwvScenCreateMktVarTable(state.get());
    }
    /* WORK.<fresh member> written from CSV. */
    QovpTableRef* table(const std::string& csv) {
        /* The process id keeps parallel test processes apart, and the counter separates the tables
           of one test. */
        const std::string member = "SCEN" + std::to_string(getpid()) + "_" + std::to_string(++tables);
        EXPECT_TRUE(qovt::writePortfolioTable("WORK", member, csv)) << csv;
        QovpTableRef& r = refs.emplace_back();
        std::memset(&r, 0, sizeof r);
        std::strncpy(r.libref, "WORK", 8);
        for (size_t i = 0; i < member.size() && i < 32; ++i) r.member[i] = static_cast<char>(std::toupper(member[i]));
        return &r;
    }
    /* Bind csv as the scenario-analysis table (which 0) or base perturbations table (which 1). */
    int32_t bind(const std::string& csv, int32_t which = SCEN_TABLE_ANALYSIS) {
        /* Earlier messages are dropped, so that messages() afterwards shows only what came from
           this call on. */
        qovt::clearHostRecords();
        return TwvSetupScenAnalXV(state.get(), table(csv), which);
    }
    /* Read csv (bound as the analysis table): the scenarios kept; *positions is raised by the reader. */
    Scenario* read(const std::string& csv, int32_t* valid = nullptr, int32_t* positions = nullptr) {
        EXPECT_EQ(bind(csv), 0) << csv;
        /* Cleared again after the binding, so the messages left are those of the reader alone. */
        qovt::clearHostRecords();
        Scenario* list = nullptr;
        /* The count starts from the caller's value, or 0 without one, because the reader raises it
           and does not set it afresh. */
        int32_t v = 0, p = positions != nullptr ? *positions : 0;
        EXPECT_EQ(TwvScenGetPerturbs(state.get(), &list, &v, &p), 0);
        if (valid != nullptr) *valid = v;
        if (positions != nullptr) *positions = p;
        /* The list now belongs to the test, which frees it with drop. */
        return list;
    }
    std::vector<int32_t> messages() { return qovt::hostMessageNumbers(975); }
    int32_t countOf(int32_t number) {
        int32_t n = 0;
        for (int32_t m : messages()) n += m == number ? 1 : 0;
        return n;
    }
    std::string argsOf(int32_t number) {
        for (const qovt::HostMessage& m : qovt::hostMessages())
            if (m.group == 975 && m.number == number) return m.args;
        return "<none>";
    }
    static std::vector<std::string> names(const Scenario* list) {
        std::vector<std::string> out;
        for (; list != nullptr; list = list->next) out.emplace_back(list->name);
        return out;
    }
    static int32_t count(const Scenario* list) {
        int32_t n = 0;
        for (; list != nullptr; list = list->next) ++n;
        return n;
    }
    /* Free a list the reader gave. */
    void drop(Scenario* list) {
        while (list != nullptr) {
            /* The link is read before the deletion, since the scenario is gone afterwards. */
            Scenario* next = list->next;
            TwvDeleteScen(state.get(), list);
            list = next;
        }
    }
};
