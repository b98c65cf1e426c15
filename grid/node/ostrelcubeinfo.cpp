/*
** The General's side of step 16, the cube information of a run on stored
** cubes. It reads from the client what the cube descriptor holds and hands
** it on: the per-cube settings and file-set assignments to every node, to
** each Captain its own file names, and to every node the maps of each
** cube's output variables onto the statistics tables. Each Captain
** receives the same items in the same order.
*/
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "grid/cube/qovrhadoop.h"
#include "grid/node/ostrel.h"
#include "qovjnl.h"

namespace {

constexpr QovStatus kNoMemMsg = ostrelMsg(437);   /* not enough memory for the grid file names */

/* What the General reads and hands on; a failed read still sends zeros so every node stays in step. */
struct CubeTx {
    GeneralNode* g;
    QovStatus st = QOV_OK;        /* the first failed read: later reads are skipped */
    QovStatus refused = QOV_OK;   /* items read in full but refused at the joint status */

    NodeState* ns() const { return g->node; }
    int32_t readInt() {
        int32_t v = 0;
        if (st == QOV_OK) st = ostrelReadInt(g, &v);
        if (st != QOV_OK) v = 0;
        return v;
    }
    /* An int32 from the client, broadcast to all. */
    int32_t intToAll() {
        int32_t v = readInt();
        ostrelBcastInt(&v, ostrelTable()->generalRank);
        return v;
    }
    /* n int32 from the client into a (n entries), broadcast as one transfer. */
    void intsToAll(int32_t* a, int32_t n) {
        if (n <= 0) return;
        for (int32_t i = 0; i < n; ++i) a[i] = readInt();
        GridFunctionSlots* t = ostrelTable();
        ostrel_MPI_Bcast(a, n, t->typeInt32, t->generalRank, t->commWorld);
    }
    void bytesIn(void* buf, int64_t n, const uint32_t* map) {
        if (st == QOV_OK) st = QOVReadFromClient(ns()->client, buf, n, map);
        if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
        if (st != QOV_OK) memset(buf, 0, static_cast<size_t>(n));
    }
    void toAll(void* buf, int32_t n, QovGridHandle type) {
        GridFunctionSlots* t = ostrelTable();
        if (n > 0) ostrel_MPI_Bcast(buf, n, type, t->generalRank, t->commWorld);
    }
    void toOne(const void* buf, int32_t n, QovGridHandle type, int32_t r) {
        GridFunctionSlots* t = ostrelTable();
        ostrel_MPI_Send(buf, n, type, r, 0, t->commWorld);
    }
    void fail(QovStatus s) {
        if (st == QOV_OK) st = s;
    }
};

/* The int32 arrays of the step, from the node pool; every one null when one cannot be had. */
int32_t* ints(NodeState* ns, int64_t n) {
    return n > 0 ? static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4)) : nullptr;
}

int32_t kindOf(const NameInfo& v) { return static_cast<int32_t>(static_cast<uint32_t>(v.attr[3]) & 0xFFu); }

/* The place of the record's statistic variable of this kind, or -1. */
int32_t recordOfKind(const NodeState* ns, int32_t kind) {
    for (int32_t j = 0; j < ns->statVarCount; ++j)
        if (kindOf(ns->statVars[j]) == kind) return j;
    return -1;
}

/* The place of the variable of the same 32-byte name in list, or miss. */
int32_t byName(const NameInfo& v, const NameInfo* list, int32_t count, int32_t miss) {
    for (int32_t j = 0; j < count; ++j)
        if (memcmp(list[j].name, v.name, sizeof v.name) == 0) return j;
    return miss;
}

/*
** The statistics maps of the cubes: for every cube its output variables,
** split as the statistics split them, give a row of map A (W wide, its
** statistic variables onto the record's) and of map B (V wide, its plain
** variables onto the record's), and the five per-cube lists.
*/
struct Rezu {
    int32_t W = 0, V = 0;
    int32_t* a = nullptr;
    int32_t* b = nullptr;
    int32_t* five[5] = {};
};

