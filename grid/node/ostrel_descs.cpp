/*
** The description steps of the grid node: the output variables (step 19),
** the variable descriptions with the mitigation and counterparty ones
** (step 5), the kept positions' descriptions (step 6) and the name-info
** list (step 17). GeneralTask and CaptainTask call the two halves of each.
*/
#include "grid/node/ostrel_internal.h"

#include <cstring>
#include "grid/distribution/qovrcpty.h"
#include "grid/distribution/qovrmit.h"
#include "grid/distribution/qovrpos.h"
#include "grid/distribution/qovrscencf.h"
#include "grid/datasets/datasets.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/query/qovrskcru.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovtwvstat.h"

using namespace ostrelnode;

/* ------------------------------------------------------------- Step 19 */

QovStatus ProcessOutVars(QOVPool* pool, NameInfo* vars, int32_t count, int32_t firstSetting, OutVarLists* out) {
    *out = OutVarLists{};
    constexpr int32_t kExcluded = 0x10000000, kStat = 0x8000000 | 0x8000, kLate = 0x4000000, kColumn = 0x21000;
    int32_t stats = 0, plain = 0, columns = 0;
    for (int32_t i = 0; i < count; ++i) {
        NameInfo& v = vars[i];
        v.attr[4] = i;
        const int32_t f = v.attr[3];
        if ((f & 0xFF) == 1) out->kindOne = 1;
        if ((f & kExcluded) != 0) continue;
        if ((f & kStat) == 0) ++plain;
        else if ((f & kColumn) != 0) ++columns;
        else ++stats;
    }
    const bool allStats = firstSetting != 0 && firstSetting < 69;
    if (allStats) {
        stats += columns;
        columns = 0;
    }
    auto take = [pool](int32_t n) {
        return n > 0 ? static_cast<NameInfo*>(qovmAllocTracker("ostrel", __LINE__, pool,
                                                               static_cast<uint64_t>(n) * sizeof(NameInfo),
                                                               static_cast<int32_t>(QOV_ALLOC_ZERO)))
                     : nullptr;
    };
    out->statVars = take(stats);
    out->plainVars = take(plain);
    out->statCols = columns > 0 ? take(stats + columns) : nullptr;
    if ((stats > 0 && out->statVars == nullptr) || (plain > 0 && out->plainVars == nullptr) ||
        (columns > 0 && out->statCols == nullptr))
        return QOV_S_NOMEM;
    auto bearing = [&](const NameInfo& v) { return (v.attr[3] & kExcluded) == 0 && (v.attr[3] & kStat) != 0; };
    for (int32_t i = 0; i < count; ++i)
        if ((vars[i].attr[3] & kExcluded) == 0 && (vars[i].attr[3] & kStat) == 0)
            out->plainVars[out->plainVarCount++] = vars[i];
    if (allStats) {
        for (int32_t pass = 0; pass < 2; ++pass)
            for (int32_t i = 0; i < count; ++i)
                if (bearing(vars[i]) && ((vars[i].attr[3] & kLate) != 0) == (pass == 1))
                    out->statVars[out->statVarCount++] = vars[i];
        return QOV_OK;
    }
    for (int32_t i = 0; i < count; ++i)
        if (bearing(vars[i]) && (vars[i].attr[3] & kColumn) == 0) out->statVars[out->statVarCount++] = vars[i];
    if (columns > 0) {
        int32_t at = 0;
        for (int32_t i = 0; i < out->statVarCount; ++i) out->statCols[at++] = out->statVars[i];
        for (int32_t i = 0; i < count; ++i)
            if (bearing(vars[i]) && (vars[i].attr[3] & kColumn) != 0) out->statCols[at++] = vars[i];
        out->statColCount = columns;
    }
    return QOV_OK;
}

namespace {

/* The 108-byte records of step 19 field by field: three names, a character, an int32, two characters. */
QovStatus readOutRecord(GeneralNode* g, OutVarLinkDesc* r) {
    QovGridChannel* ch = g->node->client;
    QovStatus st = QOV_OK;
    for (int32_t k = 0; k < 3 && st == QOV_OK; ++k) st = QOVReadFromClient(ch, r->names[k], 33, g->charMap);
    if (st == QOV_OK) st = QOVReadFromClient(ch, &r->flag99, 1, g->charMap);
    if (st == QOV_OK) st = QOVReadFromClient(ch, &r->value100, 4, g->intMap);
    if (st == QOV_OK) st = QOVReadFromClient(ch, r->flags104, 2, g->charMap);
    return st;
}

void bcastOutRecord(OutVarLinkDesc* r) {
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    for (int32_t k = 0; k < 3; ++k) ostrel_MPI_Bcast(r->names[k], 33, t->typeByte, G, t->commWorld);
    ostrel_MPI_Bcast(&r->flag99, 1, t->typeByte, G, t->commWorld);
    ostrel_MPI_Bcast(&r->value100, 1, t->typeInt32, G, t->commWorld);
    ostrel_MPI_Bcast(r->flags104, 2, t->typeByte, G, t->commWorld);
}

}  // namespace

