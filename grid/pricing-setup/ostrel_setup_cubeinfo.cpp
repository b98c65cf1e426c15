/*
** Step 16 on a Captain (CaptainReceiveCubeInfo): what the General relays
** about the stored cubes, kept in the Captain's cube information; and the
** per-cube defaults step 5 gives before its descriptions (updateCubeCpn).
*/
#include "grid/pricing-setup/ostrel_setup_internal.h"

#include <cstring>
#include <cwchar>

/* ====================================================== Step 16: cube information */

namespace {

/*
** The Captain's side of the step's transfers from the General. A transfer
** into a null buffer still takes the General's bytes (the drain of the
** message layer), so a Captain that cannot keep something stays in step;
** st keeps the first failure.
*/
struct CubeRx {
    NodeState* ns;
    QovStatus st;

    void bcast(void* buf, int64_t n, QovGridHandle type) {
        GridFunctionSlots* t = ostrelTable();
        if (n <= 0) return;
        QovStatus got = QOV_OK;
        qovrSendRecvBcast(buf, n, type, t->generalRank, -1, t->commWorld, ns->ownRank, &got);
        note(got);
    }
    void recv(void* buf, int64_t n, QovGridHandle type) {
        GridFunctionSlots* t = ostrelTable();
        if (n <= 0) return;
        QovStatus got = QOV_OK;
        qovrSendRecvBcast(buf, n, type, t->generalRank, ns->ownRank, t->commWorld, ns->ownRank, &got);
        note(got);
    }
    int32_t bint() {
        int32_t v = 0;
        bcast(&v, 1, ostrelTable()->typeInt32);
        return v;
    }
    int32_t rint() {
        int32_t v = 0;
        recv(&v, 1, ostrelTable()->typeInt32);
        return v;
    }
    void note(QovStatus got) {
        if (got == OSTREL_S_NULLBUF) got = QOV_S_NOMEM;
        if (st == QOV_OK) st = got;
    }
    void fail(QovStatus s) {
        if (st == QOV_OK) st = s;
    }
};

/* Message 437 on the task journal. */
void noMemFiles(NodeState* ns) { taskMsg(ns, QOV_LVL_ERROR, 437); }

/* Narrow text (at most n bytes, NUL-ended) as a wide NUL-terminated text of the node pool; trailing blanks dropped when asked. */
QOVChar* wideOf(NodeState* ns, const char* text, int32_t n, bool strip) {
    int32_t len = static_cast<int32_t>(strnlen(text, static_cast<size_t>(n)));
    if (strip)
        while (len > 0 && text[len - 1] == ' ') --len;
    QOVChar* w = cubeAlloc<QOVChar>(ns, len + 1);
    if (w == nullptr) return nullptr;
    for (int32_t i = 0; i < len; ++i) w[i] = static_cast<QOVChar>(static_cast<unsigned char>(text[i]));
    w[len] = 0;
    return w;
}

/*
** The node's record of cube i keeps where its horizons sit in the run's
** horizon list, as on the General: the statistics, ranked values and merged
** rows of a cube read its horizons from there.
*/
void keepCubeHorizons(NodeState* ns, int32_t i, int32_t first, int32_t count) {
    if (i < 0 || i >= ostrelCubeTotal(ns)) return;
    ns->cubes[i].firstHorizon = first;
    ns->cubes[i].horizonCount = count;
}

/* The cube records and their query data for n cubes (step 16's own arrays). */
QovStatus makeCubes(NodeState* ns, CaptainCubes* k, int32_t n) {
    k->cubes = n;
    k->cube = cubeAlloc<NodeCube>(ns, n);
    k->data = cubeAlloc<CubeQueryData>(ns, n);
    if (k->cube == nullptr || k->data == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < n; ++i) {
        k->cube[i].index = i;
        k->data[i].cube = &k->cube[i];
        k->data[i].index = i;
        for (int32_t& p : k->data[i].outPos) p = -1;
    }
    return QOV_OK;
}

/*
** Step 4 with flags 0x80: the file rezu of m cube entries. F above m, or a
** file no cube claims, has no cube to take its text: refused (0x803FC009)
** with every text still taken.
*/
void receiveFileMaps(CubeRx& rx, CaptainCubes* k, int32_t F, int32_t m) {
    NodeState* ns = rx.ns;
    GridFunctionSlots* t = ostrelTable();
    const int32_t n = k->cubes;
    const OSTREL_OPTIONS& o = ns->options;
    if (m < 1) {
        k->valuesR = cubeAlloc<int32_t>(ns, n);
        k->valuesS = cubeAlloc<int32_t>(ns, n);
        if (k->valuesR == nullptr || k->valuesS == nullptr) rx.fail(QOV_S_NOMEM);
        for (int32_t i = 0; i < n; ++i) {
            k->cube[i].horizons = ns->horizons;
            k->cube[i].valueQ = 0;
            k->cube[i].fileIndex = 0;
            keepCubeHorizons(ns, i, 0, ns->horizons);
            if (k->valuesR != nullptr) k->valuesR[i] = o.baseCell;
            if (k->valuesS != nullptr) k->valuesS[i] = o.baseCellStat;
        }
        return;
    }
    k->multiCube = 1;
    if (m != n) rx.fail(QOV_S_BADARG);
    k->cubeOfFile = cubeAlloc<int32_t>(ns, m);
    k->cubeOfFileCount = m;
    int32_t* a[7];
    for (int32_t*& p : a) {
        p = cubeAlloc<int32_t>(ns, m);
        if (p == nullptr) rx.fail(QOV_S_NOMEM);
    }
    k->fileLevels = cubeAlloc<int32_t>(ns, F);
    if (k->cubeOfFile == nullptr || (F > 0 && k->fileLevels == nullptr)) rx.fail(QOV_S_NOMEM);
    rx.bcast(a[0], m, t->typeInt32);          /* file index per cube */
    rx.bcast(a[1], m, t->typeInt32);          /* value Q */
    rx.bcast(a[2], m, t->typeInt32);          /* horizon count */
    rx.bcast(a[3], m, t->typeInt32);          /* file-level value per cube */
    rx.bcast(k->fileLevels, F, t->typeInt32); /* file-level values per file */
    rx.bcast(a[4], m, t->typeInt32);          /* R */
    rx.bcast(a[5], m, t->typeInt32);          /* S */
    rx.bcast(a[6], m, t->typeInt32);          /* mode value 0x200 */
    int32_t* mode20000 = cubeAlloc<int32_t>(ns, m);
    rx.bcast(mode20000, m, t->typeInt32); /* mode value 0x20000 */
    if (mode20000 == nullptr) rx.fail(QOV_S_NOMEM);
    k->valuesR = a[4];
    k->valuesS = a[5];
    const int32_t cubes = m < n ? m : n;
    if (rx.st == QOV_OK) {
        for (int32_t i = 0; i < cubes; ++i) {
            NodeCube& cb = k->cube[i];
            cb.fileIndex = a[0][i];
            cb.valueQ = a[1][i];
            cb.horizons = a[2][i];
            keepCubeHorizons(ns, i, a[1][i], a[2][i]);
            k->data[i].fileLevel = a[3][i];
            cb.mode200 = a[6][i];
            cb.mode20000 = mode20000[i];
        }
        for (int32_t f = 0; f < m; ++f) k->cubeOfFile[f] = -1;
        for (int32_t i = cubes - 1; i >= 0; --i) {
            const int32_t f = a[0][i];
            if (f >= 0 && f < m) k->cubeOfFile[f] = i;
        }
    }
    /* a file beyond the map, or one no cube claims: nothing can take its text */
    bool unclaimed = F > m;
    for (int32_t f = 0; f < F && f < m && rx.st == QOV_OK; ++f)
        if (k->cubeOfFile[f] < 0) unclaimed = true;
    if (unclaimed) {
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(
                ns->taskJnl, QOV_LVL_ERROR,
                L"The cube information names %d cube files for %d cubes, and some file belongs to no cube.", 0, F, m);
        rx.fail(QOV_S_BADARG);
    }
    for (int32_t f = 0; f < F; ++f) {
        const int32_t L = rx.bint();
        if (L < 1) continue;
        const int32_t owner = rx.st == QOV_OK && f < m ? k->cubeOfFile[f] : -1;
        char* text = cubeAlloc<char>(ns, static_cast<int64_t>(L) + 1);
        if (text == nullptr) rx.fail(QOV_S_NOMEM);
        rx.bcast(text, L, t->typeChar);
        if (owner >= 0 && text != nullptr) k->cube[owner].text = text;
        else ostrelFree(ns, text);
    }
    for (int32_t*& p : a)
        if (p != k->valuesR && p != k->valuesS) ostrelFree(ns, p);
    ostrelFree(ns, mode20000);
}

/* Step 5 with flags 0x80: every cube's record; the option totals become sums over the cubes. */
void receiveCubeRecords(CubeRx& rx, CaptainCubes* k) {
    NodeState* ns = rx.ns;
    GridFunctionSlots* t = ostrelTable();
    ns->options.mitCount = 0;
    ns->options.cptyCount = 0;
    for (int32_t i = 0; i < k->cubes; ++i) {
        NodeCube& cb = k->cube[i];
        CubeQueryData& d = k->data[i];
        cb.version = rx.bint();
        d.value = rx.bint();
        cb.mitCount = rx.bint();
        d.cptyCount = rx.bint();
        ns->options.mitCount += cb.mitCount;
        ns->options.cptyCount += d.cptyCount;
        cb.stateGenMethod = rx.bint();
        if (cb.stateGenMethod == 10) {
            k->deltaNormal = 1;
            ns->deltaNormal = 1;
        }
        cb.paramDim = rx.bint();
        const int32_t L = rx.bint();
        if (L > 0) {
            /* the whole text is taken; the record keeps 35 characters */
            char* text = cubeAlloc<char>(ns, static_cast<int64_t>(L) + 1);
            if (text == nullptr) rx.fail(QOV_S_NOMEM);
            rx.bcast(text, L, t->typeChar);
            if (text != nullptr) {
                const int32_t keep = L > CUBE_NAME_MAX ? CUBE_NAME_MAX : L;
                memcpy(cb.name, text, static_cast<size_t>(keep));
                cb.name[keep] = 0;
                if (L > CUBE_NAME_MAX && ns->taskJnl != nullptr)
                    qovlMessageToJnl(ns->taskJnl, QOV_LVL_WARN,
                                     L"The text of cube %d has %d characters; its first %d are kept.", 0, i, L,
                                     CUBE_NAME_MAX);
                ostrelFree(ns, text);
            }
        }
        uint8_t wire[48] = {};
        rx.bcast(wire, 48, t->typeByte);
        PortableInterval port{};
        memcpy(&port, wire, sizeof port);
        if (rx.st == QOV_OK && zintport2qov(&port, &cb.interval) == 0 && cb.interval.multiplier == 1 &&
            cb.interval.nameLen > 0)
            --cb.interval.nameLen;
        rx.bcast(&cb.d[0], 1, t->typeDouble);
        rx.bcast(&cb.d[1], 1, t->typeDouble);
    }
}

/* Step 6: each pricing thread's two per-cube arrays, cleared. */
QovStatus makeThreadArrays(NodeState* ns, CaptainCubes* k) {
    k->threadCount = ns->options.threadsPerNode > 0 ? ns->options.threadsPerNode : 1;
    if (k->threads == nullptr) k->threads = cubeAlloc<QueryThreadStates>(ns, k->threadCount);
    if (k->threads == nullptr) return QOV_S_NOMEM;
    for (int32_t t = 0; t < k->threadCount; ++t) {
        QueryThreadStates& q = k->threads[t];
        ostrelFree(ns, q.cubeInts);
        ostrelFree(ns, q.cubeValues);
        q.cubeInts = cubeAlloc<int32_t>(ns, k->cubes);
        q.cubeValues = cubeAlloc<double>(ns, k->cubes);
        if (q.cubeInts == nullptr || q.cubeValues == nullptr) return QOV_S_NOMEM;
    }
    return QOV_OK;
}

/* Step 7: the per-file state triples and each file's states split over the threads. */
void receiveFileStates(CubeRx& rx, CaptainCubes* k) {
    NodeState* ns = rx.ns;
    const int32_t F = k->files;
    if (k->fileStates == nullptr) k->fileStates = cubeAlloc<int32_t>(ns, F);
    if (k->fileOffsets == nullptr) k->fileOffsets = cubeAlloc<int32_t>(ns, F);
    if (F > 0 && (k->fileStates == nullptr || k->fileOffsets == nullptr)) rx.fail(QOV_S_NOMEM);
    for (int32_t f = 0; f < F; ++f) {
        const int32_t count = rx.rint();
        k->fileValue = rx.rint();
        const int32_t offset = rx.rint();
        if (k->fileStates != nullptr) k->fileStates[f] = count;
        if (k->fileOffsets != nullptr) k->fileOffsets[f] = offset;
    }
    if (rx.st != QOV_OK || k->threads == nullptr) return;
    const int32_t T = k->threadCount;
    for (int32_t t = 0; t < T; ++t) {
        QueryThreadStates& q = k->threads[t];
        if (q.start == nullptr) q.start = cubeAlloc<int32_t>(ns, F);
        if (q.count == nullptr) q.count = cubeAlloc<int32_t>(ns, F);
        if (q.end == nullptr) q.end = cubeAlloc<int32_t>(ns, F);
        if (q.start == nullptr || q.count == nullptr || q.end == nullptr) {
            rx.fail(QOV_S_NOMEM);
            return;
        }
    }
    for (int32_t f = 0; f < F; ++f) {
        const int32_t c = k->fileStates[f] > 0 ? k->fileStates[f] : 0;
        int32_t start = 0;
        for (int32_t t = 0; t < T; ++t) {
            QueryThreadStates& q = k->threads[t];
            q.count[f] = c / T + (t < c % T ? 1 : 0);
            q.start[f] = start;
            q.end[f] = start + q.count[f];
            start = q.end[f];
        }
    }
}

/*
** A query over cube files whose states were dealt file by file: the
** Captain's share is its widest file share, from that file's first state,
** as its rows carry it (every row as wide; the General joins them so).
*/
void takeWidestFileShare(CaptainNode* c, QovrskPrivate* q, const CaptainCubes* k, CubeRx* rx) {
    if (k->fileStates == nullptr || k->fileOffsets == nullptr || k->files < 1) return;
    int32_t widest = 0;
    for (int32_t f = 1; f < k->files; ++f)
        if (k->fileStates[f] > k->fileStates[widest]) widest = f;
    c->dealtStates = k->fileStates[widest] > 0 ? k->fileStates[widest] : 0;
    c->firstState = k->fileOffsets[widest];
    if (q == nullptr) return;
    rx->note(ValueSet(q, CV_STATE_COUNT, &c->dealtStates));
    rx->note(ValueSet(q, CV_STATE_OFFSET, &c->firstState));
}

/*
** A query over cube files of different state counts: every cube keeps its
** file's own share on this Captain, split over the threads cube by cube,
** and its first state there (the threads' absolute first states of each
** cube). The widest share stays the Captain's state count: the width its
** rows are sent in. The node marks its state counts as kept per cube.
*/
void takeCubeShares(CaptainNode* c, QovrskPrivate* q, const CaptainCubes* k, CubeRx* rx) {
    if (q == nullptr || k->fileStates == nullptr || k->fileOffsets == nullptr || k->files < 1 || k->cube == nullptr)
        return;
    NodeState* ns = c->node;
    const int32_t n = cubeCountOf(q);
    int32_t* counts = cubeAlloc<int32_t>(ns, 2 * static_cast<int64_t>(n));
    if (counts == nullptr) {
        rx->fail(QOV_S_NOMEM);
        return;
    }
    int32_t* offsets = counts + n;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t f = i < k->cubes ? k->cube[i].fileIndex : -1;
        counts[i] = f >= 0 && f < k->files && k->fileStates[f] > 0 ? k->fileStates[f] : 0;
        offsets[i] = f >= 0 && f < k->files ? k->fileOffsets[f] : 0;
    }
    QovStatus st = SetCubeStateCounts(q, counts);
    if (st == QOV_OK) st = ValueSet(q, CV_CUBE_STATE_OFFSETS, &offsets);
    ostrelFree(ns, counts);
    if (st != QOV_OK) {
        rx->fail(st);
        return;
    }
    ns->query.statesByCube = 1;
}

