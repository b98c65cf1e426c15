/*
** Tests of the host risk engine: case-blind symbol tables that grow,
** deltas chains outside loads, names and the error state, methods
** prepared once per generation list.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "qov/risk_classdef.h"
#include "qov/risk_filterdef.h"
#include "riskkit.h"
#include "testkit.h"

namespace {

NameValue nv(const char* t) { return NameValue{(int64_t)std::strlen(t), (int64_t)std::strlen(t), const_cast<char*>(t)}; }

TEST(RiskEngine, SymbolTablesAreCaseBlindAndGrow) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    ASSERT_NE(s, nullptr);
    RiskSymTable* t = rsp_get_rsksymtbl(s, 10, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(rsp_get_rsksymtbl(s, 10, 0), t);
    EXPECT_EQ(rsp_get_rsksymtbl(s, 64, 0), nullptr);
    EXPECT_EQ(rsksymHashExists(t), 1);
    std::vector<RiskObjectHeader*> objs;
    for (int i = 0; i < 1000; ++i) {
        std::string name = "obj" + std::to_string(i);
        objs.push_back(kit.object(10, name));
        NameValue n = nv(name.c_str());
        ASSERT_EQ(rsksymd(s, t, &n, objs.back()), 0);
    }
    EXPECT_EQ(rsksymCount(t), 1000);
    NameValue padded = nv("OBJ517                          ");
    EXPECT_EQ(rsksym(s, t, &padded), objs[517]);
    NameValue again = nv("Obj517");
    ASSERT_EQ(rsksymd(s, t, &again, objs[3]), 0);   /* same name: replaced */
    EXPECT_EQ(rsksym(s, t, &padded), objs[3]);
    EXPECT_EQ(rsksymCount(t), 1000);
    EXPECT_EQ(rsksymf(s, t, &padded), 0);
    EXPECT_EQ(rsksym(s, t, &padded), nullptr);
    EXPECT_EQ(rsksymf(s, t, &padded), 1);
    /* Every change above is on the deltas chain: 1001 registrations and one removal. */
    int n = 0, removed = 0;
    for (RiskDelta* d = rsksymDeltasChain(t); d != nullptr; d = d->next, ++n) removed += d->object == nullptr;
    EXPECT_EQ(n, 1002);
    EXPECT_EQ(removed, 1);
    rsksymClearDeltas(t);
    EXPECT_EQ(rsksymDeltasChain(t), nullptr);
    s->loading = 1;
    NameValue fresh = nv("loaded");
    rsksymd(s, t, &fresh, objs[0]);
    EXPECT_EQ(rsksymDeltasChain(t), nullptr);   /* a load is no change */
}

void* refuse(QOVPool*, uint64_t, uint32_t) { return nullptr; }

