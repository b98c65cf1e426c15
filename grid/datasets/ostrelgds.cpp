/*
** General side of the data sets: every node's host name to the client at
** a grid start, the client's data-set requests read and broadcast, the
** columns of each requested output type taken over from the lead Captain,
** and each output instance relayed from the Captains to the client as one
** stream; and the run's stored cubes opened at the start, with the plan of
** which Captain maps which part. Called by the General's main, its
** data-set steps and the position step.
*/
#include "grid/datasets/datasets.h"

#include <cstring>
#include <vector>

#include "grid/cube/qovrhadoop.h"
#include "qovjnl.h"

namespace {

constexpr int32_t kTextMax = 32;       /* leg names and the cash-flow scenario name */
constexpr int32_t kListedMax = 1 << 16; /* instances one request may list */

/*
** Read count values of 4 or 8 bytes from the client through map and
** broadcast them in one piece; when they cannot be held they are read and
** dropped, the Captains are told a count of 0, and 0x803FC002 is given.
*/
QovStatus relayList(GeneralNode* g, int32_t count, int32_t size, const uint32_t* map, QovGridHandle type) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = count > 0 ? count : 0;
    const int64_t bytes = static_cast<int64_t>(n) * size;
    void* block = n > 0 ? ostrelAlloc(ns, static_cast<uint64_t>(bytes)) : nullptr;
    QovStatus st = QOV_OK;
    if (n > 0 && block == nullptr) {
        QOVReadFromClient(ns->client, nullptr, bytes, nullptr);
        st = QOV_S_NOMEM;
        n = 0;
    }
    ostrelBcastInt(&n, t->generalRank);
    if (n > 0) {
        const QovStatus rd = QOVReadFromClient(ns->client, block, bytes, map);
        if (rd != QOV_OK) st = rd;
        ostrel_MPI_Bcast(block, n, type, t->generalRank, t->commWorld);
    }
    ostrelFree(ns, block);
    return st;
}

QovStatus relayInts(GeneralNode* g, int32_t count) { return relayList(g, count, 4, g->intMap, ostrelTable()->typeInt32); }
QovStatus relayDoubles(GeneralNode* g, int32_t count) {
    return relayList(g, count, 8, g->doubleMap, ostrelTable()->typeDouble);
}

/*
** A counted text of the request: its length broadcast, then its
** characters. A text longer than 32 characters is outside the format: it
** is read and dropped, the Captains are told length 0, and the requests
** fail with 0x803FC009.
*/
QovStatus relayText(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    char text[kTextMax + 1] = {};
    if (n > kTextMax) {
        QOVReadFromClient(ns->client, nullptr, n, nullptr);
        nodeError(ns, L"A name of %d characters in the data-set requests is longer than %d characters.", n, kTextMax);
        n = 0;
        st = 0x803FC009u;
    }
    if (n < 0) n = 0;
    ostrelBcastInt(&n, t->generalRank);
    if (n > 0) {
        const QovStatus rd = QOVReadFromClient(ns->client, text, n, g->charMap);
        if (rd != QOV_OK && st == QOV_OK) st = rd;
        ostrel_MPI_Bcast(text, n, t->typeChar, t->generalRank, t->commWorld);
    }
    return st;
}

