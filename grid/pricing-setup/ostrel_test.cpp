/*
** The Captain's pricing program on the real loader, runtime and method
** compiler: the layout of the position row, the program built from a
** store with two instrument types, and the run of a position's method on
** every slot, also from two threads at once.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qovext.h"

using pricingsetup::Captain;
using pricingsetup::var;

namespace {

/* A position row of the layout above: type (5 bytes, blank-padded), notional, fixed. */
struct Row {
    // INSTTYPE is declared 5 characters long at offset 0. The eight bytes here put notional at
    // offset 8 and fixed at 16, the offsets the variable lists below give for NOTIONAL and FIXED.
    char type[8];
    double notional;
    double fixed;
};
// The tests hand rows over by address and pass sizeof(Row) as a task's length, so any padding
// added here would shift what the methods read.
static_assert(sizeof(Row) == 24);

// Copies the type without a terminator over a field of blanks, so "CAP" becomes CAP and five
// blanks. The copy is bounded by strlen alone, so type must have at most eight characters.
Row row(const char* type, double notional, double fixed) {
    Row r{};
    memset(r.type, ' ', sizeof r.type);
    memcpy(r.type, type, strlen(type));
    r.notional = notional;
    r.fixed = fixed;
    return r;
}

/*
** The price of row r in state (rate, spot) on slot s: the row, its type's
** descriptor and the state bound as a pricing thread binds them, the
** type's method found and prepared by the loader, its MAIN block run
** through ostrelRunMethodOnSlot; "_VALUE_" afterwards.
*/
double price(Captain& cap, int32_t s, Row& r, double rate, double spot, QovStatus* st) {
    PricingProgram& p = cap.p;
    const DvxApi* api = p.api;
    // Everything below is bound to, run on and read from this one handle, which is how two threads
    // can call price at once with different s.
    DvxExec* e = api->slotHandle(p.executor->compiler, s);
    // The descriptor points into r.type and covers five bytes, so "BOND" is seen as four letters
    // and a blank. Like state and values it is a local, so the bindings are made anew on every
    // call before the method runs.
    DvxText type{5, 5, r.type, {}};
    double state[2] = {rate, spot};
    double values[1] = {0};
    // The bindings come before the lookup: GETPRICEFROMINST gets no instrument type as an
    // argument, just the executor and the slot.
    api->setPdvRow(e, p.pdv[PDVS_POSITION], &r);
    api->setPdvRow(e, p.pdv[PDVS_POSITION_STRINGS], &type);
    api->setPdvRow(e, p.pdv[PDVS_MARKET_STATES], state);
    api->setPdvRow(e, p.pdv[PDVS_OUTVARS], values);
    // The loader is a table of untyped pointers picked by RSKU_ index. The casts below are not
    // checked by the C++ compiler, so both typedefs must follow the loader's real signatures.
    void** loader = cap.ns.methodInstance;
    typedef MethodSpec* (*PriceFromInstFn)(void**, CmpExecutor*, int32_t, char*, int32_t*, int32_t*);
    typedef QovStatus (*InstInitFn)(void**, CmpExecutor*, int32_t, MethodSpec*, int32_t, int32_t);
    char name[33] = {};
    int32_t mc = 0, reps = 0;
    // A null method becomes QOV_S_FAILED in st, and the INSTRUMENTINIT call is then skipped.
    MethodSpec* m = reinterpret_cast<PriceFromInstFn>(loader[RSKU_GETPRICEFROMINST])(loader, p.executor, s, name, &mc, &reps);
    *st = m != nullptr ? reinterpret_cast<InstInitFn>(loader[RSKU_INSTRUMENTINIT])(loader, p.executor, s, m, 3, 0)
                       : QOV_S_FAILED;
    // Just enough context for the run: an owner that has an executor, and a thread that has a slot
    // handle.
    QovrskPrivate q{};
    q.executor = p.executor;
    ThreadCtx t{};
    t.owner = &q;
    t.exec = e;
    // The block runs only after a successful preparation, so st keeps the first failure. The value
    // returned below belongs to this row only when st is QOV_OK, and -1 stands for a missing
    // symbol, so callers check st as well.
    if (*st == QOV_OK) *st = ostrelRunMethodOnSlot(&t, m, DVX_BLOCK_MAIN);
    DvxSymbol* v = api->findSymbol(p.executor->compiler, "_VALUE_", 7, nullptr);
    return v != nullptr ? *api->numAddress(v, e) : -1;
}