/*
** A session has its object tables from the start; rskecmp drops them and
** rskaltb makes every one a type lacks, keeping those that exist. The
** counterparty and mitigation tables are made but not set up until their
** set-up routine or a first registration. A table started small still
** grows; bad sizes and a refusing pool give 1.
*/
TEST(RiskEngine, TheObjectTablesAreMadeUpFront) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    auto setUp = [&](int32_t type) { return rsksymHashExists(rsp_get_rsksymtbl(s, type, 0)); };
    EXPECT_EQ(setUp(10), 1);
    EXPECT_EQ(setUp(RSK_MAX_TYPE), 1);
    for (int32_t type : {RSK_TYPE_CPTY_TYPE, RSK_TYPE_MIT_TYPE, RSK_TYPE_CPTY_DATA, RSK_TYPE_MIT_DATA,
                         RSK_TYPE_CPTY_INPUT, RSK_TYPE_MIT_INPUT}) {
        ASSERT_NE(rsp_get_rsksymtbl(s, type, 0), nullptr) << type;
        EXPECT_EQ(setUp(type), 0) << type;
    }
    NameValue mit = nv("Guarantee");
    EXPECT_EQ(rsksym(s, rsp_get_rsksymtbl(s, RSK_TYPE_MIT_TYPE, 0), &mit), nullptr);
    EXPECT_EQ(rsksymf(s, rsp_get_rsksymtbl(s, RSK_TYPE_MIT_TYPE, 0), &mit), 1);
    RiskObjectHeader* g = kit.object(RSK_TYPE_MIT_TYPE, "Guarantee");
    ASSERT_EQ(rsksymd(s, rsp_get_rsksymtbl(s, RSK_TYPE_MIT_TYPE, 0), &mit, g), 0);
    EXPECT_EQ(setUp(RSK_TYPE_MIT_TYPE), 1);
    EXPECT_EQ(rsksym(s, rsp_get_rsksymtbl(s, RSK_TYPE_MIT_TYPE, 0), &mit), g);

    ASSERT_EQ(rskecmp(s), 0);
    for (int32_t type = 0; type <= RSK_MAX_TYPE; ++type) EXPECT_EQ(rsp_get_rsksymtbl(s, type, 0), nullptr) << type;
    ASSERT_EQ(rskcptytypet(s), 0);
    RiskSymTable* kept = rsp_get_rsksymtbl(s, RSK_TYPE_CPTY_TYPE, 0);
    struct Case {
        int32_t bits;
        int32_t result;
    };
    for (const Case c : {Case{0, 1}, Case{17, 1}, Case{3, 0}, Case{3, 0}}) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(rskaltb(s, c.bits), c.result);
    }
    EXPECT_EQ(rskaltb(nullptr, 6), 1);
    EXPECT_EQ(rsp_get_rsksymtbl(s, RSK_TYPE_CPTY_TYPE, 0), kept);
    EXPECT_EQ(setUp(RSK_TYPE_CPTY_TYPE), 1);
    EXPECT_EQ(setUp(RSK_TYPE_CPTY_DATA), 0);
    RiskSymTable* t = rsp_get_rsksymtbl(s, 12, 0);
    ASSERT_EQ(rsksymHashExists(t), 1);
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back("v" + std::to_string(i));
    for (const std::string& n : names) {
        NameValue v = nv(n.c_str());
        ASSERT_EQ(rsksymd(s, t, &v, kit.object(12, n)), 0);
    }
    EXPECT_EQ(rsksymCount(t), 200);
    NameValue v77 = nv("V77");
    ASSERT_NE(rsksym(s, t, &v77), nullptr);

    ASSERT_EQ(rskecmp(s), 0);
    auto* realAlloc = s->pool->alloc;
    s->pool->alloc = refuse;
    EXPECT_EQ(rskaltb(s, 6), 1);
    s->pool->alloc = realAlloc;
    EXPECT_EQ(rskaltb(s, 6), 0);
    EXPECT_EQ(setUp(0), 1);
}

/*
** Report types start from a type area: its non-blank names numbered in
** area order, a name listed twice once; those added later follow and
** rskgtyc forgets only them.
*/
TEST(RiskEngine, ReportTypesStartFromATypeArea) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    char area[RSK_TYPE_AREA][32];
    std::memset(area, ' ', sizeof area);
    const std::string longest(32, 'L');
    const char* names[] = {"Daily", "", "RISK", "daily", longest.c_str()};
    for (size_t i = 0; i < std::size(names); ++i) std::memcpy(area[i], names[i], std::strlen(names[i]));
    ASSERT_EQ(rskgtyi(s, area), 0);
    int32_t added = 0;
    ASSERT_EQ(rskgtya(s, "Added", 5, &added), 0);
    EXPECT_EQ(added, 4);
    struct Case {
        std::string type;
        int32_t number;
    };
    const Case before[] = {{"DAILY", 1}, {"risk  ", 2}, {longest, 3}, {"ADDED", 4}};
    for (const Case& c : before)
        EXPECT_EQ(rskgtys(s, c.type.data(), static_cast<int32_t>(c.type.size())), c.number) << c.type;
    rskgtyc(s);
    const Case after[] = {{"DAILY", 1}, {"risk", 2}, {longest, 3}, {"ADDED", 0}};
    for (const Case& c : after)
        EXPECT_EQ(rskgtys(s, c.type.data(), static_cast<int32_t>(c.type.size())), c.number) << c.type;
    ASSERT_EQ(rskgtya(s, "Other", 5, &added), 0);
    EXPECT_EQ(added, 4);
    EXPECT_EQ(rskgtyi(s, nullptr), 1);
    EXPECT_EQ(rskgtys(s, "DAILY", 5), 0);
    rskgtyc(s);
    EXPECT_EQ(rskgtys(s, "Other", 5), 0);
}