void fillRows(NodeState* ns, Rezu& z, int32_t c, int32_t mitigation, const OutVarLists& l) {
    const int32_t W = z.W, V = z.V;
    const int32_t k16 = recordOfKind(ns, 16), k6 = recordOfKind(ns, 6);
    int32_t* rowA = z.a != nullptr ? z.a + static_cast<int64_t>(c) * W : nullptr;
    int32_t* rowB = z.b != nullptr ? z.b + static_cast<int64_t>(c) * V : nullptr;
    int32_t at = 0;
    for (int32_t j = 0; j < l.statVarCount && at < W; ++j, ++at) {
        const NameInfo& v = l.statVars[j];
        int32_t to = -1;
        if (kindOf(v) == 6)
            to = k16 < 0 ? k6 : mitigation == 0 ? k16 : -1;
        else if (kindOf(v) == 16)
            to = k16;
        else
            to = byName(v, ns->statVars, ns->statVarCount, -1);
        if (rowA != nullptr) rowA[at] = to;
    }
    for (; at < ns->statVarCount && at < W; ++at)
        if (rowA != nullptr) rowA[at] = -1;
    for (; at < W; ++at)
        if (rowA != nullptr) rowA[at] = at;
    at = 0;
    for (int32_t j = 0; j < l.plainVarCount && at < V; ++j, ++at)
        if (rowB != nullptr) rowB[at] = byName(l.plainVars[j], ns->plainVars, ns->plainVarCount, 0);
    for (; at < V; ++at)
        if (rowB != nullptr) rowB[at] = -1;
    int32_t pos[3] = {-1, -1, -1};
    for (int32_t j = 0; j < l.statVarCount; ++j) {
        const int32_t kind = kindOf(l.statVars[j]);
        if (kind == 11) pos[0] = j;
        if (kind == 3) pos[1] = j;
        if (kind == 6) pos[2] = j;
    }
    const int32_t values[5] = {l.statVarCount, l.plainVarCount, pos[0], pos[1], pos[2]};
    for (int32_t k = 0; k < 5; ++k)
        if (z.five[k] != nullptr) z.five[k][c] = values[k];
}

/* Every cube's output-variable records, read and split, into the maps; the maps then go to all. */
QovStatus sendRezu(CubeTx& tx, int32_t n, const std::vector<int32_t>& mitigation) {
    NodeState* ns = tx.ns();
    GridFunctionSlots* t = ostrelTable();
    Rezu z;
    z.W = ns->statColCount > 0 ? ns->statColCount : 0;
    z.V = ns->plainVarCount > 0 ? ns->plainVarCount : 0;
    QovStatus mine = QOV_OK;
    z.a = ints(ns, static_cast<int64_t>(n) * z.W);
    z.b = ints(ns, static_cast<int64_t>(n) * z.V);
    bool got = (z.W == 0 || z.a != nullptr) && (z.V == 0 || z.b != nullptr);
    for (int32_t*& p : z.five) {
        p = ints(ns, n);
        if (p == nullptr) got = false;
    }
    if (!got) mine = QOV_S_NOMEM;
    for (int32_t c = 0; c < n; ++c) {
        const int32_t count = tx.readInt();
        if (count < 0) tx.fail(QOV_S_BADARG);
        NameInfo* vars = mine == QOV_OK && count > 0
                             ? static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(count) * sizeof(NameInfo)))
                             : nullptr;
        if (count > 0 && vars == nullptr && mine == QOV_OK) mine = QOV_S_NOMEM;
        NameInfo one{};
        /* with no room the records are still read one by one, so the channel stays aligned */
        for (int32_t i = 0; i < count && tx.st == QOV_OK; ++i) {
            NameInfo* to = vars != nullptr ? &vars[i] : &one;
            tx.st = ostrel_gridReadNameInfo(tx.g, to, 1);
            if (to == &one && one.text != nullptr) {
                ostrelFree(ns, one.text);
                one.text = nullptr;
            }
        }
        if (mine != QOV_OK || tx.st != QOV_OK) {
            ostrelFree(ns, vars);
            continue;
        }
        OutVarLists l{};
        const int32_t first = ns->cubes != nullptr ? ns->cubes[c].firstSetting : 0;
        if (count > 0 && ProcessOutVars(ns->base.pool, vars, count, first, &l) != QOV_OK) mine = QOV_S_NOMEM;
        if (mine == QOV_OK) fillRows(ns, z, c, mitigation[static_cast<size_t>(c)], l);
    }
    if (mine == QOV_OK) mine = tx.st;
    if (mine == QOV_OK) mine = tx.refused;
    if (mine == QOV_S_NOMEM && ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, kNoMemMsg);
    int32_t m1 = got ? n * z.W : 0, m2 = got ? n * z.V : 0;
    ostrelBcastInt(&m1, t->generalRank);
    ostrelBcastInt(&m2, t->generalRank);
    if (ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(mine)) != 0)
        return mine != QOV_OK ? mine : TWVS1_CONTROLLED_STOP;
    tx.toAll(z.a, m1, t->typeInt32);
    tx.toAll(z.b, m2, t->typeInt32);
    for (int32_t* p : z.five) tx.toAll(p, n, t->typeInt32);
    return QOV_OK;
}

