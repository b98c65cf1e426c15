/*
** Scenario cash-flow and value-data tables: LOADDATA of the
** SCENARIOANALYSISDATA statement, the opening of every object's table,
** its column binding, and the sequential or random-access set-up with the
** value-type tree, the position key tree and the scenario-horizon lookup.
*/
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvslots.h"
#include "client/front/twvstore.h"
#include "client/grid/twvgridcli.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscencf.h"
#include "client/scenario/twvscenint.h"
#include "qov/sup.h"
#include "qovext.h"

using twvscen::poolBytes;

namespace {

constexpr int32_t kGroup = TWV_MSG_GROUP;
constexpr int32_t kFlagLoadData = 62;
constexpr int32_t kSlotNames = 65;
constexpr int32_t kSlotTables = 66;
constexpr int32_t kSlotTableFlags = 67;

int32_t roundUp8(int32_t n) { return (n + 7) / 8 * 8; }

bool sameFold(const char* a, int32_t an, const char* b, int32_t bn) {
    if (an != bn) return false;
    for (int32_t i = 0; i < an; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int32_t stripped(const char* p, int32_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n;
}

bool isPrice(const RGRDStr* s) { return s->taskKind == TWV_TASK_PRICE; }
bool isStressLike(const RGRDStr* s) { return s->taskKind == TWV_TASK_STRESS || s->taskKind == TWV_TASK_DISTRIBUTE; }

/* Whether the description's objects are keyed by counterparty: its market data's key column. */
bool cptyKeyed(const ScenCfDesc* d) {
    const char* id = d->source.extraText != nullptr ? d->source.extraText : "";
    const int32_t n = stripped(id, static_cast<int32_t>(std::strlen(id)));
    return sameFold(id, n, "COUNTERPARTYID", 14) || sameFold(id, n, "CPTYID", 6);
}

/* The stripped length of a specification's name. */
int32_t specNameLength(const ScenCfDesc* d) { return stripped(d->name, static_cast<int32_t>(strnlen(d->name, 32))); }

/* Text items of list slot k: the i-th packed NUL-terminated text, or null. */
const char* listText(const QovpStmtNode* node, int32_t k, int32_t i) {
    const QovpSlot* s = qovp_node_slot(node, k);
    if (s == nullptr || s->mark == 0 || s->kind != QOVP_SLOT_TEXTLIST || i >= s->v.count) return nullptr;
    const char* p = static_cast<const char*>(s->ptr);
    for (int32_t j = 0; j < i; ++j) p += std::strlen(p) + 1;
    return p;
}

double listNumber(const QovpStmtNode* node, int32_t k, int32_t i) {
    const QovpSlot* s = qovp_node_slot(node, k);
    if (s == nullptr || s->mark == 0 || s->kind != QOVP_SLOT_NUMLIST || i >= s->v.count) return -1;
    return static_cast<const double*>(s->ptr)[i];
}

/* Upper-cased, blank-padded copy of n bytes into width bytes. */
void padUpper(char* out, int32_t width, const char* in, int32_t n) {
    std::memset(out, ' ', static_cast<size_t>(width));
    for (int32_t i = 0; i < n && i < width; ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(in[i])));
}

void* statePool(RGRDStr* state, ScenCfState* s, int64_t bytes) {
    void* p = s->pool->alloc(s->pool, static_cast<size_t>(bytes > 0 ? bytes : 1), QOV_ALLOC_ZERO);
    if (p == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    return p;
}

const char* listWord(const ScenCfObjReader* r) { return r->objKind == SCENCF_OBJ_CASHFLOW ? "LEGLIST" : "VALLIST"; }
const char* kindWord472(const ScenCfDesc* d) { return d->kind == 50 ? "VALUEDATA" : "SCENARIOCF"; }

struct ColumnSpec {
    const char* names[2];
    bool numeric;
    int32_t widthCap;   /* 0: the column's width */
};
constexpr ColumnSpec kColumns[SCENCF_COL_COUNT] = {
    {{"InstID", nullptr}, false, 0},
    {{"AnalysisName", nullptr}, false, 32},
    {{"scenario_name", nullptr}, false, 32},
    {{"scenario_version", nullptr}, false, 0},
    {{"horizon", nullptr}, true, 0},
    {{"date", nullptr}, true, 0},
    {{"SimulationReplication", nullptr}, true, 0},
    {{"SimulationTime", nullptr}, true, 0},
    {{"ValType", nullptr}, false, 32},
    {{"ValDate", nullptr}, true, 0},
    {{"ValAmount", nullptr}, true, 0},
};

/* The column's number in the table, 0 when absent. */
int32_t findColumn(XoTable* t, const char* name) {
    int32_t varnum = 0;
    if (xvfind(t, name, static_cast<int32_t>(std::strlen(name)), &varnum, 0) != XO_OK) return 0;
    return varnum;
}

[[noreturn]] void missingColumn(RGRDStr* state, const ScenCfObjReader* r, const char* column) {
    xpmlog(kGroup, 3028, "%s %s %s %.32s", scenCfKindWord(r), r->libref, r->member, r->spec->name);
    xpmlog(kGroup, 475, "%s %s", scenCfKindWord(r), column);
    HandleXexit(state, TWV_RC_IO, 0);
}

/* A value-type node with the next id, or the resident node of the same name (note 2516 then). */
ScencfKeyNode* addValType(RGRDStr* state, ScenCfObjReader* r, const char* name, int32_t n, bool reportRepeat) {
    ScenCfState* s = TwvScenCfState(state);
    auto* node = static_cast<ScencfKeyNode*>(statePool(state, s, static_cast<int64_t>(scencfKeyNodeSize(r->valTypeWidth))));
    char key[32];
    padUpper(key, r->valTypeWidth, name, n);
    scencfKeyInit(node, SCENCF_KEY_EXACT, nullptr, key, r->valTypeWidth);
    auto* in = static_cast<ScencfKeyNode*>(s->avl->insert(r->valTypes, node));
    if (in == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    if (in != node) {
        s->pool->free(s->pool, node);
        if (reportRepeat) xpmlog(kGroup, 2516, "%.*s %s %s %.32s", n, name, listWord(r), kindWord472(r->spec), r->spec->name);
        return in;
    }
    node->keyId = r->valTypeCount++;
    if (r->valTypeLast != nullptr) r->valTypeLast->next = node;
    else r->valTypeFirst = node;
    r->valTypeLast = node;
    return node;
}

/* The value-type tree, the value types the description names and the lookup of both set-ups. */
void setupCommon(RGRDStr* state, ScenCfObjReader* r) {
    ScenCfState* s = TwvScenCfState(state);
    setupScenCfXV(state, r);
    r->valTypes = scencfCreateKeyTree(s->avl, L"ScencfValTypeLookup");
    if (r->valTypes == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    for (int32_t i = 0; i < r->spec->nameCount; ++i) {
        const char* name = r->spec->names[i] != nullptr ? r->spec->names[i] : "";
        const int32_t n = stripped(name, static_cast<int32_t>(std::strlen(name)));
        if (n > r->valTypeWidth) {
            xpmlog(kGroup, 2515, "%s %s %s %s %.32s %.*s", kindWord472(r->spec), r->libref, r->member, listWord(r),
                   r->spec->name, n, name);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        addValType(state, r, name, n, true);
    }
    if (r->hasScen || r->horizonKind != SCEN_HORIZ_NONE) {
        r->lookup = CreateScenHorizLookup(nullptr, r->hasScen ? r->scenWidth : 0, r->horizonKind);
        if (r->lookup == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    int64_t rows = 0;
    if (xoinfo(r->table, XO_INFO_NOBS, &rows) != XO_OK || rows < 0) {
        /* the host does not know it: one pass counts the rows */
        rows = 0;
        xbyrwnd(r->table, 0);
        while (xybyget(r->table) == XO_OK) ++rows;
        xbyrwnd(r->table, 0);
    }
    r->rowCount = rows;
    if (state->debugFlag) xpmlog(kGroup, 597, "%lld", static_cast<long long>(rows));
}

/* The entry's lookup tail (after the name, at the next 8-byte boundary). */
ScenEntryTail* tailOf(const ScenCfObjReader* r, ScenCfScenario* e) {
    return reinterpret_cast<ScenEntryTail*>(reinterpret_cast<char*>(e) + roundUp8(r->scenWidth));
}
ScenCfScenario*& nextOf(const ScenCfObjReader* r, ScenCfScenario* e) {
    return *reinterpret_cast<ScenCfScenario**>(reinterpret_cast<char*>(tailOf(r, e)) + sizeof(ScenEntryTail));
}

}  // namespace

const char* scenCfKindWord(const ScenCfObjReader* r) {
    return r->objKind == SCENCF_OBJ_VALUEDATA ? "VALUEDATA" : "SCENARIO_CF";
}

ScenCfState* TwvScenCfStateMake(RGRDStr* state) {
    if (state->scenCf == nullptr) state->scenCf = poolBytes(state, sizeof(ScenCfState));
    return TwvScenCfState(state);
}

int32_t TwvScenCfSpecs(const RGRDStr* state, ScenCfDesc** out) {
    *out = nullptr;
    auto f = twvenv::entry<int32_t (*)(void**, ScenCfDesc**)>(state, SCEN_SLOT_SCENCF);
    if (f == nullptr) return 0;
    const int32_t n = f(twvenv::inst(state), out);
    return *out != nullptr && n > 0 ? n : 0;
}

bool TwvScenCfObjectsToSend(const RGRDStr* state) {
    if (state->taskKind == TWV_TASK_STRESS) {
        const ScenCfState* s = TwvScenCfState(state);
        if (s == nullptr || s->loadData == 0) return false;
    }
    ScenCfDesc* d = nullptr;
    return TwvScenCfSpecs(state, &d) > 0;
}

void HandleLoadDataParms(RGRDStr* state, QovpStmtNode* node) {
    ScenCfState* s = TwvScenCfStateMake(state);
    if (!twvFlag(node, kFlagLoadData)) {
        s->loadData = 0;
        return;
    }
    s->loadData = 1;
    const int32_t n = twvSlotListCount(node, kSlotNames);
    s->nameCount = 0;
    s->tableCount = 0;
    if (n <= 0) return;
    ScenCfDesc* specs = nullptr;
    const int32_t specCount = TwvScenCfSpecs(state, &specs);
    auto* names = static_cast<char(*)[33]>(state->procPool->alloc(state->procPool, static_cast<size_t>(n) * 33, QOV_ALLOC_ZERO));
    auto* flags = static_cast<int32_t*>(state->procPool->alloc(state->procPool, static_cast<size_t>(n) * 4, QOV_ALLOC_ZERO));
    if (names == nullptr || flags == nullptr) {
        xpmlog(kGroup, 2523, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    int32_t tables = 0;
    for (int32_t i = 0; i < n; ++i) {
        const char* name = listText(node, kSlotNames, i);
        const int32_t len = name != nullptr ? static_cast<int32_t>(strnlen(name, 32)) : 0;
        bool known = false;
        for (int32_t k = 0; k < specCount && !known; ++k) known = sameFold(name, len, specs[k].name, specNameLength(&specs[k]));
        if (!known) {
            xpmlog(kGroup, 2526, "%.*s", len, name != nullptr ? name : "");
            HandleXexit(state, TWV_RC_IO, 0);
        }
        std::memcpy(names[i], name, static_cast<size_t>(len));
        flags[i] = listNumber(node, kSlotTableFlags, i) == 1 ? 1 : -1;
        if (flags[i] == 1) ++tables;
    }
    auto* tableNames = static_cast<char(*)[42]>(state->procPool->alloc(state->procPool, static_cast<size_t>(tables > 0 ? tables : 1) * 42, QOV_ALLOC_ZERO));
    if (tableNames == nullptr) {
        xpmlog(kGroup, 2523, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    /* a name longer than a table name can be is kept long enough to be refused when it is opened */
    for (int32_t i = 0; i < tables; ++i) {
        const char* t = listText(node, kSlotTables, i);
        if (t != nullptr) std::snprintf(tableNames[i], 42, "%s", t);
        if (t != nullptr && std::strlen(t) > 41) tableNames[i][41] = '\1';
    }
    s->names = names;
    s->tableFlags = flags;
    s->tableNames = tableNames;
    s->nameCount = n;
    s->tableCount = tables;
}

int32_t openScenCf(RGRDStr* state, ScenCfDesc* spec, XoTable** out, char* libref, char* member) {
    ScenCfState* s = TwvScenCfState(state);
    *out = nullptr;
    const char* lib = spec->source.libraryName != nullptr ? spec->source.libraryName : "";
    const char* mem = spec->source.memberName != nullptr ? spec->source.memberName : "";
    char libBuf[9] = {}, memBuf[33] = {};
    if (state->taskKind == TWV_TASK_STRESS && s->nameCount > 0) {
        const int32_t len = specNameLength(spec);
        int32_t listed = -1, before = 0;
        for (int32_t i = 0; i < s->nameCount && listed < 0; ++i) {
            if (sameFold(s->names[i], static_cast<int32_t>(strnlen(s->names[i], 32)), spec->name, len)) listed = i;
            else if (s->tableFlags[i] == 1) ++before;
        }
        if (listed < 0) return 1;
        if (s->tableFlags[listed] == 1) {
            const char* name = s->tableNames[before];
            const int32_t nl = static_cast<int32_t>(strnlen(name, 42));
            const char* dot = static_cast<const char*>(std::memchr(name, '.', static_cast<size_t>(nl)));
            const int32_t libLen = dot != nullptr ? static_cast<int32_t>(dot - name) : 0;
            const int32_t memLen = dot != nullptr ? nl - libLen - 1 : nl;
            int32_t bad = 0;
            if (nl > 41) bad = 757;
            else if (libLen > 8) bad = 2524;
            else if (memLen > 32) bad = 756;
            if (bad != 0) {
                if (bad == 757) xpmlog(kGroup, 757, "%d", nl);
                else xpmlog(kGroup, bad, nullptr);
                xpmlog(kGroup, 2525, "%.41s", name);
                HandleXexit(state, TWV_RC_INVALID, 0);
            }
            std::memcpy(libBuf, name, static_cast<size_t>(libLen));
            std::memcpy(memBuf, dot != nullptr ? dot + 1 : name, static_cast<size_t>(memLen));
            lib = libBuf;
            mem = memBuf;
        }
    }
    std::snprintf(libref, 9, "%s", lib);
    std::snprintf(member, 33, "%s", mem);
    if (state->debugFlag) xpmlog(kGroup, 596, "%s %s", libref, member);
    const char* path = spec->source.libraryPath;
    if (TwvOpenDataSet(libref, member, out, path != nullptr && *path != '\0' ? path : nullptr) != 0 || *out == nullptr) {
        xpmlog(kGroup, 472, "%s %s %s", *libref != '\0' ? libref : "WORK", member, kindWord472(spec));
        *out = nullptr;
        return 1;
    }
    return 0;
}

void setupScenCfXV(RGRDStr* state, ScenCfObjReader* r) {
    XoTable* t = r->table;
    int32_t varnums[SCENCF_COL_COUNT] = {};
    for (int32_t c = 0; c < SCENCF_COL_COUNT; ++c) {
        r->offsets[c] = -1;
        r->widths[c] = 0;
        if (c == SCENCF_COL_KEY && r->keyKind == SCENCF_KEY_CPTY) {
            varnums[c] = findColumn(t, "CptyId");
            if (varnums[c] == 0) varnums[c] = findColumn(t, "CounterpartyId");
        } else {
            varnums[c] = findColumn(t, kColumns[c].names[0]);
        }
    }
    const bool stressLike = isStressLike(state);
    auto drop = [&](int32_t c) { varnums[c] = 0; };
    if (varnums[SCENCF_COL_KEY] == 0) missingColumn(state, r, r->keyKind == SCENCF_KEY_CPTY ? "CounterpartyId" : "InstID");
    if (varnums[SCENCF_COL_VALTYPE] == 0) missingColumn(state, r, "ValType");
    if (varnums[SCENCF_COL_AMOUNT] == 0) missingColumn(state, r, "ValAmount");
    if (r->objKind == SCENCF_OBJ_CASHFLOW && varnums[SCENCF_COL_VALDATE] == 0) missingColumn(state, r, "ValDate");
    if (r->objKind == SCENCF_OBJ_VALUEDATA) drop(SCENCF_COL_VALDATE);
    if (varnums[SCENCF_COL_SCENARIO] != 0 && isPrice(state)) {
        xpmlog(kGroup, 2508, nullptr);
        drop(SCENCF_COL_SCENARIO);
    }
    if (varnums[SCENCF_COL_SCENARIO] != 0 && varnums[SCENCF_COL_VERSION] != 0) xpmlog(kGroup, 2500, nullptr);
    drop(SCENCF_COL_VERSION);
    for (int32_t c : {SCENCF_COL_HORIZON, SCENCF_COL_DATE}) {
        if (varnums[c] != 0 && !stressLike) {
            xpmlog(kGroup, 2527, "%s", kColumns[c].names[0]);
            drop(c);
        }
    }
    const auto clash = [&](int32_t a, int32_t b) {
        if (varnums[a] != 0 && varnums[b] != 0) {
            xpmlog(kGroup, 3028, "%s %s %s %.32s", scenCfKindWord(r), r->libref, r->member, r->spec->name);
            xpmlog(kGroup, 3025, "%s %s", kColumns[a].names[0], kColumns[b].names[0]);
            HandleXexit(state, TWV_RC_IO, 0);
        }
    };
    clash(SCENCF_COL_HORIZON, SCENCF_COL_DATE);
    clash(SCENCF_COL_SCENARIO, SCENCF_COL_REPLICATION);
    clash(SCENCF_COL_SCENARIO, SCENCF_COL_TIME);
    if ((varnums[SCENCF_COL_REPLICATION] != 0) != (varnums[SCENCF_COL_TIME] != 0)) {
        const int32_t lone = varnums[SCENCF_COL_REPLICATION] != 0 ? SCENCF_COL_REPLICATION : SCENCF_COL_TIME;
        xpmlog(kGroup, 3031, "%s", kColumns[lone].names[0]);
        drop(lone);
    }
    if (stressLike && varnums[SCENCF_COL_ANALYSIS] != 0 && varnums[SCENCF_COL_SCENARIO] == 0) {
        xpmlog(kGroup, 3032, nullptr);
        xpmlog(kGroup, 2509, nullptr);
    }
    XoVarList* l = nullptr;
    if (xvgeti(t, SCENCF_COL_COUNT, &l) != XO_OK) HandleXexit(state, TWV_RC_RESOURCE, 0);
    int32_t at = 0;
    for (int32_t c = 0; c < SCENCF_COL_COUNT; ++c) {
        if (varnums[c] == 0) continue;
        XoVarDesc d{};
        if (xvname(t, varnums[c], &d) != XO_OK) HandleXexit(state, TWV_RC_IO, 0);
        const bool numeric = d.type == XO_NUMERIC;
        if (numeric != kColumns[c].numeric) {
            xpmlog(kGroup, 3028, "%s %s %s %.32s", scenCfKindWord(r), r->libref, r->member, r->spec->name);
            xpmlog(kGroup, kColumns[c].numeric ? 474 : 473, "%.*s", d.nameLen, d.name);
            xvgett(l);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        int32_t width = numeric ? 8 : d.length;
        if (!numeric && kColumns[c].widthCap > 0 && width > kColumns[c].widthCap) {
            xpmlog(kGroup, 476, "%.*s %d %d", d.nameLen, d.name, width, kColumns[c].widthCap);
            width = kColumns[c].widthCap;
        }
        if (xvgetd(l, varnums[c], at, nullptr, width, numeric ? 8 : 0, 0, 0) != XO_OK) {
            xvgett(l);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
        r->offsets[c] = at;
        r->widths[c] = width;
        at += numeric ? 8 : roundUp8(width);
    }
    if (xvgete(l) != XO_OK || xvsele(t) != XO_OK) {
        xvgett(l);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    r->binding = l;
    r->rowBytes = at;
    ScenCfState* s = TwvScenCfState(state);
    r->row = static_cast<uint8_t*>(statePool(state, s, at));
    r->ahead = static_cast<uint8_t*>(statePool(state, s, at));
    r->keyWidth = r->widths[SCENCF_COL_KEY];
    r->scenWidth = r->widths[SCENCF_COL_SCENARIO];
    r->valTypeWidth = r->widths[SCENCF_COL_VALTYPE];
    r->hasScen = r->offsets[SCENCF_COL_SCENARIO] >= 0;
    r->hasRep = r->offsets[SCENCF_COL_REPLICATION] >= 0;
    r->hasTime = r->offsets[SCENCF_COL_TIME] >= 0;
    r->horizonKind = r->offsets[SCENCF_COL_HORIZON] >= 0 ? SCEN_HORIZ_NUMBER
                     : r->offsets[SCENCF_COL_DATE] >= 0  ? SCEN_HORIZ_DATE
                                                         : SCEN_HORIZ_NONE;
}

const char* scenCfText(const ScenCfObjReader* r, const uint8_t* row, int32_t c, int32_t* length) {
    if (r->offsets[c] < 0) {
        *length = 0;
        return "";
    }
    const char* p = reinterpret_cast<const char*>(row + r->offsets[c]);
    *length = stripped(p, r->widths[c]);
    return p;
}

double scenCfNumber(const ScenCfObjReader* r, const uint8_t* row, int32_t c) {
    double v = std::nan("");
    if (r->offsets[c] >= 0) std::memcpy(&v, row + r->offsets[c], 8);
    return v;
}

int32_t scenCfRowHorizon(const ScenCfObjReader* r, const uint8_t* row, int32_t* number, double* date) {
    *number = 0;
    *date = 0;
    if (r->horizonKind == SCEN_HORIZ_NONE) return 1;
    const double v = scenCfNumber(r, row, r->horizonKind == SCEN_HORIZ_NUMBER ? SCENCF_COL_HORIZON : SCENCF_COL_DATE);
    if (std::isnan(v)) return 1;
    *number = static_cast<int32_t>(v);
    *date = v;
    return 0;
}

int32_t scenCfAddValType(RGRDStr* state, ScenCfObjReader* r, const uint8_t* row) {
    int32_t n = 0;
    const char* v = scenCfText(r, row, SCENCF_COL_VALTYPE, &n);
    if (n == 0) return 0;
    addValType(state, r, v, n, false);
    return 0;
}

void scenCfReport(ScenCfObjReader* r, int64_t rowNumber, int32_t number, const char* fmt, ...) {
    if (!r->active) return;
    ++r->problems;
    if (r->problems > 6) return;
    if (r->problems == 6) {
        xpmlog(kGroup, 2071, nullptr);
        return;
    }
    xpmlog(kGroup, 2069, "%lld", static_cast<long long>(rowNumber));
    char args[256] = {};
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(args, sizeof args, fmt, ap);
        va_end(ap);
    }
    xpmlog(kGroup, number, fmt != nullptr ? "%s" : nullptr, args);
}

int32_t UpdateScenHorizLkup(RGRDStr* state, ScenCfObjReader* r) {
    ScenCfState* s = TwvScenCfState(state);
    const uint8_t* row = r->row;
    int32_t scenario = 0;
    ScenCfScenario* entry = nullptr;
    int32_t n = 0;
    const char* name = scenCfText(r, row, SCENCF_COL_SCENARIO, &n);
    if (r->hasScen && n > 0) {
        ScenCfScenario* e = r->spareScen;
        const int64_t bytes = roundUp8(r->scenWidth) + static_cast<int64_t>(sizeof(ScenEntryTail)) + 8;
        if (e == nullptr) e = static_cast<ScenCfScenario*>(statePool(state, s, bytes));
        else std::memset(e, 0, static_cast<size_t>(bytes));
        std::memset(e, ' ', static_cast<size_t>(r->scenWidth));
        std::memcpy(e, name, static_cast<size_t>(n));
        auto* in = static_cast<ScenCfScenario*>(AddScenToLookup(r->lookup, e));
        if (in == nullptr) return 1;
        if (in == e) {
            r->spareScen = nullptr;
            if (r->scenLast != nullptr) nextOf(r, r->scenLast) = e;
            else r->scenFirst = e;
            r->scenLast = e;
            ++r->scenCount;
        } else {
            r->spareScen = e;
        }
        entry = in;
        scenario = tailOf(r, in)->scenarioIndex;
    }
    if (r->horizonKind == SCEN_HORIZ_NONE) return 0;
    int32_t number = 0;
    double date = 0;
    const auto bad = [&](int32_t note) {
        xpmlog(kGroup, 3028, "%s %s %s %.32s", scenCfKindWord(r), r->libref, r->member, r->spec->name);
        xpmlog(kGroup, note, nullptr);
        return 1;
    };
    if (scenCfRowHorizon(r, row, &number, &date) != 0) return entry != nullptr ? bad(2529) : 0;
    if (entry == nullptr && r->hasScen) return bad(2530);
    if (r->horizonKind == SCEN_HORIZ_NUMBER && number < 0) return bad(2528);
    const int32_t rc = AddScenHorizonToLookup(r->lookup, scenario, number, date);
    if (rc == -2) return 1;
    if (rc == 0) {
        ++r->pairCount;
        if (entry != nullptr) ++tailOf(r, entry)->horizonCount;
    }
    return 0;
}

int32_t scenCfTotalStates(RGRDStr* state, const ScenCfObjReader* r) {
    if (isPrice(state)) {
        if (!r->hasRep) return 1;
        const int32_t h = state->queryResults.horizons.count;
        const int32_t reps = state->runInfo.numReplications > 0 ? state->runInfo.numReplications : 0;
        return (h > 1 ? h : 1) * reps + 1;
    }
    if (isStressLike(state) || state->taskKind == TWV_TASK_STRESS) {
        return r->horizonKind != SCEN_HORIZ_NONE ? r->pairCount + 1 : r->scenCount + 1;
    }
    xpmlog(kGroup, 2533, "%s", "setTotalNumStates");
    return -1;
}

void setupSeqAccessScenCfRead(RGRDStr* state, ScenCfObjReader* r) {
    setupCommon(state, r);
    r->dblsPerRow = 2 + (r->objKind == SCENCF_OBJ_CASHFLOW ? 1 : 0) + (r->horizonKind != SCEN_HORIZ_NONE ? 1 : 0) +
                    (r->hasScen && !isPrice(state) ? 1 : 0) + (isPrice(state) && r->hasRep ? 1 : 0);
    r->block = static_cast<double*>(statePool(state, TwvScenCfState(state), 8 * r->dblsPerRow));
    r->blockCap = 1;
    r->keyCount = -1;
    r->nextRow = 1;
}

void setupRandomAccessScenCfRead(RGRDStr* state, ScenCfObjReader* r) {
    ScenCfState* s = TwvScenCfState(state);
    setupCommon(state, r);
    r->keys = scencfCreateKeyTree(s->avl, L"ScencfPosLookup");
    if (r->keys == nullptr) {
        xpmlog(kGroup, 2533, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    const int32_t kind = r->spec->caseRule == SCENCF_KEY_EXACT ? SCENCF_KEY_EXACT : 73;
    char analysis[2][32] = {};
    int32_t analysisLen[2] = {-1, -1};
    ScencfKeyNode* current = nullptr;   /* the key of the run of rows being counted, null when not counted */
    bool started = false;
    std::vector<char> lastKey(static_cast<size_t>(r->keyWidth > 0 ? r->keyWidth : 1));
    xbyrwnd(r->table, 0);
    int64_t rowNumber = 0;
    for (XoStatus st = xybyget(r->table); st == XO_OK; st = xybyget(r->table)) {
        ++rowNumber;
        if (xyvget(r->binding, r->row) != XO_OK) HandleXexit(state, TWV_RC_IO, 0);
        int32_t an = 0;
        const char* a = scenCfText(r, r->row, SCENCF_COL_ANALYSIS, &an);
        if (isPrice(state) && r->offsets[SCENCF_COL_ANALYSIS] >= 0) {
            const double rep = scenCfNumber(r, r->row, SCENCF_COL_REPLICATION);
            const int32_t cls = !std::isnan(rep) && rep != 0 ? 1 : 0;
            if (analysisLen[cls] < 0) {
                analysisLen[cls] = an;
                std::memcpy(analysis[cls], a, static_cast<size_t>(an));
            } else if (analysisLen[cls] != an || std::memcmp(analysis[cls], a, static_cast<size_t>(an)) != 0) {
                ++r->problems;
                if (r->problems <= 5) {
                    xpmlog(kGroup, 2507, "%lld", static_cast<long long>(rowNumber));
                    xpmlog(kGroup, cls == 1 ? 2505 : 2506, "%.*s", an, a);
                } else if (r->problems == 6) {
                    xpmlog(kGroup, 2071, nullptr);
                }
            }
        }
        const char* key = reinterpret_cast<const char*>(r->row + r->offsets[SCENCF_COL_KEY]);
        bool same = started;
        if (started) {
            same = kind == SCENCF_KEY_EXACT ? std::memcmp(key, lastKey.data(), lastKey.size()) == 0
                                            : sameFold(key, r->keyWidth, lastKey.data(), r->keyWidth);
        }
        if (!same) {
            started = true;
            std::memcpy(lastKey.data(), key, lastKey.size());
            auto* node = static_cast<ScencfKeyNode*>(statePool(state, s, static_cast<int64_t>(scencfKeyNodeSize(r->keyWidth))));
            scencfKeyInit(node, kind, nullptr, key, r->keyWidth);
            node->firstRow = rowNumber;
            auto* in = static_cast<ScencfKeyNode*>(s->avl->insert(r->keys, node));
            if (in == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
            if (in != node) {
                s->pool->free(s->pool, node);
                ++r->problems;
                if (r->problems <= 5) xpmlog(kGroup, 2059, "%.*s", stripped(key, r->keyWidth), key);
                else if (r->problems == 6) xpmlog(kGroup, 2071, nullptr);
                current = nullptr;
            } else {
                ++r->keyCount;
                current = node;
            }
        }
        if (current != nullptr) {
            ++current->rowCount;
            if (current->rowCount > r->maxKeyRows) r->maxKeyRows = current->rowCount;
        }
        if (r->spec->nameCount == 0) scenCfAddValType(state, r, r->row);
        int32_t failed = 0;
        if (r->hasScen) {
            failed = UpdateScenHorizLkup(state, r);
        } else if (r->horizonKind != SCEN_HORIZ_NONE) {
            int32_t number = 0;
            double date = 0;
            if (scenCfRowHorizon(r, r->row, &number, &date) == 0) {
                if (r->horizonKind == SCEN_HORIZ_NUMBER && number < 0) {
                    xpmlog(kGroup, 3028, "%s %s %s %.32s", scenCfKindWord(r), r->libref, r->member, r->spec->name);
                    xpmlog(kGroup, 2528, nullptr);
                    failed = 1;
                } else {
                    const int32_t rc = AddScenHorizonToLookup(r->lookup, 0, number, date);
                    if (rc == -2) failed = 1;
                    if (rc == 0) ++r->pairCount;
                }
            }
        }
        if (failed != 0) HandleXexit(state, TWV_RC_IO, 0);
    }
    if (r->horizonKind != SCEN_HORIZ_NONE) SetScenHorizonStateIndexes(r->lookup);
    r->totalStates = scenCfTotalStates(state, r);
    if (r->totalStates < 0) HandleXexit(state, TWV_RC_IO, 0);
    if (state->debugFlag) {
        if (isPrice(state)) xpslog("DEBUG:[setTotalNumStates][task:PRICE][totalNumStates:%d]", r->totalStates);
        else xpslog("DEBUG:[setTotalNumStates][task:%d][totalNumStates:%d]", state->taskKind, r->totalStates);
    }
    if (r->maxKeyRows > 0) {
        r->stateOffsets = static_cast<int32_t*>(statePool(state, s, 4 * int64_t{r->totalStates}));
        r->stateCounts = static_cast<int32_t*>(statePool(state, s, 4 * int64_t{r->totalStates}));
        r->ids = static_cast<int32_t*>(statePool(state, s, 4 * int64_t{r->maxKeyRows}));
        r->rowStates = static_cast<int32_t*>(statePool(state, s, 4 * int64_t{r->maxKeyRows}));
        r->rowIds = static_cast<int32_t*>(statePool(state, s, 4 * int64_t{r->maxKeyRows}));
        r->values = static_cast<double*>(statePool(state, s, 8 * int64_t{r->maxKeyRows} * (r->objKind == SCENCF_OBJ_CASHFLOW ? 2 : 1)));
    }
}

void TwvSetupScenCfObjInfo(RGRDStr* state) {
    if (state->taskKind == TWV_TASK_STRESS) {
        const ScenCfState* s = TwvScenCfState(state);
        if (s == nullptr || s->loadData == 0) return;
    }
    ScenCfDesc* specs = nullptr;
    const int32_t n = TwvScenCfSpecs(state, &specs);
    if (n == 0) return;
    ScenCfState* s = TwvScenCfStateMake(state);
    if (s->readers != nullptr) return;   /* prepared once per run */
    if (s->pool == nullptr) {
        QOVHandle* h = Exported_QOVHandle;
        QOVPoolParams pp{};
        pp.flags = 1;
        s->pool = h != nullptr ? h->qovPoolCreate(h, &pp, L"ScenCfPool", nullptr) : nullptr;
        if (s->pool == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    if (s->avl == nullptr) {
        QOVHandle* h = Exported_QOVHandle;
        s->avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
        if (s->avl == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    s->readers = static_cast<ScenCfObjReader*>(statePool(state, s, static_cast<int64_t>(sizeof(ScenCfObjReader)) * n));
    s->count = s->cptyCount = s->posCount = 0;
    for (int32_t pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < n; ++i) {
            ScenCfDesc* d = &specs[i];
            if (cptyKeyed(d) != (pass == 0)) continue;
            if (d->kind == 49) {
                xpmlog(kGroup, 2501, "%.32s", d->name);
                continue;
            }
            ScenCfObjReader* r = &s->readers[s->count];
            XoTable* t = nullptr;
            if (openScenCf(state, d, &t, r->libref, r->member) != 0) continue;
            r->table = t;
            r->spec = d;
            r->active = 1;
            r->objKind = d->kind == 50 ? SCENCF_OBJ_VALUEDATA : SCENCF_OBJ_CASHFLOW;
            r->keyKind = pass == 0 ? SCENCF_KEY_CPTY : SCENCF_KEY_POSITION;
            r->random = pass == 1 && isPrice(state) ? 1 : 0;
            ++s->count;
            if (r->random) setupRandomAccessScenCfRead(state, r);
            else setupSeqAccessScenCfRead(state, r);
            if (pass == 0) ++s->cptyCount;
            else ++s->posCount;
        }
        const char* step = pass == 0 ? "Created_ScenCf_ValueData_Iter_Cptys" : "Created_ScenCf_ValueData_Iter_Positions";
        TwvDebugTimingMessage(state, step, static_cast<int32_t>(std::strlen(step)));
    }
}
