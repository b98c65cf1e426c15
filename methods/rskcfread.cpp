/*
** READ_SCENARIO_CF and READ_VALUE_DATA: the routines through which
** pricing and scoring methods read the scenario cash flows and value data
** of the current instrument (or counterparty) and market state from the
** objects the grid node handed to the runtime (rskscencf). The leg
** variables they fill are defined by slot 21 after the pricing methods
** are parsed; each call site keeps one record per execution slot.
*/
#include <cstring>

#include "grid/pricing/qovrsk.h"
#include "qovcmp.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "qovrskrec.h"
#include "qovrskutil.h"
#include "rskfnlib.h"
#include "rskmethtype.h"
#include "rskscencf.h"
#include "skmem.h"

namespace {

// Fills program variables from stored scenario cash flows and value data through two routines that
// share one run body. While a call is compiled, the init step resolves its single argument to an
// entry, attaches an array of execution-slot records to the call site and marks the entry as
// wanted. The registration step must come after that, because it makes cash-flow variables for
// marked entries alone. At run time the body goes from slot record to data record, to the
// position's block, to a state index, and then copies that state's observations. Symbol lists hung
// on the data records, one per compiler, link the phases.
constexpr char kCfReadName[] = "READ_SCENARIO_CF";
constexpr char kVdReadName[] = "READ_VALUE_DATA";
constexpr int32_t kValueDataKind = 50;        /* description kind of value-data objects */
constexpr int32_t kModelMethod = 17;
constexpr int32_t kScoringStage = 1;
// A named leg spends 11 bytes on "_cashflow_." and up to 8 on ".MATDATE", so a leg name may have
// at most 44 bytes before its variables are refused.
constexpr int32_t kSymbolCap = 63;            /* bytes of a generated symbol name */
constexpr int32_t kKeyCap = 1024;             /* bytes of a key the run body compares */
// Stands in when no project can be reached or its own maximum is below 1.
constexpr int32_t kDefaultCfMax = 10000;
constexpr uint8_t kAssigned = 0x80;

/* Leg codes of scenario cash-flow observations. */
constexpr int32_t kMaturityLeg = -1;
constexpr int32_t kRepricingLeg = -2;
// An observation with this code puts its amount in _VALUE_ and its date is not used. Codes from 0
// up are indexes into the record's leg names.
constexpr int32_t kValueCode = -3;

/*
** The variables one compiler made for one data record: per leg the
** symbols of L.NUM, L.MATDATE and L.MATAMT (scenario cash flows), or per
** value name its variable (value data, in the first of the three). Kept
** in a list on the record, one node per compiler, so that a program built
** again, or another program, never reads symbols of a compiler it is not.
*/
struct CfRecordVars {
    const DvxCompiler* owner;
    CfRecordVars*      next;
    int32_t            count;
    // Indexed like the record's names. A row stays null where the name is missing or empty, and
    // the pointer itself is null when count is 0.
    DvxSymbol*         (*legs)[3];
};

/* One execution slot of a call site. */
struct CfReadSlot {
    // The same entry in every slot's record of a call site; the data record behind it is looked up
    // again at each run.
    ScenCfEntry* entry;
    const char*  name;            /* the registered name */
    // Also decides the stage: a nonzero value lets the call run in the scoring stage only, zero
    // outside it only.
    int32_t      cpty;            /* a value-data object keyed by counterparty */
    // Set after the slot's first pass, so that the check of value names and its messages happen
    // once per slot.
    int32_t      setUp;
    // Set when the call runs in the wrong stage; later runs of the slot then return without a
    // message.
    int32_t      disabled;
    // Counts overflows in this slot; the first one alone is reported.
    int32_t      cfMaxMessages;
    // The largest count over the entry's records, so that one writable array fits whichever record
    // the slot is given.
    int32_t      nameCount;       /* G */
    // Null for cash flows and for objects without names; otherwise nameCount flags, zero until
    // setUpValues decides them.
    uint8_t*     writable;        /* value data: per value name */
};

const DvxApi* apiOf(DvxCall* call) { return cmpeApi(static_cast<CmpExecutor*>(call->context)); }
void** instOf(DvxCall* call) { return static_cast<CmpExecutor*>(call->context)->instance; }
void** loaderOf(void** inst) { return static_cast<void**>(inst[QRI_W_SEFRANE]); }

// Zeroed memory for n elements from the instance pool. A count of zero or less still gets room for
// one, so null means a failed allocation and nothing else. The failure is written to the journal
// here when there is one, and callers need only return.
template <typename T>
T* poolNew(void** inst, int64_t n, QOVJournal* jnl) {
    const uint64_t bytes = sizeof(T) * static_cast<uint64_t>(n > 0 ? n : 1);
    auto* p = static_cast<T*>(qovmAllocTracker(__FILE__, __LINE__, rskInstPool(inst), bytes, QOV_ALLOC_ZERO));
    if (p == nullptr && jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(1), static_cast<long long>(bytes));
    return p;
}

// An entry without a description counts as cash flows here, so callers that care must test info
// first.
bool isValueData(const ScenCfEntry* e) { return e->info != nullptr && e->info->kind == kValueDataKind; }

/* Case-blind equality of a NUL-terminated text with an upper-case word. */
bool sameWord(const char* text, const char* word) {
    if (text == nullptr) return false;
    const size_t n = strlen(word);
    // The lengths are compared first, which keeps the comparison of n bytes inside both texts.
    return strlen(text) == n && qovcmp_zcompup(word, text, static_cast<int32_t>(n)) == 0;
}

/* The records of an entry: the one for all result sets, else each result set's. */
template <typename F>
bool eachRecord(void** inst, ScenCfEntry* e, F f) {
    // The callback returns false to stop the walk, and that false is passed on. When the shared
    // record exists, the per-set array is not looked at.
    if (e->all != nullptr) return f(e->all);
    const int32_t sets = rskNodeResultSets(inst);
    for (int32_t s = 0; s < sets; ++s)
        if (e->perSet[s] != nullptr && !f(e->perSet[s])) return false;
    return true;
}

// Finds the node this compiler made. Null means that the record has no variables for the program
// being built or run, and callers treat the two cases apart: registration creates them, while the
// copy steps skip the named variables.
CfRecordVars* varsOf(ScenCfDataRecord* o, const DvxCompiler* c) {
    for (auto* v = static_cast<CfRecordVars*>(o->variables); v != nullptr; v = v->next)
        if (v->owner == c) return v;
    return nullptr;
}

/* A new node of record o's variables for compiler c, legs zero. */
CfRecordVars* newVars(void** inst, ScenCfDataRecord* o, const DvxCompiler* c, QOVJournal* jnl) {
    auto* v = poolNew<CfRecordVars>(inst, 1, jnl);
    if (v == nullptr) return nullptr;
    v->owner = c;
    v->count = o->nameCount > 0 ? o->nameCount : 0;
    if (v->count > 0) {
        v->legs = static_cast<DvxSymbol* (*)[3]>(qovmAllocTracker(
            __FILE__, __LINE__, rskInstPool(inst), sizeof(DvxSymbol*) * 3 * static_cast<uint64_t>(v->count),
            QOV_ALLOC_ZERO));
        if (v->legs == nullptr) {
            if (jnl != nullptr)
                qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(1), static_cast<long long>(sizeof(DvxSymbol*) * 3 * v->count));
            return nullptr;
        }
    }
    // Linked in only after the leg table has been allocated, so a failed allocation leaves the
    // record's list as it was.
    v->next = static_cast<CfRecordVars*>(o->variables);
    o->variables = v;
    return v;
}