/*
** Each active Captain's share of every file set's states: all of them when
** every Captain holds every state, otherwise an even split in slot order
** with the first-state numbers running from 1.
*/
void sendFileStates(CubeTx& tx, int32_t S, const int32_t* setStates) {
    GeneralNode* g = tx.g;
    NodeState* ns = tx.ns();
    ostrelFree(ns, g->setStates);
    g->setStates = ints(ns, static_cast<int64_t>(ns->captains) * S);
    if (g->setStates == nullptr && S > 0 && ns->captains > 0) tx.fail(QOV_S_NOMEM);
    for (int32_t j = 0; j < S; ++j) {
        const int32_t h = setStates != nullptr ? setStates[j] : 0, G2 = ns->secondTotal;
        for (int32_t r = 0; r < ns->captains; ++r) {
            int32_t count = 0, second = 0;
            ostrelSendStateShare(g, r, h, G2, &count, &second);
            if (g->setStates != nullptr) g->setStates[static_cast<int64_t>(r) * S + j] = count;
            if (g->dealtSecond != nullptr) g->dealtSecond[r] = second;
        }
    }
    /* a query's rows carry each Captain's widest share of a set: the query path sizes and joins them by it */
    if (ns->options.runType != OSTREL_TASK_QUERY || ns->captains <= 0) return;
    ostrelFree(ns, g->dealtStates);
    g->dealtStates = ints(ns, ns->captains);
    if (g->dealtStates == nullptr) {
        tx.fail(QOV_S_NOMEM);
        return;
    }
    for (int32_t r = 0; r < ns->captains; ++r) {
        int32_t widest = 0;
        for (int32_t j = 0; j < S && g->setStates != nullptr; ++j)
            widest = std::max(widest, g->setStates[static_cast<int64_t>(r) * S + j]);
        g->dealtStates[r] = widest;
    }
}