TEST(PricingLayout, CharacterVariablesAreRoundedToEightAndArraysKeepTheirCountSlot) {
    // In the first case C ends at byte 13, B starts at 16 and the row ends at 24. In the second C9
    // ends at 17, which rounds up to 24. In the third the 32 bytes of ARR and the 8 of X give 40,
    // and neither appears among the character variables.
    struct Case {
        std::vector<NameInfo> vars;
        int32_t length;
        std::vector<std::pair<int32_t, int32_t>> chars;   /* (offset, length) */
    } cases[] = {
        {{var("A", 1, 8, 0), var("C", 0, 5, 8), var("B", 1, 8, 16)}, 24, {{8, 5}}},
        {{var("C3", 0, 3, 0), var("C9", 0, 9, 8)}, 24, {{0, 3}, {8, 9}}},
        {{var("ARR", 2, 32, 0), var("X", 1, 8, 32)}, 40, {}},
    };
    for (const Case& k : cases) {
        Captain cap(1);
        // The program is given a pointer into the case's own vector, which outlives cap. The cast
        // is needed because k is const while posVars is not.
        cap.p.posVars = const_cast<NameInfo*>(k.vars.data());
        cap.p.posCount = static_cast<int32_t>(k.vars.size());
        ASSERT_EQ(SetupPositionStrings(&cap.ns, &cap.p), QOV_OK);
        EXPECT_EQ(cap.p.rowLength, k.length);
        // Asserted rather than expected, because the loop below indexes charOffsets and
        // charLengths up to this count.
        ASSERT_EQ(cap.p.charCount, static_cast<int32_t>(k.chars.size()));
        for (size_t i = 0; i < k.chars.size(); ++i) {
            EXPECT_EQ(cap.p.charOffsets[i], k.chars[i].first);
            EXPECT_EQ(cap.p.charLengths[i], k.chars[i].second);
        }
    }
}

TEST(PricingProgramBuild, TwoInstrumentTypesPriceByTheirMethodsOnEverySlot) {
    Captain cap(2);
    ASSERT_EQ(cap.build(), QOV_OK) << cap.taskLines();
    ASSERT_EQ(cap.p.usedCount, 2) << "each type's method once";
    EXPECT_EQ(cap.p.rowLength, 24);
    // The same two rows are priced on both slots, so a method that was usable on the first slot
    // alone would fail at s = 1.
    for (int32_t s = 0; s < 2; ++s) {
        QovStatus st = QOV_OK;
        Row bond = row("BOND", 100, 0), swap = row("SWAP", 200, 3);
        EXPECT_DOUBLE_EQ(price(cap, s, bond, 0.05, 2.0, &st), ostrelt::bondPrice(100, 0.05, 2.0)) << s;
        EXPECT_EQ(st, QOV_OK);
        EXPECT_DOUBLE_EQ(price(cap, s, swap, 0.1, 4.0, &st), ostrelt::swapPrice(200, 3, 0.1, 4.0)) << s;
        EXPECT_EQ(st, QOV_OK);
    }
    /* a type the store does not know has no method */
    QovStatus st = QOV_OK;
    // The lookup yields no method for this type, so nothing is run and the returned number is
    // ignored; the status carries the result.
    Row other = row("CAP", 1, 1);
    price(cap, 0, other, 0, 0, &st);
    EXPECT_EQ(st, QOV_S_FAILED);
    /* the run refuses a thread without an executor, slot or method */
    QovrskPrivate q{};
    // Each of the three calls adds one piece. The first lacks both executor and slot, the second
    // has the executor but no slot, and the third has both but no method, so the last two refusals
    // each have a single cause.
    ThreadCtx t{};
    t.owner = &q;
    EXPECT_EQ(ostrelRunMethodOnSlot(&t, cap.p.used[0], DVX_BLOCK_MAIN), QOV_S_BADARG);
    q.executor = cap.p.executor;
    EXPECT_EQ(ostrelRunMethodOnSlot(&t, cap.p.used[0], DVX_BLOCK_MAIN), QOV_S_BADARG);
    t.exec = cap.p.api->slotHandle(cap.p.executor->compiler, 0);
    EXPECT_EQ(ostrelRunMethodOnSlot(&t, nullptr, DVX_BLOCK_MAIN), QOV_S_BADARG);
}

