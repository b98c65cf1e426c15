/*
** The query filters: collateral positions, portfolio filter marks, level
** filters (an identity filter removes the levels beyond its mask) and the
** WHERE clause over the class variables of an addend, evaluated by the
** host's WHERE compiler on a record of the addend's class values. The
** query loop calls it before the query run.
*/
#include "grid/query/qovrskwhere.h"

#include <strings.h>

#include <cstring>

#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"
#include "qovjnl.h"
#include "skmem.h"

namespace {

/* Trailing blanks and NULs of a 32-byte name cut: its length. */
int32_t nameLength(const char* name) {
    // Only the end is cut, so blanks inside a name count: "RATING" padded to 32 bytes gives 6, and
    // an all-blank name gives 0.
    int32_t n = 32;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
    return n;
}

// The lengths are compared first, which bounds strncasecmp to bytes both names have and stops a
// prefix from matching: "ccy" equals "CCY", "CC" does not.
bool sameName(const char* a, int32_t n, const char* b, int32_t m) { return n == m && strncasecmp(a, b, static_cast<size_t>(n)) == 0; }

/* Level v of the current key of a level-key iterator (0 past its keys). */
int32_t keyLevel(const LevKey* k, int32_t v) {
    // The bounds are tested before LevKeyIterGet is reached. The 0 for a missing key is an
    // ordinary level number to the callers, unlike a negative level, which levelFiltered passes
    // over.
    if (k->cols == nullptr || v < 0 || v >= k->K || k->cursor >= k->count) return 0;
    return LevKeyIterGet(k, v);
}

/* The level filters of cube number k: its own set when it has one, else the set of all cubes. */
const LevelMask* masksOf(const QueryCubes* q, int32_t k) {
    // k is a cube number, not an index into q->cubes. A cube's own set replaces the common one
    // entirely; the two are never combined.
    if (q->cubeMasks != nullptr && k >= 0 && k < q->cubeMaskCount && q->cubeMasks[k] != nullptr) return q->cubeMasks[k];
    return q->masks;
}

/* The level filters remove the addend: a nonzero mask byte of its level, or a level beyond an identity mask. */
template <class Level>
bool levelFiltered(const QueryCubes* q, const LevelMask* masks, Level levelOf) {
    // Without masks the loop ends at once and nothing is removed. The variables are joined by OR:
    // one mask that hits is enough.
    for (int32_t v = 0; masks != nullptr && v < q->K; ++v) {
        const LevelMask& m = masks[v];
        if (m.bytes == nullptr) continue;
        const int32_t level = levelOf(v);
        // A negative level says nothing about this variable, so the decision is left to the other
        // masks.
        if (level < 0) continue;
        // With length 1 and bytes {1}, level 0 is removed either way, while level 2 lies beyond
        // the mask and is removed only when identity is set. Any nonzero byte removes here, so a
        // byte of 2 does too, although CountLevelRows only counts such a row as unselected.
        if (level < m.length ? m.bytes[level] != 0 : m.identity != 0) return true;
    }
    return false;
}

/*
** The filters walk a cube's position rows when the node prices stresses,
** and in a portfolio query, which keeps its class levels by position
** only; else its value rows.
*/
int32_t walksPositions(const QueryCubes* q, const CubeQueryCtx& c) {
    // Stress pricing decides before the query kind is looked at. A portfolio query without
    // position rows falls back to the value rows. ProcessFilters sizes the level array by this
    // answer and walks by it again, so both uses must agree.
    if (q->pricesStresses != 0) return 1;
    return q->options != nullptr && q->options->runType == OSTREL_TASK_PORTQUERY && c.positionRows != nullptr ? 1 : 0;
}

void journalStatus(QOVJournal* j, QovStatus st) {
    if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, st);
}

}  // namespace

