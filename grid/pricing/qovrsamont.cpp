/*
** The Captain's Monte Carlo driver over the host component qovmonte:
** model, variables and callbacks (qovrsamont.h). Row r of the component
** is pricing thread r: both take the r-th share of the Captain's
** replications under the same even split, so a solved state of row r
** lands in thread r's own state block at (replication - 1, horizon - 1).
*/
#include "grid/pricing/qovrsamont.h"

#include <cctype>
#include <cstring>

#include "grid/distribution/ostrelmkt.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "qov/ext/qovmonte.h"
#include "qovext.h"
#include "qovjnl.h"

namespace {

// Bits of DrvRow::flags. rft_syncaddrs sets them anew for each row, kStochastic where a variable's
// name is in the list that the component gives for that row.
constexpr uint8_t kCharVar = 0x20;
constexpr uint8_t kStochastic = 0x40;
constexpr int32_t kSysVars = 7;
// The order must match the SV_ constants below, because DrvRow::sys is filled by position in this
// array and read through those constants.
const char* const kSysNames[kSysVars] = {
    "_date_", "SimulationReplication", "SimulationTime", "SimulationHorizon", "BaseCase", "BASEDATE", "StateNumber"};
enum : int32_t { SV_DATE, SV_REP, SV_TIME, SV_HORIZON, SV_BASECASE, SV_BASEDATE, SV_STATENUMBER };

/* One market-state variable of the driver's table. */
struct DrvVar {
    char name[33];
    uint8_t chr;    /* 1: a character variable */
    int32_t len;    /* name length */
    int32_t width;  /* bytes of its value */
    int32_t offset; /* byte offset in a market state */
    int32_t dim;    /* array dimension, 0 for none */
};

// What one pricing thread needs during a run. Two programs meet here: addr points into the
// component's own program (prog), while sys points into the transformation program running in the
// thread's slot.
struct DrvRow {
    QovmonteProgram prog;
    void** addr;    /* per variable: double* or DvxText* in the row's program */
    uint8_t* flags; /* per variable: kCharVar, kStochastic */
    double* sys[kSysVars];
    // The state being solved: presolve sets it and postsolve reads it.
    double* cur;
    // The state the next solve starts from: the base state at the start of a replication, then the
    // state that postsolve finished last.
    double* prev;
    // Indexed by step number, for solves whose horizon is missing and which therefore have no
    // place in the thread's state block.
    double** scratch; /* maximum horizon + 1 buffers, made on first use */
    LagCtx lag;
};

}  // namespace

// The driver is allocated from the pool of the component instance, and so is everything obtained
// through take(). Neither is released piece by piece here, so nothing may be read through it once
// the instance is destroyed.
struct MonteDriver {
    CaptainNode* c;
    NodeState* ns;
    QovrskPrivate* q;
    QovmonteExt* ext;
    QovmonteInst* inst;
    QOVPool* pool;
    MonteVariable* table; /* the component's variable table, freed at the end */
    // L entries. The first two are replication number and date, which the driver writes itself, so
    // loops that move values to or from the component's program begin at 2.
    DrvVar* vars;
    int32_t L;
    // A private copy of the caller's base state, V doubles wide. The base case run transforms it
    // in place.
    double* base;
    // Width of a market state in doubles, not a number of variables: a character variable may span
    // several.
    int32_t V;
    int32_t mode; /* 1, 2 or 0 */
    int32_t R;
    // The number of horizons, whereas maxH is the last horizon's value. With horizons 1, 5 and 10,
    // H is 3 and maxH is 10.
    int32_t H;
    int32_t maxH;
    // Draws per step, known only after the component's init has run.
    int32_t k;
    const double* draws;
    int32_t rftCount;
    MethodSpec** rft;
    DrvRow* rows;
};

