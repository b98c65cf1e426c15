/*
** Schemas on the grid: step 30 (the schema descriptions, the joint list of
** foreign keys, the schema rows and the foreign keys the procedure needs)
** and the extended class-variable list of step 33. Called by the step
** dispatchers. The UPDATECUBE schema files are in qovrschema_files.cpp,
** the Captains' primary keys and foreign-key trees in qovrschema_keys.cpp.
*/
#include "grid/distribution/qovrschema.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "grid/cube/qovrcubefile.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrstepkit.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "qov/ext/qoveavl.h"
#include "qov/ext/qovioe.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvutil.h"

#include "grid/distribution/qovrschema_internal.h"

using namespace qovrschema_internal;

namespace {

/* The four ways two schemas can define one foreign key differently. */
const QOVChar* const kDrop[4] = {
    L"At least two schemas define the foreign key '%hs' differently. If the first schema defining a foreign key "
    L"specifies that it is stored (or not stored) on the grid, then all schemas that define that foreign key must "
    L"specify it the same way. Any foreign key definition differing from the first will be ignored.",
    L"At least two schemas define the foreign key '%hs' differently. The first schema defining a foreign key specifies "
    L"its ordinal position in any key list which includes it. Any foreign key definition differing from the first "
    L"will be ignored.",
    L"At least two schemas define the foreign key '%hs' differently. The first schema defining a foreign key specifies "
    L"its offset in any key list which includes it. A key's offset is the cumulative length of all variables "
    L"preceding it. Any foreign key definition differing from the first will be ignored.",
    L"At least two schemas define the foreign key '%hs' differently. The first schema defining a foreign key specifies "
    L"its data type (num or char). That foreign key must have that same data type in any subsequent schema that "
    L"includes it. Any foreign key definition differing from the first will be ignored."};

// Kind 0 is a character variable; receiveGridDescription stores 1 for a numeric one.
bool character(const NameInfo& v) { return v.kind == 0; }

// Without a task journal the message is dropped silently, so callers keep the failure in a status
// of their own where it matters.
void warn(NodeState* ns, int32_t level, QovStatus st, const char* a = nullptr, const char* b = nullptr) {
    if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, level, st, a, b);
}

/* A row block of the client that no instance takes: read and dropped (column count, type map, rows, 0). */
QovStatus drainRows(GeneralNode* g) {
    // Reads the same layout a data set would take, so that the channel stands at the next item of
    // the client afterwards.
    NodeState* ns = g->node;
    int32_t F = 0;
    QovStatus st = ostrelReadInt(g, &F);
    // A column count of 0 or less means that nothing else of this block follows, and the status is
    // returned as it is.
    if (st != QOV_OK || F <= 0) return st;
    // The null buffer makes this a read of bytes nobody keeps: with F = 3 columns the type map is
    // 4 * (3 + 1) = 16 bytes. OSTREL_S_NULLBUF is therefore an expected result here and not a
    // failure.
    st = QOVReadFromClient(ns->client, nullptr, 4 * (static_cast<int64_t>(F) + 1), nullptr);
    int32_t T = 0;
    if (st == QOV_OK || st == OSTREL_S_NULLBUF) st = ostrelReadInt(g, &T);
    // B starts at 1 only to enter the loop. Blocks of B bytes follow until a size of 0, a negative
    // size or a failed read ends it.
    for (int32_t B = 1; st == QOV_OK && B != 0;) {
        st = ostrelReadInt(g, &B);
        if (st == QOV_OK && B > 0) st = QOVReadFromClient(ns->client, nullptr, B, nullptr);
        if (st == OSTREL_S_NULLBUF) st = QOV_OK;
        if (B < 0) break;
    }
    return st;
}