/* The symbol of that name, declared of the kind when the program has none; null when it cannot be. */
DvxSymbol* defineSymbol(const DvxApi* api, DvxCompiler* c, const char* name, char shape, int64_t cells) {
    const int64_t len = static_cast<int64_t>(strlen(name));
    DvxSymbol* s = api->declareSymbol(c, name, len, 'n', shape);
    // The cell count matters for shape 'm' only; callers pass 0 for scalars. An array whose size
    // cannot be set counts as not defined.
    if (s != nullptr && shape == 'm' && api->setMatrixCount(s, cells) != QOV_OK) return nullptr;
    return s;
}

// The same number sizes the arrays at registration and limits the copy at run time. The project
// pointer starts null, so a missing loader, a missing loader entry or a lookup that sets nothing
// all end in the default. A project maximum of 250 gives 250, one of 0 gives 10000.
int32_t cfMaxOf(void** inst) {
    Project* p = nullptr;
    void** l = loaderOf(inst);
    if (l != nullptr && l[RSKU_GETPROJECT] != nullptr)
        reinterpret_cast<int32_t (*)(void**, Project**)>(l[RSKU_GETPROJECT])(l, &p);
    return p != nullptr && p->cfMax >= 1 ? p->cfMax : kDefaultCfMax;
}

// Callers take zero as success here and in addLeg, and give up registration on anything else.
int32_t addNum(void** inst, DvxSymbol* s) { return rskLoaderCall<int32_t>(inst, RSKU_ADDTOCFNUMLIST, 1, s); }
int32_t addLeg(void** inst, const char* leg, const char* kind, DvxSymbol* s) {
    return rskLoaderCall<int32_t>(inst, RSKU_ADDCFLEGENTRY, 1, leg, kind, s);
}

/* ------------------------------------------------------------ Compile-time check */