namespace ostrelnode {

QovStatus bcastNameInfos(NodeState* ns, NameInfo* list, int32_t n) {
    GridFunctionSlots* t = ostrelTable();
    NameInfo one{};
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < n; ++i) {
        const QovStatus got = ostrel_bcastNameInfo(ns->base.pool, list != nullptr ? &list[i] : &one, 1, t->generalRank,
                                                   t->commWorld, ns->ownRank);
        if (st == QOV_OK) st = got;
    }
    return list == nullptr && n > 0 ? QOV_S_NOMEM : st;
}

QovStatus genOutVars(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t n = 0, k = 0, r = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st == QOV_OK && n < 0) st = QOV_S_BADARG;
    OutVarLists lists{};
    if (st == QOV_OK && n > 0) {
        ns->outVars = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
        NameInfo one{};
        for (int32_t i = 0; i < n && st == QOV_OK; ++i)
            st = ostrel_gridReadNameInfo(g, ns->outVars != nullptr ? &ns->outVars[i] : &one, 1);
        if (st == QOV_OK && ns->outVars == nullptr) st = QOV_S_NOMEM;
        if (st == QOV_OK) st = ostrelReadInt(g, &k);
        if (st == QOV_OK && k < 0) st = QOV_S_BADARG;
        if (st == QOV_OK && k > 0) {
            ns->outNames = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(k) * 33));
            st = QOVReadFromClient(ns->client, ns->outNames, static_cast<int64_t>(k) * 33, g->charMap);
            if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
        }
        if (st == QOV_OK) st = ostrelReadInt(g, &r);
        if (st == QOV_OK && r < 0) st = QOV_S_BADARG;
        if (st == QOV_OK && r > 0) {
            ns->outRecords =
                static_cast<OutVarLinkDesc*>(ostrelAlloc(ns, static_cast<uint64_t>(r) * sizeof(OutVarLinkDesc)));
            OutVarLinkDesc scratch{};
            for (int32_t i = 0; i < r && st == QOV_OK; ++i)
                st = readOutRecord(g, ns->outRecords != nullptr ? &ns->outRecords[i] : &scratch);
            if (st == QOV_OK && ns->outRecords == nullptr) st = QOV_S_NOMEM;
        }
        if (st == QOV_OK) {
            const int32_t first = ns->cubes != nullptr ? ns->cubes[0].firstSetting : 0;
            st = ProcessOutVars(ns->base.pool, ns->outVars, n, first, &lists);
        }
    }
    /* what the Captains take: -1 counts tell them the step failed here */
    if (st != QOV_OK) {
        n = -1;
        lists = OutVarLists{};
        k = r = 0;
    }
    ns->outVarCount = n > 0 ? n : 0;
    ns->statVars = lists.statVars;
    ns->statVarCount = lists.statVarCount;
    ns->plainVars = lists.plainVars;
    ns->plainVarCount = lists.plainVarCount;
    ns->kindOne = lists.kindOne;
    ns->derivedColCount = lists.statColCount;
    if (lists.statColCount == 0) {
        ns->statCols = lists.statVars;
        ns->statColCount = lists.statVarCount;
    } else {
        ns->statCols = lists.statCols;
        ns->statColCount = lists.statColCount + lists.statVarCount;
    }
    ns->outNameCount = k;
    ns->outRecordCount = r;
    int32_t counts[7] = {n, ns->statVarCount, ns->statColCount, ns->plainVarCount, ns->kindOne, ns->derivedColCount, k};
    for (int32_t& v : counts) ostrelBcastInt(&v, G);
    if (n > 0) {
        bcastNameInfos(ns, ns->outVars, n);
        bcastNameInfos(ns, ns->statVars, ns->statVarCount);
        bcastNameInfos(ns, ns->statCols, ns->statColCount);
        bcastNameInfos(ns, ns->plainVars, ns->plainVarCount);
    }
    if (k > 0) ostrel_MPI_Bcast(ns->outNames, static_cast<int64_t>(k) * 33, t->typeByte, G, t->commWorld);
    ostrelBcastInt(&r, G);
    for (int32_t i = 0; i < r; ++i) bcastOutRecord(&ns->outRecords[i]);
    /* the computed roll-up units */
    int32_t cru = 0;
    if (st == QOV_OK) st = ostrelReadInt(g, &cru);
    if (st == QOV_OK && cru < 0) st = QOV_S_BADARG;
    if (st != QOV_OK) cru = -1;
    ostrelBcastInt(&cru, G);
    ns->cruCount = cru > 0 ? cru : 0;
    if (cru <= 0) return st;
    ns->cruList = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(cru) * sizeof(NameInfo)));
    NameInfo one{};
    for (int32_t i = 0; i < cru; ++i) {
        NameInfo* rec = ns->cruList != nullptr ? &ns->cruList[i] : &one;
        const QovStatus rd = ostrel_gridReadNameInfo(g, rec, 1);
        if (st == QOV_OK) st = rd;
        ostrel_bcastNameInfo(ns->base.pool, rec, 1, G, t->commWorld, ns->ownRank);
    }
    if (ns->cruList == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    ns->cruBytes = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(cru)));
    const QovStatus got = relayBytes(g, ns->cruBytes, cru, g->charMap, t->typeByte);
    if (st == QOV_OK) st = ns->cruBytes == nullptr ? QOV_S_NOMEM : got;
    int32_t v = 0;
    if (st == QOV_OK) st = ostrelReadInt(g, &v);
    ostrelBcastInt(&v, G);
    qovrskSetNumCrus(ns, v);
    qovrskSetCruSize(ns, v);
    return st;
}

