/*
** Schemas on the grid: step 30 (the schema descriptions, the joint list of
** foreign keys, the schema rows and the foreign keys the procedure needs)
** and the extended class-variable list of step 33. Called by the step
** dispatchers. On the Captains: the primary keys every Captain holds (step
** 33) and each foreign key's tree of values by (cube, primary key), built
** on demand, with its look-ups.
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
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/standin/standin.h"
#include "qov/ext/qoveavl.h"
#include "qov/ext/qovioe.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvutil.h"

namespace {

constexpr QovStatus kBad = 0x803FC009u;
constexpr QovStatus kNoLoad = ostrelMsg(258);       /* "Unable to open '%hs' for input." */
constexpr QovStatus kDupSchema = ostrelMsg(560);    /* TWVS1_DUP_SCHEMA */
constexpr QovStatus kPkSchema = ostrelMsg(562);     /* TWVS1_PK_SCHEMA */
constexpr QovStatus kNoPk = ostrelMsg(563);         /* TWVS1_NOPK_SCHEMA */
constexpr QovStatus kNoMem = ostrelMsg(564);        /* TWVS1_SCHEMA_NOMEM */
constexpr QovStatus kKeyLength = ostrelMsg(570);    /* TWVS1_SCHEMA_KEYLEN */
constexpr QovStatus kFkLength = ostrelMsg(571);     /* TWVS1_SCHEMA_FKEYLEN */
constexpr uint32_t kClassVarFlag = 0x20000000u;
constexpr int32_t kTextMax = 1023;
constexpr int32_t kMaxGridColumns = 32767;         /* columns of a schema stored with the cube */
constexpr int32_t kGridNameBytes = 33;             /* a column's name as the base Captain reports it */
constexpr uint32_t kDataRuns = 0xA013u;             /* PRICE, QUERY, STRESS, LOAD_VALUES, UPDATECUBE */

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

int32_t nameLength(const NameInfo& v) {
    int32_t n = static_cast<int32_t>(strnlen(v.name, sizeof v.name));
    while (n > 0 && v.name[n - 1] == ' ') --n;
    return n;
}
bool sameName(const NameInfo& a, const NameInfo& b) {
    const int32_t n = nameLength(a);
    return n == nameLength(b) && qovtwvCompup(nullptr, a.name, b.name, n) == 0;
}
/* A name as a terminated text for the messages. */
struct Name {
    char s[33] = {};
    explicit Name(const NameInfo& v) { memcpy(s, v.name, static_cast<size_t>(nameLength(v))); }
};
bool character(const NameInfo& v) { return v.kind == 0; }

void warn(NodeState* ns, int32_t level, QovStatus st, const char* a = nullptr, const char* b = nullptr) {
    if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, level, st, a, b);
}

/* The type-8 instances of the step: n sets from the client (2 on the General, 3 on a Captain). */
QovStatus activateSchemas(NodeState* ns, int32_t n) {
    DSController* ctl = QovDSCtrlOf(ns);
    if (ctl == nullptr) return QOV_S_NOMEM;
    const int32_t kind = ns->isGeneral != 0 ? 2 : 3;
    QovDSTypeCleanup(ctl, SCHEMA_DS_TYPE);
    auto* pairs = static_cast<int32_t*>(ostrelAlloc(ns, 8ull * static_cast<uint64_t>(n)));
    if (pairs == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < n; ++i) {
        pairs[2 * i] = kind;
        pairs[2 * i + 1] = i;
    }
    const QovStatus st = QovDSTypeSetActive(ctl, SCHEMA_DS_TYPE, kind, 0, 1, n, pairs);
    ostrelFree(ns, pairs);
    return st;
}

/* A row block of the client that no instance takes: read and dropped (column count, type map, rows, 0). */
QovStatus drainRows(GeneralNode* g) {
    NodeState* ns = g->node;
    int32_t F = 0;
    QovStatus st = ostrelReadInt(g, &F);
    if (st != QOV_OK || F <= 0) return st;
    st = QOVReadFromClient(ns->client, nullptr, 4 * (static_cast<int64_t>(F) + 1), nullptr);
    int32_t T = 0;
    if (st == QOV_OK || st == OSTREL_S_NULLBUF) st = ostrelReadInt(g, &T);
    for (int32_t B = 1; st == QOV_OK && B != 0;) {
        st = ostrelReadInt(g, &B);
        if (st == QOV_OK && B > 0) st = QOVReadFromClient(ns->client, nullptr, B, nullptr);
        if (st == OSTREL_S_NULLBUF) st = QOV_OK;
        if (B < 0) break;
    }
    return st;
}

/* A column block of the client that no instance takes: count and records, read and dropped. */
QovStatus drainColumns(GeneralNode* g) {
    int32_t c = 0;
    QovStatus st = ostrelReadInt(g, &c);
    for (int32_t i = 0; st == QOV_OK && i < c; ++i) {
        NameInfo one{};
        st = ostrel_gridReadNameInfo(g, &one, 1);
        ostrelFree(g->node, one.text);
    }
    return st;
}