/*
** Take over one type's columns from the lead Captain (group count, each
** group's descriptors, the line length), vote with every node, then the
** relay buffer of a client instance. 0, or 0x84BFF90E.
*/
QovStatus GenSyncDSVars(GeneralNode* g, int32_t type, int32_t index) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    DSInstance* d = QovDSInstance(ctl, type, index);
    if (!QovDSTypeIsActive(ctl, type, index) || d->synced != 0) return QOV_OK;
    int32_t K = 0;
    ostrelRecvInt(&K, ns->leadCaptain);
    QovStatus st = K >= 0 ? QOV_OK : QOV_S_BADARG;
    if (K > 0) {
        d->groups = static_cast<DSColumnGroup*>(ostrelAlloc(ns, sizeof(DSColumnGroup) * static_cast<uint64_t>(K)));
        if (d->groups == nullptr) st = QOV_S_NOMEM;
        d->groupCount = d->groups != nullptr ? K : 0;
    }
    for (int32_t k = 0; k < K; ++k) {
        int32_t n = 0;
        ostrelRecvInt(&n, ns->leadCaptain);
        const int64_t bytes = static_cast<int64_t>(n > 0 ? n : 0) * static_cast<int64_t>(sizeof(OSTREL_DS_COLUMN));
        auto* cols = bytes > 0 && d->groups != nullptr ? static_cast<OSTREL_DS_COLUMN*>(ostrelAlloc(ns, static_cast<uint64_t>(bytes))) : nullptr;
        QovStatus moved = QOV_OK;
        qovrSendRecvBcast(cols, bytes, t->typeChar, ns->leadCaptain, ns->ownRank, t->commWorld, ns->ownRank, &moved);
        if (bytes > 0 && cols == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
        if (d->groups != nullptr) d->groups[k] = DSColumnGroup{cols != nullptr ? n : 0, cols};
    }
    int64_t line = 0;
    ostrel_MPI_Recv(&line, 8, t->typeChar, ns->leadCaptain, 0, t->commWorld, nullptr);
    d->lineLength = line;
    if (ostrelCapAndGenSync(ns->ownRank, st == QOV_OK ? 0 : 1) != 0) return TWVS1_CONTROLLED_STOP;
    d->synced = 1;
    return QovDSTypeSetVars(ctl, type, index, d->kind == 2 ? 3 : 0) == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

/*
** The instance's columns and lines to the client: M, the descriptors, L,
** every Captain's blocks in rank order, 0. A block larger than the relay
** buffer grows it; a block that cannot be held still moves whole and goes
** on as zeros, and the relay reports the failure (the outcome word 8807).
*/
QovStatus GenSyncDSDataToClient(GeneralNode* g, DSInstance* d) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    if (d->kind != 2) return QOV_OK;
    int32_t M = 0;
    for (int32_t k = 0; k < d->groupCount; ++k) M += d->groups[k].count;
    ostrelWriteInt(ns, M);
    for (int32_t k = 0; k < d->groupCount; ++k)
        if (d->groups[k].count > 0)
            QOVWriteToClient(ns->client, d->groups[k].columns,
                             static_cast<int64_t>(d->groups[k].count) * static_cast<int64_t>(sizeof(OSTREL_DS_COLUMN)));
    ostrelWriteInt(ns, static_cast<int32_t>(d->lineLength));
    DSOutBuffer* o = d->out;
    QovStatus st = o != nullptr ? QOV_OK : QOV_S_NOMEM;
    for (int32_t i = 0; i < ns->captains; ++i) {
        for (;;) {
            int32_t B = 0;
            ostrelRecvInt(&B, i);
            if (B <= 0) break;
            if (o != nullptr && B > o->size) {
                ostrelFree(ns, o->buffer);
                o->buffer = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(B)));
                o->size = o->buffer != nullptr ? B : 0;
            }
            uint8_t* into = o != nullptr && o->buffer != nullptr ? o->buffer : nullptr;
            QovStatus moved = QOV_OK;
            qovrSendRecvBcast(into, B, t->typeChar, i, ns->ownRank, t->commWorld, ns->ownRank, &moved);
            ostrelWriteInt(ns, B);
            if (into != nullptr && moved == QOV_OK) {
                QOVWriteToClient(ns->client, into, B);
                continue;
            }
            st = into == nullptr ? QOV_S_NOMEM : moved;
            static const uint8_t kZeros[4096] = {};
            for (int64_t left = B; left > 0; left -= static_cast<int64_t>(sizeof kZeros))
                QOVWriteToClient(ns->client, kZeros, left < static_cast<int64_t>(sizeof kZeros) ? left : sizeof kZeros);
        }
    }
    ostrelWriteInt(ns, 0);
    return st;
}

}  // namespace