QovStatus cpnOutVars(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t counts[7];
    for (int32_t& v : counts) v = takeInt();
    QovStatus st = counts[0] < 0 ? QOV_S_BADARG : QOV_OK;
    ns->outVarCount = counts[0] > 0 ? counts[0] : 0;
    ns->statVarCount = counts[1];
    ns->statColCount = counts[2];
    ns->plainVarCount = counts[3];
    ns->kindOne = counts[4];
    ns->derivedColCount = counts[5];
    const int32_t k = counts[6];
    NameInfo** lists[4] = {&ns->outVars, &ns->statVars, &ns->statCols, &ns->plainVars};
    if (counts[0] > 0) {
        for (int32_t l = 0; l < 4; ++l) {
            const int32_t n = counts[l];
            *lists[l] =
                n > 0 ? static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo))) : nullptr;
            const QovStatus got = bcastNameInfos(ns, *lists[l], n);
            if (st == QOV_OK) st = got;
        }
    }
    if (k > 0) {
        ns->outNames = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(k) * 33));
        qovrSendRecvBcast(ns->outNames, static_cast<int64_t>(k) * 33, t->typeByte, G, -1, t->commWorld, ns->ownRank,
                          &st);
    }
    const int32_t r = takeInt();
    ns->outRecordCount = r > 0 ? r : 0;
    ns->outRecords =
        r > 0 ? static_cast<OutVarLinkDesc*>(ostrelAlloc(ns, static_cast<uint64_t>(r) * sizeof(OutVarLinkDesc)))
              : nullptr;
    OutVarLinkDesc one{};
    for (int32_t i = 0; i < r; ++i) bcastOutRecord(ns->outRecords != nullptr ? &ns->outRecords[i] : &one);
    if (r > 0 && ns->outRecords == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    const int32_t cru = takeInt();
    if (cru < 0 && st == QOV_OK) st = QOV_S_BADARG;
    ns->cruCount = cru > 0 ? cru : 0;
    if (cru > 0) {
        ns->cruList = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(cru) * sizeof(NameInfo)));
        const QovStatus got = bcastNameInfos(ns, ns->cruList, cru);
        if (st == QOV_OK) st = got;
        ns->cruBytes = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(cru)));
        qovrSendRecvBcast(ns->cruBytes, cru, t->typeByte, G, -1, t->commWorld, ns->ownRank, &st);
        const int32_t units = takeInt();
        qovrskSetNumCrus(ns, units);
        qovrskSetCruSize(ns, units);
    }
    if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
    return st;
}

}  // namespace ostrelnode

/* ------------------------------------------------------------- Step 5 */

