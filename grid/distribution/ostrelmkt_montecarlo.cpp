/*
** Step 22 and method 7 of the market states: the Monte Carlo settings and
** variables sent to the Captains and the model's states computed there.
** The node's step table calls the step halves.
*/
#include "grid/distribution/ostrelmkt.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "grid/node/rskvarindex.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/stats/qovrskvec.h"
#include "grid/pricing/qovrsamont.h"
#include "grid/pricing/qovrsaoutv.h"
#include "qov/ext/qoveavl.h"
#include "qovext.h"
#include "qovjnl.h"

#include "grid/distribution/ostrelmkt_internal.h"

using namespace ostrelmkt_internal;

/* ======================================================= Step 22 and method 7 */

namespace {

/* Name length without trailing blanks or NULs. */
int32_t trimmedLength(const char* name, int32_t n) {
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == 0)) --n;
    return n;
}

// The name is copied at its full size and its length is taken without the trailing padding. The
// offset drops 8 bytes from attr[1], to suit a row that starts with the date at 0: an attr[1] of
// 16 becomes offset 8, the double right after the date.
void fillVariable(MonteVariable* v, const NameInfo& d) {
    memcpy(v->name, d.name, sizeof v->name);
    v->nameLength = trimmedLength(d.name, 32);
    v->kind = d.kind;
    v->width = d.attr[0];
    v->offset = d.attr[1] - 8;
}

/* The client's rest of step 22's rows, drained after a refusal: lengths and bytes until a length of 0. */
QovStatus drainRows(GeneralNode* g) {
    for (;;) {
        int32_t len = 0;
        const QovStatus st = ostrelReadInt(g, &len);
        // A failed length leaves no way to tell where the next row starts, so the drain stops
        // here.
        if (st != QOV_OK) return st;
        if (len <= 0) return QOV_OK;
        // Of the read's results only OSTREL_S_CLIENT ends the drain; another status, such as one
        // for the null buffer, is passed over so that the loop still reaches the closing 0.
        if (QOVReadFromClient(g->node->client, nullptr, len, nullptr) == OSTREL_S_CLIENT) return OSTREL_S_CLIENT;
    }
}

}  // namespace

// Lays the table out in the column order of the received rows: date, n market variables, then the
// extra ones. With n = 3 and two extras, entries is 6: slot 0 is the date, slots 1 to 3 come from
// stateVars[2] to stateVars[4], slots 4 and 5 from monteVars. The settings borrow the text, the
// table and the horizon values by pointer, so those blocks must outlive their use.
void monteFillSettings(const CaptainNode* c, MonteSettings* s, MonteVariable* table, int32_t entries) {
    const NodeState* ns = c->node;
    const int32_t n = riskFactors(ns);
    memset(s, 0, sizeof *s);
    // Slots that the loops below don't reach, because stateVars or monteVars is shorter than the
    // layout, stay zero with a nameLength of 0.
    memset(table, 0, static_cast<size_t>(entries) * sizeof(MonteVariable));
    s->flags = 0x2;
    s->textLength = c->monteTextLength;
    s->threads = ns->options.threadsPerNode;
    s->replications = c->dealtStates;
    s->baseDate = ns->options.baseDate;
    s->horizons = ns->horizons;
    s->horizonValues = ns->horizonValues;
    s->text = c->monteText;
    s->variables = table;
    s->variableCount = entries;
    s->encoding = rskEncoding(ns->methodInstance);
    s->historyRows = c->monteRowCount;
    /* the rows as they were received: the date, the market variables, the others */
    if (c->monteRowCount > 0) s->historyColumns = n + c->monteVarCount + 1;
    // Without an entry there is no slot 0 to hold the date.
    if (entries < 1) return;
    memcpy(table[0].name, "date", 4);
    table[0].nameLength = 4;
    table[0].kind = 1;
    table[0].width = 8;
    table[0].offset = 0;
    for (int32_t i = 1; i <= n && i < entries && i + 1 < c->stateVarCount; ++i)
        fillVariable(&table[i], c->stateVars[i + 1]);
    for (int32_t k = 0; k < c->monteVarCount && n + 1 + k < entries; ++k)
        fillVariable(&table[n + 1 + k], c->monteVars[k]);
}