/*
** The joint foreign-key list of the General from each schema's columns:
** the primary key found among them, every other column a foreign key of
** its own or joined to the one defined first, or dropped with its message.
*/
QovStatus buildForeignKeys(NodeState* ns, SchemaRecord* recs, int32_t S, const NameInfo* cross, int32_t crossCount) {
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    SchemaForeignKey* tail = nullptr;
    ns->foreignKeys = nullptr;
    ns->foreignKeyCount = 0;
    for (int32_t s = 0; s < S; ++s) {
        SchemaRecord& r = recs[s];
        int32_t n = 0;
        const NameInfo* cols = r.source == SCHEMA_FROM_CLIENT || r.source == SCHEMA_FROM_STORE
                                   ? QovDSTypeGetReadVars(ctl, SCHEMA_DS_TYPE, r.dataSet, &n)
                                   : nullptr;
        if (r.source == SCHEMA_FROM_GRID) {
            n = r.gridVars != nullptr ? r.gridVarCount : 0;
            cols = r.gridVars;
        }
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
        if (character(cv) && pkCol.attr[0] != cv.attr[0] && ns->taskJnl != nullptr)
            qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, kKeyLength, pkCol.attr[0], Name(pkCol).s, r.name, cv.attr[0]);
        for (int32_t i = 0; i < n; ++i) {
            if (i == pk) continue;
            const NameInfo& col = cols[i];
            SchemaForeignKey* e = ns->foreignKeys;
            while (e != nullptr && !sameName(e->foreignVar, col)) e = e->next;
            if (e == nullptr) {
                bool classVar = false;
                for (int32_t c = 0; c < crossCount && !classVar; ++c) classVar = sameName(col, cross[c]);
                if (classVar) {
                    warn(ns, QOV_LVL_WARN, kPkSchema, Name(col).s, r.name);
                    continue;
                }
                e = static_cast<SchemaForeignKey*>(ostrelAlloc(ns, sizeof(SchemaForeignKey)));
                if (e != nullptr)
                    e->defining = static_cast<SchemaRecord**>(ostrelAlloc(ns, sizeof(SchemaRecord*) * static_cast<uint64_t>(S)));
                if (e == nullptr || e->defining == nullptr) return QOV_S_NOMEM;
                e->primaryKey = r.primaryKey;
                e->defining[e->definingCount++] = &r;
                e->variable = crossCount + ns->foreignKeyCount++;
                e->foreignVar = col;
                e->foreignVar.text = nullptr;
                e->foreignVar.textLength = 0;
                e->primaryVar = pkCol;
                e->primaryVar.text = nullptr;
                e->primaryVar.textLength = 0;
                (tail != nullptr ? tail->next : ns->foreignKeys) = e;
                tail = e;
                continue;
            }
            const SchemaRecord& first = *e->defining[0];
            const bool bothChar = character(col) && character(e->foreignVar);
            int32_t drop = -1;
            if ((first.gridKind == 1) != (r.gridKind == 1)) drop = 0;
            else if (r.gridKind != 1 && col.attr[1] != e->foreignVar.attr[1]) drop = 2;
            else if (r.gridKind != 1 && character(col) != character(e->foreignVar)) drop = 3;
            else if (r.gridKind == 1 && col.attr[2] != e->foreignVar.attr[2]) drop = 1;
            const bool shorter = bothChar && col.attr[0] < e->foreignVar.attr[0];
            if (drop >= 0) {
                if (ns->taskJnl != nullptr) qovlMessageToJnl(ns->taskJnl, QOV_LVL_WARN, kDrop[drop], 0, Name(col).s, r.name);
                if (shorter) e->foreignVar.attr[0] = col.attr[0];
                continue;
            }
            if (first.cubeIndex == r.cubeIndex) {
                warn(ns, QOV_LVL_WARN, kDupSchema, Name(col).s, r.name);
            } else if (shorter) {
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
QovStatus genNeededKeys(GeneralNode* g) {
    NodeState* ns = g->node;
    const int32_t G = ostrelTable()->generalRank;
    int32_t K = 0;
    QovStatus st = ostrelReadInt(g, &K);
    if (st != QOV_OK) K = 0;
    ostrelBcastInt(&K, G);
    for (int32_t k = 0; k < K && st == QOV_OK; ++k) {
        int32_t v = 0;
        st = ostrelReadInt(g, &v);
        ostrelBcastInt(&v, G);
        for (SchemaForeignKey* e = ns->foreignKeys; e != nullptr; e = e->next)
            if (e->variable == v) e->needed = 1;
    }
    /* a read that failed midway still ends the Captains' list */
    for (int32_t k = 0; st != QOV_OK && k < K; ++k) {
        int32_t v = -1;
        ostrelBcastInt(&v, G);
    }
    for (SchemaForeignKey* e = ns->foreignKeys; K == -1 && e != nullptr; e = e->next) e->needed = 1;
    ns->neededKeyCount = K;
    return st;
}

void cpnNeededKeys(NodeState* ns) {
    const int32_t G = ostrelTable()->generalRank;
    int32_t K = 0;
    ostrelBcastInt(&K, G);
    for (int32_t k = 0; k < K; ++k) {
        int32_t v = 0;
        ostrelBcastInt(&v, G);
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
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t base = ns->baseCaptain;
    int32_t count = 0;
    ostrelRecvInt(&count, base);
    const bool sane = count > 0 && count <= kMaxGridColumns;
    const uint64_t n = sane ? static_cast<uint64_t>(count) : 0;
    auto* lengths = sane ? static_cast<int32_t*>(ostrelAlloc(ns, 4 * n)) : nullptr;
    auto* numeric = sane ? static_cast<int32_t*>(ostrelAlloc(ns, 4 * n)) : nullptr;
    auto* names = sane ? static_cast<char*>(ostrelAlloc(ns, kGridNameBytes * n)) : nullptr;
    auto* vars = sane ? static_cast<NameInfo*>(ostrelAlloc(ns, sizeof(NameInfo) * n)) : nullptr;
    const bool held = lengths != nullptr && numeric != nullptr && names != nullptr && vars != nullptr;
    ostrelSendInt(held ? count : 0, base);
    QovStatus st = count == 0 ? QOV_OK : !sane ? kBad : !held ? QOV_S_NOMEM : QOV_OK;
    if (held) {
        QovStatus rd = ostrel_MPI_Recv(lengths, count, t->typeInt32, base, 0, t->commWorld, nullptr);
        if (rd == QOV_OK) rd = ostrel_MPI_Recv(numeric, count, t->typeInt32, base, 0, t->commWorld, nullptr);
        if (rd == QOV_OK) rd = ostrel_MPI_Recv(names, kGridNameBytes * count, t->typeChar, base, 0, t->commWorld, nullptr);
        for (int32_t i = 0; rd == QOV_OK && i < count; ++i) {
            NameInfo& v = vars[i];
            const char* name = names + static_cast<int64_t>(kGridNameBytes) * i;
            memcpy(v.name, name, strnlen(name, sizeof v.name));
            v.kind = numeric[i] == 1 ? 1 : 0;
            v.attr[0] = lengths[i];
            v.attr[2] = i;
        }
        if (rd == QOV_OK) {
            r->gridVars = vars;
            r->gridVarCount = count;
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
    const int32_t count = r != nullptr && r->gridNames != nullptr ? r->gridVarCount : 0;
    int32_t echo = 0;
    ostrelSendInt(count, G);
    ostrelRecvInt(&echo, G);
    if (count <= 0 || echo != count) return;
    ostrel_MPI_Send(r->gridLengths, count, t->typeInt32, G, 0, t->commWorld);
    ostrel_MPI_Send(r->gridNumeric, count, t->typeInt32, G, 0, t->commWorld);
    ostrel_MPI_Send(r->gridNames, static_cast<int64_t>(kGridNameBytes) * count, t->typeChar, G, 0, t->commWorld);
}

}  // namespace

QovStatus LoadSchemaDataFromGrid(NodeState* ns, SchemaRecord* s, int32_t) {
    MappedFile file{};
    /* a file that cannot be opened or mapped is named in the task journal by the mapping itself */
    QovStatus st = ostrelMapFile(ns, s->nodeFile, MADV_SEQUENTIAL, nullptr, &file);
    CubeFileContext* ctx = nullptr;
    const CbfImage image{file.bytes, file.length};
    const CbfSchemaRec* rec = nullptr;
    if (st == QOV_OK && file.bytes == nullptr) st = kBad;
    if (st == QOV_OK)
        st = qovrcbfInitCubeFiles(Exported_QOVHandle, ns->taskJnl, ns->ownRank, 1, 0, -1, CBF_FORMAT_VERSION, 0, 0, 0, 0, &ctx);
    /* the schema file stands for the Captain's part of the cube: its one block reads as that part */
    if (st == QOV_OK) ctx->partitioned = 1;
    if (st == QOV_OK) st = qovrcbfInitSlice(ctx, CBF_SLICE_SCHEMAS, 1, &image);
    if (st == QOV_OK) st = qovrcbfLoadSchemaDBlk(ctx);
    if (st == QOV_OK) rec = qovrcbfGetSchema(ctx, &st);
    if (st == QOV_OK && (rec == nullptr || rec->K <= 0 || rec->K > kMaxGridColumns)) st = kBad;
    if (st != QOV_OK && st != QOV_S_NOMEM) {
        st = kBad;
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The schema '%hs' could not be read from its file.", 0, s->name);
    }
    if (st == QOV_OK) {
        const uint64_t K = static_cast<uint64_t>(rec->K);
        s->gridLengths = static_cast<int32_t*>(ostrelAlloc(ns, 4 * K));
        s->gridNumeric = static_cast<int32_t*>(ostrelAlloc(ns, 4 * K));
        s->gridNames = static_cast<char*>(ostrelAlloc(ns, kGridNameBytes * K));
        s->gridValues = static_cast<uint8_t**>(ostrelAlloc(ns, sizeof(uint8_t*) * K));
        if (s->gridLengths == nullptr || s->gridNumeric == nullptr || s->gridNames == nullptr || s->gridValues == nullptr)
            st = QOV_S_NOMEM;
        if (st == QOV_OK && (rec->R < 0 || rec->values == nullptr)) st = kBad;
        for (int32_t i = 0; st == QOV_OK && i < rec->K; ++i) {
            int32_t width = 0, type = 0;
            memcpy(&width, rec->widths + 4 * i, 4);
            memcpy(&type, rec->types + 4 * i, 4);
            s->gridLengths[i] = width;
            s->gridNumeric[i] = type == 1 ? 1 : 0;
            char* name = s->gridNames + static_cast<int64_t>(kGridNameBytes) * i;
            memset(name, 0, kGridNameBytes);
            if (rec->names != nullptr && rec->names[i] != nullptr) memcpy(name, rec->names[i], strnlen(rec->names[i], 32));
            /* the values outlive the mapping: copied */
            const uint64_t bytes = static_cast<uint64_t>(rec->R) * static_cast<uint64_t>(width > 0 ? width : 0);
            s->gridValues[i] = bytes > 0 ? static_cast<uint8_t*>(ostrelAlloc(ns, bytes)) : nullptr;
            if (bytes > 0 && (s->gridValues[i] == nullptr || rec->values[i] == nullptr)) {
                st = s->gridValues[i] == nullptr ? QOV_S_NOMEM : kBad;
                ostrelFree(ns, s->gridValues[i]);
                s->gridValues[i] = nullptr;
            }
            if (st == QOV_OK && bytes > 0) memcpy(s->gridValues[i], rec->values[i], bytes);
            if (st != QOV_OK)
                for (int32_t j = 0; j < i; ++j) ostrelFree(ns, s->gridValues[j]);
        }
        if (st == QOV_OK) {
            s->gridVarCount = rec->K;
            s->gridRows = rec->R;
        }
    }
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
    qovrdbReleaseCubeFiles(&ctx);
    ostrelUnmapFile(&file);
    return st;
}

/* ============================================== UPDATECUBE schema files */

namespace {

constexpr QovStatus kFileFail = ostrelMsg(215);     /* TWVS1_FILE_FAIL */
constexpr QovStatus kTranscode = ostrelMsg(498);    /* TWVS1_TRANSCODE_ERR */
constexpr int32_t kFileNameMax = OSTREL_WORK_NAME_MAX;

QOVJournal* captainJnl(NodeState* ns) { return ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl; }

/* The largest v over the Captains. */
int32_t captainsMax(NodeState* ns, int32_t v) {
    GridFunctionSlots* t = ostrelTable();
    ostrel_MPI_Allreduce(t->inPlace, &v, 1, t->typeInt32, t->opMax, ns->workers);
    return v;
}

/* The client's node file text in kernel text; false when it does not convert. */
bool wideFromClient(NodeState* ns, const char* text, QOVChar* out, int64_t* len) {
    const int32_t n = static_cast<int32_t>(strnlen(text, SCHEMA_NODE_FILE_BYTES));
    *len = 0;
    if (n <= 0) return false;
    if (ns->toWide != nullptr) {
        int64_t got = 0;
        if (ns->toWide->convert(ns->toWide, text, n, out, kFileNameMax * static_cast<int64_t>(sizeof(QOVChar)), &got, 0) != QOV_OK)
            return false;
        *len = got / static_cast<int64_t>(sizeof(QOVChar));
    } else {
        if (n > kFileNameMax) return false;
        for (int32_t i = 0; i < n; ++i) {
            if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
            out[i] = static_cast<unsigned char>(text[i]);
        }
        *len = n;
    }
    out[*len] = 0;
    return *len > 0;
}

/*
** The file of a schema in the cube's work path: the path, then
** "_C<rank>_<run>_<name>_schema"; the name keeps letters, digits and '_'.
** -1 when it does not fit.
*/
int64_t generatedName(NodeState* ns, const SchemaRecord& r, QOVChar* out) {
    const OSTREL_OPTIONS& o = ns->options;
    const int32_t prefix = o.filesPrefixLength < static_cast<int32_t>(sizeof o.filesPrefix)
                               ? o.filesPrefixLength
                               : static_cast<int32_t>(sizeof o.filesPrefix);
    if (prefix <= 0 || prefix >= kFileNameMax) return -1;
    for (int32_t i = 0; i < prefix; ++i) out[i] = static_cast<unsigned char>(o.filesPrefix[i]);
    char name[33] = {};
    for (int32_t i = 0; i < 32 && r.name[i] != 0; ++i) {
        const char ch = r.name[i];
        const bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
        name[i] = keep ? ch : '_';
    }
    /* the client's name is blank-padded: the blanks are not part of it */
    for (int32_t i = static_cast<int32_t>(strlen(name)); i > 0 && r.name[i - 1] == ' '; --i) name[i - 1] = 0;
    GridFunctionSlots* t = ostrelTable();
    const int64_t clock = t != nullptr && t->clockMs != nullptr ? t->clockMs() : 0;
    const int64_t run = (static_cast<int64_t>(getpid()) ^ (clock / 1000)) & 0xFFFFFFFFll;
    const int n = swprintf(out + prefix, static_cast<size_t>(kFileNameMax + 1 - prefix), L"_C%06d_%010lld_%s_schema",
                           ns->ownRank, static_cast<long long>(run), name);
    return n < 0 ? -1 : prefix + n;
}

/*
** This Captain's schema file of r, opened for writing (never through a
** link; a made name must not exist yet), or null after the failure was
** journalled.
*/
QovIoeFile* openSchemaFile(NodeState* ns, const SchemaRecord& r) {
    QOVChar name[kFileNameMax + 1] = {};
    int64_t len = -1;
    if (r.nodeFileFlag != 0) {
        if (!wideFromClient(ns, r.nodeFile, name, &len)) len = -1;
    } else {
        len = generatedName(ns, r, name);
    }
    QovIoeFile* f = nullptr;
    QovStatus st = len > 0 && ns->ioe != nullptr ? QOV_OK : kBad;
    if (st == QOV_OK) {
        QovIoeOpenParams p{};
        ns->ioe->defaultParams(ns->ioe, &p);
        p.access = QOVIOE_ACC_WRITE;
        if (r.nodeFileFlag == 0) p.flags |= QOVIOE_F_EXCLUSIVE;
        st = ns->ioe->open(ns->ioe, name, len, L"schema", &p, captainJnl(ns), &f);
    }
    if (st == QOV_OK && f != nullptr) return f;
    if (f != nullptr) f->close(f);
    /* the name as the client gave it, or as made, printed with its length */
    QOVChar shown[SCHEMA_NODE_FILE_BYTES + 1] = {};
    int64_t n = 0;
    if (r.nodeFileFlag != 0) {
        for (; n < SCHEMA_NODE_FILE_BYTES && r.nodeFile[n] != 0; ++n) shown[n] = static_cast<unsigned char>(r.nodeFile[n]);
    } else {
        for (; n < len && n < SCHEMA_NODE_FILE_BYTES; ++n) shown[n] = name[n];
    }
    if (captainJnl(ns) != nullptr) qovlStatusToJnl(captainJnl(ns), QOV_LVL_ERROR, kFileFail, static_cast<long long>(n), shown);
    return nullptr;
}

/* Row r of a schema's loaded rows, in block order (the rows this Captain was dealt). */
const uint8_t* loadedRow(const DSReadData* d, int64_t r) {
    for (int32_t b = 0; b < d->blockCount; ++b) {
        const int64_t n = d->blocks[b].length / d->rowLength;
        if (r < n) return d->blocks[b].data + r * d->rowLength;
        r -= n;
    }
    return nullptr;
}

int64_t loadedRows(const DSReadData* d) {
    if (d == nullptr || d->rowLength <= 0) return 0;
    int64_t n = 0;
    for (int32_t b = 0; b < d->blockCount; ++b) n += d->blocks[b].length / d->rowLength;
    return n;
}

/*
** One schema into the file bound to ctx (none: this Captain only takes
** part). Every step that can fail on one Captain is voted on before the
** next transfer, so the Captains stay in step. 0; 0x803FC002 or 0x803FC009
** on every Captain alike.
*/
QovStatus storeOne(NodeState* ns, CubeFileContext* ctx, SchemaRecord* r, bool haveFile) {
    GridFunctionSlots* t = ostrelTable();
    const int32_t N = ns->captains > 0 ? ns->captains : 1;
    const int32_t me = ns->ownRank;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    int32_t K = 0;
    const NameInfo* cols = r != nullptr && ctl != nullptr ? QovDSTypeGetReadVars(ctl, SCHEMA_DS_TYPE, r->dataSet, &K) : nullptr;
    if (cols == nullptr) K = 0;
    const DSReadData* rows = r != nullptr ? r->rows : nullptr;
    const int64_t own = loadedRows(rows);
    /* the same columns everywhere, and rows that fit the counts */
    bool bad = K <= 0 || K > kMaxGridColumns || own > INT32_MAX || me < 0 || me >= N;
    for (int32_t k = 0; !bad && k < K; ++k) {
        const int32_t w = cols[k].kind != 0 ? 8 : cols[k].attr[0];
        bad = w <= 0 || (own > 0 && (cols[k].attr[1] < 0 || cols[k].attr[1] + w > rows->rowLength));
    }
    if (captainsMax(ns, bad ? 1 : 0) != 0 || captainsMax(ns, K) != K || -captainsMax(ns, -K) != K) return kBad;
    auto* widths = static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(K)));
    auto* types = static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(K)));
    auto* counts = static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(N)));
    auto* pieces = static_cast<const uint8_t**>(ostrelAlloc(ns, sizeof(uint8_t*) * static_cast<uint64_t>(N)));
    bool failed = widths == nullptr || types == nullptr || counts == nullptr || pieces == nullptr;
    if (!failed) {
        memset(counts, 0, 4ull * static_cast<size_t>(N));
        counts[me] = static_cast<int32_t>(own);
        for (int32_t k = 0; k < K; ++k) {
            widths[k] = cols[k].kind != 0 ? 8 : cols[k].attr[0];
            types[k] = cols[k].kind != 0 ? 1 : 2;
        }
    }
    QovStatus st = captainsMax(ns, failed ? 1 : 0) != 0 ? QOV_S_NOMEM : QOV_OK;
    /* every Captain learns every count */
    if (st == QOV_OK) ostrel_MPI_Allreduce(t->inPlace, counts, N, t->typeInt32, t->opSum, ns->workers);
    int64_t total = 0;
    for (int32_t k = 0; st == QOV_OK && k < N; ++k) total += counts[k] > 0 ? counts[k] : 0;
    if (st == QOV_OK && total > INT32_MAX) st = kBad;
    CbfSchema sc{};
    if (st == QOV_OK) {
        memcpy(sc.name, r->name, 32);
        sc.K = K;
        sc.R = static_cast<int32_t>(total);
        sc.widths = widths;
        sc.types = types;
        sc.pieceCount = N;
        sc.pieceRows = counts;
        sc.pieces = pieces;
        QovStatus wr = qovrcbfSetSchemaDetails(ctx, &sc);
        if (wr == QOV_OK && haveFile) wr = qovrcbfWriteHeader(ctx, DBLK_SCHEMAS);
        if (wr != QOV_OK) haveFile = false;
    }
    /* column by column: own values copied out of the rows, room for the others', the others' from each */
    QovStatus moved = QOV_OK;
    for (int32_t k = 0; st == QOV_OK && k < K; ++k) {
        const uint64_t w = static_cast<uint64_t>(widths[k]);
        uint8_t* column = total > 0 ? static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(total) * w)) : nullptr;
        if (captainsMax(ns, total > 0 && column == nullptr ? 1 : 0) != 0) {
            ostrelFree(ns, column);
            st = QOV_S_NOMEM;
            break;
        }
        int64_t at = 0;
        for (int32_t c = 0; c < N; ++c) {
            pieces[c] = column != nullptr ? column + at * static_cast<int64_t>(w) : nullptr;
            if (c == me)
                for (int64_t i = 0; i < own; ++i)
                    memcpy(column + (at + i) * static_cast<int64_t>(w), loadedRow(rows, i) + cols[k].attr[1], w);
            at += counts[c];
        }
        for (int32_t c = 0; c < N && N > 1; ++c) {
            if (counts[c] <= 0) continue;
            QovStatus got = QOV_OK;
            qovrSendRecvBcast(const_cast<uint8_t*>(pieces[c]), static_cast<int64_t>(counts[c]) * widths[k], t->typeByte, c, -1,
                              ns->workers, me, &got);
            if (got != QOV_OK && moved == QOV_OK) moved = got;
        }
        /* a column that did not arrive whole leaves the file unfinished here; the Captains go on in step */
        if (moved != QOV_OK) haveFile = false;
        sc.current = k;
        memset(sc.currentName, 0, sizeof sc.currentName);
        memcpy(sc.currentName, cols[k].name, static_cast<size_t>(nameLength(cols[k])));
        if (st == QOV_OK && haveFile && qovrcbfWriteRow(ctx, DBLK_SCHEMAS, nullptr, 0) != QOV_OK) haveFile = false;
        ostrelFree(ns, column);
    }
    if (st == QOV_OK && haveFile && qovrcbfWriteCubeFile(ctx, CBF_SLICE_SCHEMAS) != QOV_OK) haveFile = false;
    if (st == QOV_OK && !haveFile && r != nullptr && r->file != nullptr) {
        /* journalled by the writer: a file left half written is not reported to the client */
        r->file->close(r->file);
        r->file = nullptr;
    }
    if (st == QOV_OK && r != nullptr && r->file != nullptr) {
        int64_t size = 0;
        if (r->file->flush != nullptr) r->file->flush(r->file);
        if (r->file->size(r->file, &size) == QOV_OK && size > 0) r->fileSize = static_cast<uint64_t>(size);
    }
    qovrcbfSetSchemaDetails(ctx, nullptr);
    if (st == QOV_OK && moved != QOV_OK) st = moved;
    ostrelFree(ns, widths);
    ostrelFree(ns, types);
    ostrelFree(ns, counts);
    ostrelFree(ns, pieces);
    return st;
}