/* Step 5: the value variables of every record of a value-data object; 0 or 1 (refused, with its message). */
int32_t makeValueVariables(DvxCall* call, ScenCfEntry* e, const char* fn, QOVJournal* jnl) {
    const DvxApi* api = apiOf(call);
    void** inst = instOf(call);
    int32_t refused = 0;
    eachRecord(inst, e, [&](ScenCfDataRecord* o) {
        // A second call site naming the same object in the same program finds the node already
        // there and shares its symbols.
        if (varsOf(o, call->compiler) != nullptr) return true;
        CfRecordVars* v = newVars(inst, o, call->compiler, jnl);
        if (v == nullptr) {
            refused = 1;
            return false;
        }
        for (int32_t i = 0; i < v->count; ++i) {
            const char* n = o->names != nullptr ? o->names[i] : nullptr;
            // The index is skipped, not closed up, because observation codes refer to positions in
            // the names array.
            if (n == nullptr || n[0] == 0) continue;
            const int64_t len = static_cast<int64_t>(strlen(n));
            // A variable the program already has is reused with its state untouched. Only one
            // declared here, as a numeric scalar, is given the assigned state.
            DvxSymbol* s = api->findSymbol(call->compiler, n, len, nullptr);
            if (s == nullptr) {
                s = api->declareSymbol(call->compiler, n, len, 'n', 'v');
                if (s == nullptr) {
                    if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(422), n, fn);
                    refused = 1;
                    return false;
                }
                api->setState(s, kAssigned);
            }
            v->legs[i][0] = s;
            // The check covers reused and newly declared variables alike. A name the loader does
            // not know passes without it.
            const RfVarSpec* rv = rskLoaderCall<RfVarSpec*>(inst, RSKU_FINDVAR, nullptr, n, static_cast<int32_t>(len));
            if (rv != nullptr &&
                qovrskCheckVarRefContext(kModelMethod, rv->typeCode, static_cast<int32_t>(len), n, rv->post) == 1) {
                if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(427), fn, n);
                refused = 1;
                return false;
            }
        }
        return true;
    });
    return refused;
}

/* The largest value-name or leg count over the object's records. */
int32_t nameCountOf(void** inst, ScenCfEntry* e) {
    int32_t g = 0;
    eachRecord(inst, e, [&](ScenCfDataRecord* o) {
        if (o->nameCount > g) g = o->nameCount;
        return true;
    });
    return g;
}

// Returns 0 when the call is accepted and 1 when it is refused. The site data and the wanted mark
// are set only at the end, so a refused call leaves neither behind.
int32_t read_init_common(DvxCall* call, const char* fn) {
    const DvxApi* api = apiOf(call);
    void** inst = instOf(call);
    QOVJournal* jnl = rskCompileJnl(api, call);
    auto refuse = [&](int32_t message, auto... args) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(message), args...);
        return 1;
    };
    if (GetNumScenCfObjects(inst) == 0) return refuse(419, fn);
    if (call->argc != 1) return refuse(417, fn);
    DvxArgDesc d{};
    // The argument must be given as a name; a literal is refused even if its text matches an
    // object. Argument numbers start at 1.
    if (api->argDesc(call, 1, &d) != QOV_OK || d.form == DVX_FORM_LITERAL) return refuse(421, fn);
    char name[40] = {};
    const int32_t len = d.text != nullptr ? rskStripLen(d.text, d.textLen) : 0;
    // This copy serves the messages only and is cut to 39 bytes, the last byte staying zero. The
    // lookup below uses the full stripped length: a 50-byte name is searched with all 50 bytes but
    // reported with its first 39.
    memcpy(name, d.text, static_cast<size_t>(len > 39 ? 39 : len));
    DvxText t{};
    t.length = len;
    t.text = const_cast<char*>(d.text);
    ScenCfEntry* e = len > 0 ? LookupScenCfName(inst, &t) : nullptr;
    if (e == nullptr) return refuse(420, name, fn);
    if (e->info == nullptr) return refuse(418, fn);
    // Compares addresses, not text. It works because both entry points pass the constant arrays
    // themselves; a copy of the name would be taken for the cash-flow routine.
    const bool wantsValues = fn == kVdReadName;
    if (isValueData(e) != wantsValues) return refuse(425, name, fn, wantsValues ? "VALDATA" : "SCENARIOCF");
    int32_t cpty = 0;
    if (wantsValues) {
        // Value variables are made while the call is being compiled, unlike cash-flow legs, which
        // wait for the registration step.
        if (makeValueVariables(call, e, fn, jnl) != 0) return 1;
        const char* key = e->info->source.extraText;
        // Either spelling, in any case, marks the object as keyed by counterparty; a null key text
        // gives 0.
        cpty = sameWord(key, "COUNTERPARTYID") || sameWord(key, "CPTYID") ? 1 : 0;
    }
    // The run body indexes this array by the call's slot number, so it needs as many records as
    // the compiler has slots.
    const int32_t slots = api->slotCount(call->compiler);
    CfReadSlot* recs = poolNew<CfReadSlot>(inst, slots, jnl);
    if (recs == nullptr) return 1;
    const int32_t g = nameCountOf(inst, e);
    for (int32_t s = 0; s < slots; ++s) {
        recs[s].entry = e;
        recs[s].name = fn;
        recs[s].cpty = cpty;
        recs[s].nameCount = g;
        if (wantsValues && g > 0 && (recs[s].writable = poolNew<uint8_t>(inst, g, jnl)) == nullptr) return 1;
    }
    api->setSiteData(call, recs);
    // The registration step passes over entries without this mark, so objects that no accepted
    // call names get no variables.
    e->keyLookupWanted = 1;
    return 0;
}

/* ------------------------------------------------------------ Run body */

const char* blockName(int32_t block) {
    return block == DVX_BLOCK_INIT ? "INIT" : block == DVX_BLOCK_INST_TERM ? "INST_TERM" : "TERM";
}

double* numOf(const DvxApi* api, DvxSymbol* s, DvxExec* e) { return s != nullptr ? api->numAddress(s, e) : nullptr; }

