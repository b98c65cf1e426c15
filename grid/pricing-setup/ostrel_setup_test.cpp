/*
** The Captain's pricing program on the real loader, runtime and method
** compiler: the layout of the position row, the program built from a
** store with two instrument types, and the run of a position's method on
** every slot, also from two threads at once.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include <sys/stat.h>

#include <filesystem>

#include "grid/distribution/ostrelmkt.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qov/hostapi.h"
#include "qovext.h"

using pricingsetup::Captain;
using pricingsetup::var;

namespace {

/* A position row of the layout above: type (5 bytes, blank-padded), notional, fixed. */
struct Row {
    // Eight bytes hold a type of at most five characters here, because the position layout rounds
    // a character variable up to the next multiple of eight. The notional therefore starts at byte
    // 8 and the fixed amount at byte 16.
    char type[8];
    double notional;
    double fixed;
};
// The row is handed to the compiler's vectors as raw bytes, so its size must equal the 24 bytes
// that the position layout computes. Padding or a wider member would shift what the methods read
// without any type error.
static_assert(sizeof(Row) == 24);

// Builds a blank-padded row. The type is copied without its terminator over eight blanks, so
// "BOND" becomes B, O, N, D and four blanks. The name must not be longer than eight characters,
// since the copy length comes from the name and not from the field.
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
    // The slot handle selects whose copy of the bound rows and symbols is used. The binding, the
    // method lookup, the run and the final read of the value below must use the same slot number,
    // or the price of another slot would be read.
    DvxExec* e = api->slotHandle(p.executor->compiler, s);
    // The descriptor covers five characters inside the row, the declared length of the type, and
    // not the eight bytes reserved for it. "BOND" thus reaches the program as BOND and one blank.
    DvxText type{5, 5, r.type, {}};
    // The order is that of the market variables: rate first, spot second, eight bytes each. The
    // vector is bound by position, so swapping the two would give a wrong price and no failure.
    double state[2] = {rate, spot};
    double values[1] = {0};
    // The four rows are bound before the loader is asked for a method. The lookup further down
    // gets a slot and no type name, so the type it goes by has to be on the slot already.
    api->setPdvRow(e, p.pdv[PDVS_POSITION], &r);
    api->setPdvRow(e, p.pdv[PDVS_POSITION_STRINGS], &type);
    api->setPdvRow(e, p.pdv[PDVS_MARKET_STATES], state);
    api->setPdvRow(e, p.pdv[PDVS_OUTVARS], values);
    void** loader = cap.ns.methodInstance;
    // The loader's operations are kept as untyped pointers in a table, so the signatures are
    // spelled out here for the casts. They have to match the operations exactly, as the compiler
    // cannot check an argument list behind such a cast.
    typedef MethodSpec* (*PriceFromInstFn)(void**, CmpExecutor*, int32_t, char*, int32_t*, int32_t*);
    typedef QovStatus (*InstInitFn)(void**, CmpExecutor*, int32_t, MethodSpec*, int32_t, int32_t);
    char name[33] = {};
    int32_t mc = 0, reps = 0;
    // A null result means that the row's type has no pricing method. It is turned into
    // QOV_S_FAILED in the next statement and the initialisation is not called with it, which is
    // what the unknown type "CAP" relies on further down.
    MethodSpec* m = reinterpret_cast<PriceFromInstFn>(loader[RSKU_GETPRICEFROMINST])(loader, p.executor, s, name, &mc, &reps);
    *st = m != nullptr ? reinterpret_cast<InstInitFn>(loader[RSKU_INSTRUMENTINIT])(loader, p.executor, s, m, 3, 0)
                       : QOV_S_FAILED;
    // A bare thread record is enough for the run: an owner with the executor, and the slot's
    // handle. These two and the method are what the run insists on, as the refusals tested below
    // show.
    QovrskPrivate q{};
    q.executor = p.executor;
    ThreadCtx t{};
    t.owner = &q;
    t.exec = e;
    // The block runs only after a successful lookup and initialisation. The value is read in
    // either case, so after a failure the result says nothing about this row and callers have to
    // look at the status first.
    if (*st == QOV_OK) *st = ostrelRunMethodOnSlot(&t, m, DVX_BLOCK_MAIN);
    DvxSymbol* v = api->findSymbol(p.executor->compiler, "_VALUE_", 7, nullptr);
    // The result is -1 when the compiled program has no _VALUE_ symbol. The value is read through
    // the slot's handle, so two slots that have just priced different rows give different numbers
    // for the same symbol.
    return v != nullptr ? *api->numAddress(v, e) : -1;
}