// Relays the client's model to the Captains as a fixed series of broadcasts: text length, text,
// count of extra variables, their names, then a length and a row until a length of 0. CpnMCStates
// joins the same series in the same order, so an error is kept in st while the broadcasts already
// promised still go out. The result is settled at the sync.
QovStatus GeneralMCStates(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = ns->ownRank, n = riskFactors(ns), m = ns->options.historyRows;
    int32_t L = 0;
    QovStatus st = ostrelReadInt(g, &L);
    // A failed read is broadcast as 0, which sends the Captains straight to their journal and
    // sync, as this branch does here.
    if (st != QOV_OK) L = 0;
    ostrelBcastInt(&L, G);
    if (L < 1) {
        if (st == QOV_OK) {
            nodeError(ns, L"The Monte Carlo model text has %d bytes.", L);
            st = QOV_S_BADARG;
        }
    } else {
        char* text = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(L)));
        QovStatus got = QOVReadFromClient(ns->client, text, L, nullptr);
        QovStatus moved = QOV_OK;
        // The Captains already know L and wait for the text, so the broadcast is made even when
        // the buffer is null or the client's read failed.
        qovrSendRecvBcast(text, L, t->typeChar, G, -1, t->commWorld, G, &moved);
        if (got == OSTREL_S_NULLBUF) got = QOV_S_NOMEM;
        if (st == QOV_OK) st = got;
        release(ns, text);
        int32_t K = 0;
        if (st == QOV_OK && (st = ostrelReadInt(g, &K)) == QOV_OK && K < 0) {
            nodeError(ns, L"The Monte Carlo model has %d extra variables.", K);
            st = QOV_S_BADARG;
        }
        // After any error K goes out as 0, so the Captains expect no names.
        if (st != QOV_OK) K = 0;
        ostrelBcastInt(&K, G);
        if (K > 0) {
            NameInfo* vars = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(K) * sizeof(NameInfo)));
            // Without memory for the array, this one record takes the names in turn. The K reads
            // and K broadcasts still happen, which keeps the client's stream and the Captains in
            // step.
            NameInfo one{};
            for (int32_t k = 0; k < K; ++k) {
                NameInfo* r = vars != nullptr ? &vars[k] : &one;
                if (ostrel_gridReadNameInfo(g, r, 1) != QOV_OK && st == QOV_OK) st = OSTREL_S_CLIENT;
                if (ostrel_bcastNameInfo(ns->base.pool, r, 1, G, t->commWorld, G) != QOV_OK && st == QOV_OK)
                    st = OSTREL_S_MPI;
            }
            if (vars == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
            // The names were only passed on, so their text blocks go back to the pool before the
            // array that points to them.
            for (int32_t k = 0; vars != nullptr && k < K; ++k) release(ns, vars[k].text);
            release(ns, vars);
        }
        // Bytes of one row, which must equal 8 * width in CpnMCStates: n = 3 and K = 2 give 8 * 6
        // = 48. The sum is taken in 64 bits, so a large K can't overflow it.
        const int64_t R = 8LL * (static_cast<int64_t>(n) + K + 1);
        char* row = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(R)));
        if (row == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
        /* rows until 0; a row that cannot be taken ends them for the Captains, and the client's rest is drained */
        for (int32_t rows = 0;;) {
            int32_t len = 0;
            if (st == QOV_OK && (st = ostrelReadInt(g, &len)) != QOV_OK) len = 0;
            if (st != QOV_OK || len == 0) {
                if (st != QOV_OK && st != OSTREL_S_CLIENT && len != 0) drainRows(g);
                len = 0;
                // A broadcast length of 0 is the one thing that ends the Captains' loop, so each
                // way out of this loop sends it.
                ostrelBcastInt(&len, G);
                break;
            }
            // Checked before the length is broadcast, so the Captains never see a refused row.
            // With m = 100, the row read when rows is 100 is refused and reported as row 101.
            if (static_cast<int64_t>(len) != R || rows >= m) {
                nodeError(ns,
                          rows >= m ? L"Monte Carlo data row %d is beyond the %d rows announced."
                                    : L"Monte Carlo data row %d has %d bytes instead of the row length.",
                          rows + 1, rows >= m ? m : len);
                st = QOV_S_BADARG;
                // The refused row's own bytes come before the next length in the stream and have
                // to be taken off first.
                if (len > 0) QOVReadFromClient(ns->client, nullptr, len, nullptr);
                drainRows(g);
                len = 0;
                ostrelBcastInt(&len, G);
                break;
            }
            // The length goes ahead of the row because the Captains need it to join the row's
            // broadcast.
            ostrelBcastInt(&len, G);
            // The length is already announced, so a row that failed to arrive is still sent, as
            // zeros; st carries the failure to the sync.
            if ((st = QOVReadFromClient(ns->client, row, len, g->doubleMap)) != QOV_OK)
                memset(row, 0, static_cast<size_t>(len));
            ostrel_MPI_Bcast(row, len, t->typeChar, G, t->commWorld);
            ++rows;
            if (st != QOV_OK) {
                len = 0;
                ostrelBcastInt(&len, G);
                break;
            }
        }
        release(ns, row);
    }
    // Journals first, then the sync: the Captains send theirs in that order at the end of
    // CpnMCStates.
    if (journalsToClient(g, 0) != QOV_OK) return QOV_S_BADARG;
    const QovStatus sync = genSyncPoint(g, st);
    ostrelWriteInt(ns, sync == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return sync == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

namespace {

// Frees the inputs of method 7 and resets pointers and counts, so a second call finds nothing to
// free. The variables' texts go before their array, and monteVarCount is cleared last because the
// loop needs it.
void forgetMonteInputs(CaptainNode* c) {
    NodeState* ns = c->node;
    release(ns, c->monteText);
    release(ns, c->monteRows);
    for (int32_t k = 0; c->monteVars != nullptr && k < c->monteVarCount; ++k) release(ns, c->monteVars[k].text);
    release(ns, c->monteVars);
    c->monteText = nullptr;
    c->monteTextLength = 0;
    c->monteRows = nullptr;
    c->monteRowCount = 0;
    c->monteVars = nullptr;
    c->monteVarCount = 0;
}

}  // namespace

// The Captain's half of GeneralMCStates: it joins each broadcast even when it has no room for the
// data, and keeps the first error for the sync.
QovStatus CpnMCStates(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = ns->generalRank, n = riskFactors(ns), m = ns->options.historyRows;
    // Besides freeing an earlier model, this sets monteRowCount to 0, which serves below as the
    // index of the next row.
    forgetMonteInputs(c);
    QovStatus st = QOV_OK;
    const int32_t L = takeIntFrom(G);
    if (L <= 0) {
        st = QOV_S_BADARG;
    } else {
        // One byte more than L holds the closing NUL, which monteTextLength doesn't count.
        c->monteText = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(L) + 1));
        qovrSendRecvBcast(c->monteText, L, t->typeChar, G, -1, t->commWorld, ns->ownRank, &st);
        if (c->monteText != nullptr) {
            c->monteText[L] = 0;
            c->monteTextLength = L;
        }
        const int32_t K = takeIntFrom(G);
        if (K >= 1) {
            c->monteVars = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(K) * sizeof(NameInfo)));
            NameInfo one{};
            for (int32_t k = 0; k < K; ++k) {
                const QovStatus got = ostrel_bcastNameInfo(
                    ns->base.pool, c->monteVars != nullptr ? &c->monteVars[k] : &one, 1, G, t->commWorld, ns->ownRank);
                if (got != QOV_OK && st == QOV_OK) st = got;
            }
            if (c->monteVars == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
            // The count is K only when the array exists, so loops bounded by monteVarCount can't
            // index a null pointer.
            c->monteVarCount = c->monteVars != nullptr ? K : 0;
        }
        // Built from K and not from monteVarCount, so that the width still matches the sender's
        // rows when the names could not be stored.
        const int64_t width = static_cast<int64_t>(n) + (K > 0 ? K : 0) + 1;
        // Room for all announced rows at once: m = 100 and width 6 give 4800 bytes. With m = 0 one
        // row is allocated, though no row will fit.
        c->monteRows = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(m > 0 ? m : 1) * width * 8));
        for (;;) {
            const int32_t len = takeIntFrom(G);
            if (len == 0) break;
            const bool fits = c->monteRows != nullptr && len == 8 * width && c->monteRowCount < m;
            QovStatus moved = QOV_OK;
            // Row r lands at r * width, which keeps the rows contiguous. A row that doesn't fit is
            // still taken part in, with a null buffer, because the sender doesn't wait for
            // consent.
            qovrSendRecvBcast(fits ? c->monteRows + c->monteRowCount * width : nullptr, len, t->typeChar, G, -1,
                              t->commWorld, ns->ownRank, &moved);
            if (fits) ++c->monteRowCount;
            else if (st == QOV_OK) st = c->monteRows == nullptr ? QOV_S_NOMEM : QOV_S_BADARG;
        }
        if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
    }
    journalToGeneral(c, JNL_NODE);
    if (capSyncPoint(st) == QOV_OK) return QOV_OK;
    // A failed sync on any side leaves this Captain without a partial model.
    forgetMonteInputs(c);
    return TWVS1_CONTROLLED_STOP;
}

