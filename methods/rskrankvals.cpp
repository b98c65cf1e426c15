/*
** GET_RANKED_VALUES and GET_RANKED_VALUES_TOP: the release of the
** executor's ranked-values data, the checks that compile a call site, and
** the run that hands a sorted vector to the call (the gathered vectors of
** rskrankvals_data.cpp, or the statistic context's sorted on demand). The
** executor's install table calls qovrskrankvals_install.
*/
#include "rskrankvals_internal.h"

using namespace rankvals;

namespace rankvals {

/* --------------------------------------------------------------- Release */

/*
** The rows 0 to count-1 of each array in turn (a row of every array, then
** the next), into rowPool, then the arrays into arrayPool; a null array
** has no rows.
*/
template <class... Rows>
void releaseRows(QOVPool* rowPool, QOVPool* arrayPool, int32_t count, Rows*... arrays) {
    // The fold visits row v of each array before going on to v + 1. The arrays themselves go last,
    // since their rows are read from them.
    for (int32_t v = 0; v < count; ++v) ((arrays != nullptr ? release(rowPool, arrays[v]) : void()), ...);
    (release(arrayPool, arrays), ...);
}

// The vectors of a thread were taken from the pool of its slot and the tables that hold them from
// the executor's pool; each block has to go back to the pool it came from.
void freeThreads(CmpExecutor* x, RankValsData* d) {
    QOVPool* pool = poolOf(x);
    for (int32_t t = 0; d->threads != nullptr && t < d->threadCount; ++t) {
        RankValsThreadData& td = d->threads[t];
        QOVPool* sp = slotPool(x, t);
        for (int32_t v = 0; td.vars != nullptr && v < d->varCount; ++v) {
            VarVectors& vv = td.vars[v];
            // values, states and raw hold one vector per horizon, while counts is a single block
            // and is released by itself.
            releaseRows(sp, pool, d->threadHorizons, vv.values, vv.states, vv.raw);
            release(pool, vv.counts);
        }
        release(pool, td.vars);
    }
    release(pool, d->threads);
    // A null threads pointer is also a state of its own: preparedVector then turns to the vectors
    // kept in the call records.
    d->threads = nullptr;
}

// Releases the whole of d, and d itself last, because the counts in it steer the loops.
// toSlotPools says whether vectors that the records own are handed back one by one to the slot
// pools.
void freeData(CmpExecutor* x, RankValsData* d, bool toSlotPools) {
    QOVPool* pool = poolOf(x);
    // Arrays kept per statistics variable run to statVars and those below to varCount; the two
    // counts are set apart and must not be swapped.
    releaseRows(pool, pool, d->statVars, d->topValues, d->topStates, d->topCounts, d->topSorted, d->subVectors,
                d->subCounts);
    releaseRows(pool, pool, d->varCount, d->mitValues, d->mitStates, d->mitCounts);
    release(pool, d->ctxHorizon);
    release(pool, d->ctxValues);
    release(pool, d->ctxStates);
    release(pool, d->ctxRecord);
    release(pool, d->ctxVar);
    release(pool, d->ctxTop);
    freeThreads(x, d);
    for (RankValsSite* s = d->first; s != nullptr;) {
        // The link is read before the site that holds it is released.
        RankValsSite* next = s->next;
        for (int32_t i = 0; i < s->slots; ++i) {
            RankValsCallData& r = s->records[i];
            // Vectors that a record merely points to are left alone here; only those it made
            // itself, marked by ownVectors, are released.
            QOVPool* vp = r.ownVectors != 0 && toSlotPools ? slotPool(x, i) : nullptr;
            for (int32_t h = 0; vp != nullptr && h < r.horizons; ++h) {
                release(vp, r.values[h]);
                release(vp, r.states[h]);
            }
            // statisticsVector makes the four arrays from the slot's pool and sets ownVectors, so
            // the flag also tells which pool they belong to.
            QOVPool* ap = r.ownVectors != 0 ? slotPool(x, i) : pool;
            release(ap, r.counts);
            release(ap, r.values);
            release(ap, r.states);
            release(ap, r.sorted);
        }
        release(pool, s->records);
        release(pool, s);
        s = next;
    }
    release(pool, d->counters);
    release(pool, d);
}

/* ---------------------------------------------------------- Compile time */

/* The data of the executor, made on first use. */
RankValsData* ensureData(CmpExecutor* x) {
    // All call sites of an executor share one record. After a failed allocation rankVals stays
    // null, so the next call site tries again.
    if (x->rankVals != nullptr) return static_cast<RankValsData*>(x->rankVals);
    auto* d = zarray<RankValsData>(poolOf(x), 1);
    if (d == nullptr) return nullptr;
    d->kind = x->kind;
    x->rankVals = d;
    return d;
}

/* The list the call sites of the kind name: the client list (kind 2, the General), else the roll-up list. */
const NameInfo* listOf(CmpExecutor* x, int32_t* count) {
    const NodeState* ns = nodeOf(x);
    *count = 0;
    if (ns == nullptr) return nullptr;
    // Names are looked up and positions counted in the same list, so a position is meaningful only
    // together with the kind it was found for.
    if (x->kind == CMPE_KIND_STATISTICS || ns->isGeneral != 0) {
        *count = ns->outVars != nullptr && ns->outVarCount > 0 ? ns->outVarCount : 0;
        // The pointer may come with a count of 0; callers must go by the count.
        return ns->outVars;
    }
    *count = ns->query.rollupVars != nullptr && ns->query.rollupVarCount > 0 ? ns->query.rollupVarCount : 0;
    return ns->query.rollupVars;
}

/* The name a call uses, upper-cased as registered, into 40 bytes (NUL-terminated; cut at 39). */
void upperName(const char* called, int32_t& length, char* out) {
    // length goes in and out: it is corrected here, so callers can print the name with it
    // afterwards.
    if (called == nullptr || length < 0) length = 0;
    // 39 characters leave room for the terminator in the 40 bytes that callers provide.
    if (length > 39) length = 39;
    for (int32_t i = 0; i < length; ++i)
        out[i] = called[i] >= 'a' && called[i] <= 'z' ? static_cast<char>(called[i] - 32) : called[i];
    out[length] = 0;
}

// strnlen stops at the end of the field, so a name that fills it without a NUL is not read beyond.
int32_t nameLen(const NameInfo& v) { return rskStripLen(v.name, static_cast<int64_t>(strnlen(v.name, sizeof v.name))); }

/* The position of the variable named (equal length, case-blind) in the kind's list, or -1. */
int32_t findNamed(CmpExecutor* x, const char* name, int32_t len) {
    int32_t n = 0;
    const NameInfo* vars = listOf(x, &n);
    QOVCollator* coll = rskCollation(x->instance);
    // The lengths must agree before the characters are compared, since the comparison covers only
    // len of them: EXPOSURE would otherwise match the first 8 characters of a longer name. The
    // first match wins.
    for (int32_t i = 0; vars != nullptr && i < n; ++i)
        if (nameLen(vars[i]) == len && qovtwvCompup(coll, vars[i].name, name, len) == 0) return i;
    return -1;
}

// The same length test as in findNamed keeps a literal that merely begins with the name from
// matching; a null text matches nothing.
bool literalIs(QOVCollator* coll, const DvxText* t, const char* name) {
    const auto n = static_cast<int32_t>(strlen(name));
    return t != nullptr && t->text != nullptr && rskStripLen(t->text, t->length) == n &&
           qovtwvCompup(coll, t->text, name, n) == 0;
}

// Compiles a call site under either name; 0 accepts it and 1 refuses it. The arguments are checked
// first, then a record for each slot is made and filled, tied to the call and linked into the
// executor's data for freeData to find.
int32_t qovrskrankvals_init(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = apiOf(x);
    QOVJournal* jnl = rskCompileJnl(api, call);
    const NodeState* ns = nodeOf(x);
    const auto baseLen = static_cast<int32_t>(strlen(kName));
    if (ns != nullptr && ns->options.runType == kRunStress && x->kind != CMPE_KIND_STATISTICS) {
        MethodSpec* m = cmpeGetParseMethodStruct(x);
        const int32_t type = m != nullptr ? m->kind : 0;
        // Only the General or rank 0 gets a journal here, so ranks compiling the same method do
        // not repeat the message. The refusal itself does not depend on the journal.
        QOVJournal* nodeJnl = (ns->isGeneral != 0 || ns->ownRank == 0) ? rskNodeJournal(x->instance) : nullptr;
        if (type == kMethodMitigation) {
            if (nodeJnl != nullptr) qovlStatusToJnl(nodeJnl, QOV_LVL_ERROR, rskMsg(976), baseLen, kName);
            return 1;
        }
        // In a stress run a prequery method passes silently, while the other kinds that get here
        // are warned and still compile.
        if (type != kMethodPrequery && nodeJnl != nullptr)
            qovlStatusToJnl(nodeJnl, QOV_LVL_WARN, rskMsg(977), baseLen, kName);
    }
    int32_t nameLength = 0;
    const char* called = api->callName(call, &nameLength);
    if (called == nullptr || nameLength <= 0) return 1;
    char name[40] = {};
    upperName(called, nameLength, name);
    // Both names share this function; the comparison is exact, which works because the name has
    // been upper-cased.
    const bool top = strcmp(name, kTopName) == 0;
    auto refuse = [&](int32_t n, auto... args) {
        // The arguments must match the placeholders of message n in order and type; nothing checks
        // them here. The result is 1 even without a journal.
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(n), args...);
        return 1;
    };
    if (call->argc != 3 && call->argc != 4) return refuse(661, nameLength, name);
    DvxArgDesc a{};
    api->argDesc(call, 1, &a);
    // -1 means that the call names no variable, and the run takes the one of the statistic
    // context. Only statistics computations may keep it.
    int32_t position = -1;
    QOVCollator* coll = rskCollation(x->instance);
    if (a.form == DVX_FORM_LITERAL && a.type == 'n') {
        // The one number accepted as the first argument is a missing literal, and only in
        // statistics computations, where a context can supply the variable.
        if (x->kind != CMPE_KIND_STATISTICS) return refuse(667, a.textLen, a.text, nameLength, name);
        if (api->argMissingLiteral(call, 1) == 0) return refuse(662, a.textLen, a.text, nameLength, name);
    } else if (a.form == DVX_FORM_LITERAL && a.type == 'c') {
        const DvxText* t = api->argText(call, 1);
        if (x->kind == CMPE_KIND_POSTVALUE && literalIs(coll, t, "PL")) {
            // PL is an alias in post-value programs for the variable _VALUE_, just as _exposure_
            // below stands for EXPOSURE.
            position = findNamed(x, "_VALUE_", 7);
            if (position < 0) return refuse(672, nameLength, name);
        } else if ((x->kind == CMPE_KIND_PRICING || x->kind == CMPE_KIND_LOADVALUES || x->kind == CMPE_KIND_STRESS) &&
                   literalIs(coll, t, "_exposure_")) {
            position = findNamed(x, "EXPOSURE", 8);
            if (position < 0) {
                // Two messages are written in this case: 669 about the variable, then 674 about
                // the call.
                if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(669), name, 8, "EXPOSURE");
                return refuse(674, nameLength, name);
            }
        } else {
            const NameInfo* rec = nullptr;
            // The lookup is handed message 669 to report with, so a failure adds no further
            // message here.
            position = qovrskGetOutputVariable(x->instance, x, call, name, 1, rskMsg(669), &rec);
            if (position < 0) return 1;
            if (x->kind == CMPE_KIND_STATISTICS && rec != nullptr &&
                (static_cast<uint32_t>(rec->attr[3]) & kNotRolledUp) != 0) {
                const DvxText* tt = api->argText(call, 1);
                return refuse(670, name, static_cast<int32_t>(tt->length), tt->text);
            }
        }
    } else {
        // A variable or an expression is refused as well: the position has to be known at compile
        // time, because the records and counters are set up by it.
        return refuse(662, a.textLen, a.text, nameLength, name);
    }
    api->setArgMark(call, 1, DVX_MARK_READ);
    DvxArgDesc b{};
    api->argDesc(call, 2, &b);
    if (b.type != 'n' || (b.form != DVX_FORM_LITERAL && b.form != DVX_FORM_VARIABLE && b.form != DVX_FORM_EXPR))
        return refuse(663, b.textLen, b.text, nameLength, name);
    // simTime holds one of three cases: 0 for an argument read at each run, -1 for a missing
    // literal, meaning the current horizon, and 1 or more for a fixed horizon.
    int32_t simTime = 0;
    if (b.form == DVX_FORM_LITERAL) {
        const double* v = api->argNum(call, 2);
        if (api->argMissingLiteral(call, 2) != 0 || v == nullptr || *v != *v) {
            simTime = -1;
        } else if (*v == 0) {
            // A literal 0 is refused without a message; stored as it is, it would be taken for an
            // argument to read at run time.
            return 1;
        } else if (*v >= 1 && *v == std::trunc(*v) && *v <= 2147483647.0) {
            // The tests above make the cast exact: 12 is kept, while 2.5 or -3 falls through to
            // message 666.
            simTime = static_cast<int32_t>(*v);
        } else {
            const int32_t cube = cmpeGetStatPhysicalCube(x, 0);
            return refuse(666, *v, b.textLen, b.text, nameLength, name,
                          rskNodeCubeHorizons(x->instance, cube, nullptr));
        }
    }
    api->setArgMark(call, 2, DVX_MARK_READ);
    for (int32_t k = 3; k <= call->argc; ++k) {
        DvxArgDesc r{};
        api->argDesc(call, k, &r);
        if (r.type != 'n' || (r.form != DVX_FORM_ARRAY && r.form != DVX_FORM_MATRIX && r.form != DVX_FORM_VARIABLE))
            return refuse(k == 3 ? 664 : 665, r.textLen, r.text, nameLength, name);
        // A plain variable is turned into an array, so that the run can give it a vector of a
        // length unknown until then.
        if (r.form == DVX_FORM_VARIABLE) api->makeArray(call, k);
        api->setArgMark(call, k, DVX_MARK_RESULT);
    }
    const int32_t slots = slotCount(x);
    auto* records = zarray<RankValsCallData>(poolOf(x), slots);
    if (records == nullptr) return refuse(660, nameLength, name);
    // The first record serves as the pattern and is copied to the others. Slots later fill their
    // own records, so they need no lock among themselves.
    RankValsCallData& r0 = records[0];
    r0.top = top ? 1 : 0;
    r0.outVar = position;
    r0.simTime = simTime;
    r0.hasIndex = call->argc == 4 ? 1 : 0;
    // Stress programs compile the call but get one missing value from it, as the run skips the
    // search for a vector.
    r0.noData = x->kind == CMPE_KIND_STRESS ? 1 : 0;
    for (int32_t i = 1; i < slots; ++i) records[i] = r0;
    // From here on the run finds the records through the call, indexed by slot.
    api->setSiteData(call, records);
    RankValsData* d = ensureData(x);
    if (d == nullptr) return refuse(660, nameLength, name);
    // With several captains the call is refused unless the grid mode is set or the pricing goes by
    // positions.
    if (x->kind != CMPE_KIND_STATISTICS && ns != nullptr && ns->captains > 1 && ns->query.gridMode == 0 &&
        (ns->options.modeFlags & kPriceByPositions) == 0)
        return refuse(668, nameLength, name);
    // topCalled is read again at run time, where it lets a plain call use the top vectors if the
    // context asks for them.
    if (top) d->topCalled = 1;
    else d->called = 1;
    auto* site = zarray<RankValsSite>(poolOf(x), 1);
    if (site == nullptr) return refuse(660, nameLength, name);
    site->records = records;
    site->slots = slots;
    // Sites are appended at the tail, which keeps them in compile order.
    if (d->last != nullptr) d->last->next = site;
    else d->first = site;
    d->last = site;
    int32_t listCount = 0;
    listOf(x, &listCount);
    // The position is about to index the counters, so it must lie inside the list; -1 may pass for
    // statistics only, which skip the counters.
    if (position >= listCount || (position < 0 && x->kind != CMPE_KIND_STATISTICS))
        return refuse(660, nameLength, name);
    if (x->kind != CMPE_KIND_STATISTICS) {
        // The first call site sizes the counters by the list, and varCount keeps that size for the
        // later range checks and releases.
        if (d->counters == nullptr) {
            d->counters = zarray<uint8_t>(poolOf(x), listCount);
            if (d->counters == nullptr) return refuse(660, nameLength, name);
            d->varCount = listCount;
        }
        // The count stops at 255: the byte would otherwise wrap to 0 and the variable would look
        // uncalled.
        if (d->counters[position] < 255) ++d->counters[position];
    }
    return 0;
}