/* A schema file's name in the client's encoding, zero-filled; zeros (noted) when it does not convert. */
void clientFileName(NodeState* ns, const QovIoeFile* f, char* out) {
    memset(out, 0, SCHEMA_NODE_FILE_BYTES);
    if (f == nullptr || f->name == nullptr || f->nameLength <= 0) return;
    const int64_t chars = f->nameLength;
    bool ok = false;
    if (ns->toNarrow != nullptr) {
        int64_t got = 0;
        ok = ns->toNarrow->convert(ns->toNarrow, f->name, chars * static_cast<int64_t>(sizeof(QOVChar)), out,
                                   SCHEMA_NODE_FILE_BYTES - 1, &got, 0) == QOV_OK;
    } else if (chars < SCHEMA_NODE_FILE_BYTES) {
        ok = true;
        for (int64_t i = 0; i < chars && ok; ++i) {
            ok = f->name[i] > 0 && f->name[i] < 0x80;
            out[i] = static_cast<char>(f->name[i]);
        }
    }
    if (ok) return;
    memset(out, 0, SCHEMA_NODE_FILE_BYTES);
    if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, kTranscode, static_cast<long long>(chars), f->name);
}

/* The Captain's side of the updates for S schemas (records or not): name and size of each, the file closed. */
void captainUpdates(NodeState* ns, int32_t S) {
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    if (ns->ownRank == ns->baseCaptain) ostrelSendInt(S, G);
    for (int32_t s = 0; s < S; ++s) {
        SchemaRecord* r = ns->schemas != nullptr && s < ns->schemaCount ? &ns->schemas[s] : nullptr;
        char name[SCHEMA_NODE_FILE_BYTES];
        clientFileName(ns, r != nullptr ? r->file : nullptr, name);
        uint64_t size = r != nullptr && r->file != nullptr ? r->fileSize : 0;
        ostrel_MPI_Send(name, SCHEMA_NODE_FILE_BYTES, t->typeChar, G, 0, t->commWorld);
        ostrel_MPI_Send(&size, 1, t->typeUint64, G, 0, t->commWorld);
        if (r != nullptr && r->file != nullptr) {
            r->file->close(r->file);
            r->file = nullptr;
        }
    }
}

