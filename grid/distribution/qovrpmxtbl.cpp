/*
** Parameter-matrix tables on the grid: step 41 on the General and the
** Captains. The client describes each table (its matrix names with their
** sub-cube marks, the row and column name lists, where its rows come
** from); the rows arrive as input data set 13, and each table is then
** laid out as compact rows, gathered where it is needed and added to the
** method runtime under each of its names.
*/
#include "grid/distribution/qovrpmxtbl.h"

#include <cstring>

#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrstepkit.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/query/qovrskcru.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovrskhash.h"

namespace {

constexpr QovStatus kBad = 0x803FC009u;
constexpr QovStatus TWVS1_PMX_LOAD_ERROR = ostrelMsg(42); /* "An error was encountered loading the parameter matrix." */
constexpr QovStatus kLoaded = ostrelMsg(43);     /* "... has been loaded to workers on the grid." */
constexpr QovStatus kLoadedRoot = ostrelMsg(44); /* "... has been loaded to the root node on the grid." */
constexpr QovStatus kNoType = ostrelMsg(46);     /* "... does not have the '_type_' column ..." */
constexpr QovStatus kNumName = ostrelMsg(47);    /* "... _name_ column cannot be numeric." */
constexpr QovStatus kNumNameStatus = ostrelMsg(42);

typedef void** (*RuntimeOfFn)(void**);
typedef QovStatus (*AddPmxTableFn)(void**, const char*, const uint8_t*, int32_t, PmxColumnDesc* const*, int32_t,
                                   const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

GridFunctionSlots* grid() { return ostrelTable(); }

QOVJournal* journalOf(NodeState* ns) { return ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl; }

void* poolAlloc(NodeState* ns, uint64_t bytes) {
    QOVPool* p = ns->pmxPool;
    return p != nullptr && bytes > 0 ? p->alloc(p, bytes, QOV_ALLOC_ZERO) : nullptr;
}

/* Every node's flag summed: true when some node failed. */
bool anyFailed(NodeState* ns, QovStatus own) { return ostrelCapAndGenSync(ns->ownRank, own != QOV_OK ? 1 : 0) != 0; }

/* The status a node returns after a vote that failed: its own failure, or the general refusal. */
QovStatus votedFailure(QovStatus own) { return own != QOV_OK ? own : kBad; }

/* Read n bytes of the client into buf (null or n too large for it: drained); keep the first failure in *st. */
void readBytes(GeneralNode* g, void* buf, int64_t n, QovStatus* st, bool* channelOk) {
    if (n <= 0 || !*channelOk) return;
    const QovStatus r = QOVReadFromClient(g->node->client, buf, n, buf != nullptr ? g->charMap : nullptr);
    if (r == OSTREL_S_NULLBUF) {
        if (*st == QOV_OK) *st = QOV_S_NOMEM;
    } else if (r != QOV_OK) {
        *channelOk = false;
        if (*st == QOV_OK) *st = r;
    }
}

void readInt(GeneralNode* g, int32_t* v, QovStatus* st, bool* channelOk) {
    *v = 0;
    if (!*channelOk) return;
    const QovStatus r = ostrelReadInt(g, v);
    if (r != QOV_OK) {
        *v = 0;
        *channelOk = false;
        if (*st == QOV_OK) *st = r;
    }
}

/* A name buffer of max(M, length) + 1 bytes from the tables' pool, or null. */
char* nameBuffer(NodeState* ns, int32_t longest, int32_t length) {
    const int32_t room = (length > longest ? length : longest) + 1;
    return static_cast<char*>(poolAlloc(ns, static_cast<uint64_t>(room)));
}

/* Make a table's name list of count entries; false without memory (the count is then 0). */
bool makeList(NodeState* ns, int32_t count, char*** names, int32_t** lengths) {
    *names = nullptr;
    *lengths = nullptr;
    if (count <= 0) return true;
    *names = static_cast<char**>(poolAlloc(ns, sizeof(char*) * static_cast<uint64_t>(count)));
    *lengths = static_cast<int32_t*>(poolAlloc(ns, sizeof(int32_t) * static_cast<uint64_t>(count)));
    return *names != nullptr && *lengths != nullptr;
}

/*
** The General's read of one name list: int32 count, then per name int32
** length and its bytes. Names go into buffers of max(M, length) + 1 bytes;
** without a buffer the bytes are drained and *st gets 0x803FC002. A count
** or a length out of range cannot be read past: the channel is lost.
*/
void readList(GeneralNode* g, PmxTableInfo* t, bool rows, QovStatus* st, bool* channelOk, bool keep) {
    NodeState* ns = g->node;
    int32_t count = 0;
    readInt(g, &count, st, channelOk);
    if (!*channelOk) return;
    if (count < 0 || count > PMX_LIST_MAX) {
        nodeError(ns, L"The parameter matrix '%hs' has a name list of %d entries (at most %d).", t->tableName, count,
                  PMX_LIST_MAX);
        *channelOk = false;
        if (*st == QOV_OK) *st = kBad;
        return;
    }
    char** names = nullptr;
    int32_t* lengths = nullptr;
    const bool made = keep && makeList(ns, count, &names, &lengths);
    if (keep && !made && *st == QOV_OK) *st = QOV_S_NOMEM;
    for (int32_t i = 0; i < count && *channelOk; ++i) {
        int32_t len = 0;
        readInt(g, &len, st, channelOk);
        if (!*channelOk) return;
        if (len < 0 || len > PMX_LABEL_MAX) {
            nodeError(ns, L"The parameter matrix '%hs' has a name of %d bytes (at most %d).", t->tableName, len,
                      PMX_LABEL_MAX);
            *channelOk = false;
            if (*st == QOV_OK) *st = kBad;
            return;
        }
        char* buf = made && len > 0 ? nameBuffer(ns, t->longest, len) : nullptr;
        if (made && len > 0 && buf == nullptr && *st == QOV_OK) *st = QOV_S_NOMEM;
        readBytes(g, buf, len, st, channelOk);
        if (made) {
            names[i] = buf;
            lengths[i] = buf != nullptr ? len : 0;
        }
    }
    if (!made) return;
    if (rows) {
        t->rowNames = names;
        t->rowNameLengths = lengths;
        t->rowNameCount = count;
    } else {
        t->colNames = names;
        t->colNameLengths = lengths;
        t->colNameCount = count;
    }
}

/* A name list from the General: count, then per name its length and its bytes (M + 1 buffers, or drained). */
QovStatus bcastList(NodeState* ns, PmxTableInfo* t, bool rows) {
    GridFunctionSlots* gt = grid();
    const int32_t G = gt->generalRank;
    QovStatus st = QOV_OK;
    int32_t* countAt = rows ? &t->rowNameCount : &t->colNameCount;
    char*** namesAt = rows ? &t->rowNames : &t->colNames;
    int32_t** lengthsAt = rows ? &t->rowNameLengths : &t->colNameLengths;
    int32_t count = *countAt;
    ostrelBcastInt(&count, G);
    if (ns->isGeneral == 0) {
        *countAt = 0;
        if (count < 0 || count > PMX_LIST_MAX) return kBad;
        if (!makeList(ns, count, namesAt, lengthsAt)) st = QOV_S_NOMEM;
        else *countAt = count;
    }
    for (int32_t i = 0; i < count; ++i) {
        int32_t len = *namesAt != nullptr ? (*lengthsAt)[i] : 0;
        ostrelBcastInt(&len, G);
        if (len < 0 || len > PMX_LABEL_MAX) return kBad;
        if (ns->isGeneral == 0 && *namesAt != nullptr) {
            char* buf = len > 0 ? nameBuffer(ns, t->longest, len) : nullptr;
            if (len > 0 && buf == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
            (*namesAt)[i] = buf;
            (*lengthsAt)[i] = buf != nullptr ? len : 0;
        }
        char* buf = *namesAt != nullptr ? (*namesAt)[i] : nullptr;
        qovrSendRecvBcast(buf, len, gt->typeChar, G, -1, gt->commWorld, ns->ownRank, &st);
    }
    return st == OSTREL_S_NULLBUF ? QOV_S_NOMEM : st;
}

/*
** The record of one table from the General to every node (the General's
** own values go out as they are): A (-1 for a refused table, after which
** nothing follows), the names with their data, LINTRANS, d, the path, the
** table name, M and the two lists. A Captain's record is refused (A = -1)
** when what it gets is out of range.
*/
QovStatus broadcastPmxTableInfo(NodeState* ns, PmxTableInfo* t, int32_t amax) {
    GridFunctionSlots* gt = grid();
    const int32_t G = gt->generalRank;
    QovStatus st = QOV_OK;
    ostrelBcastInt(&t->nameCount, G);
    if (t->nameCount < 0) return QOV_OK;
    if (t->nameCount > amax) {
        t->nameCount = -1;
        return kBad;
    }
    const int32_t L = t->nameDataLength;
    for (int32_t i = 0; i < t->nameCount; ++i) {
        PmxTableName& e = t->names[i];
        ostrel_MPI_Bcast(e.name, PMX_MATRIX_NAME, gt->typeChar, G, gt->commWorld);
        e.name[PMX_MATRIX_NAME - 1] = 0;
        if (L > 0) qovrSendRecvBcast(e.data, L, gt->typeByte, G, -1, gt->commWorld, ns->ownRank, &st);
    }
    ostrelBcastInt(&t->linTrans, G);
    ostrelBcastInt(&t->dataSet, G);
    ostrelBcastInt(&t->pathLength, G);
    if (t->pathLength < 0 || t->pathLength >= PMX_PATH_BYTES) return kBad;
    if (t->pathLength > 0) ostrel_MPI_Bcast(t->path, t->pathLength, gt->typeChar, G, gt->commWorld);
    t->path[t->pathLength] = 0;
    ostrelBcastInt(&t->tableNameLength, G);
    if (t->tableNameLength < 0 || t->tableNameLength >= PMX_TABLE_NAME) return kBad;
    if (t->tableNameLength > 0) ostrel_MPI_Bcast(t->tableName, t->tableNameLength, gt->typeChar, G, gt->commWorld);
    t->tableName[t->tableNameLength] = 0;
    ostrelBcastInt(&t->longest, G);
    if (t->longest < 0 || t->longest > PMX_LABEL_MAX) return kBad;
    const QovStatus rows = bcastList(ns, t, true);
    if (rows == kBad) return rows;
    const QovStatus cols = bcastList(ns, t, false);
    if (st == QOV_OK) st = rows != QOV_OK ? rows : cols;
    return st == OSTREL_S_NULLBUF ? QOV_S_NOMEM : st;
}

/* The column load of a table's instance: a stored table by its path, the client's through the General. */
QovStatus loadColumns(NodeState* ns, PmxTableInfo* t) {
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    DSInstance* d = QovDSInstance(ctl, PMX_DS_TYPE, t->dataSet);
    if (d == nullptr) return kBad;
    if (t->pathLength > 0) QovDSTypeSetInputKind(ctl, PMX_DS_TYPE, t->dataSet, 5);
    const QovStatus st = QovDSTypeVarsLoad(ns, ctl, PMX_DS_TYPE, t->dataSet, t->pathLength > 0 ? t->path : nullptr);
    if (st != QOV_OK && journalOf(ns) != nullptr && ns->isGeneral != 0)
        qovlMessageToJnl(journalOf(ns), QOV_LVL_ERROR, L"The columns of the parameter matrix table '%hs' cannot be loaded.",
                         0, t->tableName);
    return st;
}

/* A fresh "PMXTblPool" for count records, the records and their Amax name entries of L bytes each. */
QovStatus makeRecords(NodeState* ns, int32_t count, int32_t L, int32_t amax) {
    PmxTablesRelease(ns);
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    ns->pmxPool = Exported_QOVHandle->qovPoolCreate(Exported_QOVHandle, &pp, L"PMXTblPool", nullptr);
    if (ns->pmxPool == nullptr) return QOV_S_NOMEM;
    auto* recs = static_cast<PmxTableInfo*>(poolAlloc(ns, sizeof(PmxTableInfo) * static_cast<uint64_t>(count)));
    if (recs == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        PmxTableInfo& t = recs[i];
        t.nameDataLength = L;
        t.dataSet = -1;
        if (amax > 0) {
            t.names = static_cast<PmxTableName*>(poolAlloc(ns, sizeof(PmxTableName) * static_cast<uint64_t>(amax)));
            if (t.names == nullptr) return QOV_S_NOMEM;
        }
        for (int32_t k = 0; k < amax && L > 0; ++k)
            if ((t.names[k].data = static_cast<uint8_t*>(poolAlloc(ns, static_cast<uint64_t>(L)))) == nullptr)
                return QOV_S_NOMEM;
    }
    ns->pmxTables = recs;
    return QOV_OK;
}

/* Whether this node wants the matrices: an active Captain, or a General that runs methods itself. */
QovStatus nodeWants(NodeState* ns, bool activeCaptain, uint8_t* wants) {
    *wants = 0;
    if (ns->isGeneral == 0) {
        *wants = activeCaptain ? 1 : 0;
        return QOV_OK;
    }
    if (!PmxGeneralRunsMethods(ns)) return QOV_OK;
    const QovStatus st = GenLoadQovrskUtil(ns);
    *wants = st == QOV_OK ? 1 : 0;
    return st;
}

/*
** The General's read of one table's description into t (or a scratch
** record), with the checks that refuse it; *channelOk turns false when the
** client's stream cannot be followed past a field.
*/
QovStatus readTable(GeneralNode* g, PmxTableInfo* t, int32_t T, int32_t amax, bool* channelOk, bool* streamed) {
    NodeState* ns = g->node;
    QovStatus st = QOV_OK;
    int32_t A = 0;
    readInt(g, &A, &st, channelOk);
    if (*channelOk && (A < 0 || A > PMX_NAMES_MAX)) {
        nodeError(ns, L"A parameter matrix table with %d matrix names cannot be read.", A);
        *channelOk = false;
        return kBad;
    }
    const int32_t L = t->nameDataLength;
    bool refused = A > amax;
    for (int32_t i = 0; i < A && *channelOk; ++i) {
        PmxTableName* e = !refused ? &t->names[i] : nullptr;
        readBytes(g, e != nullptr ? e->name : nullptr, PMX_MATRIX_NAME, &st, channelOk);
        if (e != nullptr) e->name[PMX_MATRIX_NAME - 1] = 0;
        readBytes(g, e != nullptr ? e->data : nullptr, L, &st, channelOk);
    }
    if (st == QOV_S_NOMEM && refused) st = QOV_OK;
    t->nameCount = refused ? 0 : A;
    int32_t linTrans = 0;
    readInt(g, &linTrans, &st, channelOk);
    t->linTrans = linTrans < 0 ? 0 : linTrans;
    readInt(g, &t->dataSet, &st, channelOk);
    int32_t P = 0;
    readInt(g, &P, &st, channelOk);
    if (*channelOk && P < 0) {
        *channelOk = false;
        return kBad;
    }
    /* without a path the client streams the table's columns, and later its rows */
    *streamed = P == 0;
    const bool pathFits = P < PMX_PATH_BYTES;
    readBytes(g, pathFits ? t->path : nullptr, P, &st, channelOk);
    if (!pathFits && st == QOV_S_NOMEM) st = QOV_OK;
    /* the client counts the path's NUL */
    t->path[pathFits ? P : 0] = 0;
    t->pathLength = pathFits ? static_cast<int32_t>(strnlen(t->path, PMX_PATH_BYTES - 1)) : 0;
    int32_t nameLen = 0;
    readInt(g, &nameLen, &st, channelOk);
    if (*channelOk && nameLen < 0) {
        *channelOk = false;
        return kBad;
    }
    const bool nameFits = nameLen < PMX_TABLE_NAME;
    readBytes(g, nameFits ? t->tableName : nullptr, nameLen, &st, channelOk);
    if (!nameFits && st == QOV_S_NOMEM) st = QOV_OK;
    t->tableName[nameFits ? nameLen : 0] = 0;
    t->tableNameLength = static_cast<int32_t>(strnlen(t->tableName, PMX_TABLE_NAME - 1));
    readInt(g, &t->longest, &st, channelOk);
    if (*channelOk && (t->longest < 0 || t->longest > PMX_LABEL_MAX)) {
        nodeError(ns, L"The parameter matrix '%hs' has a name bound of %d bytes.", t->tableName, t->longest);
        *channelOk = false;
        return kBad;
    }
    readList(g, t, true, &st, channelOk, !refused);
    readList(g, t, false, &st, channelOk, !refused);
    if (!*channelOk) return st != QOV_OK ? st : kBad;
    if (refused) {
        nodeError(ns, L"The parameter matrix table '%hs' has %d matrix names, more than the %d announced.", t->tableName,
                  A, amax);
        return kBad;
    }
    if (!pathFits) {
        nodeError(ns, L"The path of the parameter matrix table '%hs' is %d bytes long (at most %d).", t->tableName, P,
                  PMX_PATH_BYTES - 1);
        return kBad;
    }
    if (!nameFits) {
        nodeError(ns, L"A parameter matrix table name of %d bytes is longer than %d bytes.", nameLen, PMX_TABLE_NAME - 1);
        return kBad;
    }
    if (t->dataSet < 0 || t->dataSet >= T) {
        nodeError(ns, L"The parameter matrix table '%hs' names data set %d, outside 0 to %d.", t->tableName, t->dataSet,
                  T - 1);
        return kBad;
    }
    return st;
}

/*
** Both roles: T, L and Amax, the records, the first answer; then each
** table's record and columns, and the second answer. rec is the General's
** reader (null on a Captain).
*/
QovStatus receiveInfo(NodeState* ns, GeneralNode* g, bool activeCaptain) {
    GridFunctionSlots* gt = grid();
    const int32_t G = gt->generalRank;
    const bool general = g != nullptr;
    ns->pmxTableCount = 0;
    ns->pmxTables = nullptr;
    QovStatus st = QOV_OK;
    int32_t T = 0;
    if (general) {
        st = ostrelReadInt(g, &T);
        if (st != QOV_OK || T < 0) T = -1;
    }
    ostrelBcastInt(&T, G);
    if (T < 0) return st != QOV_OK ? st : kBad;
    if (T == 0) return QOV_OK;
    int32_t counts[2] = {0, 0};
    if (general) {
        st = ostrelReadInt(g, &counts[0]);
        if (st == QOV_OK) st = ostrelReadInt(g, &counts[1]);
        if (st == QOV_OK && (counts[0] < 0 || counts[0] > PMX_NAME_DATA_MAX || counts[1] < 0 || counts[1] > PMX_NAMES_MAX)) {
            nodeError(ns, L"Parameter matrix tables with name data of %d bytes and %d matrix names cannot be taken.",
                      counts[0], counts[1]);
            st = kBad;
        }
        if (st != QOV_OK) counts[0] = counts[1] = -1;
    }
    for (int32_t& v : counts) ostrelBcastInt(&v, G);
    const int32_t L = counts[0], amax = counts[1];
    uint8_t wants = 0;
    if (st == QOV_OK && L >= 0) st = nodeWants(ns, activeCaptain, &wants);
    if (st == QOV_OK && L < 0) st = kBad;
    if (st == QOV_OK) st = makeRecords(ns, T, L, amax);
    if (st == QOV_OK) st = qovrActivateClientSets(ns, PMX_DS_TYPE, T);
    const bool prepared = !anyFailed(ns, st);
    if (general) ostrelWriteInt(ns, prepared ? OSTREL_W_OK : OSTREL_W_FAILED);
    if (!prepared) {
        if (general) ostrelWriteInt(ns, OSTREL_W_FAILED);
        ns->pmxTables = nullptr;
        return votedFailure(st);
    }
    bool channelOk = true;
    QovStatus first = QOV_OK;
    for (int32_t i = 0; i < T; ++i) {
        PmxTableInfo* t = &ns->pmxTables[i];
        t->wanted = wants;
        QovStatus one = QOV_OK;
        bool refused = false;
        bool streamed = false;
        if (general) {
            one = readTable(g, t, T, amax, &channelOk, &streamed);
            refused = one == kBad || !channelOk;
            if (refused) t->nameCount = -1;
        }
        const QovStatus moved = broadcastPmxTableInfo(ns, t, amax);
        if (one == QOV_OK) one = moved;
        refused = refused || t->nameCount < 0;
        if (!general && !refused && (t->dataSet < 0 || t->dataSet >= T)) {
            refused = true;
            one = kBad;
        }
        if (refused) {
            /* the General still takes the columns the client streams for it */
            const DSInstance* d = QovDSInstance(QovDSCtrlOf(ns), PMX_DS_TYPE, t->dataSet);
            if (general && channelOk && streamed && (d == nullptr || d->kind != 1)) {
                const QovStatus dr = qovrDrainColumns(g);
                if (dr != QOV_OK) channelOk = false;
            }
            if (one == QOV_OK) one = kBad;
        } else {
            const QovStatus cl = loadColumns(ns, t);
            if (one == QOV_OK) one = cl;
        }
        if (first == QOV_OK) first = one;
    }
    const bool received = !anyFailed(ns, first);
    if (general) {
        if (!received && journalOf(ns) != nullptr) qovlStatusToJnl(journalOf(ns), QOV_LVL_ERROR, TWVS1_PMX_LOAD_ERROR);
        ostrelWriteInt(ns, received ? OSTREL_W_OK : OSTREL_W_FAILED);
    }
    if (!received) return votedFailure(first);
    ns->pmxTableCount = T;
    return QOV_OK;
}

/* The rows of every table, then the vote. */
QovStatus receiveData(NodeState* ns) {
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    QovStatus first = QOV_OK;
    for (int32_t i = 0; i < ns->pmxTableCount; ++i) {
        DSReadData* r = nullptr;
        const QovStatus st = QovDSTypeDataLoad(ns, ctl, PMX_DS_TYPE, ns->pmxTables[i].dataSet, &r);
        if (first == QOV_OK) first = st;
    }
    if (!anyFailed(ns, first)) return QOV_OK;
    if (ns->isGeneral != 0 && journalOf(ns) != nullptr)
        qovlStatusToJnl(journalOf(ns), QOV_LVL_ERROR, TWVS1_PMX_LOAD_ERROR);
    ns->pmxTableCount = 0;
    return votedFailure(first);
}

/* ------------------------------------------------------------ Row exchange */

/* A column name's length without trailing blanks. */
int32_t columnNameLength(const NameInfo& c) {
    int32_t n = static_cast<int32_t>(strnlen(c.name, sizeof c.name));
    while (n > 0 && c.name[n - 1] == ' ') --n;
    return n;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool sameNoCase(const char* a, const char* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

/* A value's length without trailing blanks (8 for a numeric value). */
int32_t valueLength(const uint8_t* v, const NameInfo& c) {
    if (c.kind != 0) return 8;
    int32_t n = c.attr[0];
    while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == 0)) --n;
    return n;
}

/* What the exchange of one table holds on this node. */
struct Exchange {
    int32_t  columnCount;       /* the instance's read columns */
    int32_t* map;               /* per read column: its selected index, -1 none */
    NameInfo* selected;         /* copies of the selected columns, offsets compacted */
    int32_t  selectedCount;
    int32_t  nameIndex;         /* selected index of "_name_", -1 */
    int32_t  typeIndex;         /* selected index of "_type_", -1 */
    uint64_t width;             /* W: the end of the last selected column */
    int32_t  longest;           /* the longest-name measure */
    uint8_t* matrix;            /* R rows of W bytes, or null */
    uint8_t* scratch;           /* one row of W bytes when rows travel */
    int32_t* placed;            /* the row index of each placed local row */
    int32_t  placedCount;
    char*    key;               /* an upper-cased name for the look-up */
    QovRskHash* rowHash;        /* row name -> list index + 1 */
    char*    hashKeys;          /* the hash's upper-cased keys, one block */
    int32_t  nameColumn;        /* read column of "_name_", -1 */
    int32_t  typeColumn;        /* read column of "_type_", -1 */
};

void freeExchange(NodeState* ns, Exchange* x) {
    ostrelFree(ns, x->map);
    ostrelFree(ns, x->selected);
    ostrelFree(ns, x->matrix);
    ostrelFree(ns, x->scratch);
    ostrelFree(ns, x->placed);
    ostrelFree(ns, x->key);
    qovrsk_hashdelete(x->rowHash);
    ostrelFree(ns, x->hashKeys);
    *x = Exchange{};
}

/* Select column i as the next one at the next 8-byte offset. */
void selectColumn(Exchange* x, const NameInfo* cols, int32_t i) {
    const int32_t s = x->selectedCount++;
    x->map[i] = s;
    x->selected[s] = cols[i];
    x->selected[s].text = nullptr;
    x->selected[s].textLength = 0;
    x->selected[s].attr[1] = static_cast<int32_t>(x->width);
    const uint64_t len = cols[i].attr[0] > 0 ? static_cast<uint64_t>(cols[i].attr[0]) : 0;
    x->width = (x->width + len + 7) / 8 * 8;
    const int32_t n = columnNameLength(cols[i]);
    if (n > x->longest) x->longest = n;
}

bool isNamed(const NameInfo& c, const char* name) { return columnNameLength(c) == 6 && sameNoCase(c.name, name, 6); }

/* Step 2: the column selection. The General journals the column errors. */
QovStatus selectColumns(NodeState* ns, const PmxTableInfo* t, const NameInfo* cols, int32_t count, Exchange* x) {
    x->columnCount = count;
    x->nameIndex = x->typeIndex = -1;
    x->nameColumn = x->typeColumn = -1;
    if (count <= 0) return QOV_OK;
    x->map = static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(count)));
    x->selected = static_cast<NameInfo*>(ostrelAlloc(ns, sizeof(NameInfo) * static_cast<uint64_t>(count)));
    if (x->map == nullptr || x->selected == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) x->map[i] = -1;
    const bool general = ns->isGeneral != 0;
    QOVJournal* j = journalOf(ns);
    for (int32_t i = 0; i < count; ++i) {
        if (x->nameIndex < 0 && isNamed(cols[i], "_name_")) {
            if (cols[i].kind != 0) {
                if (general && j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, kNumName, t->tableNameLength, t->tableName);
                return kNumNameStatus;
            }
            selectColumn(x, cols, i);
            x->nameIndex = x->map[i];
            x->nameColumn = i;
        } else if (x->typeIndex < 0 && isNamed(cols[i], "_type_")) {
            selectColumn(x, cols, i);
            x->typeIndex = x->map[i];
            x->typeColumn = i;
        }
    }
    if (t->linTrans != 0 && x->typeIndex < 0) {
        if (general && j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, kNoType, t->tableNameLength, t->tableName);
        return kNoType;
    }
    if (t->colNameCount > 0 && t->colNames != nullptr) {
        for (int32_t k = 0; k < t->colNameCount; ++k) {
            const int32_t len = t->colNameLengths[k];
            if (len <= 0 || t->colNames[k] == nullptr) continue;
            for (int32_t i = 0; i < count; ++i)
                if (x->map[i] < 0 && cols[i].kind != 0 && columnNameLength(cols[i]) == len &&
                    sameNoCase(cols[i].name, t->colNames[k], len))
                    selectColumn(x, cols, i);
        }
    } else {
        for (int32_t i = 0; i < count; ++i)
            if (x->map[i] < 0 && cols[i].kind != 0) selectColumn(x, cols, i);
    }
    return QOV_OK;
}

/* The Captains' all-reduce of v (the op over the Captains), then the lead Captain's value on the General. */
void agree(NodeState* ns, void* v, int32_t n, QovGridHandle type, QovGridHandle op) {
    GridFunctionSlots* gt = grid();
    const int32_t lead = ns->leadCaptain >= 0 && ns->leadCaptain < ns->captains ? ns->leadCaptain : 0;
    if (ns->isGeneral == 0) {
        ostrel_MPI_Allreduce(gt->inPlace, v, n, type, op, ns->workers);
        if (ns->ownRank == lead) ostrel_MPI_Send(v, n, type, gt->generalRank, 0, gt->commWorld);
    } else {
        ostrel_MPI_Recv(v, n, type, lead, 0, gt->commWorld, nullptr);
    }
}

/* The row-name look-up: every name of the list upper-cased, keyed to its index + 1 (a repeated name keeps the last). */
QovStatus makeRowHash(NodeState* ns, const PmxTableInfo* t, Exchange* x) {
    const int32_t C1 = t->rowNameCount;
    x->rowHash = qovrsk_hashcreate(nullptr, qovrsk_hashsize(C1), -1);
    if (x->rowHash == nullptr) return QOV_S_NOMEM;
    uint64_t bytes = 0;
    for (int32_t k = 0; k < C1; ++k) bytes += static_cast<uint64_t>(t->rowNameLengths[k]) + 1;
    char* block = static_cast<char*>(ostrelAlloc(ns, bytes > 0 ? bytes : 1));
    if (block == nullptr) return QOV_S_NOMEM;
    x->hashKeys = block;
    for (int32_t k = 0; k < C1; ++k) {
        const int32_t len = t->rowNameLengths[k];
        for (int32_t i = 0; i < len; ++i) block[i] = upper(t->rowNames[k][i]);
        block[len] = 0;
        if (len > 0 && qovrsk_hashinsert2(x->rowHash, reinterpret_cast<void*>(static_cast<intptr_t>(k) + 1), block,
                                          nullptr) != 0)
            return QOV_S_NOMEM;
        block += len + 1;
    }
    return QOV_OK;
}

/*
** The matrix row of a local line, or -1 when it is skipped (step 7); the
** longest-name measure takes the line's "_name_" value and, for a line
** placed or tested as a "MEAN" or "STD" row, its "_type_" value.
*/
int32_t rowOfLine(const PmxTableInfo* t, Exchange* x, const NameInfo* cols, const uint8_t* line, int32_t R,
                  bool names) {
    int32_t nl = 0;
    if (x->nameColumn >= 0) {
        const NameInfo& nc = cols[x->nameColumn];
        const uint8_t* nv = line + nc.attr[1];
        nl = valueLength(nv, nc);
        if (nl > x->longest) x->longest = nl;
        if (names)
            for (int32_t i = 0; i < nl; ++i) x->key[i] = upper(static_cast<char>(nv[i]));
    }
    int32_t row = -1;
    bool typeTest = false;
    if (!names || x->nameColumn < 0) {
        row = x->placedCount;
    } else {
        x->key[nl] = 0;
        const auto hit = nl > 0 ? reinterpret_cast<intptr_t>(qovrsk_hashfind(x->rowHash, x->key)) : 0;
        if (hit > 0) row = static_cast<int32_t>(hit - 1);
        else typeTest = true;
    }
    if (x->typeColumn < 0 || (row < 0 && !typeTest)) return row;
    const NameInfo& tc = cols[x->typeColumn];
    const uint8_t* tv = line + tc.attr[1];
    const int32_t tl = valueLength(tv, tc);
    if (tl > x->longest) x->longest = tl;
    if (!typeTest || t->linTrans == 0 || tc.kind != 0) return row;
    const char* text = reinterpret_cast<const char*>(tv);
    if (tl == 4 && sameNoCase(text, "MEAN", 4)) return R - 2;
    if (tl == 3 && sameNoCase(text, "STD", 3)) return R - 1;
    return -1;
}

/* Copy a line's selected columns into row r of the matrix. */
void placeLine(Exchange* x, const NameInfo* cols, const uint8_t* line, uint8_t* row) {
    for (int32_t i = 0; i < x->columnCount; ++i) {
        const int32_t s = x->map[i];
        if (s < 0 || cols[i].attr[0] <= 0) continue;
        memcpy(row + x->selected[s].attr[1], line + cols[i].attr[1], static_cast<size_t>(cols[i].attr[0]));
    }
}

/* The "MEAN" and "STD" rows preset at R - 2 and R - 1: zeros, and 1.0 in every selected numeric value column. */
void presetMeanStd(Exchange* x, int32_t R) {
    const uint64_t W = x->width;
    uint8_t* mean = x->matrix + static_cast<uint64_t>(R - 2) * W;
    uint8_t* std = x->matrix + static_cast<uint64_t>(R - 1) * W;
    const NameInfo& tc = x->selected[x->typeIndex];
    const int32_t room = tc.attr[0];
    const char* texts[2] = {"MEAN", "STD"};
    uint8_t* rows[2] = {mean, std};
    for (int32_t k = 0; k < 2; ++k) {
        const int32_t n = static_cast<int32_t>(strlen(texts[k]));
        memset(rows[k] + tc.attr[1], ' ', static_cast<size_t>(room));
        memcpy(rows[k] + tc.attr[1], texts[k], static_cast<size_t>(n < room ? n : room));
    }
    const double one = 1.0;
    for (int32_t s = 0; s < x->selectedCount; ++s)
        if (s != x->nameIndex && s != x->typeIndex && x->selected[s].kind != 0)
            memcpy(std + x->selected[s].attr[1], &one, sizeof one);
}

/* Step 7: the node's own lines into the matrix. */
QovStatus placeLocalRows(NodeState* ns, const PmxTableInfo* t, Exchange* x, const NameInfo* cols, int32_t R,
                         bool names) {
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    const DSInstance* d = QovDSInstance(ctl, PMX_DS_TYPE, t->dataSet);
    const DSReadData* r = d != nullptr ? d->read : nullptr;
    if (r == nullptr || r->rowLength <= 0) return QOV_OK;
    const uint64_t W = x->width;
    /* a selected column must lie within the rows it is read from */
    for (int32_t i = 0; i < x->columnCount; ++i) {
        const NameInfo& c = cols[i];
        if (x->map[i] < 0 || (c.attr[0] >= 0 && c.attr[1] >= 0 && c.attr[1] + static_cast<int64_t>(c.attr[0]) <= r->rowLength))
            continue;
        nodeError(ns, L"The column '%.*hs' of the parameter matrix '%hs' lies outside its rows of %lld bytes.",
                  columnNameLength(c), c.name, t->tableName, static_cast<long long>(r->rowLength));
        return kBad;
    }
    QovStatus st = QOV_OK;
    for (int32_t b = 0; b < r->blockCount; ++b) {
        const DSReadBlock& blk = r->blocks[b];
        for (int64_t at = 0; at + r->rowLength <= blk.length; at += r->rowLength) {
            const uint8_t* line = blk.data + at;
            const int32_t row = rowOfLine(t, x, cols, line, R, names);
            if (row < 0) continue;
            if (row >= R) {
                if (st == QOV_OK) {
                    nodeError(ns, L"The parameter matrix '%hs' has more rows than its %d row names.", t->tableName,
                              t->rowNameCount);
                    st = kBad;
                }
                continue;
            }
            placeLine(x, cols, line, x->matrix + static_cast<uint64_t>(row) * W);
            x->placed[x->placedCount++] = row;
        }
    }
    return st;
}

/* Step 9: every Captain's placed rows broadcast in rank order; receivers place them. */
QovStatus transferRows(NodeState* ns, const PmxTableInfo* t, Exchange* x, int32_t R, bool names) {
    GridFunctionSlots* gt = grid();
    const int32_t K = ns->msgsBeforeSync > 0 ? ns->msgsBeforeSync : 0;
    const int64_t W = static_cast<int64_t>(x->width);
    QovStatus st = QOV_OK;
    int32_t next = x->placedCount;
    for (int32_t r = 0; r < ns->captains; ++r) {
        const bool root = ns->isGeneral == 0 && ns->ownRank == r;
        int32_t count = root ? x->placedCount : 0;
        ostrelBcastInt(&count, r);
        for (int32_t j = 0; j < count; ++j) {
            if (K > 0 && j % K == 0 && gt->barrier != nullptr) gt->barrier(gt->commWorld);
            int32_t index = root ? x->placed[j] : 0;
            ostrelBcastInt(&index, r);
            uint8_t* into = x->scratch;
            if (root) {
                into = x->matrix + static_cast<uint64_t>(index) * static_cast<uint64_t>(W);
            } else if (x->matrix != nullptr) {
                const int32_t at = names ? index : next++;
                if (at >= 0 && at < R) {
                    into = x->matrix + static_cast<uint64_t>(at) * static_cast<uint64_t>(W);
                } else if (st == QOV_OK) {
                    nodeError(ns, L"A row of the parameter matrix '%hs' from node %d lies outside its %d rows.",
                              t->tableName, r, R);
                    st = kBad;
                }
            }
            qovrSendRecvBcast(into, W, gt->typeByte, r, -1, gt->commWorld, ns->ownRank, &st);
        }
    }
    return st == OSTREL_S_NULLBUF ? QOV_S_NOMEM : st;
}

/* Step 10: the matrix under each of its names in the node's method runtime. */
QovStatus registerMatrix(NodeState* ns, const PmxTableInfo* t, Exchange* x, int32_t R) {
    if (ns->methodInstance == nullptr || x->matrix == nullptr) return QOV_OK;
    auto of = reinterpret_cast<RuntimeOfFn>(ns->methodInstance[RSKU_GETQOVRSKINSTHDL]);
    void** runtime = of != nullptr ? of(ns->methodInstance) : nullptr;
    auto add = runtime != nullptr ? reinterpret_cast<AddPmxTableFn>(runtime[QRI_ADDPMXTABLE]) : nullptr;
    if (add == nullptr) return QOV_OK;
    auto* descs = static_cast<PmxColumnDesc*>(ostrelAlloc(ns, sizeof(PmxColumnDesc) * static_cast<uint64_t>(x->selectedCount)));
    auto* ptrs = static_cast<PmxColumnDesc**>(ostrelAlloc(ns, sizeof(PmxColumnDesc*) * static_cast<uint64_t>(x->selectedCount)));
    QovStatus st = descs == nullptr || ptrs == nullptr ? QOV_S_NOMEM : QOV_OK;
    for (int32_t s = 0; st == QOV_OK && s < x->selectedCount; ++s) {
        const NameInfo& c = x->selected[s];
        const int32_t n = columnNameLength(c);
        memcpy(descs[s].name, c.name, static_cast<size_t>(n));
        descs[s].numeric = c.kind != 0 ? 1 : 0;
        descs[s].length = c.attr[0];
        descs[s].offset = c.attr[1];
        ptrs[s] = &descs[s];
    }
    const DSInstance* d = QovDSInstance(static_cast<DSController*>(ns->dsController), PMX_DS_TYPE, t->dataSet);
    const int32_t kind = d != nullptr ? d->kind : 0;
    const int32_t rowFlag = kind == 2 || kind == 3 || t->rowNameCount > 0 ? 1 : 0;
    const bool note = (ns->options.runFlags & OSTREL_RUN_GENERIC) != 0;
    for (int32_t k = 0; st == QOV_OK && k < t->nameCount; ++k) {
        const PmxTableName& e = t->names[k];
        st = add(runtime, e.name, t->nameDataLength > 0 ? e.data : nullptr, t->nameDataLength, ptrs, x->selectedCount,
                 x->matrix, R, static_cast<int32_t>(x->width), t->longest, rowFlag, t->linTrans, x->nameIndex,
                 x->typeIndex);
    }
    if (st == QOV_OK && note && journalOf(ns) != nullptr)
        qovlStatusToJnl(journalOf(ns), QOV_LVL_NOTE, ns->isGeneral != 0 ? kLoadedRoot : kLoaded, t->tableNameLength,
                        t->tableName);
    ostrelFree(ns, ptrs);
    ostrelFree(ns, descs);
    return st;
}

}  // namespace