/* Simulation times per replication of the slot's cube: the run's horizons (at least 1). */
int32_t timesPerReplication(void** inst, int32_t slot) {
    const auto* q = static_cast<const QovrskPrivate*>(inst[QRI_W_COMPUTE]);
    if (q == nullptr) return 1;
    const int32_t cube = rskPricingCube(inst, slot);
    int32_t h = q->shape.horizons;
    if (const NodeState* ns = q->node; ns != nullptr) {
        h = ns->horizons;
        if (ns->cubes != nullptr && cube >= 0 && cube < ns->base.cubeCount && ns->cubes[cube].horizonCount > 0)
            h = ns->cubes[cube].horizonCount;
    } else if (q->cubes != nullptr && cube >= 0 && cube < q->shape.cubeCount) {
        h = q->cubes[cube].horizons;
    }
    return h >= 1 ? h : 1;
}

/* The block of the current instrument (or counterparty) in o, or null: nothing to read. */
const ScenCfPosData* blockOf(DvxCall* call, ScenCfDataRecord* o) {
    // A record without a key has one block for every position, valid only while its data flag is
    // set.
    if (o->keyed == 0) return o->hasData != nullptr && *o->hasData != 0 ? o->single : nullptr;
    // The key is built in a fixed buffer on the stack, so a length outside 1 to kKeyCap reads
    // nothing.
    if (o->keyLookup == nullptr || o->keyLength <= 0 || o->keyLength > kKeyCap) return nullptr;
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = apiOf(call);
    DvxSymbol* ks = o->keyKind == 2 ? x->cptyIdCpty : x->sysVars[CMPE_SV_INSTID];
    const DvxText* v = ks != nullptr ? api->charValue(ks, call->exec) : nullptr;
    if (v == nullptr) return nullptr;
    char key[kKeyCap];
    // The lookup takes no length, so the key is brought to exactly keyLength bytes. With a
    // keyLength of 8, a 4-byte value is followed by 4 blanks and a 10-byte value is cut to its
    // first 8.
    const int64_t n = v->text != nullptr && v->length > 0 ? (v->length < o->keyLength ? v->length : o->keyLength) : 0;
    memcpy(key, v->text, static_cast<size_t>(n));
    memset(key + n, ' ', static_cast<size_t>(o->keyLength - n));
    return static_cast<const ScenCfPosData*>(qovrsk_hashfind(o->keyLookup, key));
}

/* The state index of the slot's current state in o; negative: nothing to read. */
int32_t stateOf(DvxCall* call, ScenCfDataRecord* o, int32_t block) {
    // State 0 is used before any simulated state exists. The numbered states begin at 1, which is
    // why the branches below add 1 to what they find.
    if (block == DVX_BLOCK_INST_INIT) return 0;
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = apiOf(call);
    const double* rep = numOf(api, x->sysVars[CMPE_SV_SIMREP], call->exec);
    const double* time = numOf(api, x->sysVars[CMPE_SV_SIMTIME], call->exec);
    const double* horizon = numOf(api, x->sysVars[CMPE_SV_SIMHORIZON], call->exec);
    const double* date = numOf(api, x->sysVars[CMPE_SV_DATE], call->exec);
    switch (o->stateBy) {
        case SCENCF_STATES_BY_INDEX: {
            // A missing value is not equal to itself, so this comparison detects it. Without a
            // replication number, state 0 is read.
            if (rep == nullptr || *rep != *rep) return 0;
            const double t = time != nullptr && *time == *time ? *time : 1.0;
            // Replications follow one another, each with its times in order. With 4 times per
            // replication, replication 3 at time 2 gives (3 - 1) * 4 + (2 - 1) + 1 = 10. A missing
            // time counts as 1.
            const double s = (*rep - 1) * timesPerReplication(x->instance, call->slot) + (t - 1) + 1;
            // The range is tested while the number is still a double, because converting one that
            // does not fit an int32_t is undefined.
            return s >= 0 && s < 2147483647.0 ? static_cast<int32_t>(s) : -1;
        }
        case SCENCF_STATES_BY_SCEN:
        case SCENCF_STATES_BY_HORIZ: {
            const auto* sc = static_cast<const StressScenario*>(cmpeGetStressScenario(x, call->slot));
            // The name is measured within its field, so it need not end in a NUL. No scenario, or
            // a blank name, means state 0.
            const int32_t nameLen = sc != nullptr ? rskStripLen(sc->name, strnlen(sc->name, sizeof sc->name)) : 0;
            if (nameLen == 0) return 0;
            if (o->states == nullptr) return -1;
            int32_t scenario = 0;
            if (o->stateBy == SCENCF_STATES_BY_SCEN) {
                // A name longer than the longest stored one cannot match, so it is turned away
                // before the lookup.
                if (nameLen > o->longestScenario) return -1;
                scenario = GetScenIdx(o->states, sc->name, nameLen);
                if (scenario < 0) return -1;
                // Without a horizon in the data the scenario alone picks the state: scenario index
                // 4 is state 5.
                if (o->horizonKind == 0) return scenario + 1;
            }
            // For states by horizon alone, scenario is still 0 here. A kind other than 1 or 2
            // falls back to state 0.
            if (o->horizonKind != 1 && o->horizonKind != 2) return 0;
            int32_t number = 0;
            // Kind 1 looks up by horizon number and reads nothing when that is missing. Kind 2
            // leaves the number at 0, so the date passed below has to pick the state.
            if (o->horizonKind == 1) {
                if (horizon == nullptr || *horizon != *horizon) return -1;
                number = static_cast<int32_t>(*horizon);
            }
            const int32_t i = GetStateIdxByHoriz(o->states, scenario, number, date != nullptr ? *date : skMissVal('.'));
            return i >= 0 ? i + 1 : -1;
        }
        default: return 0;
    }
}