QovStatus GenReceiveDSReqs(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    DSController* ctl = QovDSCtrlOf(ns);
    QovStatus result = ctl != nullptr ? QOV_OK : QOV_S_NOMEM;
    if (ctl != nullptr) ctl->general = g;
    int32_t R = 0;
    if (ostrelReadInt(g, &R) != QOV_OK || R < 0) {
        R = 0;
        result = 0x803FC009u;
    }
    ostrelBcastInt(&R, G);
    for (int32_t r = 0; r < R; ++r) {
        int32_t v[5] = {};
        for (int32_t& x : v)
            if (ostrelReadInt(g, &x) != QOV_OK) result = 0x803FC009u;
        const int32_t kind = v[0], type = v[1], flag = v[2], hasList = v[3];
        int32_t count = v[4];
        int32_t pairs = hasList != 0 && count > 0 ? count : 0;
        int32_t sent[5] = {kind == 2 ? 3 : kind, type, flag, hasList, count};
        for (int32_t& x : sent) ostrelBcastInt(&x, G);
        /* the listed instances as the General activates them; the Captains hear kind 3 for the client's */
        std::vector<int32_t> listed;
        if (pairs <= kListedMax) listed.reserve(2 * static_cast<size_t>(pairs));
        for (int32_t k = 0; k < pairs; ++k) {
            int32_t pair[2] = {};
            ostrelReadInt(g, &pair[0]);
            ostrelReadInt(g, &pair[1]);
            if (pairs <= kListedMax) listed.insert(listed.end(), {pair[0], pair[1]});
            if (pair[0] == 2) pair[0] = 3;
            ostrelBcastInt(&pair[0], G);
            ostrelBcastInt(&pair[1], G);
        }
        QovStatus st = QOV_OK;
        if (pairs > kListedMax) {
            st = 0x803FC009u;
        } else if (ctl != nullptr) {
            st = QovDSTypeSetActive(ctl, type, kind, flag, hasList, count, listed.empty() ? nullptr : listed.data());
        }
        if (st != QOV_OK && result == QOV_OK) result = st;
    }
    int32_t n = 0;
    ostrelReadInt(g, &n);
    QovStatus st = relayInts(g, n);                     /* the class-variable index list */
    if (st != QOV_OK && result == QOV_OK) result = st;
    ostrelReadInt(g, &n);
    st = relayDoubles(g, n);                            /* the position-number list */
    if (st != QOV_OK && result == QOV_OK) result = st;
    int32_t legs = 0;
    ostrelReadInt(g, &legs);
    if (legs < 0) legs = 0;
    ostrelBcastInt(&legs, G);
    for (int32_t i = 0; i < legs; ++i)
        if ((st = relayText(g)) != QOV_OK && result == QOV_OK) result = st;
    for (int32_t i = 0; i < 2; ++i) {
        double d = 0;
        QOVReadFromClient(ns->client, &d, 8, g->doubleMap);
        ostrel_MPI_Bcast(&d, 1, t->typeDouble, G, t->commWorld);
    }
    if ((st = relayText(g)) != QOV_OK && result == QOV_OK) result = st;   /* the cash-flow scenario name */
    ostrelReadInt(g, &n);
    if ((st = relayInts(g, n)) != QOV_OK && result == QOV_OK) result = st;   /* the cash-flow horizons */
    int32_t flag = 0;
    ostrelReadInt(g, &flag);
    ostrelBcastInt(&flag, G);
    return result;
}

QovStatus GenInitDSReqs(GeneralNode* g, int32_t all, int32_t onlyObjMsg) {
    NodeState* ns = g->node;
    if (GenSyncDSVars(g, OSTREL_DS_OBJMSGDS, 0) != QOV_OK) return TWVS1_CONTROLLED_STOP;
    if (onlyObjMsg != 0) return QOV_OK;
    /* CASHFLOW has its lines in a PRICE or STRESS run, ALLMIT in a PRICE, LOAD_VALUES or STRESS run, as on the Captains */
    const int32_t run = ns->options.runType;
    const QovStatus cf = run == OSTREL_TASK_PRICE || run == OSTREL_TASK_STRESS
                             ? GenSyncDSVars(g, OSTREL_DS_CASHFLOW, 0)
                             : QovDSRefuseForRun(ns, OSTREL_DS_CASHFLOW);
    if (cf != QOV_OK) return TWVS1_CONTROLLED_STOP;
    const bool mitLines = run == OSTREL_TASK_PRICE || run == OSTREL_TASK_LOAD_VALUES || run == OSTREL_TASK_STRESS;
    const QovStatus mit = mitLines ? GenSyncDSVars(g, OSTREL_DS_ALLMIT, 0) : QovDSRefuseForRun(ns, OSTREL_DS_ALLMIT);
    if (mit != QOV_OK) return TWVS1_CONTROLLED_STOP;
    for (int32_t type : {OSTREL_DS_INSTVALS, OSTREL_DS_ALLPRICE})
        if (GenSyncDSVars(g, type, 0) != QOV_OK) return TWVS1_CONTROLLED_STOP;
    /* the query types, agreed in the Captains' order */
    if (all != 0 && GenSyncDSVars(g, OSTREL_DS_SCENTRANS, 0) != QOV_OK) return TWVS1_CONTROLLED_STOP;
    if (all != 0 && GenSyncDSVars(g, OSTREL_DS_SIMVAL2, 0) != QOV_OK) return TWVS1_CONTROLLED_STOP;
    return QOV_OK;
}