bool PmxGeneralRunsMethods(const NodeState* ns) {
    const OSTREL_OPTIONS& o = ns->options;
    if (o.runType != OSTREL_TASK_PRICE && o.runType != OSTREL_TASK_QUERY) return false;
    if ((o.runFlags & OSTREL_RUN_POSTVARS) != 0 || (o.modeFlags & OSTREL_MODE_POSTVARS2) != 0) return true;
    return ns->cruCount - qovrskGetNumCrus(ns) > 0;
}

void PmxTablesRelease(NodeState* ns) {
    if (ns->pmxPool != nullptr) ns->pmxPool->destroy(ns->pmxPool);
    ns->pmxPool = nullptr;
    ns->pmxTables = nullptr;
    ns->pmxTableCount = 0;
}

QovStatus ReceivePmxTableInfoGen(GeneralNode* g) {
    DSController* ctl = QovDSCtrlOf(g->node);
    if (ctl != nullptr) ctl->general = g;
    return receiveInfo(g->node, g, false);
}

QovStatus ReceivePmxTableInfoCpn(CaptainNode* c) { return receiveInfo(c->node, nullptr, c->isActive != 0); }

QovStatus ReceivePmxTableDataGen(GeneralNode* g) { return receiveData(g->node); }

QovStatus ReceivePmxTableDataCpn(CaptainNode* c) { return receiveData(c->node); }