int32_t ProcessFilters(QueryCubes* q, QOVPool* pool, int32_t cube) {
    if (q == nullptr || pool == nullptr) return -1;
    /* the filters changed: rows counted per level before count again, also after a failure below */
    qovrskccResetVisibleCCLevels(q->ccvars);
    // This loop prepares the arrays of every cube, even when cube picks a single one, before any
    // addend is judged.
    for (int32_t j = 0; j < q->cubeCount; ++j) {
        CubeQueryCtx& c = q->cubes[j];
        const int32_t positions = walksPositions(q, c);
        const int32_t n = qovrrcGetNumRows(positions != 0 ? c.positionRows : c.values);
        /* the instruments of a base-cell cube that keeps them start every query unclassified */
        const int32_t m = positions == 0 && c.values != nullptr && c.values->dataKind == RC_BASECELLS &&
                                  qovrskccGetBcInstIdIdx(q->ccvars, c.cubeNumber) >= 0
                              ? static_cast<int32_t>(qovrrcGetNumRowsBCellOpt(c.values))
                              : 0;
        if (m > 0 && (c.instLevels == nullptr || c.instLevelCount < m)) {
            c.instLevels = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(m) * 4, QOV_ALLOC_ZERO));
            if (c.instLevels == nullptr) return -1;
            c.instLevelCount = m;
        } else if (m > 0) {
            // The whole kept array is cleared, not just the first m entries, because it may be
            // longer than this query needs.
            memset(c.instLevels, 0, static_cast<size_t>(c.instLevelCount) * 4);
        }
        // A large enough array is reused without clearing, since the walk below writes a level for
        // each addend of the chosen cubes. A cube that is not chosen keeps the levels of an
        // earlier pass.
        if (c.posLevels != nullptr && c.levelCount >= n) continue;
        // At least one element is asked for, so a cube without rows still gets an array and a null
        // result means only that the allocation failed.
        c.posLevels = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(n > 0 ? n : 1) * 4, QOV_ALLOC_ZERO));
        if (c.posLevels == nullptr) return -1;
        c.levelCount = n;
    }
    if (q->passCounts == nullptr) return -1;
    // The counts are zeroed in a loop of their own because cubes may share an activePos. Zeroing
    // inside the walk would drop what an earlier cube had added to the same slot. Slots of cubes
    // not chosen keep their counts.
    for (int32_t j = 0; j < q->cubeCount; ++j) {
        const CubeQueryCtx& c = q->cubes[j];
        if ((cube == -1 || c.cubeNumber == cube) && c.activePos >= 0 && c.activePos < q->activeCubes) q->passCounts[c.activePos] = 0;
    }
    int32_t total = 0;
    for (int32_t j = 0; j < q->cubeCount; ++j) {
        CubeQueryCtx& c = q->cubes[j];
        if ((cube != -1 && c.cubeNumber != cube) || c.activePos < 0 || c.activePos >= q->activeCubes) continue;
        AddendIter it{};
        it.thread = q->thread;
        int32_t count = 0;
        /* a node pricing stresses sums its position rows, not the cube's stored price rows */
        if (addendIterInit(q, &c, &it, &count, walksPositions(q, c)) != QOV_OK) return -1;
        const bool cells = isAddendBaseCell(&it) != 0;
        const LevelMask* masks = masksOf(q, c.cubeNumber);
        // The iterator must advance with a, as a also indexes the portfolio marks of the position
        // being judged.
        for (int32_t a = 0; a < count; ++a, addendIterNext(&it)) {
            int32_t level = SUBPORT_NOT_IN_QUERY;
            // The tests run until one removes the addend, with the clause last because it has to
            // fill a record first. The portfolio marks are indexed by position, so they are not
            // read for base cells nor at or beyond c.positions.
            if (addendGetCollateralFlag(&it) != 0 ||
                (!cells && c.filterMarks != nullptr && a < c.positions && c.filterMarks[a] != 0) ||
                levelFiltered(q, masks, [&it](int32_t v) { return addendGetLevKey(&it, v); }) ||
                ApplyWhereClause2(q, &it) == 0)
                level = SUBPORT_FILTERED;
            // The level is stored before addendGetSubportCount is asked for the addend's share of
            // the pass count.
            addendSetSubportLev(&it, level, 1);
            q->passCounts[c.activePos] += addendGetSubportCount(&it);
        }
        addendReleaseIter(&it);
    }
    for (int32_t j = 0; j < q->activeCubes; ++j) total += q->passCounts[j];
    if (cube == -1) return total;
    // A number that no active cube carries gives 0, which callers can tell from the -1 of a
    // failure.
    for (int32_t j = 0; j < q->cubeCount; ++j)
        if (q->cubes[j].cubeNumber == cube && q->cubes[j].activePos >= 0) return q->passCounts[q->cubes[j].activePos];
    return 0;
}