namespace {

/* Blank-stripped names equal by length, then without regard to case. */
bool sameName(const char* a, int32_t alen, const char* b) {
    while (alen > 0 && (a[alen - 1] == ' ' || a[alen - 1] == 0)) --alen;
    const int32_t blen = static_cast<int32_t>(strlen(b));
    if (alen != blen) return false;
    for (int32_t i = 0; i < alen; ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        const char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

}  // namespace

namespace ostrelnode {

/*
** The counterparty descriptions of step 5 on the General: the variables of
** a counterparty row (the id field noted for dealing) and the score
** variables, each list read and broadcast with its count; a list that
** cannot be read goes out empty and fails the step.
*/
QovStatus GeneralCptyDescriptions(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    if (ns->options.cptyCount == 0) return QOV_OK;
    QovStatus st = QOV_OK;
    for (int32_t list = 0; list < 2; ++list) {
        int32_t n = 0;
        const QovStatus rd = ostrelReadInt(g, &n);
        if (rd != QOV_OK || n < 0 || n > (1 << 16)) {
            if (rd == QOV_OK) nodeError(ns, L"A list of %d counterparty descriptions cannot be taken.", n);
            st = rd != QOV_OK ? rd : QOV_S_BADARG;
            n = 0;
        }
        NameInfo* vars =
            n > 0 ? static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo))) : nullptr;
        if (n > 0 && vars == nullptr) st = QOV_S_NOMEM;
        if (vars != nullptr) {
            const QovStatus got = ostrel_gridReadNameInfo(g, vars, n);
            if (got != QOV_OK) st = got;
        }
        int32_t sent = vars != nullptr && st == QOV_OK ? n : 0;
        ostrelBcastInt(&sent, G);
        if (sent > 0) ostrel_bcastNameInfo(ns->base.pool, vars, sent, G, t->commWorld, ns->ownRank);
        if (list == 0 && sent > 0) {
            const QovStatus pv = ProcessCptyVars(ns, vars, sent);
            if (st == QOV_OK) st = pv;
        }
        ostrelFree(ns, vars);
        if (st != QOV_OK && list == 0) {
            /* the second list still goes out, empty, so that the Captains stay in step */
            int32_t none = 0;
            ostrelBcastInt(&none, G);
            break;
        }
    }
    return st;
}

}  // namespace ostrelnode

/*
** The mitigation descriptions of steps 5 and 6 on the General: the count,
** the variables and the row length, each broadcast as read; then the block
** for the rows (not in a STRESS run), the journals and the joint status.
** A list that cannot be read goes out as read so far (the Captains still
** take every broadcast) and fails the sync. A note tells where the rows
** are kept.
*/
QovStatus GeneralMitDescriptions(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    const OSTREL_OPTIONS& o = ns->options;
    if (o.mitCount == 0) return QOV_OK;
    MitStore* s = mitStoreOf(ns);
    if (s == nullptr) return QOV_S_NOMEM;
    int32_t m = 0;
    QovStatus st = ostrelReadInt(g, &m);
    if (st != QOV_OK || m < 0) {
        if (st == QOV_OK) nodeError(ns, L"The mitigation data come with %d variables.", m);
        if (st == QOV_OK) st = QOV_S_BADARG;
        m = 0;
    }
    ostrelBcastInt(&m, G);
    if (m > 0) {
        auto* vars = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(m) * sizeof(NameInfo)));
        NameInfo one{};
        for (int32_t i = 0; i < m; ++i) {
            NameInfo* r = vars != nullptr ? &vars[i] : &one;
            const QovStatus rd = st == QOV_OK ? ostrel_gridReadNameInfo(g, r, 1) : QOV_OK;
            if (rd != QOV_OK) st = rd;
            ostrel_bcastNameInfo(ns->base.pool, r, 1, G, t->commWorld, ns->ownRank);
        }
        if (vars == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
        if (st == QOV_OK) st = mitKeepVars(ns, s, vars, m);
        ostrelFree(ns, vars);
        int32_t L = 0;
        if (st == QOV_OK) st = ostrelReadInt(g, &L);
        if (st == QOV_OK && L <= 0) {
            nodeError(ns, L"A mitigation row of %d bytes cannot be taken.", L);
            st = QOV_S_BADARG;
        }
        if (st != QOV_OK) L = 0;
        ostrelBcastInt(&L, G);
        s->rowLength = L;
        if (st == QOV_OK && o.runType != OSTREL_TASK_STRESS) {
            char path[QOVTWV_CACHE_PATH_MAX] = {};
            int32_t code = 0;
            s->rowBytes = static_cast<uint64_t>(L) * static_cast<uint64_t>(o.mitCount);
            s->rows = static_cast<uint8_t*>(qovtwvAllocWithDiskCache(&ns->base, ns->base.pool, s->rowBytes, &code, path,
                                                                     0, 0, QOVTWV_CACHE_MITIGATION));
            if (s->rows == nullptr) {
                reportAllocWithDiskCacheError(code != 0 ? code : QOVTWV_CACHE_FAILED, ns->taskJnl, 2, path);
                s->rowBytes = 0;
                st = QOV_S_NOMEM;
            } else {
                s->capacity = o.mitCount;
                s->diskCached = ns->base.diskCache != 0 ? 1 : 0;
            }
        }
        if (journalsToClient(g, 0) != QOV_OK && st == QOV_OK) st = 0x803FC009u;
        const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st));
        ostrelWriteInt(ns, sum == 0 ? OSTREL_W_OK : OSTREL_W_FAILED);
        if (sum != 0) return TWVS1_CONTROLLED_STOP;
    }
    if ((o.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && !generic(ns) && o.mitCount > 0)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_NOTE,
                         ns->base.diskCache != 0
                             ? L"The disk caching feature will be used on the root node for mitigation."
                             : L"The disk caching feature will not be used on the root node for mitigation.",
                         0);
    return st;
}