QovStatus ExchangePmxTableRows(NodeState* ns, PmxTableInfo* t) {
    GridFunctionSlots* gt = grid();
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    int32_t count = 0;
    const NameInfo* cols = QovDSTypeGetReadVars(ctl, PMX_DS_TYPE, t->dataSet, &count);
    const int64_t lineLength = QovDSTypeGetLineLength(ctl, PMX_DS_TYPE, t->dataSet);
    const int64_t bytes = QovDSBufTotalLen(ctl, PMX_DS_TYPE, t->dataSet);
    const int64_t n = lineLength > 0 && bytes > 0 ? bytes / lineLength : 0;
    const bool wants = t->wanted != 0;
    Exchange x{};
    x.nameIndex = x.typeIndex = x.nameColumn = x.typeColumn = -1;
    QovStatus st = QOV_OK;
    /* the General checks the columns too, so that their errors are journalled once */
    if (n > 0 || wants || ns->isGeneral != 0) st = selectColumns(ns, t, cols, count, &x);
    if (anyFailed(ns, st)) {
        freeExchange(ns, &x);
        return votedFailure(st);
    }
    /* step 4: the row width, the rows and the wanting nodes */
    uint64_t W = ns->isGeneral == 0 && (n > 0 || wants) ? x.width : 0;
    int64_t sums[2] = {ns->isGeneral == 0 ? n : 0, ns->isGeneral == 0 && wants ? 1 : 0};
    agree(ns, &W, 1, gt->typeUint64, gt->opMax);
    agree(ns, sums, 2, gt->typeInt64, gt->opSum);
    const bool generalWants = PmxGeneralRunsMethods(ns);
    const int64_t total = sums[0];
    const int64_t wanting = sums[1] + (generalWants ? 1 : 0);
    if (total < 1 || W == 0 || wanting == 0) {
        freeExchange(ns, &x);
        return QOV_OK;
    }
    const bool names = t->rowNameCount > 0;
    const int64_t R64 = names ? t->rowNameCount + (t->linTrans != 0 ? 2 : 0) : total;
    if (R64 > INT32_MAX || W > static_cast<uint64_t>(INT32_MAX) || W != x.width) {
        /* every node knows the totals; a width of another node is a layout this node cannot share */
        if (W != x.width && (n > 0 || wants)) st = kBad;
        if (R64 > INT32_MAX || W > static_cast<uint64_t>(INT32_MAX)) st = kBad;
    }
    if (anyFailed(ns, st)) {
        if (ns->isGeneral != 0 && journalOf(ns) != nullptr)
            qovlMessageToJnl(journalOf(ns), QOV_LVL_ERROR,
                             L"The nodes do not agree on the layout of the parameter matrix '%hs'.", 0, t->tableName);
        freeExchange(ns, &x);
        return votedFailure(st);
    }
    const int32_t R = static_cast<int32_t>(R64);
    /* every node lays its rows out, and receives them, at the agreed width */
    x.width = W;
    /* step 5: whether the rows travel */
    bool travel = wanting > 1;
    if (wanting == 1) {
        int32_t lacks = ns->isGeneral == 0 && wants && n < total ? 1 : 0;
        agree(ns, &lacks, 1, gt->typeInt32, gt->opMax);
        travel = lacks != 0 || generalWants;
    }
    /* step 6: the matrix buffer */
    if (n > 0 || wants) {
        x.matrix = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(R) * W));
        if (x.matrix == nullptr) st = QOV_S_NOMEM;
    }
    if (travel) x.scratch = static_cast<uint8_t*>(ostrelAlloc(ns, W));
    if (x.matrix != nullptr && names && t->linTrans != 0 && x.typeIndex >= 0 && x.selected[x.typeIndex].kind == 0)
        presetMeanStd(&x, R);
    /* step 7: this node's rows */
    if (st == QOV_OK && n > 0) {
        x.placed = static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(n)));
        int32_t keyRoom = 1;
        for (int32_t i = 0; i < count; ++i)
            if (cols[i].attr[0] + 1 > keyRoom) keyRoom = cols[i].attr[0] + 1;
        x.key = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(keyRoom < 9 ? 9 : keyRoom)));
        if (x.placed == nullptr || x.key == nullptr) st = QOV_S_NOMEM;
        if (st == QOV_OK && names && x.nameIndex >= 0) st = makeRowHash(ns, t, &x);
        if (st == QOV_OK) st = placeLocalRows(ns, t, &x, cols, R, names);
    }
    /* step 8 */
    if (anyFailed(ns, st)) {
        freeExchange(ns, &x);
        return votedFailure(st);
    }
    int32_t longest = ns->isGeneral == 0 ? x.longest : 0;
    agree(ns, &longest, 1, gt->typeInt32, gt->opMax);
    t->longest = longest;
    /* step 9 */
    if (travel) st = transferRows(ns, t, &x, R, names);
    /* step 10 */
    if (st == QOV_OK && wants) st = registerMatrix(ns, t, &x, R);
    /* step 11 */
    const bool failed = anyFailed(ns, st);
    freeExchange(ns, &x);
    return failed ? votedFailure(st) : QOV_OK;
}