TEST(PricingLayout, CharacterVariablesAreRoundedToEightAndArraysKeepTheirCountSlot) {
    // Each case gives descriptions as name, kind, length and offset. In the first, C has 5
    // characters at 8 and takes 8 bytes, so B sits at 16 and the row ends at 24. In the second, 3
    // characters take 8 bytes and 9 take 16, again 24.
    struct Case {
        std::vector<NameInfo> vars;
        // The expected length of the whole row in bytes. For the array case it is 40: the 32 bytes
        // of ARR, which include the slot for its element count, and the 8 bytes of X.
        int32_t length;
        std::vector<std::pair<int32_t, int32_t>> chars;   /* (offset, length) */
    } cases[] = {
        {{var("A", 1, 8, 0), var("C", 0, 5, 8), var("B", 1, 8, 16)}, 24, {{8, 5}}},
        {{var("C3", 0, 3, 0), var("C9", 0, 9, 8)}, 24, {{0, 3}, {8, 9}}},
        {{var("ARR", 2, 32, 0), var("X", 1, 8, 32)}, 40, {}},
    };
    for (const Case& k : cases) {
        Captain cap(1);
        // The program points into the case's own vector and copies nothing here. That holds
        // because the cases are declared outside the loop and outlive the Captain made in each
        // pass.
        cap.p.posVars = const_cast<NameInfo*>(k.vars.data());
        cap.p.posCount = static_cast<int32_t>(k.vars.size());
        ASSERT_EQ(SetupPositionStrings(&cap.ns, &cap.p), QOV_OK);
        EXPECT_EQ(cap.p.rowLength, k.length);
        // The count is asserted before the loop, because the loop indexes the program's two arrays
        // by the expected number of entries. With fewer character variables it would read past
        // their ends.
        ASSERT_EQ(cap.p.charCount, static_cast<int32_t>(k.chars.size()));
        for (size_t i = 0; i < k.chars.size(); ++i) {
            // The recorded offsets and lengths follow the order of the variables, and the lengths
            // are the declared ones. For C9 the entry is offset 8 and length 9, although 16 bytes
            // are reserved for it.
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
    for (int32_t s = 0; s < 2; ++s) {
        QovStatus st = QOV_OK;
        // The two rows differ in type, notional and fixed amount, so a slot that kept the previous
        // row or the previous method would miss the expected formula. Both are priced on slot 0
        // and then on slot 1.
        Row bond = row("BOND", 100, 0), swap = row("SWAP", 200, 3);
        EXPECT_DOUBLE_EQ(price(cap, s, bond, 0.05, 2.0, &st), ostrelt::bondPrice(100, 0.05, 2.0)) << s;
        EXPECT_EQ(st, QOV_OK);
        EXPECT_DOUBLE_EQ(price(cap, s, swap, 0.1, 4.0, &st), ostrelt::swapPrice(200, 3, 0.1, 4.0)) << s;
        EXPECT_EQ(st, QOV_OK);
    }
    /* a type the store does not know has no method */
    QovStatus st = QOV_OK;
    // "CAP" fits the five characters of the type but matches no instrument type of the store. The
    // returned price is ignored, and only the status tells that no method was found.
    Row other = row("CAP", 1, 1);
    price(cap, 0, other, 0, 0, &st);
    EXPECT_EQ(st, QOV_S_FAILED);
    /* the run refuses a thread without an executor, slot or method */
    QovrskPrivate q{};
    // The record is completed one piece at a time: first the owner has no executor, then the
    // executor is there but the thread has no slot, then only the method is null. Each refusal can
    // therefore come from one missing piece, and the order of the assignments matters.
    ThreadCtx t{};
    t.owner = &q;
    EXPECT_EQ(ostrelRunMethodOnSlot(&t, cap.p.used[0], DVX_BLOCK_MAIN), QOV_S_BADARG);
    q.executor = cap.p.executor;
    EXPECT_EQ(ostrelRunMethodOnSlot(&t, cap.p.used[0], DVX_BLOCK_MAIN), QOV_S_BADARG);
    t.exec = cap.p.api->slotHandle(cap.p.executor->compiler, 0);
    EXPECT_EQ(ostrelRunMethodOnSlot(&t, nullptr, DVX_BLOCK_MAIN), QOV_S_BADARG);
}

TEST(PricingProgramBuild, TwoThreadsPriceOnTheirOwnSlotsAtOnce) {
    Captain cap(2);
    ASSERT_EQ(cap.build(), QOV_OK) << cap.taskLines();
    // One failure counter per thread. Each thread writes its own element, and the main thread
    // reads them after both joins, so no lock is needed and the test macros stay out of the worker
    // threads.
    int32_t wrong[2] = {0, 0};
    auto work = [&cap, &wrong](int32_t s) {
        for (int32_t i = 0; i < 2000; ++i) {
            // The status is local to the iteration, and so are the row and the expected price. The
            // Captain's program is the one thing the two threads share, each on its own slot.
            QovStatus st = QOV_OK;
            const double n = 10.0 * (i + 1) + s;
            // The parity of i + s makes the two threads use different methods at the same
            // iteration. At i = 0, thread 0 prices a bond of 10 and thread 1 a swap of 11; at i =
            // 1, thread 0 prices a swap of 20 and thread 1 a bond of 21.
            const bool bond = (i + s) % 2 == 0;
            const double want = bond ? ostrelt::bondPrice(n, 0.01 * s, i) : ostrelt::swapPrice(n, 2, 0.01 * s, i);
            Row r = bond ? row("BOND", n, 0) : row("SWAP", n, 2);
            const double got = price(cap, s, r, 0.01 * s, i, &st);
            // The comparison is exact, with no tolerance. The notional contains s, so a price that
            // leaked over from the other slot would differ as well as one computed from a mixed
            // row.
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
    // The id of 20 characters starts at byte 24, behind the fixed amount, and takes 24 bytes after
    // rounding. The description is named CPTYID, while the program declares it under the two names
    // checked at the end.
    NameInfo vars[4] = {var("INSTTYPE", 0, 5, 0), var("NOTIONAL", 1, 8, 8), var("FIXED", 1, 8, 16), var("CPTYID", 0, 20, 24)};
    cap.p.posVars = vars;
    cap.p.posCount = 4;
    // The value -1 tells a hook that was not reached from an empty journal. The later comparison
    // with 0 proves both that phase 3 came and that the compiler had written no line by then.
    int64_t afterParse = -1;  /* compiler lines once the program is parsed (code generation flushes them) */
    ASSERT_EQ(cap.build(nullptr, [&](int32_t phase) {
        if (phase == 3) afterParse = cap.c.compilerJnl->lineCount(cap.c.compilerJnl);
    }), QOV_OK) << cap.taskLines();
    EXPECT_EQ(afterParse, 0);
    EXPECT_EQ(cap.taskLines(), "");
    const DvxApi* api = cap.p.api;
    DvxCompiler* cc = cap.p.executor->compiler;
    EXPECT_NE(api->methodByName(cc, "_QUAD_VALUE_", 12), nullptr);
    // Both spellings are separate symbols, and each must have taken the 20 characters of the
    // position variable. The pointers are asserted before they are used, as a missing symbol gives
    // null.
    for (const char* name : {"CptyId", "CounterpartyId"}) {
        DvxSymbol* s = api->findSymbol(cc, name, static_cast<int64_t>(strlen(name)), nullptr);
        ASSERT_NE(s, nullptr) << name;
        DvxText* t = api->charValue(s, api->slotHandle(cc, 0));
        ASSERT_NE(t, nullptr) << name;
        // The capacity is the declared length of 20 and not the 24 bytes that the id occupies in
        // the row.
        EXPECT_EQ(t->capacity, 20) << name;
    }
}

TEST(PricingProgramBuild, ATypeWithoutAMethodRecordIsWarnedAndAnInactiveCaptainBuildsNothing) {
    {
        Captain cap(1);
        // The type name is replaced before the build looks the types up. The build still succeeds:
        // the type gets its warning and leaves no entry, so one of the two methods remains in the
        // list.
        strcpy(cap.types[1], "NOSUCH");
        ASSERT_EQ(cap.build(), QOV_OK) << cap.taskLines();
        EXPECT_EQ(cap.p.usedCount, 1);
        EXPECT_NE(cap.taskLines().find("Unable to find pricing method for instrument type NOSUCH."), std::string::npos)
            << cap.taskLines();
    }
    {
        Captain cap(1);
        // The Captain is made inactive before the set-up steps are called by hand. The build
        // returns QOV_OK without defining a vector, so a successful status alone does not mean
        // that a program exists.
        cap.c.isActive = 0;
        ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
        ASSERT_EQ(setupCMP(&cap.c, &cap.p), 0);
        // The first value is the number of array variables among the positions and the second the
        // length of the position row. Both have to agree with the descriptions the program holds,
        // because the vectors are sized from them.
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
    // The log and the other members are static because the operation table holds plain function
    // pointers, which carry no object with them. There is thus one recorder for the whole process,
    // and install has to reset it before a new build is watched.
    static inline std::vector<std::string> calls;
    // The forwarding functions call through this pointer, so install must have set it before the
    // node is given the recording table.
    static inline const DvxApi* real = nullptr;
    static inline DvxApi table{};
    static inline ExtensionRec* realRec = nullptr;
    // The extension record passed in is ignored and the kept one is handed on instead. What
    // arrives here is the record with the recording table, while the compiler has to be made from
    // the real one.
    static DvxCompiler* create(ExtensionRec*, const DvxCreateParams* p, void* executor) {
        return real->create(realRec, p, executor);
    }
    /* a vector the compiler cannot make, by name (none when empty) */
    static inline std::string refusedPdv;
    // The call is logged first and refused afterwards, so a vector that could not be made still
    // appears in the log. A vector without a name is written as "-". The two numbers are its bytes
    // and its elements, as in "pdv MarketStates 16 2".
    static DvxPdv* definePdv(DvxCompiler* c, int64_t bytes, int64_t elements, const char* name) {
        calls.push_back("pdv " + std::string(name != nullptr ? name : "-") + " " + std::to_string(bytes) + " " +
                        std::to_string(elements));
        if (name != nullptr && !refusedPdv.empty() && refusedPdv == name) return nullptr;
        return real->definePdv(c, bytes, elements, name);
    }
    // The name comes with a length and is cut to it, without relying on a terminator. The type and
    // shape characters are joined in the entry, so a character scalar reads "declare CptyId cv".
    static DvxSymbol* declareSymbol(DvxCompiler* c, const char* name, int64_t len, char type, char shape) {
        calls.push_back("declare " + std::string(name, static_cast<size_t>(len)) + " " + type + shape);
        return real->declareSymbol(c, name, len, type, shape);
    }
    static QovStatus setCharLength(DvxSymbol* s, int32_t length) {
        calls.push_back("length " + std::to_string(length));
        return real->setCharLength(s, length);
    }
    // The text is wide and each character is narrowed to one byte for the log. That is exact for
    // the statements compared here, which are plain ASCII such as "length CptyId $ 20;".
    static QovStatus submit(DvxCompiler* c, const QOVChar* text, int64_t len) {
        calls.push_back("submit " + std::string(text, text + len));
        return real->submit(c, text, len);
    }
    // Neighbouring pushes share one entry, so the log does not depend on the number of text lines
    // a method has. Three pushes and a parse leave "push", "parse"; a push after some other call
    // starts a new entry.
    static QovStatus pushText(DvxCompiler* c, const char* text, int64_t len) {
        if (calls.empty() || calls.back() != "push") calls.push_back("push");
        return real->pushText(c, text, len);
    }
    static QovStatus registerFunction(DvxCompiler* c, const FunctionDesc* d) {
        if (calls.empty() || calls.back() != "register") calls.push_back("register");
        return real->registerFunction(c, d);
    }
    // Aliases made one after another share an entry too. The loader's own aliasing step logs the
    // same word before it runs, so the symbol aliases that directly follow it add nothing.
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
    /* element bindings are logged only when asked for */
    static inline bool binds = false;
    // The entry gives the element's name and its byte offset in the vector, but not the vector.
    // Tests that need the vector rely on the order: the bindings follow the "pdv" entry they
    // belong to.
    static QovStatus bindNumeric(DvxPdv* v, const char* name, int64_t len, int64_t offset) {
        if (binds) calls.push_back("bind " + std::string(name, static_cast<size_t>(len)) + " " + std::to_string(offset));
        return real->bindNumeric(v, name, len, offset);
    }
    static QovStatus bindCharacter(DvxPdv* v, const char* name, int64_t len, int32_t chars, int64_t offset) {
        if (binds)
            calls.push_back("chars " + std::string(name, static_cast<size_t>(len)) + " " + std::to_string(chars) + " " +
                            std::to_string(offset));
        return real->bindCharacter(v, name, len, chars, offset);
    }
    static QovStatus bindArray(DvxPdv* v, const char* name, int64_t len, int64_t elements, int64_t offset) {
        if (binds)
            calls.push_back("array " + std::string(name, static_cast<size_t>(len)) + " " + std::to_string(elements) + " " +
                            std::to_string(offset));
        return real->bindArray(v, name, len, elements, offset);
    }
    /* the loader's steps around the parse, logged in the same sequence */
    static inline void* realAlias = nullptr;
    static inline void* realPostParse = nullptr;
    // The step is logged before it is passed on, so whatever the loader does to the compiler
    // during it comes later in the log. The pointer is cast back to the signature under which the
    // loader's table is called.
    static QovStatus alias(void** inst, CmpExecutor* x) {
        calls.push_back("alias");
        return reinterpret_cast<QovStatus (*)(void**, CmpExecutor*)>(realAlias)(inst, x);
    }
    static QovStatus postParse(void** inst, CmpExecutor* x, NameInfo* vars, int32_t n) {
        calls.push_back("post-parse");
        return reinterpret_cast<QovStatus (*)(void**, CmpExecutor*, NameInfo*, int32_t)>(realPostParse)(inst, x, vars, n);
    }
    /* Log the loader's aliasing and post-parse steps too (undone by unwatchLoader). */
    static void watchLoader(NodeState* ns) {
        // The originals are taken from the table before it is changed, so the loader must have
        // been loaded by then. Calls must be paired with unwatchLoader: a second call in between
        // would store alias as its own original, and forwarding would call itself without end.
        realAlias = ns->methodInstance[RSKU_ALIASSYMBOLS];
        realPostParse = ns->methodInstance[RSKU_REGISTERMETADATAPOSTPARSE];
        ns->methodInstance[RSKU_ALIASSYMBOLS] = reinterpret_cast<void*>(alias);
        ns->methodInstance[RSKU_REGISTERMETADATAPOSTPARSE] = reinterpret_cast<void*>(postParse);
    }
    static void unwatchLoader(NodeState* ns) {
        ns->methodInstance[RSKU_ALIASSYMBOLS] = realAlias;
        ns->methodInstance[RSKU_REGISTERMETADATAPOSTPARSE] = realPostParse;
    }
    /* the format text handed over, or a refusal when asked for */
    static inline bool refuseFormat = false;
    static QovStatus setFormatXml(DvxCompiler* c, const QOVChar* text, int64_t len) {
        // The text is logged even when it is then refused, so a test can see what was offered in
        // both cases. A refusal does not reach the real compiler. Each wide character becomes one
        // byte, which makes U+00E9 appear as the byte e9.
        calls.push_back("format " + std::string(text, text + len));
        return refuseFormat ? QOV_S_FAILED : real->setFormatXml(c, text, len);
    }
    /* Point the node at a compiler record whose table records (the record outlives the node's use). */
    static void install(NodeState* ns, DorvexExt* fake) {
        // The real table and record are saved before the node's pointer changes hands. install
        // itself does not switch the node over: the caller stores the address of the fake's base
        // afterwards, and keeps the real record to put it back.
        real = reinterpret_cast<DorvexExt*>(ns->compiler)->api;
        realRec = ns->compiler;
        // The whole table is copied and then some entries are replaced. Operations without a
        // recording function therefore go straight to the real compiler and leave no trace in the
        // log.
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
        table.bindNumeric = bindNumeric;
        table.bindArray = bindArray;
        table.bindCharacter = bindCharacter;
        table.setFormatXml = setFormatXml;
        // The switches are static and would carry over from an earlier test, so they are put back
        // here. A test that wants bindings or a refusal has to set them after install.
        binds = false;
        refuseFormat = false;
        refusedPdv.clear();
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
    // The compiler extension is loaded by hand so that the recording record can take its place
    // before setupCMP uses the node's compiler. Loading it later would leave the first calls
    // unrecorded.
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
    ASSERT_EQ(setupCMP(&cap.c, &cap.p), 0);
    ASSERT_EQ(SetupPositionStrings(&cap.ns, &cap.p), QOV_OK);
    ASSERT_EQ(PricingInstrumentTypes(&cap.c, &cap.p), QOV_OK);
    // The log is emptied after the set-up steps, so its first entry is the first thing
    // BuildPricingProgram does. The comparison with the head below starts at entry 0 and depends
    // on this.
    Recorder::calls.clear();
    Recorder::watchLoader(&cap.ns);
    const PricingBuildParams b{0, cap.p.rowLength, 0, 0, 1};
    const QovStatus built = BuildPricingProgram(&cap.c, &cap.p, &b);
    // The loader's operations are put back before the status is asserted. A failing assertion
    // leaves the test at once and would otherwise leave the wrappers in the loader's table.
    Recorder::unwatchLoader(&cap.ns);
    ASSERT_EQ(built, QOV_OK) << cap.taskLines();
    // The sizes follow from the four position variables. The row ends at 24 + 24 = 48 bytes and
    // has two numeric elements; the two character variables need a descriptor of 56 bytes each,
    // hence 112. Rate and spot make the 16 bytes of the states.
    const std::vector<std::string> head = {
        "pdv PositionData 48 2", "pdv PositionDataStrings 112 2",
        "declare CptyId cv", "length 20", "declare CounterpartyId cv", "length 20",
        "pdv MarketStates 16 2", "pdv OutVars 8 1", "pdv MitOutVars 8 1", "pdv MitigationData 8 1",
        "pdv MitigationDataStrings 56 1", "pdv - 0 0", "pdv - 0 0", "pdv - 0 0", "pdv MtmOutVars 0 0",
        "pdv StatisticsData 8 1", "pdv LoadVarVals 0 0", "pdv BcmtmOutvars 0 0", "pdv - 0 0",
        "submit length CptyId $ 20;", "submit length CounterpartyId $ 20;"};
    // The length is asserted first because the next line copies that many entries from the start
    // of the log.
    ASSERT_GE(Recorder::calls.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(Recorder::calls.begin(), Recorder::calls.begin() + head.size()), head);
    /* then registration (kind 4), the aliases, the method texts, the parse, the steps after it and the data vectors */
    std::vector<std::string> tail;
    // Declarations and lengths are left out of the rest of the log, since they occur between the
    // steps in numbers that do not matter here. What remains is compared as a sequence of steps.
    for (size_t i = head.size(); i < Recorder::calls.size(); ++i)
        if (Recorder::calls[i].rfind("declare", 0) != 0 && Recorder::calls[i].rfind("length", 0) != 0)
            tail.push_back(Recorder::calls[i]);
    const std::vector<std::string> order = {"register", "alias", "push", "parse", "post-parse", "allocate"};
    // The index moves on only when the next expected step turns up, so other entries may stand
    // between the steps, but the steps cannot change places. With "register, push, alias, parse"
    // it would stop at 2, still waiting for a push after the alias.
    size_t at = 0;
    for (const std::string& s : tail)
        if (at < order.size() && s == order[at]) ++at;
    std::string seen;
    for (const std::string& t : tail) seen += t + "\n";
    EXPECT_EQ(at, order.size()) << "the steps in their order:\n" << seen;
    EXPECT_EQ(tail.back(), "allocate");
    EXPECT_EQ(cap.p.executor->kind, CMPE_KIND_PRICING);
    // The program is destroyed and the real record put back by hand, because the fake is a local
    // declared after the Captain and goes first. The Captain's own teardown would otherwise find a
    // pointer to a record that no longer exists.
    PricingProgramDestroy(&cap.ns);
    cap.ns.compiler = realRec;
}

}  // namespace

TEST(PricingProgramBuild, PositionsPricedByKind3RunTheirTypesMethodsOverEveryThreadsStates) {
    Captain cap(2);
    ASSERT_EQ(cap.build(), QOV_OK) << cap.taskLines();
    QovrskPrivate* q = computeOf(&cap.c);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->taskBodies[TASK_PRICE_POSITION], PricePosition) << "the program is attached";
    // The number of states has to be known before the allocation task runs, which divides them
    // between the threads and makes their blocks. Five states over two threads give three and two.
    int32_t states = 5;
    ValueSet(q, CV_STATE_COUNT, &states);
    ThreadTask alloc{};
    alloc.kind = TASK_ALLOCATE_RFAC;
    ASSERT_EQ(PerformTask(q, &alloc), QOV_OK);
    /* state g: rate 0.01 (g + 1), spot 1 + g; thread 0 holds states 0-2, thread 1 states 3-4 */
    for (int32_t i = 0; i < 2; ++i) {
        ThreadCtx* c = q->threads[i];
        for (int32_t s = 0; s < c->stateCount; ++s) {
            // A state is a row of two doubles, rate then spot, and the row number is local to the
            // thread. On thread 1 the local row 0 is state 3, so it gets rate 0.04 and spot 4.
            c->stateBlock[2 * s] = 0.01 * (c->firstState + s + 1);
            c->stateBlock[2 * s + 1] = 1.0 + c->firstState + s;
        }
    }
    const DvxApi* api = cap.p.api;
    DvxSymbol* value = api->findSymbol(cap.p.executor->compiler, "_VALUE_", 7, nullptr);
    ASSERT_NE(value, nullptr);
    /* after each position, the value each slot's method left is the one of the thread's last state */
    for (int32_t i = 0; i < 10; ++i) {
        // Even positions are bonds and odd ones swaps, so each thread changes its method from one
        // position to the next. Position 3, for example, is a swap with notional 40 and fixed
        // amount 2.
        Row r = i % 2 == 0 ? row("BOND", 10.0 * (i + 1), 0) : row("SWAP", 10.0 * (i + 1), 2);
        ThreadTask task{};
        task.kind = TASK_PRICE_POSITION;
        task.data = &r;
        task.length = sizeof(Row);
        task.index = i;
        task.executor = cap.p.executor;
        ASSERT_EQ(PerformTask(&cap.c, &task), QOV_OK) << i << "\n" << cap.taskLines();
        for (int32_t slot = 0; slot < 2; ++slot) {
            // The last state of slot 0 is number 2 and that of slot 1 is number 4, so the expected
            // inputs are rate 0.03 with spot 3 and rate 0.05 with spot 5. The symbol holds what
            // the last run of the method left.
            const int32_t g = slot == 0 ? 2 : 4;
            const double rate = 0.01 * (g + 1), spot = 1.0 + g, n = 10.0 * (i + 1);
            EXPECT_DOUBLE_EQ(*api->numAddress(value, api->slotHandle(cap.p.executor->compiler, slot)),
                             i % 2 == 0 ? ostrelt::bondPrice(n, rate, spot) : ostrelt::swapPrice(n, 2, rate, spot))
                << i << " " << slot;
            EXPECT_STREQ(q->threads[slot]->methodName, i % 2 == 0 ? "PRICE_BOND" : "PRICE_SWAP");
        }
    }
    // The work is divided by states and not by positions: both threads go through the same ten
    // positions, each over its own states. Both counts are therefore 10 and do not add up to the
    // number of positions.
    EXPECT_EQ(q->threads[0]->rowsPriced, 10);
    EXPECT_EQ(q->threads[1]->rowsPriced, 10);
    /* every stored price of every position and state is its method's formula */
    for (int32_t i = 0; i < 10; ++i)
        for (int32_t g = 0; g < 5; ++g) {
            const double rate = 0.01 * (g + 1), spot = 1.0 + g, n = 10.0 * (i + 1);
            double got = 0;
            // The lookup takes the global state number and finds the price wherever its thread
            // stored it. It is asserted so that a missing price is reported as such and not as a
            // wrong number.
            ASSERT_TRUE(qovrsktest::storedPrice(*q, i, g, 0, &got)) << i << " " << g;
            EXPECT_DOUBLE_EQ(got, i % 2 == 0 ? ostrelt::bondPrice(n, rate, spot) : ostrelt::swapPrice(n, 2, rate, spot))
                << i << " " << g;
        }
    // Positions and states are counted from 0, so 10 and 5 are the first numbers beyond the ten
    // positions and five states. The lookup has to report them as absent without giving a value.
    double priced = 0;
    EXPECT_FALSE(qovrsktest::storedPrice(*q, 10, 4, 0, &priced)) << "no eleventh position";
    EXPECT_FALSE(qovrsktest::storedPrice(*q, 0, 5, 0, &priced)) << "no sixth state";
}

TEST(PricingProgramBuild, AMethodThatAbortsTheProjectFailsItsPositionAndLeavesTheCode) {
    Captain cap(1);
    // The names are stored in fields of 33 bytes, and the program receives the address of the
    // first one. A shorter field would make it read the second name from the wrong place.
    char types[2][33] = {"INSTID", "ABORTS"};
    cap.p.typeNames = types[0];
    // The type has 8 characters here instead of the usual five, because both names have six. With
    // a length of five, INSTID and ABORTS would be cut short and not be found.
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
    // The order matters: the ordinary type runs first and shows an abort code of 0, then the
    // aborting one shows 1. The final count of one priced row belongs to the first position.
    for (const char* type : {"INSTID", "ABORTS"}) {
        Row r = row(type, 1, 0);
        ThreadTask task{};
        task.kind = TASK_PRICE_POSITION;
        task.data = &r;
        task.length = sizeof(Row);
        task.executor = cap.p.executor;
        const bool aborts = std::strcmp(type, "ABORTS") == 0;
        // The abort surfaces as the general failure status of the task, while the number the
        // method set is kept apart and read through GetProjectAbortRC.
        EXPECT_EQ(PerformTask(&cap.c, &task), aborts ? 0x803FC009u : QOV_OK) << type;
        EXPECT_EQ(GetProjectAbortRC(q), aborts ? 1 : 0) << type << ": the value the method left, read after its block";
    }
    EXPECT_EQ(q->threads[0]->rowsPriced, 1) << "the aborted position is not stored";
}

namespace {

/* The Captain's compiler replaced by the recording one and a store imported; both undone when it goes. */
struct RecordedBuild {
    // The Captain is held by reference and must outlive this object. The tests declare the Captain
    // first, so this object is destroyed before it and the Captain's teardown meets its real
    // compiler record again.
    Captain& cap;
    DorvexExt fake{};
    ExtensionRec* realRec = nullptr;
    std::vector<uint8_t> image;
    RecordedBuild(Captain& c, const qovt::StoreNode& store) : cap(c) {
        // A constructor cannot return a status, so a failed step leaves realRec null and ready()
        // reports it. Tests assert ready() before they use the program.
        if (GenLoadQovrskUtil(&cap.ns) != QOV_OK) return;
        cap.ns.compiler = cap.k.h->qovExtensionLoad(cap.k.h, L"dorvex", 6, nullptr, nullptr);
        if (cap.ns.compiler == nullptr) return;
        Recorder::install(&cap.ns, &fake);
        realRec = cap.ns.compiler;
        cap.ns.compiler = &fake.base;
        image = qovt::storeImage(cap.k.h, store);
        if (rsku_importMetadataFromMemory(&cap.c, reinterpret_cast<const char*>(image.data()),
                                          static_cast<int32_t>(image.size()), 0) != QOV_OK)
            realRec = nullptr;
    }
    bool ready() const { return realRec != nullptr; }
    ~RecordedBuild() {
        // The program goes while the recording record is still in place, and the real record is
        // put back after it. The fake is a member and ends with this object, so no pointer to it
        // may remain in the node.
        PricingProgramDestroy(&cap.ns);
        if (realRec != nullptr) cap.ns.compiler = realRec;
    }
};

bool logged(const std::string& call) {
    // The whole entry has to match, including the numbers. A search for "pdv OutVars 8 1" does not
    // find the same vector with another size, which the lists of absent entries make use of.
    return std::find(Recorder::calls.begin(), Recorder::calls.end(), call) != Recorder::calls.end();
}

/* The arguments the registration was given (its run is refused: the build ends there). */
struct Registration {
    // The arguments in the order in which the loader's registration takes them. The record is
    // global because the replacement is a plain function and has nowhere else to leave them.
    int32_t cpty, rft, mitigation, refFlags, kind;
};
Registration gRegistration{};
QovStatus recordRegistration(void**, CmpExecutor*, int32_t cpty, int32_t rft, int32_t mit, int32_t ref, int32_t kind,
                             const CmpInstallOptions*) {
    // The arguments are kept and the call is refused, so the build stops right after this step.
    // Nothing has to be parsed for a check that concerns the arguments alone.
    gRegistration = {cpty, rft, mit, ref, kind};
    return QOV_S_FAILED;
}

TEST(PricingProgramBuild, TheRegistrationTakesItsCountsFlagsAndExecutorKindByRunType) {
    struct Case {
        // The options are the same for all four run types, so the differences come from the type.
        // With two mitigations set, a price run passes 2, a stress run 1 and a distribution 0; the
        // three counterparties are passed as 0 by the run over loaded values.
        int32_t runType;
        Registration want;
    } cases[] = {
        {OSTREL_TASK_PRICE, {3, 1, 2, 1, CMPE_KIND_PRICING}},
        {OSTREL_TASK_STRESS, {3, 1, 1, 3, CMPE_KIND_STRESS}},
        {OSTREL_TASK_LOAD_VALUES, {0, 0, 2, 4, CMPE_KIND_LOADVALUES}},
        {OSTREL_TASK_DISTRIBUTE, {3, 0, 0, 0, CMPE_KIND_INPUT}},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.runType);
        Captain cap(1);
        RecordedBuild rb(cap, ostrelt::pricingStore(cap.k.h));
        ASSERT_TRUE(rb.ready());
        ASSERT_EQ(setupCMP(&cap.c, &cap.p), 0);
        ASSERT_EQ(SetupPositionStrings(&cap.ns, &cap.p), QOV_OK);
        cap.ns.options.runType = x.runType;
        cap.ns.options.mitCount = 2;
        cap.ns.options.cptyCount = 3;
        // A reference to the table entry, so that the replacement and the restoring below write to
        // the same place. The entry exists only once the loader is loaded, which the recorded
        // build has done.
        void*& slot = cap.ns.methodInstance[RSKU_REGISTERMETADATAQOVCMP];
        void* const real = slot;
        slot = reinterpret_cast<void*>(recordRegistration);
        // Every field starts at -1. The distribution case expects several zeros, and a record left
        // at zero would match them even if the registration had not been called.
        gRegistration = {-1, -1, -1, -1, -1};
        // The third value is 1 here, and the recorded rft argument is expected to be 1 for price
        // and stress runs and 0 for the other two types.
        const PricingBuildParams b{0, cap.p.rowLength, 1, 0, 1};
        // The replacement returns QOV_S_FAILED, but the build answers with its own general failure
        // status. The cause is found in the message on the task journal, which is checked below.
        EXPECT_EQ(BuildPricingProgram(&cap.c, &cap.p, &b), 0x803FC009u);
        slot = real;
        EXPECT_EQ(gRegistration.cpty, x.want.cpty);
        EXPECT_EQ(gRegistration.rft, x.want.rft);
        EXPECT_EQ(gRegistration.mitigation, x.want.mitigation);
        EXPECT_EQ(gRegistration.refFlags, x.want.refFlags);
        EXPECT_EQ(gRegistration.kind, x.want.kind);
        EXPECT_NE(cap.taskLines().find("The risk metadata cannot be registered with CMP."), std::string::npos);
        EXPECT_FALSE(logged("parse")) << "nothing is parsed after a refused registration";
    }
}

TEST(PricingProgramBuild, ArraysBindTheirCountAsDimAndTheCounterpartyIdLengthGivesTheLengthStatements) {
    struct Case {
        const char* what;
        std::vector<NameInfo> vars;
        // The number of arrays passed to the build. The array of 40 bytes at 16 holds four
        // elements of 8 bytes and then its count at 48, so the row has 56 bytes and three numeric
        // elements: NOTIONAL, ARR and ARR.DIM.
        int32_t arrays;
        // Either two statements, one for each spelling of the id, or none. The run over loaded
        // values still declares the symbol with its 12 characters but submits no statement, so the
        // declaration and the statement are checked separately.
        size_t statements;           /* length statements submitted */
        std::vector<std::string> present, absent;
        // When these carry an id as well, its length is the one used: 20 here replaces the 12 of
        // the position variable, both in the declared length and in the statements.
        std::vector<NameInfo> cpty;  /* the counterparty descriptions */
        bool outputs;                /* the one output variable _VALUE_, else none */
        int32_t runType = OSTREL_TASK_PRICE;
    } cases[] = {
        {"an array of four and no counterparty id",
         {var("INSTTYPE", 0, 5, 0), var("NOTIONAL", 1, 8, 8), var("ARR", 2, 40, 16)},
         1,
         0,
         {"pdv PositionData 56 3", "bind NOTIONAL 8", "array ARR 4 16", "bind ARR.DIM 48", "pdv OutVars 0 0"},
         {"declare CptyId cv", "submit length CptyId $ 0;"},
         {},
         false},
        {"a counterparty id of twelve",
         {var("INSTTYPE", 0, 5, 0), var("NOTIONAL", 1, 8, 8), var("CounterpartyId", 0, 12, 16)},
         0,
         2,
         {"pdv PositionData 32 1", "pdv PositionDataStrings 112 2", "declare CptyId cv", "length 12",
          "declare CounterpartyId cv", "submit length CptyId $ 12;", "submit length CounterpartyId $ 12;"},
         {},
         {},
         true},
        {"a counterparty id of twelve and one of twenty among the counterparty descriptions",
         {var("INSTTYPE", 0, 5, 0), var("NOTIONAL", 1, 8, 8), var("CPTYID", 0, 12, 16)},
         0,
         2,
         {"submit length CptyId $ 20;", "submit length CounterpartyId $ 20;", "length 20"},
         {"submit length CptyId $ 12;"},
         {var("CPTYID", 0, 20, 0), var("SCORE", 1, 8, 24)},
         true},
        {"a counterparty id of twelve in a run over loaded values, which scores no counterparty",
         {var("INSTTYPE", 0, 5, 0), var("NOTIONAL", 1, 8, 8), var("CPTYID", 0, 12, 16)},
         0,
         0,
         {"declare CptyId cv", "length 12"},
         {"submit length CptyId $ 12;"},
         {},
         true,
         OSTREL_TASK_LOAD_VALUES},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        Captain cap(1);
        cap.ns.options.runType = x.runType;
        RecordedBuild rb(cap, ostrelt::pricingStore(cap.k.h));
        ASSERT_TRUE(rb.ready());
        cap.p.posVars = const_cast<NameInfo*>(x.vars.data());
        cap.p.posCount = static_cast<int32_t>(x.vars.size());
        // Without output variables the vector is still defined, with size and element count 0, so
        // the sequence of vectors stays the same. The default values are the part that is left
        // out.
        if (!x.outputs) cap.p.outCount = 0;
        ASSERT_EQ(setupCMP(&cap.c, &cap.p), 0);
        ASSERT_EQ(SetupPositionStrings(&cap.ns, &cap.p), QOV_OK);
        // The counterparty descriptions have to be processed before the build, which takes the
        // id's length from them. The count of counterparties is set first to mark the run as one
        // that has them.
        if (!x.cpty.empty()) {
            cap.ns.options.cptyCount = 1;
            ASSERT_EQ(ProcessCptyVars(&cap.ns, x.cpty.data(), static_cast<int32_t>(x.cpty.size())), QOV_OK);
        }
        // The log is cleared and the bindings switched on after the set-up, so that the entries
        // searched below come from the build. Switching them on earlier would be undone by
        // install.
        Recorder::calls.clear();
        Recorder::binds = true;
        const PricingBuildParams b{x.arrays, cap.p.rowLength, 0, 0, 1};
        EXPECT_EQ(BuildPricingProgram(&cap.c, &cap.p, &b), QOV_OK) << cap.taskLines();
        for (const std::string& c : x.present) EXPECT_TRUE(logged(c)) << c;
        for (const std::string& c : x.absent) EXPECT_FALSE(logged(c)) << c;
        size_t statements = 0;
        // The comparison yields 1 for an entry that starts with "submit length" and 0 for others,
        // so the sum counts the statements whatever their text.
        for (const std::string& c : Recorder::calls) statements += c.rfind("submit length", 0) == 0;
        EXPECT_EQ(statements, x.statements);
        EXPECT_EQ(cap.p.outDefaults != nullptr, x.outputs) << "a default vector only for output variables";
        // The fixture's own descriptions are put back before the recorded build and the Captain
        // are torn down, which then work with the arrays they were made with.
        cap.p.posVars = cap.posVars;
        cap.p.posCount = 3;
    }
}

/*
** "LoadVarVals" of a run over loaded values: the value columns that feed
** no output variable (the others are read as their output variables),
** each at 8 x its distance from the first value column, over 8 bytes per
** value of the VALUE width; a priced run defines it empty.
*/
TEST(PricingProgramBuild, LoadedValuesBindTheValueColumnsNoOutputVariableTakesAtTheirPlaceInTheBlock) {
    struct Case {
        const char* what;
        int32_t runType;
        // The number is -1 for a column that is no value column and 0 for one that is. In the
        // first case VALUE is the first value column, RECOVERY lies one column behind it and LGD
        // three, so they are bound at 8 and 24.
        std::vector<std::pair<const char*, int32_t>> values; /* name, value-column number as sent */
        // The bytes cover the block from the first value column on: VALUE, RECOVERY, NOTE and LGD
        // make 4 x 8 = 32. The element count is lower, because VALUE goes to its output variable
        // and NOTE is no value.
        const char* vector;                                  /* its definition */
        std::vector<std::string> binds, absent;
    } cases[] = {
        {"columns behind a leading id, one of them feeding _VALUE_, a gap between the others",
         OSTREL_TASK_LOAD_VALUES,
         {{"INSTID", -1}, {"VALUE", 0}, {"RECOVERY", 0}, {"NOTE", -1}, {"LGD", 0}},
         "pdv LoadVarVals 32 2",
         {"bind RECOVERY 8", "bind LGD 24"},
         {"bind VALUE 0", "bind NOTE 16", "bind INSTID 0"}},
        {"every column feeds an output variable",
         OSTREL_TASK_LOAD_VALUES,
         {{"INSTID", -1}, {"VALUE", 0}},
         "pdv LoadVarVals 8 0",
         {},
         {"bind VALUE 0"}},
        {"a priced run",
         OSTREL_TASK_PRICE,
         {{"INSTID", -1}, {"RECOVERY", 0}},
         "pdv LoadVarVals 0 0",
         {},
         {"bind RECOVERY 0"}},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        Captain cap(1);
        cap.ns.options.runType = x.runType;
        RecordedBuild rb(cap, ostrelt::pricingStore(cap.k.h));
        ASSERT_TRUE(rb.ready());
        std::vector<NameInfo> values;
        for (const auto& v : x.values) {
            // The offset is taken from the size before the element is added, so the columns follow
            // each other at 0, 8, 16 and so on. The column number is written afterwards, as var
            // does not take it here.
            values.push_back(var(v.first, 1, 8, 8 * static_cast<int32_t>(values.size())));
            values.back().attr[4] = v.second;
        }
        cap.p.valueVars = values.data();
        cap.p.valueCount = static_cast<int32_t>(values.size());
        if (x.runType == OSTREL_TASK_LOAD_VALUES) {
            // The map decides which value columns feed an output variable, and the build leaves
            // those out of the vector. It therefore has to be made before the build, and only for
            // a run that loads its values.
            ASSERT_EQ(LoadValuesOutVarMap(&cap.ns, &cap.p), QOV_OK);
        }
        ASSERT_EQ(setupCMP(&cap.c, &cap.p), 0);
        ASSERT_EQ(SetupPositionStrings(&cap.ns, &cap.p), QOV_OK);
        Recorder::calls.clear();
        Recorder::binds = true;
        const PricingBuildParams b{0, cap.p.rowLength, 0, 0, 1};
        EXPECT_EQ(BuildPricingProgram(&cap.c, &cap.p, &b), QOV_OK) << cap.taskLines();
        EXPECT_TRUE(logged(x.vector)) << x.vector;
        for (const std::string& c : x.binds) EXPECT_TRUE(logged(c)) << c;
        for (const std::string& c : x.absent) EXPECT_FALSE(logged(c)) << c;
        // The vector of descriptions is declared after the Captain and is freed before it. The
        // pointer is cleared so that the teardown does not follow it.
        cap.p.valueVars = nullptr;
        cap.p.valueCount = 0;
    }
}

/*
** The position row of a run over loaded values: without kept positions
** the value rows' typed leading fields (the VALUE descriptions before the
** first value column), with kept positions the leading class variables of
** the position descriptions; never the position descriptions as a whole.
*/
TEST(PricingProgramBuild, ALoadValuesPositionRowIsTheValueRowsLeadingFieldsOrTheKeptPositionsClassVariables) {
    struct Case {
        const char* what;
        // Chooses the source of the row. Without kept positions it is the value rows' fields in
        // front of the first value column; with them it is the first classCount position
        // descriptions.
        bool kept;                                        /* run flag 0x8000 */
        int32_t classCount;                               /* class variables of the position descriptions */
        std::vector<std::pair<NameInfo, int32_t>> values; /* VALUE description, value-column number as sent */
        std::vector<std::string> row;                     /* the two row vectors and their bindings */
        // In the first case INSTID and RATING take 8 bytes each, so the row has 16. With two class
        // variables it has 16 again, INSTTYPE rounded to 8 plus NOTIONAL, and FIXED stays out. A
        // value column in front leaves nothing, hence 0.
        int32_t rowLength;
    } cases[] = {
        {"an id and a numeric key before the value columns",
         false,
         1,
         {{var("INSTID", 0, 8, 0), -1},
          {var("RATING", 1, 8, 8), -1},
          {var("VALUE", 1, 8, 16), 0},
          {var("RECOVERY", 1, 8, 24), 0}},
         {"pdv PositionData 16 1", "pdv PositionDataStrings 56 1", "chars INSTID 8 0", "bind RATING 8"},
         16},
        {"a value column first: a key behind it is no position variable",
         false,
         1,
         {{var("VALUE", 1, 8, 0), 0}, {var("INSTID", 0, 8, 8), -1}},
         {"pdv PositionData 0 0", "pdv PositionDataStrings 0 0"},
         0},
        {"kept positions with two class variables",
         true,
         2,
         {{var("INSTID", 0, 8, 0), -1}, {var("VALUE", 1, 8, 8), 0}},
         {"pdv PositionData 16 1", "pdv PositionDataStrings 56 1", "chars INSTTYPE 5 0", "bind NOTIONAL 8"},
         16},
        {"kept positions without class variables",
         true,
         0,
         {{var("INSTID", 0, 8, 0), -1}, {var("VALUE", 1, 8, 8), 0}},
         {"pdv PositionData 0 0", "pdv PositionDataStrings 0 0"},
         0},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        Captain cap(1);
        cap.ns.options.runType = OSTREL_TASK_LOAD_VALUES;
        // The flag has to be set before the row variables are chosen, since the choice between the
        // two sources is made there and not in the build.
        cap.ns.options.runFlags = x.kept ? OSTREL_RUN_DISTRIBUTE_POS : 0u;
        cap.p.classCount = x.classCount;
        RecordedBuild rb(cap, ostrelt::pricingStore(cap.k.h));
        ASSERT_TRUE(rb.ready());
        std::vector<NameInfo> values;
        for (const auto& v : x.values) {
            values.push_back(v.first);
            values.back().attr[4] = v.second;
        }
        cap.p.valueVars = values.data();
        cap.p.valueCount = static_cast<int32_t>(values.size());
        // The order of the next steps matters: the output map first, then the choice of the row
        // variables, then the layout. SetupPositionStrings computes the row length from the
        // variables it finds, so calling it earlier would measure the full position row.
        ASSERT_EQ(LoadValuesOutVarMap(&cap.ns, &cap.p), QOV_OK);
        LoadValuesRowVariables(&cap.ns, &cap.p);
        ASSERT_EQ(setupCMP(&cap.c, &cap.p), 0);
        ASSERT_EQ(SetupPositionStrings(&cap.ns, &cap.p), QOV_OK);
        EXPECT_EQ(cap.p.rowLength, x.rowLength);
        Recorder::calls.clear();
        Recorder::binds = true;
        const PricingBuildParams b{0, cap.p.rowLength, 0, 0, 1};
        EXPECT_EQ(BuildPricingProgram(&cap.c, &cap.p, &b), QOV_OK) << cap.taskLines();
        /* the calls up to the third vector: the position row's two and their elements */
        std::vector<std::string> row;
        int32_t vectors = 0;
        for (const std::string& c : Recorder::calls) {
            // The counter moves only for entries that start with "pdv ", and the loop ends at the
            // third of them. The bindings between the second and the third are still taken, as
            // they belong to the position row.
            if (c.rfind("pdv ", 0) == 0 && ++vectors > 2) break;
            if (c.rfind("declare ", 0) != 0 && c.rfind("length ", 0) != 0) row.push_back(c);
        }
        EXPECT_EQ(row, x.row);
        cap.p.valueVars = nullptr;
        cap.p.valueCount = 0;
    }
}

TEST(PricingProgramBuild, AStatisticsVectorTheCompilerCannotMakeEndsTheBuildWithoutMemory) {
    Captain cap(1);
    RecordedBuild rb(cap, ostrelt::pricingStore(cap.k.h));
    ASSERT_TRUE(rb.ready());
    ASSERT_EQ(setupCMP(&cap.c, &cap.p), 0);
    ASSERT_EQ(SetupPositionStrings(&cap.ns, &cap.p), QOV_OK);
    Recorder::calls.clear();
    // The refusal is set after the recorded build was made, because install clears it. The name
    // has to match exactly, and the other vectors are still made by the real compiler.
    Recorder::refusedPdv = "StatisticsData";
    const PricingBuildParams b{0, cap.p.rowLength, 0, 0, 1};
    // A vector that comes back null counts as lack of memory, unlike the general failure status of
    // most other steps. LoadVarVals is the next vector in the build's order, so its absence shows
    // that the build stopped at once.
    EXPECT_EQ(BuildPricingProgram(&cap.c, &cap.p, &b), QOV_S_NOMEM);
    Recorder::refusedPdv.clear();
    EXPECT_FALSE(logged("pdv LoadVarVals 0 0")) << "nothing is defined after it";
    EXPECT_FALSE(logged("parse"));
}

QovStatus refuseAlias(void**, CmpExecutor*) { return QOV_S_FAILED; }
// This operation reports with an int32_t instead of a status, and a value other than 0 means
// failure. The replacements repeat the signatures of the operations they stand in for, since the
// table stores them without a type.
int32_t refuseLoad(void**, CmpExecutor*, const void*, int32_t, int32_t, int32_t) { return 1; }
QovStatus refusePostParse(void**, CmpExecutor*, NameInfo*, int32_t) { return QOV_S_FAILED; }
QovStatus refuseLink(void**, CmpExecutor*, DvxExec*, int32_t, int32_t) { return QOV_S_FAILED; }
QovStatus refuseCompiler(DvxCompiler*) { return QOV_S_FAILED; }
QovStatus refuseGenerate(DvxCompiler*, const char*, int32_t, int32_t) { return QOV_S_FAILED; }

TEST(PricingProgramBuild, EachRefusedBuildStepEndsTheBuildWithItsMessageAndStatus) {
    enum Op { kNone, kParse, kAllocate, kGenerate };
    struct Case {
        const char* what;
        // A case refuses either through a loader operation or through one of the compiler. With -1
        // the loader's table is neither changed nor restored, and op names the compiler operation
        // instead.
        int32_t slot;                /* a loader operation that refuses, or -1 */
        void* fn;
        Op op;                       /* a compiler operation that refuses */
        QovStatus status;
        const char* message;
    } cases[] = {
        {"aliases", RSKU_ALIASSYMBOLS, reinterpret_cast<void*>(refuseAlias), kNone, 0x803FC009u,
         "Risk variable aliasing failed."},
        {"method texts", RSKU_LOADPRICINGPROGRAM, reinterpret_cast<void*>(refuseLoad), kNone, 0x803FC009u,
         "The pricing program cannot be loaded from the item store."},
        {"parse", -1, nullptr, kParse, 0x803FC009u, "The parsing of the pricing program failed."},
        {"after the parse", RSKU_REGISTERMETADATAPOSTPARSE, reinterpret_cast<void*>(refusePostParse), kNone, 0x803FC009u,
         "could not be processed after parsing the PRICING methods."},
        {"data vectors", -1, nullptr, kAllocate, QOV_S_NOMEM,
         "The Program Data Vector cannot be allocated for the pricing program."},
        {"code", -1, nullptr, kGenerate, 0x803FC009u, "The code generation failed for the pricing program."},
        {"links", RSKU_LINKSYMBOLSPRC, reinterpret_cast<void*>(refuseLink), kNone, 0x803FC009u,
         "The application failed to link symbols for the pricing program."},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        Captain cap(2);
        // The table is static because the program keeps pointing at it after the hook has
        // returned, up to the Captain's teardown. It is filled again from the real table in each
        // case, so a refusal does not carry over to the next one.
        static DvxApi faulty;
        void* real = nullptr;
        const QovStatus st = cap.build(nullptr, [&](int32_t phase) {
            // The hook runs in several phases and acts in phase 2, when the program already has
            // its operation table to copy and the steps refused here are still to come.
            if (phase != 2) return;
            if (x.slot >= 0) {
                real = cap.ns.methodInstance[x.slot];
                cap.ns.methodInstance[x.slot] = x.fn;
            }
            // The full table is copied first and one entry replaced after it, so that the other
            // steps run as usual and the build gets as far as the step under test.
            faulty = *cap.p.api;
            if (x.op == kParse) faulty.parse = refuseCompiler;
            if (x.op == kAllocate) faulty.allocate = refuseCompiler;
            if (x.op == kGenerate) faulty.generate = refuseGenerate;
            cap.p.api = &faulty;
        });
        if (x.slot >= 0) cap.ns.methodInstance[x.slot] = real;
        // The status depends on the step. A failed allocation gives QOV_S_NOMEM and the others the
        // general failure status, so the message is what tells the others apart.
        EXPECT_EQ(st, x.status);
        EXPECT_NE(cap.taskLines().find(x.message), std::string::npos) << cap.taskLines();
        EXPECT_EQ(cap.p.built, 0) << "no program is handed over";
    }
}

/* The loader's format text of the next compiler set-up. */
const char* gFormat = "";
// The caller gets a pointer to the text itself and not a copy, with the length counted without the
// terminator. The cast only satisfies the signature, as the text is constant and must not be
// written to. A result of 0 means success.
int32_t formatText(void**, int32_t* len, char** text) {
    *len = static_cast<int32_t>(strlen(gFormat));
    *text = const_cast<char*>(gFormat);
    return 0;
}

TEST(PricingProgramBuild, TheCompilerTakesTheFormatTextOnlyWhenTheEnvironmentHasOne) {
    struct Case {
        const char* text;
        bool refused;                /* the compiler refuses the text */
        int32_t result;
        // The log keeps one byte per character, so the two bytes c3 a9 of the UTF-8 text have to
        // arrive as the single byte e9. Text passed on without decoding would show two characters
        // here.
        const char* taken; /* the characters the compiler got, one byte each */
    } cases[] = {{"", false, 0, ""},
                 {"<formats/>", false, 0, "<formats/>"},
                 {"<formats/>", true, 1, "<formats/>"},
                 /* a UTF-8 session's e-acute is one character, not its two bytes */
                 {"<f n=\"\xc3\xa9\"/>", false, 0, "<f n=\"\xe9\"/>"}};
    for (const Case& x : cases) {
        SCOPED_TRACE(x.text);
        Captain cap(1);
        QOVLangService* ls = cap.k.h->languageService;
        ASSERT_NE(ls, nullptr);
        // The converter has to be in the node before setupCMP, which turns the loader's narrow
        // text into wide text on its way to the compiler.
        cap.ns.toWide = ls->toKernelCreate(ls, QOV_ENC_UTF8, 0, 0);
        ASSERT_NE(cap.ns.toWide, nullptr);
        RecordedBuild rb(cap, ostrelt::pricingStore(cap.k.h));
        ASSERT_TRUE(rb.ready());
        void*& slot = cap.ns.methodInstance[RSKU_GETFORMATXML];
        void* const real = slot;
        // The entry is replaced after the recorded build has loaded the loader and before setupCMP
        // asks for the text. It is put back right after that call, ahead of the checks.
        slot = reinterpret_cast<void*>(formatText);
        gFormat = x.text;
        Recorder::refuseFormat = x.refused;
        EXPECT_EQ(setupCMP(&cap.c, &cap.p), x.result);
        slot = real;
        // The test made the converter and destroys it itself. The pointer is cleared at once, so
        // that the teardown of the Captain does not use it again.
        cap.ns.toWide->destroy(cap.ns.toWide);
        cap.ns.toWide = nullptr;
        EXPECT_EQ(logged(std::string("format ") + x.taken), x.text[0] != 0);
        EXPECT_EQ(cap.taskLines().find("The format XML data could not be associated with CMP.") != std::string::npos,
                  x.refused);
    }
}

TEST(PricingProgramBuild, FurtherHorizonsAndDerivativesAreNamedAfterTheirMarketVariables) {
    /* RATE carries two further horizons; a delta-normal first cube has a derivative per risk factor */
    NameInfo market[4] = {var("SimulationReplication", 1, 8, 0), var("_date_", 1, 8, 8), var("RATE", 1, 8, 16),
                          var("SPOT", 1, 8, 40)};
    // Two further horizons make RATE three values wide: 16, 24 and 32. SPOT therefore starts at 40
    // and the row has 6 x 8 = 48 bytes. The further values are bound as RATE_2 and RATE_3, so the
    // numbering starts at the second horizon.
    market[2].attr[4] = 2;
    struct Case {
        int32_t runType;
        int32_t method;
        // One derivative of 8 bytes per risk factor, in the order of the market variables and
        // without the replication and date columns: RATE.DER at 0 and SPOT.DER at 8. Another
        // method or a stress run leaves an unnamed, empty vector in the same place.
        std::vector<std::string> derivatives;   /* the calls after "pdv BcmtmOutvars 0 0" */
    } cases[] = {
        {OSTREL_TASK_PRICE, 10, {"pdv Derivatives 16 2", "bind RATE.DER 0", "bind SPOT.DER 8"}},
        {OSTREL_TASK_PRICE, 6, {"pdv - 0 0"}},
        {OSTREL_TASK_STRESS, 10, {"pdv - 0 0"}},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.runType * 100 + x.method);
        Captain cap(1);
        RecordedBuild rb(cap, ostrelt::pricingStore(cap.k.h));
        ASSERT_TRUE(rb.ready());
        CubeRecord cube{};
        cube.StateGenMethod = x.method;
        cube.riskFactors = 2;
        cap.ns.cubes = &cube;
        cap.ns.options.runType = x.runType;
        // The width counts values, not variables: four variables make six values because of RATE's
        // further horizons. It must agree with the offsets of the descriptions above.
        cap.ns.options.marketRowWidth = 6;
        cap.p.marketVars = market;
        cap.p.marketCount = 4;
        ASSERT_EQ(setupCMP(&cap.c, &cap.p), 0);
        ASSERT_EQ(SetupPositionStrings(&cap.ns, &cap.p), QOV_OK);
        Recorder::calls.clear();
        Recorder::binds = true;
        const PricingBuildParams b{0, cap.p.rowLength, 0, 0, 1};
        BuildPricingProgram(&cap.c, &cap.p, &b);
        const std::vector<std::string>& calls = Recorder::calls;
        const auto states = std::find(calls.begin(), calls.end(), "pdv MarketStates 48 6");
        ASSERT_NE(states, calls.end());
        const std::vector<std::string> elements = {"bind SimulationReplication 0", "bind _date_ 8", "bind RATE 16",
                                                   "bind RATE_2 24", "bind RATE_3 32", "bind SPOT 40"};
        // The distance is asserted before the six entries behind the vector are copied, since a
        // shorter log would let the range run past its end.
        ASSERT_GE(calls.end() - states, 7);
        EXPECT_EQ(std::vector<std::string>(states + 1, states + 7), elements);
        const auto last = std::find(calls.begin(), calls.end(), "pdv BcmtmOutvars 0 0");
        ASSERT_NE(last, calls.end());
        ASSERT_GE(calls.end() - last, static_cast<std::ptrdiff_t>(x.derivatives.size() + 1));
        EXPECT_EQ(std::vector<std::string>(last + 1, last + 1 + static_cast<std::ptrdiff_t>(x.derivatives.size())),
                  x.derivatives);
        // The cube record is a local declared after the Captain and is gone before the Captain's
        // teardown, so the node must not keep its address.
        cap.ns.cubes = nullptr;
    }
}

/* The loader's distortion measures and user statistics of the statistics vector, or a refusal. */
DistortionMeasure gMeasure{};
UserStatistic gStatistic{};
bool gRefuseMeasures = false;
// The one global record is handed out in both cases and the result alone tells a refusal, here 1.
// The caller therefore has to look at the result before it uses the record.
int32_t measures(void**, DistortionMeasure** out) {
    *out = &gMeasure;
    return gRefuseMeasures ? 1 : 0;
}
int32_t statistics(void**, UserStatistic** out) {
    *out = &gStatistic;
    return 0;
}

// An output variable's row starts at 400 times its index, and a statistic has a fixed place within
// it. MEAN is at 136, so PVAL at index 1 has it at 536, EXPO at 936 and ADJ at 1336. A row binds
// 37 elements: 111 are three rows, and the plain _VALUE_ row keeps its bytes but binds none.
TEST(PricingLayout, StatisticsElementsSitInTheirVariablesRowsAndExposureNamesNeedAnAdjustedExposure) {
    memcpy(gMeasure.name, "DM1", 4);
    gMeasure.nameLen = 3;
    memcpy(gStatistic.name, "US1", 4);
    gStatistic.nameLen = 3;
    /* one measure and one statistic: a row of 80 + 8 x 40 = 400 bytes per output variable */
    struct Case {
        const char* what;
        std::vector<NameInfo> vars;
        bool refuse;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"with an adjusted exposure",
         {var("_VALUE_", 1, 8, 0, 1), var("PVAL", 1, 8, 8, 3), var("EXPO", 1, 8, 16, 6), var("ADJ", 1, 8, 24, 16)},
         false,
         {"pdv StatisticsData 1600 111", "bind _value_.MEAN 536", "bind _value_.MTM 440", "bind _value_.VAR 512",
          "bind _value_.DM1 784", "bind _value_.US1 792", "bind ADJ.MEAN 1336", "bind ADJ.PFE 1544", "declare ADJ.PE nv",
          "declare Exposure.MEAN nv", "declare Exposure.VALUE nv", "declare Exposure.PE nv", "declare Exposure.DM1 nv",
          "declare Exposure.US1 nv", "declare _value_.VALUE nv"},
         {"bind EXPO.MEAN 936", "declare Exposure.MARGVAR nv", "bind _VALUE_.MEAN 136"}},
        {"without one",
         {var("_VALUE_", 1, 8, 0, 1), var("PVAL", 1, 8, 8, 3), var("EXPO", 1, 8, 16, 6)},
         false,
         {"pdv StatisticsData 1200 74", "bind EXPO.MEAN 936", "bind EXPO.MTM 840", "declare EXPO.PE nv"},
         {"declare Exposure.MEAN nv"}},
        {"measures that cannot be had", {var("PVAL", 1, 8, 8, 3)}, true, {}, {"pdv StatisticsData 400 37"}},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        Captain cap(1);
        RecordedBuild rb(cap, ostrelt::pricingStore(cap.k.h));
        ASSERT_TRUE(rb.ready());
        ASSERT_EQ(setupCMP(&cap.c, &cap.p), 0);
        cap.p.outVars = x.vars.data();
        cap.p.outCount = static_cast<int32_t>(x.vars.size());
        void*& dm = cap.ns.methodInstance[RSKU_GETDISTORTIONMEASURES];
        void*& us = cap.ns.methodInstance[RSKU_GETUSERSTATISTICS];
        void* const realDm = dm;
        void* const realUs = us;
        // The two operations are replaced after the set-up and put back right after the one call
        // under test. The refusal flag is set for each case, so an earlier case cannot leave it
        // on.
        dm = reinterpret_cast<void*>(measures);
        us = reinterpret_cast<void*>(statistics);
        gRefuseMeasures = x.refuse;
        Recorder::calls.clear();
        Recorder::binds = true;
        // The statistics vector is defined on its own here, without the rest of the build, so the
        // log holds only what this step declares and binds. The output variables given above take
        // the place of the fixture's.
        const QovStatus st = DefineOutStatsPDV(&cap.ns, &cap.p, 1);
        dm = realDm;
        us = realUs;
        EXPECT_EQ(st != QOV_OK, x.refuse);
        EXPECT_EQ(cap.taskLines().find("The distortion measures data could not be loaded from the item store.") !=
                      std::string::npos,
                  x.refuse);
        for (const std::string& s : x.present) EXPECT_TRUE(logged(s)) << s;
        for (const std::string& s : x.absent) EXPECT_FALSE(logged(s)) << s;
    }
}

TEST(PricingProgramBuild, TypesSharingAMethodListItOnceAndQuadraticOrBlankMethodsAreSkippedQuietly) {
    Captain cap(1);
    const qovt::StoreNode store = ostrelt::environmentStore(
        cap.k.h,
        {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("BOND2", "PRICE_BOND"),
         ostrelt::instType("QUAD", "_QUAD_VALUE_"), ostrelt::instType("PLAIN", "")},
        {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod))}});
    ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
    const std::vector<uint8_t> image = qovt::storeImage(cap.k.h, store);
    ASSERT_EQ(rsku_importMetadataFromMemory(&cap.c, reinterpret_cast<const char*>(image.data()),
                                            static_cast<int32_t>(image.size()), 0),
              QOV_OK);
    // The order puts the repeated method behind another type. BOND brings PRICE_BOND, QUAD names
    // the built-in method, BOND2 names PRICE_BOND again, and PLAIN names none, so one entry is
    // left for four types.
    char types[4][33] = {"BOND", "QUAD", "BOND2", "PLAIN"};
    // The list needs room for one method per type, the number it has when no two types share a
    // method. The program fills it from the front and counts the entries in usedCount.
    MethodSpec* used[4] = {};
    cap.p.typeNames = types[0];
    cap.p.typeCount = 4;
    cap.p.used = used;
    ASSERT_EQ(PricingInstrumentTypes(&cap.c, &cap.p), QOV_OK);
    ASSERT_EQ(cap.p.usedCount, 1);
    EXPECT_STREQ(used[0]->name, "PRICE_BOND");
    // A type that is in the store but names no method of its own passes without a word. That
    // differs from a type without a record in the store, which gets a warning.
    EXPECT_EQ(cap.taskLines(), "") << "nothing is warned";
}