/*
** The mitigation rows of step 5 on the General, after their descriptions:
** an int32 n, the rows' type map of n + 1 words, then rows (an int32 length
** and that many bytes) until a length of 0, kept one after another with
** the row length as stride and bucketed as they come when asked. A row
** longer than the row length, beyond the rows announced, or that cannot
** be bucketed is refused; the rows after it are read and dropped and the
** step fails.
*/
QovStatus GeneralReadMitRows(GeneralNode* g) {
    NodeState* ns = g->node;
    const OSTREL_OPTIONS& o = ns->options;
    MitStore* s = mitStoreOf(ns);
    if (s == nullptr) return QOV_S_NOMEM;
    constexpr int32_t kMapMax = 1 << 14;
    int32_t n = 0;
    QovStatus rd = ostrelReadInt(g, &n);
    if (rd == QOV_OK && (n < 0 || n > kMapMax)) {
        nodeError(ns, L"A mitigation row type map of %d entries cannot be taken.", n);
        return QOV_S_BADARG;
    }
    auto* map = rd == QOV_OK ? static_cast<uint32_t*>(ostrelAlloc(ns, 4 * (static_cast<uint64_t>(n) + 1))) : nullptr;
    QovStatus st = rd == QOV_OK && map == nullptr ? QOV_S_NOMEM : QOV_OK;
    if (rd == QOV_OK) {
        const QovStatus m =
            QOVReadFromClient(ns->client, map, 4 * (static_cast<int64_t>(n) + 1), map != nullptr ? g->intMap : nullptr);
        if (m != QOV_OK && m != OSTREL_S_NULLBUF) rd = m;
    }
    if (st == QOV_OK && s->bucketing != 0) {
        BuckCtx& b = s->buck;
        b.pool = ns->base.pool;
        b.journal = ns->taskJnl;
        b.netting = ns->nettingSetting;
        b.mitigants = o.mitCount;
        b.receiving = g->active;
        b.slots = ns->captains;
        b.receivingCount = ns->activeCount;
        b.exposureOffset = s->exposureOffset;
        b.exposureLength = s->exposureLength;
        b.mitigantOffset = s->mitigantOffset;
        b.mitigantLength = s->mitigantLength;
    }
    bool keeping = st == QOV_OK && map != nullptr && s->rows != nullptr;
    s->rowCount = 0;
    for (int32_t k = 0; rd == QOV_OK; ++k) {
        int32_t L = 0;
        if ((rd = ostrelReadInt(g, &L)) != QOV_OK || L <= 0) break;
        if (keeping && (L > s->rowLength || s->rowCount >= s->capacity)) {
            nodeError(ns, L"Mitigation row %d of %d bytes does not fit the %d rows of %d bytes announced.", k + 1, L,
                      s->capacity, s->rowLength);
            st = QOV_S_BADARG;
            keeping = false;
        }
        uint8_t* row =
            keeping ? s->rows + static_cast<uint64_t>(s->rowCount) * static_cast<uint64_t>(s->rowLength) : nullptr;
        const QovStatus got = QOVReadFromClient(ns->client, row, L, row != nullptr ? map : nullptr);
        if (got != QOV_OK && got != OSTREL_S_NULLBUF) {
            rd = got;
            break;
        }
        if (row == nullptr) continue;
        if (L < s->rowLength) memset(row + L, 0, static_cast<size_t>(s->rowLength - L));
        ++s->rowCount;
        if (s->bucketing != 0) {
            const QovStatus bk = bucket_mitigant(&s->buck, row, s->rowLength);
            if (bk != QOV_OK) {
                if (bk != QOV_S_NOMEM)
                    nodeError(ns, L"Mitigation row %d names no exposure and mitigant within its %d bytes.", k + 1,
                              s->rowLength);
                st = bk;
                keeping = false;
            }
        }
    }
    ostrelFree(ns, map);
    return rd != QOV_OK ? rd : st;
}