QovStatus GeneralPmxStep(GeneralNode* g) {
    NodeState* ns = g->node;
    QovStatus st = ReceivePmxTableInfoGen(g);
    const bool rows = ((OSTREL_TASKS_PMXDATA >> ns->options.runType) & 1u) != 0;
    if (st == QOV_OK && rows) st = ReceivePmxTableDataGen(g);
    for (int32_t i = 0; st == QOV_OK && rows && i < ns->pmxTableCount; ++i) {
        st = ExchangePmxTableRows(ns, &ns->pmxTables[i]);
        if (st != QOV_OK && journalOf(ns) != nullptr)
            qovlStatusToJnl(journalOf(ns), QOV_LVL_ERROR, TWVS1_PMX_LOAD_ERROR);
    }
    return st;
}

QovStatus CaptainPmxStep(CaptainNode* c) {
    NodeState* ns = c->node;
    QovStatus st = ReceivePmxTableInfoCpn(c);
    const bool rows = ((OSTREL_TASKS_PMXDATA >> ns->options.runType) & 1u) != 0;
    if (st == QOV_OK && rows) st = ReceivePmxTableDataCpn(c);
    for (int32_t i = 0; st == QOV_OK && rows && i < ns->pmxTableCount; ++i) st = ExchangePmxTableRows(ns, &ns->pmxTables[i]);
    return st;
}