/* The General's side: what the Captains send, to the client, for the S schemas the client sent. */
QovStatus generalUpdates(GeneralNode* g, int32_t S) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t count = 0;
    QovStatus st = ostrelRecvInt(&count, ns->baseCaptain);
    if (count < 0) count = 0;
    for (int32_t s = 0; s < count || s < S; ++s)
        for (int32_t c = 0; c < ns->captains; ++c) {
            char name[SCHEMA_NODE_FILE_BYTES] = {};
            uint64_t size = 0;
            if (s < count) {
                QovStatus rd = ostrel_MPI_Recv(name, SCHEMA_NODE_FILE_BYTES, t->typeChar, c, 0, t->commWorld, nullptr);
                if (rd == QOV_OK) rd = ostrel_MPI_Recv(&size, 1, t->typeUint64, c, 0, t->commWorld, nullptr);
                if (rd != QOV_OK) {
                    memset(name, 0, sizeof name);
                    size = 0;
                    if (st == QOV_OK) st = rd;
                }
            }
            /* the client reads one name and size per Captain for each schema it sent */
            if (s >= S) continue;
            const QovStatus wr = QOVWriteToClient(ns->client, name, SCHEMA_NODE_FILE_BYTES);
            const QovStatus wz = QOVWriteToClient(ns->client, &size, 8);
            if (st == QOV_OK) st = wr != QOV_OK ? wr : wz;
        }
    return st;
}

}  // namespace

QovStatus StoreSchemas(CaptainNode* c) {
    NodeState* ns = c->node;
    const int32_t S = ns->schemas != nullptr ? ns->schemaCount : 0;
    /* every Captain has the records, or none writes */
    if (captainsMax(ns, S) != S || -captainsMax(ns, -S) != S) return QOV_S_NOMEM;
    if (S == 0) return QOV_OK;
    CubeFileContext* ctx = nullptr;
    QovStatus st = qovrcbfInitCubeFiles(Exported_QOVHandle, captainJnl(ns), ns->ownRank, 1, 0, -1, CBF_FORMAT_VERSION, 0, 0,
                                        1, 0, &ctx);
    if (st == QOV_OK) st = qovrcbfInitSliceWrite(ctx, CBF_SLICE_SCHEMAS, nullptr);
    if (captainsMax(ns, st != QOV_OK ? 1 : 0) != 0) {
        qovrdbReleaseCubeFiles(&ctx);
        return QOV_S_NOMEM;
    }
    QovStatus failed = QOV_OK;
    for (int32_t i = 0; i < S && st == QOV_OK; ++i) {
        SchemaRecord& r = ns->schemas[i];
        r.file = openSchemaFile(ns, r);
        r.fileSize = 0;
        qovrcbfSetSliceFileHandleWrite(ctx, CBF_SLICE_SCHEMAS, r.file, 1);
        const QovStatus one = storeOne(ns, ctx, &r, r.file != nullptr);
        qovrcbfSetSliceFileHandleWrite(ctx, CBF_SLICE_SCHEMAS, nullptr, 1);
        if (one == QOV_OK) continue;
        if (r.file != nullptr) r.file->close(r.file);
        r.file = nullptr;
        if (failed == QOV_OK) failed = one;
        /* no memory ends the store; a schema without usable columns or rows is left out */
        if (one == QOV_S_NOMEM) {
            st = one;
            if (ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, kNoMem);
        } else if (captainJnl(ns) != nullptr) {
            qovlMessageToJnl(captainJnl(ns), QOV_LVL_ERROR, L"The schema '%hs' could not be written to its file.", 0, r.name);
        }
    }
    qovrdbReleaseCubeFiles(&ctx);
    return failed;
}

QovStatus GeneralSendSchemaUpdates(GeneralNode* g) { return generalUpdates(g, g->node->schemaCount); }

QovStatus CaptainSendSchemaUpdates(CaptainNode* c) {
    captainUpdates(c->node, c->node->schemaCount);
    return QOV_OK;
}

/* ======================================================= Step 30 */

