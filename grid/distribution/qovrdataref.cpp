/*
** Reference data: the table of economic data a run names, loaded on every
** node at step 36 as input data set 11 (from the store, or streamed by the
** client and dealt over the Captains), and pooled before pricing so that
** every Captain holds every row. Called by the step dispatchers and the
** pricing set-up.
*/
#include "grid/distribution/qovrdataref.h"

#include <cstring>

#include "qovjnl.h"

namespace {

constexpr QovStatus kBad = 0x803FC009u;
constexpr QovStatus kNoLoad = ostrelMsg(258);     /* "Unable to open '%hs' for input." */
constexpr QovStatus kNoMemTable = ostrelMsg(572); /* "There is not enough memory to load data from the table '%hs'." */

/* The text kept in the record, or "" before one. */
const char* tableText(const DataRefRecord* rec) { return rec->table != nullptr ? rec->table : ""; }

/* Keep a copy of n bytes of text in the record (terminated); 0x803FC002 without memory. */
QovStatus keepText(NodeState* ns, DataRefRecord* rec, const char* text, int32_t n) {
    ostrelFree(ns, rec->table);
    rec->table = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(n) + 1));
    if (rec->table == nullptr) return QOV_S_NOMEM;
    if (n > 0) memcpy(rec->table, text, static_cast<size_t>(n));
    rec->table[n] = 0;
    return QOV_OK;
}

/*
** Make set k of the type an input of its source on this node: a stored
** table (kind 5) or the client (2 on the General, 3 on a Captain). A type
** that is active already keeps its instances.
*/
QovStatus activate(NodeState* ns, DSController* ctl, int32_t type, int32_t k, bool stored) {
    if (ctl == nullptr) return QOV_S_NOMEM;
    const int32_t kind = stored ? 5 : ns->isGeneral != 0 ? 2 : 3;
    int32_t pairs[2 * DATAREF_SETS_MAX];
    for (int32_t i = 0; i <= k; ++i) {
        pairs[2 * i] = kind;
        pairs[2 * i + 1] = i;
    }
    const QovStatus st = QovDSTypeSetActive(ctl, type, kind, 0, 1, k + 1, pairs);
    if (st != QOV_OK) return st;
    /* a set the run's requests gave to the host's server component is read from it */
    const DSInstance* d = QovDSInstance(ctl, type, k);
    return d != nullptr && (d->kind == kind || (d->kind == 1 && !stored)) ? QOV_OK : kBad;
}

/* The name the column load takes: a stored table's path, or the table's name for the server component. */
const char* loadName(DSController* ctl, int32_t type, int32_t k, bool stored, const char* text) {
    const DSInstance* d = QovDSInstance(ctl, type, k);
    return stored || (d != nullptr && d->kind == 1) ? text : nullptr;
}

/* The same answer on every Captain: the flag summed over the Captains' communicator. */
int32_t captainsSum(NodeState* ns, int32_t flag) {
    GridFunctionSlots* t = ostrelTable();
    ostrel_MPI_Allreduce(t->inPlace, &flag, 1, t->typeInt32, t->opSum, ns->workers);
    return flag;
}

}  // namespace

DataRefRecord* dataRefOf(NodeState* ns) {
    if (ns->dataRef == nullptr) {
        ns->dataRef = static_cast<DataRefRecord*>(ostrelAlloc(ns, sizeof(DataRefRecord)));
        if (ns->dataRef == nullptr) return nullptr;
        ns->dataRef->setNumber = -1;
        ns->dataRef->type = DATAREF_DS_TYPE;
    }
    return ns->dataRef;
}

/* ====================================================== Step 36 */