QovStatus GenReleaseDSVars(GeneralNode* g, int32_t type, int32_t index) {
    DSController* ctl =
        g != nullptr && g->node != nullptr ? static_cast<DSController*>(g->node->dsController) : nullptr;
    DSInstance* d = QovDSInstance(ctl, type, index);
    if (d == nullptr) return QOV_OK;
    QOVPool* pool = ctl->pool;
    for (int32_t k = 0; d->groups != nullptr && k < d->groupCount; ++k)
        if (d->groups[k].columns != nullptr) pool->free(pool, d->groups[k].columns);
    if (d->groups != nullptr) pool->free(pool, d->groups);
    d->groups = nullptr;
    d->groupCount = 0;
    return QOV_OK;
}

QovStatus GenSyncDSTypeFromCap(GeneralNode* g, int32_t type, int32_t index) {
    NodeState* ns = g->node;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    if (!QovDSTypeIsActive(ctl, type, index)) return QOV_OK;
    DSInstance* d = QovDSInstance(ctl, type, index);
    ostrelWriteInt(ns, OSTREL_DS_WORD_TABLE);
    QovStatus st = GenSyncDSDataToClient(g, d);
    if (st == QOV_OK) st = QovDSTypeFinish(ctl, type, index);
    GenReleaseDSVars(g, type, index);
    /* the type is freed as on the Captains, so a later request of it is taken afresh on every node */
    QovDSTypeCleanup(ctl, type);
    if (type == OSTREL_DS_INSTVALS && journalsToClient(g, 0) != QOV_OK && st == QOV_OK) st = 0x803FC009u;
    const QovStatus sync = genSyncPoint(g, st);
    const bool failed = st != QOV_OK || sync != QOV_OK;
    ostrelWriteInt(ns, failed ? OSTREL_DS_WORD_FAILED : OSTREL_DS_WORD_TABLE);
    return failed ? TWVS1_CONTROLLED_STOP : QOV_OK;
}

QovStatus GenSyncDSVarsAndDataFromCap(GeneralNode* g, int32_t type, int32_t index) {
    NodeState* ns = g->node;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    if (!QovDSTypeIsActive(ctl, type, index)) return QOV_OK;
    if (GenSyncDSVars(g, type, index) != QOV_OK || genSyncPoint(g, QOV_OK) != QOV_OK) {
        ostrelWriteInt(ns, OSTREL_W_FAILED);
        return TWVS1_CONTROLLED_STOP;
    }
    return GenSyncDSTypeFromCap(g, type, index);
}

QovStatus GenSyncAllScoreDSFromCap(GeneralNode* g, int32_t word) {
    NodeState* ns = g->node;
    ostrelWriteInt(ns, word);
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_ALLSCORE, 0)) return QOV_OK;
    return GenSyncDSVarsAndDataFromCap(g, OSTREL_DS_ALLSCORE, 0);
}