/* The leg arrays a copy writes into: data and element count, or null. */
struct LegArrays {
    double* date;
    double* amount;
    int64_t cells;
    double* num;
};

// The cell count is the smaller of the two arrays, and 0 unless both exist, so a positive count is
// enough to use both pointers. Arrays of 100 and 80 cells give 80. The counter is resolved on its
// own and may be null while the arrays are not.
LegArrays legOf(const DvxApi* api, DvxExec* e, DvxSymbol* num, DvxSymbol* date, DvxSymbol* amount) {
    LegArrays a{};
    int64_t nd = 0, na = 0;
    a.date = date != nullptr ? api->matrixValue(date, e, &nd) : nullptr;
    a.amount = amount != nullptr ? api->matrixValue(amount, e, &na) : nullptr;
    a.cells = a.date != nullptr && a.amount != nullptr ? (nd < na ? nd : na) : 0;
    a.num = numOf(api, num, e);
    return a;
}

/* The key of the position being read, without trailing blanks, for message 431. */
void keyText(DvxCall* call, char* out, size_t cap) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    DvxSymbol* ks = x->sysVars[CMPE_SV_INSTID];
    const DvxText* v = ks != nullptr ? apiOf(call)->charValue(ks, call->exec) : nullptr;
    int32_t n = v != nullptr && v->text != nullptr ? rskStripLen(v->text, v->length) : 0;
    // Cuts a long key so that the closing NUL still fits in the buffer.
    if (static_cast<size_t>(n) >= cap) n = static_cast<int32_t>(cap - 1);
    if (n > 0) memcpy(out, v->text, static_cast<size_t>(n));
    out[n > 0 ? n : 0] = 0;
}

void cfMaxReached(DvxCall* call, CfReadSlot* r, const ScenCfDataRecord* o, const char* leg, int32_t cfMax) {
    // The count goes up even when there is no journal, so the one message of a slot belongs to its
    // first overflow.
    if (r->cfMaxMessages++ != 0) return;
    if (QOVJournal* j = rskExecJnl(call); j != nullptr) {
        char key[kKeyCap + 1];
        keyText(call, key, sizeof key);
        qovlStatusToJnl(j, QOV_LVL_ERROR, rskMsg(431), leg, key, o->name, cfMax);
    }
}

/* Missing values in a[from .. to-1]. */
void padMissing(double* a, int64_t cells, int64_t from, int64_t to) {
    const double miss = skMissVal('.');
    // Bounded by the array as well as by the target; a range that is empty or reversed writes
    // nothing.
    for (int64_t i = from; i < to && i < cells; ++i) a[i] = miss;
}