/*
** The replication counts the instrument types leave in the compute object:
** the largest count of the averaging types (the run's override in place
** of any of them), and for counterparty scoring with an averaging
** counterparty type the same count, or two for both when no instrument
** type averages; scores are then kept for the previous position only.
*/
TEST(PricingProgramBuild, AveragingTypesSetTheLargestReplicationCountAndTheCounterpartyCount) {
    struct Case {
        const char* what;
        // The first number of each pair says whether the type averages, the second how many
        // replications it asks for. A count without the flag is ignored: with 1, 3 and 0, 9 the
        // result is 3.
        int32_t bondMc, bondReps, swapMc, swapReps;
        // The override replaces counts and does not create them. With 3 and 5 asked for and an
        // override of 4 the result is 4, even though 5 was larger; with no averaging type it stays
        // 0.
        int32_t override;
        int32_t cptyCount, cptyMc;
        // The counterparty count follows the largest one, so 3 and 6 give 6 and 6. Without an
        // averaging instrument type both become 2. If the counterparty type does not average, or
        // the run has no counterparties, its count stays 0.
        int32_t largest, cptyReps;
    } cases[] = {
        {"no averaging type", 0, 7, 0, 9, 0, 0, 0, 0, 0},
        {"the larger of two averaging types", 1, 3, 1, 5, 0, 0, 0, 5, 0},
        {"a type that does not average does not count", 1, 3, 0, 9, 0, 0, 0, 3, 0},
        {"the override replaces every averaging count", 1, 3, 1, 5, 4, 0, 0, 4, 0},
        {"the override without an averaging type", 0, 3, 0, 5, 4, 0, 0, 0, 0},
        {"an averaging counterparty type alone gives 2 and 2", 0, 3, 0, 5, 0, 3, 1, 2, 2},
        {"an averaging counterparty type takes the largest", 1, 3, 1, 6, 0, 3, 1, 6, 6},
        {"a counterparty type that does not average", 1, 3, 1, 6, 0, 3, 0, 6, 0},
        {"an averaging counterparty type in a run without counterparties", 0, 3, 0, 5, 0, 0, 1, 0, 0},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        Captain cap(1);
        qovt::InstTypeDesc bond = ostrelt::instType("BOND", "PRICE_BOND"), swap = ostrelt::instType("SWAP", "PRICE_SWAP");
        bond.mcType = x.bondMc;
        bond.mcReps = x.bondReps;
        swap.mcType = x.swapMc;
        swap.mcReps = x.swapReps;
        qovt::CptyDesc bank;
        bank.name = "BANK";
        bank.scoring = "SCORE_BANK";
        bank.mcType = x.cptyMc;
        ostrelt::StoreMethod score{"SCORE_BANK",
                                   std::vector<std::string>(std::begin(ostrelt::kScoreMethod), std::end(ostrelt::kScoreMethod))};
        score.kind = 11;
        const qovt::StoreNode store = ostrelt::environmentStore(
            cap.k.h, {bond, swap},
            {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod))},
             {"PRICE_SWAP", std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod))}, score},
            {}, {}, {}, {}, {}, {}, {}, {}, {bank});
        ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
        // The compute object has to exist before the types are processed, because the step leaves
        // its counts in it and the test reads them there.
        ASSERT_EQ(CaptainComputeCreate(&cap.c), QOV_OK);
        const std::vector<uint8_t> image = qovt::storeImage(cap.k.h, store);
        ASSERT_EQ(rsku_importMetadataFromMemory(&cap.c, reinterpret_cast<const char*>(image.data()),
                                                static_cast<int32_t>(image.size()), 0),
                  QOV_OK);
        cap.ns.options.cptyCount = x.cptyCount;
        cap.ns.replicationOverride = x.override;
        QovrskPrivate* q = computeOf(&cap.c);
        // The cache starts at 1 so that a change shows: it must drop to 0 in the averaging cases
        // and stay 1 in the others. Starting from 0 would hide both.
        q->scoreCache = 1;
        ASSERT_EQ(PricingInstrumentTypes(&cap.c, &cap.p), QOV_OK);
        EXPECT_EQ(cap.p.maxReplications, x.largest);
        EXPECT_EQ(q->shape.maxReplications, x.largest) << "the pricing threads size their sums by it";
        EXPECT_EQ(q->cptyReplications, x.cptyReps);
        // Both conditions are needed. An averaging counterparty type in a run without
        // counterparties changes neither the cache nor the journal, as the last case shows.
        const bool averaging = x.cptyCount != 0 && x.cptyMc != 0;
        EXPECT_EQ(q->scoreCache, averaging ? 0 : 1);
        EXPECT_EQ(cap.taskLines().find("SCORE_CACHE option will be set to PREVIOUS") != std::string::npos, averaging)
            << cap.taskLines();
    }
}

