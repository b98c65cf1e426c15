/*
** The ROLLUP object of roll-up programs (executor kind 9): the class, its
** nine methods with their compile-time checks, one instance per execution
** slot, and the ranked values gathered and sorted around each hierarchy
** node. The executor's installer registers it; the grid's roll-up driver
** fills the node context and calls the ranked-value start and finish.
*/
#include "objrollup.h"

#include <cmath>
#include <cstring>

#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskhash.h"
#include "qovrskrec.h"
#include "qovrskutil.h"
#include "rskfnlib.h"
#include "skmem.h"
#include "zsort.h"

namespace {

/* One slot's instance. */
struct RollupInstance {
    QOVPool* pool;              /* "Rollup Object": the record and its buffer */
    CmpExecutor* executor;
    double   missing;           /* one-value scratch */
    int32_t  bufferFailed;      /* growing the input buffer failed once */
    double*  inputs;            /* the current node's input values */
    int32_t  capacity;          /* values of inputs */
    int32_t  truncations;       /* result-vector warnings */
    int32_t  invalidTimes;      /* invalid-time messages of getRankedValues */
};

/* A getRankedValues call site, one entry per execution slot. */
struct RankedValuesSite {
    int32_t  outVar;            /* the first argument's output variable */
    int32_t  time;              /* 0: from argument 2 at run time; -1 the current horizon; n: horizon n */
    int32_t  noRank;            /* the fourth argument is the missing literal */
};

/* The ranked values of an executor (CmpExecutor::ruRankVals), in a pool of its own. */
struct RollupRankData {
    QOVPool* pool;
    int32_t  ready;             /* 1 once a call site completed it */
    int32_t  methods;           /* roll-up methods */
    int32_t  horizons;          /* H */
    int32_t  maxStates;
    int32_t  threads;
    int32_t  outVars;
    uint8_t** flags;            /* per method: per output variable, 1 when ranked */
    double*** values;           /* per output variable: H value vectors (null until gathered) */
    int32_t*** ranks;           /* per output variable: H rank vectors */
    double*  index;             /* scratch of maxStates positions */
    uint8_t* ranked;            /* per output variable, between start and finish */
    int32_t  invalidTimes;      /* invalid literal times of the checks */
};

// Missing values are NaNs, so a comparison with this constant never succeeds; the methods test
// their arguments with std::isnan instead.
const double kMissing = skMissVal('.');

const DvxApi* apiOf(DvxCall* call) { return cmpeApi(static_cast<CmpExecutor*>(call->context)); }

QOVHandle* host() { return Exported_QOVHandle; }

/* A zero-filled record in a new pool "Rollup Object" of its own (its first field); null leaves nothing. */
template <typename T>
T* newPooled() {
    QOVPoolParams pp{};
    QOVPool* pool = host()->qovPoolCreate(host(), &pp, L"Rollup Object", nullptr);
    if (pool == nullptr) return nullptr;
    auto* r = static_cast<T*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(T), QOV_ALLOC_ZERO));
    if (r == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    r->pool = pool;
    return r;
}

template <typename... A>
void compileMsg(DvxCall* call, int32_t n, A... args) {
    if (QOVJournal* j = rskCompileJnl(apiOf(call), call)) qovlStatusToJnl(j, QOV_LVL_ERROR, rskMsg(n), args...);
}

template <typename... A>
void runMsg(DvxCall* call, int32_t level, int32_t n, A... args) {
    if (QOVJournal* j = rskExecJnl(call)) qovlStatusToJnl(j, level, rskMsg(n), args...);
}

// The executor hands out the address of a pointer for the slot, so there are two levels that can
// be null. The context is looked up afresh in each call because the driver changes it from node to
// node.
RollupNodeCtx* nodeCtx(DvxCall* call) {
    void** p = cmpeGetForcedHierData(static_cast<CmpExecutor*>(call->context), call->slot);
    return p != nullptr ? static_cast<RollupNodeCtx*>(*p) : nullptr;
}

RollupInstance* self(DvxCall* call) { return static_cast<RollupInstance*>(call->instance); }

DvxArgDesc desc(DvxCall* call, int32_t k) {
    DvxArgDesc d{};
    apiOf(call)->argDesc(call, k, &d);
    return d;
}

