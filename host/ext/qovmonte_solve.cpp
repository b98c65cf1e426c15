/*
** qovmonte's simulation: an instance reads a store image, compiles the
** models' STEP method with dorvex (one execution slot per solve row) and
** solves each row's share of the replications on its own thread. Per
** replication the owner's pre-iteration callback, then for t = 1 .. the
** last horizon: the draws, the presolve callback, STEP, the postsolve
** callback. The draws are the supplied ones or dorvex's counter stream
** keyed by the first seed, the replication over all nodes and t, so no
** draw depends on node, row or thread.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <thread>
#include <vector>

#include "qovmonte_internal.h"

// Lives in its own pool and is zero-filled by create, so a null pointer or a zero here means that
// init has not got that far. destroy relies on this to tell what there is to release.
struct QovmonteInst {
    QOVHandle* h;
    QOVJournal* j;
    QOVPool* pool;
    QovmonteCallbacks cb;
    qovmonte::Model model;
    // A shallow copy of the caller's record with firstRow replaced by init's argument. Pointers in
    // it, such as driver, still belong to the caller and must last as long as the runs do.
    QovmonteModel rec;
    double dt;
    int32_t maxH;
    int32_t* horizonAt; /* maxH + 1: the horizon number of time t, 0 for none */
    ExtensionRec* dvxExt;
    const DvxApi* api;
    DvxCompiler* c;
    DvxMethod* step;
    DvxSymbol* sT;
    DvxSymbol* sRep;
    DvxSymbol* sDt;
    DvxSymbol* sZ;
    DvxSymbol* sE;
    DvxSymbol* sHist; /* _HIST_: the history rows as the model record shapes them; null without history */
    DvxLangEntry rand;
    DvxLangEntry streamInit;
    // Borrowed from the caller of run until finish clears it. The solve reads the copies that run
    // puts into the slots instead.
    const double* history;
    int32_t historyRows;
    // Set by init's last step. Until then the count functions give 0 and run gives
    // QOVMONTE_S_ORDER.
    int32_t ready;
};