/*
** CODEGENFILENAME on the lead Captain: the listing goes to the process's
** private directory under the utility location, named in the session's
** encoding. A name that encoding cannot hold is warned about (498) and no
** listing is written, while the program is still generated and linked.
*/
TEST(PricingProgramBuild, AListingNameTheSessionsEncodingCannotHoldIsWarnedAboutAndNoListingIsWritten) {
    for (const int32_t encoding : {QOV_ENC_UTF8, QOV_ENC_ASCII}) {
        SCOPED_TRACE(encoding);
        // The template is an array and not a pointer to a literal, because mkdtemp writes the
        // generated name over the X characters.
        char tmpl[] = "/tmp/ostrel_listing_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // The last part of the path ends in an e-acute, two bytes in UTF-8 and no character of
        // ASCII. The same path can therefore be converted in one pass of the loop and not in the
        // other.
        const std::string util = std::string(tmpl) + "/util-\xc3\xa9";
        ASSERT_EQ(mkdir(util.c_str(), 0700), 0);
        {
            // The Captain lives in an inner block so that it is torn down before the directory
            // tree is removed. Its files lie below that directory.
            Captain cap(1);
            ASSERT_EQ(qovh_set_text(cap.k.h, "OSENV.QOVOPT_ENV_UTILLOC", util.c_str()), QOV_OK);
            QOVLangService* ls = cap.k.h->languageService;
            ASSERT_NE(ls, nullptr);
            cap.ns.toNarrow = ls->fromKernelCreate(ls, encoding, 0, 0);
            ASSERT_NE(cap.ns.toNarrow, nullptr);
            cap.ns.options.runFlags = OSTREL_RUN_CODEGEN_FILE;
            cap.ns.options.modeFlags = OSTREL_MODE_PROBE_DETAIL;
            const QovStatus built = cap.build();
            // The build succeeds in both encodings. The listing is an extra, and failing to name
            // it must not cost the run its program.
            EXPECT_EQ(built, QOV_OK) << cap.taskLines();
            EXPECT_EQ(cap.p.built, 1);
            const std::string lines = cap.taskLines();
            const bool refused = encoding == QOV_ENC_ASCII;
            EXPECT_EQ(lines.find("Unable to transcode filename '" + std::string(tmpl)) != std::string::npos, refused) << lines;
            EXPECT_EQ(lines.find("has been opened for code generation") != std::string::npos, !refused) << lines;
            EXPECT_EQ(cap.c.codeGenFile[0] == 0, refused) << "no name is relayed to the General";
            // The files are counted before the utility extension is released and while the Captain
            // still exists. The search goes down the tree, as the listing lies in a private
            // directory below the utility location.
            int32_t listings = 0;
            for (const auto& e : std::filesystem::recursive_directory_iterator(util))
                if (e.is_regular_file()) ++listings;
            EXPECT_EQ(listings, refused ? 0 : 1);
            cap.ns.toNarrow->destroy(cap.ns.toNarrow);
            // The converter and the utility extension are given back here, and their pointers
            // cleared, before the Captain's teardown runs at the end of the block.
            cap.ns.toNarrow = nullptr;
            if (cap.ns.utilExt != nullptr) cap.k.h->qovExtensionRelease(cap.k.h, cap.ns.utilExt);
            cap.ns.utilExt = nullptr;
        }
        std::filesystem::remove_all(tmpl);
    }
}