/*
** The joint foreign-key list of the General from each schema's columns:
** the primary key found among them, every other column a foreign key of
** its own or joined to the one defined first, or dropped with its message.
*/
QovStatus buildForeignKeys(NodeState* ns, SchemaRecord* recs, int32_t S, const NameInfo* cross, int32_t crossCount) {
    // Runs on the General alone, before the list is broadcast. Entries keep pointers into recs, so
    // the record array must stay where it is as long as the list is used.
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    // New keys are appended at the tail, so the order of the list is the order of first definition
    // and agrees with the numbers given in e->variable.
    SchemaForeignKey* tail = nullptr;
    ns->foreignKeys = nullptr;
    ns->foreignKeyCount = 0;
    for (int32_t s = 0; s < S; ++s) {
        SchemaRecord& r = recs[s];
        int32_t n = 0;
        // A refused schema gets neither data-set columns nor grid columns. Its n stays 0, no
        // primary key is found, and it leaves the loop with the message below.
        const NameInfo* cols = r.source == SCHEMA_FROM_CLIENT || r.source == SCHEMA_FROM_STORE
                                   ? QovDSTypeGetReadVars(ctl, SCHEMA_DS_TYPE, r.dataSet, &n)
                                   : nullptr;
        if (r.source == SCHEMA_FROM_GRID) {
            n = r.gridVars != nullptr ? r.gridVarCount : 0;
            cols = r.gridVars;
        }
        // Guards each use of cross[r.primaryKey] below; the index comes from the client and may
        // lie outside 0 .. crossCount - 1.
        const bool pkKnown = r.primaryKey >= 0 && r.primaryKey < crossCount;
        int32_t pk = -1;
        for (int32_t i = 0; pkKnown && i < n && pk < 0; ++i)
            if (sameName(cols[i], cross[r.primaryKey])) pk = i;
        if (pk < 0) {
            /* a key index outside the class variables is a primary key this schema cannot have */
            const Name key = pkKnown ? Name(cross[r.primaryKey]) : Name(NameInfo{});
            warn(ns, QOV_LVL_ERROR, kNoPk, key.s, r.name);
            continue;
        }
        const NameInfo& pkCol = cols[pk];
        const NameInfo& cv = cross[r.primaryKey];
        // A different key length is only reported. The schema still takes part with its foreign
        // keys.
        if (character(cv) && pkCol.attr[0] != cv.attr[0] && ns->taskJnl != nullptr)
            qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, kKeyLength, pkCol.attr[0], Name(pkCol).s, r.name, cv.attr[0]);
        for (int32_t i = 0; i < n; ++i) {
            if (i == pk) continue;
            const NameInfo& col = cols[i];
            // The search is linear and by name. The entry found was made by the first definition
            // of that name, which all later ones are measured against.
            SchemaForeignKey* e = ns->foreignKeys;
            while (e != nullptr && !sameName(e->foreignVar, col)) e = e->next;
            if (e == nullptr) {
                // A column named like a class variable cannot also be a foreign key, as the name
                // would then stand twice in the extended key list. It is skipped with a warning,
                // and the schema's other columns go on.
                bool classVar = false;
                for (int32_t c = 0; c < crossCount && !classVar; ++c) classVar = sameName(col, cross[c]);
                if (classVar) {
                    warn(ns, QOV_LVL_WARN, kPkSchema, Name(col).s, r.name);
                    continue;
                }
                // The code below counts on zeroed memory: definingCount is incremented and next
                // and needed are left alone without being set first.
                e = static_cast<SchemaForeignKey*>(ostrelAlloc(ns, sizeof(SchemaForeignKey)));
                if (e != nullptr)
                    e->defining =
                        static_cast<SchemaRecord**>(ostrelAlloc(ns, sizeof(SchemaRecord*) * static_cast<uint64_t>(S)));
                if (e == nullptr || e->defining == nullptr) return QOV_S_NOMEM;
                e->primaryKey = r.primaryKey;
                e->defining[e->definingCount++] = &r;
                // Foreign keys are numbered on from the class variables: with crossCount = 3 the
                // first two get 3 and 4. FinalizeKeys4Schemas appends them in the same order, so
                // the number is also the index in the extended list.
                e->variable = crossCount + ns->foreignKeyCount++;
                e->foreignVar = col;
                // The entry carries the column's name, kind and attributes but no text, so it
                // holds no pointer to the text of the schema's own columns.
                e->foreignVar.text = nullptr;
                e->foreignVar.textLength = 0;
                e->primaryVar = pkCol;
                e->primaryVar.text = nullptr;
                e->primaryVar.textLength = 0;
                (tail != nullptr ? tail->next : ns->foreignKeys) = e;
                tail = e;
                continue;
            }
            // The comparison is with the first definer, never with the one before, so the order of
            // the schemas decides which definition stands.
            const SchemaRecord& first = *e->defining[0];
            const bool bothChar = character(col) && character(e->foreignVar);
            int32_t drop = -1;
            // drop is an index into kDrop. Once the stored-or-not test has passed, both schemas
            // are of the same sort, so the later tests need to look at r alone: offset (attr[1])
            // and type off the grid, ordinal (attr[2]) on it. For example, offset 8 in the first
            // schema and 16 in this one, both off the grid, gives drop = 2.
            if ((first.gridKind == 1) != (r.gridKind == 1)) drop = 0;
            else if (r.gridKind != 1 && col.attr[1] != e->foreignVar.attr[1]) drop = 2;
            else if (r.gridKind != 1 && character(col) != character(e->foreignVar)) drop = 3;
            else if (r.gridKind == 1 && col.attr[2] != e->foreignVar.attr[2]) drop = 1;
            // Only character keys can be shortened; attr[0] is the length in bytes of the column.
            const bool shorter = bothChar && col.attr[0] < e->foreignVar.attr[0];
            if (drop >= 0) {
                if (ns->taskJnl != nullptr)
                    qovlMessageToJnl(ns->taskJnl, QOV_LVL_WARN, kDrop[drop], 0, Name(col).s, r.name);
                // A dropped definition still lowers the common length, though its schema is not
                // added to the key's definers.
                if (shorter) e->foreignVar.attr[0] = col.attr[0];
                continue;
            }
            // Two schemas with the same cube index that define one key draw a warning, but the
            // later one is still added to the definers below.
            if (first.cubeIndex == r.cubeIndex) {
                warn(ns, QOV_LVL_WARN, kDupSchema, Name(col).s, r.name);
            } else if (shorter) {
                // The message quotes the old length beside the new one, so it must be written
                // before attr[0] is lowered. With 12 bytes in the first schema and 8 in this one,
                // it reports 12 and 8 and the key goes on with 8.
                if (ns->taskJnl != nullptr)
                    qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, kFkLength, Name(col).s, e->foreignVar.attr[0], r.name,
                                    col.attr[0]);
                e->foreignVar.attr[0] = col.attr[0];
            }
            e->defining[e->definingCount++] = &r;
        }
    }
    return QOV_OK;
}

/*
** The foreign keys the procedure's output needs (not in UPDATECUBE runs,
** with or without schemas): K -1 all, -2 none, K > 0 their numbers.
*/
QovStatus GeneralReceiveProcSchemaVars(GeneralNode* g) {
    // Matches numbers against e->variable, so the joint list must be complete before this runs.
    // With no schemas the list is empty, but the client's numbers are still read and passed on.
    NodeState* ns = g->node;
    const int32_t G = ostrelTable()->generalRank;
    int32_t K = 0;
    QovStatus st = ostrelReadInt(g, &K);
    // The Captains wait for a count whatever happened here; 0 lets them leave their loop at once.
    if (st != QOV_OK) K = 0;
    ostrelBcastInt(&K, G);
    for (int32_t k = 0; k < K && st == QOV_OK; ++k) {
        int32_t v = 0;
        st = ostrelReadInt(g, &v);
        ostrelBcastInt(&v, G);
        // A number that belongs to no foreign key marks nothing, and a number sent twice marks its
        // key once.
        for (SchemaForeignKey* e = ns->foreignKeys; e != nullptr; e = e->next)
            if (e->variable == v) e->needed = 1;
    }
    /* a read that failed midway still ends the Captains' list */
    for (int32_t k = 0; st != QOV_OK && k < K; ++k) {
        int32_t v = -1;
        ostrelBcastInt(&v, G);
    }
    // The test on K stands in the loop condition, so the loop runs only for -1. With -2 neither
    // loop over the keys marks anything.
    for (SchemaForeignKey* e = ns->foreignKeys; K == -1 && e != nullptr; e = e->next) e->needed = 1;
    // The raw value is kept, -1 and -2 included: CpnSchemaKeys and procSchemaKey still tell "all"
    // from a number by it.
    ns->neededKeyCount = K;
    return st;
}

/* The Captain's side: the same list from the General's broadcasts. */
void CpnReceiveProcSchemaVars(NodeState* ns) {
    const int32_t G = ostrelTable()->generalRank;
    int32_t K = 0;
    ostrelBcastInt(&K, G);
    for (int32_t k = 0; k < K; ++k) {
        int32_t v = 0;
        ostrelBcastInt(&v, G);
        // On a Captain the foreign keys are one block of foreignKeyCount entries, so they can be
        // indexed. The General allocates each entry singly and has to follow next.
        for (int32_t f = 0; f < ns->foreignKeyCount; ++f)
            if (ns->foreignKeys[f].variable == v) ns->foreignKeys[f].needed = 1;
    }
    for (int32_t f = 0; K == -1 && f < ns->foreignKeyCount; ++f) ns->foreignKeys[f].needed = 1;
    ns->neededKeyCount = K;
}