/*
** Step 8: the text blocks, then per cube its two doubles and its twelve
** texts (every 512-character text ends at byte 511 whatever came).
*/
void receiveTexts(CubeRx& rx, CaptainCubes* k, bool multi) {
    NodeState* ns = rx.ns;
    GridFunctionSlots* t = ostrelTable();
    const int32_t n = k->cubes;
    bool blocks = true;
    for (char*& b : k->paths) {
        b = cubeAlloc<char>(ns, static_cast<int64_t>(n) * CUBE_TEXT_BYTES);
        if (b == nullptr) blocks = false;
    }
    if (!blocks) {
        noMemFiles(ns);
        rx.fail(QOV_S_NOMEM);
    }
    char text[CUBE_TEXT_BYTES];
    /* the texts by their place in the group: where each is kept (-1: not kept) */
    static const int32_t kKeep[9] = {CPB_LEVMAP, CPB_PRICE,  -1,        -1,        CPB_MKTSTS,
                                     CPB_POS,    CPB_RESULT, CPB_BENCH, CPB_PARAMS};
    for (int32_t i = 0; i < n; ++i) {
        CubeQueryData& d = k->data[i];
        if (multi) {
            rx.recv(d.d, 2, t->typeDouble);
        } else {
            rx.bcast(&d.d[0], 1, t->typeDouble);
            rx.bcast(&d.d[1], 1, t->typeDouble);
        }
        for (int32_t x = 0; x < 12; ++x) {
            if (x == 11) rx.rint();
            rx.recv(text, CUBE_TEXT_BYTES, t->typeChar);
            text[CUBE_TEXT_BYTES - 1] = 0;
            if (x >= 9 || rx.st != QOV_OK) continue;
            if (x == 2 && i == 0) k->mstore = wideOf(ns, text, CUBE_TEXT_BYTES, false);
            if (x == 3 && i == 0) k->dstore = wideOf(ns, text, CUBE_TEXT_BYTES, true);
            if ((x == 2 || x == 3) && i == 0 && (x == 2 ? k->mstore : k->dstore) == nullptr) rx.fail(QOV_S_NOMEM);
            if (x == 6 && k->cube[i].version < 47) continue;
            const int32_t b = kKeep[x];
            if (b >= 0) memcpy(k->paths[b] + static_cast<int64_t>(i) * CUBE_TEXT_BYTES, text, CUBE_TEXT_BYTES);
        }
    }
    if (k->mstore != nullptr) {
        const int32_t len = static_cast<int32_t>(wcsnlen(k->mstore, CUBE_TEXT_BYTES));
        for (int32_t j = 0; j < len && j < OSTREL_CLEAN_NAME_BYTES; ++j)
            ns->mstoreName[j] = static_cast<char>(k->mstore[j]);
        ns->mstoreName[len < OSTREL_CLEAN_NAME_BYTES ? len : OSTREL_CLEAN_NAME_BYTES] = 0;
    }
}