TEST(PricingProgramBuild, ASecondStepFiveOfTheRunTakesNothingAndKeepsTheProgram) {
    Captain cap(1);
    ASSERT_EQ(cap.build(), QOV_OK) << cap.taskLines();
    // The address of the executor serves as the identity of the program. If the second call built
    // anything anew, the address or the journal's text would no longer be the ones kept here.
    CmpExecutor* executor = cap.p.executor;
    const std::string before = cap.taskLines();
    /* a step that took anything would wait for the General, whom this test does not have */
    EXPECT_EQ(PricingVarDescriptions(&cap.c), QOV_OK);
    EXPECT_EQ(cap.ns.program, &cap.p);
    EXPECT_EQ(cap.p.executor, executor);
    EXPECT_EQ(cap.taskLines(), before);
}

/* The store's child name replaced in place by the member w writes. */
void replaceItem(qovt::StoreNode& root, const std::wstring& name, const qovt::ItemWriter& w) {
    // The writer is run into a temporary node, whose first child then replaces each child of that
    // name. A name that does not occur leaves the store as it is, without a sign of it.
    qovt::StoreNode one;
    one.item(name, w);
    for (qovt::StoreNode& child : root.children)
        if (child.name == name) child = one.children[0];
}

TEST(PricingProgramBuild, StatesMadeOnTheGridStartFromTheBaseCasesLagsOfTheLagData) {
    /* RATE has lags of one and two years, SPOT one of a year; the lag data keep RATE only */
    const double b = 20000;
    // The lagged dates are 19634.75 and 19269.5. On the grid the points 19635.25 and 19269.75 lie
    // 0.5 and 0.25 days behind them, and they carry the values 3 and 2. So RATE's one-year lag is
    // 3 and its two-year lag 2.
    const double o1 = b - 365.25, o2 = b - 730.5;
    qovt::LagDesc lag;
    lag.grid = {o2 - 3, o2 + 0.25, o1 + 0.5, b - 10};
    lag.series = {{"RATE", {1, 2, 3, 4}}};
    struct Case {
        const char* what;
        bool data;                   /* the risk data carry the lag data */
        // SPOT has no series in the lag data, so its lag takes the base value 1.5. Without lag
        // data the places keep the -7 they started with, which shows that nothing was written to
        // them.
        std::vector<double> lags;    /* RATE's two and SPOT's one, NaN: missing */
    } cases[] = {
        {"with lag data", true, {3, 2, 1.5}},
        {"without", false, {-7, -7, -7}},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        Captain cap(2);
        qovt::StoreNode store = ostrelt::pricingStore(cap.k.h);
        replaceItem(store, L"TIMEGRID", qovt::writeTimeGrids({{"LAGS2", {12, 24}}, {"LAGS1", {12}}}));
        qovt::VarDesc rate, spot;
        rate.name = "RATE";
        rate.type = 2;
        rate.lagGrid = "LAGS2";
        spot.name = "SPOT";
        spot.type = 2;
        spot.lagGrid = "LAGS1";
        replaceItem(store, L"RFVARS", qovt::writeVars({rate, spot}));
        NameInfo market[4] = {var("SimulationReplication", 1, 8, 0), var("_date_", 1, 8, 8), var("RATE", 1, 8, 16),
                              var("SPOT", 1, 8, 40)};
        // The number of lags widens a variable: RATE takes its value and two lags, SPOT its value
        // and one. With the replication and the date that makes 2 + 3 + 2 = 7 values, the row
        // width set below.
        market[2].attr[4] = 2;
        market[3].attr[4] = 1;
        cap.p.marketVars = market;
        cap.p.marketCount = 4;
        cap.ns.options.userStates = 0;
        cap.ns.options.marketRowWidth = 7;
        cap.ns.options.baseDate = b;
        // The places are replication, date, RATE, its two lags, SPOT and its lag. The value -7
        // marks a lag that has not been filled and cannot be taken for one of the expected
        // numbers.
        double base[7] = {0, b, 0.02, -7, -7, 1.5, -7};
        std::vector<uint8_t> data;
        const QovStatus st = cap.build(&store, [&](int32_t phase) {
            if (phase != 0) return;
            double* p = base;
            // What is set is the address of the row, so the build writes the lags into this array
            // and the test reads them there. The hook runs in phase 0, before the lags are worked
            // out.
            ValueSet(computeOf(&cap.c), CV_BASE_STATE, &p);
            if (!x.data) return;
            // The image is stored in a vector declared outside the hook, so its bytes stay in
            // place until the checks are done and do not end with the hook.
            data = qovt::storeImage(cap.k.h, qovt::riskData(131, {}, {}, &lag));
            EXPECT_EQ(rsku_importDataFromMemory(&cap.c, reinterpret_cast<const char*>(data.data()),
                                                static_cast<int32_t>(data.size()), 1),
                      QOV_OK);
        });
        ASSERT_EQ(st, QOV_OK) << cap.taskLines();
        EXPECT_EQ(base[2], 0.02);
        EXPECT_EQ(base[3], x.lags[0]);
        EXPECT_EQ(base[4], x.lags[1]);
        EXPECT_EQ(base[5], 1.5);
        EXPECT_EQ(base[6], x.lags[2]);
        QovrskPrivate* q = computeOf(&cap.c);
        EXPECT_EQ(q->lagVarCount, x.data ? 2 : 0) << "the lagged variables serve the states that follow";
    }
}