QovStatus GenSyncHostNames(GeneralNode* g) {
    GridFunctionSlots* t = ostrelTable();
    NodeState* ns = g->node;
    ostrelWriteInt(ns, ns->captains);
    int32_t answer = -1;
    if (ostrelReadInt(g, &answer) != QOV_OK) answer = -1;
    int32_t verdict = answer == 0 ? OSTREL_W_OK : OSTREL_W_FAILED;
    ostrelBcastInt(&verdict, t->generalRank);
    if (verdict != OSTREL_W_OK) return TWVS1_CONTROLLED_STOP;
    char name[OSTREL_HOSTNAME_BYTES];
    memset(name, 0, sizeof name);
    t->hostName(name, 256);
    QOVWriteToClient(ns->client, name, sizeof name);
    for (int32_t c = 0; c < ns->captains; ++c) {
        memset(name, 0, sizeof name);
        ostrel_MPI_Recv(name, sizeof name, t->typeChar, c, 0, t->commWorld, nullptr);
        QOVWriteToClient(ns->client, name, sizeof name);
    }
    answer = -1;
    if (ostrelReadInt(g, &answer) != QOV_OK) answer = -1;
    verdict = answer == 0 ? OSTREL_W_OK : OSTREL_W_FAILED;
    ostrelBcastInt(&verdict, t->generalRank);
    return verdict == OSTREL_W_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

/* ============================================================ Stored cubes */

namespace {

/* A name field of the client (blank-padded, n characters) into out, NUL-terminated after its last non-blank. */
QovStatus readName(GeneralNode* g, char* out, int32_t n) {
    memset(out, 0, static_cast<size_t>(n) + 1);
    const QovStatus st = QOVReadFromClient(g->node->client, out, n, g->charMap);
    for (size_t k = strnlen(out, static_cast<size_t>(n)); k > 0 && out[k - 1] == ' '; --k) out[k - 1] = 0;
    return st;
}

/* Every Captain takes part (a REBALANCE run) or none does (a CLEAN run). */
void setAllCaptains(GeneralNode* g, bool all) {
    NodeState* ns = g->node;
    int32_t slot = 0;
    ns->firstActive = all ? 0 : ns->captains;
    for (int32_t r = 0; r < ns->captains; ++r) {
        if (g->active != nullptr) g->active[r] = all ? 1 : 0;
        if (g->slots != nullptr) g->slots[r] = all ? slot : -1;
        if (g->activeList != nullptr) g->activeList[r] = all ? r : -1;
        if (all) ++slot;
    }
    ns->activeCount = slot;
}

/* A CLEAN run: every cube's tables removed under both its names, the states table with the first. */
QovStatus cleanStoredCubes(GeneralNode* g, int32_t cubes) {
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < cubes && st == QOV_OK; ++i) {
        char names[2][HDFS_NAME_BYTES];
        char states[HDFS_NAME_BYTES];
        int32_t parts = 0;
        st = readName(g, names[0], HDFS_NAME_BYTES - 1);
        if (st == QOV_OK) st = readName(g, names[1], HDFS_NAME_BYTES - 1);
        if (st == QOV_OK) st = ostrelReadInt(g, &parts);
        if (st == QOV_OK) st = readName(g, states, HDFS_NAME_BYTES - 1);
        if (st != QOV_OK || parts <= 0) continue;
        /* a table that cannot be removed is journalled by the removal; the clean-up goes on */
        const int32_t version = HdfsRunCubeVersion(g->node, i);
        GeneralDeleteCubeFromHdfs(g, version, names[0], 0, states);
        if (names[1][0] != 0) GeneralDeleteCubeFromHdfs(g, version, names[1], 1, states);
    }
    setAllCaptains(g, false);
    return st;
}

/*
** The Captains' counts of mapped parts (steps 5 and 6): the active
** Captains, the lead, the flags for every node. 0, 0x803FC009 when the
** parts are not where the plan put them, 0x84BFF90E when a node failed.
*/
QovStatus takeCaptainCounts(GeneralNode* g, int32_t cubes, int32_t needed, int32_t planned) {
    NodeState* ns = g->node;
    QOVJournal* j = ns->taskJnl;
    const int32_t N = ns->captains;
    const int32_t previous = ns->activeCount;
    int32_t active = N, sum = 0;
    bool several = false;
    std::vector<int32_t> flags(static_cast<size_t>(N), 0);
    for (int32_t r = 0; r < N; ++r) {
        int32_t held = 0;
        ostrelRecvInt(&held, r);
        flags[static_cast<size_t>(r)] = held > 0 ? 1 : 0;
        if (held <= 0) --active;
        if (held > cubes) several = true;
        sum += held > 0 ? held : 0;
    }
    QovStatus st = QOV_OK;
    if (active == needed && sum == planned) {
        if (active != previous) qovlStatusToJnl(j, QOV_LVL_WARN, ostrelMsg(695), previous, active);
        if (several) qovlStatusToJnl(j, QOV_LVL_WARN, ostrelMsg(696));
    } else {
        qovlStatusToJnl(j, QOV_LVL_ERROR, TWVS1_HDFS_CJOIN_BAL);
        st = QOV_S_BADARG;
    }
    /* the active Captains in rank order; the lead is the last of them */
    int32_t slot = 0;
    ns->firstActive = N;
    for (int32_t r = 0; r < N; ++r) {
        const bool on = flags[static_cast<size_t>(r)] != 0;
        if (g->active != nullptr) g->active[r] = on ? 1 : 0;
        if (g->slots != nullptr) g->slots[r] = on ? slot : -1;
        if (on && g->activeList != nullptr) g->activeList[slot] = r;
        if (on && ns->firstActive == N) ns->firstActive = r;
        if (on) ++slot;
    }
    for (int32_t k = slot; g->activeList != nullptr && k < N; ++k) g->activeList[k] = -1;
    ns->activeCount = slot;
    int32_t lead = slot > 0 && g->activeList != nullptr ? g->activeList[slot - 1] : 0;
    ns->leadCaptain = lead;
    ostrelBcastInt(&lead, ostrelTable()->generalRank);
    int32_t M = N;
    ostrelBcastInt(&M, ostrelTable()->generalRank);
    if (ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0) != 0) return st != QOV_OK ? st : TWVS1_CONTROLLED_STOP;
    GridFunctionSlots* t = ostrelTable();
    ostrel_MPI_Bcast(flags.data(), N, t->typeInt32, t->generalRank, t->commWorld);
    return QOV_OK;
}

}  // namespace