/* The display-currency table refills empty in its own storage, made when it has none. */
TEST(RiskEngine, TheCurrencyTableRefillsEmptyInItsOwnStorage) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    ASSERT_EQ(s->currencies, nullptr);
    ASSERT_EQ(fill_currency_table(s), 0);
    ASSERT_GT(s->currencyCapacity, 0);
    for (const char* c : {"USD", "EUR", "CHF"}) ASSERT_EQ(rskcurm(s, c, 1), 0);
    const RiskCurrencyEntry* storage = s->currencies;
    const int32_t room = s->currencyCapacity;
    s->currencies[1].unused = 1;
    ASSERT_EQ(fill_currency_table(s), 0);
    EXPECT_EQ(s->currencyCount, 0);
    EXPECT_EQ(s->currencies, storage);
    EXPECT_EQ(s->currencyCapacity, room);
    ASSERT_EQ(rskcurm(s, "EUR", 1), 0);
    ASSERT_EQ(s->currencyCount, 1);
    EXPECT_EQ(std::string(s->currencies[0].code, 3), "EUR");
    EXPECT_EQ(s->currencies[0].unused, 0);
    EXPECT_EQ(fill_currency_table(nullptr), 1);
}

/* The lookups by kind find a project or a market data of their own table only, case ignored. */
TEST(RiskEngine, LookupsByKindFindTheirOwnSymbols) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    RiskObjectHeader* project = kit.object(30, "Run");
    RiskObjectHeader* market = kit.object(40, "Hist");
    NameValue run = nv("RUN"), hist = nv("HIST"), lower = nv("run"), none = nv("Other");
    ASSERT_EQ(rsksymd(s, rsp_get_rsksymtbl(s, 30, 0), &run, project), 0);
    ASSERT_EQ(rsksymd(s, rsp_get_rsksymtbl(s, 40, 0), &hist, market), 0);
    EXPECT_EQ(rskprj(s, &lower), project);
    EXPECT_EQ(rskprj(s, &hist), nullptr); /* a market data is no project */
    EXPECT_EQ(rskids(s, &run), nullptr);
    EXPECT_EQ(rskids(s, &hist), market);
    EXPECT_EQ(rskprj(s, &none), nullptr);
    EXPECT_EQ(rskprj(s, nullptr), nullptr);
    EXPECT_EQ(rskprj(nullptr, &run), nullptr);
}

/*
** A type defined by name is found again by that name and listed once; the
** engine's own (system) type leaves no change to save, an ordinary one
** does; no name or no result slot is refused.
*/
TEST(RiskEngine, ADefinedInstrumentTypeIsListedOnceAndOnlyAnOrdinaryOneIsAChange) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    const struct {
        const char* name;
        int32_t flags;
        bool change;
    } cases[] = {{"_SYSCASH_", RSK_CLASS_SYSTEM, false}, {"Bond", 0, true}};
    int64_t listed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RiskSymTable* t = rsp_get_rsksymtbl(s, RSK_TYPE_INSTRUMENT, 0);
        rsksymClearDeltas(t);
        NameValue n = nv(c.name);
        RiskInstrument* in = nullptr;
        ASSERT_EQ(rskclsd(s, nullptr, &n, c.flags, &in), 0);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(rskcls(s, &n), &in->h);
        EXPECT_EQ(std::string(in->h.name.text, static_cast<size_t>(in->h.name.length)), c.name);
        EXPECT_NE(in->varTable, nullptr);
        EXPECT_EQ(rsksymDeltasChain(t) != nullptr, c.change);
        EXPECT_EQ(s->instruments.count, ++listed);
        EXPECT_EQ(s->instruments.tail, &in->h);
        RiskInstrument* again = nullptr;
        NameValue lower = nv(c.flags != 0 ? "_syscash_  " : "BOND");
        ASSERT_EQ(rskclsd(s, nullptr, &lower, c.flags, &again), 0);
        EXPECT_EQ(again, in) << "defined again: the same type";
        EXPECT_EQ(s->instruments.count, listed);
    }
    NameValue blank = nv("  "), cash = nv("_SYSCASH_");
    RiskInstrument* out = nullptr;
    EXPECT_EQ(rskclsd(s, nullptr, &blank, 0, &out), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(rskclsd(s, nullptr, &cash, 0, nullptr), 1);
    EXPECT_EQ(rskclsd(nullptr, nullptr, &cash, 0, &out), 1);
}