QovStatus GeneralReceiveSchemas(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t S = 0;
    QovStatus st = ostrelReadInt(g, &S);
    if (st == QOV_OK && S < 0) st = kBad;
    int32_t sent = st == QOV_OK ? S : -1;
    ostrelBcastInt(&sent, G);
    if (st != QOV_OK) return st;
    ns->schemaCount = 0;
    ns->foreignKeyCount = 0;
    ns->foreignKeys = nullptr;
    const bool update = ns->options.runType == OSTREL_TASK_UPDATECUBE;
    if (S == 0) return update ? QOV_OK : genNeededKeys(g);
    auto* recs = static_cast<SchemaRecord*>(ostrelAlloc(ns, sizeof(SchemaRecord) * static_cast<uint64_t>(S)));
    QovStatus failed = recs == nullptr ? QOV_S_NOMEM : activateSchemas(ns, S);
    int32_t keyed = 0;
    st = ostrelReadInt(g, &keyed);
    ostrelBcastInt(&keyed, G);
    ns->cubeKeyed = keyed != 0 ? 1 : 0;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    if (ctl != nullptr) ctl->general = g;
    int32_t crossCount = 0;
    NameInfo* cross = nullptr;
    if (crossClassVars(ns, &crossCount, &cross) != QOV_OK && failed == QOV_OK) failed = QOV_S_NOMEM;
    /* per schema: the data set whose rows come, -2 rows to drop, -1 none */
    int32_t fixed[256] = {};
    int32_t* flow = S <= 256 ? fixed : static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(S)));
    if (flow == nullptr) ostrel_MPI_Abort(t->commWorld, -1);
    bool fromGrid = false;
    for (int32_t s = 0; s < S; ++s) {
        SchemaRecord scratch{};
        SchemaRecord& r = recs != nullptr ? recs[s] : scratch;
        char name[32] = {};
        if (st == QOV_OK) st = QOVReadFromClient(ns->client, name, 32, g->charMap);
        ostrel_MPI_Bcast(name, 32, t->typeChar, G, t->commWorld);
        memcpy(r.name, name, 32);
        r.name[32] = 0;
        int32_t* words[5] = {&r.primaryKey, &r.cubeIndex, &r.dataSet, &r.gridKind, &r.nodeFileFlag};
        for (int32_t* w : words) {
            if (st == QOV_OK) st = ostrelReadInt(g, w);
            ostrelBcastInt(w, G);
        }
        r.ordinal = s;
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
        const bool fits = L <= kTextMax;
        if (st == QOV_OK && L > 0) st = QOVReadFromClient(ns->client, fits ? path : nullptr, L, g->charMap);
        if (st == OSTREL_S_NULLBUF) st = QOV_OK;
        /* the client streams the columns and rows of a table it reads itself, but not of one kept with the cube */
        const bool streamed = L <= 0 && r.gridKind != 1;
        r.source = st != QOV_OK || recs == nullptr || r.dataSet < 0 || r.dataSet >= S || !fits ? SCHEMA_REFUSED
                   : r.gridKind == 1 && !update                                                 ? SCHEMA_FROM_GRID
                   : L > 0                                                                      ? SCHEMA_FROM_STORE
                   : streamed                                                                   ? SCHEMA_FROM_CLIENT
                                                                                                 : SCHEMA_REFUSED;
        ostrelBcastInt(&r.source, G);
        flow[s] = r.source == SCHEMA_FROM_CLIENT || r.source == SCHEMA_FROM_STORE ? r.dataSet
                  : r.source == SCHEMA_REFUSED && streamed                         ? -2
                                                                                   : -1;
        DSInstance* d = QovDSInstance(ctl, SCHEMA_DS_TYPE, r.dataSet);
        if (r.source == SCHEMA_FROM_STORE && d != nullptr) d->kind = 5;
        if (r.source == SCHEMA_FROM_GRID) {
            const QovStatus gd = receiveGridDescription(g, &r);
            if (gd != QOV_OK && failed == QOV_OK) failed = gd;
        } else if (r.source != SCHEMA_REFUSED) {
            const QovStatus vl = QovDSTypeVarsLoad(ns, ctl, SCHEMA_DS_TYPE, r.dataSet, L > 0 ? path : nullptr);
            if (vl == kNoLoad) {
                warn(ns, QOV_LVL_ERROR, kNoLoad, path);
            } else if (vl != QOV_OK && failed == QOV_OK) {
                failed = vl;
                if (vl == QOV_S_NOMEM) warn(ns, QOV_LVL_ERROR, kNoMem);
            }
        } else if (st == QOV_OK && streamed) {
            st = drainColumns(g);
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
            if (st == QOV_OK) ostrelWriteInt(ns, -1);
            const QovStatus relayed = journalsToClient(g, 0);
            if (flow != fixed) ostrelFree(ns, flow);
            return st != QOV_OK ? st : relayed != QOV_OK ? relayed : OSTREL_S_STOP;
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
    for (SchemaForeignKey* e = F > 0 ? ns->foreignKeys : nullptr; e != nullptr; e = e->next) {
        ostrelBcastInt(&e->primaryKey, G);
        if (st == QOV_OK) st = ostrelWriteInt(ns, e->primaryKey);
        ostrelBcastInt(&e->variable, G);
        if (st == QOV_OK) st = ostrelWriteInt(ns, e->variable);
        ostrel_bcastNameInfo(ns->base.pool, &e->foreignVar, 1, G, t->commWorld, ns->ownRank);
        if (st == QOV_OK) st = ostrel_gridWriteNameInfo(g, &e->foreignVar, 1);
        ostrel_bcastNameInfo(ns->base.pool, &e->primaryVar, 1, G, t->commWorld, ns->ownRank);
        ostrelBcastInt(&e->definingCount, G);
        for (int32_t k = 0; k < e->definingCount; ++k) ostrelBcastInt(&e->defining[k]->ordinal, G);
    }
    if (st != QOV_OK) return st;
    /* the rows of every schema the client streams or the store holds */
    if (((kDataRuns >> ns->options.runType) & 1u) != 0)
        for (int32_t s = 0; s < S && st == QOV_OK; ++s) {
            if (flow[s] >= 0) {
                DSReadData* rows = nullptr;
                const QovStatus dl = QovDSTypeDataLoad(ns, ctl, SCHEMA_DS_TYPE, flow[s], &rows);
                if (dl != QOV_OK && failed == QOV_OK) failed = dl;
            } else if (flow[s] == -2) {
                st = drainRows(g);
            }
        }
    if (flow != fixed) ostrelFree(ns, flow);
    if (st != QOV_OK) return st;
    if (update) {
        /* the client reads a name and a size per Captain for every schema it sent, whatever failed */
        st = generalUpdates(g, S);
        return failed != QOV_OK ? failed : st;
    }
    if ((st = genNeededKeys(g)) != QOV_OK) return st;
    return failed;
}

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
        if (!update) cpnNeededKeys(ns);
        return QOV_OK;
    }
    auto* recs = static_cast<SchemaRecord*>(ostrelAlloc(ns, sizeof(SchemaRecord) * static_cast<uint64_t>(S)));
    QovStatus failed = recs == nullptr ? QOV_S_NOMEM : activateSchemas(ns, S);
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
        SchemaRecord& r = recs != nullptr ? recs[s] : scratch;
        char name[32] = {};
        ostrel_MPI_Bcast(name, 32, t->typeChar, G, t->commWorld);
        memcpy(r.name, name, 32);
        r.name[32] = 0;
        int32_t* words[5] = {&r.primaryKey, &r.cubeIndex, &r.dataSet, &r.gridKind, &r.nodeFileFlag};
        for (int32_t* w : words) ostrelBcastInt(w, G);
        r.ordinal = s;
        if (r.gridKind == 1 || r.nodeFileFlag != 0) {
            ostrel_MPI_Recv(r.nodeFile, SCHEMA_NODE_FILE_BYTES, t->typeChar, G, 0, t->commWorld, nullptr);
            r.nodeFile[SCHEMA_NODE_FILE_BYTES] = 0;
        }
        ostrelBcastInt(&r.source, G);
        sets[s] = r.source == SCHEMA_FROM_CLIENT || r.source == SCHEMA_FROM_STORE ? r.dataSet : -1;
        DSInstance* d = QovDSInstance(ctl, SCHEMA_DS_TYPE, r.dataSet);
        if (r.source == SCHEMA_FROM_STORE && d != nullptr) d->kind = 5;
        if (r.source == SCHEMA_FROM_GRID) {
            /* every Captain reads its own schema file; the base Captain describes it to the General */
            const QovStatus ld = recs != nullptr ? LoadSchemaDataFromGrid(ns, &r, gridStored ? 0 : 1) : QOV_OK;
            if (ld != QOV_OK && failed == QOV_OK) failed = ld;
            if (ld != QOV_OK) gridFailed = true;
            gridStored = true;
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
            return OSTREL_S_STOP;
        }
    }
    /* the joint foreign-key list */
    int32_t F = 0;
    ostrelBcastInt(&F, G);
    SchemaForeignKey* list =
        F > 0 ? static_cast<SchemaForeignKey*>(ostrelAlloc(ns, sizeof(SchemaForeignKey) * static_cast<uint64_t>(F))) : nullptr;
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
        e.defining = list != nullptr && n > 0 && n <= S
                         ? static_cast<SchemaRecord**>(ostrelAlloc(ns, sizeof(SchemaRecord*) * static_cast<uint64_t>(n)))
                         : nullptr;
        if ((n < 0 || n > S) && failed == QOV_OK) failed = kBad;
        for (int32_t k = 0; k < n; ++k) {
            int32_t ordinal = 0;
            ostrelBcastInt(&ordinal, G);
            if (ordinal < 0 || ordinal >= S || recs == nullptr || e.defining == nullptr) {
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
    ns->schemas = recs;
    ns->schemaCount = recs != nullptr ? S : 0;
    ns->foreignKeys = list;
    ns->foreignKeyCount = list != nullptr ? F : 0;
    /* this Captain's share of the rows */
    if (((kDataRuns >> ns->options.runType) & 1u) != 0)
        for (int32_t s = 0; s < S; ++s) {
            if (sets[s] < 0) continue;
            DSReadData* rows = nullptr;
            const QovStatus dl = QovDSTypeDataLoad(ns, ctl, SCHEMA_DS_TYPE, sets[s], &rows);
            if (recs != nullptr) recs[s].rows = rows;
            if (dl != QOV_OK && failed == QOV_OK) failed = dl;
        }
    if (sets != fixed) ostrelFree(ns, sets);
    if (update) {
        const QovStatus stored = StoreSchemas(c);
        captainUpdates(ns, S);
        return failed != QOV_OK ? failed : stored;
    }
    cpnNeededKeys(ns);
    return failed;
}

/* ======================================================= Step 33 */

QovStatus crossClassVars(NodeState* ns, int32_t* count, NameInfo** out) {
    *count = 0;
    *out = nullptr;
    const int32_t rt = ns->options.runType;
    const bool stored = rt == OSTREL_TASK_QUERY || rt == OSTREL_TASK_PORTQUERY;
    if (rt == OSTREL_TASK_UPDATECUBE) {
        /* the cube's cross-class variables, as step 17 of the update brought them */
        *count = ns->nameInfo != nullptr ? ns->nameInfoCount : 0;
        *out = *count > 0 ? ns->nameInfo : nullptr;
        return QOV_OK;
    }
    if (stored) {
        const int32_t n = ns->nameInfo != nullptr && ns->classVars <= ns->nameInfoCount ? ns->classVars : 0;
        *count = n;
        *out = n > 0 ? ns->nameInfo : nullptr;
        return QOV_OK;
    }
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
        if ((static_cast<uint32_t>(v.attr[3]) & kClassVarFlag) != 0 && at >= 0 && at < n && owner[at] < 0) owner[at] = i;
    }
    for (int32_t i = 0, next = 0; i < ns->posVarCount; ++i) {
        const NameInfo& v = ns->posVars[i];
        const int32_t at = v.attr[2];
        if ((static_cast<uint32_t>(v.attr[3]) & kClassVarFlag) == 0 || (at >= 0 && at < n && owner[at] == i)) continue;
        while (next < n && owner[next] >= 0) ++next;
        if (next < n) owner[next] = i;
    }
    for (int32_t k = 0; k < n; ++k) list[k] = ns->posVars[owner[k]];
    ostrelFree(ns, owner);
    *count = n;
    *out = list;
    return QOV_OK;
}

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
    for (const SchemaForeignKey* f = fkList; f != nullptr && k < static_cast<int32_t>(n); f = f->next) list[k++] = f->foreignVar;
    *extendedCount = k;
    *extended = list;
    return QOV_OK;
}