// This only adds to the nodes' counts and clears none, so counting twice over the same nodes
// without a reset would double them. Collateral flags and portfolio marks are not looked at: such
// rows count like the others.
QovStatus CountLevelRows(const QueryCubes* q, CCVarLevels* s, int32_t v, int32_t cube) {
    if (q == nullptr || s == nullptr || v < 0 || v >= q->K || v >= s->K) return QOV_S_BADARG;
    const CCVarEntry& e = s->v[v];
    for (int32_t j = 0; j < q->cubeCount; ++j) {
        CubeQueryCtx& c = q->cubes[j];
        if (cube != -1 && c.cubeNumber != cube) continue;
        AddendIter it{};
        it.thread = q->thread;
        int32_t count = 0;
        if (const QovStatus st = addendIterInit(q, &c, &it, &count, walksPositions(q, c)); st != QOV_OK) return st;
        const LevelMask* masks = masksOf(q, c.cubeNumber);
        for (int32_t a = 0; a < count; ++a, addendIterNext(&it)) {
            /* the first level filter that holds the addend's level decides: bit 1 leaves it out, bit 2 unselected */
            int32_t flag = 0;
            // A zero byte does not end the search; the first nonzero flag does. With a 2 for
            // variable 0 and a 1 for variable 1 the addend is counted unselected, and the second
            // mask is never read.
            for (int32_t k = 0; masks != nullptr && k < q->K && flag == 0; ++k) {
                const LevelMask& m = masks[k];
                const int32_t level = m.bytes != nullptr ? addendGetLevKey(&it, k) : -1;
                if (level < 0) continue;
                // Only the two low bits matter. A byte of 3 carries both, and the test of bit 1
                // below then leaves the addend out.
                if (level < m.length) flag = m.bytes[level] & 3;
                else if (m.identity != 0) flag = 1;
            }
            if ((flag & 1) != 0) continue;
            const int32_t level = addendGetLevKey(&it, v);
            // A level without a node in the index has nowhere to be counted, so the addend is
            // passed over.
            if (level < 0 || level >= e.levels || e.index == nullptr) continue;
            CCLevelNode* n = e.index[level];
            ++n->rows;
            // The row is already counted at this point. The clause runs only for addends that no
            // mask has unselected, and it can only withhold the selected count.
            if (flag == 0 && ApplyWhereClause2(q, &it) != 0) ++n->selected;
        }
        addendReleaseIter(&it);
    }
    return QOV_OK;
}

// The WHERE compiler calls this with the QueryCubes that SetWhereClause handed to create as ctx.
// Besides answering, it records which variables the clause reads.
int32_t resolve_where_var(void* ctx, const char* name, int32_t len, QovcmpewhVar* out) {
    const auto* q = static_cast<const QueryCubes*>(ctx);
    const CCVarLevels* s = q != nullptr ? q->ccvars : nullptr;
    if (s == nullptr || q->where == nullptr || name == nullptr || out == nullptr) return -1;
    for (int32_t i = 0; i < s->K && i < q->K; ++i) {
        if (!sameName(s->vars[i].name, nameLength(s->vars[i].name), name, len)) continue;
        // CreateKeyLevsForWhere and whereOnLevels act only on marked variables. Without this mark
        // the clause would read a field of the record that no addend fills.
        q->where->used[i] = 1;
        *out = QovcmpewhVar{q->where->offsets[i], s->v[i].width, s->v[i].numeric != 0 ? QOVCMPEWH_NUMERIC : QOVCMPEWH_CHAR};
        return 0;
    }
    return -1;
}