// Copies the observations of state t in stored order. The maturity and repricing legs are counted
// locally from 0, so each call overwrites them. Named legs are appended at the count held in their
// own NUM variable, which nothing here sets back to zero. Short legs are then padded with missing
// values.
void copyCashFlows(DvxCall* call, CfReadSlot* r, ScenCfDataRecord* o, const ScenCfPosData* d, int32_t t) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = apiOf(call);
    DvxExec* e = call->exec;
    const int32_t cfMax = cfMaxOf(x->instance);
    const LegArrays mat = legOf(api, e, x->cfNum, x->cfMatDate, x->cfMatAmt);
    // Repricing passes no counter, since it shares the one count written from top below.
    const LegArrays rep = legOf(api, e, nullptr, x->cfRepDate, x->cfRepAmt);
    double* value = numOf(api, x->value, e);
    const CfRecordVars* vars = varsOf(o, call->compiler);
    int64_t m = 0, p = 0;
    const int64_t first = d->firstObs[t], count = d->stateObs[t];
    // The second limit keeps k inside the block even if a state's range runs past its observation
    // count.
    for (int64_t k = first; k < first + count && k < d->count; ++k) {
        const int32_t code = d->valueTypes[k];
        // Cash-flow values are stored in pairs: observation 5 has its date in values[10] and its
        // amount in values[11].
        const double date = d->values[2 * k], amount = d->values[2 * k + 1];
        if (code == kMaturityLeg) {
            if (m == cfMax || m >= mat.cells) {
                cfMaxReached(call, r, o, "maturity", cfMax);
                // Ends the whole loop, so later observations of the other legs are dropped too.
                // The count and the padding below still cover what was copied.
                break;
            }
            mat.date[m] = date;
            mat.amount[m++] = amount;
        } else if (code == kRepricingLeg) {
            if (p == cfMax || p >= rep.cells) {
                cfMaxReached(call, r, o, "repricing", cfMax);
                break;
            }
            rep.date[p] = date;
            rep.amount[p++] = amount;
        } else if (code == kValueCode) {
            if (value != nullptr) *value = amount;
        } else if (vars != nullptr && code >= 0 && code < vars->count) {
            const LegArrays leg = legOf(api, e, vars->legs[code][0], vars->legs[code][1], vars->legs[code][2]);
            // Without its counter a named leg has no known position to write to, so the
            // observation is skipped.
            if (leg.num == nullptr) continue;
            // A missing or negative counter is taken as 0. A NUM of 2 puts this cash flow in
            // element 2, the third, and NUM becomes 3.
            const double n = *leg.num == *leg.num && *leg.num > 0 ? *leg.num : 0;
            // Compared as doubles before the conversion to an index below, so a very large counter
            // is caught as an overflow. Zero cells also end here, which keeps the null arrays from
            // being written.
            if (n >= cfMax || n >= static_cast<double>(leg.cells)) {
                cfMaxReached(call, r, o, o->names[code], cfMax);
                break;
            }
            const auto at = static_cast<int64_t>(n);
            leg.date[at] = date;
            leg.amount[at] = amount;
            *leg.num = static_cast<double>(at + 1);
        }
    }
    // The longer of the two standard legs sets the common count; named legs do not raise it. With
    // 3 maturity and 1 repricing flow the count is 3, and elements 1 and 2 of the repricing arrays
    // become missing.
    const int64_t top = m > p ? m : p;
    if (mat.num != nullptr) *mat.num = static_cast<double>(top);
    if (mat.cells > 0) {
        padMissing(mat.date, mat.cells, m, top);
        padMissing(mat.amount, mat.cells, m, top);
    }
    if (rep.cells > 0) {
        padMissing(rep.date, rep.cells, p, top);
        padMissing(rep.amount, rep.cells, p, top);
    }
    // Covers named legs that had no observation in this state as well. The counters stay as they
    // are: a leg with NUM 2 and a top of 3 gets a missing element 2 and keeps NUM 2.
    for (int32_t k = 0; vars != nullptr && k < vars->count; ++k) {
        const LegArrays leg = legOf(api, e, vars->legs[k][0], vars->legs[k][1], vars->legs[k][2]);
        if (leg.num == nullptr || leg.cells == 0) continue;
        const double n = *leg.num == *leg.num && *leg.num > 0 ? *leg.num : 0;
        if (n >= static_cast<double>(top)) continue;
        padMissing(leg.date, leg.cells, static_cast<int64_t>(n), top);
        padMissing(leg.amount, leg.cells, static_cast<int64_t>(n), top);
    }
}

/* Step 6 of value data: which value names the slot may write (424 for the others), set to missing. */
void setUpValues(DvxCall* call, CfReadSlot* r, ScenCfDataRecord* o) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = apiOf(call);
    const CfRecordVars* vars = varsOf(o, call->compiler);
    const bool scoring = cmpeGetRunStage(x, call->slot) == kScoringStage;
    // Runs to the slot's name count, which can exceed this record's; the surplus names stay
    // unwritable, as do those without a symbol.
    for (int32_t i = 0; i < r->nameCount; ++i) {
        r->writable[i] = 0;
        if (vars == nullptr || i >= vars->count || vars->legs[i][0] == nullptr) continue;
        const char* n = o->names[i];
        const RfVarSpec* rv =
            rskLoaderCall<RfVarSpec*>(x->instance, RSKU_FINDVAR, nullptr, n, static_cast<int32_t>(strlen(n)));
        if (rv != nullptr) {
            const int32_t c = rv->typeCode;
            // Type codes 7 and 8 may be written in either stage, and code 11 only in scoring with
            // role code 902. A name the loader does not know may be written too.
            if (!(c == 7 || c == 8 || (c == 11 && scoring && rv->roleCode == 902))) {
                if (QOVJournal* j = rskExecJnl(call); j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, rskMsg(424), n);
                continue;
            }
        }
        r->writable[i] = 1;
        // Done at set-up only. Later calls change just the names that have an observation in their
        // state.
        if (double* v = numOf(api, vars->legs[i][0], call->exec); v != nullptr) *v = skMissVal('.');
    }
}

// Value data holds one number per observation, not a pair, so observation k is values[k]. If a
// state has a name twice, the later observation wins. Names not marked writable in setUpValues are
// passed over silently.
void copyValues(DvxCall* call, CfReadSlot* r, ScenCfDataRecord* o, const ScenCfPosData* d, int32_t t) {
    const DvxApi* api = apiOf(call);
    const CfRecordVars* vars = varsOf(o, call->compiler);
    if (vars == nullptr) return;
    const int64_t first = d->firstObs[t], count = d->stateObs[t];
    for (int64_t k = first; k < first + count && k < d->count; ++k) {
        const int32_t code = d->valueTypes[k];
        if (code < 0 || code >= vars->count || code >= r->nameCount || r->writable[code] == 0) continue;
        if (double* v = numOf(api, vars->legs[code][0], call->exec); v != nullptr) *v = d->values[k];
    }
}