/*
** The base Captain's description of a schema stored with the cube: its
** column count, echoed (0 when the count cannot be or no room is had for
** it: the Captain then sends nothing more), the lengths, the numeric
** flags and the 33-byte names, kept as zero-filled name-info records.
*/
QovStatus receiveGridDescription(GeneralNode* g, SchemaRecord* r) {
    // Counterpart of sendGridDescription. Both sides must keep the order count, echo, lengths,
    // numeric flags, names, since the messages all carry the same tag.
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t base = ns->baseCaptain;
    int32_t count = 0;
    ostrelRecvInt(&count, base);
    // The count sizes four allocations and the receives below, so it is held to 1 ..
    // kMaxGridColumns before any of them.
    const bool sane = count > 0 && count <= kMaxGridColumns;
    const uint64_t n = sane ? static_cast<uint64_t>(count) : 0;
    auto* lengths = sane ? static_cast<int32_t*>(ostrelAlloc(ns, 4 * n)) : nullptr;
    auto* numeric = sane ? static_cast<int32_t*>(ostrelAlloc(ns, 4 * n)) : nullptr;
    auto* names = sane ? static_cast<char*>(ostrelAlloc(ns, kGridNameBytes * n)) : nullptr;
    auto* vars = sane ? static_cast<NameInfo*>(ostrelAlloc(ns, sizeof(NameInfo) * n)) : nullptr;
    // The four arrays are taken all together or not at all; a single missing one turns the echo
    // into 0.
    const bool held = lengths != nullptr && numeric != nullptr && names != nullptr && vars != nullptr;
    // The echo goes out in every case, because the base Captain waits for it even after sending a
    // count of 0.
    ostrelSendInt(held ? count : 0, base);
    // A count of 0 is no error here: the record is left without columns. A count of -1 gives kBad,
    // and a proper count without room gives QOV_S_NOMEM.
    QovStatus st = count == 0 ? QOV_OK : !sane ? kBad : !held ? QOV_S_NOMEM : QOV_OK;
    if (held) {
        QovStatus rd = ostrel_MPI_Recv(lengths, count, t->typeInt32, base, 0, t->commWorld, nullptr);
        if (rd == QOV_OK) rd = ostrel_MPI_Recv(numeric, count, t->typeInt32, base, 0, t->commWorld, nullptr);
        if (rd == QOV_OK)
            rd = ostrel_MPI_Recv(names, kGridNameBytes * count, t->typeChar, base, 0, t->commWorld, nullptr);
        for (int32_t i = 0; rd == QOV_OK && i < count; ++i) {
            NameInfo& v = vars[i];
            const char* name = names + static_cast<int64_t>(kGridNameBytes) * i;
            // The copy stops at the terminating zero or at the size of the name field, whichever
            // comes first; the rest stays zero from the allocation.
            memcpy(v.name, name, strnlen(name, sizeof v.name));
            v.kind = numeric[i] == 1 ? 1 : 0;
            v.attr[0] = lengths[i];
            // The column's place serves as its ordinal. buildForeignKeys compares it when two
            // schemas on the grid define the same key.
            v.attr[2] = i;
        }
        if (rd == QOV_OK) {
            r->gridVars = vars;
            r->gridVarCount = count;
            // The record owns the array from here on, so the shared release below must no longer
            // see it. After a failed receive vars is still set and is released there.
            vars = nullptr;
        }
        st = rd;
    }
    ostrelFree(ns, lengths);
    ostrelFree(ns, numeric);
    ostrelFree(ns, names);
    ostrelFree(ns, vars);
    return st;
}

/* The base Captain's side: the description its own schema file gave, or a count of 0. */
void sendGridDescription(NodeState* ns, const SchemaRecord* r) {
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    // LoadSchemaDataFromGrid nulls gridNames when it fails, so a file that could not be read is
    // announced as 0 columns. A null record, when no room was had for the records, gives 0 too.
    const int32_t count = r != nullptr && r->gridNames != nullptr ? r->gridVarCount : 0;
    int32_t echo = 0;
    ostrelSendInt(count, G);
    ostrelRecvInt(&echo, G);
    // The echo differs from the count when the General refused it or had no memory. It then posts
    // no receives, and sending on would leave messages that nobody takes.
    if (count <= 0 || echo != count) return;
    ostrel_MPI_Send(r->gridLengths, count, t->typeInt32, G, 0, t->commWorld);
    ostrel_MPI_Send(r->gridNumeric, count, t->typeInt32, G, 0, t->commWorld);
    ostrel_MPI_Send(r->gridNames, static_cast<int64_t>(kGridNameBytes) * count, t->typeChar, G, 0, t->commWorld);
}

/*
** The rows of every schema the client streams or the store holds (flow:
** the data-set number; -2 rows the client streams for a refused schema,
** read and dropped; -1 none). A failed load is kept in *failed and the
** others are still read; the result is the channel's status.
*/
QovStatus GeneralReceiveSchemaData(GeneralNode* g, int32_t S, const int32_t* flow, QovStatus* failed) {
    NodeState* ns = g->node;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    QovStatus st = QOV_OK;
    // Two kinds of failure are kept apart: a broken client channel ends the loop, while a data set
    // that fails to load only leaves its status in *failed, the first one winning.
    for (int32_t s = 0; s < S && st == QOV_OK; ++s) {
        if (flow[s] >= 0) {
            DSReadData* rows = nullptr;
            const QovStatus dl = QovDSTypeDataLoad(ns, ctl, SCHEMA_DS_TYPE, flow[s], &rows);
            if (dl != QOV_OK && *failed == QOV_OK) *failed = dl;
        } else if (flow[s] == -2) {
            // These rows stand in the stream before those of the next schema, so they must be
            // taken out even though nothing uses them.
            st = drainRows(g);
        }
    }
    return st;
}

/* This Captain's share of the rows of every schema with a data set (sets[s] >= 0), kept in its record; the first failure. */
QovStatus CpnReceiveSchemaData(NodeState* ns, int32_t S, const int32_t* sets) {
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    QovStatus failed = QOV_OK;
    // Goes on after a failed load, as the General does, so that both sides take the data sets in
    // the same order.
    for (int32_t s = 0; s < S; ++s) {
        if (sets[s] < 0) continue;
        DSReadData* rows = nullptr;
        const QovStatus dl = QovDSTypeDataLoad(ns, ctl, SCHEMA_DS_TYPE, sets[s], &rows);
        // ns->schemas is null when the records could not be allocated. The load is still made, but
        // its rows are then kept in no record.
        if (ns->schemas != nullptr) ns->schemas[s].rows = rows;
        if (dl != QOV_OK && failed == QOV_OK) failed = dl;
    }
    return failed;
}

}  // namespace