QovStatus ostrelSchemaKeys(NodeState* ns) {
    int32_t n = 0;
    NameInfo* cross = nullptr;
    QovStatus st = crossClassVars(ns, &n, &cross);
    if (st != QOV_OK) return st;
    return FinalizeKeys4Schemas(&ns->options, ns->base.pool, n, cross, ns->foreignKeyCount, ns->foreignKeys, &ns->keyVarCount,
                                &ns->keyVars);
}

/* ================================================== Schema keys (Captains) */

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr QovStatus kDupFkey = ostrelMsg(561);      /* TWVS1_DUP_FKEY */
constexpr QovStatus kFkLoad = ostrelMsg(565);       /* TWVS1_SCHEMA_LOAD */
constexpr int32_t kNodesPerBlock = 20;
constexpr int32_t kKeyOffset = static_cast<int32_t>(sizeof(ForeignKeyNode));

/* The sum of v over the Captains. */
int32_t captainsSum(NodeState* ns, int32_t v) {
    GridFunctionSlots* t = ostrelTable();
    ostrel_MPI_Allreduce(t->inPlace, &v, 1, t->typeInt32, t->opSum, ns->workers);
    return v;
}

/* Rows of a schema on this Captain: a grid-stored one shares none. */
int64_t rowsOf(const SchemaRecord& s) {
    if (s.gridKind == 1 || s.rows == nullptr || s.rows->rowLength <= 0) return 0;
    int64_t n = 0;
    for (int32_t b = 0; b < s.rows->blockCount; ++b) n += s.rows->blocks[b].length / s.rows->rowLength;
    return n;
}

/* Row r of a schema (in block order). */
const uint8_t* rowAt(const SchemaRecord& s, int64_t r) {
    for (int32_t b = 0; b < s.rows->blockCount; ++b) {
        const int64_t n = s.rows->blocks[b].length / s.rows->rowLength;
        if (r < n) return s.rows->blocks[b].data + r * s.rows->rowLength;
        r -= n;
    }
    return nullptr;
}

int32_t pkLengthOf(const SchemaForeignKey* fk) { return fk->primaryVar.kind != 0 ? 8 : (fk->primaryVar.attr[0] > 0 ? fk->primaryVar.attr[0] : 1); }
int32_t fkLengthOf(const SchemaForeignKey* fk) { return fk->foreignVar.kind != 0 ? 8 : (fk->foreignVar.attr[0] > 0 ? fk->foreignVar.attr[0] : 1); }

/* The foreign key's column in a schema's rows: its offset, -1 when the schema has none of that name. */
int32_t fkOffsetIn(const SchemaRecord& s, const SchemaForeignKey* fk) {
    if (s.rows == nullptr) return -1;
    for (int32_t c = 0; c < s.rows->columnCount; ++c)
        if (sameName(s.rows->columns[c], fk->foreignVar)) return s.rows->columns[c].attr[1];
    return -1;
}

/* The column of a schema stored with the cube named like v, with its values; -1 when there is none. */
int32_t gridColumn(const SchemaRecord& s, const NameInfo& v) {
    for (int32_t c = 0; s.gridNames != nullptr && c < s.gridVarCount; ++c) {
        NameInfo col{};
        memcpy(col.name, s.gridNames + static_cast<int64_t>(kGridNameBytes) * c, sizeof col.name);
        if (sameName(col, v)) return s.gridValues[c] != nullptr || s.gridRows == 0 ? c : -1;
    }
    return -1;
}

void putBig32(uint8_t* at, uint32_t v) {
    for (int32_t i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

/* The key of (cube, primary key) in byte order: cube signed, numbers by value with every missing value first. */
void encodeKey(const SchemaForeignKey* fk, const uint8_t* pk, int32_t cube, uint8_t* key) {
    putBig32(key, static_cast<uint32_t>(cube) ^ 0x80000000u);
    if (fk->primaryVar.kind != 0) {
        double d = 0;
        std::memcpy(&d, pk, 8);
        uint64_t u = 0;
        if (!std::isnan(d)) {
            if (d == 0) d = 0.0;
            std::memcpy(&u, &d, 8);
            u = (u >> 63) != 0 ? ~u : u | 0x8000000000000000ull;
        }
        for (int32_t i = 0; i < 8; ++i) key[4 + i] = static_cast<uint8_t>(u >> (56 - 8 * i));
    } else {
        const int32_t n = pkLengthOf(fk);
        std::memcpy(key + 4, pk, static_cast<size_t>(n));
        std::memset(key + 4 + n, ' ', static_cast<size_t>(fk->keyBytes - 4 - n));
    }
}

uint8_t* keyOf(ForeignKeyNode* n) { return reinterpret_cast<uint8_t*>(n) + kKeyOffset; }

void giveBack(SchemaForeignKey* fk, ForeignKeyNode* n) {
    n->links[0] = n->links[1] = nullptr;
    n->freeNext = fk->freeNodes;
    fk->freeNodes = n;
}

/* The pool, the lock and the key size of a foreign key; false without memory. */
bool prepareKey(SchemaForeignKey* fk) {
    QOVHandle* h = Exported_QOVHandle;
    if (fk->fkPool == nullptr) {
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SHARED;
        fk->fkPool = h != nullptr ? h->qovPoolCreate(h, &pp, L"QovrskFK", nullptr) : nullptr;
        if (fk->fkPool == nullptr) return false;
    }
    if (fk->freeLock == nullptr) {
        QOVLockParams lp{};
        lp.kind = 1;
        if (h->qovLockCreate(h, &lp, L"QovrskFKLock", &fk->freeLock) != QOV_OK) return false;
    }
    if (fk->keyBytes == 0) fk->keyBytes = 4 + (fk->primaryVar.kind != 0 ? 8 : (pkLengthOf(fk) + 7) / 8 * 8);
    return true;
}

/* A value as text for the duplicate note: numbers "%.10g", characters without trailing blanks. */
int32_t valueText(const uint8_t* v, int32_t numeric, int32_t length, wchar_t (&out)[64]) {
    if (numeric != 0) {
        double d = 0;
        std::memcpy(&d, v, 8);
        char text[33];
        std::snprintf(text, sizeof text, "%.10g", d);
        int32_t n = 0;
        for (; text[n] != 0 && n < 32; ++n) out[n] = static_cast<unsigned char>(text[n]);
        return n;
    }
    int32_t n = length < 63 ? length : 63;
    while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == 0)) --n;
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(v[i]);
    return n;
}