/* --------------------------------------------------------------- Running */

/* The value of the simulation-time system variable on the call's slot (missing: 0). */
double currentTime(CmpExecutor* x, DvxCall* call) {
    DvxSymbol* s = x->sysVars[CMPE_SV_SIMTIME];
    const double* v = s != nullptr ? apiOf(x)->numAddress(s, call->exec) : nullptr;
    // The comparison of the value with itself fails for a missing value, which then counts as 0,
    // that is, as no horizon.
    return v != nullptr && *v == *v ? *v : 0;
}

/* The per-horizon arrays of a record, made from pool on first use. */
bool recordArrays(RankValsCallData& r, QOVPool* pool, int32_t horizons) {
    // horizons doubles as the mark that the arrays exist, so it is set last, after all four
    // allocations succeeded.
    if (r.horizons > 0) return true;
    r.counts = zarray<int64_t>(pool, horizons);
    r.values = zarray<double*>(pool, horizons);
    r.states = zarray<double*>(pool, horizons);
    r.sorted = zarray<uint8_t>(pool, horizons);
    if (r.counts == nullptr || r.values == nullptr || r.states == nullptr || r.sorted == nullptr) {
        release(pool, r.counts);
        release(pool, r.values);
        release(pool, r.states);
        release(pool, r.sorted);
        // The pointers are cleared so that freeData does not release the same blocks again and a
        // later call can start over.
        r.counts = nullptr;
        r.values = r.states = nullptr;
        r.sorted = nullptr;
        return false;
    }
    r.horizons = horizons;
    return true;
}