/* Whether map slice s of length L rezu every k to k. */
bool identitySlice(const int32_t* s, int32_t L) {
    for (int32_t j = 0; j < L; ++j)
        if (s[j] != j) return false;
    return true;
}

/* Step 9 with flags 0x80: the two maps after the all-node check, and each cube's slices. */
QovStatus receiveRezu(CubeRx& rx, CaptainCubes* k) {
    NodeState* ns = rx.ns;
    GridFunctionSlots* t = ostrelTable();
    const int32_t n = k->cubes;
    const int32_t m1 = rx.bint();
    const int32_t m2 = rx.bint();
    QovStatus mine = rx.st;
    k->map1 = cubeAlloc<int32_t>(ns, m1);
    k->map2 = cubeAlloc<int32_t>(ns, m2);
    int32_t* five[5];
    bool got = (m1 <= 0 || k->map1 != nullptr) && (m2 <= 0 || k->map2 != nullptr);
    for (int32_t*& p : five) {
        p = cubeAlloc<int32_t>(ns, n);
        if (p == nullptr) got = false;
    }
    if (!got) {
        taskMsg(ns, QOV_LVL_ERROR, 438);
        if (mine == QOV_OK) mine = QOV_S_NOMEM;
    }
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(mine));
    if (sum != 0) return mine != QOV_OK ? mine : static_cast<QovStatus>(sum);
    k->map1Count = m1 > 0 ? m1 : 0;
    k->map2Count = m2 > 0 ? m2 : 0;
    rx.bcast(k->map1, m1, t->typeInt32);
    rx.bcast(k->map2, m2, t->typeInt32);
    for (int32_t*& p : five) rx.bcast(p, n, t->typeInt32);
    if (rx.st != QOV_OK) return rx.st;
    /*
    ** The General lays the maps out a row per cube: map A as wide as the
    ** statistic columns (the cube's statistic variables onto the run's, then
    ** the columns themselves), map B as wide as the plain variables. Each
    ** cube addresses its own row; a row that maps every variable onto
    ** itself, for a cube with as many variables as the run, needs no map.
    */
    const int32_t w1 = n > 0 ? k->map1Count / n : 0, w2 = n > 0 ? k->map2Count / n : 0;
    const int32_t L1 = ns->statVarCount > 0 ? ns->statVarCount : 0;
    const int32_t L2 = ns->plainVarCount > 0 ? ns->plainVarCount : 0;
    for (int32_t i = 0; i < n; ++i) {
        CubeQueryData& d = k->data[i];
        d.map1Length = five[0][i];
        d.map2Length = five[1][i];
        d.outPos[0] = five[2][i];
        d.outPos[1] = five[3][i];
        d.outPos[2] = five[4][i];
        d.map1 = w1 > 0 ? k->map1 + static_cast<int64_t>(i) * w1 : nullptr;
        d.map2 = w2 > 0 ? k->map2 + static_cast<int64_t>(i) * w2 : nullptr;
        if (d.map1 != nullptr && d.map1Length == L1 && identitySlice(d.map1, w1)) d.map1 = nullptr;
        if (d.map2 != nullptr && d.map2Length == L2 && identitySlice(d.map2, w2)) d.map2 = nullptr;
    }
    return QOV_OK;
}