// Maps this Captain's file of one schema, reads its schema block through a cube-file context and
// copies widths, numeric flags, names and values into the record. On failure the record's grid
// fields are all null or 0 again, which sendGridDescription announces as 0 columns. The last
// argument is not used.
QovStatus LoadSchemaDataFromGrid(NodeState* ns, SchemaRecord* s, int32_t) {
    MappedFile file{};
    /* a file that cannot be opened or mapped is named in the task journal by the mapping itself */
    QovStatus st = ostrelMapFile(ns, s->nodeFile, MADV_SEQUENTIAL, nullptr, &file);
    CubeFileContext* ctx = nullptr;
    const CbfImage image{file.bytes, file.length};
    const CbfSchemaRec* rec = nullptr;
    // A mapping can succeed without giving any bytes; there is then no schema block to read.
    if (st == QOV_OK && file.bytes == nullptr) st = kBad;
    if (st == QOV_OK)
        st = qovrcbfInitCubeFiles(Exported_QOVHandle, ns->taskJnl, ns->ownRank, 1, 0, -1, CBF_FORMAT_VERSION, 0, 0, 0,
                                  0, &ctx);
    /* the schema file stands for the Captain's part of the cube: its one block reads as that part */
    if (st == QOV_OK) ctx->partitioned = 1;
    if (st == QOV_OK) st = qovrcbfInitSlice(ctx, CBF_SLICE_SCHEMAS, 1, &image);
    if (st == QOV_OK) st = qovrcbfLoadSchemaDBlk(ctx);
    if (st == QOV_OK) rec = qovrcbfGetSchema(ctx, &st);
    // K sizes the arrays below and is what the General accepts as a count, so it is held to the
    // same range as in receiveGridDescription.
    if (st == QOV_OK && (rec == nullptr || rec->K <= 0 || rec->K > kMaxGridColumns)) st = kBad;
    // Whatever went wrong in mapping or reading becomes kBad with a message naming the schema.
    // Lack of memory keeps its own status and gets no such message.
    if (st != QOV_OK && st != QOV_S_NOMEM) {
        st = kBad;
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The schema '%hs' could not be read from its file.", 0,
                             s->name);
    }
    if (st == QOV_OK) {
        const uint64_t K = static_cast<uint64_t>(rec->K);
        s->gridLengths = static_cast<int32_t*>(ostrelAlloc(ns, 4 * K));
        s->gridNumeric = static_cast<int32_t*>(ostrelAlloc(ns, 4 * K));
        s->gridNames = static_cast<char*>(ostrelAlloc(ns, kGridNameBytes * K));
        s->gridValues = static_cast<uint8_t**>(ostrelAlloc(ns, sizeof(uint8_t*) * K));
        if (s->gridLengths == nullptr || s->gridNumeric == nullptr || s->gridNames == nullptr ||
            s->gridValues == nullptr)
            st = QOV_S_NOMEM;
        if (st == QOV_OK && (rec->R < 0 || rec->values == nullptr)) st = kBad;
        for (int32_t i = 0; st == QOV_OK && i < rec->K; ++i) {
            int32_t width = 0, type = 0;
            // Widths and types are addressed by byte offset, 4 bytes each, and copied out, so the
            // file's data need not be aligned for int32_t.
            memcpy(&width, rec->widths + 4 * i, 4);
            memcpy(&type, rec->types + 4 * i, 4);
            s->gridLengths[i] = width;
            s->gridNumeric[i] = type == 1 ? 1 : 0;
            char* name = s->gridNames + static_cast<int64_t>(kGridNameBytes) * i;
            memset(name, 0, kGridNameBytes);
            // At most 32 bytes are copied into the 33-byte field, so the last byte stays zero and
            // the name is terminated whatever its length in the file.
            if (rec->names != nullptr && rec->names[i] != nullptr)
                memcpy(name, rec->names[i], strnlen(rec->names[i], 32));
            /* the values outlive the mapping: copied */
            const uint64_t bytes = static_cast<uint64_t>(rec->R) * static_cast<uint64_t>(width > 0 ? width : 0);
            s->gridValues[i] = bytes > 0 ? static_cast<uint8_t*>(ostrelAlloc(ns, bytes)) : nullptr;
            // Either the copy has no room or the block holds no values for a column that should
            // have some. The current column is released here, the earlier ones just below.
            if (bytes > 0 && (s->gridValues[i] == nullptr || rec->values[i] == nullptr)) {
                st = s->gridValues[i] == nullptr ? QOV_S_NOMEM : kBad;
                ostrelFree(ns, s->gridValues[i]);
                s->gridValues[i] = nullptr;
            }
            if (st == QOV_OK && bytes > 0) memcpy(s->gridValues[i], rec->values[i], bytes);
            // With a failure at i = 2, column 2 has been released above and columns 0 and 1 go
            // here. This must happen before gridValues itself is released, as it holds the only
            // pointers to them.
            if (st != QOV_OK)
                for (int32_t j = 0; j < i; ++j) ostrelFree(ns, s->gridValues[j]);
        }
        // The counts are set only when every column has been copied, so a gridVarCount above 0
        // means complete arrays.
        if (st == QOV_OK) {
            s->gridVarCount = rec->K;
            s->gridRows = rec->R;
        }
    }
    // Reached by failures before the allocations too. Clearing the pointers and counts keeps later
    // users of the record from taking released memory for columns.
    if (st != QOV_OK) {
        ostrelFree(ns, s->gridLengths);
        ostrelFree(ns, s->gridNumeric);
        ostrelFree(ns, s->gridNames);
        ostrelFree(ns, s->gridValues);
        s->gridLengths = s->gridNumeric = nullptr;
        s->gridNames = nullptr;
        s->gridValues = nullptr;
        s->gridVarCount = 0;
        s->gridRows = 0;
    }
    // rec and its values belong to the context, and the context reads from the mapping. So the
    // copies come first, then the context is released, then the file.
    qovrdbReleaseCubeFiles(&ctx);
    ostrelUnmapFile(&file);
    return st;
}

/* ======================================================= Step 30 */