TEST(CubeDefaults, StepFiveGivesAPriceRunOneCubeAndLeavesTheCubesOfStepSixteen) {
    Captain cap(2);
    // The last number of a description is its kind: 1, 3, 11, 3 and 6. The positions checked below
    // are indexes into this list, so kind 11 gives 2 and kind 6 gives 4. Kind 3 occurs at 1 and at
    // 3, and the later one counts.
    NameInfo stats[5] = {var("A", 1, 8, 0, 1), var("B", 1, 8, 8, 3), var("C", 1, 8, 16, 11), var("D", 1, 8, 24, 3),
                         var("E", 1, 8, 32, 6)};
    cap.ns.statVars = stats;
    cap.ns.statVarCount = 5;
    cap.ns.plainVarCount = 2;
    cap.ns.horizons = 3;
    cap.ns.options.mitCount = 2;
    cap.ns.options.cptyCount = 5;
    ASSERT_EQ(updateCubeCpn(&cap.c), QOV_OK);
    CaptainCubes* k = captainCubesOf(&cap.c);
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->cubes, 1);
    EXPECT_EQ(k->cube[0].horizons, 3);
    EXPECT_EQ(k->cube[0].valueQ, 0);
    EXPECT_EQ(k->cube[0].mitCount, 2);
    const CubeQueryData& d = k->data[0];
    EXPECT_EQ(d.cptyCount, 5);
    // The first length is the number of statistics variables, 5, and the second the number of
    // plain ones, 2. The 5 is also the number of counterparties in this test, so the two are
    // checked on their own fields.
    EXPECT_EQ(d.map1Length, 5);
    EXPECT_EQ(d.map2Length, 2);
    EXPECT_EQ(d.outPos[0], 2) << "kind 11";
    EXPECT_EQ(d.outPos[1], 3) << "the last of kind 3";
    EXPECT_EQ(d.outPos[2], 4) << "kind 6";
    EXPECT_EQ(d.outPos[3], 0) << "kind 1";
    ASSERT_EQ(k->threadCount, 2);
    for (int32_t t = 0; t < 2; ++t) {
        EXPECT_NE(k->threads[t].cubeInts, nullptr);
        EXPECT_NE(k->threads[t].cubeValues, nullptr);
    }
    /* the cubes have their horizons now: a later call, or the cubes of step 16, stay as they are */
    const int32_t* ints = k->threads[0].cubeInts;
    // The horizon count marks a cube as filled. It is changed to 7 and the option to 9, so a call
    // that filled the cube again would bring back 3 and copy the 9.
    k->cube[0].horizons = 7;
    cap.ns.options.cptyCount = 9;
    ASSERT_EQ(updateCubeCpn(&cap.c), QOV_OK);
    EXPECT_EQ(captainCubesOf(&cap.c), k);
    EXPECT_EQ(k->cube[0].horizons, 7);
    EXPECT_EQ(k->data[0].cptyCount, 5);
    // The same address means that the threads' buffers were not allocated again, so pointers taken
    // after the first call stay valid.
    EXPECT_EQ(k->threads[0].cubeInts, ints);
}