/*
** The places of the last variable of each kind in vars (11, 3, 6 and 1 in
** the low byte of attr[3]); the first three are -1 without one, the
** fourth keeps what it had.
*/
void kindPositions(CubeQueryData& d, const NameInfo* vars, int32_t count) {
    d.outPos[0] = d.outPos[1] = d.outPos[2] = -1;
    for (int32_t v = 0; v < count && vars != nullptr; ++v) {
        switch (vars[v].attr[3] & 0xFF) {
            case 11: d.outPos[0] = v; break;
            case 3: d.outPos[1] = v; break;
            case 6: d.outPos[2] = v; break;
            case 1: d.outPos[3] = v; break;
            default: break;
        }
    }
}

/* Step 10 without flags 0x80: identity maps, and the places of the output variables by kind. */
void localRezu(NodeState* ns, CaptainCubes* k) {
    for (int32_t i = 0; i < k->cubes; ++i) {
        CubeQueryData& d = k->data[i];
        d.map1 = d.map2 = nullptr;
        d.map1Length = ns->outVarCount;
        d.map2Length = ns->statColCount > 0 ? ns->statColCount : 0;
        kindPositions(d, ns->outVars, ns->outVarCount);
    }
}

}  // namespace

CaptainCubes* captainCubesOf(const CaptainNode* c) { return c != nullptr ? c->cubeInfo : nullptr; }

