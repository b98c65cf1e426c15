/*
** Schemas: the SCHEMA statement keeps each named table of attributes of a
** cross-class variable in the run's list; the send sequences write their
** descriptions, read the grid's foreign keys back, send the rows, merge
** the foreign keys with the cross-class variables into the key variables
** and send the foreign keys SCHEMAVARS= selects. In an UPDATECUBE run a
** STATIC schema is written into files on the nodes (mode 2, then 1); a
** schema whose files the nodes keep sends their names instead of its rows.
*/
#include "twvschema.h"

#include <cstring>

#include "client/cube/twvcube.h"
#include "client/front/morvane.h"
#include "client/front/rgrdstr.h"
#include "client/front/twvccstmt.h"
#include "client/front/twvparse.h"
#include "client/front/twvslots.h"
#include "client/front/twvstore.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvhdfspath.h"
#include "client/grid/twvinputds.h"
#include "client/grid/twvposition.h"
#include "client/tables/twvtables.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kSlotName = 1, kSlotData = 2, kSlotClassVar = 3, kSlotStatic = 5;
/* the procedure statement's OUTALLSCORE= and OUTINSTVALS= */
constexpr int32_t kSlotOutAllScore = 26, kSlotOutInstVals = 16;
constexpr int32_t kHdfsPathBytes = 1024;
constexpr QovStatus kNoMemory = 0x803FC002u;