// Borrowed pointers: they lead into the shared data, a record or the caller's own missing value,
// and nobody releases them through this struct.
struct Result {
    int64_t count;
    const double* values;
    const double* states;
};

/* The global horizon index of a record at simulation time t (-1: the statistic context's); -1 none. */
int32_t statisticsHorizon(CmpExecutor* x, const RankValsData* d, int32_t slot, int32_t t) {
    if (t < 0) {
        // The context stores horizons counted from 1, so a stored 0 gives -1, which the caller
        // takes as none.
        const bool recorded = d->ctxHorizon != nullptr && slot >= 0 && slot < d->ctxCount;
        return recorded ? d->ctxHorizon[slot] - 1 : -1;
    }
    /* t counts in the slot's own cube, whose horizons start after those of the logical cubes before it */
    int32_t first = 0;
    rskNodeCubeHorizons(x->instance, cmpeGetStatPhysicalCube(x, slot), &first);
    // With the cube starting at 10, t = 3 gives 10 + 3 - 1 = 12.
    return rskNodeLogicalCubeStart(x->instance, cmpeGetStatLogicalCube(x, slot), first) + t - 1;
}

/* The variable of a record: its own, or the statistic context's when it names none; -1 none. */
int32_t statisticsVariable(const RankValsData* d, const RankValsCallData& r, int32_t slot) {
    // A variable named in the call wins over the one of the context.
    if (r.outVar >= 0) return r.outVar;
    return d->ctxVar != nullptr && slot >= 0 && slot < d->ctxCount ? d->ctxVar[slot] : -1;
}