QovStatus CaptainReceiveCubeInfo(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    const bool timing = (o.runFlags & 0x1000000u) != 0 && o.interactiveMode == 0;
    const int64_t start = gridClock();
    CaptainCubes* k = c->cubeInfo;
    if (k == nullptr) k = c->cubeInfo = cubeAlloc<CaptainCubes>(ns, 1);
    if (k == nullptr || ns->cubes == nullptr) {
        noMemFiles(ns);
        return QOV_S_BADARG;
    }
    CubeRx rx{ns, QOV_OK};
    const bool multi = (o.runFlags & OSTREL_RUN_SUBCUBES) != 0;
    int32_t m = 0;
    if (!multi) {
        if (makeCubes(ns, k, 1) != QOV_OK) {
            noMemFiles(ns);
            return QOV_S_NOMEM;
        }
        k->files = 1;
        NodeCube& cb = k->cube[0];
        cb.horizons = ns->horizons;
        cb.valueQ = 0;
        for (int32_t i = 0; i < ostrelCubeTotal(ns); ++i) keepCubeHorizons(ns, i, 0, ns->horizons);
        cb.mitCount = o.mitCount;
        k->data[0].cptyCount = o.cptyCount;
        cb.mode200 = static_cast<int32_t>(o.modeFlags & 0x200u);
        cb.mode20000 = static_cast<int32_t>(o.modeFlags & 0x20000u);
        cb.stateGenMethod = ns->cubes[0].StateGenMethod;
        cb.paramDim = ns->cubes[0].riskFactors;
        /* one cube without a record carries the current layout */
        cb.version = 113;
        k->cubeOfFile = cubeAlloc<int32_t>(ns, 1);
        k->cubeOfFileCount = 1;
        if (k->cubeOfFile == nullptr) rx.fail(QOV_S_NOMEM);
    } else {
        const int32_t n = ostrelCubeTotal(ns);
        if (makeCubes(ns, k, n) != QOV_OK) {
            noMemFiles(ns);
            return QOV_S_NOMEM;
        }
        rx.bint(); /* not used by a Captain */
        const int32_t F = rx.bint();
        m = rx.bint();
        k->files = F > 0 ? F : 0;
        if (F < 1) rx.fail(QOV_S_BADARG);
        receiveFileMaps(rx, k, k->files, m);
        receiveCubeRecords(rx, k);
    }
    if (rx.st == QOV_OK && makeThreadArrays(ns, k) != QOV_OK) rx.fail(QOV_S_NOMEM);
    if ((o.runType == OSTREL_TASK_QUERY || o.runType == OSTREL_TASK_STRESS) && ns->skipStep2 && multi && m >= 1) {
        receiveFileStates(rx, k);
        QovrskPrivate* q = computeOf(c);
        if (rx.st == QOV_OK && o.runType == OSTREL_TASK_QUERY) {
            takeWidestFileShare(c, q, k, &rx);
            if (rx.st == QOV_OK) takeCubeShares(c, q, k, &rx);
        } else if (rx.st == QOV_OK && q != nullptr && k->fileOffsets != nullptr && k->files >= q->shape.layouts) {
            rx.note(ValueSet(q, CV_CUBE_STATE_OFFSETS, &k->fileOffsets));
        }
    }
    receiveTexts(rx, k, multi);
    if (multi) {
        const QovStatus st = receiveRezu(rx, k);
        if (st != QOV_OK) return st;
    } else {
        localRezu(ns, k);
    }
    if (rx.st != QOV_OK) return rx.st;
    /*
    ** Each cube is read in the layout its own version names: the compute
    ** object's cube keeps it for the loaders and the pricing (0, the newest,
    ** for a record that names none).
    */
    if (QovrskPrivate* q = computeOf(c); q != nullptr && q->cubes != nullptr)
        for (int32_t i = 0; i < k->cubes && i < cubeCountOf(q); ++i)
            q->cubes[i].version = k->cube[i].version > 0 ? k->cube[i].version : 0;
    int32_t total = 0;
    for (int32_t f = 0; f < k->files; ++f) {
        const int32_t i = k->cubeOfFile != nullptr && f < k->cubeOfFileCount && k->multiCube ? k->cubeOfFile[f] : 0;
        const int32_t h = i >= 0 && i < k->cubes ? k->cube[i].horizons : 1;
        total += h > 1 ? h : 1;
    }
    k->totalHorizons = total;
    ns->horizonSlices = total;
    /* the logical cubes are the cube files when the General sent the cube entries, else one holds every cube */
    ns->logicalCubes = k->multiCube != 0 && k->files > 0 ? k->files : 1;
    if (timing && ns->taskJnl != nullptr)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO, L"RSKTIMER-Captain: %hs took %.3f seconds.", 0,
                         "Receiving Cube information", static_cast<double>(gridClock() - start) / 1000.0);
    return QOV_OK;
}

