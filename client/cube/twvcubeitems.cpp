/*
** The small inline objects of a cube descriptor: SCHEMA (the run's schema
** tables and where the nodes keep them), CLASSVARS (the cube's
** cross-class variables and key layout), MKTVARDESCS (names and widths of
** the market variables), BASECASE, INSTTYPEWITHPOS, HORIZONSTATEMENT (the
** HORIZON statement's horizon numbers), FXSPOTS (plain cube), USERFILES, BENCHMARKDESCS and
** MITVARDESCS (the columns of the mitigation rows). Called through TwvReadWriteObject.
*/
#include <cctype>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvuserfiles.h"
#include "client/grid/twvbench.h"
#include "client/grid/twvcolsrc.h"
#include "client/grid/twvmit.h"
#include "client/grid/twvschema.h"
#include "skmem.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr int32_t kNameBytes = 33;
constexpr int32_t kSchemaCubeFrom = 68;
constexpr int32_t kMktCharactersFrom = 29; /* character market-variable descriptions */
constexpr int32_t kBenchmarksFrom = 25;    /* benchmark tables */
constexpr int32_t kBenchRollupFrom = 29;   /* a benchmark's second setting */
constexpr int32_t kNumericWidth = 8;
constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr TaskKindMask kKindsNoOffsets = (1u << TWV_TASK_CLEAN) | (1u << TWV_TASK_JOIN) | (1u << TWV_TASK_REPAIR) |
                                         (1u << TWV_TASK_REBALANCE);

int32_t textLength(const char* p) { return p != nullptr ? static_cast<int32_t>(std::strlen(p)) : 0; }

/* The length of a name-info name: up to its NUL, trailing blanks dropped. */
int32_t nameLength(const NameInfo& v) {
    int32_t n = static_cast<int32_t>(strnlen(v.name, sizeof v.name));
    while (n > 0 && v.name[n - 1] == ' ') --n;
    return n;
}

int32_t classWidth(const TwvCrossClassVar& v) { return v.kind == 1 ? kNumericWidth : v.length; }

}  // namespace

