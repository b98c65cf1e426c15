/*
** The settings tables of analyses: sensitivity switches, scenario input
** with its parameter matrices and risk-factor perturbations, profit-and-
** loss curves and surfaces, covariance and Monte Carlo simulations, the
** simulation settings, delta, position-equivalent and cash-flow analyses
** and the optimization with its constraint lists. Callers: the kind tables
** (kinds 34, 37 to 46 and 53 to 58) and the analysis loader.
*/
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "rskintvl.h"
#include "rskmlog.h"
#include "support/skmem.h"
#include "zoutfil.h"

namespace {

// Used by the simulation settings loader when the stored seed is missing or negative. A stored
// seed of 0 is not replaced.
constexpr int32_t kDefaultSeed = 54321;
// An accepted count is multiplied by an element size when a list is allocated, so this also caps
// the request: a list of doubles can ask for at most 8,000,000 bytes.
constexpr int32_t kMaxListCount = 1000000;   /* a stored count above this is refused */

// Points straight into the current row at a byte offset. Text columns there are padded with blanks
// and carry no terminator, so a length has to come from rskedsStripped or from the fixed column
// width.
char* col(KindTable* t, int32_t off) { return reinterpret_cast<char*>(t->row + off); }

bool blankAt(KindTable* t, int32_t off, int32_t n) { return rskedsStripped(col(t, off), n) == 0; }

// A missing value is a NaN, and NaN is the only double that differs from itself. Ordered
// comparisons with it are false, so the callers test for missing before or together with their
// range checks.
bool isMissing(double v) { return v != v; }

// Null for a null object and also for an object without a payload, so one test of the result
// covers both cases.
RiskAnalysis* anlOf(RiskObjectHeader* o) { return o != nullptr ? static_cast<RiskAnalysis*>(o->payload) : nullptr; }

/* The analysis serves a table of these types when it is not deleted. */
const RiskAnalysis* served(RiskObjectHeader* o, std::initializer_list<int32_t> types) {
    const RiskAnalysis* a = anlOf(o);
    // The test of a comes first because anlOf gives null for a null object; o->deleted is then not
    // read through a null pointer.
    if (a == nullptr || o->deleted == 1) return nullptr;
    for (int32_t ty : types)
        if (a->type == ty) return a;
    return nullptr;
}

// A view of a 32-character name column, not a copy: the text pointer leads into the row. A name
// that must outlive the row is copied out with setName.
NameValue column(KindTable* t, int32_t off) { return NameValue{RSK_NAME_MAX, rskedsStripped(col(t, off), 32), col(t, off)}; }

// Copies a name into a buffer the caller owns and points nv at that buffer, without a terminator.
// Longer names are cut to RSK_NAME_MAX and a negative length counts as 0. With length 0 the text
// is not touched and may be null.
void setName(NameValue* nv, char* buf, const char* text, int64_t len) {
    const int64_t n = len > RSK_NAME_MAX ? RSK_NAME_MAX : (len < 0 ? 0 : len);
    if (n > 0) std::memcpy(buf, text, static_cast<size_t>(n));
    *nv = NameValue{RSK_NAME_MAX, n, buf};
}

// The loaders mostly test these columns with != '0', so a blank switch column is read as on. The
// perturbation switch of the simulation settings is the exception: there a blank is off.
char flag(bool on) { return on ? '1' : '0'; }

/* A stored count: missing 0, else a whole number in [0, kMaxListCount]; false otherwise. */
bool countOf(double v, int32_t* out) {
    // Missing has to be taken out first, because the finite test below would refuse it.
    if (isMissing(v)) {
        *out = 0;
        return true;
    }
    // The range is tested before the cast, since converting a double outside int32_t is undefined.
    // Fractions are cut, so 2.7 gives 2. Negative values down to the int32_t minimum get through;
    // callers that size a list from the count therefore test for a positive value or clamp it.
    if (!std::isfinite(v) || v < -2147483648.0 || v > kMaxListCount) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

/* The one-digit code after a two-letter prefix at off; false when it is not a number. */
bool codeAfter(KindTable* t, int32_t off, int32_t* code) { return rskedsDigitAt(t, off + 2, code) != 0; }

/* List memory from the session pool, counted; null after the out-of-memory mark and 598/2797. */
void* listOf(RiskSession* s, uint64_t bytes, const char* what) {
    // The lists must start out zeroed: the optimization relies on element counts of 0 and null
    // value pointers for constraint lists whose rows have not been loaded yet.
    void* p = s->pool->alloc(s->pool, bytes, QOV_ALLOC_ZERO);
    if (p == nullptr) {
        s->oomReported = 1;
        xpmlog(598, 2797, "%lld %s", static_cast<long long>(bytes), what);
        return nullptr;
    }
    // Counts bytes, not elements, and only after the allocation has succeeded.
    s->listMemory += static_cast<int64_t>(bytes);
    return p;
}

/* A text from the session pool of exactly len bytes (null for 0); false without memory. */
bool poolText(RiskSession* s, NameValue* nv, const char* text, int32_t len) {
    *nv = NameValue{};
    // An empty text is a success with a null pointer, so callers must use the return value and not
    // the pointer to detect a lack of memory.
    if (len <= 0) return true;
    // No room is reserved for a terminator; the text is only usable together with its length. The
    // block belongs to whoever holds nv and goes back to the same session pool.
    auto* p = static_cast<char*>(s->pool->alloc(s->pool, static_cast<uint64_t>(len), 0));
    if (p == nullptr) return false;
    std::memcpy(p, text, static_cast<size_t>(len));
    *nv = NameValue{len, len, p};
    return true;
}

/*
** A table reference into libref, member and key columns: resolved from its
** text; 598/1015 with the text and the columns left blank when it cannot be.
*/
void putResolved(KindTable* t, RiskObjectHeader* o, const char* text, int64_t len, int32_t libOff, int32_t memOff,
                 int32_t keyOff) {
    // An empty reference is not an error: the three columns stay as the row was started and no
    // message is written.
    if (text == nullptr || len <= 0) return;
    RiskSession* s = t->store->session;
    // NameValue holds a non-const pointer, hence the cast.
    NameValue ref{len, len, const_cast<char*>(text)};
    char libref[8];
    NameRecord member{};
    const int32_t rc = rskpthg(s, &ref, "DATASET ", 1, libref, &member, nullptr, 0);
    // Return codes 0 and 2 both leave a usable libref and member; other codes end in the message
    // before any of the three columns is written.
    if (rc != 0 && rc != 2) {
        rskmlog(&s->msgContext, 598, 1015, static_cast<int32_t>(len), text, static_cast<int32_t>(len), text);
        return;
    }
    rskedsPutText(t, libOff, 8, libref, 8);
    rskedsPutText(t, memOff, 32, member.text, member.length);
    // The key is stored beside the libref so that a later load can rebuild the reference through
    // it, as rebuilt does.
    rskRowSetNum(t->row, keyOff, rskpthFindLibrefKey(s, o->env, libref));
}

/*
** A stored reference rebuilt as libref.member through its key into out
** (48 bytes); false after 670/1094 "SCENARIO". Libref and member blank: an
** empty text.
*/
bool rebuilt(KindTable* t, int32_t libOff, int32_t memOff, int32_t keyOff, NameValue* out) {
    // The length is cleared before anything can return, so a true result with length 0 means that
    // there is no reference. The caller supplies the text buffer in out; the callers here use
    // RSK_TABLE_TEXT_MAX + 7 characters.
    out->length = 0;
    // One blank column is enough to count as no reference: a libref without a member gives an
    // empty text and no message.
    if (blankAt(t, libOff, 8) || blankAt(t, memOff, 32)) return true;
    if (rskedsTableRefText(t, libOff, memOff, keyOff, out) == 0) return true;
    rskmlog(&t->store->session->msgContext, 670, 1094, "SCENARIO");
    return false;
}

/* The interval name and alignment of an INTERVAL and ALIGN column pair into the settings. */
void readInterval(KindTable* t, int32_t intervalOff, int32_t alignOff, RiskSimSettings* sim) {
    NarrowIntervalDesc d{};
    const int32_t n = rskedsStripped(col(t, intervalOff), 32);
    // Cleared up front so that a blank or unrecognized interval name leaves the settings without
    // an interval instead of keeping the previous one.
    sim->intervalLen = 0;
    if (n > 0 && get_interval_str(col(t, intervalOff), n, &d) == 0) {
        // Only the first word of the column is kept. For a column holding MONTH followed by
        // blanks, w stops at 5, five characters are copied and the length becomes 5. The copy has
        // no terminator.
        int32_t w = 0;
        while (w < n && col(t, intervalOff)[w] != ' ') ++w;
        std::memcpy(sim->interval, col(t, intervalOff), static_cast<size_t>(w));
        sim->intervalLen = static_cast<int16_t>(w);
    }
    // An alignment counts only together with an interval. Without an interval, or with a blank
    // alignment column, it falls back to 'B'.
    sim->align = sim->intervalLen > 0 && *col(t, alignOff) != ' ' ? *col(t, alignOff) : 'B';
}

// The counterpart of readInterval. Without an interval both columns are left alone, even though
// the settings may still hold the default alignment 'B'.
void putInterval(KindTable* t, int32_t intervalOff, int32_t alignOff, const RiskSimSettings& sim) {
    if (sim.intervalLen <= 0) return;
    rskedsPutText(t, intervalOff, 32, sim.interval, sim.intervalLen);
    if (sim.align != 0) *col(t, alignOff) = sim.align;
}

/* The named analysis, loaded completely unless it is (null when it does not exist; *failed when its load failed). */
RiskObjectHeader* referenced(RiskSession* s, RiskObjectHeader* self, const NameValue* name, bool* failed) {
    *failed = false;
    // An analysis that is self, is completely loaded or is marked as loading is returned as it
    // stands. For example, A refers to B and B refers to A: A marks itself and loads B, B then
    // finds the mark on A and takes it unloaded, which ends the recursion. In these cases *failed
    // stays false.
    RiskObjectHeader* r = rskanl(s, name);
    if (r == nullptr || r == self || r->loadState == RSK_LOAD_COMPLETE || r->scratch == r) return r;
    self->scratch = self;   /* marks self as loading: a reference back to it does not load it again */
    r->loadState = RSK_LOAD_REQUESTED;
    *failed = rskedsLoadRiskObject(s, r) != 0;
    // The mark must go once the load is over, or later references to self would take it for an
    // analysis still being loaded. As scratch is overwritten and then cleared, self must not be
    // keeping anything else there during the call.
    self->scratch = nullptr;
    return r;
}

/* ------------------------------------------------------------ Profit-and-loss factors */

/* 598/3002 unless the name is a session variable or a risk-factor variable (kind 5). */
void checkFactor(KindTable* t, RiskObjectHeader* o, const NameValue* name) {
    // This only reports. It returns nothing, so an unknown factor does not refuse the row by
    // itself, and readFactor goes on with the remaining checks.
    RiskSession* s = t->store->session;
    const RiskVariable* v = rskvar(s, name);
    if (rskvf(s, name) || (v != nullptr && v->kind == 5)) return;
    rskmlog(&s->msgContext, 598, 3002, static_cast<int32_t>(name->length), name->text, static_cast<int32_t>(o->name.length),
            o->name.text);
}

/* One factor's columns checked (598/3009 to 3012) into f; 8 when they are refused. */
int32_t readFactor(KindTable* t, RiskObjectHeader* o, int32_t nameOff, int32_t minOff, int32_t maxOff, int32_t gridOff,
                   int32_t typeOff, RiskCurveFactor* f) {
    RiskSession* s = t->store->session;
    NameValue name = column(t, nameOff);
    // variable points at variableBuf inside the same factor. A byte copy of a factor would still
    // point at the name in the original, so factors are passed around by pointer.
    setName(&f->variable, f->variableBuf, name.text, name.length);
    checkFactor(t, o, &name);
    // The column holds a two-letter prefix and a digit; "PT1" gives type 1.
    if (!codeAfter(t, typeOff, &f->type)) return 8;
    const double mn = rskRowNum(t->row, minOff), mx = rskRowNum(t->row, maxOff), g = rskRowNum(t->row, gridOff);
    const int32_t vl = static_cast<int32_t>(name.length), al = static_cast<int32_t>(o->name.length);
    if (isMissing(mn)) {
        rskmlog(&s->msgContext, 598, 3009, vl, name.text, al, o->name.text);
        return 8;
    }
    if (isMissing(mx)) {
        rskmlog(&s->msgContext, 598, 3010, vl, name.text, al, o->name.text);
        return 8;
    }
    // Equal limits are refused as well, since a factor needs a range of nonzero width.
    if (!(mn < mx)) {
        rskmlog(&s->msgContext, 598, 3011, vl, name.text, al, o->name.text, mn, mx);
        return 8;
    }
    // The upper limit is the largest 16-bit signed value. A fraction is accepted and cut below:
    // 2.9 passes and gives 2 grid points, while 1.9 is refused.
    if (isMissing(g) || g < 2 || g > 32767) {
        rskmlog(&s->msgContext, 598, 3012, vl, name.text, al, o->name.text, g);
        return 8;
    }
    f->minimum = mn;
    f->maximum = mx;
    f->grids = static_cast<int32_t>(g);
    return 0;
}

/* A curve or surface row into the object's load list, at INDEX_NO or the list's count. */
int32_t collectFactors(KindTable* t, RiskObjectHeader* o, bool surface) {
    // The collector is put there by rskedsLoadPLFactors before the child table is read. A row that
    // arrives outside such a load finds no collector and gives 1.
    auto* c = static_cast<RskCollector*>(o->scratch);
    if (anlOf(o) == nullptr || c == nullptr) return 1;
    RiskSession* s = t->store->session;
    const int32_t n = surface ? 2 : 1;
    // A surface takes its two factors in one block, f[0] and f[1], so the pair travels as one item
    // and a single free releases both.
    auto* f = static_cast<RiskCurveFactor*>(s->pool->alloc(s->pool, sizeof(RiskCurveFactor) * n, QOV_ALLOC_ZERO));
    if (f == nullptr) return 12;
    // A surface row interleaves its two factors: minimums at 120 and 128, maximums at 136 and 144,
    // grids at 152 and 160, types at 168 and 171. The second factor is therefore read with each of
    // these offsets moved on, not from a block of its own.
    int32_t rc = surface ? readFactor(t, o, 32, 120, 136, 152, 168, &f[0]) : readFactor(t, o, 32, 88, 96, 104, 112, &f[0]);
    if (rc == 0 && surface) rc = readFactor(t, o, 81, 128, 144, 160, 171, &f[1]);
    const double index = rskRowNum(t->row, surface ? 176 : 120);
    // A row without an index goes to the end: with three rows already gathered it gets index 3.
    if (rc == 0 && rskedsCollect(s, c, f, isMissing(index) ? static_cast<double>(c->count) : index) != 0) rc = 12;
    // Until it is on the load list the block belongs to this function. Once collected, it is
    // released through freeFactor, which rskedsLoadPLFactors hands over for ordering and for
    // discarding.
    if (rc != 0) s->pool->free(s->pool, f);
    return rc;
}

// Carries what passFactor needs through the untyped argument of rskedsOrderCollected. The refused
// member goes the other way: it tells the caller whether a result of 8 came from the engine or
// from the ordering itself.
struct FactorCall {
    RiskAnalysis* a;             /* the analysis */
    RiskObjectHeader* o;
    bool surface;
    bool refused;                /* the engine refused a factor */
};

// Called back for one collected item in index order. The item is a single factor for a curve and
// an array of two for a surface, so f[1] may be read only when call->surface is set.
int32_t passFactor(RiskSession* s, void* arg, void* item) {
    auto* call = static_cast<FactorCall*>(arg);
    const auto* f = static_cast<const RiskCurveFactor*>(item);
    const RiskObjectHeader* o = call->o;
    const int32_t al = static_cast<int32_t>(o->name.length);
    const int32_t v1 = static_cast<int32_t>(f[0].variable.length);
    if (!call->surface) {
        if (rsafacg(s, call->a, &f[0].variable, f[0].minimum, f[0].maximum, f[0].grids, f[0].type) == 0) return 0;
        rskmlog(&s->msgContext, 598, 3003, v1, f[0].variable.text, al, o->name.text);
        call->refused = true;
        return 8;
    }
    if (rsafacs(s, call->a, &f[0].variable, f[0].minimum, f[0].maximum, f[0].grids, f[0].type, &f[1].variable,
                f[1].minimum, f[1].maximum, f[1].grids, f[1].type) == 0)
        return 0;
    rskmlog(&s->msgContext, 598, 3019, v1, f[0].variable.text, static_cast<int32_t>(f[1].variable.length),
            f[1].variable.text, al, o->name.text);
    call->refused = true;
    return 8;
}

// Fits both kinds of item, because a surface pair is one allocation.
void freeFactor(RiskSession* s, void* item) { s->pool->free(s->pool, item); }

// The result is that of the type code, the one column here that may not fit; the callers give up
// the row when it is nonzero. The offsets are parameters because curve rows and both halves of a
// surface row place these columns differently.
int32_t putFactor(KindTable* t, const RiskCurveFactor* f, int32_t minOff, int32_t maxOff, int32_t gridOff,
                  int32_t typeOff) {
    rskRowSetNum(t->row, minOff, f->minimum);
    rskRowSetNum(t->row, maxOff, f->maximum);
    rskRowSetNum(t->row, gridOff, f->grids);
    return rskedsPutCode(t, typeOff, "PT", f->type);
}

}  // namespace

extern "C" {

// Opens the check to callers outside this file, with null arguments ignored.
void rskedsCheckRiskFactor(KindTable* t, RiskObjectHeader* o, const NameValue* name) {
    if (t != nullptr && o != nullptr && name != nullptr) checkFactor(t, o, name);
}

/*
** The curves (table 42) or surfaces (43) of an analysis: rows gathered on a
** load list, then handed to the engine in index order (598/3003 or 3019
** and 8 when it refuses one). A failure while reading the rows (an index
** out of place included) is not returned: no factor reaches the engine.
** 12 without memory.
*/
int32_t rskedsLoadPLFactors(KindTable* t, RiskObjectHeader* o, int32_t surface) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    RiskSession* s = t->store->session;
    auto* c = static_cast<RskCollector*>(s->pool->alloc(s->pool, sizeof(RskCollector), QOV_ALLOC_ZERO));
    if (c == nullptr) return 12;
    // The row loaders have no parameter for the list, so it is lent to them through the object
    // until the load ends.
    o->scratch = c;
    const int32_t kind = surface ? 43 : 42;
    // The rows come back through the loaders of kinds 42 and 43, which end in collectFactors and
    // put one item on the list per accepted row.
    int32_t rc = rskedsLoadChildTable(t, kind, o);
    if (rc == 0) {
        FactorCall call{a, o, surface != 0, false};
        // The engine must see the factors by index and not in row order, which is why they are
        // gathered first. A result of 8 stands only if passFactor set refused, and a result of 1
        // is reported as 12.
        rc = rskedsOrderCollected(s, c, rskedsGetDSInfo(kind)->tableName, passFactor, &call, freeFactor);
        /* An index out of place is checked before any factor is passed: a reading failure, not returned. */
        if (rc == 8 && !call.refused) rc = 0;
        else if (rc == 1) rc = 12;
    } else {
        // After a reading failure the items gathered so far are dropped with their memory, and
        // only a lack of memory is passed on.
        rskedsDiscardCollected(s, c, freeFactor);
        rc = rc == 12 ? 12 : 0;
    }
    // Runs on both paths. The pointer in the object is cleared along with the block, so a later
    // row cannot reach a freed collector.
    s->pool->free(s->pool, c);
    o->scratch = nullptr;
    return rc;
}

/* ------------------------------------------------------------ Sensitivity (34) */

int32_t addFP_ANALYSIS_ITEM_SENS(KindTable* t, RiskObjectHeader* o) {
    // The add functions share this pattern: -1 when the table does not apply to the object, 8 when
    // a value does not fit its column, otherwise what rskedsDefAdd returned.
    const RiskAnalysis* a = served(o, {2});
    if (t == nullptr || a == nullptr) return -1;
    // Starts the row with its name column, so it comes before the other columns are set.
    rskedsItemRow(t, o, &o->name);
    *col(t, 81) = flag(a->theta);
    *col(t, 82) = flag(a->secondDeriv);
    *col(t, 83) = flag(a->numericDeriv);
    rskedsPutText(t, 84, 32, a->instType.text, a->instType.length);
    rskedsPutText(t, 116, 32, a->instId.text, a->instId.length);
    return rskedsDefAdd(t, o);
}

int32_t loadFP_ANALYSIS_ITEM_SENS(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    NameValue type = column(t, 84), id = column(t, 116);
    // The columns are handed to the engine as views of the row. A nonzero result of any kind is
    // reduced to 8.
    return rsadela(t->store->session, a, *col(t, 81) != '0', *col(t, 82) != '0', *col(t, 83) != '0', &type, &id) != 0 ? 8
                                                                                                                     : 0;
}

/* ------------------------------------------------------------ Scenarios (37, 38, 39, 40, 41) */

int32_t addFP_ANALYSIS_ITEM_SCENARIO(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = served(o, {5});
    if (t == nullptr || a == nullptr) return -1;
    rskedsItemRow(t, o, &o->name);
    rskedsPutUpper(t, 96, 32, a->scenInput.text, a->scenInput.length);
    // The code is checked before the row is added, so a type that does not fit leaves no partial
    // row behind.
    if (rskedsPutCode(t, 128, "PT", a->defaultPertType) != 0) return 8;
    rskRowSetNum(t->row, 88, a->pmxCount);
    return rskedsDefAdd(t, o);
}

/* The scenario row: input data, PMX_ROW_CNT blank matrix names and the default type (8 when not a number). */
int32_t loadFP_ANALYSIS_ITEM_SCENARIO(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    RiskSession* s = t->store->session;
    int32_t type = 0, count = 0;
    // Both values are checked before memory is taken, so this return has nothing to release.
    if (!codeAfter(t, 128, &type) || !countOf(rskRowNum(t->row, 88), &count)) return 8;
    char* names = nullptr;
    if (count > 0) {
        names = static_cast<char*>(s->pool->alloc(s->pool, static_cast<uint64_t>(count) * RSK_NAME_MAX, 0));
        if (names == nullptr) {
            rskmlog(&s->msgContext, 598, 500);
            return 8;
        }
        // The names are only placeholders of RSK_NAME_MAX blanks; a count of 3 gives three of
        // them. The real names arrive with the parameter matrix rows, which need the entries to
        // exist, so the scenario row has to be loaded before them.
        std::memset(names, ' ', static_cast<size_t>(count) * RSK_NAME_MAX);
    }
    NameValue input = column(t, 96);
    const int32_t rc = rsascna(s, a, &input, names, count < 0 ? 0 : count, type);
    // The block serves only the call to rsascna and is released whether that succeeded or not.
    if (names != nullptr) s->pool->free(s->pool, names);
    return rc != 0 ? 8 : 0;
}

int32_t addFP_ANALYSIS_ITEM_SCEN_PMX(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = served(o, {5});
    if (t == nullptr || a == nullptr || a->pmxCount == 0) return -1;
    RiskSession* s = t->store->session;
    int32_t sum = 0;
    for (int32_t i = 0; i < a->pmxCount; ++i) {
        const RiskScenarioPmx& p = a->pmx[i];
        rskedsItemRow(t, o, &p.name);
        // The position in the array is the PMX_NO by which the loader finds the entry again.
        rskRowSetNum(t->row, 88, i);
        rskedsPutText(t, 120, 32, p.member, p.memberLen);
        std::memcpy(col(t, 152), p.libref, 8);
        // The key is looked up anew from the libref for the object's environment instead of being
        // kept in the entry.
        rskRowSetNum(t->row, 96, rskpthFindLibrefKey(s, o->env, p.libref));
        rskRowSetNum(t->row, 104, p.inlinePerturbations);
        rskRowSetNum(t->row, 112, p.inlineDimensions);
        sum += rskedsDefAdd(t, o);
    }
    // The results of the single rows are added up, so a nonzero sum shows that at least one row
    // reported something other than 0.
    return sum;
}

/* A parameter matrix into entry PMX_NO (598/1749 and 8 outside the count), its table followed through its key. */
int32_t loadFP_ANALYSIS_ITEM_SCEN_PMX(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    int32_t at = 0;
    // The array is tested first: it is null when the scenario row gave no matrices or was not
    // loaded, and the position would then index nothing.
    if (a->pmx == nullptr || !rskedsListPosition(rskRowNum(t->row, 88), a->pmxCount, &at)) {
        rskmlog(&t->store->session->msgContext, 598, 1749, t->kind->tableName, rskRowNum(t->row, 88));
        return 8;
    }
    RiskScenarioPmx& p = a->pmx[at];
    NameValue name = column(t, 32), member = column(t, 120);
    setName(&p.name, p.nameBuf, name.text, name.length);
    p.memberLen = static_cast<int32_t>(member.length);
    std::memcpy(p.member, member.text, static_cast<size_t>(member.length));
    // The stored libref is only a start. If the reference can be rebuilt through its key, the
    // libref from that text replaces it below; if it is blank, this one stays.
    std::memcpy(p.libref, col(t, 152), 8);
    char buf[RSK_TABLE_TEXT_MAX + 7];
    NameValue ref{0, 0, buf};
    if (!rebuilt(t, 152, 120, 96, &ref)) return 8;
    // Takes the part before the first dot. For the text RISK.MATRIX the dot is at 4, so the libref
    // becomes RISK and four blanks. The field is blanked first because a shorter libref would
    // otherwise keep the tail of the stored one, and a part longer than 8 is cut.
    for (int64_t i = 0; i < ref.length; ++i)
        if (buf[i] == '.') {
            std::memset(p.libref, ' ', 8);
            std::memcpy(p.libref, buf, static_cast<size_t>(i > 8 ? 8 : i));
            break;
        }
    // Both counts go into locals first, so a bad second count does not leave the entry with only
    // one of them changed.
    int32_t inl = 0, dims = 0;
    if (!countOf(rskRowNum(t->row, 104), &inl) || !countOf(rskRowNum(t->row, 112), &dims)) return 8;
    p.inlinePerturbations = inl;
    p.inlineDimensions = dims;
    return 0;
}

/* The in-line perturbation tables are never written or read. */
int32_t addFP_ANALYSIS_ITEM_SCEN_PMX_PERT_RF(KindTable*, RiskObjectHeader*) { return 0; }
int32_t loadFP_ANALYSIS_ITEM_SCEN_PMX_PERT_RF(KindTable*, RiskObjectHeader*, int32_t) { return 0; }
int32_t addFP_ANALYSIS_ITEM_SCEN_PMX_PERT_VAL(KindTable*, RiskObjectHeader*) { return 0; }
int32_t loadFP_ANALYSIS_ITEM_SCEN_PMX_PERT_VAL(KindTable*, RiskObjectHeader*, int32_t) { return 0; }

/*
** The perturbations: the unconditional list (CT0), then the four
** conditional lists with their texts; 8, writing nothing, when a code does
** not fit or a conditional text is longer than its 256-character column.
*/
int32_t addFP_ANALYSIS_ITEM_SCEN_PMX_RF(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = served(o, {5});
    if (t == nullptr || a == nullptr) return -1;
    bool any = false;
    // A pass over the lists before the first row is written. Checking while writing could stop
    // with some of the perturbations already in the table.
    for (int32_t l = 0; l < RSK_PERT_LISTS; ++l) {
        any = any || a->perts[l] != nullptr;
        for (const RiskPerturbation* p = a->perts[l]; p != nullptr; p = p->next)
            if (p->conditional.length > 256 || p->type < 0 || p->type > 9) return 8;
    }
    if (!any) return -1;
    int32_t sum = 0;
    for (int32_t l = 0; l < RSK_PERT_LISTS; ++l) {
        int32_t i = 0;
        // The unconditional list ends at its count or at the end of its chain, whichever comes
        // first: a chain of five with a count of 3 gives three rows. The conditional lists end
        // only with their chains.
        for (const RiskPerturbation* p = a->perts[l]; p != nullptr && (l > 0 || i < a->pertCount[0]); p = p->next, ++i) {
            rskedsItemRow(t, o, &p->name);
            rskRowSetNum(t->row, 88, p->value);
            rskedsPutCode(t, 96, "PT", p->type);
            // The list number is itself the conditional type. The loader reads it back and passes
            // it to rsafacp, which puts the row back on its list.
            rskedsPutCode(t, 99, "CT", l);
            if (l > 0) rskedsPutText(t, 102, 256, p->conditional.text, p->conditional.length);
            sum += rskedsDefAdd(t, o);
        }
    }
    return sum;
}

/* A perturbation: types from their codes (a blank conditional code is 0; 8 when not a number), then rsafacp (8). */
int32_t loadFP_ANALYSIS_ITEM_SCEN_PMX_RF(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    RiskSession* s = t->store->session;
    int32_t type = 0, cond = 0;
    if (!codeAfter(t, 96, &type)) return 8;
    // A blank code is skipped so that cond keeps its 0, the unconditional list; a code that is
    // present must hold a digit.
    if (!blankAt(t, 99, 3) && !codeAfter(t, 99, &cond)) return 8;
    NameValue text{};
    if (!poolText(s, &text, col(t, 102), rskedsStripped(col(t, 102), 256))) return 12;
    NameValue name = column(t, 32);
    const int32_t rc = rsafacp(s, a, &name, 0, type, cond, rskRowNum(t->row, 88), &text);
    // The copy was needed only for the call. The pointer is null when the conditional column was
    // blank, and then there is nothing to free.
    if (text.text != nullptr) s->pool->free(s->pool, text.text);
    return rc != 0 ? 8 : 0;
}

/* ------------------------------------------------------------ Profit-and-loss curves and surfaces (42, 43) */

int32_t addFP_ANALYSIS_ITEM_PLC(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = served(o, {3});
    if (t == nullptr || a == nullptr || a->factorCount == 0) return -1;
    int32_t sum = 0, i = 0;
    // Stops at the count even if the chain is longer, and at the end of the chain even if the
    // count is larger.
    for (const RiskCurveFactor* f = a->factors; f != nullptr && i < a->factorCount; f = f->next, ++i) {
        rskedsItemRow(t, o, &f->variable);
        if (putFactor(t, f, 88, 96, 104, 112) != 0) return 8;
        // Keeps the order of the curve: on loading, the rows are sorted by this index before they
        // reach the engine.
        rskRowSetNum(t->row, 120, i);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

int32_t loadFP_ANALYSIS_ITEM_PLC(KindTable* t, RiskObjectHeader* o, int32_t) {
    return t == nullptr || o == nullptr ? 1 : collectFactors(t, o, false);
}

int32_t addFP_ANALYSIS_ITEM_PLS(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = served(o, {4});
    if (t == nullptr || a == nullptr || a->factorCount == 0) return -1;
    int32_t sum = 0, pair = 0;
    // The two factors of a surface are neighbours in one chain, so the loop moves two at a time.
    // Four factors give rows 0 and 1; a last factor without a partner is not written.
    for (const RiskCurveFactor* f = a->factors; f != nullptr && f->next != nullptr; f = f->next->next, ++pair) {
        const RiskCurveFactor* g = f->next;
        rskedsItemRow(t, o, &f->variable);
        rskedsPutUpper(t, 81, 32, g->variable.text, g->variable.length);
        if (putFactor(t, f, 120, 136, 152, 168) != 0 || putFactor(t, g, 128, 144, 160, 171) != 0) return 8;
        rskRowSetNum(t->row, 176, pair);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

int32_t loadFP_ANALYSIS_ITEM_PLS(KindTable* t, RiskObjectHeader* o, int32_t) {
    return t == nullptr || o == nullptr ? 1 : collectFactors(t, o, true);
}

/* ------------------------------------------------------------ Covariance and Monte Carlo simulations (44, 45) */

int32_t addFP_ANALYSIS_ITEM_COV_SIM(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = served(o, {6});
    if (t == nullptr || a == nullptr) return -1;
    rskedsItemRow(t, o, &o->name);
    *col(t, 81) = flag(a->sourceVersion);
    *col(t, 82) = flag(a->shrinkage);
    rskedsPutText(t, 83, 32, a->copulaName.text, a->copulaName.length);
    *col(t, 115) = flag(a->pivot);
    return rskedsDefAdd(t, o);
}

int32_t loadFP_ANALYSIS_ITEM_COV_SIM(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    a->sourceVersion = *col(t, 81) != '0';
    a->shrinkage = *col(t, 82) != '0';
    a->pivot = *col(t, 115) != '0';
    return poolText(t->store->session, &a->copulaName, col(t, 83), rskedsStripped(col(t, 83), 32)) ? 0 : 12;
}

int32_t addFP_ANALYSIS_ITEM_MONTE_SIM(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = served(o, {7, 15});
    if (t == nullptr || a == nullptr) return -1;
    rskedsItemRow(t, o, &o->name);
    *col(t, 168) = flag(a->pivot);
    // The offsets are in the order libref, member, key, which is not their order in the row. The
    // loader has to name the same three in the same order.
    putResolved(t, o, a->covTable.text, a->covTable.length, 128, 96, 88);
    rskedsPutText(t, 136, 32, a->copulaName.text, a->copulaName.length);
    return rskedsDefAdd(t, o);
}

/* Pivot switch, the covariance table followed through its key (8 when it cannot be named), the copula name. */
int32_t loadFP_ANALYSIS_ITEM_MONTE_SIM(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    RiskSession* s = t->store->session;
    a->pivot = *col(t, 168) != '0';
    char buf[RSK_TABLE_TEXT_MAX + 7];
    NameValue ref{0, 0, buf};
    if (!rebuilt(t, 128, 96, 88, &ref)) return 8;
    // The name is pointed at the analysis's own buffer before rskpnam fills it, because buf ends
    // with this function. A blank reference passes length 0.
    a->covTable = NameValue{RSK_TABLE_TEXT_MAX, 0, a->covTableBuf};
    if (rskpnam(s, &a->covTable, buf, ref.length) != 0) return 8;
    return poolText(s, &a->copulaName, col(t, 136), rskedsStripped(col(t, 136), 32)) ? 0 : 12;
}

/* ------------------------------------------------------------ Simulation settings (46) */

int32_t addFP_ANALYSIS_ITEM_SIM(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = served(o, {6, 7, 8, 9, 15, 18});
    if (t == nullptr || a == nullptr) return -1;
    const RiskSimSettings& m = a->sim;
    rskedsItemRow(t, o, &o->name);
    // The order of this array is the column layout: entry i goes to offset 88 + 8 * i, so the
    // seed, entry 5, lands at 128 and lambda, entry 10, at 168. The loader reads by fixed offsets,
    // so a change of order here must be matched there.
    const double nums[] = {m.startDate, m.endDate, static_cast<double>(m.alphaCount), static_cast<double>(m.horizonCount),
                           m.draws, m.seed, m.stressValue, static_cast<double>(m.degreesOfFreedom), m.wishart,
                           m.stressParm, m.lambda};
    for (int32_t i = 0; i < 11; ++i) rskRowSetNum(t->row, 88 + 8 * i, nums[i]);
    // The error model is written one higher than it is held, and the loader subtracts the one
    // again.
    if (rskedsPutCode(t, 176, "GT", m.generator) != 0 || rskedsPutCode(t, 179, "ET", m.errorModel + 1) != 0 ||
        rskedsPutCode(t, 182, "MA", m.missingAdjust) != 0 || rskedsPutCode(t, 228, "SS", m.steps) != 0)
        return 8;
    putInterval(t, 188, 220, m);
    *col(t, 221) = flag(m.pl);
    *col(t, 222) = flag(m.exp);
    *col(t, 223) = flag(m.ret);
    *col(t, 224) = flag(m.wishartOn);
    *col(t, 225) = flag(m.stressParmOn);
    *col(t, 227) = flag(m.perturb);
    // The overlap switch and the match type belong to types 8 and 9; for the other types served
    // here those columns stay as the row was started.
    if (a->type == 8) *col(t, 226) = flag(m.historicalOverlap);
    if (a->type == 9 && rskedsPutCode(t, 185, "MT", m.matchType) != 0) return 8;
    return rskedsDefAdd(t, o);
}

/*
** The simulation settings: dates from 365 on, the alpha and horizon lists
** (598/2797 and 8 without memory; at least one horizon, 1 when none is
** stored), draws, seed (54321 when missing or negative), the error model
** with its degrees of freedom, the Wishart and stress-testing parameters,
** codes (8 when not a number), interval and switches.
*/
int32_t loadFP_ANALYSIS_ITEM_SIM(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    RiskSession* s = t->store->session;
    RiskSimSettings& m = a->sim;
    const double missing = skmissv_struct[SKMISS_STANDARD];
    // Dates below 365 become missing: 364 is dropped and 365 is kept. The standard missing value
    // is stored instead of the one found, so special missing values do not survive.
    auto date = [&](int32_t off) {
        const double v = rskRowNum(t->row, off);
        return !isMissing(v) && v >= 365 ? v : missing;
    };
    m.startDate = date(88);
    m.endDate = date(96);
    int32_t alphas = 0, horizons = 0;
    // Both counts are checked before the first list is allocated, so a bad horizon count does not
    // cost an alpha list.
    if (!countOf(rskRowNum(t->row, 104), &alphas) || !countOf(rskRowNum(t->row, 112), &horizons)) return 8;
    m.alphaCount = alphas > 0 ? alphas : 0;
    m.alphas = nullptr;
    if (alphas >= 1) {
        m.alphas = static_cast<double*>(listOf(s, sizeof(double) * static_cast<uint64_t>(alphas), "simulation alphas list"));
        if (m.alphas == nullptr) return 8;
    }
    // The count is raised to 1 here, and the single horizon is then set to 1 below, because the
    // fresh list holds 0.
    m.horizonCount = horizons >= 1 ? horizons : 1;
    m.horizons = static_cast<int32_t*>(
        listOf(s, sizeof(int32_t) * static_cast<uint64_t>(m.horizonCount), "simulation horizons list"));
    if (m.horizons == nullptr) return 8;
    if (horizons < 1) m.horizons[0] = 1;
    const double draws = rskRowNum(t->row, 120), seed = rskRowNum(t->row, 128);
    m.draws = !isMissing(draws) && draws > 0 ? draws : 0;
    m.seed = isMissing(seed) || seed < 0 ? kDefaultSeed : seed;
    m.stressValue = rskRowNum(t->row, 136);
    m.lambda = rskRowNum(t->row, 168);
    int32_t et = 0;
    if (!codeAfter(t, 179, &et)) return 8;
    // Undoes the shift made when the row was written: "ET3" gives error model 2.
    m.errorModel = et - 1;
    const double dof = rskRowNum(t->row, 144);
    // Degrees of freedom count only for error model 2. There 0 or less gives 15, 2 gives 3, 7.9
    // gives 7, and values beyond int32_t are capped before the cast. Missing is tested ahead of
    // these steps because it would fail the comparisons and reach the cast.
    if (m.errorModel != 2 || isMissing(dof)) m.degreesOfFreedom = 0;
    else m.degreesOfFreedom = dof <= 0 ? 15 : dof < 3 ? 3 : dof > 2147483647.0 ? 2147483647 : static_cast<int32_t>(dof);
    const double w = rskRowNum(t->row, 152), sp = rskRowNum(t->row, 160);
    m.wishartOn = *col(t, 224) != '0';
    // Switched off, the parameter is missing; switched on, it is at least 1, so 0.5 or a missing
    // value becomes 1. The stress parameter below works alike, but keeps any positive value, so
    // 0.5 stays there.
    m.wishart = !m.wishartOn ? missing : isMissing(w) || w < 1 ? 1 : w;
    m.stressParmOn = *col(t, 225) != '0';
    m.stressParm = !m.stressParmOn ? missing : isMissing(sp) || sp <= 0 ? 1 : sp;
    if (!codeAfter(t, 176, &m.generator) || !codeAfter(t, 182, &m.missingAdjust)) return 8;
    readInterval(t, 188, 220, &m);
    m.pl = *col(t, 221) != '0';
    m.exp = *col(t, 222) != '0';
    m.ret = *col(t, 223) != '0';
    // Unlike the other switches, a blank is read as off here.
    m.perturb = *col(t, 227) != '0' && *col(t, 227) != ' ';
    // Reads the digit of the code that starts at 228. Any other character, a blank included, means
    // 0 and does not refuse the row.
    m.steps = *col(t, 230) == '1' ? 1 : *col(t, 230) == '2' ? 2 : 0;
    if (a->type == 8) m.historicalOverlap = *col(t, 226) != '0';
    // Unlike the generator and missing-value codes above, an unreadable match type falls back to 0
    // and the row is still accepted.
    if (a->type == 9 && !codeAfter(t, 185, &m.matchType)) m.matchType = 0;
    return 0;
}

/* ------------------------------------------------------------ Delta, position equivalent, cash flow (53, 54, 55) */

int32_t addFP_ANALYSIS_ITEM_DELTA_VAR(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = served(o, {10});
    if (t == nullptr || a == nullptr) return -1;
    rskedsItemRow(t, o, &o->name);
    rskedsPutUpper(t, 81, 32, a->deltaInput.text, a->deltaInput.length);
    // A delta analysis keeps its interval in the same settings structure as the simulations, but
    // only the interval and alignment of it go into this table.
    putInterval(t, 113, 145, a->sim);
    return rskedsDefAdd(t, o);
}

int32_t loadFP_ANALYSIS_ITEM_DELTA_VAR(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    NameValue input = column(t, 81);
    setName(&a->deltaInput, a->deltaInputBuf, input.text, input.length);
    readInterval(t, 113, 145, &a->sim);
    return 0;
}

int32_t addFP_ANALYSIS_ITEM_POS_EQ(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = served(o, {12});
    if (t == nullptr || a == nullptr) return -1;
    // The name column carries the risk factor, not the name of the analysis, and the loader reads
    // it back from there.
    rskedsItemRow(t, o, &a->posRiskFactor);
    rskRowSetNum(t->row, 88, a->benchTime);
    return rskedsDefAdd(t, o);
}

int32_t loadFP_ANALYSIS_ITEM_POS_EQ(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    a->benchTime = rskRowNum(t->row, 88);
    NameValue rf = column(t, 32);
    // Copied into the analysis because rf only points into the row.
    setName(&a->posRiskFactor, a->posRiskFactorBuf, rf.text, rf.length);
    return 0;
}

int32_t addFP_ANALYSIS_ITEM_CF(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = served(o, {13});
    if (t == nullptr || a == nullptr) return -1;
    rskedsItemRow(t, o, &o->name);
    // The analysis type has a five-letter prefix and two digits in 7 characters at 87, so its
    // number begins at 92, where the loader reads it.
    if (rskedsPutWideCode(t, 87, 7, "CF_AT", a->cfKind) != 0 || rskedsPutCode(t, 81, "DT", a->durationType) != 0 ||
        rskedsPutCode(t, 84, "BT", a->bucketType) != 0)
        return 8;
    if (a->cfKind != 0 && a->cfKind != 2 && a->cfKind != 3 && a->cfAnalysis.length > 0)
        rskedsPutUpper(t, 97, 32, a->cfAnalysis.text, a->cfAnalysis.length);
    return rskedsDefAdd(t, o);
}

/*
** Cash-flow settings; kinds other than 0, 2 and 3 name an analysis, loaded
** when it is not: one that does not exist gives 670/3528 and 8, one whose
** load fails the same message and 1; the name is then blanked.
*/
int32_t loadFP_ANALYSIS_ITEM_CF(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    RiskSession* s = t->store->session;
    // Unreadable codes do not refuse a cash-flow row. They fall back to kind 0, bucket type 0 and
    // duration type 1.
    if (!rskedsCodeAt(t, 92, 2, &a->cfKind)) a->cfKind = 0;
    if (!codeAfter(t, 84, &a->bucketType)) a->bucketType = 0;
    if (!codeAfter(t, 81, &a->durationType)) a->durationType = 1;
    // These kinds name no other analysis, so the row is complete; the name column is not looked at
    // and the stored name is not changed.
    if (a->cfKind == 0 || a->cfKind == 2 || a->cfKind == 3) return 0;
    NameValue ref = column(t, 97);
    setName(&a->cfAnalysis, a->cfAnalysisBuf, ref.text, ref.length);
    bool failed = false;
    const RiskObjectHeader* r = referenced(s, o, &a->cfAnalysis, &failed);
    if (r != nullptr && !failed) return 0;
    rskmlog(&s->msgContext, 670, 3528, static_cast<int32_t>(a->cfAnalysis.length), a->cfAnalysis.text,
            static_cast<int32_t>(o->name.length), o->name.text);
    // The name is blanked only after the message, which still needs it. The analysis then no
    // longer carries a reference that could not be resolved.
    std::memset(a->cfAnalysisBuf, ' ', RSK_NAME_MAX);
    a->cfAnalysis.length = 0;
    return r == nullptr ? 8 : 1;
}

/* ------------------------------------------------------------ Optimization (56, 57, 58) */

int32_t addFP_ANALYSIS_ITEM_OPT(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = served(o, {17});
    if (t == nullptr || a == nullptr) return -1;
    rskedsItemRow(t, o, &o->name);
    rskRowSetNum(t->row, 88, a->optHorizonCount);
    rskRowSetNum(t->row, 96, a->constraintLists);
    if (rskedsPutCode(t, 232, "OT", a->objective) != 0 || rskedsPutCode(t, 235, "CN", a->constraint) != 0) return 8;
    // Only kinds 1 and 2 are written; a kind other than 2 goes out as 1, which matches how the
    // loader reads the code.
    rskedsPutCode(t, 238, "VT", a->variableKind == 2 ? 2 : 1);
    rskedsPutText(t, 200, 32, a->simName.text, a->simName.length);
    *col(t, 241) = flag(a->dropMissing);
    putResolved(t, o, a->linear.path, a->linear.pathLen, 152, 120, 104);
    putResolved(t, o, a->bounds.path, a->bounds.pathLen, 192, 160, 112);
    return rskedsDefAdd(t, o);
}

namespace {

/* A table reference of the optimization row into ref, its full name from the session pool; 8 or 12 on failure. */
int32_t readTableRef(KindTable* t, int32_t libOff, int32_t memOff, int32_t keyOff, int32_t kind, RiskTableRef* ref) {
    RiskSession* s = t->store->session;
    *ref = RiskTableRef{};
    // A missing table is allowed: the reference stays empty, with a null path, and the result is
    // 0.
    if (blankAt(t, libOff, 8) || blankAt(t, memOff, 32)) return 0;
    char buf[RSK_TABLE_TEXT_MAX + 7];
    NameValue text{0, 0, buf};
    if (!rebuilt(t, libOff, memOff, keyOff, &text)) return 8;
    // The libref and member are taken as stored in the row, while the path comes from the text
    // rebuilt through the key, so the two can differ in their libref.
    std::memcpy(ref->libref, col(t, libOff), 8);
    NameValue member = column(t, memOff);
    ref->memberLen = static_cast<int32_t>(member.length);
    std::memcpy(ref->member, member.text, static_cast<size_t>(member.length));
    // One byte more than the text in zeroed memory, so the path ends in a null byte although
    // pathLen does not count it.
    ref->path = static_cast<char*>(s->pool->alloc(s->pool, static_cast<uint64_t>(text.length) + 1, QOV_ALLOC_ZERO));
    if (ref->path == nullptr) {
        xpmlog(598, 2797, "%lld %s", static_cast<long long>(text.length + 1), "optimization data set pathname");
        return 12;
    }
    std::memcpy(ref->path, buf, static_cast<size_t>(text.length));
    ref->pathLen = static_cast<int32_t>(text.length);
    ref->kind = kind;
    return 0;
}

/* The combined mode of an objective and a constraint type; 0 for a pair that does not combine. */
int32_t combinedMode(int32_t objective, int32_t constraint) {
    // In each combining pair exactly one side is 1. Objective 1 with constraint 3 gives mode 5,
    // while 1 with 1 or 2 with 3 is not listed and gives 0, which the caller refuses.
    struct Pair { int32_t objective, constraint, mode; };
    constexpr Pair kPairs[] = {{1, 2, 1}, {1, 3, 5}, {1, 4, 3}, {2, 1, 2}, {3, 1, 6}, {4, 1, 4}};
    for (const Pair& p : kPairs)
        if (p.objective == objective && p.constraint == constraint) return p.mode;
    return 0;
}

}  // namespace

/*
** The optimization: its simulation (loaded when it is not; 598/8125 and 8
** when it cannot be had, 598/8128 and 8 for more than one output
** variable) with its settings, dates and output variables; horizons,
** constraint lists (598/2797 and 12 without memory), codes (8 when not a
** number, 598/8126 and 8 for a pair that does not combine) and the linear
** constraint and bounds tables.
*/
int32_t loadFP_ANALYSIS_ITEM_OPT(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    RiskSession* s = t->store->session;
    NameValue simName = column(t, 200);
    setName(&a->simName, a->simNameBuf, simName.text, simName.length);
    bool failed = false;
    const RiskObjectHeader* so = referenced(s, o, &a->simName, &failed);
    // A simulation that does not exist and one whose load failed are treated alike from here on.
    const RiskAnalysis* sim = so != nullptr && !failed ? static_cast<const RiskAnalysis*>(so->payload) : nullptr;
    const int32_t al = static_cast<int32_t>(o->name.length);
    if (sim == nullptr) {
        rskmlog(&s->msgContext, 598, 8125, static_cast<int32_t>(a->simName.length), a->simName.text, al, o->name.text);
        return 8;
    }
    // The settings are taken over as a whole, so the alpha and horizon pointers still lead to the
    // simulation's own lists, and the output variables below are shared in the same way. Changing
    // their contents through the optimization would change the simulation.
    a->sim = sim->sim;
    a->evaluationDate = sim->evaluationDate;
    a->moreDate = sim->moreDate;
    a->outVars = sim->outVars;
    a->outVarsTail = sim->outVarsTail;
    a->outVarCount = sim->outVarCount;
    if (sim->outVarCount > 1) {
        rskmlog(&s->msgContext, 598, 8128, sim->outVarCount, al, o->name.text);
        return 8;
    }
    // Turns the type of the simulation into simKind: type 7 gives 1, 6 gives 2, 8 gives 3 and 9
    // gives 4. A type not listed keeps the 0 set below.
    constexpr int32_t kinds[][2] = {{7, 1}, {6, 2}, {8, 3}, {9, 4}};
    a->simKind = 0;
    for (const auto& k : kinds)
        if (sim->type == k[0]) a->simKind = k[1];
    int32_t horizons = 0, lists = 0;
    if (!countOf(rskRowNum(t->row, 88), &horizons) || !countOf(rskRowNum(t->row, 96), &lists)) return 8;
    if (horizons > 0) {
        // Horizons of its own replace the shared pointer with a new list, so the simulation keeps
        // its horizons. With a count of 0 the simulation's list and count remain in use.
        a->sim.horizonCount = a->optHorizonCount = horizons;
        a->sim.horizons = static_cast<int32_t*>(
            listOf(s, sizeof(int32_t) * static_cast<uint64_t>(horizons), "optimization horizons list"));
        if (a->sim.horizons == nullptr) return 12;
        a->sim.maxHorizon = 0;
    }
    a->constraintLists = lists > 0 ? lists : 0;
    // Both pointers are cleared before either list is allocated. The other constraint functions
    // take a null elementCounts as no lists.
    a->elementCounts = nullptr;
    a->constraintValues = nullptr;
    if (lists > 0) {
        a->elementCounts = static_cast<int32_t*>(
            listOf(s, sizeof(int32_t) * static_cast<uint64_t>(lists), "optimization constraint elements list"));
        if (a->elementCounts == nullptr) return 12;
        // One pointer per constraint list, null until the matching element-count row allocates its
        // values. A list of length 0 keeps its null.
        a->constraintValues = static_cast<double**>(
            listOf(s, sizeof(double*) * static_cast<uint64_t>(lists), "optimization constraint values list"));
        if (a->constraintValues == nullptr) return 12;
    }
    a->dropMissing = *col(t, 241) != '0';
    if (!codeAfter(t, 232, &a->objective) || !codeAfter(t, 235, &a->constraint)) return 8;
    // Needs both codes, so it follows their reading; 0 is not a mode but the sign that the pair
    // was refused.
    a->combinedMode = combinedMode(a->objective, a->constraint);
    if (a->combinedMode == 0) {
        rskmlog(&s->msgContext, 598, 8126, al, o->name.text);
        return 8;
    }
    int32_t vk = 0;
    // An unreadable code counts as 1 and does not fail the row.
    a->variableKind = codeAfter(t, 238, &vk) && vk == 2 ? 2 : 1;
    const int32_t rc = readTableRef(t, 152, 120, 104, 1, &a->linear);
    // The bounds table is read only after the linear constraint table has succeeded, so the first
    // failure is the one returned.
    return rc != 0 ? rc : readTableRef(t, 192, 160, 112, 2, &a->bounds);
}

int32_t addFP_ANALYSIS_ITEM_OPT_NUM_ELS(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = served(o, {17});
    // elementCounts can be null while constraintLists is positive if the load ran out of memory,
    // so both are tested before the loop.
    if (t == nullptr || a == nullptr || a->constraintLists <= 0 || a->elementCounts == nullptr) return -1;
    int32_t sum = 0;
    for (int32_t i = 0; i < a->constraintLists; ++i) {
        rskedsItemRow(t, o, &o->name);
        rskRowSetNum(t->row, 88, i);
        rskRowSetNum(t->row, 96, a->elementCounts[i]);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

/* Element count of list INDEX_NO (598/1749 and 8 outside the lists) with its value list (598/2797 and 12). */
int32_t loadFP_ANALYSIS_ITEM_OPT_NUM_ELS(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    RiskSession* s = t->store->session;
    int32_t at = 0, n = 0;
    // The optimization row has to be loaded first, since it creates the two lists indexed here.
    // Without it elementCounts is null and the row is refused.
    if (a->elementCounts == nullptr || !rskedsListPosition(rskRowNum(t->row, 88), a->constraintLists, &at)) {
        rskmlog(&s->msgContext, 598, 1749, t->kind->tableName, rskRowNum(t->row, 88));
        return 8;
    }
    if (!countOf(rskRowNum(t->row, 96), &n)) return 8;
    a->elementCounts[at] = n > 0 ? n : 0;
    if (n > 0) {
        // The values get their memory here, so the rows of this table must come before the element
        // rows, which only fill it.
        a->constraintValues[at] = static_cast<double*>(
            listOf(s, sizeof(double) * static_cast<uint64_t>(n), "optimization constraint values list"));
        if (a->constraintValues[at] == nullptr) return 12;
    }
    return 0;
}

int32_t addFP_ANALYSIS_ITEM_OPT_ELEMENTS(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = served(o, {17});
    if (t == nullptr || a == nullptr || a->constraintLists <= 0 || a->elementCounts == nullptr) return -1;
    int32_t sum = 0;
    // A list without a value array gives no rows, even if its element count is positive; the null
    // test is part of the inner loop's condition.
    for (int32_t i = 0; i < a->constraintLists; ++i)
        for (int32_t j = 0; j < a->elementCounts[i] && a->constraintValues[i] != nullptr; ++j) {
            rskedsItemRow(t, o, &o->name);
            rskRowSetNum(t->row, 88, i);
            rskRowSetNum(t->row, 96, j);
            rskRowSetNum(t->row, 104, a->constraintValues[i][j]);
            sum += rskedsDefAdd(t, o);
        }
    return sum;
}

/* A constraint value at (INDEX_1_NO, INDEX_2_NO); positions outside the lists give 598/1749 and 8. */
int32_t loadFP_ANALYSIS_ITEM_OPT_ELEMENTS(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    int32_t i = 0, j = 0;
    const double vi = rskRowNum(t->row, 88), vj = rskRowNum(t->row, 96);
    // The order of the tests matters: i is valid only after the first position check, and only
    // then may elementCounts[i] serve as the limit for j. The value array is tested last because
    // its index depends on i too.
    if (a->elementCounts == nullptr || !rskedsListPosition(vi, a->constraintLists, &i) ||
        !rskedsListPosition(vj, a->elementCounts[i], &j) || a->constraintValues[i] == nullptr) {
        rskmlog(&t->store->session->msgContext, 598, 1749, t->kind->tableName, isMissing(vi) ? vj : vi);
        return 8;
    }
    // The value is stored as it stands, a missing one included.
    a->constraintValues[i][j] = rskRowNum(t->row, 104);
    return 0;
}

}  // extern "C"