namespace {

using qovmonte::missing;

// Widens the text byte by byte and cuts it at 511 characters to leave room for the closing zero.
// The unsigned char cast keeps bytes above 127 from being sign-extended where char is signed.
// Without a journal the text is dropped.
void journal(QovmonteInst* m, int32_t level, const char* text) {
    if (m->j == nullptr || m->j->writeLine == nullptr) return;
    QOVChar w[512];
    int32_t n = 0;
    for (; text[n] != 0 && n < 511; ++n) w[n] = static_cast<unsigned char>(text[n]);
    w[n] = 0;
    m->j->writeLine(m->j, level, w, n);
}

// The instance is allocated in the pool it will own, so destroying that pool frees both. The
// handle and the journal are borrowed and have to outlive the instance.
QovmonteInst* create(QovmonteExt* x, QOVJournal* j) {
    if (x == nullptr) return nullptr;
    QOVHandle* h = reinterpret_cast<qovmonte::MonteRec*>(x)->handle;
    QOVPoolParams p{};
    QOVPool* pool = h->qovPoolCreate(h, &p, L"QovMonte Instance", j);
    if (pool == nullptr) return nullptr;
    auto* m = static_cast<QovmonteInst*>(pool->alloc(pool, sizeof(QovmonteInst), QOV_ALLOC_ZERO));
    if (m == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    m->h = h;
    m->j = j;
    m->pool = pool;
    return m;
}

QOVPool* instPool(QovmonteInst* m) { return m != nullptr ? m->pool : nullptr; }
QovmonteCallbacks* callbacks(QovmonteInst* m) { return m != nullptr ? &m->cb : nullptr; }

// Handed to the owner's addvars callback, and usable only once init has made the compiler. A name
// that is already declared is refused, which keeps the owner from redefining _T_, _Z_ and the
// other system variables.
int32_t declare(QovmonteInst* m, const char* name, int32_t len, int32_t kind, int32_t size, int32_t isArray) {
    if (m == nullptr || m->c == nullptr || name == nullptr || len < 1 || len > 32) return -1;
    if (m->api->findSymbol(m->c, name, len, nullptr) != nullptr) return -1;
    const bool chr = kind == QOVMONTE_KIND_CHAR;
    if (!chr && kind != QOVMONTE_KIND_NUM) return -1;
    DvxSymbol* s = m->api->declareSymbol(m->c, name, len, chr ? 'c' : 'n', isArray != 0 ? 'a' : 'v');
    if (s == nullptr) return -1;
    if (chr && size > 0 && m->api->setCharLength(s, size) != QOV_OK) return -1;
    // size is in bytes: a numeric array of size 24 gets 24 / 8 = 3 elements, while a character
    // array gets one element whose length is size.
    if (isArray != 0 && m->api->setArrayDimension(s, size > 0 ? (chr ? 1 : size / 8) : 1) != QOV_OK) return -1;
    return 0;
}

// A dim of 0 declares a scalar, a positive dim a one-dimensional array. Null stands for either
// failure, so init can test all five results together.
DvxSymbol* sysVar(QovmonteInst* m, const char* name, int64_t dim) {
    const auto len = static_cast<int64_t>(std::strlen(name));
    DvxSymbol* s = m->api->declareSymbol(m->c, name, len, 'n', dim > 0 ? 'a' : 'v');
    if (s != nullptr && dim > 0 && m->api->setArrayDimension(s, dim) != QOV_OK) return nullptr;
    return s;
}

int32_t fail(QovmonteInst* m, int32_t st, const char* text) {
    journal(m, QOV_LVL_ERROR, text);
    return st;
}

// Succeeds at most once per instance: as soon as a compiler exists another call gives
// QOVMONTE_S_ORDER. A failure part-way releases nothing here; what was made stays in the instance
// for destroy.
int32_t init(QovmonteInst* m, const QovmonteModel* model, int32_t firstRow, void*) {
    if (m == nullptr || model == nullptr) return QOV_S_BADARG;
    if (m->c != nullptr) return QOVMONTE_S_ORDER;
    m->rec = *model;
    m->rec.firstRow = firstRow;
    char why[256] = {};
    int32_t st = qovmonte::readModel(m->h, m->pool, model->text, model->textLength, &m->model, why, sizeof why);
    if (st != 0) return fail(m, st, why);
    // Each row becomes a slot and, in a run of several rows, a thread, hence the upper bound on
    // rows. Zero replications are accepted: rowReplications then gives every row a count of 0 and
    // run solves nothing.
    if (model->rows < 1 || model->rows > 4096 || model->replications < 0 || model->horizons < 1 ||
        model->horizonValues == nullptr || model->firstReplication < 0)
        return fail(m, QOVMONTE_S_MODEL, "The Monte Carlo run asks for no row, no horizon or a negative count.");
    /* horizons: increasing whole times from 1 */
    double last = 0;
    for (int32_t h = 0; h < model->horizons; ++h) {
        const double v = model->horizonValues[h];
        // Written as !(v >= 1) so that a NaN is refused too. The comparison with last refuses
        // repeats as well as descents: {2, 4} passes, {2, 2} and {2, 1} fail at the second value.
        // The upper bound keeps the later int32_t casts and the size of horizonAt in range.
        if (!(v >= 1) || v > 100000 || v != std::floor(v) || v <= last)
            return fail(m, QOVMONTE_S_MODEL, "The Monte Carlo horizons are not increasing whole steps from 1.");
        last = v;
    }
    m->maxH = static_cast<int32_t>(last);
    // One element more than maxH so that time t is the subscript itself; element 0 stays unused by
    // the loop over t.
    m->horizonAt = static_cast<int32_t*>(m->pool->alloc(m->pool, 4ull * (m->maxH + 1), QOV_ALLOC_ZERO));
    if (m->horizonAt == nullptr) return QOV_S_NOMEM;
    // Horizons {2, 4} give horizonAt[2] = 1 and horizonAt[4] = 2, and the zero fill leaves times 1
    // and 3 as no horizon.
    for (int32_t h = 0; h < model->horizons; ++h) m->horizonAt[static_cast<int32_t>(model->horizonValues[h])] = h + 1;
    m->dt = qovmonte::stepYears(m->model.interval);
    /* the program: system variables, the owner's, the model's, then STEP */
    m->dvxExt = m->h->qovExtensionLoad(m->h, L"dorvex", 6, nullptr, nullptr);
    if (m->dvxExt == nullptr) return fail(m, QOVMONTE_S_COMPILE, "The method compiler cannot be loaded.");
    m->api = reinterpret_cast<DorvexExt*>(m->dvxExt)->api;
    DvxCreateParams p{};
    p.compileJournal = m->j;
    // One slot per solve row gives each row its own storage for the variables, which is what lets
    // the rows run the same STEP at once.
    p.slotCount = model->rows;
    p.executorFlag = 1;
    m->c = m->api->create(m->dvxExt, &p, nullptr);
    if (m->c == nullptr || m->api->setupLibrary(m->c) != QOV_OK || m->api->setupSlots(m->c) != QOV_OK)
        return fail(m, QOV_S_NOMEM, "The method compiler of the Monte Carlo model cannot be made.");
    const int32_t n = m->model.n;
    m->sT = sysVar(m, "_T_", 0);
    m->sRep = sysVar(m, "_REP_", 0);
    m->sDt = sysVar(m, "_DT_", 0);
    m->sZ = sysVar(m, "_Z_", n);
    m->sE = sysVar(m, "_E_", n);
    if (m->sT == nullptr || m->sRep == nullptr || m->sDt == nullptr || m->sZ == nullptr || m->sE == nullptr)
        return fail(m, QOV_S_NOMEM, "The system variables of the Monte Carlo model cannot be declared.");
    // Comes after the system variables, so that declare can refuse their names, and before the
    // model's, so that the owner may declare a model variable first.
    if (m->cb.addvars != nullptr && m->cb.addvars(model->driver, m, declare) != 0)
        return fail(m, QOVMONTE_S_COMPILE, "The variables of the Monte Carlo run cannot be declared.");
    /* the history the run is given: a row per date of the record's doubles, read by subscript only */
    if (model->historyRows < 0 || (model->historyRows > 0 && model->historyColumns < 1))
        return fail(m, QOVMONTE_S_MODEL, "The Monte Carlo run gives a history of no shape.");
    // Without history the symbol is not declared at all, so a model that subscripts _HIST_ fails
    // to compile instead of reading nothing.
    if (model->historyRows > 0) {
        m->sHist = m->api->declareSymbol(m->c, "_HIST_", 6, 'n', 'a');
        // The read-only mark has to be set before parse, because an assignment to _HIST_ is
        // refused when the text is compiled.
        if (m->sHist == nullptr ||
            m->api->setArrayDimensions(m->sHist, model->historyRows, model->historyColumns) != QOV_OK ||
            m->api->setReadOnly(m->sHist) != QOV_OK)
            return fail(m, QOVMONTE_S_MODEL, "The history of the Monte Carlo run is too large for the model.");
    }
    for (int32_t i = 0; i < n; ++i) {
        const QovmonteName& v = m->model.names[i];
        // A variable that the owner has already declared is kept as it is; declaring it again is
        // not an error of the model.
        if (m->api->findSymbol(m->c, v.name, v.len, nullptr) == nullptr &&
            m->api->declareSymbol(m->c, v.name, v.len, 'n', 'v') == nullptr)
            return fail(m, QOV_S_NOMEM, "A variable of the Monte Carlo model cannot be declared.");
    }
    // All declarations are in place by now, so the text is parsed against the right kinds and
    // dimensions. The steps depend on each other, and the first failure skips the rest.
    st = m->api->pushText(m->c, m->model.program, m->model.programLen);
    if (st == QOV_OK) st = m->api->parse(m->c);
    if (st == QOV_OK) st = m->api->allocate(m->c);
    if (st == QOV_OK) st = m->api->generate(m->c, nullptr, 0, 0);
    if (st != QOV_OK) return fail(m, QOVMONTE_S_COMPILE, "The Monte Carlo model's method text does not compile.");
    m->step = m->api->methodByName(m->c, "STEP", 4);
    if (m->step == nullptr) return fail(m, QOVMONTE_S_COMPILE, "The Monte Carlo model has no STEP method.");
    void* handle = nullptr;
    // Looked up once here because solveRow calls both through their entries for every time step
    // that has no supplied draws.
    if (m->api->langFunction(m->c, "RAND", 4, &handle, &m->rand) != QOV_OK ||
        m->api->langFunction(m->c, "STREAMINIT", 10, &handle, &m->streamInit) != QOV_OK)
        return fail(m, QOVMONTE_S_COMPILE, "The method compiler gives no random stream.");
    for (int32_t r = 0; r < model->rows; ++r)
        if (m->api->prepareSlot(m->api->slotHandle(m->c, r)) != QOV_OK)
            return fail(m, QOV_S_NOMEM, "A solve row of the Monte Carlo model cannot be prepared.");
    m->ready = 1;
    return 0;
}

int32_t drawCount(QovmonteInst* m) { return m != nullptr && m->ready ? m->model.n : 0; }
int32_t rowCount(QovmonteInst* m) { return m != nullptr && m->ready ? m->rec.rows : 0; }
int32_t horizonCount(QovmonteInst* m) { return m != nullptr && m->ready ? m->rec.horizons : 0; }
double instStepYears(QovmonteInst* m) { return m != nullptr && m->ready ? m->dt : 0; }

// Gives the owner what it needs to find a variable and take its address in one row's slot, for
// instance from a callback. On a bad argument out is left untouched.
int32_t program(QovmonteInst* m, int32_t row, QovmonteProgram* out) {
    if (m == nullptr || !m->ready || out == nullptr || row < 0 || row >= m->rec.rows) return QOV_S_BADARG;
    out->api = m->api;
    out->compiler = m->c;
    out->slot = m->api->slotHandle(m->c, row);
    return 0;
}

// The row is only checked for range; every row shares the same list of names. The count is set to
// 0 on failure, so a caller can loop without testing the pointer.
const QovmonteName* stochastic(QovmonteInst* m, int32_t row, int32_t* count) {
    const bool ok = m != nullptr && m->ready && row >= 0 && row < m->rec.rows;
    if (count != nullptr) *count = ok ? m->model.n : 0;
    return ok ? m->model.names : nullptr;
}

int32_t setup(QovmonteInst* m, int32_t row) {
    if (m == nullptr || !m->ready || row < 0 || row >= m->rec.rows) return QOV_S_BADARG;
    return static_cast<int32_t>(m->api->prepareSlot(m->api->slotHandle(m->c, row)));
}

// Splits N replications over R rows into adjoining ranges, the first N % R rows taking one more.
// With N = 5 and R = 2, q is 2 and extra is 1: row 0 takes 3 from 0, row 1 takes 2 from 3. When N
// is less than R, the last rows get none.
int32_t rowReplications(QovmonteInst* m, int32_t row, int32_t* first) {
    if (first != nullptr) *first = 0;
    if (m == nullptr || !m->ready || row < 0 || row >= m->rec.rows) return 0;
    const int32_t R = m->rec.rows, N = m->rec.replications;
    const int32_t q = N / R, extra = N % R;
    // Each earlier row contributes q, and each earlier row among the first extra contributes one
    // more, which is the smaller of row and extra.
    if (first != nullptr) *first = row * q + (row < extra ? row : extra);
    return q + (row < extra ? 1 : 0);
}

/* One row: its replications in order. */
int32_t solveRow(QovmonteInst* m, int32_t row) {
    // Runs on the row's own thread. It only reads the instance and writes to its own slot and
    // locals, so rows need no lock; changing a field of m from here would break that.
    const DvxApi* a = m->api;
    DvxExec* e = a->slotHandle(m->c, row);
    const int32_t n = m->model.n;
    int32_t first = 0;
    const int32_t count = rowReplications(m, row, &first);
    // The addresses are taken once and reused for the whole row. The three values are stored again
    // before each STEP, so a model that assigns to _T_, _REP_ or _DT_ does not disturb the next
    // step.
    double* T = a->numAddress(m->sT, e);
    double* rep = a->numAddress(m->sRep, e);
    double* dt = a->numAddress(m->sDt, e);
    std::vector<double*> z(static_cast<size_t>(n)), eps(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        // arrayElement counts from 0 whereas the method text subscripts from 1, so element 0 is
        // the model's _Z_[1].
        z[static_cast<size_t>(k)] = a->arrayElement(m->sZ, e, k);
        eps[static_cast<size_t>(k)] = a->arrayElement(m->sE, e, k);
        if (z[static_cast<size_t>(k)] == nullptr || eps[static_cast<size_t>(k)] == nullptr) return QOV_S_BADARG;
    }
    if (T == nullptr || rep == nullptr || dt == nullptr) return QOV_S_BADARG;
    void* driver = m->rec.driver;
    char dist[] = "NORMAL";
    DvxText dt6{6, 6, dist, {}};
    for (int32_t i = 1; i <= count; ++i) {
        const int32_t local = first + i - 1;
        // local counts from 0 within this run, global from 1 over all nodes. With firstReplication
        // 2, first 2 and i 1, local is 2 and global is 5. The cast comes before the addition so
        // that the sum cannot overflow int32_t.
        const int64_t global = static_cast<int64_t>(m->rec.firstReplication) + local + 1;
        const double* supplied = nullptr;
        // The callback gets the index within this run, not the global number. A null answer ends
        // the row with status 1 before preIter is called.
        if (m->cb.getRandoms != nullptr && (supplied = m->cb.getRandoms(driver, local)) == nullptr) return 1;
        int32_t st = m->cb.preIter != nullptr ? m->cb.preIter(driver, row) : 0;
        if (st != 0) return st;
        // Every step up to the last horizon is solved, also those between horizons, because the
        // model's variables carry over from one step to the next.
        for (int32_t t = 1; t <= m->maxH; ++t) {
            if (supplied != nullptr) {
                // Supplied draws lie time after time, n to each: with n = 2, the second draw of t
                // = 2 is at 1 * 2 + 1 = 3.
                for (int32_t k = 0; k < n; ++k)
                    *z[static_cast<size_t>(k)] = supplied[static_cast<int64_t>(t - 1) * n + k];
            } else {
                // The order matters: the key first, then STREAMINIT, whose call record yields the
                // stream that each RAND call below is given.
                a->setDrawKey(e, static_cast<uint64_t>(global), static_cast<uint64_t>(t));
                double seed = static_cast<double>(m->model.seed), r = 0;
                DvxLangCall ic{e, nullptr, 1, {{&seed, 0, 0, {}}}};
                if (m->streamInit(&ic, &r) != QOV_OK) return QOV_S_BADARG;
                for (int32_t k = 0; k < n; ++k) {
                    DvxLangCall rc{e, ic.stream, 1, {{&dt6, 0, 0, {}}}};
                    if (m->rand(&rc, z[static_cast<size_t>(k)]) != QOV_OK) return QOV_S_BADARG;
                }
            }
            /* _E_ = L _Z_ */
            for (int32_t r = 0; r < n; ++r) {
                // The factor is stored row by row and only its lower triangle is used. For a
                // correlation of 0.6 the rows are (1, 0) and (0.6, 0.8), so _Z_ = (1, 2) gives _E_
                // = (1, 0.6 + 1.6) = (1, 2.2).
                const double* l = m->model.chol + static_cast<int64_t>(r) * n;
                double s = 0;
                for (int32_t k = 0; k <= r; ++k) s += l[k] * *z[static_cast<size_t>(k)];
                *eps[static_cast<size_t>(r)] = s;
            }
            *T = t;
            *rep = static_cast<double>(global);
            *dt = m->dt;
            const int32_t h = m->horizonAt[t];
            // The date is advanced t steps from the base date rather than one from the previous
            // solve. The replication passed on is i, which counts from 1 within the row; a
            // callback adds the row's first to place it in the run.
            const QovmonteSolve solve{qovmonte::advance(m->model.interval, m->rec.baseDate, t, m->rec.align), t, i,
                                      h > 0 ? static_cast<double>(h) : missing()};
            // The draws and system variables are already stored here, so presolve sees them as
            // STEP will. Any nonzero status ends this row alone; the other rows go on.
            if (m->cb.presolve != nullptr && (st = m->cb.presolve(driver, row, &solve)) != 0) return st;
            if ((st = static_cast<int32_t>(a->quickRun(e, m->step, DVX_BLOCK_MAIN))) != 0) return st;
            if (m->cb.postsolve != nullptr && (st = m->cb.postsolve(driver, row, &solve)) != 0) return st;
        }
    }
    return 0;
}

// Can be called again on a ready instance. When the model was made without history, the history
// arguments are not checked.
int32_t run(QovmonteInst* m, const double* history, int32_t rows) {
    if (m == nullptr || !m->ready) return QOVMONTE_S_ORDER;
    if (m->sHist != nullptr) {
        /* every row's _HIST_ holds the history given, row after row */
        if (history == nullptr || rows != m->rec.historyRows)
            return fail(m, QOVMONTE_S_MODEL,
                        "The Monte Carlo run is given another history than the model was made for.");
        // Each slot has its own _HIST_, filled before a thread starts. The shape is compared first
        // because the copy takes its length from the slot's dimensions, not from the caller.
        for (int32_t r = 0; r < m->rec.rows; ++r) {
            int64_t n = 0, cols = 0;
            double* at = m->api->arrayValue(m->sHist, m->api->slotHandle(m->c, r), &n, &cols);
            if (at == nullptr || n != rows || cols != m->rec.historyColumns) return QOV_S_NOMEM;
            std::memcpy(at, history, sizeof(double) * static_cast<size_t>(n * cols));
        }
    }
    m->history = history;
    m->historyRows = rows;
    const int32_t R = m->rec.rows;
    // Sized before the threads start, so each writes its own element and the vector never moves
    // under them.
    std::vector<int32_t> status(static_cast<size_t>(R), 0);
    // A single row is solved on the calling thread, with no thread made.
    if (R == 1) {
        status[0] = solveRow(m, 0);
    } else {
        std::vector<std::thread> threads;
        threads.reserve(static_cast<size_t>(R));
        for (int32_t r = 0; r < R; ++r)
            threads.emplace_back([m, r, &status] { status[static_cast<size_t>(r)] = solveRow(m, r); });
        // Every thread has to be joined before status is read, and before it goes out of scope,
        // since the threads hold a reference to it.
        for (std::thread& t : threads) t.join();
    }
    // Reports the failure of the lowest row number, which need not be the one that happened first.
    for (int32_t s : status)
        if (s != 0) {
            char line[96];
            std::snprintf(line, sizeof line, "A solve row of the Monte Carlo model ended with status %d.", s);
            journal(m, QOV_LVL_ERROR, line);
            return s;
        }
    return 0;
}

// Drops the borrowed history but leaves the compiled program and ready alone, so another run may
// follow.
int32_t finish(QovmonteInst* m) {
    if (m == nullptr) return QOV_S_BADARG;
    m->history = nullptr;
    m->historyRows = 0;
    return 0;
}

void destroy(QovmonteInst* m) {
    if (m == nullptr) return;
    // The compiler goes before the extension whose functions destroy it. The pool goes last
    // because m itself lies in it, and m must not be touched afterwards.
    if (m->c != nullptr) m->api->destroy(m->c);
    if (m->dvxExt != nullptr) m->h->qovExtensionRelease(m->h, m->dvxExt);
    QOVPool* pool = m->pool;
    pool->destroy(pool);
}

}  // namespace

namespace qovmonte {

/* The simulation operations of the extension record. */
void installSimulation(QovmonteExt* x) {
    // The functions above have internal linkage, so callers elsewhere reach them through these
    // pointers.
    x->create = create;
    x->pool = instPool;
    x->callbacks = callbacks;
    x->init = init;
    x->drawCount = drawCount;
    x->rowCount = rowCount;
    x->program = program;
    x->stochastic = stochastic;
    x->setup = setup;
    x->horizonCount = horizonCount;
    x->run = run;
    x->finish = finish;
    x->destroy = destroy;
    x->rowReplications = rowReplications;
    x->stepYears = instStepYears;
}

}  // namespace qovmonte