QovStatus updateCubeCpn(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    CaptainCubes* k = c->cubeInfo;
    if (k != nullptr && k->cubes > 0 && k->cube != nullptr && k->cube[0].horizons != 0) return QOV_OK;
    if (k == nullptr) k = c->cubeInfo = cubeAlloc<CaptainCubes>(ns, 1);
    if (k == nullptr) return QOV_S_NOMEM;
    if (k->cube == nullptr) {
        if (makeCubes(ns, k, 1) != QOV_OK) return QOV_S_NOMEM;
        k->files = 1;
        k->cubeOfFile = cubeAlloc<int32_t>(ns, 1);
        k->cubeOfFileCount = 1;
        if (k->cubeOfFile == nullptr) return QOV_S_NOMEM;
    }
    /* the cubes up to the first that has its horizons: the run's horizons, no value Q, the run's mitigation */
    for (int32_t i = 0; i < k->cubes && k->cube[i].horizons == 0; ++i) {
        NodeCube& cb = k->cube[i];
        cb.horizons = ns->horizons;
        cb.valueQ = 0;
        if (cb.mitCount == 0) cb.mitCount = o.mitCount;
        if (ns->cubes != nullptr && i == 0) {
            cb.stateGenMethod = ns->cubes[0].StateGenMethod;
            cb.paramDim = ns->cubes[0].riskFactors;
        }
    }
    CubeQueryData& d = k->data[0];
    d.cptyCount = o.cptyCount;
    d.map1 = d.map2 = nullptr;
    d.map1Length = ns->statVarCount > 0 ? ns->statVarCount : 0;
    d.map2Length = ns->plainVarCount > 0 ? ns->plainVarCount : 0;
    /* the last statistic variable of each kind; the value's place keeps what it had when there is none */
    kindPositions(d, ns->statVars, ns->statVarCount);
    return makeThreadArrays(ns, k);
}