QovStatus GenLoadHdfsCubeFiles(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t rt = ns->options.runType;
    int32_t cubes = 0, mode = 0;
    QovStatus st = ostrelReadInt(g, &cubes);
    if (st == QOV_OK) st = ostrelReadInt(g, &mode);
    if (st != QOV_OK) cubes = -1;
    /* the partition-load mode: the client's for a query of a run that loads wide, else strict */
    const bool wide = (ns->options.runFlags & OSTREL_RUN_POSITION_CACHE) != 0 || rt == OSTREL_TASK_STRESS ||
                      rt == OSTREL_TASK_DISTRIBUTE || rt == OSTREL_TASK_PORTQUERY;
    const int32_t loadMode = (rt == OSTREL_TASK_QUERY || rt == OSTREL_TASK_PORTQUERY) && wide ? (mode == 0 ? 2 : mode) : 1;
    ostrelBcastInt(&cubes, t->generalRank);
    if (st != QOV_OK) return st;
    if (cubes <= 0) return QOV_OK;
    if (rt == OSTREL_TASK_CLEAN) {
        st = cleanStoredCubes(g, cubes);
    } else {
        std::vector<HdfsCubeInfo*> opened(static_cast<size_t>(cubes), nullptr);
        bool any = false;
        for (int32_t i = 0; i < cubes && st == QOV_OK; ++i) {
            HdfsCubeEntry scratch{};
            HdfsCubeEntry* e = HdfsRunCubeEntry(ns, i);
            QovStatus own = QOV_OK;
            if (e == nullptr) {
                /* the run has no record for this cube: its names still travel, and every node fails it */
                nodeError(ns, L"The run has %d cube records for the %d cubes of the distributed store.",
                          ns->cubes != nullptr ? std::max(1, ns->base.cubeCount) : 0, cubes);
                own = QOV_S_BADARG;
                e = &scratch;
            }
            ReleaseHdfsCube(&e->info);
            memset(e->names, 0, sizeof e->names);
            int32_t parts = 0;
            QovStatus rd = readName(g, e->names[0], HDFS_NAME_BYTES - 1);
            if (rd == QOV_OK) rd = readName(g, e->names[1], HDFS_NAME_BYTES - 1);
            if (rd == QOV_OK) rd = ostrelReadInt(g, &parts);
            if (rd == QOV_OK) rd = readName(g, e->statesName, HDFS_NAME_BYTES - 1);
            if (rd != QOV_OK) {
                /* the Captains are told a cube without parts; the run ends after the vote */
                own = rd;
                parts = 0;
            }
            e->formatVersion = HdfsRunCubeVersion(ns, i);
            e->current = 0;
            ostrel_MPI_Bcast(&e->names[0][0], 2 * HDFS_NAME_BYTES - 1, t->typeChar, t->generalRank, t->commWorld);
            ostrelBcastInt(&parts, t->generalRank);
            ostrel_MPI_Bcast(e->statesName, HDFS_NAME_BYTES, t->typeChar, t->generalRank, t->commWorld);
            QovStatus read = own;
            if (parts > 0) read = OpenRunCubeFromHdfs(ns, e, own, ns->taskJnl);
            if (ostrelCapAndGenSync(ns->ownRank, read != QOV_OK ? 1 : 0) != 0) {
                qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, TWVS1_HDFS_LOAD_FAIL);
                st = TWVS1_CONTROLLED_STOP;
            }
            opened[static_cast<size_t>(i)] = e != &scratch ? e->info : nullptr;
            if (e->info != nullptr) any = true;
            if (e == &scratch) ReleaseHdfsCube(&scratch.info);
        }
        if (st == QOV_OK && any) {
            HdfsSelection sel;
            sel.cubes = opened;
            sel.loadMode = loadMode;
            sel.wideLoad = wide ? 1 : 0;
            sel.runType = rt;
            int32_t needed = 0, planned = 0;
            QovStatus plan = QOV_OK;
            if (opened[0] != nullptr) {
                plan = GeneralSelectHdfsCubeFileParts(g, &sel, &needed, &planned);
            } else {
                /* the first cube has no parts to plan from: every Captain leaves each cube's call */
                for (int32_t i = 0; i < cubes; ++i) {
                    int32_t none = -1;
                    ostrelBcastInt(&none, t->generalRank);
                }
                qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, TWVS1_HDFS_CJOIN_BAL);
                plan = TWVS1_HDFS_CJOIN_BAL;
            }
            /*
            ** A plan that cannot be made is told with its own message (575 when
            ** the parts cannot be placed). A REBALANCE is what mends cubes whose
            ** parts cannot each have a Captain of their own: its step places the
            ** parts itself, so there the plan only keeps the nodes in step.
            */
            if (plan != QOV_OK && opened[0] != nullptr && rt != OSTREL_TASK_REBALANCE)
                qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, plan);
            if (rt == OSTREL_TASK_REBALANCE) {
                setAllCaptains(g, true);
            } else if (ostrelCapAndGenSync(ns->ownRank, plan != QOV_OK ? 1 : 0) != 0) {
                st = plan != QOV_OK ? plan : TWVS1_CONTROLLED_STOP;
            } else {
                st = takeCaptainCounts(g, cubes, needed, planned);
            }
        }
    }
    /* the journals of every node and the word of the step */
    if (journalsToClient(g, 0) != QOV_OK && st == QOV_OK) st = QOV_S_BADARG;
    ostrelWriteInt(ns, st == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return st == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

/* ================================================= Input data sets from the client */

namespace {

constexpr int32_t kInputColumnsMax = 1 << 14;
constexpr int32_t kInputRowMax = 1 << 30;          /* bytes of one row */
constexpr int32_t kTypePmx = 13;

/* The closing 0 of a client input to every Captain. */
void endRows(const NodeState* ns) {
    for (int32_t c = 0; c < ns->captains; ++c) ostrelSendInt(0, c);
}

}  // namespace

QovStatus GenReceiveDSVarsFromClient(GeneralNode* g, DSController* ctl, DSReadData* r) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st == QOV_OK && (n < 0 || n > kInputColumnsMax)) {
        nodeError(ns, L"An input table of %d columns cannot be taken (at most %d).", n, kInputColumnsMax);
        st = 0x803FC009u;
    }
    if (st != QOV_OK) n = 0;
    ostrelBcastInt(&n, t->generalRank);
    if (n == 0) return st;
    auto* recs = static_cast<NameInfo*>(ostrelAlloc(ns, sizeof(NameInfo) * static_cast<uint64_t>(n)));
    if (recs == nullptr) {
        /* each record still moves, through one scratch record */
        for (int32_t i = 0; i < n; ++i) {
            NameInfo one{};
            ostrel_gridReadNameInfo(g, &one, 1);
            ostrel_bcastNameInfo(ctl->pool, &one, 1, t->generalRank, t->commWorld, ns->ownRank);
            ostrelFree(ns, one.text);
        }
        return QOV_S_NOMEM;
    }
    st = ostrel_gridReadNameInfo(g, recs, n);
    const QovStatus moved = ostrel_bcastNameInfo(ctl->pool, recs, n, t->generalRank, t->commWorld, ns->ownRank);
    r->columns = recs;
    r->columnCount = n;
    return st != QOV_OK ? st : moved;
}