/* The first part of several cubes: settings, file sets and each cube's record. */
void sendCubeSettings(CubeTx& tx, int32_t n, int32_t* S, int32_t* m, std::vector<int32_t>& mitigation) {
    GeneralNode* g = tx.g;
    NodeState* ns = tx.ns();
    GridFunctionSlots* t = ostrelTable();
    tx.intToAll();                       /* a setting the Captains do not use either */
    *S = tx.intToAll();
    *m = tx.intToAll();
    if (*S < 1) tx.fail(QOV_S_BADARG);
    const int32_t mm = *m;
    const int32_t cubes = mm < n ? mm : n;
    if (mm >= 1) {
        /* a count other than the run's cubes is read in full and refused at the joint status */
        if (mm != n) tx.refused = QOV_S_BADARG;
        std::vector<int32_t> fileSet(static_cast<size_t>(mm)), offset(static_cast<size_t>(mm)),
            horizons(static_cast<size_t>(mm)), level(static_cast<size_t>(mm)), r(static_cast<size_t>(mm)),
            s(static_cast<size_t>(mm)), f200(static_cast<size_t>(mm)), f20000(static_cast<size_t>(mm));
        tx.intsToAll(fileSet.data(), mm);
        tx.intsToAll(offset.data(), mm);
        tx.intsToAll(horizons.data(), mm);
        tx.intsToAll(level.data(), mm);      /* the Captains' own */
        ostrelFree(ns, g->setStateCounts);
        g->setStateCounts = ints(ns, *S);
        std::vector<int32_t> scratch(static_cast<size_t>(*S > 0 ? *S : 0));
        tx.intsToAll(g->setStateCounts != nullptr ? g->setStateCounts : scratch.data(), *S);
        if (g->setStateCounts == nullptr && *S > 0) tx.fail(QOV_S_NOMEM);
        tx.intsToAll(r.data(), mm);
        tx.intsToAll(s.data(), mm);
        tx.intsToAll(f200.data(), mm);
        tx.intsToAll(f20000.data(), mm);
        for (int32_t i = 0; i < cubes && ns->cubes != nullptr; ++i) {
            CubeRecord& cr = ns->cubes[i];
            cr.firstHorizon = offset[static_cast<size_t>(i)];
            cr.horizonCount = horizons[static_cast<size_t>(i)];
            cr.flag200 = f200[static_cast<size_t>(i)] != 0 ? 1 : 0;
            cr.noStateSlice = f20000[static_cast<size_t>(i)] != 0 ? 1 : 0;
        }
        ostrelFree(ns, g->setCube);
        g->fileSets = *S > 0 ? *S : 0;
        g->setCube = ints(ns, g->fileSets);
        if (g->setCube == nullptr && g->fileSets > 0) tx.fail(QOV_S_NOMEM);
        for (int32_t j = 0; j < g->fileSets && g->setCube != nullptr; ++j) {
            g->setCube[j] = -1;
            for (int32_t i = cubes - 1; i >= 0; --i)
                if (fileSet[static_cast<size_t>(i)] == j) g->setCube[j] = i;
        }
        /* the label texts of the sets' cubes: forwarded, the Captains keep them */
        for (int32_t j = 0; j < *S; ++j) {
            const int32_t L = tx.intToAll();
            if (L < 1) continue;
            std::vector<char> text(static_cast<size_t>(L));
            tx.bytesIn(text.data(), L, g->charMap);
            tx.toAll(text.data(), L, t->typeChar);
        }
    } else {
        /* one file set for every cube: the options block's settings and the run's horizons */
        for (int32_t i = 0; i < n && ns->cubes != nullptr; ++i) {
            CubeRecord& cr = ns->cubes[i];
            cr.firstHorizon = 0;
            cr.horizonCount = ns->horizons;
            cr.flag200 = (ns->options.modeFlags & 0x200u) != 0 ? 1 : 0;
            cr.noStateSlice = (ns->options.modeFlags & 0x20000u) != 0 ? 1 : 0;
        }
    }
    ns->options.mitCount = 0;
    mitigation.assign(static_cast<size_t>(n), 0);
    for (int32_t i = 0; i < n; ++i) {
        CubeRecord* cr = ns->cubes != nullptr ? &ns->cubes[i] : nullptr;
        const int32_t first = tx.intToAll();
        tx.intToAll();                   /* Captains only */
        const int32_t mit = tx.intToAll();
        tx.intToAll();                   /* Captains only */
        const int32_t method = tx.intToAll();
        const int32_t factors = tx.intToAll();
        const int32_t L = tx.intToAll();
        std::vector<char> name(static_cast<size_t>(L > 0 ? L : 0));
        if (L > 0) {
            tx.bytesIn(name.data(), L, g->charMap);
            tx.toAll(name.data(), L, t->typeChar);
        }
        uint8_t interval[48] = {};
        tx.bytesIn(interval, 48, g->intMap);
        tx.toAll(interval, 48, t->typeByte);
        double d[2] = {0, 0};
        for (double& v : d) {
            tx.bytesIn(&v, 8, g->doubleMap);
            tx.toAll(&v, 1, t->typeDouble);
        }
        mitigation[static_cast<size_t>(i)] = mit;
        ns->options.mitCount += mit;
        if (method == 10) ns->deltaNormal = 1;
        if (cr == nullptr) continue;
        cr->firstSetting = first;
        /* a cube opened from the store before this step took the newest layout's version: now it has its own */
        if (cr->hdfs != nullptr && first > 0) cr->hdfs->formatVersion = first;
        cr->StateGenMethod = method;
        cr->riskFactors = factors;
        const size_t keep = name.size() < sizeof cr->analysisName - 1 ? name.size() : sizeof cr->analysisName - 1;
        memset(cr->analysisName, 0, sizeof cr->analysisName);
        if (keep > 0) memcpy(cr->analysisName, name.data(), keep);
        memcpy(cr->interval, interval, sizeof interval);
        cr->analysisValues[0] = d[0];
        cr->analysisValues[1] = d[1];
    }
}