QovStatus GeneralReceiveSchemas(GeneralNode* g) {
    // Two statuses run through this function. st is the client channel: once it fails, nothing
    // more is read from the client. failed is the first other error: it is only kept, while reads
    // and broadcasts go on in their fixed order, so that client, General and Captains stay in step
    // until it can be returned.
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t S = 0;
    QovStatus st = qovrReadSetCount(g, &S);
    if (st != QOV_OK) return st;
    ns->schemaCount = 0;
    ns->foreignKeyCount = 0;
    ns->foreignKeys = nullptr;
    const bool update = ns->options.runType == OSTREL_TASK_UPDATECUBE;
    // Without schemas the client still sends the list of needed foreign keys, except in an
    // UPDATECUBE run. CpnReceiveSchemas makes the same distinction.
    if (S == 0) return update ? QOV_OK : GeneralReceiveProcSchemaVars(g);
    auto* recs = static_cast<SchemaRecord*>(ostrelAlloc(ns, sizeof(SchemaRecord) * static_cast<uint64_t>(S)));
    QovStatus failed = recs == nullptr ? QOV_S_NOMEM : qovrActivateClientSets(ns, SCHEMA_DS_TYPE, S);
    int32_t keyed = 0;
    st = ostrelReadInt(g, &keyed);
    // Broadcast even after a failed read, as 0, because the Captains wait for it.
    ostrelBcastInt(&keyed, G);
    ns->cubeKeyed = keyed != 0 ? 1 : 0;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    if (ctl != nullptr) ctl->general = g;
    int32_t crossCount = 0;
    NameInfo* cross = nullptr;
    if (crossClassVars(ns, &crossCount, &cross) != QOV_OK && failed == QOV_OK) failed = QOV_S_NOMEM;
    /* per schema: the data set whose rows come, -2 rows to drop, -1 none */
    int32_t fixed[256] = {};
    // Up to 256 schemas use the array on the stack; more take an allocated one. That is why each
    // release first compares flow with fixed.
    int32_t* flow = S <= 256 ? fixed : static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(S)));
    // Without this array the stream cannot be followed, and the other nodes would wait in their
    // broadcasts, so the whole run is ended.
    if (flow == nullptr) ostrel_MPI_Abort(t->commWorld, -1);
    bool fromGrid = false;
    for (int32_t s = 0; s < S; ++s) {
        SchemaRecord scratch{};
        // When the records could not be allocated, each schema's fields go through a scratch
        // record, so that they are still read from the client and broadcast.
        SchemaRecord& r = recs != nullptr ? recs[s] : scratch;
        char name[32] = {};
        if (st == QOV_OK) st = QOVReadFromClient(ns->client, name, 32, g->charMap);
        ostrel_MPI_Bcast(name, 32, t->typeChar, G, t->commWorld);
        memcpy(r.name, name, 32);
        // The client sends 32 bytes that need not end in a zero; the 33rd byte of the record's
        // name terminates it.
        r.name[32] = 0;
        // The order of these five words is that of the client's stream and of the broadcasts;
        // CpnReceiveSchemas lists the same fields in the same order.
        int32_t* words[5] = {&r.primaryKey, &r.cubeIndex, &r.dataSet, &r.gridKind, &r.nodeFileFlag};
        for (int32_t* w : words) {
            if (st == QOV_OK) st = ostrelReadInt(g, w);
            ostrelBcastInt(w, G);
        }
        r.ordinal = s;
        // The client sends one file name for each Captain, since each has its own file of the
        // schema. The loop index is also the rank the name goes to, and the Captain posts its
        // receive under the same condition.
        if (r.gridKind == 1 || r.nodeFileFlag != 0) {
            for (int32_t c = 0; c < ns->captains; ++c) {
                char text[SCHEMA_NODE_FILE_BYTES] = {};
                if (st == QOV_OK) st = QOVReadFromClient(ns->client, text, SCHEMA_NODE_FILE_BYTES, g->charMap);
                ostrel_MPI_Send(text, SCHEMA_NODE_FILE_BYTES, t->typeChar, c, 0, t->commWorld);
            }
        }
        int32_t L = 0;
        if (st == QOV_OK) st = ostrelReadInt(g, &L);
        char path[kTextMax + 1] = {};
        // A path longer than kTextMax is still read, with a null buffer, to keep the channel in
        // place. The schema is then refused.
        const bool fits = L <= kTextMax;
        if (st == QOV_OK && L > 0) st = QOVReadFromClient(ns->client, fits ? path : nullptr, L, g->charMap);
        if (st == OSTREL_S_NULLBUF) st = QOV_OK;
        /*
        ** The client streams the columns and rows of a table it reads itself,
        ** but not of one kept with the cube, nor of one the nodes read through
        ** the host's server component (loaded by the same calls).
        */
        const DSInstance* given = QovDSInstance(ctl, SCHEMA_DS_TYPE, r.dataSet);
        const bool loaded = L <= 0 && r.gridKind != 1;
        const bool streamed = loaded && (given == nullptr || given->kind != 1);
        // The cases are tried in order, refusal first. With gridKind = 1 and no path, a query
        // gives SCHEMA_FROM_GRID, while an UPDATECUBE run falls through to SCHEMA_REFUSED, as
        // loaded is false for that kind.
        r.source = st != QOV_OK || recs == nullptr || r.dataSet < 0 || r.dataSet >= S || !fits ? SCHEMA_REFUSED
                   : r.gridKind == 1 && !update                                                ? SCHEMA_FROM_GRID
                   : L > 0                                                                     ? SCHEMA_FROM_STORE
                   : loaded                                                                    ? SCHEMA_FROM_CLIENT
                                                                                               : SCHEMA_REFUSED;
        // The General alone decides the source. The Captains take it as it is and branch on it, so
        // both sides make the matching calls below.
        ostrelBcastInt(&r.source, G);
        // -2 is given only where the client really streams rows. A refused schema kept with the
        // cube, or one with a path, has none in the stream and gets -1.
        flow[s] = r.source == SCHEMA_FROM_CLIENT || r.source == SCHEMA_FROM_STORE ? r.dataSet
                  : r.source == SCHEMA_REFUSED && streamed                        ? -2
                                                                                  : -1;
        if (r.source == SCHEMA_FROM_STORE) QovDSTypeSetInputKind(ctl, SCHEMA_DS_TYPE, r.dataSet, 5);
        if (r.source == SCHEMA_FROM_GRID) {
            const QovStatus gd = receiveGridDescription(g, &r);
            if (gd != QOV_OK && failed == QOV_OK) failed = gd;
        } else if (r.source != SCHEMA_REFUSED) {
            // Only the General passes the path; the Captains make the same call with a null one.
            const QovStatus vl = QovDSTypeVarsLoad(ns, ctl, SCHEMA_DS_TYPE, r.dataSet, L > 0 ? path : nullptr);
            // kNoLoad is reported with its path but not kept in failed, and the Captains pass over
            // it likewise, so by itself it does not end the step.
            if (vl == kNoLoad) {
                warn(ns, QOV_LVL_ERROR, kNoLoad, path);
            } else if (vl != QOV_OK && failed == QOV_OK) {
                failed = vl;
                if (vl == QOV_S_NOMEM) warn(ns, QOV_LVL_ERROR, kNoMem);
            }
        } else if (st == QOV_OK && streamed) {
            st = qovrDrainColumns(g);
        }
        if (r.source == SCHEMA_FROM_GRID) fromGrid = true;
    }
    if (fromGrid && !update) {
        /*
        ** Every Captain tells whether it read its files of the schemas kept
        ** with the cube. When one could not, the client gets a foreign-key
        ** count of -1 and the journals naming the files, and all nodes stop.
        */
        const int32_t sum = ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0);
        if (sum != 0) {
            // The client expects the foreign-key count next, so the -1 stands in its place. It is
            // left out when the channel has already failed.
            if (st == QOV_OK) ostrelWriteInt(ns, -1);
            const QovStatus relayed = journalsToClient(g, 0);
            if (flow != fixed) ostrelFree(ns, flow);
            return st != QOV_OK ? st : relayed != QOV_OK ? relayed : TWVS1_CONTROLLED_STOP;
        }
    }
    if (st != QOV_OK) {
        if (flow != fixed) ostrelFree(ns, flow);
        return st;
    }
    if (failed == QOV_OK && recs != nullptr) failed = buildForeignKeys(ns, recs, S, cross, crossCount);
    ns->schemas = recs;
    ns->schemaCount = recs != nullptr ? S : 0;
    /* the joint list: to the Captains, and its foreign keys with their numbers to the client */
    int32_t F = failed == QOV_OK ? ns->foreignKeyCount : 0;
    ostrelBcastInt(&F, G);
    st = ostrelWriteInt(ns, F);
    // The broadcasts do not depend on st, only the writes to the client do. If the client fails
    // midway, the Captains still get the whole list. primaryVar goes to the Captains alone.
    for (SchemaForeignKey* e = F > 0 ? ns->foreignKeys : nullptr; e != nullptr; e = e->next) {
        ostrelBcastInt(&e->primaryKey, G);
        if (st == QOV_OK) st = ostrelWriteInt(ns, e->primaryKey);
        ostrelBcastInt(&e->variable, G);
        if (st == QOV_OK) st = ostrelWriteInt(ns, e->variable);
        ostrel_bcastNameInfo(ns->base.pool, &e->foreignVar, 1, G, t->commWorld, ns->ownRank);
        if (st == QOV_OK) st = ostrel_gridWriteNameInfo(g, &e->foreignVar, 1);
        ostrel_bcastNameInfo(ns->base.pool, &e->primaryVar, 1, G, t->commWorld, ns->ownRank);
        ostrelBcastInt(&e->definingCount, G);
        // Pointers mean nothing on another node, so the defining schemas travel as ordinals, which
        // each Captain turns into pointers to its own records.
        for (int32_t k = 0; k < e->definingCount; ++k) ostrelBcastInt(&e->defining[k]->ordinal, G);
    }
    if (st != QOV_OK) return st;
    // kDataRuns holds one bit for each run type that brings rows: run type 3 tests the bit of
    // value 8. The Captains make the same test, and the two must agree.
    if (((kDataRuns >> ns->options.runType) & 1u) != 0) st = GeneralReceiveSchemaData(g, S, flow, &failed);
    if (flow != fixed) ostrelFree(ns, flow);
    if (st != QOV_OK) return st;
    if (update) {
        /* the client reads a name and a size per Captain for every schema it sent, whatever failed */
        st = generalUpdates(g, S);
        return failed != QOV_OK ? failed : st;
    }
    // The client's list is taken before failed is returned, so that an earlier failure leaves
    // nothing of this step unread in the channel.
    if ((st = GeneralReceiveProcSchemaVars(g)) != QOV_OK) return st;
    return failed;
}