namespace {

/*
** The mitigation part of step 5 on the General: the descriptions, the
** places of the exposure (or netting-set) and mitigant ids, and (not in a
** STRESS run) the rows, bucketed as they come when the run places its
** mitigants together: a DISTRIBUTE run, distributed positions, or every
** Captain holding every state.
*/
QovStatus genMitigation(GeneralNode* g) {
    NodeState* ns = g->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovStatus st = GeneralMitDescriptions(g);
    if (st == TWVS1_CONTROLLED_STOP) return st;
    MitStore* s = mitStoreOf(ns);
    if (s == nullptr) return QOV_S_NOMEM;
    mitFindPlaces(s, mitOnNetsets(ns) ? MIT_PLACE_NETTING : MIT_PLACE_EXPOSURE);
    s->bucketing =
        o.runType == OSTREL_TASK_DISTRIBUTE || (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 || ns->allStates != 0;
    if (o.runType == OSTREL_TASK_STRESS) return st;
    const QovStatus rows = GeneralReadMitRows(g);
    return st != QOV_OK ? st : rows;
}

}  // namespace

namespace ostrelnode {

/*
** The General's description step: the mitigation descriptions and rows,
** the counterparty descriptions, the position variables, the group-by variable (a name
** over 32 characters is read and dropped), the per-variable entries and the
** output variables, then two journal relays with a sync point each; the
** program file of the base Captain is passed only when the run asks for it.
*/
QovStatus GeneralVarDescriptions(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    const OSTREL_OPTIONS& o = ns->options;
    QovStatus st = QOV_OK, mitSt = QOV_OK;
    /*
    ** Only the pricing, kept-portfolio and loaded-values runs have a Captain
    ** half of this step; any other run type fails before a description is
    ** read and before its sync points, so that no node waits for an
    ** exchange the others do not make.
    */
    const bool described = o.runType == OSTREL_TASK_PRICE || o.runType == OSTREL_TASK_STRESS ||
                           o.runType == OSTREL_TASK_DISTRIBUTE || o.runType == OSTREL_TASK_LOAD_VALUES;
    if (!described) return 0x803FC009u;
    {
        /* a refused mitigation row fails the step at its sync point; the rest of the step is read as sent */
        if (o.mitCount != 0) {
            mitSt = genMitigation(g);
            if (mitSt == TWVS1_CONTROLLED_STOP) return mitSt;
        }
        if (o.cptyCount != 0) st = GeneralCptyDescriptions(g);
        int32_t n = 0;
        if (st == QOV_OK) st = ostrelReadInt(g, &n);
        if (st == QOV_OK && n <= 0) st = QOV_S_BADARG;
        if (st == QOV_OK) {
            ns->posVars = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
            st = ns->posVars == nullptr ? QOV_S_NOMEM : ostrel_gridReadNameInfo(g, ns->posVars, n);
        }
        int32_t sent = st == QOV_OK ? n : 0;
        ostrelBcastInt(&sent, G);
        if (sent > 0) ostrel_bcastNameInfo(ns->base.pool, ns->posVars, sent, G, t->commWorld, ns->ownRank);
        ns->posVarCount = sent;
        /* the cross-classification variables among them, whose levels the positions give */
        if (o.runType != OSTREL_TASK_STRESS) {
            ns->classVars = 0;
            for (int32_t i = 0; i < sent; ++i)
                ns->classVars += (static_cast<uint32_t>(ns->posVars[i].attr[3]) & kClassVarFlag) != 0;
        }
        /* the group-by variable */
        int32_t index = -1, setting = 0, len = 0;
        char name[33] = {};
        if (st == QOV_OK && o.runType != OSTREL_TASK_STRESS) {
            st = GenLoadQovrskUtil(ns);
            if (st == QOV_OK) st = ostrelReadInt(g, &len);
            if (st == QOV_OK && len > 0) {
                const int32_t keep = len < 32 ? len : 32;
                st = QOVReadFromClient(ns->client, name, keep, g->charMap);
                if (st == QOV_OK && len > 32) {
                    st = QOVReadFromClient(ns->client, nullptr, len - 32, nullptr);
                    if (st == OSTREL_S_NULLBUF) st = QOV_OK;
                }
                for (int32_t i = 0; i < sent && index < 0; ++i)
                    if (sameName(ns->posVars[i].name, 32, name)) index = i;
            }
            if (st == QOV_OK) st = ostrelReadInt(g, &setting);
            if (len > 0 && index < 0) setting = 0;
        }
        ostrelBcastInt(&index, G);
        ostrelBcastInt(&setting, G);
        posSetGroupBy(ns, index);
        /* every Captain holds every state: the counterparties go where the positions they group go */
        if (o.cptyCount != 0 && ns->allStates != 0 && index >= 0) {
            const NameInfo& v = ns->posVars[index];
            if (sameName(v.name, 32, "COUNTERPARTYID") || sameName(v.name, 32, "CPTYID"))
                if (CptyStore* cs = cptyStoreOf(ns); cs != nullptr) cs->byCounterparty = 1;
        }
        /* one 33-character entry per position variable: the instrument types of the runs that price */
        const bool prices = o.runType != OSTREL_TASK_DISTRIBUTE && o.runType != OSTREL_TASK_LOAD_VALUES;
        int32_t entries = 0;
        if (st == QOV_OK && prices) st = ostrelReadInt(g, &entries);
        if (st == QOV_OK && prices && entries <= 0) {
            nodeError(ns, L"The run names no instrument type to price its positions with.");
            st = QOV_S_BADARG;
        }
        if (st != QOV_OK) entries = 0;
        if (prices) ostrelBcastInt(&entries, G);
        if (entries > 0) {
            char* block = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(entries) * 33));
            const QovStatus got = relayBytes(g, block, static_cast<int64_t>(entries) * 33, g->charMap, t->typeChar);
            if (st == QOV_OK) st = block == nullptr ? QOV_S_NOMEM : got;
            ostrelFree(ns, block);
        }
        /* the output variables */
        int32_t outVars = 0;
        if (st == QOV_OK) st = ostrelReadInt(g, &outVars);
        if (st != QOV_OK || outVars < 0) outVars = 0;
        ostrelBcastInt(&outVars, G);
        g->valueIdOffset = -1;
        g->valueIdLength = 0;
        if (outVars > 0) {
            NameInfo* list = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(outVars) * sizeof(NameInfo)));
            NameInfo one{};
            for (int32_t i = 0; i < outVars; ++i) {
                NameInfo* r = list != nullptr ? &list[i] : &one;
                const QovStatus rd = ostrel_gridReadNameInfo(g, r, 1);
                if (rd != QOV_OK && st == QOV_OK) st = rd;
                ostrel_bcastNameInfo(ns->base.pool, r, 1, G, t->commWorld, ns->ownRank);
                /* LOAD_VALUES: these are the value rows' columns, whose instrument name routes a row to its position */
                if (o.runType == OSTREL_TASK_LOAD_VALUES && rd == QOV_OK && g->valueIdOffset < 0 &&
                    sameName(r->name, 32, "INSTID")) {
                    g->valueIdOffset = r->attr[1];
                    g->valueIdLength = r->attr[0];
                }
            }
            if (list == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
        }
        /* the Captains take the scenario cash-flow block whatever came before: it is always relayed */
        if (o.runType == OSTREL_TASK_PRICE || o.runType == OSTREL_TASK_STRESS) {
            const QovStatus cf = GeneralReceiveSendScenCfData(g);
            if (st == QOV_OK) st = cf;
        }
        /* a DISTRIBUTE run without input methods ends its step here, without sync points */
        const bool inputs = runningInputMethods(ns, INPUT_ANY) != 0;
        if (o.runType == OSTREL_TASK_DISTRIBUTE && !inputs) {
            /* without a sync point here, a refused mitigation row fails the vote of the position stream */
            if (mitSt != QOV_OK && ns->mit != nullptr) ns->mit->readStatus = mitSt;
            return st;
        }
        /* the market-data descriptions of a run with the user's market states or input methods: -1 is only broadcast */
        if (o.userStates != 0 || inputs) {
            int32_t m = 0;
            if (st == QOV_OK) st = ostrelReadInt(g, &m);
            if (st == QOV_OK && m == 0) {
                nodeError(ns, L"The run's market states come without their market-data descriptions.");
                st = 0x803FC009u;
            }
            if (st != QOV_OK) m = 0;
            ostrelBcastInt(&m, G);
            NameInfo one{};
            for (int32_t i = 0; i < m; ++i) {
                const QovStatus rd = ostrel_gridReadNameInfo(g, &one, 1);
                if (rd != QOV_OK && st == QOV_OK) st = rd;
                ostrel_bcastNameInfo(ns->base.pool, &one, 1, G, t->commWorld, ns->ownRank);
            }
            ostrelFree(ns, one.text);
        }
    }
    if (st == QOV_OK) st = mitSt;
    /* journals, sync point and word, the program file, journals, second sync point and word */
    if (journalsToClient(g, 0) != QOV_OK && st == QOV_OK) st = QOV_S_BADARG;
    QovStatus v = genSyncPoint(g, st);
    ostrelWriteInt(ns, v == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    if (v != QOV_OK) return TWVS1_CONTROLLED_STOP;
    st = genPassFileFromCapToClient(g);
    if (journalsToClient(g, 0) != QOV_OK && st == QOV_OK) st = QOV_S_BADARG;
    v = genSyncPoint(g, st);
    ostrelWriteInt(ns, v == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return v == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

/* ---------------------------------------------------------------- Step 6 */

/*
** A run over a cube that keeps its positions hears their descriptions
** again at step 6, and so does a PORTQUERY run. The client sends them on
** the flags word's bit (byte 24), whatever the run type.
*/
bool keptPositionDescs(const NodeState* ns) {
    return ns->options.runType == OSTREL_TASK_PORTQUERY || (ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0;
}

}  // namespace ostrelnode

namespace {

/*
** One list of position descriptions from the client, broadcast: the count
** the General read (0 after a failure, so every node stops alike), then
** the records. The list and the count are kept on every node.
*/
QovStatus genPositionList(GeneralNode* g, NameInfo** list, int32_t* count, bool required) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st == QOV_OK && (n < 0 || (required && n == 0))) st = 0x803FC009u;
    NameInfo* got = nullptr;
    if (st == QOV_OK && n > 0) {
        got = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
        NameInfo one{};
        /* every record is taken off the channel, even when there is no room for it */
        for (int32_t i = 0; i < n; ++i) {
            const QovStatus rd = ostrel_gridReadNameInfo(g, got != nullptr ? &got[i] : &one, 1);
            if (st == QOV_OK) st = rd;
        }
        if (got == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    }
    int32_t sent = st == QOV_OK ? n : (required ? 0 : -1);
    ostrelBcastInt(&sent, t->generalRank);
    if (sent > 0) ostrel_bcastNameInfo(ns->base.pool, got, sent, t->generalRank, t->commWorld, ns->ownRank);
    *list = sent > 0 ? got : nullptr;
    *count = sent > 0 ? sent : 0;
    return st;
}

/* The Captain's half of genPositionList: a count of 0 where one is required, or below 0, fails. */
QovStatus cpnPositionList(CaptainNode* c, NameInfo** list, int32_t* count, bool required) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    *list = nullptr;
    *count = 0;
    int32_t n = 0;
    ostrelBcastInt(&n, t->generalRank);
    if (n < 0 || (required && n == 0)) return QOV_S_NOMEM;
    if (n == 0) return QOV_OK;
    auto* got = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
    const QovStatus st = bcastNameInfos(ns, got, n);
    if (st != QOV_OK) return st;
    *list = got;
    *count = n;
    return QOV_OK;
}

}  // namespace