QovStatus GeneralReceiveDataRef(GeneralNode* g, int32_t type, DataRefRecord* rec) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t p = 0;
    QovStatus st = ostrelReadInt(g, &p);
    if (st != QOV_OK || rec == nullptr) p = 0;
    ostrelBcastInt(&p, G);
    if (st != QOV_OK) return st;
    if (rec == nullptr) return QOV_S_NOMEM;
    if (p < 1) return QOV_OK;
    int32_t k = 0;
    if ((st = ostrelReadInt(g, &k)) != QOV_OK) k = -1;
    ostrelBcastInt(&k, G);
    int32_t L = 0;
    if (st == QOV_OK) st = ostrelReadInt(g, &L);
    /* the text: a stored table's path (L > 0), or after L <= 0 a label of a second L bytes */
    int32_t n = L;
    if (st == QOV_OK && L <= 0) st = ostrelReadInt(g, &n);
    char text[DATAREF_TEXT_MAX + 1] = {};
    const bool fits = st == QOV_OK && n >= 0 && n <= DATAREF_TEXT_MAX + 1;
    if (fits && n > 0) st = QOVReadFromClient(ns->client, text, n, g->charMap);
    if (fits) text[n == DATAREF_TEXT_MAX + 1 ? DATAREF_TEXT_MAX : n] = 0;
    const int32_t kept = fits ? static_cast<int32_t>(strlen(text)) : 0;
    /* signed for the Captains: a stored table's path is positive, a label negative or 0; INT32_MIN refuses */
    int32_t wire = !fits || st != QOV_OK || k < 0 || k >= DATAREF_SETS_MAX ? INT32_MIN : L > 0 ? kept + 1 : -kept;
    ostrelBcastInt(&wire, G);
    if (wire == INT32_MIN) {
        if (st != QOV_OK) return st;
        if (!fits)
            nodeError(ns, L"The reference table text of %d bytes is longer than %d bytes.", n, DATAREF_TEXT_MAX + 1);
        else
            nodeError(ns, L"The reference data set number %d is outside 0 to %d.", k, DATAREF_SETS_MAX - 1);
        return kBad;
    }
    if (kept > 0) ostrel_MPI_Bcast(text, kept, t->typeChar, G, t->commWorld);
    rec->setNumber = k;
    rec->type = type;
    const bool stored = wire > 0;
    DSController* ctl = QovDSCtrlOf(ns);
    if (ctl != nullptr) ctl->general = g;
    st = activate(ns, ctl, type, k, stored);
    /* every node activates alike; a node that cannot fails the loads, which still take part */
    if (st == QOV_OK) {
        st = QovDSTypeVarsLoad(ns, ctl, type, k, loadName(ctl, type, k, stored, text));
        if (st == kNoLoad) {
            /* journalled by the load: the run goes on without the table */
            st = QOV_OK;
        } else if (st == QOV_S_NOMEM) {
            if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, kNoMemTable, text);
        } else if (st == QOV_OK && (stored || QovDSTypeGetReadVars(ctl, type, k, &n) != nullptr)) {
            /* a streamed table without columns has no rows to follow */
            DSReadData* r = nullptr;
            st = QovDSTypeDataLoad(ns, ctl, type, k, &r);
        }
    }
    const QovStatus copied = keepText(ns, rec, text, kept);
    return st != QOV_OK ? st : copied;
}

QovStatus CaptainReceiveDataRef(CaptainNode* c, int32_t type, DataRefRecord* rec) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t p = 0;
    ostrelBcastInt(&p, G);
    if (rec == nullptr) return QOV_S_NOMEM;
    if (p < 1) {
        rec->setNumber = -1;
        return QOV_OK;
    }
    int32_t k = 0, wire = 0;
    ostrelBcastInt(&k, G);
    ostrelBcastInt(&wire, G);
    if (wire == INT32_MIN) {
        rec->setNumber = -1;
        rec->failed = 1;
        return kBad;
    }
    const bool stored = wire > 0;
    const int32_t kept = stored ? wire - 1 : -wire;
    char text[DATAREF_TEXT_MAX + 1] = {};
    if (kept > 0) ostrel_MPI_Bcast(text, kept, t->typeChar, G, t->commWorld);
    rec->setNumber = k;
    rec->type = type;
    DSController* ctl = QovDSCtrlOf(ns);
    QovStatus st = activate(ns, ctl, type, k, stored);
    if (st == QOV_OK) {
        st = QovDSTypeVarsLoad(ns, ctl, type, k, stored ? nullptr : loadName(ctl, type, k, stored, text));
        int32_t columns = 0;
        if (st == QOV_OK && (stored || QovDSTypeGetReadVars(ctl, type, k, &columns) != nullptr))
            st = QovDSTypeDataLoad(ns, ctl, type, k, &rec->rows);
        else if (st == kNoLoad)
            st = QOV_OK;
    }
    const QovStatus copied = keepText(ns, rec, text, kept);
    if (st == QOV_OK) st = copied;
    /* the step's outcome is not voted; the pooling before pricing is */
    rec->failed = st != QOV_OK ? 1 : 0;
    return st;
}