/* Statistics computations: the sorted vector of the record's variable at a global horizon. */
int32_t statisticsVector(CmpExecutor* x, DvxCall* call, RankValsData* d, RankValsCallData& r, int32_t t, Result* out) {
    const NodeState* ns = nodeOf(x);
    const int32_t h = statisticsHorizon(x, d, call->slot, t);
    const int32_t v = statisticsVariable(d, r, call->slot);
    const int32_t horizons = totalHorizons(x);
    // Returning 0 without touching out leaves the caller's single missing value in place: no data
    // is not an error.
    if (h < 0 || h >= horizons || v < 0) return 0;
    int64_t states = ns != nullptr ? ns->query.statesPerHorizon : 0;
    if (ns != nullptr && ns->logicalCubes > 1 && ns->query.cubeStates != nullptr)
        states = ns->query.cubeStates[cmpeGetStatLogicalCube(x, call->slot)];
    const bool topContext = d->ctxTop != nullptr && call->slot < d->ctxCount && d->ctxTop[call->slot] != 0;
    // Top vectors serve a call by the _TOP name, and a plain call too if some site uses _TOP and
    // the context of this slot is marked for them.
    const bool wantsTop = r.top != 0 || (d->topCalled != 0 && topContext);
    // A top vector that is already sorted is handed out where it lies, without a copy.
    if (wantsTop && d->topSorted != nullptr && v < d->statVars && d->topSorted[v] != nullptr &&
        d->topSorted[v][h] != 0) {
        out->count = d->topCounts[v][h];
        // The horizons of a variable lie one after another in a single block: with a stride of
        // 100, horizon 2 starts at 200.
        out->values = d->topValues[v] + d->topStride * h;
        out->states = d->topStates[v] + d->topStride * h;
        return 0;
    }
    const double* source = nullptr;
    int64_t count = 0;
    if (wantsTop) {
        if (d->topValues == nullptr || v >= d->statVars || d->topValues[v] == nullptr) return 0;
        source = d->topValues[v] + d->topStride * h;
        count = d->topCounts[v][h];
    } else {
        if (d->subVectors == nullptr || v >= d->statVars || d->subVectors[v] == nullptr ||
            d->subVectors[v][h] == nullptr)
            return 0;
        source = d->subVectors[v][h];
        count = d->subCounts[v][h];
    }
    // The buffers below hold states numbers, so a larger count is cut to fit: 120 values with 100
    // states become 100. Without any states the count drops to 0 or less and the call ends as
    // having no data.
    if (states <= 0 || count > states) count = states;
    if (count <= 0) return 0;
    QOVPool* pool = slotPool(x, call->slot);
    if (!recordArrays(r, pool, horizons)) return 1;
    // Set only once the arrays exist, as freeData chooses the pool by this flag.
    r.ownVectors = 1;
    // Each horizon gets its buffers at its first use and keeps them, at full size, for later calls
    // on this slot.
    if (r.values[h] == nullptr) {
        r.values[h] = zarray<double>(pool, states);
        r.states[h] = zarray<double>(pool, states);
        if (r.values[h] == nullptr || r.states[h] == nullptr) return 1;
    }
    // The source is shared and the sort works in place, so the values are copied first.
    memcpy(r.values[h], source, sizeof(double) * static_cast<size_t>(count));
    // States are numbered from 1 in the order of the source. For the values 30, 10, 20 they are 1,
    // 2, 3, and after the sort 10 still carries its state 2.
    for (int64_t i = 0; i < count; ++i) r.states[h][i] = static_cast<double>(i + 1);
    if (sortPair(pool, count, r.values[h], r.states[h], nullptr) != QOV_OK) return 1;
    r.counts[h] = count;
    r.sorted[h] = 1;
    out->count = count;
    out->values = r.values[h];
    out->states = r.states[h];
    return 0;
}