// The Captain's mirror of GeneralReceiveSchemas: it takes each broadcast and message in the order
// the General sends them. An error of its own is kept in failed and returned at the end, since
// leaving early would put this node out of step with the others.
QovStatus CpnReceiveSchemas(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t S = 0;
    ostrelBcastInt(&S, G);
    if (S < 0) return kBad;
    ns->schemaCount = 0;
    ns->foreignKeyCount = 0;
    ns->foreignKeys = nullptr;
    const bool update = ns->options.runType == OSTREL_TASK_UPDATECUBE;
    if (S == 0) {
        if (!update) CpnReceiveProcSchemaVars(ns);
        return QOV_OK;
    }
    auto* recs = static_cast<SchemaRecord*>(ostrelAlloc(ns, sizeof(SchemaRecord) * static_cast<uint64_t>(S)));
    QovStatus failed = recs == nullptr ? QOV_S_NOMEM : qovrActivateClientSets(ns, SCHEMA_DS_TYPE, S);
    int32_t keyed = 0;
    ostrelBcastInt(&keyed, G);
    ns->cubeKeyed = keyed != 0 ? 1 : 0;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    bool gridStored = false, gridFailed = false;
    int32_t fixed[256] = {};
    int32_t* sets = S <= 256 ? fixed : static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(S)));
    if (sets == nullptr) ostrel_MPI_Abort(t->commWorld, -1);
    for (int32_t s = 0; s < S; ++s) {
        SchemaRecord scratch{};
        // The scratch record lets the broadcasts be taken even when there was no room for the
        // records.
        SchemaRecord& r = recs != nullptr ? recs[s] : scratch;
        char name[32] = {};
        ostrel_MPI_Bcast(name, 32, t->typeChar, G, t->commWorld);
        memcpy(r.name, name, 32);
        r.name[32] = 0;
        int32_t* words[5] = {&r.primaryKey, &r.cubeIndex, &r.dataSet, &r.gridKind, &r.nodeFileFlag};
        for (int32_t* w : words) ostrelBcastInt(w, G);
        r.ordinal = s;
        if (r.gridKind == 1 || r.nodeFileFlag != 0) {
            // Sent under the same condition on the General's side. The name may fill all
            // SCHEMA_NODE_FILE_BYTES, so the terminating zero goes into the byte after them.
            ostrel_MPI_Recv(r.nodeFile, SCHEMA_NODE_FILE_BYTES, t->typeChar, G, 0, t->commWorld, nullptr);
            r.nodeFile[SCHEMA_NODE_FILE_BYTES] = 0;
        }
        ostrelBcastInt(&r.source, G);
        // There is no -2 here: rows to be dropped are in the client's channel, which only the
        // General reads.
        sets[s] = r.source == SCHEMA_FROM_CLIENT || r.source == SCHEMA_FROM_STORE ? r.dataSet : -1;
        if (r.source == SCHEMA_FROM_STORE) QovDSTypeSetInputKind(ctl, SCHEMA_DS_TYPE, r.dataSet, 5);
        if (r.source == SCHEMA_FROM_GRID) {
            /* every Captain reads its own schema file; the base Captain describes it to the General */
            const QovStatus ld = recs != nullptr ? LoadSchemaDataFromGrid(ns, &r, gridStored ? 0 : 1) : QOV_OK;
            // failed may already hold an unrelated error, so gridFailed tells separately whether a
            // schema file could not be read; only that counts in the vote.
            if (ld != QOV_OK && failed == QOV_OK) failed = ld;
            if (ld != QOV_OK) gridFailed = true;
            // Set after a failed read too, because this Captain must still join the vote below.
            gridStored = true;
            // Comes after the load, since it sends what the load put into the record. It is also
            // called without a record, because the General waits for a count.
            if (ns->ownRank == ns->baseCaptain) sendGridDescription(ns, recs != nullptr ? &r : nullptr);
        } else if (sets[s] >= 0) {
            const QovStatus vl = QovDSTypeVarsLoad(ns, ctl, SCHEMA_DS_TYPE, r.dataSet, nullptr);
            if (vl != QOV_OK && vl != kNoLoad && failed == QOV_OK) failed = vl;
        }
    }
    if (gridStored && !update) {
        /* the General's vote on the schemas kept with the cube: a failed read stops every node after its journals */
        const int32_t sum = ostrelCapAndGenSync(ns->ownRank, gridFailed ? 1 : 0);
        if (sum != 0) {
            journalToGeneral(c, JNL_NODE);
            if (sets != fixed) ostrelFree(ns, sets);
            return TWVS1_CONTROLLED_STOP;
        }
    }
    /* the joint foreign-key list */
    int32_t F = 0;
    ostrelBcastInt(&F, G);
    // All entries lie in one block and are linked through next as well, so the list can be indexed
    // as in procSchemaKey or walked as in FinalizeKeys4Schemas.
    SchemaForeignKey* list =
        F > 0 ? static_cast<SchemaForeignKey*>(ostrelAlloc(ns, sizeof(SchemaForeignKey) * static_cast<uint64_t>(F)))
              : nullptr;
    if (F > 0 && list == nullptr && failed == QOV_OK) failed = QOV_S_NOMEM;
    for (int32_t f = 0; f < F; ++f) {
        SchemaForeignKey scratch{};
        SchemaForeignKey& e = list != nullptr ? list[f] : scratch;
        ostrelBcastInt(&e.primaryKey, G);
        ostrelBcastInt(&e.variable, G);
        ostrel_bcastNameInfo(ns->base.pool, &e.foreignVar, 1, G, t->commWorld, ns->ownRank);
        ostrel_bcastNameInfo(ns->base.pool, &e.primaryVar, 1, G, t->commWorld, ns->ownRank);
        int32_t n = 0;
        ostrelBcastInt(&n, G);
        // definingCount starts at 0 and counts the schemas really entered, so it never passes the
        // n places allocated here.
        e.defining =
            list != nullptr && n > 0 && n <= S
                ? static_cast<SchemaRecord**>(ostrelAlloc(ns, sizeof(SchemaRecord*) * static_cast<uint64_t>(n)))
                : nullptr;
        if ((n < 0 || n > S) && failed == QOV_OK) failed = kBad;
        // Runs over the n announced ordinals even when they cannot be stored, because each is a
        // broadcast that has to be taken.
        for (int32_t k = 0; k < n; ++k) {
            int32_t ordinal = 0;
            ostrelBcastInt(&ordinal, G);
            if (ordinal < 0 || ordinal >= S || recs == nullptr || e.defining == nullptr) {
                // An ordinal outside 0 .. S - 1 means bad data; otherwise it was the records or
                // the array that could not be allocated.
                if (failed == QOV_OK) failed = ordinal < 0 || ordinal >= S ? kBad : QOV_S_NOMEM;
                continue;
            }
            SchemaRecord& r = recs[ordinal];
            e.defining[e.definingCount++] = &r;
            r.pkOffset = e.primaryVar.attr[1];
            r.pkLength = e.primaryVar.attr[0];
        }
        if (list != nullptr && f + 1 < F) e.next = &list[f + 1];
    }
    // Must be set before CpnReceiveSchemaData, which puts each schema's rows into ns->schemas.
    ns->schemas = recs;
    ns->schemaCount = recs != nullptr ? S : 0;
    ns->foreignKeys = list;
    ns->foreignKeyCount = list != nullptr ? F : 0;
    if (((kDataRuns >> ns->options.runType) & 1u) != 0) {
        const QovStatus dl = CpnReceiveSchemaData(ns, S, sets);
        if (dl != QOV_OK && failed == QOV_OK) failed = dl;
    }
    if (sets != fixed) ostrelFree(ns, sets);
    if (update) {
        // captainUpdates follows whatever StoreSchemas returned, since the General runs its side
        // of the exchange regardless of failures. The status is given back only afterwards.
        const QovStatus stored = StoreSchemas(c);
        captainUpdates(ns, S);
        return failed != QOV_OK ? failed : stored;
    }
    CpnReceiveProcSchemaVars(ns);
    return failed;
}