/* ====================================================== Pooling */

QovStatus CaptainShareDataRef(CaptainNode* c, DataRefRecord* rec) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t N = ns->captains;
    auto* counts = static_cast<int32_t*>(ostrelAlloc(ns, 4 * static_cast<uint64_t>(N)));
    /* the first sum: no memory here, or a failed step 36 */
    int32_t flags[2] = {counts == nullptr ? 1 : 0, rec->failed != 0 ? 1 : 0};
    ostrel_MPI_Allreduce(t->inPlace, flags, 2, t->typeInt32, t->opSum, ns->workers);
    if (flags[0] != 0 || flags[1] != 0) {
        ostrelFree(ns, counts);
        if (flags[0] != 0) {
            if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, kNoMemTable, tableText(rec));
            return QOV_S_NOMEM;
        }
        nodeError(ns, L"The reference table '%hs' was not received on every node.", tableText(rec));
        return kBad;
    }
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    const int64_t line = rec->setNumber >= 0 ? QovDSTypeGetLineLength(ctl, rec->type, rec->setNumber) : 0;
    const int64_t bytes = rec->setNumber >= 0 ? QovDSBufTotalLen(ctl, rec->type, rec->setNumber) : 0;
    const int64_t own = line > 0 ? bytes / line : 0;
    /* a row length that cannot travel as an int32, or a row count that does not fit one, is refused alike */
    int32_t bad = line > INT32_MAX || own > INT32_MAX ? 1 : 0;
    rec->ownRows = bad == 0 ? static_cast<int32_t>(own) : 0;
    counts[ns->ownRank] = rec->ownRows;
    ostrel_MPI_Allreduce(t->inPlace, counts, N, t->typeInt32, t->opSum, ns->workers);
    int32_t longest = bad == 0 ? static_cast<int32_t>(line) : 0;
    ostrel_MPI_Allreduce(t->inPlace, &longest, 1, t->typeInt32, t->opMax, ns->workers);
    /* rows of another length would be misplaced in the pooled buffer */
    if (rec->ownRows > 0 && line != longest) bad = 1;
    int64_t total = 0;
    for (int32_t r = 0; r < N; ++r) total += counts[r] > 0 ? counts[r] : 0;
    if (total > INT32_MAX) bad = 1;
    if (captainsSum(ns, bad) != 0) {
        ostrelFree(ns, counts);
        nodeError(ns, L"The rows of the reference table '%hs' do not have the same length on every node.", tableText(rec));
        return kBad;
    }
    rec->lineLength = longest;
    rec->totalRows = static_cast<int32_t>(total);
    ostrelFree(ns, rec->pooled);
    const uint64_t size = static_cast<uint64_t>(total) * static_cast<uint64_t>(longest);
    rec->pooled = size > 0 ? static_cast<uint8_t*>(ostrelAlloc(ns, size)) : nullptr;
    if (captainsSum(ns, size > 0 && rec->pooled == nullptr ? 1 : 0) != 0) {
        ostrelFree(ns, counts);
        ostrelFree(ns, rec->pooled);
        rec->pooled = nullptr;
        if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, kNoMemTable, tableText(rec));
        return QOV_S_NOMEM;
    }
    rec->cursor = 0;
    for (int32_t r = 0; r < N; ++r) {
        int64_t count = 0;
        if (r == ns->ownRank && rec->ownRows > 0) {
            const DSInstance* d = QovDSInstance(ctl, rec->type, rec->setNumber);
            for (int32_t b = 0; b < d->read->blockCount; ++b) {
                const DSReadBlock& blk = d->read->blocks[b];
                const int64_t take = blk.length - blk.length % longest;
                memcpy(rec->pooled + rec->cursor + count, blk.data, static_cast<size_t>(take));
                count += take;
            }
        }
        ostrel_MPI_Bcast(&count, 1, t->typeInt64, r, ns->workers);
        if (count < 0 || rec->cursor + count > static_cast<int64_t>(size)) {
            ostrelFree(ns, counts);
            return kBad;
        }
        if (count > 0) ostrel_MPI_Bcast(rec->pooled + rec->cursor, count, t->typeByte, r, ns->workers);
        rec->cursor += count;
    }
    ostrelFree(ns, counts);
    return QOV_OK;
}