namespace {

// Zeroed memory, which callers rely on when they test a pointer for null to see whether it was
// made before. A count of 0 still asks for one element, so a null result means failure and not an
// empty table.
template <typename T>
T* take(MonteDriver* d, int64_t n) {
    return static_cast<T*>(d->pool->alloc(d->pool, static_cast<uint64_t>(n > 0 ? n : 1) * sizeof(T), QOV_ALLOC_ZERO));
}

void driverError(MonteDriver* d, const wchar_t* text) {
    if (d->ns->errJnl != nullptr) qovlMessageToJnl(d->ns->errJnl, QOV_LVL_ERROR, text, 0);
}

bool sameName(const char* a, int32_t la, const char* b, int32_t lb) {
    if (la != lb) return false;
    for (int32_t i = 0; i < la; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

/* A variable's value in the program from the buffer (toProgram) or back. */
void copyVar(const DrvVar& v, void* addr, double* buffer, bool toProgram) {
    // The offset is in bytes, so it is added before the buffer is treated as doubles or text.
    char* at = reinterpret_cast<char*>(buffer) + v.offset;
    if (v.chr == 0) {
        double* p = static_cast<double*>(addr);
        if (toProgram) std::memcpy(p, at, 8);
        else std::memcpy(at, p, 8);
        return;
    }
    DvxText* t = static_cast<DvxText*>(addr);
    // Only the shorter of the two lengths is moved. With a capacity of 12 and a width of 8, 8
    // bytes go to the program and 4 blanks follow; with a capacity of 4, the way back writes 4
    // bytes and leaves the other 4 of the state as they were.
    const int64_t n = t->capacity < v.width ? t->capacity : v.width;
    if (toProgram) {
        std::memcpy(t->text, at, static_cast<size_t>(n));
        if (t->capacity > n) std::memset(t->text + n, ' ', static_cast<size_t>(t->capacity - n));
    } else {
        std::memcpy(at, t->text, static_cast<size_t>(n));
    }
}

ThreadCtx* threadOf(MonteDriver* d, int32_t row) {
    return d->q != nullptr && d->q->threads != nullptr && row < d->q->threadCount ? d->q->threads[row] : nullptr;
}

// An address is null when there is no transformation program or it has no such symbol; the value
// is then simply dropped.
void setSys(DrvRow& r, int32_t which, double v) {
    if (r.sys[which] != nullptr) *r.sys[which] = v;
}

/* How the stochastic variables of the row's program reach the state around each method. */
enum CopyStochastic : int32_t { COPY_NONE, COPY_BEFORE, COPY_AFTER };

/* The transformation methods over buffer on the row's thread. */
int32_t transform(MonteDriver* d, int32_t row, double* buffer, CopyStochastic copy) {
    DrvRow& r = d->rows[row];
    ThreadCtx* t = threadOf(d, row);
    if (t == nullptr || d->q->runMethod == nullptr) return static_cast<int32_t>(QOV_S_BADARG);
    qovrskFreshRunRecord(t, 0);
    // The methods work directly on the buffer, so it has to be in the vector table before
    // qovrskBindVectors runs in the loop.
    t->vectors.words[PDVW_STATE] = buffer;
    for (int32_t m = 0; m < d->rftCount; ++m) {
        /* the runtime may reuse a method's program data: always in mode 1, from the second method on in mode 2;
        ** a method run that may not has the state and every other row bound afresh */
        t->runRecord.reuse = d->mode == 1 || (d->mode == 2 && m > 0) ? 1 : 0;
        if (t->exec != nullptr && qovrskBindVectors(t) != QOV_OK) return static_cast<int32_t>(QOV_S_BADARG);
        // Repeated ahead of each method, so that each one sees the model's values of the
        // stochastic variables even if the method before it changed them in the state.
        if (copy == COPY_BEFORE)
            for (int32_t i = 2; i < d->L; ++i)
                if ((r.flags[i] & kStochastic) != 0) copyVar(d->vars[i], r.addr[i], buffer, false);
        if (d->q->runMethod(t, d->rft[m], DVX_BLOCK_MAIN) != QOV_OK) return static_cast<int32_t>(QOV_S_BADARG);
        // Puts the model's values back after each method, so a transformation cannot leave a
        // changed stochastic variable in the state.
        if (copy == COPY_AFTER)
            for (int32_t i = 2; i < d->L; ++i)
                if ((r.flags[i] & kStochastic) != 0) copyVar(d->vars[i], r.addr[i], buffer, false);
    }
    return 0;
}

/* ------------------------------------------------------- Callbacks */

int32_t addvarsCallback(void* driver, QovmonteInst* m, QovmonteDeclare declare) {
    auto* d = static_cast<MonteDriver*>(driver);
    if (declare == nullptr) return -1;
    for (int32_t i = 0; i < d->L; ++i) {
        const DrvVar& v = d->vars[i];
        const int32_t kind = v.chr != 0 ? QOVMONTE_KIND_CHAR : QOVMONTE_KIND_NUM;
        // A character array declares 8 more bytes per element: width 24 and dimension 3 give 24 +
        // 8 * 3 = 48. A numeric variable declares its width alone.
        const int32_t size = v.chr != 0 ? v.width + 8 * v.dim : v.width;
        if (declare(m, v.name, v.len, kind, size, v.dim > 0 ? 1 : 0) != 0) return -1;
    }
    return 0;
}

int32_t preIterCallback(void* driver, int32_t row) {
    auto* d = static_cast<MonteDriver*>(driver);
    DrvRow& r = d->rows[row];
    // Each replication starts again from the base state, so nothing left in the program by the
    // previous replication carries over.
    for (int32_t i = 2; i < d->L; ++i) copyVar(d->vars[i], r.addr[i], d->base, true);
    r.prev = d->base;
    return 0;
}

int32_t presolveCallback(void* driver, int32_t row, const QovmonteSolve* s) {
    auto* d = static_cast<MonteDriver*>(driver);
    DrvRow& r = d->rows[row];
    const bool atHorizon = !qovrskIsMissing(s->horizon);
    double* target = nullptr;
    if (atHorizon) {
        /* a solve outside the row's block finds no state and writes nothing */
        target = GetMarketStateMC(d->q, s->replication - 1, static_cast<int32_t>(s->horizon) - 1, row);
        if (target == nullptr) return static_cast<int32_t>(QOV_S_BADARG);
    } else {
        if (s->time < 0 || s->time > d->maxH) return 1;
        // Kept for later replications, which is possible because the copy below overwrites the
        // whole buffer.
        if (r.scratch[s->time] == nullptr) r.scratch[s->time] = take<double>(d, d->V);
        target = r.scratch[s->time];
        if (target == nullptr) return 1;
    }
    // The new state begins as a full copy of the previous one, so whatever neither the methods nor
    // the model change carries forward from step to step.
    std::memcpy(target, r.prev, sizeof(double) * static_cast<size_t>(d->V));
    // Replications count from 1 within the row. If the row starts at 101, its replication 3 is
    // stored as 101 + 3 - 1 = 103.
    target[0] = GetStartRepMC(d->q, row) + s->replication - 1;
    target[1] = s->date;
    r.cur = target;
    // At a horizon the methods run twice, here before the solve and again in postsolve. For a
    // solve without a horizon they run only here.
    if (d->rftCount > 0) {
        setSys(r, SV_TIME, qovrskMissing());
        setSys(r, SV_HORIZON, s->time);
        setSys(r, SV_STATENUMBER, qovrskMissing());
        const int32_t st = transform(d, row, target, COPY_BEFORE);
        if (st != 0) return st;
    }
    // Done after the methods, so the model solves with the transformed values. Stochastic
    // variables are left out and keep what the program already holds.
    for (int32_t i = 2; i < d->L; ++i)
        if ((r.flags[i] & kStochastic) == 0) copyVar(d->vars[i], r.addr[i], target, true);
    return 0;
}

int32_t postsolveCallback(void* driver, int32_t row, const QovmonteSolve* s) {
    auto* d = static_cast<MonteDriver*>(driver);
    DrvRow& r = d->rows[row];
    double* cur = r.cur;
    if (cur == nullptr) return 1;
    // All variables are taken back from the program, stochastic or not, before the lags and the
    // methods below use the state.
    for (int32_t i = 2; i < d->L; ++i) copyVar(d->vars[i], r.addr[i], cur, false);
    r.lag.stepMode = 1;
    r.lag.state = cur;
    r.lag.horizonNumber = s->horizon;
    r.lag.stepNumber = s->time;
    const QovStatus lag = qovrsklagSetSimLags(&r.lag);
    if (lag != QOV_OK) return static_cast<int32_t>(lag);
    if (d->rftCount > 0) {
        setSys(r, SV_TIME, s->horizon);
        // Numbers states by replication, then horizon, both from 1: with H = 3, replication 2 at
        // horizon 1 gives 3 * 1 + 1 = 4.
        setSys(r, SV_STATENUMBER,
               qovrskIsMissing(s->horizon) ? qovrskMissing()
                                           : static_cast<double>(d->H) * (s->replication - 1) + s->horizon);
        if (!qovrskIsMissing(s->horizon) && transform(d, row, cur, COPY_AFTER) != 0)
            return static_cast<int32_t>(QOV_S_BADARG);
    }
    // Reached only on success. The next presolve therefore copies the state as transformed, not
    // the raw solution.
    r.prev = cur;
    return 0;
}

const double* getRandomsCallback(void* driver, int32_t index) {
    auto* d = static_cast<MonteDriver*>(driver);
    if (d->draws == nullptr || index < 0) return nullptr;
    // The draws lie in blocks of maxH steps by k values. With maxH = 10 and k = 4, index 2 starts
    // at element 80. Widening the index first keeps the product from overflowing 32 bits.
    return d->draws + static_cast<int64_t>(index) * d->maxH * d->k;
}

/* The driver's table: the market-state descriptions of the Captain. */
bool takeVariables(MonteDriver* d) {
    const CaptainNode* c = d->c;
    d->L = c->stateVarCount;
    d->vars = take<DrvVar>(d, d->L);
    if (d->vars == nullptr) return false;
    for (int32_t i = 0; i < d->L; ++i) {
        const NameInfo& n = c->stateVars[i];
        DrvVar& v = d->vars[i];
        // The source name is a fixed field of 32 bytes padded with blanks or zeros. The zeroed
        // 33-byte target leaves the trimmed copy terminated.
        int32_t len = 32;
        while (len > 0 && (n.name[len - 1] == ' ' || n.name[len - 1] == 0)) --len;
        std::memcpy(v.name, n.name, static_cast<size_t>(len));
        v.len = len;
        v.chr = n.kind == 2 ? 1 : 0;
        v.width = n.attr[0];
        v.offset = n.attr[1];
        v.dim = n.attr[4] > 0 ? n.attr[4] : 0;
        // copyVar relies on this check, as it tests no bounds. A numeric value counts as 8 bytes
        // whatever its width, since copyVar moves 8. With V = 10 a state has 80 bytes, so a number
        // at offset 72 fits and one at 73 is refused.
        if (v.offset < 0 || v.width < 0 || static_cast<int64_t>(v.offset) + (v.chr != 0 ? v.width : 8) > 8LL * d->V)
            return false;
    }
    return true;
}

}  // namespace

// Binds each row to its thread, lag record and program addresses. It needs an initialised instance
// and a filled base state. On a repeated call the row tables are reused, while addresses, flags
// and lag dates are set again.
int32_t rft_syncaddrs(MonteDriver* d) {
    if (d == nullptr || d->inst == nullptr) return -1;
    const int32_t R = d->ext->rowCount(d->inst);
    if (R != d->R) return -1;
    const DvxApi* rftApi = qovrskCompilerApi(d->ns);
    DvxCompiler* rftCompiler = d->rftCount > 0 && d->q->executor != nullptr ? d->q->executor->compiler : nullptr;
    if (d->rows == nullptr) d->rows = take<DrvRow>(d, R);
    if (d->rows == nullptr) return -1;
    for (int32_t row = 0; row < R; ++row) {
        DrvRow& r = d->rows[row];
        if (r.addr == nullptr) {
            r.addr = take<void*>(d, d->L);
            r.flags = take<uint8_t>(d, d->L);
            r.scratch = take<double*>(d, d->maxH + 1);
        }
        if (r.addr == nullptr || r.flags == nullptr || r.scratch == nullptr) return -1;
        /* the lag record of the row */
        ThreadCtx* t = threadOf(d, row);
        if (t == nullptr) return -1;
        qovrsklagThreadCtx(t, &r.lag);
        r.lag.baseState = d->base;
        r.lag.dateSlots = d->maxH;
        r.lag.horizonDates = take<double>(d, d->maxH + 1);
        r.lag.stepDates = take<double>(d, d->maxH + 1);
        if (r.lag.horizonDates == nullptr || r.lag.stepDates == nullptr) return -1;
        r.lag.horizonDates[0] = r.lag.stepDates[0] = d->V > 1 ? d->base[1] : 0;
        if (d->ext->program(d->inst, row, &r.prog) != 0) return -1;
        int32_t nStoch = 0;
        const QovmonteName* stoch = d->ext->stochastic(d->inst, row, &nStoch);
        /* the row's runtime slot: the transformation program's slot of its pricing thread */
        if (rftCompiler != nullptr && rftApi != nullptr)
            qovrskSetExec(t, rftApi->slotHandle(rftCompiler, t->threadIndex));
        // Looked up after the slot is set, because numAddress needs t->exec. Without
        // transformation methods all of these stay null.
        for (int32_t w = 0; w < kSysVars; ++w) {
            r.sys[w] = nullptr;
            if (rftCompiler == nullptr || rftApi == nullptr || t->exec == nullptr) continue;
            DvxSymbol* s =
                rftApi->findSymbol(rftCompiler, kSysNames[w], static_cast<int64_t>(std::strlen(kSysNames[w])), nullptr);
            r.sys[w] = s != nullptr ? rftApi->numAddress(s, t->exec) : nullptr;
        }
        /* a simulated state is no base case, on every row */
        setSys(r, SV_BASECASE, 0);
        for (int32_t i = 0; i < d->L; ++i) {
            const DrvVar& v = d->vars[i];
            r.flags[i] = v.chr != 0 ? kCharVar : 0;
            // addr stays null for the first two variables, so copyVar must not be called for them.
            if (i < 2) continue;
            DvxSymbol* s = r.prog.api->findSymbol(r.prog.compiler, v.name, v.len, nullptr);
            void* a = nullptr;
            if (s != nullptr)
                a = v.chr != 0 ? static_cast<void*>(r.prog.api->charValue(s, r.prog.slot))
                               : static_cast<void*>(r.prog.api->numAddress(s, r.prog.slot));
            // One variable without an address fails the whole binding, because the callbacks use
            // addr without testing it.
            if (a == nullptr) return -1;
            r.addr[i] = a;
            for (int32_t k = 0; k < nStoch; ++k)
                if (sameName(v.name, v.len, stoch[k].name, stoch[k].len)) r.flags[i] |= kStochastic;
        }
    }
    return 0;
}

// Builds the driver and starts the component. On failure it returns null with the instance
// destroyed and the extension released, and the table is still the caller's; on success the driver
// takes the table over. The settings are changed in place.
MonteDriver* qovrsamontInit(CaptainNode* c, MonteSettings* s, MonteVariable* table, const double* base,
                            int32_t baseWidth, const double* draws, int32_t drawMode) {
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr || s == nullptr || base == nullptr || baseWidth < 2 || c->stateVars == nullptr ||
        c->stateVarCount < 2 || s->horizons < 1 || s->horizonValues == nullptr || s->threads < 1 ||
        s->threads > q->threadCount)
        return nullptr;
    NodeState* ns = c->node;
    QOVHandle* h = Exported_QOVHandle;
    auto* x = reinterpret_cast<QovmonteExt*>(h->qovExtensionLoad(h, L"qovmonte", 8, ns->errJnl, nullptr));
    if (x == nullptr) return nullptr;
    QovmonteInst* inst = x->create(x, ns->errJnl);
    QOVPool* pool = inst != nullptr ? x->pool(inst) : nullptr;
    auto* d =
        pool != nullptr ? static_cast<MonteDriver*>(pool->alloc(pool, sizeof(MonteDriver), QOV_ALLOC_ZERO)) : nullptr;
    if (d == nullptr) {
        if (inst != nullptr) x->destroy(inst);
        h->qovExtensionRelease(h, &x->base);
        return nullptr;
    }
    d->c = c;
    d->ns = ns;
    d->q = q;
    d->ext = x;
    d->inst = inst;
    d->pool = pool;
    d->V = baseWidth;
    d->mode = drawMode;
    d->R = s->threads;
    d->H = s->horizons;
    // Takes the last horizon as the largest, so the values must be in ascending order. Scratch
    // buffers, lag dates and draw blocks are all sized from it.
    d->maxH = static_cast<int32_t>(s->horizonValues[s->horizons - 1]);
    d->draws = draws;
    d->base = take<double>(d, baseWidth);
    const PricingProgram* p = ns->program;
    if (p != nullptr && p->rftMethods != nullptr && p->rftCount > 0) {
        d->rftCount = p->rftCount;
        d->rft = p->rftMethods;
    }
    bool ok = d->base != nullptr && d->maxH >= 1 && takeVariables(d);
    if (ok) {
        std::memcpy(d->base, base, sizeof(double) * static_cast<size_t>(baseWidth));
        QovmonteCallbacks* cb = x->callbacks(inst);
        cb->addvars = addvarsCallback;
        cb->preIter = preIterCallback;
        cb->presolve = presolveCallback;
        cb->postsolve = postsolveCallback;
        cb->getRandoms = draws != nullptr ? getRandomsCallback : nullptr;
        s->flags |= 0x4;
        // Gives each rank its own range of threads: rank 2 with 4 threads starts at 8.
        s->firstThread = ns->ownRank * s->threads;
        s->driver = d;
        s->align = ns->options.intervalAlign;
        /* the replications before this Captain's: its first state number (from 1) less one */
        const int32_t before = GetStartRepMC(q, 0) > 0 ? GetStartRepMC(q, 0) - 1 : 0;
        s->firstReplication = before;
        // The component reads the settings through this cast, so both layouts must agree.
        // Callbacks and settings have to be complete before this call.
        ok = x->init(inst, reinterpret_cast<const QovmonteModel*>(s), s->firstThread, ns) == 0;
    }
    if (ok) {
        d->k = x->drawCount(inst);
        ok = rft_syncaddrs(d) == 0;
        if (!ok) driverError(d, L"A variable of the market states is not in the Monte Carlo model's program.");
    }
    if (!ok) {
        x->destroy(inst);
        h->qovExtensionRelease(h, &x->base);
        return nullptr;
    }
    // Set last, so a failed start never takes ownership of the table.
    d->table = table;
    return d;
}

void* qovrsamontGetMonteInst(MonteDriver* d) { return d != nullptr ? d->inst : nullptr; }

int32_t qovrsamontThreadRecords(MonteDriver* d, int32_t thread) {
    if (d == nullptr || d->inst == nullptr) return 0;
    // One record per replication and horizon: 25 replications with 4 horizons give 100.
    return d->ext->rowReplications(d->inst, thread, nullptr) * d->H;
}

// Call it before qovrsamontRun: it transforms the base state itself, from which each replication
// then starts. Without methods it only copies that state to out.
QovStatus qovrsamontRunBasecase(MonteDriver* d, double* out) {
    if (d == nullptr) return QOV_S_BADARG;
    if (d->rftCount > 0 && d->rows != nullptr) {
        DrvRow& r = d->rows[0];
        /* every row's methods read the run's base date, not only those of the row that transforms the base case */
        for (int32_t i = 0; i < d->R; ++i) setSys(d->rows[i], SV_BASEDATE, d->base[0]);
        setSys(r, SV_TIME, 0);
        setSys(r, SV_HORIZON, 0);
        setSys(r, SV_BASECASE, 1);
        setSys(r, SV_STATENUMBER, 0);
        ThreadCtx* t = threadOf(d, 0);
        const uint8_t keep = t != nullptr ? t->keepsBaseCase : 0;
        if (t != nullptr) t->keepsBaseCase = 1;
        // COPY_NONE because no solve has yet produced stochastic values to bring into the state.
        const int32_t st = transform(d, 0, d->base, COPY_NONE);
        // The thread's setting and the base case flag are both restored before the status is
        // tested, so a failed method does not leave them raised for the simulation.
        if (t != nullptr) t->keepsBaseCase = keep;
        setSys(r, SV_BASECASE, 0);
        if (st != 0) return static_cast<QovStatus>(st);
    }
    if (out != nullptr && out != d->base) std::memcpy(out, d->base, sizeof(double) * static_cast<size_t>(d->V));
    return QOV_OK;
}

QovStatus qovrsamontRun(MonteDriver* d, const double* rows, int32_t m) {
    if (d == nullptr || d->inst == nullptr) return QOV_S_BADARG;
    const int32_t st = d->ext->run(d->inst, rows, m);
    // Finish is called even when the run failed; the run's status then takes precedence over its
    // result.
    const int32_t fin = d->ext->finish(d->inst);
    return static_cast<QovStatus>(st != 0 ? st : fin);
}

void qovrsamontTerm(MonteDriver* d) {
    if (d == nullptr) return;
    // The node and the extension are read out first, because the driver lies in the instance's
    // pool. The extension is released last, since destroy is one of its own functions.
    NodeState* ns = d->ns;
    QovmonteExt* x = d->ext;
    if (d->table != nullptr) ns->base.pool->free(ns->base.pool, d->table);
    x->destroy(d->inst);
    Exported_QOVHandle->qovExtensionRelease(Exported_QOVHandle, &x->base);
}