bool missingLiteral(DvxCall* call, int32_t k) { return apiOf(call)->argMissingLiteral(call, k) != 0; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
// Compares without regard to ASCII case, and the lengths must agree first: "Sales" with n = 5
// matches "SALES" but not "SALES2". At most 33 characters of b are looked at to find its length; a
// is used by its count and needs no terminator.
bool sameText(const char* a, int32_t n, const char* b) {
    if (static_cast<int32_t>(strnlen(b, 33)) != n) return false;
    for (int32_t i = 0; i < n; ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

/* An output variable's index among the node context's names (stripped text), -1 when unknown. */
int32_t outVarByName(const RollupNodeCtx* r, const char* text, int32_t n) {
    if (r->varNames != nullptr) {
        // When the name table exists its answer is final, and the scan below is not tried. The
        // table may know more variables than this node carries: index 5 with an outVarCount of 4
        // becomes -1, which keeps callers from indexing past a row.
        const int32_t v = RollupVarIndex(r->varNames, text, n);
        return v < r->outVarCount ? v : -1;
    }
    for (int32_t i = 0; i < r->outVarCount; ++i)
        if (sameText(text, n, r->outVarNames[i])) return i;
    return -1;
}

/*
** The output variable an argument names: the missing literal or a blank
** text is the current one; an unknown name writes message 167 (-1).
*/
int32_t outVarArg(DvxCall* call, const RollupNodeCtx* r, const char* routine) {
    if (missingLiteral(call, 1)) return r->outVar;
    const DvxText* t = apiOf(call)->argText(call, 1);
    const int32_t n = t != nullptr ? rskStripLen(t->text, t->length) : 0;
    if (n == 0) return r->outVar;
    const int32_t v = outVarByName(r, t->text, n);
    if (v < 0) runMsg(call, QOV_LVL_ERROR, 167, n, t->text, routine);
    return v;
}

/* One missing value into result argument k (the rest missing). */
void oneMissing(DvxCall* call, int32_t k, const char* routine) {
    RollupInstance* in = self(call);
    in->missing = kMissing;
    const DvxArgDesc d = desc(call, k);
    setResultVector(call, k, &d, 1, 0, &in->missing, &in->truncations, 10, routine);
}

/* Arguments 1 (an output variable or missing) and 2 of getInputValues and setValue. */
int32_t twoArgCheck(DvxCall* call, const char* routine, bool arrayOut) {
    if (call->argc != 2) {
        compileMsg(call, 163, routine);
        return 1;
    }
    const DvxArgDesc a = desc(call, 1);
    if (a.type != 'c' && !missingLiteral(call, 1)) {
        compileMsg(call, 161, routine);
        return 1;
    }
    if (!arrayOut) return 0;
    const DvxArgDesc v = desc(call, 2);
    if (v.form != DVX_FORM_ARRAY && v.form != DVX_FORM_MATRIX && apiOf(call)->makeArray(call, 2) != QOV_OK) {
        compileMsg(call, 767, routine);
        return 1;
    }
    apiOf(call)->setArgMark(call, 2, DVX_MARK_WRITTEN);
    return 0;
}

/* ---------------------------------------------------------- getInputValues */

int32_t getInputValues0(DvxCall* call) { return twoArgCheck(call, "getInputValues", true); }

int32_t getInputValues(DvxCall* call) {
    RollupInstance* in = self(call);
    const RollupNodeCtx* r = nodeCtx(call);
    // The failure flag is sticky: after one failed growth this instance answers with a missing
    // value for the rest of its life, even for a node that would fit the old buffer.
    if (in == nullptr || r == nullptr || in->bufferFailed != 0) {
        oneMissing(call, 2, "getInputValues");
        return 0;
    }
    const int32_t n = r->inputCount > 0 ? r->inputCount : 0;
    // The buffer grows to the largest node met and is never shrunk. The pointer and the capacity
    // change only after the reallocation succeeded, so the two always agree.
    if (n > in->capacity) {
        void* grown = in->pool->realloc(in->pool, in->inputs, static_cast<uint64_t>(n) * 8, 0);
        if (grown == nullptr) {
            in->bufferFailed = 1;
            oneMissing(call, 2, "getInputValues");
            return 0;
        }
        in->inputs = static_cast<double*>(grown);
        in->capacity = n;
    }
    const int32_t v = outVarArg(call, r, "getInputValues");
    if (v < 0) {
        oneMissing(call, 2, "getInputValues");
        return 0;
    }
    // The rows hold one value per output variable, so picking a variable means stepping by
    // outVarCount. With 3 variables and v = 1, input 2 is read from position 2 * 3 + 1 = 7. The
    // index is widened to 64 bits before multiplying because rows times variables can exceed 32
    // bits.
    for (int32_t i = 0; i < n; ++i) in->inputs[i] = r->inputRows[static_cast<int64_t>(i) * r->outVarCount + v];
    const DvxArgDesc d = desc(call, 2);
    setResultVector(call, 2, &d, n, 0, in->inputs, &in->truncations, 10, "getInputValues");
    return 0;
}

/* ---------------------------------------------------------- getRankedValues */

RollupRankData* rankData(CmpExecutor* x) { return static_cast<RollupRankData*>(x->ruRankVals); }

/* The executor's ranked-value record with its own pool, made on first use (null without memory). */
RollupRankData* rankRecord(CmpExecutor* x) {
    if (x->ruRankVals == nullptr) x->ruRankVals = newPooled<RollupRankData>();
    return rankData(x);
}

template <typename T>
T* zeroed(QOVPool* pool, int64_t n) {
    return static_cast<T*>(qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(n > 0 ? n : 1) * sizeof(T),
                                            QOV_ALLOC_ZERO));
}

/* The counts, flag arrays and vector tables of the record; false without memory. */
bool completeRecord(RollupRankData* d, const RollupRun* run, int32_t methods) {
    if (d->ready != 0) return true;
    d->methods = methods;
    d->horizons = run->totalHorizons;
    d->maxStates = run->maxStates;
    d->threads = run->threads;
    d->outVars = run->outVarCount;
    d->flags = zeroed<uint8_t*>(d->pool, methods);
    d->values = zeroed<double**>(d->pool, d->outVars);
    d->ranks = zeroed<int32_t**>(d->pool, d->outVars);
    // One scratch vector serves the sorts of all cubes, so maxStates must be at least the state
    // count of the largest cube.
    d->index = zeroed<double>(d->pool, d->maxStates);
    d->ranked = zeroed<uint8_t>(d->pool, d->outVars);
    if (d->flags == nullptr || d->values == nullptr || d->ranks == nullptr || d->index == nullptr || d->ranked == nullptr)
        return false;
    for (int32_t m = 0; m < methods; ++m)
        if ((d->flags[m] = zeroed<uint8_t>(d->pool, d->outVars)) == nullptr) return false;
    d->ready = 1;
    return true;
}

/* The horizons of the physical cube being compiled or run for. */
int32_t cubeHorizons(const RollupRun* run, int32_t cube) {
    // An unknown run or a cube index out of range gives 0 horizons, which makes each time value
    // fail the range test of the callers.
    return run != nullptr && cube >= 0 && cube < run->cubeCount ? run->cubes[cube].horizons : 0;
}

// Validates the four arguments, reduces them to a site entry and registers the output variable
// with the method being compiled. A non-zero return refuses the call. The steps depend on each
// other: the record must exist before the site entries, which come from its pool, and it must be
// completed before its flags and tables are touched.
int32_t getRankedValues0(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    auto* x = static_cast<CmpExecutor*>(call->context);
    void** inst = x->instance;
    const RollupRun* run = rskNodeRollupRun(inst);
    const char* routine = "getRankedValues";
    RollupRankData* d = rankRecord(x);
    const int32_t threads = run != nullptr && run->threads > 0 ? run->threads : 1;
    // Entry 0 is filled during the checks and copied to the other slots at the very end, so
    // running slots read their own entry without looking at the arguments again.
    RankedValuesSite* site = d != nullptr ? zeroed<RankedValuesSite>(d->pool, threads) : nullptr;
    if (site == nullptr || api->setSiteData(call, site) != QOV_OK) {
        compileMsg(call, 839);
        return 1;
    }
    if (call->argc != 4) {
        compileMsg(call, 164, routine);
        return 1;
    }
    const DvxArgDesc a1 = desc(call, 1);
    if (a1.form != DVX_FORM_LITERAL || a1.type != 'c') {
        compileMsg(call, 171, routine);
        return 1;
    }
    const DvxText* lit = api->argText(call, 1);
    const int32_t n = lit != nullptr ? rskStripLen(lit->text, lit->length) : 0;
    site->outVar = -1;
    // The name has to be a literal so that the variable is known now; the start function gathers
    // just the flagged variables. A blank literal matches nothing and ends in message 172.
    for (int32_t i = 0; run != nullptr && i < run->outVarCount; ++i)
        if (n > 0 && sameText(lit->text, n, run->outVarNames[i])) site->outVar = i;
    if (site->outVar < 0) {
        compileMsg(call, 172, routine, a1.textLen, a1.text);
        return 1;
    }
    api->setArgMark(call, 1, DVX_MARK_READ);
    const DvxArgDesc a2 = desc(call, 2);
    if (a2.type != 'n' || a2.form == DVX_FORM_ARRAY || a2.form == DVX_FORM_MATRIX) {
        compileMsg(call, 663, a2.textLen, a2.text, static_cast<int32_t>(strlen(routine)), routine);
        return 1;
    }
    if (a2.form == DVX_FORM_LITERAL) {
        const double* t = api->argNum(call, 2);
        // A literal time is settled here against the cube of slot 0. The run function still
        // compares it with the horizons of its own cube, which may have fewer.
        const int32_t h = cubeHorizons(run, cmpeGetStatPhysicalCube(x, 0));
        if (t == nullptr || std::isnan(*t)) {
            site->time = -1;
        } else if (*t >= 1 && *t <= h && std::floor(*t) == *t) {
            site->time = static_cast<int32_t>(*t);
        } else {
            const bool fraction = *t >= 1 && *t <= h;
            // With 12 horizons, 2.5 is a fraction inside the range and is reported each time. The
            // short circuit keeps it from being counted; 13 or -1 raise the counter and are
            // reported for the first ten cases. The call is refused whether or not a message was
            // written.
            if (fraction || (*t != 0 && ++d->invalidTimes <= 10))
                compileMsg(call, 841, *t, a2.textLen, a2.text, routine, h);
            return 1;
        }
    }
    api->setArgMark(call, 2, DVX_MARK_READ);
    const DvxArgDesc a3 = desc(call, 3);
    if (a3.type != 'n' || (a3.form != DVX_FORM_ARRAY && a3.form != DVX_FORM_MATRIX && a3.form != DVX_FORM_VARIABLE)) {
        compileMsg(call, 170, a3.textLen, a3.text, routine);
        return 1;
    }
    // A plain variable is turned into an array because a whole vector is returned through this
    // argument.
    if (a3.form == DVX_FORM_VARIABLE && api->makeArray(call, 3) != QOV_OK) {
        compileMsg(call, 767, routine);
        return 1;
    }
    api->setArgMark(call, 3, DVX_MARK_WRITTEN);
    const DvxArgDesc a4 = desc(call, 4);
    if (missingLiteral(call, 4)) {
        site->noRank = 1;
    } else if (a4.type != 'n' || a4.form != DVX_FORM_VARIABLE) {
        compileMsg(call, 842, a4.textLen, a4.text, routine);
        return 1;
    } else {
        api->setArgMark(call, 4, DVX_MARK_WRITTEN);
    }
    void** loader = nullptr;
    // The loader delivers its operation as an untyped pointer, so this cast must match the real
    // signature exactly. If there is no such operation, the list stays null and the check ends
    // with message 837.
    auto list = reinterpret_cast<int32_t (*)(void**, MethodSpec**)>(rskLoaderOp(inst, RSKU_GETROLLUPMETHODS, &loader));
    MethodSpec* methods = nullptr;
    const int32_t listed = list != nullptr ? list(loader, &methods) : 1;
    if (methods == nullptr) {
        compileMsg(call, 837);
        return 1;
    }
    int32_t count = 0;
    for (MethodSpec* m = methods; m != nullptr; m = m->next) ++count;
    if (run == nullptr || !completeRecord(d, run, count)) {
        compileMsg(call, 839);
        return 1;
    }
    int32_t len = 0;
    const char* compiling = api->compilingMethod(call->compiler, &len);
    int32_t index = 0;
    MethodSpec* m = methods;
    // The position in the loader's list becomes the method's number. The method argument of the
    // start function indexes the same flag table, so its caller must number the methods in this
    // list's order.
    for (; m != nullptr && !(compiling != nullptr && sameText(compiling, len, m->name)); m = m->next) ++index;
    if (m == nullptr) {
        compileMsg(call, 838);
        return 1;
    }
    // This mark is what makes the start function gather the variable for this method; other
    // methods have flag rows of their own.
    d->flags[index][site->outVar] = 1;
    // Only the tables of pointers are made here, one slot per horizon. The vectors themselves are
    // allocated by the first start that needs them, so a variable whose method never runs costs
    // little.
    double** vals = zeroed<double*>(d->pool, d->horizons);
    int32_t** rks = zeroed<int32_t*>(d->pool, d->horizons);
    if (vals == nullptr || rks == nullptr) {
        compileMsg(call, 839);
        return 1;
    }
    d->values[site->outVar] = vals;
    d->ranks[site->outVar] = rks;
    if (listed != 0) return 1;
    for (int32_t s = 1; s < threads; ++s) site[s] = site[0];
    return 0;
}

// Returns the sorted values of one horizon and, if asked for, the rank of the current replication.
// It returns 0 even when nothing can be delivered; failure shows as missing values in the outputs
// and, for some causes, as a message.
int32_t getRankedValues(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    auto* x = static_cast<CmpExecutor*>(call->context);
    RollupInstance* in = self(call);
    const RollupNodeCtx* r = nodeCtx(call);
    const RollupRun* run = rskNodeRollupRun(x->instance);
    auto* sites = static_cast<RankedValuesSite*>(api->getSiteData(call));
    const char* routine = "getRankedValues";
    // The slot is checked against the thread count because the site array was allocated with one
    // entry per thread.
    const RankedValuesSite* e = sites != nullptr && run != nullptr && call->slot >= 0 && call->slot < run->threads
                                    ? &sites[call->slot]
                                    : nullptr;
    auto none = [&]() {
        if (e == nullptr || e->noRank == 0)
            if (double* rank = api->argNum(call, 4)) *rank = kMissing;
        oneMissing(call, 3, routine);
        return 0;
    };
    if (in == nullptr || r == nullptr || e == nullptr) return none();
    // The rank is set to missing before anything else is tried, so an early exit or a replication
    // out of range cannot leave a value from an earlier node.
    if (e->noRank == 0)
        if (double* rank = api->argNum(call, 4)) *rank = kMissing;
    // Only variables that come before the current one can be asked for. While variable 2 is
    // computed, 0 and 1 are accepted, and 2 itself or 3 give message 173.
    if (e->outVar >= r->outVar) {
        const DvxText* t = api->argText(call, 1);
        const int32_t n = t != nullptr ? rskStripLen(t->text, t->length) : 0;
        runMsg(call, QOV_LVL_ERROR, 173, routine, n, t != nullptr ? t->text : "");
        return none();
    }
    const int32_t cube = cmpeGetStatPhysicalCube(x, call->slot);
    const int32_t h = cubeHorizons(run, cube);
    // A missing time, whether found in the check or at run time, means the horizon the slot is
    // working on. Other run-time values must be whole numbers from 1 to the cube's horizon count.
    // Zero gives missing results without a message, and the remaining invalid values share a limit
    // of ten messages per instance, from which fractions inside the range are exempt.
    int32_t t = e->time;
    if (t == -1) t = cmpeGetStatHorizon(x, call->slot);
    if (t == 0) {
        const double* v = api->argNum(call, 2);
        if (v == nullptr || std::isnan(*v)) {
            t = cmpeGetStatHorizon(x, call->slot);
        } else if (*v >= 1 && *v <= h && std::floor(*v) == *v) {
            t = static_cast<int32_t>(*v);
        } else {
            const DvxArgDesc a2 = desc(call, 2);
            const bool fraction = *v >= 1 && *v <= h;
            if (fraction || (*v != 0 && ++in->invalidTimes <= 10))
                runMsg(call, QOV_LVL_ERROR, 841, *v, a2.textLen, a2.text, routine, h);
            return none();
        }
    }
    // The current horizon and a literal have not been compared with this cube yet, so this test is
    // what protects the indexing below.
    if (t < 1 || t > h) return none();
    RollupRankData* d = rankData(x);
    // The vectors of all cubes lie behind each other in one horizon numbering. For a cube with
    // firstHorizon 12, time 3 is vector 3 - 1 + 12 = 14.
    const int32_t g = t - 1 + run->cubes[cube].firstHorizon;
    const double* values = d != nullptr && d->values[e->outVar] != nullptr ? d->values[e->outVar][g] : nullptr;
    const int32_t* ranks = d != nullptr && d->ranks[e->outVar] != nullptr ? d->ranks[e->outVar][g] : nullptr;
    /* a vector not prepared for this node gives one missing value */
    if (values == nullptr || ranks == nullptr || d->ranked[e->outVar] == 0) return none();
    const int32_t m = run->cubes[cube].states;
    // Replications count from 1 and the rank vector from 0. The rank belongs to the position the
    // value had before sorting, so it is looked up by replication and not by searching the sorted
    // values.
    if (e->noRank == 0) {
        const int32_t rep = cmpeGetStatReplication(x, call->slot);
        if (rep > 0 && rep <= m)
            if (double* rank = api->argNum(call, 4)) *rank = ranks[rep - 1];
    }
    const DvxArgDesc a3 = desc(call, 3);
    setResultVector(call, 3, &a3, m, 0, values, &in->truncations, 10, routine);
    return 0;
}

/* ------------------------------------------------------- class values */

int32_t getInputClassValue0(DvxCall*) { return 0; }

/* The character (argument 2) and numeric (argument 3) outputs of a class value, blank and missing. */
struct ClassOutputs {
    DvxText* text;
    double*  number;
};
// Both outputs are cleared before the arguments are examined, so a caller that leaves early
// reports blank and missing instead of what the variables held before.
ClassOutputs clearedOutputs(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    ClassOutputs o{api->argText(call, 2), api->argNum(call, 3)};
    if (o.text != nullptr) api->assignText(o.text, "", 0);
    if (o.number != nullptr) *o.number = kMissing;
    return o;
}

/* A class value of c at v into the output of its kind: 8 bytes, or text cut to the output's capacity. */
void putClassValue(DvxCall* call, const RollupClassVar& c, const uint8_t* v, const ClassOutputs& o) {
    // A numeric value is copied bytewise because it comes from packed bytes and may not be aligned
    // for a double; its width is not consulted. Text of width 20 going into an output of capacity
    // 8 keeps its first 8 bytes.
    if (c.numeric != 0) {
        if (o.number != nullptr) memcpy(o.number, v, 8);
    } else if (o.text != nullptr) {
        apiOf(call)->assignText(o.text, reinterpret_cast<const char*>(v), c.width < o.text->capacity ? c.width : o.text->capacity);
    }
}

int32_t getInputClassValue(DvxCall* call) {
    const ClassOutputs o = clearedOutputs(call);
    const RollupNodeCtx* r = nodeCtx(call);
    const double* x = apiOf(call)->argNum(call, 1);
    // The range is tested on the double before it is converted, since converting a NaN or a huge
    // value to an integer is undefined. A fraction is cut off: 2.7 means input 2, provided there
    // are at least 3 inputs.
    if (r == nullptr || x == nullptr || std::isnan(*x) || *x < 1 || *x > r->inputCount || r->inputClass < 0 ||
        r->inputClass >= r->classCount)
        return 0;
    const RollupClassVar& c = r->classVars[r->inputClass];
    // The values are packed at the class's width, so input 3 of a class with width 8 starts at
    // byte 16.
    putClassValue(call, c, r->inputClassValues + static_cast<int64_t>(static_cast<int32_t>(*x) - 1) * c.width, o);
    return 0;
}

/* A name into a character result: blank-filled, cut to its capacity. */
int32_t nameResult(DvxCall* call, const char* name) {
    const DvxApi* api = apiOf(call);
    // The scan stops after 33 characters even if no terminator is found. A null name gives an
    // empty text.
    const int64_t n = name != nullptr ? static_cast<int64_t>(strnlen(name, 33)) : 0;
    api->assignResult(call, name != nullptr ? name : "", n);
    return 0;
}

int32_t getInputClassName(DvxCall* call) {
    const RollupNodeCtx* r = nodeCtx(call);
    const bool has = r != nullptr && r->inputClass >= 0 && r->inputClass < r->classCount;
    return nameResult(call, has ? r->classVars[r->inputClass].name : nullptr);
}

int32_t getClassName(DvxCall* call) {
    const RollupNodeCtx* r = nodeCtx(call);
    // A level without a class is the top of the hierarchy and gets a fixed name, so the result is
    // not blank there.
    const bool has = r != nullptr && r->levelClass >= 0 && r->levelClass < r->classCount;
    return nameResult(call, has ? r->classVars[r->levelClass].name : "_TOP_");
}

int32_t getOutvarName(DvxCall* call) {
    const RollupNodeCtx* r = nodeCtx(call);
    const bool has = r != nullptr && r->outVar >= 0 && r->outVar < r->outVarCount;
    return nameResult(call, has ? r->outVarNames[r->outVar] : nullptr);
}

// Character and numeric outputs are both required because one call can meet either kind of class;
// the run function fills the one that fits and leaves the other cleared.
int32_t getClassValue0(DvxCall* call) {
    const char* routine = "getClassValue";
    if (call->argc != 3) {
        compileMsg(call, 162, routine);
        return 1;
    }
    if (desc(call, 1).type != 'c' && !missingLiteral(call, 1)) {
        compileMsg(call, 165, routine);
        return 1;
    }
    const DvxArgDesc a2 = desc(call, 2);
    if (a2.type != 'c' || a2.form != DVX_FORM_VARIABLE) {
        compileMsg(call, 168, routine);
        return 1;
    }
    const DvxArgDesc a3 = desc(call, 3);
    if (a3.type != 'n' || a3.form != DVX_FORM_VARIABLE) {
        compileMsg(call, 169, routine);
        return 1;
    }
    apiOf(call)->setArgMark(call, 2, DVX_MARK_WRITTEN);
    apiOf(call)->setArgMark(call, 3, DVX_MARK_WRITTEN);
    return 0;
}

int32_t getClassValue(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    const ClassOutputs o = clearedOutputs(call);
    const RollupNodeCtx* r = nodeCtx(call);
    if (r == nullptr) return 0;
    // Without a name, the class of the node's own level is used. A given name replaces it, and a
    // blank or unknown name ends with a warning and the cleared outputs.
    int32_t c = r->levelClass;
    if (!missingLiteral(call, 1) && desc(call, 1).type == 'c') {
        const DvxText* t = api->argText(call, 1);
        const int32_t n = t != nullptr ? rskStripLen(t->text, t->length) : 0;
        c = -1;
        for (int32_t i = 0; n > 0 && i < r->classCount && c < 0; ++i)
            if (sameText(t->text, n, r->classVars[i].name)) c = i;
        if (c < 0) {
            runMsg(call, QOV_LVL_WARN, 166, n, t != nullptr ? t->text : "", "getClassValue");
            return 0;
        }
    }
    // A key position is a byte offset into the node's key; a negative one means that the class is
    // not part of this node's key.
    if (c >= 0 && c < r->classCount && r->keyPositions[c] >= 0) {
        putClassValue(call, r->classVars[c], r->nodeKey + r->keyPositions[c], o);
        return 0;
    }
    // A class that the node has rolled up is shown as the special missing value '_' or as "+".
    // That keeps it distinct from a failed lookup, which leaves the ordinary missing value and a
    // blank text. With no class at all, as at the top level, the text output gets the "+" too.
    if (c >= 0 && c < r->classCount && r->classVars[c].numeric != 0) {
        if (o.number != nullptr) *o.number = skMissVal('_');
    } else if (o.text != nullptr) {
        api->assignText(o.text, "+", 1);
    }
    return 0;
}

/* ---------------------------------------------------------- values */

int32_t setValue0(DvxCall* call) { return twoArgCheck(call, "setValue", false); }

int32_t setValue(DvxCall* call) {
    RollupNodeCtx* r = nodeCtx(call);
    const double* v = apiOf(call)->argNum(call, 2);
    if (r == nullptr || v == nullptr || r->nodeValues == nullptr) return 0;
    // The name is resolved only when there is a row to write to, so no message about an unknown
    // name appears without one. A missing value is stored like any other number.
    const int32_t j = outVarArg(call, r, "setValue");
    if (j >= 0 && j < r->outVarCount) r->nodeValues[j] = *v;
    return 0;
}

int32_t getBasecaseValue0(DvxCall* call) {
    // Checking a call is enough to set the flag, whether or not the call is ever executed. Relaxed
    // order suffices for the flag itself but publishes no other data to a thread that reads it.
    static_cast<CmpExecutor*>(call->context)->bcValCalled.store(1, std::memory_order_relaxed);
    return 0;
}

// The result is missing until a value is found. Unlike in setValue, a blank name is not taken as
// the current variable but reported as unknown, and the current variable and those after it are
// refused with message 173.
int32_t getBasecaseValue(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    double* result = api->argNum(call, 0);
    if (result != nullptr) *result = kMissing;
    const RollupNodeCtx* r = nodeCtx(call);
    const DvxText* t = api->argText(call, 1);
    if (r == nullptr || t == nullptr) return 0;
    const int32_t n = rskStripLen(t->text, t->length);
    const int32_t j = n > 0 ? outVarByName(r, t->text, n) : -1;
    if (j < 0) {
        runMsg(call, QOV_LVL_ERROR, 167, n, t->text, "getBasecaseValue");
        return 0;
    }
    if (j >= r->outVar) {
        runMsg(call, QOV_LVL_ERROR, 173, "getBasecaseValue", n, t->text);
        return 0;
    }
    if (result != nullptr && r->baseValues != nullptr) *result = r->baseValues[j];
    return 0;
}

/* ---------------------------------------------------------- the class */

void* createRollupObject(void* context, DvxExec*, DvxSymbol*) {
    RollupInstance* in = newPooled<RollupInstance>();
    if (in != nullptr) in->executor = static_cast<CmpExecutor*>(context);
    return in;
}

void destroyRollupObject(void*, void* instance) {
    // The instance has no separate free: it and its input buffer go with the pool.
    if (auto* in = static_cast<RollupInstance*>(instance)) in->pool->destroy(in->pool);
}

/* Methods in registration order. */
struct RollupMethod {
    const char* name;
    DvxCheckFn check;
    DvxRunFn run;
    int32_t fnClass;
    // A count of 3 selects kInputClass at installation; other non-negative counts get kOneText,
    // which fits the 0 and 1 used here. A method with another argument list needs its own shapes
    // there.
    int32_t shapeCount;         /* -1: the check alone checks the arguments */
};
constexpr DvxArgShape kAny{DVX_SHAPE_ANY, DVX_SHAPE_VARARGS, DVX_SHAPE_ARRAYOK, {}};
constexpr DvxArgShape kInputClass[3] = {{DVX_SHAPE_NUMERIC, 0, 0, {}}, {DVX_SHAPE_CHARACTER, 0, 0, {}},
                                        {DVX_SHAPE_NUMERIC, 0, 0, {}}};
constexpr DvxArgShape kOneText[1] = {{DVX_SHAPE_CHARACTER, 0, 0, {}}};
// The check function runs while the program is compiled, the run function for each execution. A
// null check leaves the method without compile-time code of its own, as for the three that return
// names.
const RollupMethod kMethods[] = {
    {"GETINPUTVALUES", getInputValues0, getInputValues, DVX_CLASS_ROUTINE, -1},
    {"GETRANKEDVALUES", getRankedValues0, getRankedValues, DVX_CLASS_ROUTINE, -1},
    {"GETINPUTCLASSVALUE", getInputClassValue0, getInputClassValue, DVX_CLASS_ROUTINE, 3},
    {"GETINPUTCLASSNAME", nullptr, getInputClassName, DVX_CLASS_TEXT, 0},
    {"GETCLASSVALUE", getClassValue0, getClassValue, DVX_CLASS_ROUTINE, -1},
    {"GETOUTVARNAME", nullptr, getOutvarName, DVX_CLASS_TEXT, 0},
    {"GETCLASSNAME", nullptr, getClassName, DVX_CLASS_TEXT, 0},
    {"SETVALUE", setValue0, setValue, DVX_CLASS_ROUTINE, -1},
    {"GETBASECASEVALUE", getBasecaseValue0, getBasecaseValue, DVX_CLASS_NUMERIC, 1},
};

}  // namespace

extern "C" {

int32_t RollupVarIndex(QovRskHash* names, const char* name, int32_t n) {
    while (n > 0 && name[n - 1] == ' ') --n;
    /* a variable's name has at most 32 characters */
    if (names == nullptr || name == nullptr || n <= 0 || n > 32) return -1;
    char key[33];
    // The text comes with a length and need not be terminated, while the table wants a terminated
    // key. The limit of 32 characters leaves the last byte of the key for the terminator. Case is
    // kept as given.
    memcpy(key, name, static_cast<size_t>(n));
    key[n] = '\0';
    const auto* e = static_cast<const RollupVarName*>(qovrsk_hashfind(names, key));
    return e != nullptr ? e->index : -1;
}

QovStatus InstallRollupObject(CmpExecutor* x) {
    const DvxApi* api = cmpeApi(x);
    if (api == nullptr) return QOV_S_BADARG;
    DvxClass* k = api->registerClass(x->compiler, "ROLLUP", createRollupObject, destroyRollupObject, x);
    if (k == nullptr) return QOV_S_BADARG;
    // Registration stops at the first failure and returns its status; methods registered before it
    // are not taken back.
    for (const RollupMethod& m : kMethods) {
        FunctionDesc d{};
        d.check = m.check;
        d.run = m.run;
        d.name = m.name;
        d.fnClass = m.fnClass;
        // The methods cast the call's context back to CmpExecutor, so it has to be the executor
        // here.
        d.context = x;
        if (m.shapeCount < 0) {
            d.shapes = &kAny;
            d.shapeCount = 1;
            d.flags = DVX_FN_SELFCHECK;
        } else {
            d.shapes = m.shapeCount == 3 ? kInputClass : kOneText;
            d.shapeCount = m.shapeCount;
        }
        if (QovStatus st = api->registerMethod(k, &d); st != QOV_OK) return st;
    }
    return QOV_OK;
}

QovStatus qovrskInstallRollupObject(CmpExecutor* x) {
    if (const QovStatus st = InstallRollupObject(x); st != QOV_OK) return st;
    const DvxApi* api = cmpeApi(x);
    // The class must be registered first, as the object is created by the class's name. The
    // numbers are the lengths of the two names.
    x->rollup = api->objectInstance(x->compiler, "_rollup_", 8, "ROLLUP", 6);
    if (x->rollup == nullptr) {
        if (QOVJournal* j = api->compileJournal(x->compiler)) qovlStatusToJnl(j, QOV_LVL_ERROR, rskMsg(154));
        return QOV_S_BADARG;
    }
    return QOV_OK;
}

// Returns 0 when there is nothing to rank or the work succeeded, and 1 when memory or a sort
// failed. It first collects the node's values from the thread stores into one vector per horizon,
// then sorts these. The sort needs complete vectors, so the two passes cannot be merged per
// thread.
int32_t qovrskRUStartRankValsForMethod(CmpExecutor* x, const RollupThreads* threads, int32_t method, int32_t node) {
    RollupRankData* d = x != nullptr ? rankData(x) : nullptr;
    if (d == nullptr || d->ready == 0 || method < 0 || method >= d->methods) return 0;
    const RollupRun* run = rskNodeRollupRun(x->instance);
    if (run == nullptr || threads == nullptr) return 0;
    const uint8_t* flags = d->flags[method];
    auto noMemory = [&]() {
        if (QOVJournal* j = rskNodeJournal(x->instance))
            qovlStatusToJnl(j, QOV_LVL_ERROR, rskMsg(673), run->worker);
        return 1;
    };
    for (int32_t k = 0; k < run->cubeCount; ++k) {
        const RollupCube& cube = run->cubes[k];
        for (int32_t hz = 0; hz < cube.horizons; ++hz) {
            const int32_t g = cube.firstHorizon + hz;
            // Counts the states already taken from earlier threads. If two threads hold 3 and 2
            // states of a cube, they fill positions 0 to 2 and 3 to 4. The thread order must
            // therefore match the replication numbers, since a rank is later read at replication -
            // 1.
            int64_t taken = 0;
            for (int32_t t = 0; t < threads->count; ++t) {
                const RollupThreadStore& th = threads->threads[t];
                const int32_t f = th.states[k];
                const double* block = th.nodeValues[node];
                for (int32_t j = 0; j < d->outVars; ++j) {
                    if (flags[j] == 0 || d->values[j] == nullptr) continue;
                    // The vectors are made once and overwritten for later nodes. They stay in the
                    // pool until release.
                    if (d->values[j][g] == nullptr) {
                        d->values[j][g] = zeroed<double>(d->pool, cube.states);
                        d->ranks[j][g] = zeroed<int32_t>(d->pool, cube.states);
                        if (d->values[j][g] == nullptr || d->ranks[j][g] == nullptr) return noMemory();
                    }
                    // A thread's block is laid out by horizon, then state, then variable. With
                    // rowsPerHorizon 4 and 3 variables, horizon 2, state 1, variable 0 lies at (2
                    // * 4 + 1) * 3 = 27. The second condition keeps the copy inside the vector if
                    // the threads report more states than the cube has.
                    for (int32_t s = 0; s < f && taken + s < cube.states; ++s)
                        d->values[j][g][taken + s] =
                            block[(static_cast<int64_t>(g) * th.rowsPerHorizon + s) * d->outVars + j];
                }
                taken += f;
            }
        }
    }
    void* scratch = nullptr;
    for (int32_t j = 0; j < d->outVars; ++j) {
        if (flags[j] == 0 || d->values[j] == nullptr) continue;
        for (int32_t k = 0; k < run->cubeCount; ++k) {
            const RollupCube& cube = run->cubes[k];
            for (int32_t hz = 0; hz < cube.horizons; ++hz) {
                const int32_t g = cube.firstHorizon + hz;
                double* v = d->values[j][g];
                if (v == nullptr) continue;
                // Each position starts with its own number and moves along with its value, so
                // after the sort index[w] tells where the value at w came from.
                for (int32_t s = 0; s < cube.states; ++s) d->index[s] = s;
                if (qovtwvSortVector(d->pool, cube.states, v, d->index, &scratch) != QOV_OK) {
                    d->pool->free(d->pool, scratch);
                    return noMemory();
                }
                // Turns the sorted positions round into ranks. If 30, 10, 20 sort to 10, 20, 30,
                // the index reads 1, 2, 0, and the ranks by original position become 3, 1, 2.
                // Equal values still get different ranks.
                for (int32_t w = 0; w < cube.states; ++w) d->ranks[j][g][static_cast<int32_t>(d->index[w])] = w + 1;
            }
        }
        // Set only when the variable's vectors are sorted for all cubes and horizons; until then
        // getRankedValues answers with missing values.
        d->ranked[j] = 1;
    }
    d->pool->free(d->pool, scratch);
    return 0;
}

// Clears just the marks and keeps the vectors for the next node. Without this step a later node
// whose vectors were not prepared would be given the values of this one.
int32_t qovrskRUFinishRankValsForMethod(CmpExecutor* x) {
    RollupRankData* d = x != nullptr ? rankData(x) : nullptr;
    if (d != nullptr && d->ranked != nullptr) memset(d->ranked, 0, static_cast<size_t>(d->outVars));
    return 0;
}

int32_t qovrskRollupRanked(CmpExecutor* x) {
    const RollupRankData* d = x != nullptr ? rankData(x) : nullptr;
    return d != nullptr && d->ready != 0 ? 1 : 0;
}

void qovrskRollupRelease(CmpExecutor* x) {
    RollupRankData* d = x != nullptr ? rankData(x) : nullptr;
    if (d == nullptr) return;
    // The executor's pointer is cleared before the pool goes, so later calls find no record and a
    // second release does nothing. The site entries and vectors came from the same pool and end
    // with it.
    x->ruRankVals = nullptr;
    d->pool->destroy(d->pool);
}

}  // extern "C"
