/*
** The transition-matrix functions of compiled methods: TRANSMAT_ELEM,
** GET_RATING, SET_TRANSITION and TRANSMAT_BALANCE, their checks and their
** runs, over the data layer of rsktmxfnc_data.cpp. The executor's install
** table calls qovrsktmx_install.
*/
#include "rskqscen.h"
#include "rsktmx.h"

#include "rsktmxfnc_internal.h"

using namespace tmxfnc;

namespace {

/* ---------------------------------------------------------- TRANSMAT_ELEM */

/* The result argument (5) receives the failure: missing, one missing value for an array; errcode 1. */
int32_t failElem(DvxCall* call, TmxCtx* c, const DvxArgDesc& res, double* err) {
    // The context may be null here, because the run also fails this way when the call site has
    // none. The truncation counter is therefore passed only when a context exists.
    const double m = missing();
    if (rskVectorArg(&res) != 0)
        setResultVector(call, 5, &res, 1, 0, &m, c != nullptr ? &c->truncations : nullptr, 1, "TRANSMAT_ELEM");
    else if (double* out = apiOf(call)->argNum(call, 5)) *out = m;
    // The pointer is null for a call with five arguments, which has no errcode to set.
    if (err != nullptr) *err = 1;
    // A failed lookup still returns 0; the method sees it only through the missing result and
    // errcode.
    return 0;
}

/*
** Writes the element, row, column or whole n x n matrix m into the result;
** a column is gathered into work (null: the context's buffer). False after
** message 80.
*/
bool emit(DvxCall* call, TmxCtx* c, const DvxArgDesc& res, const double* m, int32_t n, const Key& row, const Key& col,
          double* work) {
    // One counter serves the whole call site on this slot, whichever of the four shapes below is
    // written.
    int32_t* trunc = &c->truncations;
    if (!row.all && !col.all) {
        if (rskVectorArg(&res) != 0) {
            // Matrices are stored row by row: with n = 8, row 2 and column 3 the cell is 2 * 8 + 3
            // = 19. The cast keeps the product in 64 bits.
            double v = m[static_cast<int64_t>(row.index) * n + col.index];
            setResultVector(call, 5, &res, 1, 0, &v, trunc, 1, "TRANSMAT_ELEM");
        } else if (double* out = apiOf(call)->argNum(call, 5)) {
            *out = m[static_cast<int64_t>(row.index) * n + col.index];
        }
        return true;
    }
    // A row is contiguous in m, so it is handed over in place without a buffer.
    if (!row.all) {
        setResultVector(call, 5, &res, n, 0, m + static_cast<int64_t>(row.index) * n, trunc, 1, "TRANSMAT_ELEM");
        return true;
    }
    if (!col.all) {
        // modelElem passes its own work vector; the other path passes null and draws on ctxBuffer,
        // which identity also uses, so m and buf can be the same memory.
        double* buf = work != nullptr ? work : ctxBuffer(call, c, n);
        if (buf == nullptr) {
            say(rskExecJnl(call), QOV_LVL_ERROR, 80);
            return false;
        }
        // Keep this loop ascending. If buf and m coincide, step i writes cell i while later steps
        // read from (i + 1) * n + col.index on, so no cell still to be read is overwritten.
        for (int32_t i = 0; i < n; ++i) buf[i] = m[static_cast<int64_t>(i) * n + col.index];
        setResultVector(call, 5, &res, n, 0, buf, trunc, 1, "TRANSMAT_ELEM");
        return true;
    }
    setResultVector(call, 5, &res, n, n, m, trunc, 1, "TRANSMAT_ELEM");
    return true;
}

/* The identity in the asked form into the context's buffer (n x n), or null after message 80. */
const double* identity(DvxCall* call, TmxCtx* c, int32_t n, bool thresh) {
    const int64_t nn = static_cast<int64_t>(n) * n;
    // At least one element is requested, so an empty matrix does not ask for a zero-sized buffer.
    double* buf = ctxBuffer(call, c, nn > 0 ? nn : 1);
    if (buf == nullptr) {
        say(rskExecJnl(call), QOV_LVL_ERROR, 80);
        return nullptr;
    }
    // The threshold form must agree with the scan in GET_RATING. For n = 3, row 1 is kHigh, kHigh,
    // kLow: a value between the two constants fails at column 1 and passes at column 2, which
    // yields state 1, the state it started from.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            buf[static_cast<int64_t>(i) * n + j] = thresh ? (i >= j ? kHigh : kLow) : (i == j ? 1.0 : 0.0);
    return buf;
}

/* The slot's stress scenario, or null. */
const StressScenario* scenarioOf(DvxCall* call) {
    return static_cast<const StressScenario*>(cmpeGetStressScenario(execOf(call), call->slot));
}

/* SimulationTime truncated toward zero on the slot; missing gives 0. */
int32_t stepOf(DvxCall* call, const TmxCtx* c) {
    const double* v = apiOf(call)->numAddress(c->simTime, call->exec);
    // A missing time counts as step 0, so callers treat it as the start of the simulation and not
    // as an error.
    if (v == nullptr || miss(*v)) return 0;
    // Truncation gives 2 for 2.9 and 0 for -0.5.
    double t = std::trunc(*v);
    // The range is tested before the cast because converting an out-of-range double to int32_t is
    // undefined. Such times become INT32_MAX, a step far beyond any ordinary horizon list.
    return t > INT32_MIN && t < INT32_MAX ? static_cast<int32_t>(t) : INT32_MAX;
}

/* Reads the row and column keys with the counted messages 65, 67, 71 and 72; false when one fails. */
bool elemKeys(DvxCall* call, TmxCtx* c, const TmxSet* t, Key* row, Key* col) {
    // The last argument is the highest 0-based index accepted, here states - 1; balanceKey allows
    // one more. A key with its all flag set passes every test below, since emit uses that flag to
    // choose between element, row, column and matrix.
    const DvxApi* api = apiOf(call);
    *row = stateKey(call, 2, t, t->states - 1);
    *col = stateKey(call, 3, t, t->states - 1);
    DvxArgDesc d{};
    // The row is judged first and a failure returns at once, so a call with two bad keys counts
    // one message only. The descriptor is fetched just for the message text.
    if (row->missing) {
        api->argDesc(call, 2, &d);
        counted(call, c, 65, "TRANSMAT_ELEM", d.textLen, d.text);
        return false;
    }
    if (row->bad) {
        counted(call, c, 71, t->name, row->passed, t->states);
        return false;
    }
    if (col->missing) {
        api->argDesc(call, 3, &d);
        counted(call, c, 67, d.textLen, d.text);
        return false;
    }
    if (col->bad) {
        counted(call, c, 72, t->name, col->passed, t->states);
        return false;
    }
    return true;
}

/* TRANSMAT_ELEM on a MODEL matrix: the rows asked for built by their models. */
int32_t modelElem(DvxCall* call, TmxCtx* c, TmxSet* t, bool change, int32_t type, const Key& row, const Key& col,
                  const DvxArgDesc& res, double* err) {
    const DvxApi* api = apiOf(call);
    CmpExecutor* x = execOf(call);
    TmxModelArea* a = c->model;
    const int32_t n = t->states;
    QOVJournal* jnl = rskExecJnl(call);
    // The rebuild has to come before the models run, because they depend on the matrix this call
    // resolved, which may differ from that of the previous call.
    if (change && rebuildModelMatrix(call, c, t) != 0) {
        say(jnl, QOV_LVL_ERROR, 2);
        return failElem(call, c, res, err);
    }
    // An error flag already set in the area fails the call here, before any model runs and without
    // a further message.
    if (a->error != 0) return failElem(call, c, res, err);
    // A request for one column has row.all set and so builds the full matrix: normalization needs
    // every element of a row. For 8 states that means 64 model runs to return 8 numbers.
    const int32_t rows = row.all ? n : 1;
    if (allocateModelVectors(api, call->exec, a, rows * n, n) != QOV_OK) {
        say(jnl, QOV_LVL_ERROR, 2);
        // The flag is kept in the slot's area, so the failure outlasts this call.
        a->error = 1;
        return failElem(call, c, res, err);
    }
    // The check of this function fills the model symbols when they are absent; without them the
    // models have nowhere to leave their result.
    if (x->modelSyms[0] == nullptr) {
        say(jnl, QOV_LVL_ERROR, 75);
        a->error = 1;
        return failElem(call, c, res, err);
    }
    int32_t last = 0;
    for (int32_t r = 0; r < rows; ++r) {
        // The starting state and the output row differ when one row is asked for: with n = 8 and
        // row.index 4, the models run from state 4 but fill elements 0 to 7.
        const int32_t from = row.all ? r : row.index;
        for (int32_t j = 0; j < n; ++j)
            if ((last = runStateTransModel(call, c, t, j, from, r * n + j)) == 1) break;
    }
    if (last == 1) return failElem(call, c, res, err);
    const double* values = a->results;
    // The non-normalized type skips this block and hands out the raw model results.
    if (type != TMX_ASK_NONNORM) {
        bool ok = true;
        for (int32_t r = 0; r < rows && ok; ++r) ok = normalizeRowToProbabilities(call, c, t, r, row.all) == 0;
        if (ok) values = a->probabilities;
        if (ok && type == TMX_ASK_THRESH) {
            // Thresholds are derived from the normalized rows, so normalization must already have
            // filled the probabilities.
            if (makeThresholds(call, bindingOf(x, t), a->probabilities, a->thresholds, rows, n) != 0)
                return failElem(call, c, res, err);
            values = a->thresholds;
        }
    }
    Key r0 = row;
    if (!row.all) r0.index = 0; /* one row built: its elements start at 0 */
    // The work vector can hold a gathered column because allocateModelVectors was asked for n work
    // entries above.
    if (!emit(call, c, res, values, n, r0, col, a->work)) return failElem(call, c, res, err);
    return 0;
}

/*
** Compile-time check of TRANSMAT_ELEM(tmxvar, from, to, type, result
** [, errcode]): 0 accepts (contexts made); 1 after messages 60, 61, 64,
** 66, 68 to 70, 73, 74, 1 or 104.
*/
int32_t qovrsktmx_transmat_init(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    CmpExecutor* x = execOf(call);
    QOVJournal* jnl = rskCompileJnl(api, call);
    // The helper returns 1 so that each test below can report and refuse in one statement; the
    // argument's text is added only when a descriptor is passed.
    auto fail = [&](int32_t message, const DvxArgDesc* d) {
        if (d != nullptr) say(jnl, QOV_LVL_ERROR, message, d->textLen, d->text);
        else say(jnl, QOV_LVL_ERROR, message);
        return 1;
    };
    if (call->argc != 5 && call->argc != 6) return fail(61, nullptr);
    // A null matrix is accepted here. Checks that depend on the matrix type are then skipped, and
    // the run obtains the matrix again through getTmxRun.
    TmxSet* t = getTmxCompile(call);
    api->setArgMark(call, 1, DVX_MARK_READ);
    int32_t literalMissing = 0;
    for (int32_t k = 2; k <= 3; ++k) {
        DvxArgDesc d{};
        api->argDesc(call, k, &d);
        if (d.type != 'c' && d.type != 'n') return fail(k == 2 ? 64 : 66, &d);
        // A literal missing value in a numeric state argument asks for all states of that
        // dimension, so the count tells how many dimensions the result has.
        if (d.type == 'n' && api->argMissingLiteral(call, k) != 0) ++literalMissing;
        api->setArgMark(call, k, DVX_MARK_READ);
    }
    DvxArgDesc d{};
    api->argDesc(call, 4, &d);
    if (d.type != 'c') return fail(68, nullptr);
    int32_t type = 0;
    // Only a literal can be judged now. For a variable the type stays 0, which tells the context
    // to read it at run time.
    if (d.form == DVX_FORM_LITERAL) {
        type = parseType(api->argText(call, 4));
        if (type == 0) {
            say(jnl, QOV_LVL_ERROR, 73, L"TRANSMAT_ELEM");
            return 1;
        }
        // Raw model results exist only for MODEL matrices, so type 7 is refused for any other
        // matrix already known at compile time.
        if (type == TMX_ASK_NONNORM && t != nullptr && t->type != TMX_MODEL) {
            say(jnl, QOV_LVL_ERROR, 74, L"TRANSMAT_ELEM");
            return 1;
        }
    }
    api->setArgMark(call, 4, DVX_MARK_READ);
    api->argDesc(call, 5, &d);
    if (d.type != 'n') return fail(69, nullptr);
    // With one or two literal missing keys the result holds n or n * n values, so a scalar result
    // variable is turned into an array. With 8 states, a missing row key and column 2 give 8
    // values.
    if (literalMissing > 0 && rskVectorArg(&d) == 0 && api->makeArray(call, 5) != QOV_OK) return fail(60, &d);
    api->setArgMark(call, 5, DVX_MARK_RESULT);
    if (call->argc == 6) {
        api->argDesc(call, 6, &d);
        if (d.type != 'n') return fail(70, nullptr);
        api->setArgMark(call, 6, DVX_MARK_WRITTEN);
    }
    // The model symbols belong to the executor, so the first call site that finds them unset sets
    // them for the others.
    if (x->modelSyms[0] == nullptr) runmodgroupsSetModAddrs(x);
    // Contexts are made last, so a call refused by a test above leaves none behind.
    return createContexts(call, type, literalMissing);
}

/*
** Run of TRANSMAT_ELEM: the element, row, column or matrix of the matrix
** at the priced horizon (the identity at step 0), rows of MODEL matrices
** built by their models; on failure missing values and errcode 1. 0.
*/
int32_t qovrsktmx_transmat(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    TmxCtx* c = ctxOf(call);
    DvxArgDesc res{};
    api->argDesc(call, 5, &res);
    double* err = call->argc == 6 ? api->argNum(call, 6) : nullptr;
    // errcode is cleared before anything can fail, so 0 after the call means that no failure path
    // was taken.
    if (err != nullptr) *err = 0;
    if (c == nullptr) return failElem(call, c, res, err);
    const StressScenario* ss = scenarioOf(call);
    TmxSet* t = getTmxRun(call, c);
    if (t == nullptr) return failElem(call, c, res, err);
    // This has to run before the MODEL branch, which rebuilds its model matrix only when a change
    // is noted.
    const bool change = noteChange(call, c, t);
    const int32_t type = callType(call, c, t, L"TRANSMAT_ELEM");
    if (type == 0) return failElem(call, c, res, err);
    Key row{}, col{};
    if (!elemKeys(call, c, t, &row, &col)) return failElem(call, c, res, err);
    // MODEL matrices leave before the step is read, so they get no identity at step 0: their
    // models run at every step.
    if (t->type == TMX_MODEL) return modelElem(call, c, t, change, type, row, col, res, err);
    const int32_t n = t->states;
    const int32_t step = stepOf(call, c);
    const double* m = nullptr;
    // Without a scenario and without simulation horizons there is no horizon to price, so the
    // matrix is the identity here as well as at step 0.
    if (step == 0 || (ss == nullptr && c->simHorizons == nullptr)) {
        m = identity(call, c, n, type == TMX_ASK_THRESH);
    } else {
        HorizonList l = horizonList(c, ss);
        // A list that starts with horizon zero is indexed by the step itself, any other by step -
        // 1: step 3 reads entry 3 or entry 2.
        int64_t index = l.zeroFirst ? step : static_cast<int64_t>(step) - 1;
        // A negative step and a step past the end of the list both fail here; step 0 has already
        // been answered with the identity.
        if (index < 0 || index >= l.count || l.numbers == nullptr) return failElem(call, c, res, err);
        double* data = nullptr;
        const int32_t kind = type == TMX_ASK_THRESH ? 2 : 1;
        // A DYNAMIC matrix is looked up by the state stamp, since the running method fills it
        // anew, while the other types are looked up by horizon length.
        int32_t st = t->type == TMX_DYNAMIC
                         ? getDynamicTransmatData(call, c, t, kind, stateStamp(call, c), &data)
                         : getTransmatData(call, c, t, kind, horizonLength(t, l, static_cast<int32_t>(index)), &data);
        if (st != 0) return failElem(call, c, res, err);
        m = data;
    }
    if (m == nullptr || !emit(call, c, res, m, n, row, col, nullptr)) return failElem(call, c, res, err);
    return 0;
}

/* -------------------------------------------------------------- GET_RATING */

/* Compile-time check of GET_RATING(tmxvar, current, value, horizon, result): 0, or 1 after 87, 90 to 93. */
int32_t qovrsktmx_getrating_init(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    QOVJournal* jnl = rskCompileJnl(api, call);
    if (call->argc != 5) {
        say(jnl, QOV_LVL_ERROR, 87);
        return 1;
    }
    getTmxCompile(call);
    api->setArgMark(call, 1, DVX_MARK_READ);
    auto stateLike = [&](int32_t k) {
        DvxArgDesc d{};
        api->argDesc(call, k, &d);
        // The literal missing value is refused because it would stand for all states, and a rating
        // starts from and ends in a single one.
        return d.type == 'c' || (d.type == 'n' && api->argMissingLiteral(call, k) == 0);
    };
    auto numeric = [&](int32_t k) {
        DvxArgDesc d{};
        api->argDesc(call, k, &d);
        return d.type == 'n';
    };
    // The conditions are tried in argument order and the first failure decides: if arguments 3 and
    // 5 are both wrong, only message 91 appears.
    const int32_t message = !stateLike(2) ? 90 : !numeric(3) ? 91 : !numeric(4) ? 92 : !stateLike(5) ? 93 : 0;
    if (message != 0) {
        say(jnl, QOV_LVL_ERROR, message);
        return 1;
    }
    // Arguments 2 to 5 are marked only after all of them have passed.
    for (int32_t k = 2; k <= 4; ++k) api->setArgMark(call, k, DVX_MARK_READ);
    api->setArgMark(call, 5, DVX_MARK_RESULT);
    // Type 0 is passed because this function has no type argument; its run asks for thresholds in
    // every case.
    return createContexts(call, 0, 0);
}

/* Writes a state (0-based; -1 missing) into GET_RATING's result; a character result gets the name. */
void writeRating(DvxCall* call, const TmxSet* t, int32_t state, const DvxText* asGiven) {
    const DvxApi* api = apiOf(call);
    DvxArgDesc d{};
    api->argDesc(call, 5, &d);
    if (d.type != 'c') {
        // Numeric states are 1-based for the method, so index 2 is written as 3.
        if (double* out = api->argNum(call, 5)) *out = state >= 0 ? state + 1.0 : missing();
        return;
    }
    DvxText* out = api->argText(call, 5);
    if (out == nullptr || out->text == nullptr) return;
    // Blanking the whole capacity first pads short names and leaves a missing state as all blanks.
    memset(out->text, ' ', static_cast<size_t>(out->capacity));
    const char* text = state >= 0 ? t->stateNames[state] : "";
    // strnlen stops at kStateCap, so a name that fills its field without a terminator is not read
    // past its end.
    int64_t len = state >= 0 ? rskStripLen(text, static_cast<int64_t>(strnlen(text, kStateCap))) : 0;
    // An unchanged rating is returned in the spelling the caller passed, not in that of the
    // matrix.
    if (asGiven != nullptr) {
        text = asGiven->text;
        len = asGiven->length;
    }
    // Longer text is cut to the variable: a 10-character name in an 8-character result keeps its
    // first 8.
    memcpy(out->text, text, static_cast<size_t>(len < out->capacity ? len : out->capacity));
}

/* The thresholds row of the current state of a MODEL matrix, built by its models; null on failure. */
const double* modelRatingRow(DvxCall* call, TmxCtx* c, TmxSet* t, bool change, int32_t current) {
    const DvxApi* api = apiOf(call);
    TmxModelArea* a = c->model;
    const int32_t n = t->states;
    if (a->error != 0) return nullptr;
    // A rating needs the row of the current state only, so n elements are enough.
    if (allocateModelVectors(api, call->exec, a, n, n) != QOV_OK) {
        say(rskExecJnl(call), QOV_LVL_ERROR, 2);
        a->error = 1;
        return nullptr;
    }
    if (change && rebuildModelMatrix(call, c, t) != 0) {
        say(rskExecJnl(call), QOV_LVL_ERROR, 2);
        return nullptr;
    }
    for (int32_t j = 0; j < n; ++j)
        if (runStateTransModel(call, c, t, j, current, j) == 1) return nullptr;
    // The models filled elements 0 to n - 1, so the row to normalize is row 0, whatever the
    // current state is.
    if (normalizeRowToProbabilities(call, c, t, 0, false) != 0) return nullptr;
    if (makeThresholds(call, bindingOf(execOf(call), t), a->probabilities, a->thresholds, 1, n) != 0) return nullptr;
    return a->thresholds;
}

/*
** Run of GET_RATING: the state whose threshold band of the current
** state's row holds the value, after the priced or an explicit horizon.
** 0; 1 without a context or a matrix.
*/
int32_t qovrsktmx_getrating(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    TmxCtx* c = ctxOf(call);
    DvxArgDesc res{};
    api->argDesc(call, 5, &res);
    // The result is set to missing or blank before any check. The early returns below rely on this
    // and leave it untouched.
    if (res.type != 'c') {
        if (double* out = api->argNum(call, 5)) *out = missing();
    } else if (DvxText* out = api->argText(call, 5); out != nullptr && out->text != nullptr) {
        memset(out->text, ' ', static_cast<size_t>(out->capacity));
    }
    TmxSet* t = c != nullptr ? getTmxRun(call, c) : nullptr;
    if (t == nullptr) return 1;
    const bool change = noteChange(call, c, t);
    QOVJournal* jnl = rskExecJnl(call);
    const int32_t n = t->states;
    Key cur = stateKey(call, 2, t, n - 1);
    if (cur.missing) {
        DvxArgDesc d{};
        api->argDesc(call, 2, &d);
        say(jnl, QOV_LVL_ERROR, 65, "GET_RATING", d.textLen, d.text);
        return 0;
    }
    // A key for all states is as unusable as one out of range, since one current state has to
    // select the threshold row.
    if (cur.bad || cur.all) {
        say(jnl, QOV_LVL_ERROR, 94, t->name, cur.passed, n);
        return 0;
    }
    const double* pv = api->argNum(call, 3);
    if (api->argMissingLiteral(call, 3) != 0 || pv == nullptr || miss(*pv)) {
        say(jnl, QOV_LVL_ERROR, 95);
        return 0;
    }
    const double value = *pv;
    const double* row = nullptr;
    if (t->type == TMX_MODEL) {
        row = modelRatingRow(call, c, t, change, cur.index);
        if (row == nullptr) {
            writeRating(call, t, -1, nullptr);
            return 0;
        }
    } else {
        // A separate flag is needed because 0 is itself a valid explicit horizon.
        bool explicitGiven = false;
        double h = 0;
        if (t->type == TMX_DYNAMIC) {
            // A DYNAMIC matrix has no stored horizons to choose from, so a given horizon draws a
            // warning and is ignored.
            if (api->argMissingLiteral(call, 4) == 0) say(jnl, QOV_LVL_WARN, 109, t->name);
        } else if (api->argMissingLiteral(call, 4) == 0) {
            const double* ph = api->argNum(call, 4);
            if (ph != nullptr && !miss(*ph)) {
                // A negative horizon is not fatal: after the warning the call goes on with the
                // priced horizon, as if none had been given.
                if (*ph < 0) say(jnl, QOV_LVL_WARN, 97);
                else {
                    explicitGiven = true;
                    h = *ph;
                }
            }
        }
        const StressScenario* ss = scenarioOf(call);
        const int32_t step = stepOf(call, c);
        // When no time passes the rating cannot move, so the current state is returned without
        // fetching thresholds.
        if ((explicitGiven && h == 0) ||
            (!explicitGiven && (step == 0 || (ss == nullptr && c->simHorizons == nullptr)))) {
            DvxArgDesc d{};
            api->argDesc(call, 2, &d);
            writeRating(call, t, cur.index, d.type == 'c' ? api->argText(call, 2) : nullptr);
            return 0;
        }
        double* data = nullptr;
        int32_t st = 0;
        HorizonList l = horizonList(c, ss);
        if (t->type == TMX_DYNAMIC) {
            st = getDynamicTransmatData(call, c, t, 2, stateStamp(call, c), &data);
        } else if (explicitGiven) {
            // The match is exact against whole horizon numbers. In the list 1, 2, 5 an explicit 5
            // gives k = 2, while 2.5 matches nothing and is reported as 2.
            int32_t k = 0;
            while (k < l.count && l.numbers != nullptr && l.numbers[k] != h) ++k;
            if (l.numbers == nullptr || k >= l.count) {
                double th = std::trunc(h);
                say(jnl, QOV_LVL_ERROR, 88, th < 2147483647.0 ? static_cast<int32_t>(th) : INT32_MAX);
                return 0;
            }
            // The flag is raised around this one request and lowered straight after, so that later
            // calls for the priced horizon do not see it.
            c->explicitHorizon = 1;
            st = getTransmatData(call, c, t, 2, horizonLength(t, l, k), &data);
            c->explicitHorizon = 0;
        } else {
            int64_t index = l.zeroFirst ? step : static_cast<int64_t>(step) - 1;
            // A step outside the list ends without a message, and the result keeps the missing
            // value set at the start.
            if (index < 0 || index >= l.count || l.numbers == nullptr) return 0;
            st = getTransmatData(call, c, t, 2, horizonLength(t, l, static_cast<int32_t>(index)), &data);
        }
        if (st != 0 || data == nullptr) return 0;
        row = data + static_cast<int64_t>(cur.index) * n;
    }
    // The last state is the default when the value lies below every threshold. Column 0 is never
    // read. With thresholds 1.5, 0.2 and -1 in columns 1 to 3, a value of 0.7 fails at k = 1,
    // passes at k = 2 and gives state 1; -2 passes nowhere and gives state 3. This needs rows that
    // do not increase from left to right.
    int32_t state = n - 1;
    for (int32_t k = 1; k < n; ++k) {
        // A missing threshold met before a match makes the rating missing; one after the match is
        // not looked at.
        if (miss(row[k])) {
            state = -1;
            break;
        }
        if (value >= row[k]) {
            state = k - 1;
            break;
        }
    }
    writeRating(call, t, state, nullptr);
    return 0;
}

/* ---------------------------------------------------------- SET_TRANSITION */

/*
** Arguments 2 and 3 of a check: each character, or numeric and not the
** literal missing value (else message rowMessage or colMessage with its
** text); both marked as read. False after a message.
*/
bool stateArgs(DvxCall* call, QOVJournal* jnl, int32_t rowMessage, int32_t colMessage) {
    const DvxApi* api = apiOf(call);
    for (int32_t k = 2; k <= 3; ++k) {
        DvxArgDesc d{};
        api->argDesc(call, k, &d);
        // The literal missing value is refused because the callers address a single cell, so a
        // request for all states has no meaning for them.
        if (d.type != 'c' && (d.type != 'n' || api->argMissingLiteral(call, k) != 0)) {
            say(jnl, QOV_LVL_ERROR, k == 2 ? rowMessage : colMessage, d.textLen, d.text);
            return false;
        }
        api->setArgMark(call, k, DVX_MARK_READ);
    }
    return true;
}

/* Compile-time check of SET_TRANSITION(tmxvar, from, to, type, element): 0, or 1 after 62, 98 to 102, 73, 74. */
int32_t qovrsktmx_settransition_init(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    QOVJournal* jnl = rskCompileJnl(api, call);
    if (call->argc != 5) {
        say(jnl, QOV_LVL_ERROR, 62);
        return 1;
    }
    TmxSet* t = getTmxCompile(call);
    // Only a matrix known now can be refused here; the run repeats the test for one that is
    // resolved later.
    if (t != nullptr && t->type == TMX_MODEL) {
        say(jnl, QOV_LVL_ERROR, 98);
        return 1;
    }
    api->setArgMark(call, 1, DVX_MARK_READ);
    if (!stateArgs(call, jnl, 99, 100)) return 1;
    DvxArgDesc d{};
    api->argDesc(call, 4, &d);
    if (d.type != 'c') {
        say(jnl, QOV_LVL_ERROR, 101);
        return 1;
    }
    int32_t type = 0;
    if (d.form == DVX_FORM_LITERAL) {
        type = parseType(api->argText(call, 4));
        // Type 7 is refused outright, since it exists only for MODEL matrices and those cannot be
        // set.
        if (type == 0 || type == TMX_ASK_NONNORM) {
            say(jnl, QOV_LVL_ERROR, type == 0 ? 73 : 74, L"SET_TRANSITION");
            return 1;
        }
    }
    api->setArgMark(call, 4, DVX_MARK_READ);
    api->argDesc(call, 5, &d);
    if (d.type != 'n') {
        say(jnl, QOV_LVL_ERROR, 102);
        return 1;
    }
    api->setArgMark(call, 5, DVX_MARK_READ);
    return createContexts(call, type, 0);
}

/*
** Run of SET_TRANSITION: one probability (clipped to 0..1, corrections
** journaled up to 40 times and once more) or one threshold into the
** matrix's method array. 0; 1 without a context or a matrix.
*/
int32_t qovrsktmx_settransition(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    TmxCtx* c = ctxOf(call);
    TmxSet* t = c != nullptr ? getTmxRun(call, c) : nullptr;
    if (t == nullptr) return 1;
    QOVJournal* jnl = rskExecJnl(call);
    if (t->type == TMX_MODEL) {
        say(jnl, QOV_LVL_ERROR, 98);
        return 0;
    }
    const int32_t n = t->states;
    Key from = stateKey(call, 2, t, n - 1);
    Key to = stateKey(call, 3, t, n - 1);
    DvxArgDesc d{};
    // Unlike in TRANSMAT_ELEM, a key for all states is treated as missing, because one value goes
    // into one cell.
    if (from.missing || from.all) {
        api->argDesc(call, 2, &d);
        say(jnl, QOV_LVL_ERROR, 65, "SET_TRANSITION", d.textLen, d.text);
        return 0;
    }
    if (from.bad) {
        say(jnl, QOV_LVL_ERROR, 71, t->name, from.passed, n);
        return 0;
    }
    if (to.missing || to.all) {
        api->argDesc(call, 3, &d);
        say(jnl, QOV_LVL_ERROR, 67, d.textLen, d.text);
        return 0;
    }
    if (to.bad) {
        say(jnl, QOV_LVL_ERROR, 72, t->name, to.passed, n);
        return 0;
    }
    const int32_t type = callType(call, c, t, L"SET_TRANSITION");
    if (type == 0) return 0;
    const double* pv = api->argNum(call, 5);
    double v = pv != nullptr ? *pv : missing();
    // Only probabilities are corrected: -0.1 and a missing value become 0, and 1.2 becomes 1.
    // Thresholds are stored as given, even when missing.
    if (type == TMX_ASK_PROB && (miss(v) || v < 0 || v > 1)) {
        const bool low = miss(v) || v < 0;
        v = low ? 0.0 : 1.0;
        if (jnl != nullptr) {
            // The first kCountLimit corrections are journaled one by one, the next one gets the
            // closing message 107 or 108, and later ones are silent though still applied.
            if (c->setWarnings < kCountLimit) say(jnl, QOV_LVL_WARN, low ? 105 : 106, "SET_TRANSITION");
            else if (c->setWarnings == kCountLimit) say(jnl, QOV_LVL_WARN, low ? 107 : 108, "SET_TRANSITION");
            ++c->setWarnings;
        }
    }
    // The method array holds two n x n matrices, probabilities first. With n = 8, from index 2 and
    // to index 3, a probability goes to 2 * 8 + 3 = 19 and a threshold to (2 + 8) * 8 + 3 = 83.
    const int64_t index = (static_cast<int64_t>(from.index) + (type == TMX_ASK_THRESH ? n : 0)) * n + to.index;
    TmxBinding* b = bindingOf(execOf(call), t);
    if (b == nullptr) return 0;
    int64_t count = 0;
    double* arr = api->matrixValue(b->symbol, call->exec, &count);
    // With direct access to the values the index is checked against their count, and a cell beyond
    // it is dropped. Otherwise the element is asked for by itself and may be null.
    if (arr != nullptr) {
        if (index < count) arr[index] = v;
    } else if (double* e = api->arrayElement(b->symbol, call->exec, index)) {
        *e = v;
    }
    return 0;
}

/* -------------------------------------------------------- TRANSMAT_BALANCE */

/* Compile-time check of TRANSMAT_BALANCE(tmxvar, from, to, amount): 0, or 1 after 51, 52, 54, 56 or 1. */
int32_t qovrsktmx_balance_init(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    CmpExecutor* x = execOf(call);
    QOVJournal* jnl = rskCompileJnl(api, call);
    if (call->argc != 4) {
        say(jnl, QOV_LVL_ERROR, 51);
        return 1;
    }
    getTmxCompile(call);
    api->setArgMark(call, 1, DVX_MARK_READ);
    if (!stateArgs(call, jnl, 54, 52)) return 1;
    DvxArgDesc d{};
    api->argDesc(call, 4, &d);
    if (d.type != 'n') {
        say(jnl, QOV_LVL_ERROR, 56);
        return 1;
    }
    api->setArgMark(call, 4, DVX_MARK_RESULT);
    const auto slots = static_cast<uint64_t>(slotsOf(x));
    // Every MODEL matrix of the instance is prepared, not just the one named, because the matrix
    // may be resolved only at run time. Those prepared by an earlier call site are skipped, so all
    // sites add to the same tables.
    for (auto* t = static_cast<TmxSet*>(x->instance[QRI_W_TMXLIST]); t != nullptr; t = t->next) {
        if (t->type != TMX_MODEL || t->balanceTables != nullptr) continue;
        auto* tables = static_cast<double**>(instAlloc(x->instance, sizeof(double*) * slots));
        auto* sizes = static_cast<int32_t*>(instAlloc(x->instance, sizeof(int32_t) * slots));
        if (tables == nullptr || sizes == nullptr) return 1;
        // Both arrays are published only once both exist, so the run can test balanceTables alone.
        // It takes a size of 0 as "not made yet", so the arrays have to start out zeroed.
        t->balanceSizes = sizes;
        t->balanceTables = tables;
    }
    return createContexts(call, 0, 0);
}

/* The stress scenarios of the run: the pricing instance's count, the length of its scenario list when that is -1. */
int32_t runScenarios(CmpExecutor* x) {
    // A count of -1 means that the list has to be walked; any other negative count ends up as 0.
    int32_t n = x->instance != nullptr ? *reinterpret_cast<const int32_t*>(&x->instance[QRI_W_SCENCOUNT]) : 0;
    if (n == -1) {
        n = 0;
        for (auto* q = static_cast<const QueryScenario*>(x->instance[QRI_W_SCENLIST]); q != nullptr && n < INT32_MAX;
             q = q->next)
            ++n;
    }
    return n > 0 ? n : 0;
}

/* A balance key: "_PRIN_" (exactly six characters) or n + 1 for the extra row, else a state. */
Key balanceKey(DvxCall* call, int32_t k, const TmxSet* t) {
    const DvxApi* api = apiOf(call);
    DvxArgDesc d{};
    api->argDesc(call, k, &d);
    if (d.type == 'c') {
        const DvxText* tx = api->argText(call, k);
        // The comparison ignores case but not length, so "_prin_" matches while a value padded
        // with blanks to eight characters does not.
        if (tx != nullptr && tx->length == 6 && compareCaseBlind(execOf(call), tx->text, "_PRIN_", 6) == 0)
            return Key{false, false, false, t->states, t->states + 1};
    }
    // The highest index is states and not states - 1, so with 8 states the number 9 is accepted
    // and addresses the extra row or column at index 8.
    return stateKey(call, k, t, t->states);
}

/*
** Run of TRANSMAT_BALANCE: adds the amount to cell (scenario, from, to)
** of the slot's table of a MODEL matrix ((n + 1)² cells per stress
** scenario, made at the slot's first use). 0.
*/
int32_t qovrsktmx_balance(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    TmxCtx* c = ctxOf(call);
    TmxSet* t = c != nullptr ? getTmxRun(call, c) : nullptr;
    if (t == nullptr) return 0;
    QOVJournal* jnl = rskExecJnl(call);
    if (t->type != TMX_MODEL) {
        say(jnl, QOV_LVL_ERROR, 57);
        return 0;
    }
    if (t->balanceTables == nullptr) return 0;
    const int32_t n = t->states;
    Key keys[2] = {balanceKey(call, 2, t), balanceKey(call, 3, t)};
    for (int32_t i = 0; i < 2; ++i) {
        if (keys[i].missing || keys[i].all) {
            DvxArgDesc d{};
            api->argDesc(call, 2 + i, &d);
            counted(call, c, i == 0 ? 55 : 53, d.textLen, d.text);
            return 0;
        }
        if (keys[i].bad) {
            // The limit reported is n + 1, because the extra row counts as a valid position here.
            counted(call, c, i == 0 ? 58 : 59, t->name, keys[i].passed, n + 1);
            return 0;
        }
    }
    const double* pv = api->argNum(call, 4);
    const double v = pv != nullptr ? *pv : missing();
    const StressScenario* ss = scenarioOf(call);
    /*
    ** A run of stress scenarios keeps a block per scenario, made at the
    ** slot's first use whatever it prices then; its base case (no scenario
    ** running) has no block of its own and keeps nothing, so that the first
    ** scenario's block holds that scenario's balances alone.
    */
    const int32_t scenarios = runScenarios(execOf(call));
    if (scenarios > 0 && ss == nullptr) return 0;
    // Scenario positions count from 1 and blocks from 0. A run without scenarios uses block 0.
    const int64_t s = ss != nullptr && ss->position > 0 ? ss->position - 1 : 0;
    const int64_t side = static_cast<int64_t>(n) + 1;
    // Both are references into the arrays indexed by slot, so a table allocated below stays with
    // this slot for later calls.
    double*& table = t->balanceTables[call->slot];
    int32_t& size = t->balanceSizes[call->slot];
    // The size is set before the allocation and stays set if that fails. The table is then null
    // with a nonzero size, so later calls neither retry nor repeat message 50, and their amounts
    // are dropped.
    if (size == 0) {
        // With 3 scenarios and 8 states this is 3 * 9 * 9 = 243 cells. The 64-bit arithmetic lets
        // a count beyond INT32_MAX be noticed, in which case no table is allocated.
        const int64_t cells = int64_t{scenarios > 0 ? scenarios : 1} * side * side;
        size = cells > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cells);
        if (size > 0 && cells <= INT32_MAX &&
            (table = static_cast<double*>(slotAlloc(api, call->exec, sizeof(double) * static_cast<uint64_t>(size)))) ==
                nullptr)
            say(jnl, QOV_LVL_ERROR, 50);
    }
    // With 8 states, the second scenario (s = 1), from index 2 and to index 8, the cell is (1 * 9
    // + 2) * 9 + 8 = 107.
    const int64_t cell = (s * side + keys[0].index) * side + keys[1].index;
    // A missing amount is skipped, since adding it would spoil the running total. Cells are only
    // ever added to, so the table has to start at zero.
    if (table != nullptr && !miss(v) && cell < size) table[cell] += v;
    return 0;
}

}  // namespace

extern "C" {

/* Registers TRANSMAT_ELEM, GET_RATING, SET_TRANSITION and TRANSMAT_BALANCE; the first failure. */
QovStatus qovrsktmx_install(CmpExecutor* x) {
    struct Fn {
        const char* name;
        DvxCheckFn check;
        DvxRunFn run;
    };
    static constexpr Fn kFns[] = {
        {"TRANSMAT_ELEM", &qovrsktmx_transmat_init, &qovrsktmx_transmat},
        {"GET_RATING", &qovrsktmx_getrating_init, &qovrsktmx_getrating},
        {"SET_TRANSITION", &qovrsktmx_settransition_init, &qovrsktmx_settransition},
        {"TRANSMAT_BALANCE", &qovrsktmx_balance_init, &qovrsktmx_balance},
    };
    // Registration stops at the first failure and returns its status; functions registered before
    // it are not withdrawn.
    for (const Fn& f : kFns)
        if (QovStatus st = rskRegister(x, f.name, f.check, f.run, DVX_CLASS_ROUTINE, DVX_FN_SELFCHECK, nullptr, 0);
            st != QOV_OK)
            return st;
    return QOV_OK;
}

}  // extern "C"