QovStatus SetWhereClause(QueryCubes* q, QOVPool* pool, QOVJournal* journal, const char* text, int32_t encoding) {
    if (q == nullptr || pool == nullptr) return 0x803FC009u;
    qovrskccResetVisibleCCLevels(q->ccvars);
    if (text == nullptr) {
        CleanWhereClause(q, pool);
        return QOV_OK;
    }
    const CCVarLevels* s = q->ccvars;
    // The smaller of the two variable counts is used, so neither the level table nor the query's
    // level key is overrun; it is 0 without class variables.
    const int32_t K = s != nullptr && s->K < q->K ? s->K : (s != nullptr ? q->K : 0);
    WhereCtx* w = q->where;
    // A later clause reuses the context with its record and offsets, so the number and widths of
    // the class variables must still be those the record was laid out for. The used marks are
    // cleared, as the new clause may name other variables.
    if (w != nullptr) {
        if (w->expr != nullptr) w->ext->destroyExpr(w->ext, w->expr);
        w->expr = nullptr;
        memset(w->used, 0, static_cast<size_t>(K > 0 ? K : 1));
    } else {
        w = static_cast<WhereCtx*>(pool->alloc(pool, sizeof(WhereCtx), QOV_ALLOC_ZERO));
        if (w == nullptr) return QOV_S_NOMEM;
        // The context is not yet attached to the query while the compiler is loaded, so a failure
        // here has only w to give back.
        w->ext = reinterpret_cast<QovcmpewhExt*>(q->host->qovExtensionLoad(q->host, L"qovcmpewh", 9, journal, nullptr));
        if (w->ext == nullptr) {
            pool->free(pool, w);
            return static_cast<QovStatus>(-1);
        }
        // Attached before the arrays are made, because CleanWhereClause finds the context through
        // q->where when one of the allocations below fails.
        q->where = w;
        const uint64_t k = static_cast<uint64_t>(K > 0 ? K : 1);
        w->used = static_cast<uint8_t*>(pool->alloc(pool, k, QOV_ALLOC_ZERO));
        w->offsets = static_cast<int32_t*>(pool->alloc(pool, k * 4, QOV_ALLOC_ZERO));
        if (w->used == nullptr || w->offsets == nullptr) {
            CleanWhereClause(q, pool);
            return QOV_S_NOMEM;
        }
        int64_t at = 0;
        // Each field starts on a multiple of 8. Widths 8 and 3 give offsets 0 and 8, and (8 + 3 +
        // 7) & ~7 = 16 is the record size.
        for (int32_t i = 0; i < K; ++i) {
            w->offsets[i] = static_cast<int32_t>(at);
            at = (at + s->v[i].width + 7) & ~int64_t{7};
            w->recordSize = at;
        }
        w->record = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(w->recordSize > 0 ? w->recordSize : 8), QOV_ALLOC_ZERO));
        if (w->record == nullptr) {
            CleanWhereClause(q, pool);
            return QOV_S_NOMEM;
        }
        w->encoding = encoding;
    }
    w->status = 0;
    w->expr = w->ext->create(w->ext, journal, 1, resolve_where_var, q, encoding);
    if (w->expr == nullptr) {
        journalStatus(journal, TWVS1_CCWHERE_NOMEM);
        w->status = -1;
        return static_cast<QovStatus>(-1);
    }
    // Character variables are declared before the text is parsed. Numeric ones are not declared
    // here; their type reaches the compiler through resolve_where_var.
    for (int32_t i = 0; i < K; ++i)
        if (s->v[i].numeric == 0)
            w->expr->decl->declare(w->expr, s->vars[i].name, nameLength(s->vars[i].name), QOVCMPEWH_DECL_CHAR,
                                   QOVCMPEWH_DECL_VARIABLE);
    int32_t st = w->expr->parse(w->expr, text, static_cast<int32_t>(strlen(text)), 0);
    // The failed expression stays in the context until the next clause or CleanWhereClause
    // destroys it. The nonzero status keeps whereOnLevels from evaluating it.
    if (st != 0) {
        journalStatus(journal, TWVS1_CCWHERE_PARSE);
        w->status = st;
        return static_cast<QovStatus>(st);
    }
    st = w->expr->prepare(w->expr);
    if (st != 0) {
        journalStatus(journal, TWVS1_CCWHERE_RESOLVE);
        w->status = st;
        return static_cast<QovStatus>(st);
    }
    // This comes last because the used marks it reads are set while the compiler resolves the
    // names.
    return CreateKeyLevsForWhere(q);
}

QovStatus CreateKeyLevsForWhere(QueryCubes* q) {
    const WhereCtx* w = q != nullptr ? q->where : nullptr;
    QovrskPrivate* c = q != nullptr ? q->compute : nullptr;
    const CCVarLevels* s = q != nullptr ? q->ccvars : nullptr;
    if (w == nullptr || w->used == nullptr || s == nullptr || c == nullptr || c->cubes == nullptr ||
        c->ccvars == nullptr)
        return QOV_OK;
    /* a schema class variable's keys follow from its key variable's */
    for (int32_t i = 0; i < s->K && i < q->K; ++i) {
        if (w->used[i] == 0) continue;
        /* a variable whose keys cannot be made reads as its levels allow; only running out of memory fails */
        if (qovrskccCreateLevelKeysForCCVarNum(c, i) == QOV_S_NOMEM) return QOV_S_NOMEM;
    }
    return QOV_OK;
}