/* Every Captain's file-name groups (per cube two values first), then the General's own names. */
void sendFileNames(CubeTx& tx, int32_t n, bool multi) {
    GeneralNode* g = tx.g;
    NodeState* ns = tx.ns();
    GridFunctionSlots* t = ostrelTable();
    char name[OSTREL_CLEAN_NAME_BYTES + 1] = {};
    auto readName = [&] {
        tx.bytesIn(name, OSTREL_CLEAN_NAME_BYTES, g->charMap);
        name[OSTREL_CLEAN_NAME_BYTES] = 0;
    };
    if (!multi) {
        double d[2] = {0, 0};
        for (double& v : d) {
            tx.bytesIn(&v, 8, g->doubleMap);
            tx.toAll(&v, 1, t->typeDouble);
        }
    }
    for (int32_t r = 0; r < ns->captains; ++r) {
        for (int32_t i = 0; i < (multi ? n : 1); ++i) {
            if (multi) {
                double d[2] = {0, 0};
                for (double& v : d) tx.bytesIn(&v, 8, g->doubleMap);
                tx.toOne(d, 2, t->typeDouble, r);
            }
            for (int32_t k = 0; k < 11; ++k) {
                readName();
                tx.toOne(name, OSTREL_CLEAN_NAME_BYTES, t->typeChar, r);
            }
            ostrelSendInt(tx.readInt(), r);
            readName();
            tx.toOne(name, OSTREL_CLEAN_NAME_BYTES, t->typeChar, r);
        }
    }
    ostrelFree(ns, ns->benchName);
    ns->benchName = static_cast<char*>(ostrelAlloc(ns, OSTREL_CLEAN_NAME_BYTES + 1));
    if (ns->benchName == nullptr) tx.fail(QOV_S_NOMEM);
    /*
    ** The General's own group of every cube, laid out as a Captain's (the
    ** stem names, two further names, an int32 and one more name); with
    ** several cubes the last cube's stem names are the ones kept.
    */
    for (int32_t i = 0; i < (multi ? n : 1); ++i) {
        for (int32_t k = 0; k < OSTREL_WORK_KINDS; ++k) {
            readName();
            if (i != (multi ? n - 1 : 0)) continue;
            if (k == 2) memcpy(ns->mstoreName, name, sizeof ns->mstoreName);
            if (k == 7 && ns->benchName != nullptr) memcpy(ns->benchName, name, OSTREL_CLEAN_NAME_BYTES + 1);
        }
        readName();
        readName();
        tx.readInt();
        readName();
    }
}

/* The output-variable sets per level: every file set's cube's horizons, each at least 1. */
int32_t horizonSlices(const GeneralNode* g, const NodeState* ns) {
    if (g->setCube == nullptr || g->fileSets <= 0) return ns->horizons > 0 ? ns->horizons : 1;
    int32_t total = 0;
    for (int32_t j = 0; j < g->fileSets; ++j) {
        const int32_t c = g->setCube[j];
        const int32_t h = c >= 0 && ns->cubes != nullptr && c < ns->base.cubeCount ? ns->cubes[c].horizonCount : 1;
        total += h > 1 ? h : 1;
    }
    return total;
}

}  // namespace

QovStatus GeneralSendCubeInfo(GeneralNode* g) {
    NodeState* ns = g->node;
    CubeTx tx{g};
    const bool multi = (ns->options.runFlags & OSTREL_RUN_SUBCUBES) != 0;
    if (!multi) {
        sendFileNames(tx, 1, false);
        ns->horizonSlices = ns->horizons > 0 ? ns->horizons : 1;
        ns->logicalCubes = 1;
        return tx.st;
    }
    const int32_t n = ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
    int32_t S = 0, m = 0;
    std::vector<int32_t> mitigation;
    ostrelFree(ns, g->setCube);
    g->setCube = nullptr;
    g->fileSets = 0;
    sendCubeSettings(tx, n, &S, &m, mitigation);
    const OSTREL_OPTIONS& o = ns->options;
    if ((o.runType == OSTREL_TASK_QUERY || o.runType == OSTREL_TASK_STRESS) && ns->skipStep2 && m >= 1)
        sendFileStates(tx, S, g->setStateCounts);
    sendFileNames(tx, n, true);
    const QovStatus st = sendRezu(tx, n, mitigation);
    /* a failure here has been told to every node at the joint status: all stop together */
    if (st != QOV_OK) return TWVS1_CONTROLLED_STOP;
    ns->horizonSlices = horizonSlices(g, ns);
    /* one logical cube per file set: a joined cube sent without cube entries is one */
    ns->logicalCubes = g->setCube != nullptr && g->fileSets > 0 ? g->fileSets : 1;
    return QOV_OK;
}