// Both threads share one Captain, and with it one compiler and one loader; what separates them is
// the slot number given to price.
TEST(PricingProgramBuild, TwoThreadsPriceOnTheirOwnSlotsAtOnce) {
    Captain cap(2);
    ASSERT_EQ(cap.build(), QOV_OK) << cap.taskLines();
    int32_t wrong[2] = {0, 0};
    auto work = [&cap, &wrong](int32_t s) {
        for (int32_t i = 0; i < 2000; ++i) {
            QovStatus st = QOV_OK;
            // The notionals of the two threads never coincide: slot 0 uses 10, 20, 30 and slot 1
            // uses 11, 21, 31. At i = 0 slot 0 prices a BOND of 10 while slot 1 prices a SWAP of
            // 11, so a row or value taken from the other slot shows up as a wrong price.
            const double n = 10.0 * (i + 1) + s;
            const bool bond = (i + s) % 2 == 0;
            const double want = bond ? ostrelt::bondPrice(n, 0.01 * s, i) : ostrelt::swapPrice(n, 2, 0.01 * s, i);
            Row r = bond ? row("BOND", n, 0) : row("SWAP", n, 2);
            const double got = price(cap, s, r, 0.01 * s, i, &st);
            // An exact comparison, stricter than EXPECT_DOUBLE_EQ, which tolerates a few units in
            // the last place. Each thread counts in its own element, so no lock is needed, and the
            // counts are read after both joins.
            if (st != QOV_OK || got != want) ++wrong[s];
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}

TEST(PricingProgramBuild, WithACounterpartyIdTheProgramAndItsQuadraticMethodBuildWithAnEmptyJournal) {
    /* the two length statements, the built-in _QUAD_VALUE_ and the user methods: checked at
    ** parse, generated and linked on the real compiler, and nothing journalled */
    Captain cap(2);
    // CPTYID starts at 24 and ends at 44, so the row grows from 24 to 48 bytes.
    NameInfo vars[4] = {var("INSTTYPE", 0, 5, 0), var("NOTIONAL", 1, 8, 8), var("FIXED", 1, 8, 16), var("CPTYID", 0, 20, 24)};
    cap.p.posVars = vars;
    cap.p.posCount = 4;
    // Starts at -1 so that the check for 0 also fails if the build never reports phase 3.
    int64_t afterParse = -1;  /* compiler lines once the program is parsed (code generation flushes them) */
    ASSERT_EQ(cap.build(nullptr, [&](int32_t phase) {
        if (phase == 3) afterParse = cap.c.compilerJnl->lineCount(cap.c.compilerJnl);
    }), QOV_OK) << cap.taskLines();
    EXPECT_EQ(afterParse, 0);
    EXPECT_EQ(cap.taskLines(), "");
    const DvxApi* api = cap.p.api;
    DvxCompiler* cc = cap.p.executor->compiler;
    EXPECT_NE(api->methodByName(cc, "_QUAD_VALUE_", 12), nullptr);
    // Both names are looked up because each gets a length statement of its own; the capacity of 20
    // must hold for the two symbols alike.
    for (const char* name : {"CptyId", "CounterpartyId"}) {
        DvxSymbol* s = api->findSymbol(cc, name, static_cast<int64_t>(strlen(name)), nullptr);
        ASSERT_NE(s, nullptr) << name;
        DvxText* t = api->charValue(s, api->slotHandle(cc, 0));
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(t->capacity, 20) << name;
    }
}

TEST(PricingProgramBuild, ATypeWithoutAMethodRecordIsWarnedAndAnInactiveCaptainBuildsNothing) {
    {
        Captain cap(1);
        // The second type gets a name without a method record. The build still succeeds with the
        // one remaining method, and the gap is reported in the task lines.
        strcpy(cap.types[1], "NOSUCH");
        ASSERT_EQ(cap.build(), QOV_OK) << cap.taskLines();
        EXPECT_EQ(cap.p.usedCount, 1);
        EXPECT_NE(cap.taskLines().find("Unable to find pricing method for instrument type NOSUCH."), std::string::npos)
            << cap.taskLines();
    }
    {
        Captain cap(1);
        // The build steps are called one by one here, so that the utility loading and setupCMP
        // succeed first and the inactive flag is what BuildPricingProgram meets. It then returns
        // QOV_OK with no data vector defined.
        cap.c.isActive = 0;
        ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
        ASSERT_EQ(setupCMP(&cap.c, &cap.p), 0);
        const PricingBuildParams b{0, 24, 0, 0, 1};
        EXPECT_EQ(BuildPricingProgram(&cap.c, &cap.p, &b), QOV_OK);
        EXPECT_EQ(cap.p.pdv[PDVS_POSITION], nullptr) << "nothing is defined";
    }
}

}  // namespace

namespace {

/*
** A recording double of the compiler's operation table: every operation
** of the program build that matters to its order is logged and passed on
** to the real compiler.
*/
struct Recorder {
    // The operation table holds plain function pointers with no place for an object, so the
    // recorder's state is static. One recording can therefore run at a time, and install starts it
    // afresh.
    static inline std::vector<std::string> calls;
    static inline const DvxApi* real = nullptr;
    static inline DvxApi table{};
    static inline ExtensionRec* realRec = nullptr;
    // The caller passes the record it knows, which is the double. The real compiler is given its
    // own record instead.
    static DvxCompiler* create(ExtensionRec*, const DvxCreateParams* p, void* executor) {
        return real->create(realRec, p, executor);
    }
    static DvxPdv* definePdv(DvxCompiler* c, int64_t bytes, int64_t elements, const char* name) {
        // A vector may be defined without a name. It is logged as "-", because building a
        // std::string from a null pointer is undefined.
        calls.push_back("pdv " + std::string(name != nullptr ? name : "-") + " " + std::to_string(bytes) + " " +
                        std::to_string(elements));
        return real->definePdv(c, bytes, elements, name);
    }
    static DvxSymbol* declareSymbol(DvxCompiler* c, const char* name, int64_t len, char type, char shape) {
        calls.push_back("declare " + std::string(name, static_cast<size_t>(len)) + " " + type + shape);
        return real->declareSymbol(c, name, len, type, shape);
    }
    static QovStatus setCharLength(DvxSymbol* s, int32_t length) {
        calls.push_back("length " + std::to_string(length));
        return real->setCharLength(s, length);
    }
    static QovStatus submit(DvxCompiler* c, const QOVChar* text, int64_t len) {
        // Narrows the text one character at a time, which is enough for plain ASCII statements
        // such as the length statements compared below.
        calls.push_back("submit " + std::string(text, text + len));
        return real->submit(c, text, len);
    }
    static QovStatus pushText(DvxCompiler* c, const char* text, int64_t len) {
        // A run of pushes is logged once, so the expected order does not depend on how many texts
        // the program has. Registrations and aliases are folded in the same way.
        if (calls.empty() || calls.back() != "push") calls.push_back("push");
        return real->pushText(c, text, len);
    }
    static QovStatus registerFunction(DvxCompiler* c, const FunctionDesc* d) {
        if (calls.empty() || calls.back() != "register") calls.push_back("register");
        return real->registerFunction(c, d);
    }
    static QovStatus aliasSymbol(DvxSymbol* a, DvxSymbol* t) {
        if (calls.empty() || calls.back() != "alias") calls.push_back("alias");
        return real->aliasSymbol(a, t);
    }
    static QovStatus parse(DvxCompiler* c) {
        calls.push_back("parse");
        return real->parse(c);
    }
    static QovStatus allocate(DvxCompiler* c) {
        calls.push_back("allocate");
        return real->allocate(c);
    }
    /* Point the node at a compiler record whose table records (the record outlives the node's use). */
    static void install(NodeState* ns, DorvexExt* fake) {
        // The real table and record are taken from the node, so install must run before the caller
        // points ns->compiler at the double. The casts rely on the extension record being the
        // first member of DorvexExt.
        real = reinterpret_cast<DorvexExt*>(ns->compiler)->api;
        realRec = ns->compiler;
        // The whole table is copied before ten entries are replaced, so an operation that is not
        // recorded still goes straight to the real compiler.
        table = *real;
        table.create = create;
        table.definePdv = definePdv;
        table.declareSymbol = declareSymbol;
        table.setCharLength = setCharLength;
        table.submit = submit;
        table.pushText = pushText;
        table.registerFunction = registerFunction;
        table.aliasSymbol = aliasSymbol;
        table.parse = parse;
        table.allocate = allocate;
        *fake = *reinterpret_cast<DorvexExt*>(ns->compiler);
        fake->api = &table;
        calls.clear();
    }
};

TEST(PricingProgramBuild, ThePriceProgramIsBuiltInItsOrderOnTheCompiler) {
    Captain cap(2);
    /* a counterparty id of 20 characters among the position variables */
    NameInfo vars[4] = {var("INSTTYPE", 0, 5, 0), var("NOTIONAL", 1, 8, 8), var("FIXED", 1, 8, 16), var("CPTYID", 0, 20, 24)};
    cap.p.posVars = vars;
    cap.p.posCount = 4;
    ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
    // The compiler is loaded here, ahead of the build, so that its record can be replaced before
    // any program step uses it.
    cap.ns.compiler = cap.k.h->qovExtensionLoad(cap.k.h, L"dorvex", 6, nullptr, nullptr);
    ASSERT_NE(cap.ns.compiler, nullptr);
    DorvexExt fake{};
    Recorder::install(&cap.ns, &fake);
    ExtensionRec* realRec = cap.ns.compiler;
    cap.ns.compiler = &fake.base;
    const std::vector<uint8_t> image = qovt::storeImage(cap.k.h, ostrelt::pricingStore(cap.k.h));
    ASSERT_EQ(rsku_importMetadataFromMemory(&cap.c, reinterpret_cast<const char*>(image.data()),
                                            static_cast<int32_t>(image.size()), 0),
              QOV_OK);
    // The order matters: SetupPositionStrings computes the rowLength that goes into the build
    // parameters below, and the types are resolved against the metadata imported above.
    ASSERT_EQ(setupCMP(&cap.c, &cap.p), 0);
    ASSERT_EQ(SetupPositionStrings(&cap.ns, &cap.p), QOV_OK);
    ASSERT_EQ(PricingInstrumentTypes(&cap.c, &cap.p), QOV_OK);
    // Drops whatever the preparing steps logged, so that the first entry compared is the first
    // call of BuildPricingProgram.
    Recorder::calls.clear();
    const PricingBuildParams b{0, cap.p.rowLength, 0, 0, 1};
    ASSERT_EQ(BuildPricingProgram(&cap.c, &cap.p, &b), QOV_OK) << cap.taskLines();
    // PositionData is 48 bytes because CPTYID ends at 44. PositionDataStrings is 112, twice the 56
    // of MitigationDataStrings, for the two character variables INSTTYPE and CPTYID. MarketStates
    // is 16 for the two doubles rate and spot. The length statements are submitted after all the
    // vectors are defined.
    const std::vector<std::string> head = {
        "pdv PositionData 48 2", "pdv PositionDataStrings 112 2",
        "declare CptyId cv", "length 20", "declare CounterpartyId cv", "length 20",
        "pdv MarketStates 16 2", "pdv OutVars 8 1", "pdv MitOutVars 8 1", "pdv MitigationData 8 1",
        "pdv MitigationDataStrings 56 1", "pdv - 0 0", "pdv - 0 0", "pdv - 0 0", "pdv MtmOutVars 0 0",
        "pdv StatisticsData 8 1", "pdv LoadVarVals 0 0", "pdv BcmtmOutvars 0 0", "pdv - 0 0",
        "submit length CptyId $ 20;", "submit length CounterpartyId $ 20;"};
    // Guards the slice below, which would run past the end of a shorter log.
    ASSERT_GE(Recorder::calls.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(Recorder::calls.begin(), Recorder::calls.begin() + head.size()), head);
    /* then registration (kind 4), the method texts, the parse and the data vectors (InstType needs no alias here) */
    std::vector<std::string> tail;
    // Further declarations and lengths are left out because their number is not under test.
    // Searching with rfind at position 0 tests the start of the entry, so a "submit length" entry
    // stays in.
    for (size_t i = head.size(); i < Recorder::calls.size(); ++i)
        if (Recorder::calls[i].rfind("declare", 0) != 0 && Recorder::calls[i].rfind("length", 0) != 0)
            tail.push_back(Recorder::calls[i]);
    const std::vector<std::string> order = {"register", "push", "parse", "allocate"};
    // Matches the steps as a subsequence: at moves on when the next expected step turns up, and
    // other calls may stand between. Register, alias, push, parse, allocate still brings it to 4.
    size_t at = 0;
    for (const std::string& s : tail)
        if (at < order.size() && s == order[at]) ++at;
    std::string seen;
    for (const std::string& t : tail) seen += t + "\n";
    EXPECT_EQ(at, order.size()) << "the steps in their order:\n" << seen;
    EXPECT_EQ(tail.back(), "allocate");
    EXPECT_EQ(cap.p.executor->kind, CMPE_KIND_PRICING);
    // The program is destroyed while the node still points at the double it was built with. The
    // real record must then be put back, because cap was declared before fake and so outlives it.
    PricingProgramDestroy(&cap.ns);
    cap.ns.compiler = realRec;
}

}  // namespace

// Covers the path a running project takes: the state count is set, storage is allocated, the
// states are filled in and each position goes through PerformTask, rather than through the price
// helper above.
TEST(PricingProgramBuild, PositionsPricedByKind3RunTheirTypesMethodsOverEveryThreadsStates) {
    Captain cap(2);
    ASSERT_EQ(cap.build(), QOV_OK) << cap.taskLines();
    QovrskPrivate* q = computeOf(&cap.c);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->taskBodies[TASK_PRICE_POSITION], PricePosition) << "the program is attached";
    int32_t states = 5;
    // Set before the allocation task, which shares the five states out among the threads; the
    // state blocks can be filled only after that.
    ValueSet(q, CV_STATE_COUNT, &states);
    ThreadTask alloc{};
    alloc.kind = TASK_ALLOCATE_RFAC;
    ASSERT_EQ(PerformTask(q, &alloc), QOV_OK);
    /* state g: rate 0.01 (g + 1), spot 1 + g; thread 0 holds states 0-2, thread 1 states 3-4 */
    for (int32_t i = 0; i < 2; ++i) {
        ThreadCtx* c = q->threads[i];
        for (int32_t s = 0; s < c->stateCount; ++s) {
            // Each state takes two doubles, rate then spot. The first state of thread 1 has
            // firstState 3 and s 0, which gives rate 0.04 and spot 4.
            c->stateBlock[2 * s] = 0.01 * (c->firstState + s + 1);
            c->stateBlock[2 * s + 1] = 1.0 + c->firstState + s;
        }
    }
    const DvxApi* api = cap.p.api;
    DvxSymbol* value = api->findSymbol(cap.p.executor->compiler, "_VALUE_", 7, nullptr);
    ASSERT_NE(value, nullptr);
    /* after each position, the value each slot's method left is the one of the thread's last state */
    for (int32_t i = 0; i < 10; ++i) {
        Row r = i % 2 == 0 ? row("BOND", 10.0 * (i + 1), 0) : row("SWAP", 10.0 * (i + 1), 2);
        ThreadTask task{};
        task.kind = TASK_PRICE_POSITION;
        task.data = &r;
        task.length = sizeof(Row);
        // The index is the position number under which the prices are stored, and storedPrice
        // reads them back by it further down.
        task.index = i;
        task.executor = cap.p.executor;
        ASSERT_EQ(PerformTask(&cap.c, &task), QOV_OK) << i << "\n" << cap.taskLines();
        for (int32_t slot = 0; slot < 2; ++slot) {
            // States 2 and 4 are the last ones of threads 0 and 1. For position 0, a BOND of 10,
            // slot 0 must be left with the price at rate 0.03 and spot 3, slot 1 with that at 0.05
            // and 5.
            const int32_t g = slot == 0 ? 2 : 4;
            const double rate = 0.01 * (g + 1), spot = 1.0 + g, n = 10.0 * (i + 1);
            EXPECT_DOUBLE_EQ(*api->numAddress(value, api->slotHandle(cap.p.executor->compiler, slot)),
                             i % 2 == 0 ? ostrelt::bondPrice(n, rate, spot) : ostrelt::swapPrice(n, 2, rate, spot))
                << i << " " << slot;
            EXPECT_STREQ(q->threads[slot]->methodName, i % 2 == 0 ? "PRICE_BOND" : "PRICE_SWAP");
        }
    }
    // The counter goes up once for each position and not for each state: both threads reach 10,
    // although one prices three states and the other two.
    EXPECT_EQ(q->threads[0]->rowsPriced, 10);
    EXPECT_EQ(q->threads[1]->rowsPriced, 10);
    /* every stored price of every position and state is its method's formula */
    for (int32_t i = 0; i < 10; ++i)
        for (int32_t g = 0; g < 5; ++g) {
            const double rate = 0.01 * (g + 1), spot = 1.0 + g, n = 10.0 * (i + 1);
            double got = 0;
            ASSERT_TRUE(qovrsktest::storedPrice(*q, i, g, 0, &got)) << i << " " << g;
            EXPECT_DOUBLE_EQ(got, i % 2 == 0 ? ostrelt::bondPrice(n, rate, spot) : ostrelt::swapPrice(n, 2, rate, spot))
                << i << " " << g;
        }
    // Each call has one index just past its range, with the other valid: positions run from 0 to 9
    // and states from 0 to 4.
    double priced = 0;
    EXPECT_FALSE(qovrsktest::storedPrice(*q, 10, 4, 0, &priced)) << "no eleventh position";
    EXPECT_FALSE(qovrsktest::storedPrice(*q, 0, 5, 0, &priced)) << "no sixth state";
}