/* Inserts node n (filled); the node in the tree for its key. */
ForeignKeyNode* insert(SchemaForeignKey* fk, ForeignKeyNode* n) {
    return static_cast<ForeignKeyNode*>(fk->avl->insert(fk->tree, n));
}

}  // namespace

ForeignKeyNode* SchemaGetFkNode(SchemaForeignKey* fk) {
    if (fk == nullptr || !prepareKey(fk)) return nullptr;
    if (fk->freeNodes == nullptr) {
        /* nodes follow one another in the block: each starts on an 8-byte boundary whatever its key's length */
        const uint64_t size = (static_cast<uint64_t>(kKeyOffset + fk->keyBytes) + 7) / 8 * 8;
        auto* block = static_cast<uint8_t*>(fk->fkPool->alloc(fk->fkPool, size * kNodesPerBlock, QOV_ALLOC_ZERO));
        if (block == nullptr) return nullptr;
        for (int32_t i = kNodesPerBlock - 1; i >= 0; --i) giveBack(fk, reinterpret_cast<ForeignKeyNode*>(block + size * static_cast<uint64_t>(i)));
    }
    ForeignKeyNode* n = fk->freeNodes;
    fk->freeNodes = n->freeNext;
    n->freeNext = nullptr;
    return n;
}

QovStatus loadSingleForeignKey(NodeState* ns, const SchemaRecord* s, int32_t p, SchemaForeignKey* fk, const uint8_t* pk,
                               const uint8_t* fkValue, QOVJournal* journal) {
    const int32_t cubes = ns->base.cubeCount;
    const int32_t first = s->cubeIndex == -1 ? 0 : s->cubeIndex, last = s->cubeIndex == -1 ? cubes - 1 : s->cubeIndex;
    for (int32_t cube = first; cube <= last; ++cube) {
        ForeignKeyNode* n = SchemaGetFkNode(fk);
        if (n == nullptr) return kNoMemory;
        n->numeric = fk->primaryVar.kind != 0 ? 1 : 0;
        n->fkValue = fkValue;
        n->cube = cube;
        n->position = p;
        encodeKey(fk, pk, cube, keyOf(n));
        ForeignKeyNode* in = insert(fk, n);
        if (in == n) continue;
        const int32_t L = fkLengthOf(fk);
        if (journal != nullptr && in->reported == 0 && std::memcmp(in->fkValue, fkValue, static_cast<size_t>(L)) != 0) {
            wchar_t key[64], kept[64];
            const int32_t kn = valueText(pk, n->numeric, pkLengthOf(fk), key);
            const int32_t vn = valueText(in->fkValue, fk->foreignVar.kind != 0 ? 1 : 0, L, kept);
            const Name fkName(fk->foreignVar), pkName(fk->primaryVar);
            qovlStatusToJnl(journal, QOV_LVL_WARN, kDupFkey, fkName.s, pkName.s, kn, key, fkName.s, vn, kept);
            in->reported = 1;
        }
        giveBack(fk, n);
    }
    return QOV_OK;
}

QovStatus ShareSchemaPrimaryKeys(NodeState* ns) {
    const int32_t N = ns->captains;
    if (N <= 1 || ns->schemaCount <= 0 || ns->schemas == nullptr) return QOV_OK;
    GridFunctionSlots* t = ostrelTable();
    const int32_t me = ns->ownRank;
    bool failed = false;
    /* 1, 2: own counts and keys */
    for (int32_t i = 0; i < ns->schemaCount; ++i) {
        SchemaRecord& s = ns->schemas[i];
        s.pkCounts = static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(N)));
        s.pkValues = static_cast<uint8_t**>(ostrelAlloc(ns, sizeof(uint8_t*) * static_cast<uint64_t>(N)));
        if (s.pkCounts == nullptr || s.pkValues == nullptr) {
            failed = true;
            continue;
        }
        std::memset(s.pkCounts, 0, 4ull * static_cast<size_t>(N));
        std::memset(s.pkValues, 0, sizeof(uint8_t*) * static_cast<size_t>(N));
        const int64_t own = rowsOf(s);
        if (own <= 0 || me < 0 || me >= N) continue;
        s.pkCounts[me] = static_cast<int32_t>(own);
        s.pkValues[me] = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(own) * static_cast<uint64_t>(s.pkLength)));
        if (s.pkValues[me] == nullptr) {
            failed = true;
            continue;
        }
        for (int64_t r = 0; r < own; ++r)
            std::memcpy(s.pkValues[me] + r * s.pkLength, rowAt(s, r) + s.pkOffset, static_cast<size_t>(s.pkLength));
    }
    /* 3: the counts, room for the others' keys, the keys */
    bool failedAnywhere = captainsSum(ns, failed ? 1 : 0) != 0;
    for (int32_t i = 0; i < ns->schemaCount && !failedAnywhere; ++i) {
        SchemaRecord& s = ns->schemas[i];
        ostrel_MPI_Allreduce(t->inPlace, s.pkCounts, N, t->typeInt32, t->opSum, ns->workers);
        for (int32_t r = 0; r < N; ++r)
            if (r != me && s.pkCounts[r] > 0) {
                s.pkValues[r] = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(s.pkCounts[r]) * static_cast<uint64_t>(s.pkLength)));
                if (s.pkValues[r] == nullptr) failed = true;
            }
    }
    if (!failedAnywhere) failedAnywhere = captainsSum(ns, failed ? 1 : 0) != 0;
    for (int32_t i = 0; i < ns->schemaCount && !failedAnywhere; ++i) {
        SchemaRecord& s = ns->schemas[i];
        for (int32_t r = 0; r < N; ++r)
            if (s.pkCounts[r] > 0) {
                QovStatus got = QOV_OK;
                qovrSendRecvBcast(s.pkValues[r], static_cast<int64_t>(s.pkCounts[r]) * s.pkLength, t->typeByte, r, -1, ns->workers,
                                  me, &got);
            }
    }
    /* 4 */
    if (failedAnywhere) {
        if (ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, kNoMem);
        return kNoMemory;
    }
    return QOV_OK;
}