/* ======================================================= Step 33 */

QovStatus crossClassVars(NodeState* ns, int32_t* count, NameInfo** out) {
    *count = 0;
    *out = nullptr;
    // Ownership of the result depends on the run: in the UPDATECUBE and stored cases *out is the
    // node's own nameInfo, otherwise a newly allocated list. A caller must therefore not release
    // it without knowing which it got.
    const int32_t rt = ns->options.runType;
    /* a STRESS run describes its positions after the keys: its class variables are those of step 17, as a query's */
    const bool stored = rt == OSTREL_TASK_QUERY || rt == OSTREL_TASK_PORTQUERY || rt == OSTREL_TASK_STRESS;
    if (rt == OSTREL_TASK_UPDATECUBE) {
        /* the cube's cross-class variables, as step 17 of the update brought them */
        *count = ns->nameInfo != nullptr ? ns->nameInfoCount : 0;
        *out = *count > 0 ? ns->nameInfo : nullptr;
        return QOV_OK;
    }
    if (stored) {
        // The class variables are the leading part of nameInfo. If classVars exceeds the entries
        // held, none are given rather than reading past the end.
        const int32_t n = ns->nameInfo != nullptr && ns->classVars <= ns->nameInfoCount ? ns->classVars : 0;
        *count = n;
        *out = n > 0 ? ns->nameInfo : nullptr;
        return QOV_OK;
    }
    // In the other runs the class variables are scattered among posVars and recognised by a flag
    // in attr[3]. They are counted first to size the list.
    int32_t n = 0;
    for (int32_t i = 0; ns->posVars != nullptr && i < ns->posVarCount; ++i)
        n += (static_cast<uint32_t>(ns->posVars[i].attr[3]) & kClassVarFlag) != 0;
    if (n == 0) return QOV_OK;
    auto* list = static_cast<NameInfo*>(ostrelAlloc(ns, sizeof(NameInfo) * static_cast<uint64_t>(n)));
    auto* owner = static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(n)));
    if (list == nullptr || owner == nullptr) {
        ostrelFree(ns, list);
        ostrelFree(ns, owner);
        return QOV_S_NOMEM;
    }
    /* each at its class index where that is one of 0 .. n - 1 and still free, the others in the free places */
    for (int32_t k = 0; k < n; ++k) owner[k] = -1;
    for (int32_t i = 0; i < ns->posVarCount; ++i) {
        const NameInfo& v = ns->posVars[i];
        const int32_t at = v.attr[2];
        if ((static_cast<uint32_t>(v.attr[3]) & kClassVarFlag) != 0 && at >= 0 && at < n && owner[at] < 0)
            owner[at] = i;
    }
    for (int32_t i = 0, next = 0; i < ns->posVarCount; ++i) {
        const NameInfo& v = ns->posVars[i];
        const int32_t at = v.attr[2];
        // Passes over variables without the flag and those the first pass has placed; what remains
        // has an index out of range or one already taken.
        if ((static_cast<uint32_t>(v.attr[3]) & kClassVarFlag) == 0 || (at >= 0 && at < n && owner[at] == i)) continue;
        while (next < n && owner[next] >= 0) ++next;
        if (next < n) owner[next] = i;
    }
    // There are n flagged variables for n places and each is placed once, so no owner is still -1
    // here.
    for (int32_t k = 0; k < n; ++k) list[k] = ns->posVars[owner[k]];
    ostrelFree(ns, owner);
    *count = n;
    *out = list;
    return QOV_OK;
}