TEST(PricingProgramBuild, ACumulativeOutputVariableTakesItsDefinitionFromTheGeneralsRecord) {
    Captain cap(1);
    NameInfo outVars[2] = {pricingsetup::var("_VALUE_", 1, 8, 0, 0x8000001),
                           pricingsetup::var("CUMVALUE", 1, 8, 8, 0x40000001)};
    cap.p.outVars = outVars;
    cap.p.outCount = 2;
    OstrelOutVarRecord rec{};
    // Written in lower case while the variable is CUMVALUE, so the definition is found only if
    // names are matched without regard to case.
    std::snprintf(rec.names[0], 33, "%s", "cumvalue");
    std::snprintf(rec.names[1], 33, "%s", "_VALUE_");
    rec.flag99 = 1;
    cap.ns.outRecords = &rec;
    cap.ns.outRecordCount = 1;
    ASSERT_EQ(cap.build(), QOV_OK) << cap.taskLines();
    QovrskPrivate* q = computeOf(&cap.c);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q->cumulDefs, nullptr);
    // cumulDefs runs parallel to outVars. _VALUE_ at index 0 is not cumulative and has no entry,
    // while CUMVALUE at index 1 has one whose source, 0, is the index of _VALUE_.
    EXPECT_EQ(q->cumulDefs[0], nullptr);
    ASSERT_NE(q->cumulDefs[1], nullptr);
    EXPECT_EQ(q->cumulDefs[1]->source, 0);
    EXPECT_EQ(q->cumulDefs[1]->kind, 1);
}