QovStatus SchemaLoadKeyValues(NodeState* ns, SchemaForeignKey* fk, QOVJournal* journal) {
    if (fk == nullptr || fk->tree != nullptr) return QOV_OK;
    const int32_t N = ns->captains > 0 ? ns->captains : 1, me = ns->ownRank;
    GridFunctionSlots* t = N > 1 ? ostrelTable() : nullptr;
    const int32_t L = fkLengthOf(fk), P = fk->definingCount;
    bool failed = false, unreadable = false;
    /* 2: pool and tree */
    if (!prepareKey(fk)) failed = true;
    if (!failed && fk->avl == nullptr) {
        QOVHandle* h = Exported_QOVHandle;
        fk->avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
    }
    if (!failed && fk->avl != nullptr) {
        QoveavlKeyDesc d{};
        d.keyLength = fk->keyBytes;
        d.keyOffset = kKeyOffset;
        d.keyType = QOVEAVL_KEY_BYTES;
        fk->tree = fk->avl->create(fk->avl, &d, 0, L"QovrskFKVarTree");
    }
    if (fk->tree == nullptr) failed = true;
    /* 3: this Captain's values for the others */
    int64_t own = 0;
    for (int32_t p = 0; p < P; ++p) own += rowsOf(*fk->defining[p]);
    const bool share = N > 1 && fk->defining != nullptr;
    uint8_t* values = nullptr;
    int32_t* cubes = nullptr;
    int32_t* positions = nullptr;
    if (!failed && share && own > 0) {
        values = static_cast<uint8_t*>(fk->fkPool->alloc(fk->fkPool, static_cast<uint64_t>(own) * static_cast<uint64_t>(L), 0));
        if (P > 1) positions = static_cast<int32_t*>(fk->fkPool->alloc(fk->fkPool, 4ull * static_cast<uint64_t>(own), 0));
        if (ns->cubeKeyed != 0) cubes = static_cast<int32_t*>(fk->fkPool->alloc(fk->fkPool, 4ull * static_cast<uint64_t>(own), 0));
        if (values == nullptr || (P > 1 && positions == nullptr) || (ns->cubeKeyed != 0 && cubes == nullptr)) failed = true;
    }
    /* 4: the local load */
    int64_t at = 0;
    for (int32_t p = 0; p < P && !failed && !unreadable; ++p) {
        const SchemaRecord& s = *fk->defining[p];
        const int64_t n = rowsOf(s);
        const int32_t off = n > 0 ? fkOffsetIn(s, fk) : 0;
        if (n > 0 && (off < 0 || off + L > s.rows->rowLength || s.pkOffset + s.pkLength > s.rows->rowLength)) unreadable = true;
        for (int64_t r = 0; r < n && !failed && !unreadable; ++r, ++at) {
            const uint8_t* row = rowAt(s, r);
            if (values != nullptr) {
                std::memcpy(values + at * L, row + off, static_cast<size_t>(L));
                if (cubes != nullptr) cubes[at] = s.cubeIndex;
                if (positions != nullptr) positions[at] = p;
            }
            if (loadSingleForeignKey(ns, &s, p, fk, row + s.pkOffset, row + off, journal) != QOV_OK) failed = true;
        }
    }
    /* 4, a schema stored with the cube: every Captain's file holds the whole table, which it loads alone */
    for (int32_t p = 0; p < P && !failed && !unreadable; ++p) {
        const SchemaRecord& s = *fk->defining[p];
        if (s.gridKind != 1 || s.gridValues == nullptr) continue;
        const int32_t pc = gridColumn(s, fk->primaryVar), fc = gridColumn(s, fk->foreignVar);
        if (pc < 0 || fc < 0 || s.gridLengths[pc] < pkLengthOf(fk) || s.gridLengths[fc] < L) {
            unreadable = true;
            break;
        }
        const int64_t pw = s.gridLengths[pc], fw = s.gridLengths[fc];
        for (int64_t r = 0; r < s.gridRows && !failed; ++r)
            if (loadSingleForeignKey(ns, &s, p, fk, s.gridValues[pc] + r * pw, s.gridValues[fc] + r * fw, journal) != QOV_OK)
                failed = true;
    }
    if (unreadable && journal != nullptr) qovlStatusToJnl(journal, QOV_LVL_ERROR, kFkLoad);
    if ((failed || unreadable) && journal != nullptr && !unreadable) qovlStatusToJnl(journal, QOV_LVL_ERROR, kNoMem);
    /* 6: everyone's verdict */
    bool bad = failed || unreadable;
    if (N > 1 && captainsSum(ns, bad ? 1 : 0) != 0 && !bad) {
        if (journal != nullptr) qovlStatusToJnl(journal, QOV_LVL_ERROR, kFkLoad);
        bad = true;
    }
    if (bad || !share) {
        if (bad) fk->tree = nullptr;
        return bad ? kNoMemory : QOV_OK;
    }
    /* 7: every other Captain's values, kept in the pool (the nodes point into them) */
    std::vector<int64_t> counts(static_cast<size_t>(N), 0);
    for (int32_t r = 0; r < N; ++r)
        for (int32_t p = 0; p < P; ++p)
            if (fk->defining[p]->pkCounts != nullptr) counts[static_cast<size_t>(r)] += fk->defining[p]->pkCounts[r];
    std::vector<uint8_t*> theirValues(static_cast<size_t>(N), nullptr);
    std::vector<int32_t*> theirCubes(static_cast<size_t>(N), nullptr), theirPositions(static_cast<size_t>(N), nullptr);
    for (int32_t r = 0; r < N; ++r) {
        const int64_t c = counts[static_cast<size_t>(r)];
        if (r == me) {
            theirValues[static_cast<size_t>(r)] = values;
            theirCubes[static_cast<size_t>(r)] = cubes;
            theirPositions[static_cast<size_t>(r)] = positions;
            continue;
        }
        if (c <= 0) continue;
        QOVPool* pl = fk->fkPool;
        theirValues[static_cast<size_t>(r)] = static_cast<uint8_t*>(pl->alloc(pl, static_cast<uint64_t>(c) * static_cast<uint64_t>(L), 0));
        if (ns->cubeKeyed != 0) theirCubes[static_cast<size_t>(r)] = static_cast<int32_t*>(pl->alloc(pl, 4ull * static_cast<uint64_t>(c), 0));
        if (P > 1) theirPositions[static_cast<size_t>(r)] = static_cast<int32_t*>(pl->alloc(pl, 4ull * static_cast<uint64_t>(c), 0));
        if (theirValues[static_cast<size_t>(r)] == nullptr || (ns->cubeKeyed != 0 && theirCubes[static_cast<size_t>(r)] == nullptr) ||
            (P > 1 && theirPositions[static_cast<size_t>(r)] == nullptr))
            failed = true;
    }
    if (captainsSum(ns, failed ? 1 : 0) != 0) {
        if (journal != nullptr) qovlStatusToJnl(journal, QOV_LVL_ERROR, kNoMem);
        fk->tree = nullptr;
        return kNoMemory;
    }
    for (int32_t r = 0; r < N; ++r) {
        const int64_t c = counts[static_cast<size_t>(r)];
        if (c <= 0) continue;
        QovStatus got = QOV_OK;
        qovrSendRecvBcast(theirValues[static_cast<size_t>(r)], c * L, t->typeByte, r, -1, ns->workers, me, &got);
        if (ns->cubeKeyed != 0) qovrSendRecvBcast(theirCubes[static_cast<size_t>(r)], c, t->typeInt32, r, -1, ns->workers, me, &got);
        if (P > 1) qovrSendRecvBcast(theirPositions[static_cast<size_t>(r)], c, t->typeInt32, r, -1, ns->workers, me, &got);
    }
    /* 8: the others' rows into the tree, the earliest defining schema winning */
    const int32_t cubesAll = ns->base.cubeCount;
    for (int32_t r = 0; r < N && !failed; ++r) {
        if (r == me || counts[static_cast<size_t>(r)] <= 0) continue;
        int64_t k = 0;
        for (int32_t p = 0; p < P && !failed; ++p) {
            const SchemaRecord& s = *fk->defining[p];
            const int32_t rows = s.pkCounts != nullptr ? s.pkCounts[r] : 0;
            for (int32_t j = 0; j < rows && !failed; ++j, ++k) {
                const uint8_t* pk = s.pkValues[r] + static_cast<int64_t>(j) * s.pkLength;
                const uint8_t* v = theirValues[static_cast<size_t>(r)] + k * L;
                const int32_t shared = theirCubes[static_cast<size_t>(r)] != nullptr ? theirCubes[static_cast<size_t>(r)][k] : s.cubeIndex;
                const int32_t pos = theirPositions[static_cast<size_t>(r)] != nullptr ? theirPositions[static_cast<size_t>(r)][k] : 0;
                const int32_t first = shared == -1 ? 0 : shared, last = shared == -1 ? cubesAll - 1 : shared;
                for (int32_t cube = first; cube <= last && !failed; ++cube) {
                    ForeignKeyNode* n = SchemaGetFkNode(fk);
                    if (n == nullptr) {
                        failed = true;
                        break;
                    }
                    n->numeric = fk->primaryVar.kind != 0 ? 1 : 0;
                    n->fkValue = v;
                    n->cube = cube;
                    n->position = pos;
                    encodeKey(fk, pk, cube, keyOf(n));
                    ForeignKeyNode* in = insert(fk, n);
                    if (in == n) continue;
                    if (pos < in->position) {
                        auto* copy = static_cast<uint8_t*>(fk->fkPool->alloc(fk->fkPool, static_cast<uint64_t>(L), 0));
                        if (copy == nullptr) failed = true;
                        else {
                            std::memcpy(copy, v, static_cast<size_t>(L));
                            in->fkValue = copy;
                            in->position = pos;
                        }
                    }
                    giveBack(fk, n);
                }
            }
        }
    }
    if (failed) {
        if (journal != nullptr) qovlStatusToJnl(journal, QOV_LVL_ERROR, kNoMem);
        fk->tree = nullptr;
        return kNoMemory;
    }
    return QOV_OK;
}

const uint8_t* SchemaPk2Fk2(SchemaForeignKey* fk, const uint8_t* pk, int32_t cube, ForeignKeyNode* key) {
    if (fk == nullptr || fk->tree == nullptr || key == nullptr || pk == nullptr) return nullptr;
    key->cube = cube;
    key->numeric = fk->primaryVar.kind != 0 ? 1 : 0;
    encodeKey(fk, pk, cube, keyOf(key));
    const auto* found = static_cast<const ForeignKeyNode*>(fk->avl->find(fk->tree, keyOf(key)));
    return found != nullptr ? found->fkValue : nullptr;
}

const uint8_t* SchemaPk2Fk(SchemaForeignKey* fk, const uint8_t* pk, int32_t cube) {
    if (fk == nullptr || fk->tree == nullptr || fk->freeLock == nullptr) return nullptr;
    QOVLock* l = fk->freeLock;
    if (l->acquire(l, 1, 1) != QOV_OK) return nullptr;
    ForeignKeyNode* key = SchemaGetFkNode(fk);
    l->release(l);
    if (key == nullptr) return nullptr;
    const uint8_t* v = SchemaPk2Fk2(fk, pk, cube, key);
    l->acquire(l, 1, 1);
    giveBack(fk, key);
    l->release(l);
    return v;
}