TEST(PricingProgramBuild, TransformationMethodsTransformTheBaseCaseOnceWhenTheRunTransformsItsBaseCase) {
    // The method doubles SPOT, which makes the number of runs visible in the result: 1.5 if it did
    // not run, 3 after one run, 6 after two.
    const std::vector<std::string> doubling = {"method RFT1 kind=trans;", "  SPOT = SPOT * 2;", "endmethod;"};
    struct Case {
        const char* what;
        // The base case is transformed only if the states are made on the grid and the run flag is
        // set as well. The second and the third case each lack one of the two and keep 1.5,
        // although the method is still counted.
        int32_t userStates;
        uint32_t runFlags;
        std::vector<ostrelt::StoreMethod> rft;
        QovStatus status;
        // A method without code fails the whole step, so the count is 0 even though RFT1 is
        // complete, and the base case keeps its 1.5.
        int32_t count;               /* the signed count after the step */
        double spot;                 /* the base case's SPOT after the step */
        const char* message;
    } cases[] = {
        {"states made on the grid from a transformed base case", 0, 0x800, {{"RFT1", doubling}}, QOV_OK, 1, 3.0, nullptr},
        {"states made on the grid", 0, 0, {{"RFT1", doubling}}, QOV_OK, 1, 1.5, nullptr},
        {"the client's states", 1, 0x800, {{"RFT1", doubling}}, QOV_OK, 1, 1.5, nullptr},
        {"a listed method without code", 0, 0x800, {{"RFT1", doubling}, {"NOCODE", {}}}, 0x803FC009u, 0, 1.5,
         "The risk factor transformation method NOCODE or its code cannot be found."},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        Captain cap(2);
        cap.rftFlag = 1;
        cap.ns.options.userStates = x.userStates;
        cap.ns.options.runFlags = x.runFlags;
        const qovt::StoreNode store = ostrelt::environmentStore(
            cap.k.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
            {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod))},
             {"PRICE_SWAP", std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod))}},
            {}, {}, {}, {}, {}, {}, {}, x.rft);
        double base[2] = {0.02, 1.5};
        // The same row is given to the Captain and, in the hook, to the compute object. Both then
        // see the transformed value, and the test reads it from the array.
        cap.c.stateRow = base;
        const QovStatus st = cap.build(&store, [&](int32_t phase) {
            if (phase != 0) return;
            double* b = base;
            ValueSet(computeOf(&cap.c), CV_BASE_STATE, &b);
        });
        EXPECT_EQ(st, x.status) << cap.taskLines();
        EXPECT_EQ(cap.p.rftCount, x.count);
        EXPECT_EQ(base[1], x.spot);
        EXPECT_EQ(base[0], 0.02);
        if (x.message != nullptr) {
            EXPECT_NE(cap.taskLines().find(x.message), std::string::npos) << cap.taskLines();
        }
        // After a failed build there is no list of methods to look at, so the remaining checks
        // apply to the successful cases only.
        if (st != QOV_OK) continue;
        /* the base case is transformed once a run: a later call only makes the run records anew */
        EXPECT_EQ(RunBaseCaseRFTs(&cap.c), QOV_OK);
        // A second run of the method would give 6 in the first case. The unchanged value shows
        // that the step remembers its work, while the list of methods stays usable.
        EXPECT_EQ(base[1], x.spot);
        EXPECT_EQ(cap.p.rftCount, 1);
        ASSERT_NE(cap.p.rftMethods, nullptr);
        EXPECT_STREQ(cap.p.rftMethods[0]->name, "RFT1");
    }
}