TEST(PricingProgramBuild, AMethodThatAbortsTheProjectFailsItsPositionAndLeavesTheCode) {
    Captain cap(1);
    // typeNames points at the first of consecutive 33-byte names, so the second type is found 33
    // bytes further on.
    char types[2][33] = {"INSTID", "ABORTS"};
    cap.p.typeNames = types[0];
    // The type is declared with the full eight bytes of Row's field, and no other field of the row
    // is made known to the program.
    NameInfo posVars[1] = {pricingsetup::var("INSTTYPE", 0, 8, 0)};
    cap.p.posVars = posVars;
    cap.p.posCount = 1;
    const qovt::StoreNode store = ostrelt::abortingStore(cap.k.h);
    ASSERT_EQ(cap.build(&store, [](int32_t) {}), QOV_OK) << cap.taskLines();
    QovrskPrivate* q = computeOf(&cap.c);
    ASSERT_NE(q, nullptr);
    int32_t states = 1;
    ValueSet(q, CV_STATE_COUNT, &states);
    ThreadTask alloc{};
    alloc.kind = TASK_ALLOCATE_RFAC;
    ASSERT_EQ(PerformTask(q, &alloc), QOV_OK);
    // The type that succeeds goes first, so the abort code is seen to be 0 before the second type
    // sets it to 1.
    for (const char* type : {"INSTID", "ABORTS"}) {
        Row r = row(type, 1, 0);
        ThreadTask task{};
        task.kind = TASK_PRICE_POSITION;
        task.data = &r;
        task.length = sizeof(Row);
        task.executor = cap.p.executor;
        const bool aborts = std::strcmp(type, "ABORTS") == 0;
        EXPECT_EQ(PerformTask(&cap.c, &task), aborts ? 0x803FC009u : QOV_OK) << type;
        EXPECT_EQ(GetProjectAbortRC(q), aborts ? 1 : 0) << type << ": the value the method left, read after its block";
    }
    // Two positions were submitted and one is counted, so a failed position must leave the counter
    // alone.
    EXPECT_EQ(q->threads[0]->rowsPriced, 1) << "the aborted position is not stored";
}