// Runs the simulation for method 7 and leaves its driver in c->monte, because sendMonteStates
// reads the records later and ends the driver then.
QovStatus CpnComputeMCStates(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int64_t start = t->clockMs();
    const int32_t entries = riskFactors(ns) + c->monteVarCount + 1;
    MonteVariable* table =
        static_cast<MonteVariable*>(ostrelAlloc(ns, static_cast<uint64_t>(entries) * sizeof(MonteVariable)));
    if (table == nullptr) return QOV_S_NOMEM;
    MonteSettings settings;
    monteFillSettings(c, &settings, table, entries);
    /* the model steps to the horizons' own numbers (1 .. the last); a run without horizons has one of one step */
    const int32_t H = ns->horizonDays != nullptr && ns->horizons > 0 ? ns->horizons : 1;
    double* steps = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(H) * sizeof(double)));
    if (steps == nullptr) {
        release(ns, table);
        return QOV_S_NOMEM;
    }
    for (int32_t h = 0; h < H; ++h) steps[h] = ns->horizonDays != nullptr ? ns->horizonDays[h] : 1;
    // These replace the horizons that monteFillSettings took from the node.
    settings.horizons = H;
    settings.horizonValues = steps;
    // Bit 0x8 wins over 0x20: flags of 0x28 give mode 1, 0x20 alone gives 2, neither gives 0.
    const int32_t mode = (ns->options.quietFlags & 0x8) != 0 ? 1 : (ns->options.quietFlags & 0x20) != 0 ? 2 : 0;
    QovStatus st = QOV_OK;
    /* the transformation methods' init blocks before the simulation, their term blocks and MAIN after it */
    QovrskPrivate* q = computeOf(c);
    const PricingProgram* p = ns->program;
    // rftCount may be negative, and its magnitude is the number of methods: -3 counts as 3.
    // Without a method list the count is 0 and the transformation steps are skipped.
    const int32_t rft = p != nullptr && p->rftMethods != nullptr ? (p->rftCount < 0 ? -p->rftCount : p->rftCount) : 0;
    if (rft > 0 && RFTransInit(q, rft, p->rftMethods) != QOV_OK) {
        release(ns, table);
        nodeError(ns, L"The risk factor transformation methods could not be initialized.");
        return QOV_S_BADARG;
    }
    // The chain below needs this order: the base case runs on a live driver, and the simulation
    // starts only after the base case has succeeded.
    c->monte = qovrsamontInit(c, &settings, table, c->stateRow, ns->options.marketRowWidth, c->draws, mode);
    if (c->monte == nullptr) {
        release(ns, table);
        nodeError(ns, L"Initialization of MONTE CARLO simulation failed.");
        st = QOV_S_BADARG;
    } else if ((st = qovrsamontRunBasecase(c->monte, c->stateRow)) != QOV_OK) {
        nodeError(ns, L"During MONTE CARLO simulation, base case risk factor transformations failed.");
    } else if ((st = qovrsamontRun(c->monte, c->monteRows, c->monteRowCount)) != QOV_OK) {
        nodeError(ns, L"Execution of MONTE CARLO simulation failed.");
    }
    if (st == QOV_OK && rft > 0) {
        st = RFTransTerm(q, rft, p->rftMethods);
        if (st == QOV_OK) st = ProjectGlobalMain(q);
        if (st != QOV_OK) {
            if (const int32_t code = GetProjectAbortRC(q); code != 0 && ns->taskJnl != nullptr)
                qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(269), code);
            (void)ProjectGlobalTerm(q);
            // Whichever of the closing steps failed, the caller gets this one status; a nonzero
            // abort code has gone to the task journal.
            st = 0x84BFF90Du;
        }
    }
    if (st == QOV_OK && !generic(ns) && ns->errJnl != nullptr) {
        const int64_t now = t->clockMs();
        qovlMessageToJnl(ns->errJnl, QOV_LVL_NOTE, L"Generation of %d market states at %d horizons: %.3f seconds.", 0,
                         c->dealtStates, ns->horizons, static_cast<double>(now - start) / 1000.0);
        // The next timed step counts from here, so this span isn't counted twice.
        ns->timerMark = now;
    }
    forgetMonteInputs(c);
    return st;
}

// Clearing the pointer lets this be called again, or without a simulation, with no effect.
void CapShutdownMonteStateGeneration(CaptainNode* c) {
    if (c->monte == nullptr) return;
    qovrsamontTerm(c->monte);
    c->monte = nullptr;
}