namespace {

bool sameSchemaName(const char* a, const char* b) {
    const size_t la = strnlen(a, 32), lb = strnlen(b, 32);
    if (la != lb) return false;
    for (size_t i = 0; i < la; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

/* The stored text of at most cap - 1 bytes into dst (terminated), or the schema object is refused. */
void schemaText(RGRDStr* state, TwvCubeItem& it, char* dst, int32_t cap) {
    int32_t len = 0;
    if (!twvCubeGetText(it, dst, cap, &len, "SCHEMAS") || len < 0 || len >= cap) twvCubeRefuse(state, "SCHEMAS");
    dst[len] = '\0';
}

}  // namespace

/*
** SCHEMA: "SchemaDescs" (per schema its name, key index, cube index,
** library reference and engine, table and the two location texts) and
** "SchemaGridFiles" (per schema whether the nodes keep files of it),
** written only when the run has schemas. Read
** back, a stored schema joins the run's list unless the run's own SCHEMA
** statement defines that name, and the tables are opened again for the run.
*/
int32_t twvCubeSchemaObject(RGRDStr* state, int32_t mode) {
    RgrdSchemaInfo& info = state->schemaInfo;
    if (mode == TWV_CUBEOBJ_WRITE) {
        int32_t n = 0;
        for (auto* e = static_cast<TwvSchemaEntry*>(info.head); e != nullptr; e = e->next) ++n;
        /* a run without schemas stores none: a descriptor without the items reads as no schemas */
        if (n == 0) return 0;
        TwvCubeItem it = twvCubeKindItem(state, "SchemaDescs", "SCHEMAS", mode, false);
        if (it.item == nullptr) return 1;
        it.i32(n);
        for (auto* e = static_cast<TwvSchemaEntry*>(info.head); e != nullptr; e = e->next) {
            const InputTableRef& t = e->table;
            it.text(e->name, static_cast<int32_t>(strnlen(e->name, 32)));
            it.i32(e->classIndex);
            it.i32(e->cube);
            it.put(t.libref, 8);
            it.put(t.engine, 8);
            it.text(t.member, static_cast<int32_t>(strnlen(t.member, sizeof t.member)));
            it.text(t.options, textLength(t.options));
            it.text(t.path, textLength(t.path));
        }
        twvCubeItemClose(it);
        TwvCubeItem files = twvCubeKindItem(state, "SchemaGridFiles", "SCHEMAGRIDIFILES", mode, false);
        if (files.item == nullptr) return 1;
        /* per schema whether the nodes keep its files, and then each node's file and its size */
        const int32_t nodes = state->cubeDesc.nodeCount;
        for (auto* e = static_cast<TwvSchemaEntry*>(info.head); e != nullptr; e = e->next) {
            const bool kept = e->mode == 1 && e->nodeFiles != nullptr;
            files.i32(kept ? 1 : 0);
            for (int32_t k = 0; kept && k < nodes; ++k) {
                const bool have = k < e->nodeFileCount;
                const char* name = have ? e->nodeFiles + static_cast<int64_t>(k) * TWV_SCHEMA_NODE_FILE_BYTES : "";
                files.text(name, static_cast<int32_t>(strnlen(name, TWV_SCHEMA_NODE_FILE_BYTES)));
                files.i64(have ? e->nodeValues[k] : 0);
            }
        }
        twvCubeItemClose(files);
        return 0;
    }
    TwvCubeItem it = twvCubeKindItem(state, "SchemaDescs", "SCHEMAS", mode, true);
    if (it.item == nullptr) return 0;
    int32_t n = 0;
    it.getI32(&n);
    /* descriptors before version 68 keep no cube index: every schema is the first cube's */
    const bool indexed = state->cubeDesc.version <= 0 || state->cubeDesc.version >= kSchemaCubeFrom;
    if (n < 0 || int64_t{n} * (indexed ? 40 : 36) > it.left()) twvCubeRefuse(state, "SCHEMAS");
    const bool comparison = state->gridClient.items.joinKind == 2;
    info.joinedCubeSchemas = comparison && state->taskKind != TWV_TASK_JOIN ? 1 : 0;
    auto* stored = n > 0 ? static_cast<TwvSchemaEntry*>(twvCubeAlloc(state, sizeof(TwvSchemaEntry) * static_cast<uint64_t>(n)))
                         : nullptr;
    /* the entry each stored schema was read into, for its node files */
    auto* into = n > 0 ? static_cast<TwvSchemaEntry**>(twvCubeAlloc(state, sizeof(TwvSchemaEntry*) * static_cast<uint64_t>(n)))
                       : nullptr;
    for (int32_t i = 0; i < n; ++i) {
        TwvSchemaEntry& r = stored[i];
        schemaText(state, it, r.name, static_cast<int32_t>(sizeof r.name));
        int32_t key = 0, cube = 0;
        if (!it.getI32(&key) || (indexed && !it.getI32(&cube))) twvCubeRefuse(state, "SCHEMAS");
        cube = comparison ? cube : 0;
        /* the run's own definition of a name stays; any other entry of it takes the stored one */
        TwvSchemaEntry* match = nullptr;
        for (auto* e = static_cast<TwvSchemaEntry*>(info.head); e != nullptr && match == nullptr; e = e->next)
            if (sameSchemaName(e->name, r.name) &&
                (!comparison || (state->options.runFlags & 0x80u) == 0 || e->cube == -1 || e->cube == cube))
                match = e;
        into[i] = &r;
        if (match == nullptr) {
            r.classIndex = key;
            r.cube = cube;
            if (info.tail != nullptr) static_cast<TwvSchemaEntry*>(info.tail)->next = &r;
            else info.head = &r;
            info.tail = &r;
        } else if (match->fromStatement == 0) {
            match->classIndex = key;
            match->cube = cube;
            into[i] = match;
        }
        InputTableRef& t = into[i]->table;
        if (!it.get(t.libref, 8) || !it.get(t.engine, 8)) twvCubeRefuse(state, "SCHEMAS");
        schemaText(state, it, t.member, static_cast<int32_t>(sizeof t.member));
        int32_t len = 0;
        if (!twvCubeGetPoolText(it, &t.options, &len, "SCHEMAS") || !twvCubeGetPoolText(it, &t.path, &len, "SCHEMAS"))
            twvCubeRefuse(state, "SCHEMAS");
        t.present = 1;
        t.allowDirect = 1;
    }
    twvCubeItemClose(it);
    /* whether the nodes keep files of each schema: such a schema is sent by its files, never reopened */
    TwvCubeItem files = twvCubeKindItem(state, "SchemaGridFiles", "SCHEMAGRIDIFILES", mode, true);
    if (files.item != nullptr) {
        const int32_t nodes = state->cubeDesc.nodeCount;
        for (int32_t i = 0; i < n; ++i) {
            int32_t kept = 0;
            if (!files.getI32(&kept)) twvCubeRefuse(state, "SCHEMAGRIDIFILES");
            TwvSchemaEntry* e = into[i];
            if (kept == 0) {
                if (e->fromStatement == 0) e->mode = 0;
                continue;
            }
            if (nodes < 0 || int64_t{nodes} * 12 > files.left()) twvCubeRefuse(state, "SCHEMAGRIDIFILES");
            /* a definition of this run keeps its own mode; the stored files are still read past */
            TwvSchemaEntry scratch{};
            TwvSchemaEntry* to = e->fromStatement == 0 ? e : &scratch;
            if (TwvAllocSchemaFileInfo(state->procPool, nodes, to) != 0) {
                twvCubeItemClose(files);
                return static_cast<int32_t>(0x803FC002u);
            }
            for (int32_t k = 0; k < nodes; ++k) {
                char* name = to->nodeFiles + static_cast<int64_t>(k) * TWV_SCHEMA_NODE_FILE_BYTES;
                int32_t len = 0;
                if (!twvCubeGetText(files, name, TWV_SCHEMA_NODE_FILE_BYTES, &len, "SCHEMAGRIDIFILES") || len < 0 ||
                    len >= TWV_SCHEMA_NODE_FILE_BYTES || !files.getI64(&to->nodeValues[k]))
                    twvCubeRefuse(state, "SCHEMAGRIDIFILES");
                name[len] = '\0';
            }
            if (to == e) e->mode = 1;
            else if (scratch.nodeFiles != nullptr) {
                state->procPool->free(state->procPool, scratch.nodeFiles);
                state->procPool->free(state->procPool, scratch.nodeValues);
            }
        }
        twvCubeItemClose(files);
    }
    int32_t count = 0;
    for (auto* e = static_cast<TwvSchemaEntry*>(info.head); e != nullptr; e = e->next) ++count;
    info.count = count;
    TwvCheckSchemasForLoad(state);
    return 0;
}

int32_t twvCubeClassVarsObject(RGRDStr* state, int32_t mode) {
    RgrdClassVars& cv = state->classVars;
    TwvCubeDesc& d = state->cubeDesc;
    TwvCubeItem it = twvCubeKindItem(state, "ClassVars", "CROSSCLASSVARS", mode, false);
    if (it.item == nullptr) return mode == TWV_CUBEOBJ_WRITE ? 1 : 0;
    if (mode == TWV_CUBEOBJ_WRITE) {
        const int32_t n = cv.crossVars != nullptr ? cv.crossCount : 0;
        it.i32(n);
        int64_t key = 0;
        for (int32_t i = 0; i < n; ++i) {
            const TwvCrossClassVar& v = *cv.crossVars[i];
            const uint8_t type = v.kind == 1 ? 1 : 2;
            it.put(&type, 1);
            it.text(v.name, v.nameLength);
            it.i32(classWidth(v));
            key += classWidth(v);
        }
        it.i64(key);
        int32_t offset = 0;
        for (int32_t i = 0; i < n; ++i) {
            it.i32(offset);
            offset += classWidth(*cv.crossVars[i]);
        }
        twvCubeItemClose(it);
        return 0;
    }
    int32_t n = 0;
    it.getI32(&n);
    if (n < 0 || n > it.left() / 9) twvCubeRefuse(state, "CROSSCLASSVARS");
    if (n != 0) state->crossClassDefined = 1;
    cv.crossVars = static_cast<TwvCrossClassVar**>(twvCubeAlloc(state, sizeof(TwvCrossClassVar*) * static_cast<uint64_t>(n)));
    for (int32_t i = 0; i < n; ++i) {
        auto* v = static_cast<TwvCrossClassVar*>(twvCubeAlloc(state, sizeof(TwvCrossClassVar)));
        uint8_t type = 0;
        it.get(&type, 1);
        char* name = nullptr;
        int32_t len = 0;
        twvCubeGetPoolText(it, &name, &len, "CROSSCLASSVARS");
        if (name == nullptr || len > INT16_MAX) {
            xpmlog(TWV_MSG_GROUP, 441, nullptr);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
        int32_t width = 0;
        it.getI32(&width);
        v->kind = type == 1 ? 1 : 2;
        v->name = name;
        v->nameLength = static_cast<int16_t>(len);
        v->length = width;
        cv.crossVars[i] = v;
    }
    cv.crossCount = n;
    d.classVarCount = n;
    int64_t key = 0;
    it.get(&key, 8, sizemap);
    if (key < 0 || key > INT32_MAX) twvCubeRefuse(state, "CROSSCLASSVARS");
    d.keyLength = key;
    d.keyBuffer = static_cast<uint8_t*>(twvCubeAlloc(state, static_cast<uint64_t>(key)));
    d.keyOffsets = static_cast<int32_t*>(twvCubeAlloc(state, uint64_t{4} * static_cast<uint64_t>(n)));
    d.keyOrder = static_cast<int32_t*>(twvCubeAlloc(state, uint64_t{4} * static_cast<uint64_t>(n)));
    for (int32_t i = 0; i < n; ++i) {
        it.getI32(&d.keyOffsets[i]);
        /* an offset outside the key would address beyond the key buffer */
        if (d.keyOffsets[i] < 0 || d.keyOffsets[i] > key) twvCubeRefuse(state, "CROSSCLASSVARS");
        d.keyOrder[i] = i;
    }
    twvCubeItemClose(it);
    return 0;
}

namespace {

/* Descriptors from this version on keep no market-variable reference of a base horizon. */
constexpr int32_t kHorizonReferenceBefore = 73;
/* The base horizon kind that refers to a market variable. */
constexpr int32_t kReferringHorizon = 10;

/*
** An older descriptor's base horizon of kind 10 refers to the third
** market-variable description, with the base horizon's kind parameter as
** that reference's parameter. A cube of fewer than three descriptions has
** no such description: the horizon then refers to none.
*/
void referToThirdDescription(RGRDStr* state) {
    TwvCubeDesc& d = state->cubeDesc;
    d.oldBaseHorizonRef[0] = -1;
    d.oldBaseHorizonRef[1] = 0;
    if (d.version <= 0 || d.version >= kHorizonReferenceBefore || d.oldBaseHorizon[0] != kReferringHorizon) return;
    if (d.mktDescs == nullptr || d.mktDescCount < 3) return;
    d.oldBaseHorizonRef[0] = d.mktDescs[2].index;
    d.oldBaseHorizonRef[1] = d.oldBaseHorizon[1];
}

}  // namespace

int32_t twvCubeMktVarDescsObject(RGRDStr* state, int32_t mode) {
    TwvCubeItem it = twvCubeKindItem(state, "MktVarDescs", "MKTVARDESCS", mode, false);
    if (it.item == nullptr) return mode == TWV_CUBEOBJ_WRITE ? 1 : 0;
    const int32_t total = state->options.marketVarCount;
    if (mode == TWV_CUBEOBJ_WRITE) {
        const NameInfo* vars = state->gridClient.market.vars;
        const TwvCubeDesc& d = state->cubeDesc;
        if (vars == nullptr && twvCubeRewritingStored(state) && d.mktDescs != nullptr) {
            /* a stored cube written again: the descriptions it was read with */
            it.i32(d.mktNumericCount);
            if (d.mktNumericCount >= 1) it.i32(d.mktDescCount - d.mktNumericCount);
            for (int32_t i = 0; i < d.mktDescCount; ++i) {
                const TwvMktVarDesc& m = d.mktDescs[i];
                it.text(m.name, static_cast<int32_t>(strnlen(m.name, sizeof m.name - 1)));
                if (i >= d.mktNumericCount) it.i32(m.width);
            }
            twvCubeItemClose(it);
            return 0;
        }
        const int32_t n = vars != nullptr ? total : 0;
        int32_t numeric = 0;
        for (int32_t i = 0; i < n; ++i) numeric += vars[i].attr[0] <= kNumericWidth ? 1 : 0;
        it.i32(numeric);
        if (numeric >= 1) it.i32(n - numeric);
        for (int32_t pass = 0; pass < 2; ++pass) {
            for (int32_t i = 0; i < n; ++i) {
                const bool isNumeric = vars[i].attr[0] <= kNumericWidth;
                if (isNumeric != (pass == 0)) continue;
                it.text(vars[i].name, nameLength(vars[i]));
                if (!isNumeric) it.i32(vars[i].attr[0]);
            }
        }
        twvCubeItemClose(it);
        return 0;
    }
    int32_t numeric = 0;
    int32_t character = 0;
    it.getI32(&numeric);
    /* descriptors before version 29 keep numeric descriptions only */
    if (numeric >= 1 && twvCubeStoredFrom(state, kMktCharactersFrom)) it.getI32(&character);
    if (numeric < 0 || character < 0 || numeric + character != total) {
        twvCubeItemClose(it);
        xpmlog(TWV_MSG_GROUP, 270, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    TwvCubeDesc& d = state->cubeDesc;
    d.mktDescs = static_cast<TwvMktVarDesc*>(twvCubeAlloc(state, sizeof(TwvMktVarDesc) * static_cast<uint64_t>(total)));
    d.mktDescCount = total;
    d.mktNumericCount = numeric;
    const bool offsets = !twvKindIn(state->taskKind, kKindsNoOffsets);
    int32_t offset = 0;
    for (int32_t i = 0; i < total; ++i) {
        TwvMktVarDesc& m = d.mktDescs[i];
        int32_t len = 0;
        twvCubeGetText(it, m.name, sizeof m.name, &len, "MKTVARDESCS");
        m.mark = 1;
        m.index = i;
        m.width = kNumericWidth;
        if (i >= numeric) it.getI32(&m.width);
        if (!offsets) continue;
        m.offset = offset;
        m.lagCount = getRFLagCount(state, m.name, len > 0 ? len : 0);
        offset += kNumericWidth * m.lagCount + m.width;
    }
    referToThirdDescription(state);
    twvCubeItemClose(it);
    return 0;
}

namespace {

/*
** A base case stored without the lag slots its market-variable descriptions
** count (a cube priced from a states table that gives a lagged variable's
** value alone) is spread over the descriptions' layout, each value at its
** description's offset and the lag slots missing for the grid to fill, and
** the run's market-state row takes that width.
*/
void spreadOverLags(RGRDStr* state, TwvCubeDesc& d) {
    if (d.mktDescs == nullptr || d.mktDescCount <= 0 || d.baseCase == nullptr) return;
    int32_t stored = 0;
    int32_t laid = 0;
    for (int32_t i = 0; i < d.mktDescCount; ++i) {
        const TwvMktVarDesc& m = d.mktDescs[i];
        stored += m.width;
        const int32_t end = m.offset + kNumericWidth * m.lagCount + m.width;
        if (end > laid) laid = end;
    }
    if (laid <= stored || stored != kNumericWidth * d.baseCaseCount || laid % kNumericWidth != 0) return;
    const int32_t width = laid / kNumericWidth;
    auto* row = static_cast<double*>(twvCubeAlloc(state, uint64_t{8} * static_cast<uint64_t>(width)));
    const double missing = skmissv_struct[SKMISS_STANDARD];
    for (int32_t k = 0; k < width; ++k) row[k] = missing;
    const auto* from = reinterpret_cast<const char*>(d.baseCase);
    auto* to = reinterpret_cast<char*>(row);
    int32_t at = 0;
    for (int32_t i = 0; i < d.mktDescCount; ++i) {
        const TwvMktVarDesc& m = d.mktDescs[i];
        std::memcpy(to + m.offset, from + at, static_cast<size_t>(m.width));
        at += m.width;
    }
    d.baseCase = row;
    d.baseCaseCount = width;
    state->options.marketRowWidth = width;
}

}  // namespace

int32_t twvCubeBaseCaseObject(RGRDStr* state, int32_t mode) {
    TwvCubeDesc& d = state->cubeDesc;
    const int32_t n = state->options.marketRowWidth;
    if (mode == TWV_CUBEOBJ_WRITE) {
        const auto* current = static_cast<const double*>(state->gridClient.items.baseCaseRow);
        const double* values = current != nullptr ? current : d.baseCase;
        if (values == nullptr) return 0;
        TwvCubeItem it = twvCubeKindItem(state, "BaseCase", "BASECASE", mode, false);
        if (it.item == nullptr) return 1;
        const int32_t count = values == d.baseCase && d.baseCaseCount < n ? d.baseCaseCount : n;
        it.i32(count);
        it.put(values, int64_t{8} * count);
        twvCubeItemClose(it);
        return 0;
    }
    TwvCubeItem it = twvCubeItemOpen(state, "BaseCase", 8, TWV_ITEM_READ);
    if (it.item == nullptr) return 0;
    int32_t count = 0;
    it.getI32(&count);
    /* later users read as many values as the options count */
    if (count < 0 || count != n || int64_t{8} * count > it.left()) twvCubeRefuse(state, "BASECASE");
    d.baseCase = count > 0 ? static_cast<double*>(twvCubeAlloc(state, uint64_t{8} * static_cast<uint64_t>(count))) : nullptr;
    d.baseCaseCount = count;
    it.get(d.baseCase, int64_t{8} * count);
    twvCubeItemClose(it);
    spreadOverLags(state, d);
    return 0;
}

int32_t twvCubeInstTypesObject(RGRDStr* state, int32_t mode) {
    TwvPositions& p = state->gridClient.positions;
    TwvCubeItem it = twvCubeKindItem(state, "InstTypeWithPos", "INSTTYPEWITHPOS", mode, true);
    if (it.item == nullptr) return mode == TWV_CUBEOBJ_WRITE ? 1 : 0;
    if (mode == TWV_CUBEOBJ_WRITE) {
        const int32_t n = p.instTypes != nullptr ? p.instTypeCount : 0;
        it.i32(n);
        if (n > 0) it.put(p.instTypes, int64_t{kNameBytes} * n);
        twvCubeItemClose(it);
        return 0;
    }
    int32_t n = 0;
    it.getI32(&n);
    if (n > 0 && int64_t{kNameBytes} * n > it.left()) twvCubeRefuse(state, "INSTTYPEWITHPOS");
    p.instTypeCount = n > 0 ? n : 0;
    p.instTypes = n > 0 ? static_cast<char*>(twvCubeAlloc(state, uint64_t{kNameBytes} * static_cast<uint64_t>(n))) : nullptr;
    if (n > 0) {
        it.get(p.instTypes, int64_t{kNameBytes} * n);
        for (int32_t t = 0; t < n; ++t) p.instTypes[kNameBytes * t + kNameBytes - 1] = '\0';
    }
    twvCubeItemClose(it);
    return 0;
}

int32_t twvCubeHorizonStmtObject(RGRDStr* state, int32_t mode) {
    RgrdOutputOptions& o = state->outputOptions;
    /* an item that cannot be opened is no failure either way */
    TwvCubeItem it = twvCubeItemOpen(state, "HorizonStatement", 16,
                                     mode == TWV_CUBEOBJ_WRITE ? TWV_ITEM_WRITE : TWV_ITEM_READ);
    if (it.item == nullptr) return 0;
    if (mode == TWV_CUBEOBJ_WRITE) {
        const int32_t n = o.resultSetHorizons != nullptr && o.resultSetHorizonCount > 0 ? o.resultSetHorizonCount : 0;
        it.i32(n);
        if (n > 0) it.put(o.resultSetHorizons, int64_t{4} * n);
        twvCubeItemClose(it);
        return 0;
    }
    int32_t n = 0;
    it.getI32(&n);
    /* the run's own HORIZON statement takes precedence over the stored one */
    if (n != 0 && o.resultSetHorizonCount <= 0) {
        if (n < 0 || int64_t{4} * n > it.left()) twvCubeRefuse(state, "HORIZONSTATEMENT");
        o.resultSetHorizons = static_cast<int32_t*>(twvCubeAlloc(state, uint64_t{4} * static_cast<uint64_t>(n)));
        o.resultSetHorizonCount = n;
        it.get(o.resultSetHorizons, int64_t{4} * n);
    }
    twvCubeItemClose(it);
    return 0;
}

int32_t TwvReadWriteFxSpots(RGRDStr* state, int32_t mode) {
    const bool write = mode == TWV_CUBEOBJ_WRITE;
    TwvCubeItem it = twvCubeItemOpen(state, "FxSpots", 7, write ? TWV_ITEM_WRITE : TWV_ITEM_READ);
    if (it.item == nullptr) return write ? 1 : 0;
    TwvFxSpots& fx = state->gridClient.task.fx;
    TwvGridClient& g = state->gridClient;
    if ((state->options.runFlags & 0x80u) != 0 && g.items.joinKind != 0) {
        /* a joined cube: one block per leaf sub-cube, no leading count */
        const int32_t leaves = g.subCubeCount > 0 ? g.subCubeCount : 0;
        if (write) {
            for (int32_t i = 0; i < leaves && g.subCubeFx != nullptr; ++i) {
                const TwvFxSpots& f = g.subCubeFx[i];
                const int32_t n = f.codes != nullptr && f.rates != nullptr && f.count > 0 ? f.count : 0;
                it.i32(n);
                if (n == 0) continue;
                it.put(f.codes, int64_t{3} * n);
                it.put(f.rates, int64_t{8} * n);
            }
            twvCubeItemClose(it);
            return 0;
        }
        g.subCubeFx = leaves > 0 ? static_cast<TwvFxSpots*>(twvCubeAlloc(state, sizeof(TwvFxSpots) * static_cast<uint64_t>(leaves)))
                                 : nullptr;
        for (int32_t i = 0; i < leaves; ++i) {
            int32_t n = 0;
            if (!it.getI32(&n)) break;
            if (n <= 0) continue;
            if (int64_t{11} * n > it.left()) twvCubeRefuse(state, "FXSPOTS");
            TwvFxSpots& f = g.subCubeFx[i];
            f.codes = static_cast<char*>(twvCubeAlloc(state, uint64_t{3} * static_cast<uint64_t>(n)));
            f.rates = static_cast<double*>(twvCubeAlloc(state, uint64_t{8} * static_cast<uint64_t>(n)));
            it.get(f.codes, int64_t{3} * n);
            it.get(f.rates, int64_t{8} * n);
            f.count = n;
        }
        twvCubeItemClose(it);
        return 0;
    }
    if (write) {
        const auto* spots = static_cast<const TwvFxSpots*>(state->fxSpots);
        /* a stored cube written again: the spots it was read with */
        if (spots == nullptr && twvCubeRewritingStored(state)) spots = &fx;
        const int32_t n = spots != nullptr ? spots->count : 0;
        it.i32(n);
        if (n > 0) {
            it.put(spots->codes, int64_t{3} * n);
            it.put(spots->rates, int64_t{8} * n);
        }
        twvCubeItemClose(it);
        return 0;
    }
    int32_t n = 0;
    it.getI32(&n);
    if (n > 0 && int64_t{11} * n > it.left()) twvCubeRefuse(state, "FXSPOTS");
    fx.count = n;
    if (n > 0) {
        QOVPool* pool = state->procPool;
        auto* codes = static_cast<char*>(pool->alloc(pool, uint64_t{3} * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
        auto* rates = static_cast<double*>(pool->alloc(pool, uint64_t{8} * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
        if (codes == nullptr || rates == nullptr) {
            twvCubeItemClose(it);
            return static_cast<int32_t>(kNoMemory);
        }
        it.get(codes, int64_t{3} * n);
        it.get(rates, int64_t{8} * n);
        fx.codes = codes;
        fx.rates = rates;
    }
    state->fxSpots = &fx;
    twvCubeItemClose(it);
    return 0;
}

int32_t twvCubeUserFilesObject(RGRDStr* state, int32_t mode) {
    auto* own = static_cast<TwvUserFiles*>(state->gridSetup.userFiles);
    if (mode == TWV_CUBEOBJ_WRITE) {
        if (own == nullptr) return 0;
        TwvCubeItem it = twvCubeKindItem(state, "UserFiles", "USERFILES", mode, false);
        if (it.item == nullptr) return 1;
        it.text(own->destDir, textLength(own->destDir));
        const bool stored = own->destCount > 0 && own->destNames != nullptr;
        const int32_t n = stored ? own->destCount : own->srcCount;
        char** names = stored ? own->destNames : own->srcNames;
        it.i32(n);
        for (int32_t i = 0; i < n; ++i) it.text(names[i], textLength(names[i]));
        it.i32((own->destSwitches & TWV_UF_TYPE_GIVEN) != 0 ? 1 : 0);
        it.i32((own->destSwitches & TWV_UF_SHARED) != 0 ? 1 : 0);
        twvCubeItemClose(it);
        return 0;
    }
    TwvCubeItem it = twvCubeItemOpen(state, "UserFiles", 9, TWV_ITEM_READ);
    if (it.item == nullptr) return 0;
    auto* u = static_cast<TwvUserFiles*>(twvCubeAlloc(state, sizeof(TwvUserFiles)));
    int32_t len = 0;
    twvCubeGetPoolText(it, &u->destDir, &len, "USERFILES");
    int32_t n = 0;
    it.getI32(&n);
    if (n < 0 || n > it.left() / 4) twvCubeRefuse(state, "USERFILES");
    u->srcNames = static_cast<char**>(twvCubeAlloc(state, sizeof(char*) * (static_cast<uint64_t>(n) + 1)));
    for (int32_t i = 0; i < n; ++i) twvCubeGetPoolText(it, &u->srcNames[i], &len, "USERFILES");
    u->srcCount = n;
    int32_t typeGiven = 0;
    int32_t shared = 0;
    it.getI32(&typeGiven);
    it.getI32(&shared);
    u->destSwitches = (typeGiven != 0 ? TWV_UF_TYPE_GIVEN : 0) | (shared != 0 ? TWV_UF_SHARED : 0);
    twvCubeItemClose(it);
    if (own != nullptr) {
        xpmlog(TWV_MSG_GROUP, 3094, nullptr);
        return 0;
    }
    u->stateBits |= TWV_UF_READ_BACK;
    state->gridSetup.userFiles = u;
    return 0;
}

/*
** BENCHMARKDESCS: the benchmark tables of the run, each with its library
** reference, engine, table, library option and path texts, its two
** settings and the names of its hierarchies. Written only when the run has
** benchmarks; read back, the tables are opened again for the run.
*/
int32_t twvCubeBenchmarkDescsObject(RGRDStr* state, int32_t mode) {
    RgrdBenchmarks& b = state->benchmarks;
    if (mode == TWV_CUBEOBJ_WRITE && b.count == 0) return 0;
    if (mode != TWV_CUBEOBJ_WRITE && !twvCubeStoredFrom(state, kBenchmarksFrom)) {
        /* the benchmarks of older descriptors are not kept: the run goes on without them */
        xpmlog(TWV_MSG_GROUP, 702, nullptr);
        state->options.benchmarksPresent = 0;
        return 0;
    }
    TwvCubeItem it = twvCubeKindItem(state, "BenchmarkDescs", "BENCHMARKDESCS", mode, true);
    if (it.item == nullptr) return mode == TWV_CUBEOBJ_WRITE ? 1 : 0;
    if (mode == TWV_CUBEOBJ_WRITE) {
        it.i32(b.count);
        for (auto* e = static_cast<TwvBenchEntry*>(b.head); e != nullptr; e = e->next) {
            const InputTableRef& t = e->table;
            it.put(t.libref, 8);
            it.put(t.engine, 8);
            it.text(t.member, static_cast<int32_t>(strnlen(t.member, sizeof t.member)));
            it.text(t.options, t.options != nullptr ? static_cast<int32_t>(std::strlen(t.options)) : 0);
            it.text(t.path, t.path != nullptr ? static_cast<int32_t>(std::strlen(t.path)) : 0);
            it.i32(e->hierarchy);
            it.i32(e->rollup);
            it.i32(e->hierarchyCount);
            for (int32_t h = 0; h < e->hierarchyCount; ++h) {
                const char* name = e->hierarchies[h]->name;
                it.text(name, static_cast<int32_t>(strnlen(name, sizeof e->hierarchies[h]->name)));
            }
        }
        twvCubeItemClose(it);
        return 0;
    }
    int32_t n = 0;
    it.getI32(&n);
    if (n <= 0) {
        twvCubeItemClose(it);
        return 0;
    }
    if (int64_t{n} * 28 > it.left()) twvCubeRefuse(state, "BENCHMARKDESCS");
    auto* entries = static_cast<TwvBenchEntry*>(twvCubeAlloc(state, sizeof(TwvBenchEntry) * static_cast<uint64_t>(n)));
    for (int32_t i = 0; i < n; ++i) {
        TwvBenchEntry& e = entries[i];
        InputTableRef& t = e.table;
        if (!it.get(t.libref, 8) || !it.get(t.engine, 8)) twvCubeRefuse(state, "BENCHMARKDESCS");
        int32_t len = 0;
        if (!twvCubeGetText(it, t.member, static_cast<int32_t>(sizeof t.member), &len, "BENCHMARKDESCS") ||
            !twvCubeGetPoolText(it, &t.options, &len, "BENCHMARKDESCS") ||
            !twvCubeGetPoolText(it, &t.path, &len, "BENCHMARKDESCS") || !it.getI32(&e.hierarchy) ||
            (twvCubeStoredFrom(state, kBenchRollupFrom) && !it.getI32(&e.rollup)) || !it.getI32(&e.hierarchyCount))
            twvCubeRefuse(state, "BENCHMARKDESCS");
        if (e.hierarchyCount < 0 || int64_t{e.hierarchyCount} * 4 > it.left()) twvCubeRefuse(state, "BENCHMARKDESCS");
        t.present = 1;
        t.allowDirect = 1;
        e.hierarchies = e.hierarchyCount > 0 ? static_cast<TwvHierarchy**>(
                                                   twvCubeAlloc(state, sizeof(TwvHierarchy*) * static_cast<uint64_t>(e.hierarchyCount)))
                                             : nullptr;
        for (int32_t h = 0; h < e.hierarchyCount; ++h) {
            char name[73] = {};
            int32_t nl = 0;
            if (!twvCubeGetText(it, name, static_cast<int32_t>(sizeof name), &nl, "BENCHMARKDESCS")) twvCubeRefuse(state, "BENCHMARKDESCS");
            nl = nl > 0 ? nl : 0;
            TwvHierarchy* found = nullptr;
            for (TwvHierarchy* hr = state->hierarchiesHead; hr != nullptr && found == nullptr; hr = hr->next) {
                const int32_t hl = static_cast<int32_t>(strnlen(hr->name, sizeof hr->name));
                bool same = hl == nl;
                for (int32_t c = 0; same && c < nl; ++c)
                    same = std::toupper(static_cast<unsigned char>(hr->name[c])) == std::toupper(static_cast<unsigned char>(name[c]));
                if (same) found = hr;
            }
            if (found == nullptr) {
                xpmlog(TWV_MSG_GROUP, 240, "%d %.*s", nl, nl, name);
                twvCubeItemClose(it);
                HandleXexit(state, TWV_RC_INVALID, 0);
                return 1;
            }
            e.hierarchies[h] = found;
        }
        if (i + 1 < n) e.next = &entries[i + 1];
    }
    twvCubeItemClose(it);
    b.head = entries;
    b.tail = &entries[n - 1];
    b.count = n;
    b.loadable = n;
    state->options.benchmarksPresent = 1;
    if (state->taskKind != TWV_TASK_REPAIR) TwvCheckBenchmarksForLoad(state);
    return 0;
}

/*
** MITVARDESCS: the columns of the mitigation rows the run sent the grid,
** each its name (an int32 length and the bytes), kind, length and offset,
** then the mitigation row setting. Written only when the run has
** mitigation columns; read back into the mitigation state, so that a run
** on the cube describes the rows its Captains keep as they were sent.
*/
int32_t twvCubeMitVarDescsObject(RGRDStr* state, int32_t mode) {
    constexpr char kKey[] = "MITVARDESCS";
    if (mode == TWV_CUBEOBJ_WRITE) {
        TwvMitState* m = state->mitState;
        int32_t n = 0;
        const NameInfo* info = m != nullptr ? twvcol::describedColumns(state, *m, &n) : nullptr;
        if (n == 0 || info == nullptr) return 0;
        TwvCubeItem it = twvCubeKindItem(state, kKey, kKey, mode, true);
        if (it.item == nullptr) return 1;
        bool ok = it.i32(n);
        for (int32_t i = 0; ok && i < n; ++i) {
            const NameInfo& r = info[i];
            ok = it.text(r.name, nameLength(r)) && it.i32(r.kind) && it.i32(r.attr[0]) && it.i32(r.attr[1]);
        }
        ok = ok && it.i32(m->rowSetting);
        twvCubeItemClose(it);
        return ok ? 0 : 1;
    }
    TwvCubeItem it = twvCubeItemOpen(state, kKey, static_cast<int32_t>(sizeof kKey - 1), TWV_ITEM_READ);
    if (it.item == nullptr) return 0;
    int32_t n = 0;
    /* a record takes at least its name's length and three numbers; the setting follows them */
    if (!it.getI32(&n) || n < 0 || int64_t{n} * 16 + 4 > it.left()) twvCubeRefuse(state, kKey);
    auto* info = static_cast<NameInfo*>(twvCubeAlloc(state, sizeof(NameInfo) * static_cast<uint64_t>(n > 0 ? n : 1)));
    for (int32_t i = 0; i < n; ++i) {
        NameInfo& r = info[i];
        char name[kNameBytes] = {};
        int32_t len = 0, kind = 0;
        if (!twvCubeGetText(it, name, kNameBytes, &len, kKey) || !it.getI32(&kind) || !it.getI32(&r.attr[0]) ||
            !it.getI32(&r.attr[1]) || r.attr[0] < 0 || r.attr[1] < 0)
            twvCubeRefuse(state, kKey);
        std::memcpy(r.name, name, static_cast<size_t>(len > 0 ? len : 0));
        r.kind = static_cast<uint8_t>(kind);
    }
    int32_t setting = 0;
    if (!it.getI32(&setting)) twvCubeRefuse(state, kKey);
    twvCubeItemClose(it);
    if (state->mitState == nullptr) state->mitState = static_cast<TwvMitState*>(twvCubeAlloc(state, sizeof(TwvMitState)));
    TwvMitState& m = *state->mitState;
    m.info = info;
    m.count = n;
    m.rowSetting = setting;
    /* the rows were laid out column after column, a text padded to 8 bytes: they end where the last column does */
    m.rowLength = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t end = int64_t{info[i].attr[1]} + (info[i].kind == 1 ? 8 : (int64_t{info[i].attr[0]} + 7) / 8 * 8);
        if (end > m.rowLength) m.rowLength = end;
    }
    state->mitigationData.varCount = n;
    return 0;
}