/* Captain kinds: the prepared vector of the record's variable at horizon index. */
void preparedVector(CmpExecutor* x, DvxCall* call, RankValsData* d, RankValsCallData& r, int32_t t, Result* out) {
    const double now = currentTime(x, call);
    // Without a fixed horizon the current time decides, and before time 1 there is no horizon to
    // look up.
    if (t == -1 && now < 1) return;
    // Horizons count from 1 and the vectors from 0: a time of 2 gives index 1.
    const int32_t index = (t == -1 ? static_cast<int32_t>(now) : t) - 1;
    if (index < 0) return;
    // Without thread data the vectors hang on the record itself, and only a sorted, non-empty one
    // is handed out.
    if (d->threads == nullptr) {
        if (r.horizons > 0 && index < r.horizons && r.sorted[index] != 0 && r.counts[index] > 0) {
            out->count = r.counts[index];
            out->values = r.values[index];
            out->states = r.states[index];
        }
        return;
    }
    // In a prequery method the _TOP routine yields the missing value once thread data exists.
    if (r.top != 0 && cmpeGetMethodKind(x, call->slot) == kMethodPrequery) return;
    if (call->slot < 0 || call->slot >= d->threadCount || r.outVar < 0 || r.outVar >= d->varCount) return;
    // The thread vectors cover the horizons of all cubes in a row: a cube that starts at 5 puts
    // index 1 at 6.
    const int32_t h = cubeSliceStart(x, cmpeGetStatPhysicalCube(x, call->slot), nullptr) + index;
    if (h < 0 || h >= d->threadHorizons) return;
    const VarVectors& vv = d->threads[call->slot].vars[r.outVar];
    if (vv.counts == nullptr || vv.counts[h] <= 0 || vv.values[h] == nullptr) return;
    out->count = vv.counts[h];
    out->values = vv.values[h];
    out->states = vv.states[h];
}