TEST(PricingProgramBuild, ATransformedBaseCaseIsTheRunsOnlyStateAndTheProjectsMainBlockWaitsForItsStates) {
    Captain cap(2);
    cap.rftFlag = 1;
    cap.ns.options.userStates = 0;
    cap.ns.options.runFlags = 0x800 | OSTREL_RUN_GENERIC;
    const std::vector<std::string> doubling = {"method RFT1 kind=trans;", "  SPOT = SPOT * 2;", "endmethod;"};
    // The project method does nothing but set the abort variable to 4, so a MAIN block that runs
    // too early makes the build fail. The same value turns up later in the message.
    const std::vector<std::string> aborting = {"method PROJ_MAIN kind=project;", "  _Project_Abort_ = 4;", "endmethod;"};
    const qovt::StoreNode store = ostrelt::environmentStore(
        cap.k.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
        {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod))},
         {"PRICE_SWAP", std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod))}},
        {}, {}, {}, {}, {}, {}, {{"PROJ_MAIN", aborting}}, {{"RFT1", doubling}});
    CubeRecord cube{};
    cube.StateGenMethod = 6;
    // The record has to be in place before the build, and it is taken out at the end because it is
    // a local that goes before the Captain does.
    cap.ns.cubes = &cube;
    double base[2] = {0.02, 1.5};
    cap.c.stateRow = base;
    // The transformation runs within the build, so the base case is already 3 when it returns.
    // MAIN is compiled by then but has not run.
    const QovStatus st = cap.build(&store, [&](int32_t phase) {
        if (phase != 0) return;
        double* b = base;
        ValueSet(computeOf(&cap.c), CV_BASE_STATE, &b);
    });
    ASSERT_EQ(st, QOV_OK) << "the MAIN block that aborts does not run before the states: " << cap.taskLines();
    EXPECT_EQ(base[1], 3.0);
    /* step 32 makes no state of its own (a state task would transform the base case again), then runs MAIN */
    EXPECT_EQ(ComputeMarketStates(&cap.c), 0x84BFF90Du);
    EXPECT_EQ(base[1], 3.0);
    EXPECT_NE(cap.taskLines().find("A method set _PROJECT_ABORT_ to 4."), std::string::npos) << cap.taskLines();
    cap.ns.cubes = nullptr;
}

}  // namespace

namespace {

/*
** Once the method texts are pushed, an environment image no later program
** of the run reads goes back to the node pool and out of the loader; with
** roll-up methods, post-pricing variables, computed columns or user
** statistics it stays, and an image the node does not hold as its own copy
** (another holder's) is never freed. The program prices either way.
*/
TEST(PricingProgramBuild, AnImageNoLaterProgramReadsGoesBackToTheNodePoolAfterTheMethodTexts) {
    struct Case {
        const char* what;
        bool rollups;
        int32_t queryStage, computed, userStatistics;
        // When false, the loader is given the fixture's bytes while the node still holds its copy.
        // The two pointers then differ, and that difference keeps the image from being freed.
        bool own; /* the loader holds the node's copy of the image */
        bool freed;
    } cases[] = {
        {"no later program", false, 0, 0, 0, true, true},
        {"roll-up methods", true, 0, 0, 0, true, false},
        {"post-pricing variables", false, 1, 0, 0, true, false},
        {"computed columns", false, 0, 1, 0, true, false},
        {"user statistics", false, 0, 0, 1, true, false},
        {"another holder's image", false, 0, 0, 0, false, false},
    };
    // Two of the six cases fill these, the first and the last. They build the same store with the
    // same settings, so their difference is the freed image alone.
    int64_t grown[2] = {-1, -1}; /* the node pool's growth over the build: freed, another holder's */
    int64_t imageBytes = 0;
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        Captain cap(1);
        ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
        ASSERT_EQ(CaptainComputeCreate(&cap.c), QOV_OK);
        qovt::StoreNode store = ostrelt::pricingStore(cap.k.h);
        if (x.rollups)
            ostrelt::setStoreMethods(cap.k.h, store, qovt::MethodMember::ROLLUP, 21,
                                     {{"RU_SUM", {"method RU_SUM kind=rollup;", "  x = 1;", "endmethod;"}}});
        // The bytes stay in the fixture, so a case that imports them directly has a holder other
        // than the node's pool.
        cap.image = qovt::storeImage(cap.k.h, store);
        const int32_t n = static_cast<int32_t>(cap.image.size());
        /* the node's copy of step 7 */
        char* copy = static_cast<char*>(ostrelAlloc(&cap.ns, static_cast<uint64_t>(n) + 1));
        ASSERT_NE(copy, nullptr);
        // The copy comes from the node's pool and has one byte more than the image for a
        // terminator. This extra byte belongs to the amount given back, so it is counted again
        // below.
        memcpy(copy, cap.image.data(), static_cast<size_t>(n));
        copy[n] = 0;
        cap.ns.metadata = copy;
        cap.ns.metadataLength = n;
        // The address decides the outcome: the loader keeps this pointer, and the checks after the
        // build compare it with what its table still holds.
        const char* imported = x.own ? copy : reinterpret_cast<const char*>(cap.image.data());
        ASSERT_EQ(rsku_importMetadataFromMemory(&cap.c, imported, n, 0), QOV_OK);
        cap.ns.queryStage = x.queryStage;
        cap.ns.cruCount = x.computed;
        cap.c.userStatistics = x.userStatistics;
        ASSERT_EQ(setupCMP(&cap.c, &cap.p), 0);
        ASSERT_EQ(SetupPositionStrings(&cap.ns, &cap.p), QOV_OK);
        ASSERT_EQ(PricingInstrumentTypes(&cap.c, &cap.p), QOV_OK);
        QOVPool* pool = cap.ns.base.pool;
        // The size is taken after the copy was allocated and before the build. Freeing the image
        // therefore lowers the growth measured across the build instead of cancelling out.
        const int64_t before = static_cast<int64_t>(pool->size(pool));
        const PricingBuildParams b{0, cap.p.rowLength, 0, 0, 1};
        ASSERT_EQ(BuildPricingProgram(&cap.c, &cap.p, &b), QOV_OK) << cap.taskLines();
        // The difference is signed because a freed image can be larger than what the build itself
        // allocates, which makes the growth negative.
        const int64_t growth = static_cast<int64_t>(pool->size(pool)) - before;
        void* held = cap.ns.methodInstance[SEFRANE_W_IMAGE];
        // Both sides have to let go together: the loader's pointer and length, and the node's. A
        // pointer left on either side would lead to memory that is back in the pool.
        if (x.freed) {
            EXPECT_EQ(held, nullptr);
            EXPECT_EQ(cap.ns.methodInstance[SEFRANE_W_IMAGELEN], nullptr);
            EXPECT_EQ(cap.ns.metadata, nullptr);
            EXPECT_EQ(cap.ns.metadataLength, 0);
            grown[0] = growth;
            imageBytes = n + 1;
        } else {
            EXPECT_EQ(held, imported);
            EXPECT_EQ(cap.ns.metadata, copy);
            EXPECT_EQ(cap.ns.metadataLength, n);
            // The other cases that keep the image are left out of the comparison, since roll-ups
            // or the additional settings may change what the build allocates.
            if (!x.own) grown[1] = growth;
        }
        // Linking and pricing come after the image is gone. A correct price shows that the program
        // no longer needs the image once the method texts have been handed to the compiler.
        ASSERT_EQ(LinkPricingProgram(&cap.c, &cap.p, 0), QOV_OK) << cap.taskLines();
        QovStatus st = QOV_OK;
        Row bond = row("BOND", 100, 0);
        EXPECT_DOUBLE_EQ(price(cap, 0, bond, 0.05, 2.0, &st), ostrelt::bondPrice(100, 0.05, 2.0));
        EXPECT_EQ(st, QOV_OK);
    }
    /* the same build over the same store, once with the image freed */
    ASSERT_GE(grown[0], -imageBytes);
    // If the build needs G bytes and the image has n + 1, the first case grows by G - (n + 1) and
    // the last by G. Adding the image's bytes to the first must give exactly the last.
    EXPECT_EQ(grown[0] + imageBytes, grown[1]) << "the node pool gives back the image's bytes";
}

}  // namespace