QovStatus GenReceiveDSDataFromClient(GeneralNode* g, DSController* ctl, int32_t type, DSReadData* r) {
    NodeState* ns = g->node;
    (void)ctl;
    int32_t F = 0;
    QovStatus st = ostrelReadInt(g, &F);
    if (st != QOV_OK || F == 0) {
        endRows(ns);
        return st;
    }
    if (F < 0 || F > kInputColumnsMax) {
        nodeError(ns, L"An input table of %d columns cannot be taken (at most %d).", F, kInputColumnsMax);
        endRows(ns);
        return 0x803FC009u;
    }
    const int64_t mapBytes = 4 * (static_cast<int64_t>(F) + 1);
    auto* map = static_cast<uint32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(mapBytes)));
    QovStatus result = QOV_OK;
    if (map == nullptr) result = QOV_S_NOMEM;
    st = QOVReadFromClient(ns->client, map, mapBytes, map != nullptr ? g->intMap : nullptr);
    if (st != QOV_OK && st != OSTREL_S_NULLBUF) result = st;
    if (map != nullptr) map[F] = 0;
    int32_t T = 0;
    if (result == QOV_OK || result == QOV_S_NOMEM) {
        st = ostrelReadInt(g, &T);
        if (st != QOV_OK) result = st;
    }
    if (st != QOV_OK) {
        ostrelFree(ns, map);
        endRows(ns);
        return result;
    }
    const OSTREL_OPTIONS& o = ns->options;
    if (T == 0) {
        int32_t closing = 0;
        st = ostrelReadInt(g, &closing);
        if ((o.modeFlags & 0x800u) != 0 && (o.runFlags & OSTREL_RUN_GENERIC) == 0 && ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_NOTE, L"Received no rows for the data set '%hs' (type %d).", 0,
                             QovDSGetNameFromType(type), type);
        ostrelFree(ns, map);
        endRows(ns);
        return result != QOV_OK ? result : st;
    }
    const int32_t N = ns->captains;
    const bool toFirst = type == kTypePmx;
    const int32_t first = ns->firstActive;
    if (T > 0) {
        if (toFirst) {
            ostrelSendInt(T, first);
        } else {
            for (int32_t c = 0; c < N; ++c) {
                const int32_t share = T / N + (c < T % N ? 1 : 0);
                if (share > 0) ostrelSendInt(share, c);
            }
        }
    } else {
        /* an unknown row count cannot be dealt: the rows are read and dropped */
        nodeError(ns, L"The input table of the data set '%hs' does not say how many rows it has.", QovDSGetNameFromType(type));
        result = 0x803FC009u;
    }
    GridFunctionSlots* t = ostrelTable();
    uint8_t* row = nullptr;
    int32_t length = 0;
    int32_t sent = 0;
    for (;;) {
        int32_t B = 0;
        if ((st = ostrelReadInt(g, &B)) != QOV_OK) {
            result = st;
            break;
        }
        if (B == 0) break;
        if (B < 0 || B > kInputRowMax) {
            nodeError(ns, L"A row of %d bytes of the data set '%hs' cannot be taken.", B, QovDSGetNameFromType(type));
            result = 0x803FC009u;
            break;                  /* the stream cannot be followed further */
        }
        if (length == 0) {
            length = B;
            row = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(B)));
            if (row == nullptr && result == QOV_OK) result = QOV_S_NOMEM;
        }
        const bool keep = T > 0 && B == length && sent < T && row != nullptr;
        if (!keep && row != nullptr && result == QOV_OK) {
            nodeError(ns, L"A row of %d bytes of the data set '%hs' does not fit its table (row %d of %d, rows of %d bytes).", B,
                      QovDSGetNameFromType(type), sent + 1, T, length);
            result = 0x803FC009u;
        }
        st = QOVReadFromClient(ns->client, keep ? row : nullptr, B, keep ? map : nullptr);
        if (st != QOV_OK && st != OSTREL_S_NULLBUF) {
            result = st;
            break;
        }
        if (!keep) continue;
        const int32_t target = toFirst ? first : sent % N;
        ostrelSendInt(B, target);
        ostrel_MPI_Send(row, B, t->typeByte, target, 0, t->commWorld);
        ++sent;
    }
    ostrelFree(ns, row);
    ostrelFree(ns, map);
    endRows(ns);
    r->rowLength = length;
    return result;
}