/* The variable list reset and listed again holds each live variable of the table once, in the table's order. */
TEST(RiskEngine, TheVariableListResetAndListedAgainHoldsTheTablesLiveVariablesOnce) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    RiskSymTable* t = rsp_get_rsksymtbl(s, 12, 0);
    auto names = [&] {
        std::string out;
        int64_t n = 0;
        for (const RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next, ++n)
            out += std::string(o->name.text, static_cast<size_t>(o->name.length)) + " ";
        EXPECT_EQ(n, s->variables.count);
        if (n > 0) {
            EXPECT_EQ(s->variables.tail->next, nullptr);
        }
        return out;
    };
    auto list = [&](RiskObjectHeader* o) {
        o->next = nullptr;
        if (s->variables.tail != nullptr) s->variables.tail->next = o;
        else s->variables.head = o;
        s->variables.tail = o;
        ++s->variables.count;
    };
    EXPECT_EQ(rskvar0(s), 0) << "no variable table yet";
    std::vector<RiskObjectHeader*> v;
    for (const char* n : {"A", "B", "C", "D", "E"}) {
        v.push_back(kit.object(12, n));
        NameValue nn = nv(n);
        ASSERT_EQ(rsksymd(s, t, &nn, v.back()), 0);
    }
    NameValue gone = nv("E");
    ASSERT_EQ(rsksymf(s, t, &gone), 0); /* left the table, still listed: the list must drop it */
    v[3]->deleted = 1;                  /* D: deleted, kept in the table */
    /* the list as a reload leaves it: C listed anew, B and the stale E kept from before */
    list(v[2]);
    list(v[1]);
    list(v[4]);
    EXPECT_EQ(names(), "C B E ");
    ASSERT_EQ(rskvar0(s), 0);
    EXPECT_EQ(names(), "C B E A ") << "what the list lacks goes behind it in the table's order";
    ASSERT_EQ(rskvar0(s), 0);
    EXPECT_EQ(names(), "C B E A ") << "nothing twice";
    ASSERT_EQ(rskvar1(s), 0);
    EXPECT_EQ(names(), "");
    EXPECT_EQ(s->variables.head, nullptr);
    EXPECT_EQ(s->variables.tail, nullptr);
    ASSERT_EQ(rskvar0(s), 0);
    EXPECT_EQ(names(), "A B C ") << "reset and listed again: the table's live variables";
    EXPECT_EQ(rskvar1(nullptr), 1);
    EXPECT_EQ(rskvar0(nullptr), 1);
}

/* An instrument type and a report are found in their own tables only, case and trailing blanks ignored. */
TEST(RiskEngine, InstrumentTypesAndReportsAreFoundInTheirOwnTables) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    NameValue bond = nv("BOND"), risk = nv("RISK");
    EXPECT_EQ(rskcls(s, &bond), nullptr) << "no instrument table yet";
    EXPECT_EQ(rskrep(s, &risk), nullptr) << "no report table yet";
    RiskObjectHeader* inst = kit.object(RSK_TYPE_INSTRUMENT, "Bond");
    RiskObjectHeader* report = kit.object(17, "Risk");
    ASSERT_EQ(rsksymd(s, rsp_get_rsksymtbl(s, RSK_TYPE_INSTRUMENT, 0), &bond, inst), 0);
    ASSERT_EQ(rsksymd(s, rsp_get_rsksymtbl(s, 17, 0), &risk, report), 0);
    const struct {
        const char* name;
        RiskObjectHeader* instrument;
        RiskObjectHeader* report;
    } cases[] = {
        {"bond", inst, nullptr},     {"BOND    ", inst, nullptr}, {"Risk", nullptr, report},
        {"risk  ", nullptr, report}, {"Swap", nullptr, nullptr},  {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        NameValue n = nv(c.name);
        EXPECT_EQ(rskcls(s, &n), c.instrument) << '"' << c.name << '"';
        EXPECT_EQ(rskrep(s, &n), c.report) << '"' << c.name << '"';
    }
    EXPECT_EQ(rskcls(s, nullptr), nullptr);
    EXPECT_EQ(rskrep(nullptr, &risk), nullptr);
}