namespace ostrelnode {

/* Step 6, General: the kept positions' descriptions, then the quadratic ones. */
QovStatus genKeptPositionDescs(GeneralNode* g) {
    NodeState* ns = g->node;
    QovStatus st = genPositionList(g, &ns->posVars, &ns->posVarCount, true);
    if (st != QOV_OK) return st;
    return genPositionList(g, &ns->quadVars, &ns->quadVarCount, false);
}

/*
** Step 6, Captain: the same lists, also given to the compute object, whose
** query engine reads the stored position rows through them.
*/
QovStatus cpnKeptPositionDescs(CaptainNode* c) {
    NodeState* ns = c->node;
    QovStatus st = cpnPositionList(c, &ns->posVars, &ns->posVarCount, true);
    if (st == QOV_OK) st = cpnPositionList(c, &ns->quadVars, &ns->quadVarCount, false);
    if (QovrskPrivate* q = computeOf(c); q != nullptr && st == QOV_OK) {
        q->posVars = ns->posVars;
        q->posVarCount = ns->posVarCount;
    }
    return st;
}

}  // namespace ostrelnode

/* ------------------------------------------------------------- Step 17 */

namespace {

/*
** A QUERY or PORTQUERY run has no description step: the name-info list of
** step 17 is its cross-classification variables (the cube's class
** variables, in their order), so it gives the node's class-variable count.
*/
void queryClassVars(NodeState* ns) {
    const int32_t rt = ns->options.runType;
    if (rt == OSTREL_TASK_QUERY || rt == OSTREL_TASK_PORTQUERY || rt == OSTREL_TASK_STRESS)
        ns->classVars = ns->nameInfo != nullptr ? ns->nameInfoCount : 0;
}

}  // namespace