RgrdSchemaInfo& info(RGRDStr* s) { return s->schemaInfo; }
TwvSchemaEntry* firstEntry(RGRDStr* s) { return static_cast<TwvSchemaEntry*>(s->schemaInfo.head); }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool sameName(const char* a, int32_t la, const char* b, int32_t lb) {
    if (la != lb) return false;
    for (int32_t i = 0; i < la; ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

int32_t textLength(const char* s, int32_t max) {
    int32_t n = s != nullptr ? static_cast<int32_t>(strnlen(s, static_cast<size_t>(max))) : 0;
    while (n > 0 && s[n - 1] == ' ') --n;
    return n;
}

int32_t nameLength(const NameInfo& v) { return textLength(v.name, 32); }

/* The entry's table location: an HDFS table's path (length with its NUL, the path), else 0. */
void writeLocation(const TwvChannelWriter& w, InputTableRef& t) {
    if (!t.hdfs) {
        w.i32(0);
        return;
    }
    char path[kHdfsPathBytes];
    const int32_t n = TwvCreateHdfsPath(path, kHdfsPathBytes, t.options, t.member) + 1;
    w.i32(n);
    w.bytes(path, n);
}

TwvForeignKey* firstKey(RGRDStr* s) { return static_cast<TwvForeignKey*>(s->schemaInfo.foreignKeys); }

}  // namespace

/* ================================================================ Statements */

void TwvSchemaStmt(RGRDStr* state, QovpStmtNode* node) {
    const bool update = state->taskKind == TWV_TASK_UPDATECUBE;
    RgrdSchemaInfo& s = info(state);
    const char* name = twvSlotText(node, kSlotName);
    const int32_t nameLen = textLength(name, 32);
    if (nameLen == 0) {
        xpmlog(TWV_MSG_GROUP, 815, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
        return;
    }
    if (sameName(name, nameLen, "_MANIFEST_", 10)) {
        /* the reserved name: the schemas' files of an UPDATECUBE run come from its MANIFEST= table */
        if (!update) {
            xpmlog(TWV_MSG_GROUP, 902, nullptr);
        } else if (state->outputRequests.manifest.ref == nullptr) {
            xpmlog(TWV_MSG_GROUP, 899, nullptr);
        } else {
            if (s.manifest == 0) xpmlog(TWV_MSG_GROUP, 900, nullptr);
            s.manifest = 1;
            bool stored = false;
            for (TwvSchemaEntry* e = firstEntry(state); e != nullptr; e = e->next) stored = stored || e->mode == 1;
            if (stored) xpmlog(TWV_MSG_GROUP, 901, nullptr);
        }
        return;
    }
    QovpTableRef* ref = twvSlotTable(node, kSlotData);
    if (ref == nullptr) {
        xpmlog(TWV_MSG_GROUP, 814, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
        return;
    }
    /* an UPDATECUBE run takes the first entry of the name again and drops the others */
    TwvSchemaEntry* reused = nullptr;
    bool droppedStored = false;
    for (TwvSchemaEntry *e = firstEntry(state), *prev = nullptr; e != nullptr;) {
        TwvSchemaEntry* next = e->next;
        if (!sameName(e->name, textLength(e->name, 32), name, nameLen)) {
            prev = e;
            e = next;
            continue;
        }
        if (!update) {
            xpmlog(TWV_MSG_GROUP, 816, "%d %.*s", nameLen, nameLen, name);
            return;
        }
        if (reused == nullptr) {
            reused = e;
            prev = e;
        } else {
            droppedStored = droppedStored || e->mode == 1;
            TwvCloseInputDataset(&e->table);
            (prev != nullptr ? prev->next : *reinterpret_cast<TwvSchemaEntry**>(&s.head)) = next;
            if (s.tail == e) s.tail = prev;
        }
        e = next;
    }
    if (droppedStored) xpmlog(TWV_MSG_GROUP, 903, nullptr);
    const char* cv = twvSlotText(node, kSlotClassVar);
    const int32_t cvLen = textLength(cv, 32);
    if (cvLen == 0) {
        xpmlog(TWV_MSG_GROUP, 817, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
        return;
    }
    if (state->classVars.crossCount <= 0 || state->classVars.crossVars == nullptr) {
        xpmlog(TWV_MSG_GROUP, 818, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
        return;
    }
    const int32_t classIndex = TwvFindClassVar(state, cv, cvLen);
    if (classIndex < 0) {
        xpmlog(TWV_MSG_GROUP, 819, "%d %.*s", cvLen, cvLen, cv);
        HandleXexit(state, TWV_RC_INVALID, 0);
        return;
    }
    /* STATIC keeps the schema's files on the nodes with the cube: an UPDATECUBE run makes them */
    int32_t mode = 0;
    if (twvSlotInt(node, kSlotStatic, 0) != 0) {
        if (!update) xpmlog(TWV_MSG_GROUP, 904, nullptr);
        else mode = state->outputRequests.manifest.ref == nullptr ? 2 : 0;
    }
    TwvSchemaEntry* e = reused;
    if (e == nullptr) {
        e = static_cast<TwvSchemaEntry*>(state->procPool->alloc(state->procPool, sizeof(TwvSchemaEntry), QOV_ALLOC_ZERO));
        if (e == nullptr) {
            xpmlog(TWV_MSG_GROUP, 101, nullptr);
            HandleXexit(state, TWV_RC_INVALID, 0);
            return;
        }
    } else {
        /* the stored definition's table gives way to the statement's */
        TwvCloseInputDataset(&e->table);
        e->table = InputTableRef{};
    }
    e->table.stmtRef = ref;
    e->table.allowDirect = 1;
    if (TwvProcessInputDataset(state, &e->table) != 0) {
        TwvCloseInputDataset(&e->table);
        if (reused == nullptr) state->procPool->free(state->procPool, e);
        else e->table.present = 0;
        return;
    }
    if (reused == nullptr) {
        if (s.tail != nullptr) static_cast<TwvSchemaEntry*>(s.tail)->next = e;
        else s.head = e;
        s.tail = e;
    }
    std::memset(e->name, 0, sizeof e->name);
    std::memset(e->classVar, 0, sizeof e->classVar);
    std::memcpy(e->name, name, static_cast<size_t>(nameLen));
    std::memcpy(e->classVar, cv, static_cast<size_t>(cvLen));
    e->classIndex = classIndex;
    e->table.index = s.count;
    if (mode == 2 && e->mode == 1) e->alreadyStatic = 1;
    e->mode = mode;
    const bool joined = (state->options.runFlags & OSTREL_RUN_SUBCUBES) != 0;
    e->cube = state->taskKind == TWV_TASK_JOIN || (update && joined) ? -1 : reused != nullptr ? e->cube : 0;
    e->fromStatement = 1;
    ++s.count;
    /* a table of the in-memory engine on a grid is read by the nodes through the host's server component */
    if (!update) TwvMarkBridgeInput(state, 0, &e->table, &e->table.index);
}

void TwvCheckSchemasForLoad(RGRDStr* state) {
    if (state->taskKind != TWV_TASK_QUERY && state->taskKind != TWV_TASK_STRESS) return;
    TwvCheckSchemasForJoin(state);
}

void TwvCheckSchemasForJoin(RGRDStr* state) {
    if (state->taskKind == TWV_TASK_UPDATECUBE) return;
    RgrdSchemaInfo& s = info(state);
    s.count = 0;
    for (TwvSchemaEntry* e = firstEntry(state); e != nullptr; e = e->next) {
        if (e->mode == 1) continue;
        e->table.allowDirect = 1;
        if (TwvOpenInputDsForLoad(state, &e->table) == 0 && e->table.present != 0) e->table.index = s.count++;
    }
}

void TwvNumberUpdateSchemas(RGRDStr* state) {
    if (state->taskKind != TWV_TASK_UPDATECUBE) return;
    int32_t present = 0;
    for (TwvSchemaEntry* e = firstEntry(state); e != nullptr; e = e->next) {
        if (e->mode != 2) e->table.present = 0;
        if (e->table.present == 0) continue;
        e->table.index = present++;
        TwvMarkBridgeInput(state, 0, &e->table, &e->table.index);
    }
}

void TwvCloseSchemaTables(RGRDStr* state) {
    for (TwvSchemaEntry* e = firstEntry(state); e != nullptr; e = e->next) TwvCloseInputDataset(&e->table);
}

int32_t TwvAllocSchemaFileInfo(QOVPool* pool, int32_t nodes, TwvSchemaEntry* e) {
    const uint64_t n = nodes > 0 ? static_cast<uint64_t>(nodes) : 1;
    e->nodeFiles = static_cast<char*>(pool->alloc(pool, n * TWV_SCHEMA_NODE_FILE_BYTES, QOV_ALLOC_ZERO));
    e->nodeValues = static_cast<int64_t*>(pool->alloc(pool, n * 8, QOV_ALLOC_ZERO));
    if (e->nodeFiles == nullptr || e->nodeValues == nullptr) {
        xpmlog(TWV_MSG_GROUP, 2107, "%s", e->name);
        e->nodeFileCount = 0;
        return static_cast<int32_t>(kNoMemory);
    }
    e->nodeFileCount = static_cast<int32_t>(n);
    return 0;
}

/* ================================================================ The exchange */

int32_t TwvSchemaSendInfo(RGRDStr* state) {
    if (state->debugFlag != 0) xpmlog(TWV_MSG_GROUP, 572, nullptr);
    const TwvChannelWriter w{state->gridChannel};
    const bool update = state->taskKind == TWV_TASK_UPDATECUBE;
    int32_t present = 0;
    for (TwvSchemaEntry* e = firstEntry(state); e != nullptr; e = e->next) {
        /* an update sends only the schemas it makes static, numbered in their order */
        if (update && e->mode != 2) e->table.present = 0;
        if (update && e->table.present != 0) e->table.index = present;
        present += e->table.present != 0 ? 1 : 0;
    }
    w.i32(present);
    if (present == 0) return 0;
    w.i32(state->schemaInfo.joinedCubeSchemas != 0 ? 1 : 0);
    for (TwvSchemaEntry* e = firstEntry(state); e != nullptr; e = e->next) {
        InputTableRef& t = e->table;
        if (t.present == 0) continue;
        char name[32] = {};
        std::memcpy(name, e->name, static_cast<size_t>(textLength(e->name, 32)));
        w.bytes(name, 32);
        w.i32(e->classIndex);
        w.i32(e->cube);
        w.i32(t.index);
        w.i32(e->mode);
        w.i32(e->alreadyStatic);
        if (e->mode == 1 || e->alreadyStatic != 0) {
            /* the file each node keeps of it (none recorded: zeros) */
            static const char kNone[TWV_SCHEMA_NODE_FILE_BYTES] = {};
            for (int32_t n = 0; n < state->nodesInUse; ++n)
                w.bytes(e->nodeFiles != nullptr && n < e->nodeFileCount
                            ? e->nodeFiles + static_cast<int64_t>(n) * TWV_SCHEMA_NODE_FILE_BYTES
                            : kNone,
                        TWV_SCHEMA_NODE_FILE_BYTES);
        }
        writeLocation(w, t);
        if (!t.direct && e->mode != 1) {
            if (t.reader == nullptr || t.reader->rowCount == 0) w.i32(0);
            else twvds_sendDataDescs(state, t.reader, 574);
        }
    }
    if (state->debugFlag != 0) xpmlog(TWV_MSG_GROUP, 573, nullptr);
    int32_t k = 0;
    if (TwvSafeGridRead(state->gridChannel, &k, 4, intmap) != QOV_OK) return static_cast<int32_t>(TWV_S_FAILED);
    if (k == -1) {
        /* the grid's lines name the schema and the file a node could not read */
        TwvReadJournalsFromGrid(state);
        return TWV_SCHEMA_NOT_READ;
    }
    if (k < 0) return static_cast<int32_t>(TWV_S_FAILED);
    if (k == 0) return 0;
    auto* keys = static_cast<TwvForeignKey*>(
        state->procPool->alloc(state->procPool, sizeof(TwvForeignKey) * static_cast<uint64_t>(k), QOV_ALLOC_ZERO));
    if (keys == nullptr) return static_cast<int32_t>(kNoMemory);
    for (int32_t i = 0; i < k; ++i) {
        TwvForeignKey& f = keys[i];
        if (TwvSafeGridRead(state->gridChannel, &f.first, 4, intmap) != QOV_OK ||
            TwvSafeGridRead(state->gridChannel, &f.number, 4, intmap) != QOV_OK)
            return static_cast<int32_t>(TWV_S_FAILED);
        const QovStatus st = TwvGridReadNameInfo(state, &f.info, 1);
        if (st != QOV_OK) return static_cast<int32_t>(st);
        if (i + 1 < k) f.next = &keys[i + 1];
    }
    state->schemaInfo.foreignKeys = keys;
    state->schemaInfo.foreignKeyCount = k;
    return 0;
}

int32_t TwvSchemaSendData(RGRDStr* state) {
    int32_t failed = 0;
    for (TwvSchemaEntry* e = firstEntry(state); e != nullptr; e = e->next) {
        InputTableRef& t = e->table;
        if (t.present == 0 || t.direct || e->mode == 1) continue;
        if ((state->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && t.reader != nullptr)
            xpmlog(TWV_MSG_GROUP, 2564, "%lld %.8s %s", static_cast<long long>(t.reader->rowCount), t.libref, t.member);
        failed += twvds_sendData(state, t.reader, 1, 575, 850, 851);
        t.reader = nullptr;
    }
    return failed;
}

const NameInfo* TwvFindForeignKey(RGRDStr* state, const char* name, int32_t len) {
    for (TwvForeignKey* f = firstKey(state); f != nullptr; f = f->next)
        if (sameName(f->info.name, nameLength(f->info), name, len)) return &f->info;
    return nullptr;
}

/*
** The key variables: the cross-class variables, then the foreign keys, each
** at its offset in the key row (numbers 8 bytes, characters their width
** rounded up to 8). Made again at every send, so that a later RUN group's
** cross-class variables count.
*/
QovStatus TwvSchemaFinalizeKeys(RGRDStr* state) {
    RgrdClassVars& cv = state->classVars;
    RgrdSchemaInfo& s = info(state);
    const int32_t n = cv.crossVars != nullptr ? cv.crossCount : 0;
    const int32_t total = n + s.foreignKeyCount;
    auto* keys = static_cast<NameInfo*>(
        state->procPool->alloc(state->procPool, sizeof(NameInfo) * static_cast<uint64_t>(total > 0 ? total : 1), QOV_ALLOC_ZERO));
    if (keys == nullptr) return kNoMemory;
    for (int32_t i = 0; i < n; ++i) {
        const TwvCrossClassVar& v = *cv.crossVars[i];
        const int32_t len = v.nameLength > 32 ? 32 : v.nameLength;
        std::memcpy(keys[i].name, v.name, static_cast<size_t>(len));
        keys[i].kind = v.kind == 1 ? 1 : 0;
        keys[i].attr[0] = v.kind == 1 ? 8 : (v.length + 7) / 8 * 8;
    }
    int32_t i = n;
    for (TwvForeignKey* f = firstKey(state); f != nullptr && i < total; f = f->next) keys[i++] = f->info;
    int64_t at = 0;
    for (int32_t j = 0; j < total; ++j) {
        keys[j].attr[1] = static_cast<int32_t>(at);
        at += keys[j].kind != 0 ? 8 : (static_cast<int64_t>(keys[j].attr[0]) + 7) / 8 * 8;
    }
    if (cv.keyNameInfo != nullptr) state->procPool->free(state->procPool, cv.keyNameInfo);
    cv.keyNameInfo = keys;
    cv.keyCount = total;
    if (at > s.keyRowSize) {
        if (s.keyRow != nullptr) state->procPool->free(state->procPool, s.keyRow);
        s.keyRow = static_cast<uint8_t*>(state->procPool->alloc(state->procPool, static_cast<uint64_t>(at), QOV_ALLOC_ZERO));
        s.keyRowSize = s.keyRow != nullptr ? at : 0;
        if (s.keyRow == nullptr) return kNoMemory;
    }
    TwvVerifyHierarchies(state);
    return QOV_OK;
}

int32_t TwvSchemaSendProcVars(RGRDStr* state) {
    RgrdSchemaInfo& s = info(state);
    int32_t n = 0;
    for (int32_t i = 0; i < s.schemaVarCount && s.schemaVars != nullptr; ++i) {
        const char* name = s.schemaVars[i];
        const int32_t len = textLength(name, 32);
        if (sameName(name, len, "_ALL_", 5)) {
            n = -1;
            break;
        }
        if (sameName(name, len, "_NONE_", 6)) {
            n = -2;
            break;
        }
        TwvForeignKey* found = nullptr;
        for (TwvForeignKey* f = firstKey(state); f != nullptr && found == nullptr; f = f->next)
            if (sameName(f->info.name, nameLength(f->info), name, len)) found = f;
        if (found == nullptr) {
            xpmlog(TWV_MSG_GROUP, 3006, "%d %.*s", len, len, name);
            continue;
        }
        if (found->selected == 0) ++n;
        found->selected = 1;
    }
    const TwvChannelWriter w{state->gridChannel};
    w.i32(n);
    if (n > 0)
        for (TwvForeignKey* f = firstKey(state); f != nullptr; f = f->next)
            if (f->selected != 0) w.i32(f->number);
    return 0;
}

/*
** The UPDATECUBE set-up of the procedure statement: the cube named by
** CUBE= is opened and read (its schemas among it), and the score and
** instrument-value tables, which an update never writes, are closed.
*/
int32_t TwvStoreSchemaParms(RGRDStr* state) {
    if (state->stmtTexts.cubeName == nullptr) {
        xpmlog(TWV_MSG_GROUP, 963, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
        return TWV_RC_INVALID;
    }
    int32_t rc = TwvOpenCubeDesc(state);
    if (rc == 0) rc = TwvReadVersion(state);
    if (rc != 0) {
        HandleXexit(state, rc, 0);
        return rc;
    }
    const int32_t kind = state->cubeKind;
    rc = kind == 1 || kind == 3 ? TwvReadPriceCube(state, nullptr, nullptr) : kind == 2 ? TwvReadStressCube(state, nullptr) : 1;
    if (rc != 0) xpmlog(TWV_MSG_GROUP, 432, nullptr);
    /* the stored options name the run that wrote the cube: the grid runs this one's steps */
    state->options.runType = state->taskKind;
    QovpStmtNode* node = state->procStmt;
    if (node != nullptr && twvSlotTable(node, kSlotOutAllScore) != nullptr) {
        xpmlog(TWV_MSG_GROUP, 348, "%s", TwvGetTaskName(state));
        TwvCloseDSNoNotes(twvSlotHandle(state, TWV_OUT_ALLSCORE));
    }
    if (node != nullptr && twvSlotTable(node, kSlotOutInstVals) != nullptr) {
        xpmlog(TWV_MSG_GROUP, 178, "%s", "INSTVALS");
        TwvCloseDSNoNotes(twvSlotHandle(state, TWV_OUT_INSTVALS));
    }
    if (rc != 0) HandleXexit(state, rc, 0);
    return rc;
}