/*
** The named legs of one data record for compiler c: per leg L the
** variables _cashflow_.L.NUM (counted, on the number list), L.MATDATE and
** L.MATAMT (arrays of the project's cash-flow maximum), bound to leg L.
** 0; 1 without memory or for a name that cannot be made.
*/
QovStatus scenCfRegisterLegVarsCmpPerCube(void** inst, const DvxApi* api, DvxCompiler* c, ScenCfDataRecord* o,
                                          QOVJournal* jnl) {
    // Does nothing for a record this compiler has already handled, so its variables are not
    // declared or listed twice.
    if (o == nullptr || o->nameCount <= 0 || varsOf(o, c) != nullptr) return 0;
    CfRecordVars* v = newVars(inst, o, c, jnl);
    if (v == nullptr) return 1;
    const int64_t cfMax = cfMaxOf(inst);
    static constexpr const char* kSuffix[3] = {".NUM", ".MATDATE", ".MATAMT"};
    for (int32_t k = 0; k < v->count; ++k) {
        const char* leg = o->names != nullptr ? o->names[k] : nullptr;
        if (leg == nullptr || leg[0] == 0) continue;
        for (int32_t f = 0; f < 3; ++f) {
            char name[kSymbolCap + 1];
            const int n = snprintf(name, sizeof name, "_cashflow_.%s%s", leg, kSuffix[f]);
            // snprintf returns the length the full name would have, so a name that was cut is
            // detected and refused instead of sharing a shortened symbol.
            if (n < 0 || n > kSymbolCap) return 1;
            DvxSymbol* s = defineSymbol(api, c, name, f == 0 ? 'v' : 'm', cfMax);
            if (s == nullptr) return 1;
            // The column order of number, date and amount is the order in which the copy step
            // hands the symbols to legOf.
            v->legs[k][f] = s;
            // Only the counter goes on the number list; the arrays are bound to the leg alone.
            if (f == 0 && addNum(inst, s) != 0) return 1;
            // The added 1 steps over the dot, so ".MATDATE" is registered as kind "MATDATE".
            if (addLeg(inst, leg, kSuffix[f] + 1, s) != 0) return 1;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

int32_t qovrskcfread_init(DvxCall* call) { return read_init_common(call, kCfReadName); }
int32_t qovrskvdread_init(DvxCall* call) { return read_init_common(call, kVdReadName); }

/* The run body of both routines: every problem leaves the variables as they were; always 0. */
int32_t qovrskcfread(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    auto* recs = static_cast<CfReadSlot*>(apiOf(call)->getSiteData(call));
    if (x == nullptr || recs == nullptr || call->slot < 0) return 0;
    CfReadSlot* r = &recs[call->slot];
    const int32_t block = cmpeGetMethodBlock(x, call->slot);
    if (block == DVX_BLOCK_INIT || block == DVX_BLOCK_INST_TERM || block == DVX_BLOCK_TERM) {
        // Every slot returns, but slot 0 alone writes the message, so it does not appear once per
        // slot.
        if (call->slot == 0)
            if (QOVJournal* j = rskExecJnl(call); j != nullptr)
                qovlStatusToJnl(j, QOV_LVL_ERROR, rskMsg(700), r->name, blockName(block));
        return 0;
    }
    if (r->disabled != 0) return 0;
    const bool scoring = cmpeGetRunStage(x, call->slot) == kScoringStage;
    // Counterparty-keyed value data belongs to scoring, and everything else, cash flows included,
    // to pricing. Each slot that meets the mismatch disables its own record, while slot 0 alone
    // reports it.
    if ((r->cpty != 0) != scoring) {
        if (call->slot == 0)
            if (QOVJournal* j = rskExecJnl(call); j != nullptr) {
                const char* md = r->entry->info != nullptr ? r->entry->info->source.name : nullptr;
                qovlStatusToJnl(j, QOV_LVL_ERROR, rskMsg(423), r->name, r->cpty != 0 ? "SCORING" : "PRICING",
                                md != nullptr ? md : "", scoring ? "SCORING" : "PRICING");
            }
        r->disabled = 1;
        return 0;
    }
    ScenCfDataRecord* o = GetScenCfObject(x->instance, call->slot, r->entry);
    if (o == nullptr) return 0;
    const bool values = r->name == kVdReadName;
    // Comes before the search for the position's block, so that value variables are set to missing
    // even when this position has no data.
    if (r->setUp == 0) {
        if (values) setUpValues(call, r, o);
        r->setUp = 1;
    }
    const ScenCfPosData* d = blockOf(call, o);
    if (d == nullptr || d->firstObs == nullptr || d->stateObs == nullptr) return 0;
    const int32_t t = stateOf(call, o, block);
    // Protects the indexing of firstObs and stateObs in the copy steps. A state count of 0 still
    // allows state 0.
    if (t < 0 || t >= (o->stateCount > 0 ? o->stateCount : 1)) return 0;
    if (values) copyValues(call, r, o, d, t);
    else copyCashFlows(call, r, o, d, t);
    return 0;
}

/*
** Slot 21: the leg variables of the objects READ_SCENARIO_CF names, once
** the pricing methods are parsed: the executor's common cash-flow
** variables at the first used object, then each used cash-flow object's
** named legs. 0, or 1 after message 414, 415 or 416.
*/
QovStatus qovrskcfread_registervars(void** inst, CmpExecutor* x) {
    if (GetNumScenCfObjects(inst) == 0) return 0;
    auto* h = static_cast<QovRskHash*>(inst[QRI_W_SCENCF]);
    QOVJournal* jnl = cmpeApi(x)->compileJournal(x->compiler);
    if (h == nullptr) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(414), kCfReadName);
        return 1;
    }
    const DvxApi* api = cmpeApi(x);
    // The common variables are made once, at the first wanted entry, even when that entry holds
    // value data.
    bool common = false;
    for (QovRskEntry* n = h->first; n != nullptr; n = n->next) {
        auto* e = static_cast<ScenCfEntry*>(n->value);
        if (e == nullptr || e->keyLookupWanted == 0) continue;
        const char* name = e->info != nullptr ? e->info->name : "";
        if (!common) {
            common = true;
            const int64_t cfMax = cfMaxOf(inst);
            // Takes the executor's pointer by reference and fills it only while it is null, trying
            // the second name when the first is not found. An identifier symbol that is already
            // set is therefore kept.
            auto look = [&](DvxSymbol*& slot, const char* a, const char* b) {
                if (slot == nullptr) slot = api->findSymbol(x->compiler, a, static_cast<int64_t>(strlen(a)), nullptr);
                if (slot == nullptr && b != nullptr)
                    slot = api->findSymbol(x->compiler, b, static_cast<int64_t>(strlen(b)), nullptr);
            };
            look(x->sysVars[CMPE_SV_INSTID], "InstID", "Id");
            look(x->cptyIdCpty, "_CPTYID_CPTY_", nullptr);
            look(x->sysVars[CMPE_SV_SIMREP], "SimulationReplication", nullptr);
            look(x->sysVars[CMPE_SV_SIMTIME], "SimulationTime", nullptr);
            look(x->sysVars[CMPE_SV_SIMHORIZON], "SimulationHorizon", nullptr);
            look(x->sysVars[CMPE_SV_DATE], "_date_", nullptr);
            // Must be taken before the assignments below replace both pointers.
            const bool hadRepricing = x->cfRepDate != nullptr && x->cfRepAmt != nullptr;
            x->cfNum = defineSymbol(api, x->compiler, "_cashflow_.NUM", 'v', 0);
            x->cfMatDate = defineSymbol(api, x->compiler, "_cashflow_.MATDATE", 'm', cfMax);
            x->cfMatAmt = defineSymbol(api, x->compiler, "_cashflow_.MATAMT", 'm', cfMax);
            x->cfRepDate = defineSymbol(api, x->compiler, "_cashflow_.REPDATE", 'm', cfMax);
            x->cfRepAmt = defineSymbol(api, x->compiler, "_cashflow_.REPAMT", 'm', cfMax);
            x->value = defineSymbol(api, x->compiler, "_VALUE_", 'v', 0);
            bool ok = x->cfNum != nullptr && x->cfMatDate != nullptr && x->cfMatAmt != nullptr &&
                      x->cfRepDate != nullptr && x->cfRepAmt != nullptr && x->value != nullptr;
            // The chain stops at the first failure, and a null symbol never reaches the loader.
            ok = ok && addNum(inst, x->cfNum) == 0 && addLeg(inst, "maturity", "NUM", x->cfNum) == 0 &&
                 addLeg(inst, "maturity", "MATDATE", x->cfMatDate) == 0 &&
                 addLeg(inst, "maturity", "MATAMT", x->cfMatAmt) == 0 &&
                 addLeg(inst, "repricing", "REPDATE", x->cfRepDate) == 0 &&
                 addLeg(inst, "repricing", "REPAMT", x->cfRepAmt) == 0;
            // When the repricing arrays were not there before, the repricing leg also gets the
            // common counter as its NUM. Not finding that symbol is no failure; failing to bind it
            // is.
            if (ok && !hadRepricing)
                if (DvxSymbol* num = api->findSymbol(x->compiler, "_cashflow_.num", 14, nullptr); num != nullptr)
                    ok = addLeg(inst, "repricing", "NUM", num) == 0;
            if (!ok) {
                if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(415), name);
                return 1;
            }
        }
        // The variables of value data were already made when the call was compiled.
        if (isValueData(e)) continue;
        QovStatus st = 0;
        // The status leaves the callback through st, because the callback's own result only tells
        // the walk whether to go on.
        eachRecord(inst, e, [&](ScenCfDataRecord* o) {
            st = scenCfRegisterLegVarsCmpPerCube(inst, api, x->compiler, o, jnl);
            return st == 0;
        });
        if (st != 0) {
            if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(416), name);
            return st;
        }
    }
    return 0;
}

QovStatus qovrskcfread_install(CmpExecutor* x) {
    // Both names get the same run body, which tells them apart by the name that the init step
    // stored in the slot record.
    rskRegister(x, kCfReadName, &qovrskcfread_init, &qovrskcfread, DVX_CLASS_ROUTINE, DVX_FN_SELFCHECK, nullptr, 0);
    return rskRegister(x, kVdReadName, &qovrskvdread_init, &qovrskcfread, DVX_CLASS_ROUTINE, DVX_FN_SELFCHECK, nullptr,
                       0);
}

}  // extern "C"