namespace ostrelnode {

/* Step 17: the name-info list from the client, broadcast; kept on every node. */
QovStatus genNameList(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st != QOV_OK || n < 0) {
        if (st == QOV_OK) st = QOV_S_BADARG;
        n = -1;
    }
    ns->nameInfoCount = n > 0 ? n : 0;
    NameInfo* list =
        n > 0 ? static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo))) : nullptr;
    NameInfo one{};
    for (int32_t i = 0; i < n && st == QOV_OK; ++i)
        st = ostrel_gridReadNameInfo(g, list != nullptr ? &list[i] : &one, 1);
    ostrelBcastInt(&n, t->generalRank);
    bcastNameInfos(ns, list, n);
    ns->nameInfo = list;
    if (n > 0 && list == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    queryClassVars(ns);
    return st;
}

QovStatus cpnNameList(CaptainNode* c) {
    NodeState* ns = c->node;
    int32_t n = 0;
    if (cpnStepCount(&n) != QOV_OK) return QOV_S_BADARG;
    ns->nameInfoCount = n;
    NameInfo* list =
        n > 0 ? static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo))) : nullptr;
    const QovStatus st = bcastNameInfos(ns, list, n);
    ns->nameInfo = list;
    queryClassVars(ns);
    return st;
}

}  // namespace ostrelnode