int32_t qovrskrankvals(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = apiOf(x);
    const double missing = skMissVal('.');
    // The answer starts as one missing value, so the paths that find nothing still fill the result
    // arrays. missing lives in this frame, which lasts until both are written.
    Result res{1, &missing, &missing};
    auto* records = static_cast<RankValsCallData*>(api->getSiteData(call));
    RankValsData* d = dataOf(x);
    int32_t status = 0;
    RankValsCallData* r =
        records != nullptr && call->slot >= 0 && call->slot < slotCount(x) ? &records[call->slot] : nullptr;
    int32_t nameLength = 0;
    const char* called = api->callName(call, &nameLength);
    char name[40] = {};
    upperName(called, nameLength, name);
    if (r != nullptr && d != nullptr) {
        // The horizon is worked out in a local copy; writing it back to the record would freeze
        // the argument of the first run for the later ones.
        int32_t t = r->simTime;
        bool usable = true;
        if (t == 0) {
            const double* p = api->argNum(call, 2);
            const int32_t horizons = rskNodeCubeHorizons(x->instance, cmpeGetStatPhysicalCube(x, call->slot), nullptr);
            // A missing horizon asks for the current one, the same as a missing literal at compile
            // time.
            if (p == nullptr || *p != *p) {
                t = -1;
            } else if (*p < 1 || *p > horizons || *p != std::trunc(*p)) {
                // 0 gives the missing value quietly, while other bad values, such as 1.5 or a
                // horizon beyond the cube, also draw message 666.
                if (*p != 0)
                    if (QOVJournal* jnl = api->callJournal(call)) {
                        DvxArgDesc b{};
                        api->argDesc(call, 2, &b);
                        qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(666), *p, b.textLen, b.text, nameLength, name,
                                        horizons);
                    }
                usable = false;
            } else {
                t = static_cast<int32_t>(*p);
            }
        }
        if (usable && r->noData == 0) {
            if (x->kind == CMPE_KIND_STATISTICS) status = statisticsVector(x, call, d, *r, t, &res);
            else preparedVector(x, call, d, *r, t, &res);
        }
    }
    // After a failure the result may be half set, so it is put back to the missing value before it
    // is written out.
    if (status != 0) res = Result{1, &missing, &missing};
    // The record's counter is handed to both result calls, so the values and the states of a call
    // site share it.
    int32_t* counter = r != nullptr ? &r->truncWarnings : nullptr;
    DvxArgDesc desc{};
    api->argDesc(call, 3, &desc);
    // The results are written even when the status is not 0, so the caller's arrays do not keep
    // the vector of an earlier call.
    setResultVector(call, 3, &desc, res.count, 0, res.values, counter, 1, name);
    if (call->argc >= 4) {
        api->argDesc(call, 4, &desc);
        // states runs parallel to the values: element i tells which state the value i came from.
        setResultVector(call, 4, &desc, res.count, 0, res.states, counter, 1, name);
    }
    return status;
}

}  // namespace rankvals

extern "C" {

/* GET_RANKED_VALUES, then GET_RANKED_VALUES_TOP; the status of the second registration. */
QovStatus qovrskrankvals_install(CmpExecutor* x) {
    // Both names get the same pair of functions, which tell them apart by the name the call used.
    rskRegister(x, kName, &qovrskrankvals_init, &qovrskrankvals, DVX_CLASS_ROUTINE, DVX_FN_SELFCHECK, nullptr, 0);
    return rskRegister(x, kTopName, &qovrskrankvals_init, &qovrskrankvals, DVX_CLASS_ROUTINE, DVX_FN_SELFCHECK, nullptr,
                       0);
}

}  // extern "C"