// Builds the class variables followed by the foreign keys as one list. Without foreign keys
// nothing is copied: *extended is crossVars itself, so a change through one is seen through the
// other.
QovStatus FinalizeKeys4Schemas(const OSTREL_OPTIONS*, QOVPool* pool, int32_t crossCount, NameInfo* crossVars,
                               int32_t fkCount, const SchemaForeignKey* fkList, int32_t* extendedCount,
                               NameInfo** extended) {
    if (fkCount <= 0 || fkList == nullptr) {
        *extendedCount = crossCount;
        *extended = crossVars;
        return QOV_OK;
    }
    const uint64_t n = static_cast<uint64_t>(crossCount) + static_cast<uint64_t>(fkCount);
    auto* list = static_cast<NameInfo*>(pool->alloc(pool, sizeof(NameInfo) * n, QOV_ALLOC_ZERO));
    if (list == nullptr) return QOV_S_NOMEM;
    if (crossCount > 0) std::memcpy(list, crossVars, sizeof(NameInfo) * static_cast<size_t>(crossCount));
    int32_t k = crossCount;
    // Entry crossCount + i is the i-th foreign key, which agrees with its number in variable. The
    // bound on k protects the array should the list be longer than fkCount, and a shorter list
    // gives a smaller *extendedCount.
    for (const SchemaForeignKey* f = fkList; f != nullptr && k < static_cast<int32_t>(n); f = f->next)
        list[k++] = f->foreignVar;
    *extendedCount = k;
    *extended = list;
    return QOV_OK;
}

// Fills keyVarCount and keyVars for this node. It reads the foreign keys of step 30, so it must
// run after that list is in place.
QovStatus ostrelSchemaKeys(NodeState* ns) {
    int32_t n = 0;
    NameInfo* cross = nullptr;
    QovStatus st = crossClassVars(ns, &n, &cross);
    if (st != QOV_OK) return st;
    return FinalizeKeys4Schemas(&ns->options, ns->base.pool, n, cross, ns->foreignKeyCount, ns->foreignKeys,
                                &ns->keyVarCount, &ns->keyVars);
}

// Extends the keys, picks from them the foreign keys the procedure needs, then shares the primary
// keys. Each part uses what the one before put into the node state, so the first failure ends it.
QovStatus CpnSchemaKeys(NodeState* ns) {
    QovStatus st = ostrelSchemaKeys(ns);
    if (st != QOV_OK) return st;
    // The raw K goes in, -1 and -2 included; FinalizeProcSchemaVars replaces it by the true count
    // where there is something to give.
    ns->procSchemaCount = ns->foreignKeyCount > 0 ? ns->neededKeyCount : 0;
    st = FinalizeProcSchemaVars(&ns->options, ns->base.pool, ns->keyVarCount - ns->foreignKeyCount, ns->foreignKeys,
                                ns->keyVarCount, ns->keyVars, &ns->procSchemaCount, &ns->procSchemaVars);
    return st == QOV_OK ? ShareSchemaPrimaryKeys(ns) : st;
}

// *needed is both input and output: -1 for all, 0 or less for none, otherwise a number of keys
// that is replaced by the count found marked.
QovStatus FinalizeProcSchemaVars(const OSTREL_OPTIONS*, QOVPool* pool, int32_t crossCount,
                                 const SchemaForeignKey* fkList, int32_t extendedCount, NameInfo* extended,
                                 int32_t* needed, NameInfo** list) {
    *list = nullptr;
    // No copy is made for "all": with 5 extended entries and 3 class variables, *needed becomes 2
    // and *list points at extended + 3. That list lives no longer than extended.
    if (*needed == -1) {
        *needed = extendedCount > crossCount ? extendedCount - crossCount : 0;
        *list = *needed > 0 ? extended + crossCount : nullptr;
        return QOV_OK;
    }
    // A -2 stays as it is; procSchemaKey and LoadProcSchemaVars take any count of 0 or less as no
    // keys.
    if (*needed <= 0) return QOV_OK;
    int32_t n = 0;
    // The marks are counted instead of using the number sent, since repeated or unknown numbers
    // mark fewer keys: 4, 4 and 9 with keys 3 and 4 mark only one.
    for (const SchemaForeignKey* f = fkList; f != nullptr; f = f->next) n += f->needed != 0 ? 1 : 0;
    *needed = 0;
    if (n == 0) return QOV_OK;
    auto* out = static_cast<NameInfo*>(pool->alloc(pool, sizeof(NameInfo) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (out == nullptr) return QOV_S_NOMEM;
    // f and at advance together, as the foreign keys stand in extended in list order. With
    // crossCount = 3 and the first and third key marked, the result is extended[3] and
    // extended[5].
    int32_t k = 0, at = crossCount;
    for (const SchemaForeignKey* f = fkList; f != nullptr && at < extendedCount; f = f->next, ++at)
        if (f->needed != 0) out[k++] = extended[at];
    *needed = k;
    *list = out;
    return QOV_OK;
}

// Gives the foreign key behind entry k of procSchemaVars by counting the needed ones in the same
// order as FinalizeProcSchemaVars. It indexes foreignKeys as an array, so it fits the Captain's
// block and not the General's singly allocated entries.
SchemaForeignKey* procSchemaKey(NodeState* ns, int32_t k) {
    if (ns == nullptr || k < 0 || k >= ns->procSchemaCount) return nullptr;
    const bool all = ns->neededKeyCount == -1;
    for (int32_t f = 0, seen = 0; f < ns->foreignKeyCount; ++f) {
        if (!all && ns->foreignKeys[f].needed == 0) continue;
        // seen counts only needed keys: with keys 0 and 2 needed, k = 1 passes over key 1 and
        // returns key 2.
        if (seen++ == k) return &ns->foreignKeys[f];
    }
    return nullptr;
}

// Loads the values key by key and stops at the first failure; keys loaded before it are left as
// they are. It relies on procSchemaCount, so CpnSchemaKeys must have run.
QovStatus LoadProcSchemaVars(NodeState* ns) {
    for (int32_t k = 0; ns != nullptr && k < ns->procSchemaCount; ++k)
        if (const QovStatus st = SchemaLoadKeyValues(ns, procSchemaKey(ns, k), ns->taskJnl); st != QOV_OK) return st;
    return QOV_OK;
}