namespace {

/* The clause on the record of the class values of the levels levelOf gives. */
template <class Level>
int32_t whereOnLevels(const QueryCubes* q, Level levelOf) {
    const WhereCtx* w = q != nullptr ? q->where : nullptr;
    // No clause keeps everything, but a clause that failed to compile removes everything, so a bad
    // text cannot pass for an unfiltered query.
    if (w == nullptr) return 1;
    if (w->status != 0 || w->expr == nullptr) return 0;
    const CCVarLevels* s = q->ccvars;
    for (int32_t i = 0; s != nullptr && i < s->K && i < q->K; ++i) {
        // Fields the clause does not read are left as they are, which spares the lookup of their
        // values.
        if (w->used[i] == 0) continue;
        const CCVarEntry& e = s->v[i];
        // The record belongs to the shared context and is overwritten for every addend although q
        // is const, so evaluations of the same clause must not overlap.
        uint8_t* to = w->record + w->offsets[i];
        const int32_t level = levelOf(i);
        const uint8_t* value = level >= 0 ? qovrskccInt2Key(s, i, level) : nullptr;
        if (value != nullptr) {
            memcpy(to, value, static_cast<size_t>(e.width));
        } else if (e.numeric != 0) {
            // A numeric variable without a value is given the special missing value ._ as an
            // 8-byte double.
            const double m = skMissVal('_');
            memcpy(to, &m, 8);
        } else {
            // A character variable without a value reads as a plus sign followed by blanks; at
            // width 3 that is "+  ".
            memset(to, ' ', static_cast<size_t>(e.width));
            to[0] = '+';
        }
    }
    // Only the low byte of the result counts as the truth value, and the answer is brought to 0 or
    // 1.
    return (w->expr->evaluate(w->expr, w->record, 0) & 0xFF) != 0 ? 1 : 0;
}

}  // namespace

// The variable number of the clause doubles as the column of the addend's level key, so both must
// list the class variables in the same order.
int32_t ApplyWhereClause2(const QueryCubes* q, const AddendIter* it) {
    return whereOnLevels(q, [it](int32_t v) { return addendGetLevKey(it, v); });
}

int32_t ApplyWhereClause(const QueryCubes* q, const LevKey* keys) {
    return whereOnLevels(q, [keys](int32_t v) { return keyLevel(keys, v); });
}

int32_t ProcessDetailFilters(QueryCubes* q, QOVPool* pool) {
    if (q == nullptr || pool == nullptr) return -1;
    // All marks are made before the first row is judged, so running out of memory here leaves the
    // existing marks untouched.
    for (int32_t j = 0; j < q->cubeCount; ++j) {
        CubeQueryCtx& c = q->cubes[j];
        const int32_t n = qovrrcGetNumRows(c.positionRows);
        if (c.detailMarks != nullptr || n <= 0) continue;
        c.detailMarks = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(n) * 4, QOV_ALLOC_ZERO));
        if (c.detailMarks == nullptr) return -1;
    }
    int32_t kept = 0;
    // The row iterators come from the thread's pool, while the marks come from the pool passed in
    // and outlive this call.
    QOVPool* walkers = q->thread != nullptr ? q->thread->pool : nullptr;
    for (int32_t j = 0; j < q->cubeCount; ++j) {
        CubeQueryCtx& c = q->cubes[j];
        const int32_t n = qovrrcGetNumRows(c.positionRows);
        if (n <= 0) continue;
        LevKey keys{};
        // The key iterator and the row iterator advance in step: key r must describe position r,
        // or rows would be judged by another row's levels.
        LevKeyIterInit(&keys, q->K, q->K, nullptr, c.levKeys, 0);
        RowIter* rows = nullptr;
        int32_t end = 1;
        if (qovrrcInitRowIter(c.positionRows, walkers, -2, &end, &rows) != QOV_OK || rows == nullptr) return -1;
        for (int32_t r = 0; r < n && end == 0; ++r) {
            int32_t mark = -1;
            // The removing tests come before the details filter, so a row hit by both gets -2 and
            // not -3. Only the common masks are used here, not a cube's own set.
            if (qovrriGetCollateralFlag(rows) != 0 || (c.filterMarks != nullptr && r < c.positions && c.filterMarks[r] != 0) ||
                levelFiltered(q, q->masks, [&keys](int32_t v) { return keyLevel(&keys, v); }) || ApplyWhereClause(q, &keys) == 0)
                mark = -2;
            else if (c.detailFilter != nullptr && r < c.positions && c.detailFilter[r] != 0)
                mark = -3;
            else
                ++kept;
            c.detailMarks[r] = mark;
            LevKeyIterNext(&keys);
            if (qovrriIncrementRowIter(rows, &end) != QOV_OK) break;
        }
        qovrrcReleaseRowIter(&rows);
    }
    return kept;
}

void CleanWhereClause(QueryCubes* q, QOVPool* pool) {
    if (q == nullptr || q->where == nullptr) return;
    WhereCtx* w = q->where;
    // The expression goes before the extension that destroys it, and the context goes last because
    // the other pointers are read from it. Clearing q->where makes a second call do nothing.
    if (w->expr != nullptr) w->ext->destroyExpr(w->ext, w->expr);
    if (w->ext != nullptr) w->ext->base.release(&w->ext->base);
    pool->free(pool, w->used);
    pool->free(pool, w->record);
    pool->free(pool, w->offsets);
    pool->free(pool, w);
    q->where = nullptr;
}