TEST(RiskEngine, NamesErrorsAndContainers) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    NameValue v{};
    ASSERT_EQ(rskname(s, &v, "abc", 3), 0);
    EXPECT_EQ(std::string(v.text, (size_t)v.length), "abc");
    RiskObjectHeader* o = kit.object(8, "Bond1");
    EXPECT_EQ(rskname(s, &o->name, "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEF", 36), 0);
    EXPECT_EQ(o->name.length, 32);   /* cut to the name's capacity */
    EXPECT_EQ(rskerrGetErrorNumber(s), 0);
    rskerrSetErrorValues(s, 2, 1, "Error opening the existing data set.", -1);
    EXPECT_EQ(rskerrGetErrorNumber(s), 2);
    EXPECT_EQ(rskerrIsFatal(s), 0);
    rskerrSetErrorValues(s, 9, 2, "stop", -1);
    EXPECT_EQ(rskerrIsFatal(s), 1);
    rskerrClear(s);
    EXPECT_EQ(rskerrGetErrorNumber(s), 0);
    EXPECT_EQ(rsksymHashExists(s->symtabs[RSK_TYPE_CPTY_TYPE]), 0);
    EXPECT_NE(initialize_cptycon(s), 0);
    EXPECT_EQ(rskcptytypet(s), 0);
    EXPECT_EQ(rskmitdatasett(s), 0);
    EXPECT_EQ(rsksymHashExists(s->symtabs[RSK_TYPE_CPTY_TYPE]), 1);
    EXPECT_EQ(rsksymHashExists(s->symtabs[RSK_TYPE_MIT_DATA]), 1);
    RiskFilter f{};
    NameValue text = nv("x > 1");
    EXPECT_EQ(rskwhru(s, &f, &text, 5, 1), 0);
    EXPECT_EQ(std::string(f.text, (size_t)f.textLen), "x > 1");
}

/*
** A filter record built from its name carries the name and no text, comes
** from the session's free list (a freed record is handed out again), and
** missing arguments give 1 with no record.
*/
TEST(RiskEngine, FilterRecordsAreBuiltFromTheirNames) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    RiskFilter* a = nullptr;
    RiskFilter* b = nullptr;
    ASSERT_EQ(rskwhrd(s, "Big", 3, &a), 0);
    ASSERT_EQ(rskwhrd(s, "Small", 5, &b), 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(std::string(a->name.text, (size_t)a->name.length), "Big");
    EXPECT_EQ(std::string(b->name.text, (size_t)b->name.length), "Small");
    EXPECT_EQ(a->text, nullptr);
    EXPECT_EQ(a->textLen, 0);
    EXPECT_EQ(rskwhrf(s, a), 0);
    RiskFilter* again = nullptr;
    ASSERT_EQ(rskwhrd(s, "Next", 4, &again), 0);
    EXPECT_EQ(again, a);
    EXPECT_EQ(std::string(again->name.text, (size_t)again->name.length), "Next");
    RiskFilter* none = b;
    EXPECT_EQ(rskwhrd(s, nullptr, 3, &none), 1);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(rskwhrd(nullptr, "x", 1, &none), 1);
    EXPECT_EQ(rskwhrd(s, "x", 1, nullptr), 1);
    rskwhrf(s, b);
    rskwhrf(s, again);
}

/* A method is prepared once per list, with or without its payload; a new list prepares it again. */
TEST(RiskEngine, MethodsArePreparedOncePerList) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    auto prepared = [s] {
        int32_t n = 0;
        for (const RiskPrepared* p = s->gen != nullptr ? s->gen->prepared : nullptr; p != nullptr; p = p->next) ++n;
        return n;
    };
    NameValue a = nv("Alpha"), b = nv("Beta");
    RiskObjectHeader* withPayload = rsktrn(s, &a);
    RiskObjectHeader* other = rsktrn(s, &b);
    RiskObjectHeader* bare = kit.object(RSK_TYPE_METHOD, "Bare");
    ASSERT_NE(withPayload, nullptr);
    ASSERT_NE(withPayload->payload, nullptr);
    for (int32_t round = 0; round < 2; ++round)
        for (RiskObjectHeader* m : {withPayload, other, bare, withPayload}) ASSERT_EQ(rskrsvt(s, m, nullptr), 0);
    EXPECT_EQ(prepared(), 3);
    ASSERT_EQ(rskicmp(nullptr, nullptr, s, 1), 0);
    EXPECT_EQ(prepared(), 0);
    ASSERT_EQ(rskrsvt(s, withPayload, nullptr), 0);
    ASSERT_EQ(rskrsvt(s, withPayload, nullptr), 0);
    EXPECT_EQ(prepared(), 1);
}

}  // namespace
