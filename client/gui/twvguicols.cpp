/*
** The GUI's position columns: the query instrument variables it reads and
** chooses, the portfolio columns it chooses by index or by name, and the
** column names it is offered, quadratic risk-factor columns expanded.
*/
#include <cstdio>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/grid/twvcolinfo.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvposstate.h"
#include "client/query/twvquery.h"
#include "methods/qovrskutil.h"
#include "twvgui.h"
#include "twvguiquery.h"

namespace {

constexpr uint32_t kQuadraticFlag = 0x200000u;
constexpr int32_t kMaxColumnName = 32;
constexpr char kQuads1[] = "_TWV_QUADS_1_";
constexpr char kQuads2[] = "_TWV_QUADS_2_";
constexpr char kRfNamePrefix[] = "_RFNAME_";

const TwvPosVarSet& posList(RGRDStr* state, int32_t type) {
    return type == 0 ? state->gridClient.positions.pos : state->gridClient.positions.quad;
}

/* The list index-based column commands address: the quadratic one when the run's positions are. */
const TwvPosVarSet& indexList(RGRDStr* state) {
    return posList(state, (state->options.modeFlags & kQuadraticFlag) != 0 ? 1 : 0);
}

int32_t nameLength(const NameInfo& v) { return static_cast<int32_t>(strnlen(v.name, kMaxColumnName)); }

/* The loader's variable of that name, or null. */
const RfVarSpec* loaderVar(RGRDStr* state, const char* name, int32_t len) {
    if (state->riskEnv == nullptr) return nullptr;
    auto** inst = static_cast<void**>(state->riskEnv);
    auto find = reinterpret_cast<RfVarSpec* (*)(void**, const char*, int32_t)>(inst[RSKU_FINDVAR]);
    return find != nullptr ? find(inst, name, len) : nullptr;
}

/*
** The column list of the portfolio selection made the run's column set:
** the global columns, their two list indexes, and the selected global
** indexes (none: every column). 0, or TWV_GUI_NO_MEMORY.
*/
int32_t keepSelection(RGRDStr* state, int32_t n, const int32_t* global) {
    TwvInitGlbCols(state);
    const TwvGlobalColumns& g = state->gridClient.columns.global;
    TwvQuerySession& q = state->querySession;
    QOVPool* p = state->procPool;
    if (q.portColumns == nullptr) {
        q.portColumns = static_cast<TwvPortColumnSet*>(p->alloc(p, sizeof(TwvPortColumnSet), QOV_ALLOC_ZERO));
        if (q.portColumns == nullptr) return TWV_GUI_NO_MEMORY;
    }
    TwvPortColumnSet& c = *q.portColumns;
    c.count = g.count;
    c.firstIndex = g.listIndex[0];
    c.secondIndex = g.listIndex[1];
    if (c.selected != nullptr) p->free(p, c.selected);
    c.selected = nullptr;
    c.selectedCount = n;
    if (n > 0) {
        c.selected = static_cast<int32_t*>(p->alloc(p, 4 * static_cast<uint64_t>(n), 0));
        if (c.selected == nullptr) return TWV_GUI_NO_MEMORY;
        std::memcpy(c.selected, global, 4 * static_cast<size_t>(n));
    }
    return 0;
}

/*
** The selection step of SETPORTCOLS and SETPORTCOLSTR: the names made
** global indexes (a name that is no column ends the procedure, 610 and
** 3000), the selection to the grid with no hierarchy.
*/
int32_t selectColumns(RGRDStr* state, int32_t n, const TwvColName* list) {
    TwvInitGlbCols(state);
    int32_t* global = nullptr;
    if (n >= 1) TwvGetGlbColIdxForColList(state, n, list, &global);
    const int32_t rc = keepSelection(state, n, global);
    if (rc != 0) return rc;
    TwvQuerySendPortCols(state);
    TwvSendNoHierarchyOption(state);
    return state->gridChannel != nullptr ? 0 : TWV_GUI_GRID_FAILED;
}

/*
** The variable-list reply: ack, then the count of entries not of the
** exclusion class and per entry its name, label, group and type code.
*/
int32_t sendVarList(RGRDStr* state, QovitcpSocket* s, int32_t count, const NameInfo* const* list, int32_t exclusion) {
    if (s != nullptr && twvGuiAck(s) != 0) return TWV_GUI_SOCKET_FAILED;
    int32_t m = 0;
    for (int32_t i = 0; i < count && list != nullptr; ++i)
        if (exclusion == -1 || list[i]->attr[3] != exclusion) ++m;
    if (s == nullptr) {
        xpslog("sendVarList: [nVars:%d]", m);
    } else if (twvGuiPutI32(s, m) != 0) {
        return TWV_GUI_SOCKET_FAILED;
    }
    for (int32_t i = 0; i < count && list != nullptr; ++i) {
        const NameInfo& v = *list[i];
        if (exclusion != -1 && v.attr[3] == exclusion) continue;
        const int32_t len = nameLength(v);
        const RfVarSpec* var = loaderVar(state, v.name, len);
        const char* label = var != nullptr && var->label != nullptr ? var->label : "";
        const auto labelLen = static_cast<int32_t>(var != nullptr && var->label != nullptr ? var->labelLen : 0);
        const char* group = var != nullptr && var->group != nullptr ? var->group : "";
        const int32_t type = v.kind == TWV_NAMEINFO_NUMERIC ? -1 : v.attr[0];
        if (s == nullptr) {
            xpslog("sendVarList: [name:%.*s]", len, v.name);
            continue;
        }
        twvGuiPutText(s, v.name, len); /* a failed name is noted and the label still goes */
        if (twvGuiPutText(s, label, labelLen) != 0 ||
            twvGuiPutText(s, group, static_cast<int32_t>(std::strlen(group))) != 0 || twvGuiPutI32(s, type) != 0)
            return TWV_GUI_SOCKET_FAILED;
    }
    return 0;
}

/* The risk-factor count of the quadratic columns: the UI defaults' count, else the largest _RFNAME_<n>. */
int32_t riskFactorColumns(RGRDStr* state, int32_t classVars) {
    const UIDefaults* ui = state->cubeDesc.uiDefaults;
    if (ui != nullptr && ui->rfColumnCount > 0) return ui->rfColumnCount;
    const TwvPosVarSet& quad = posList(state, 1);
    const auto prefix = static_cast<int32_t>(std::strlen(kRfNamePrefix));
    int32_t r = 0;
    for (int32_t i = classVars; i < quad.count; ++i) {
        const NameInfo& v = quad.info[i];
        if (std::strncmp(v.name, kRfNamePrefix, static_cast<size_t>(prefix)) != 0) continue;
        int32_t n = 0;
        for (int32_t k = prefix; k < nameLength(v) && v.name[k] >= '0' && v.name[k] <= '9' && n < 100000; ++k)
            n = n * 10 + (v.name[k] - '0');
        if (n > r) r = n;
    }
    return r;
}

int32_t putName(QovitcpSocket* s, const char* name) {
    if (s == nullptr) {
        xpslog("ProcessPortColStr: [PortCol Name:%.*s]", static_cast<int>(std::strlen(name)), name);
        return 0;
    }
    twvGuiPutText(s, name, static_cast<int32_t>(std::strlen(name)));
    return 0;
}

/* The quadratic risk-factor columns of R risk factors in form 1 (by kind) or 2 (by risk factor). */
void sendQuadColumns(QovitcpSocket* s, int32_t form, int32_t r) {
    char name[kMaxColumnName + 1];
    putName(s, "_RFNUM");
    putName(s, "_BASEVALUE");
    if (form == 1) {
        for (const char* f : {"_RFNAME_%i", "_RFVALUE_%i", "_DELTA_%i"})
            for (int32_t i = 1; i <= r; ++i) {
                std::snprintf(name, sizeof name, f, i);
                putName(s, name);
            }
        for (int32_t i = 1; i <= r; ++i)
            for (int32_t j = 1; j <= i; ++j) {
                std::snprintf(name, sizeof name, "_GAMMA_%i_%i", i, j);
                putName(s, name);
            }
    } else {
        for (int32_t i = 1; i <= r; ++i) {
            for (const char* f : {"_RFNAME_%i", "_RFVALUE_%i", "_DELTA_%i"}) {
                std::snprintf(name, sizeof name, f, i);
                putName(s, name);
            }
            for (int32_t j = 1; j <= i; ++j) {
                std::snprintf(name, sizeof name, "_GAMMA_%i_%i", i, j);
                putName(s, name);
            }
        }
    }
    putName(s, "_GAMMATYPE");
}

/* Which placeholder a default column is: 1, 2, or 0 for an ordinary name. */
int32_t placeholder(const TwvUIDfltName* n) {
    const auto len = static_cast<int32_t>(n->name != nullptr ? std::strlen(n->name) : 0);
    if (twvSameNameFold(n->name, len, kQuads1, static_cast<int32_t>(std::strlen(kQuads1)))) return 1;
    if (twvSameNameFold(n->name, len, kQuads2, static_cast<int32_t>(std::strlen(kQuads2)))) return 2;
    return 0;
}

/* GETPORTCOLSTR: the global columns, the class variables, the names by position type and the default columns. */
int32_t sendColumnNames(RGRDStr* state, QovitcpSocket* s) {
    TwvInitGlbCols(state);
    const TwvGlobalColumns& g = state->gridClient.columns.global;
    if (s == nullptr) xpslog("ProcessPortColsStr: processing %d vars.", g.count);
    const int32_t rc = sendVarList(state, s, g.count, g.info, -1);
    if (rc != 0) return rc;
    const int32_t classVars = state->classVars.keyCount;
    const TwvPosVarSet& pos = posList(state, 0);
    const int32_t shownClass = classVars < pos.count ? classVars : pos.count;
    if (s == nullptr) xpslog("ProcessPortColStr: [npClVars:%d]", shownClass);
    if (s != nullptr && twvGuiPutI32(s, shownClass) != 0) return TWV_GUI_SOCKET_FAILED;
    for (int32_t i = 0; i < shownClass; ++i) {
        if (s == nullptr) xpslog("ProcessPortColStr: [name:%.*s]", nameLength(pos.info[i]), pos.info[i].name);
        else twvGuiPutText(s, pos.info[i].name, nameLength(pos.info[i]));
    }
    int32_t types = 0;
    for (int32_t t = 0; t < 2; ++t) types += posList(state, t).count > classVars ? 1 : 0;
    if (s == nullptr) xpslog("ProcessPortColStr: [npostype:%d]", types);
    if (s != nullptr && twvGuiPutI32(s, types) != 0) return TWV_GUI_SOCKET_FAILED;
    int32_t r = 0;
    for (int32_t t = 0; t < 2; ++t) {
        const TwvPosVarSet& l = posList(state, t);
        if (l.count <= classVars) continue;
        const char* typeName = t == 0 ? "_POS_" : "_QUAD_";
        if (s == nullptr) {
            xpslog("ProcessPortColStr: [postype name:%.*s]", static_cast<int>(std::strlen(typeName)), typeName);
            xpslog("ProcessPortColStr: [num:%d]", l.count - classVars);
        } else if (twvGuiPutText(s, typeName, static_cast<int32_t>(std::strlen(typeName))) != 0 ||
                   twvGuiPutI16(s, 0) != 0 || twvGuiPutI32(s, l.count - classVars) != 0) {
            return TWV_GUI_SOCKET_FAILED;
        }
        for (int32_t i = classVars; i < l.count; ++i) {
            if (s == nullptr) xpslog("ProcessPortColStr: [name:%.*s]", nameLength(l.info[i]), l.info[i].name);
            else twvGuiPutText(s, l.info[i].name, nameLength(l.info[i]));
        }
        if (t == 1) r = riskFactorColumns(state, classVars);
    }
    const UIDefaults* ui = state->cubeDesc.uiDefaults;
    const TwvUIDfltName* cols = ui != nullptr ? ui->portColumns.first : nullptr;
    /* the last placeholder expands; every other one is dropped */
    const TwvUIDfltName* chosen = nullptr;
    for (const TwvUIDfltName* n = cols; r >= 1 && n != nullptr; n = n->next)
        if (placeholder(n) != 0) chosen = n;
    for (const TwvUIDfltName* n = cols; n != nullptr; n = n->next) {
        if (n == chosen) {
            sendQuadColumns(s, placeholder(n), r);
        } else if (placeholder(n) == 0 && n->name != nullptr) {
            putName(s, n->name);
        }
    }
    if (s == nullptr) {
        xpslog("ProcessPortColStr: [No more PortCols specified]");
        xpslog("ProcessPortColsStr: complete.");
        return 0;
    }
    return twvGuiPutI16(s, 0);
}

/* A global column of that kind (numeric or not), or null. */
const NameInfo* columnOf(RGRDStr* state, int32_t c, bool numeric) {
    const TwvGlobalColumns& g = state->gridClient.columns.global;
    if (g.info == nullptr || c < 0 || c >= g.count) return nullptr;
    return (g.info[c]->kind != 0) == numeric ? g.info[c] : nullptr;
}

/* The column-information request read from the GUI: the logical cube, the columns, the settings. */
struct ColInfoRequest {
    int32_t cube = 0, n = 0, textsOff = 0, value = 0, flag = 0;
    TwvColName* cols = nullptr;
    bool refused = false;
    bool ownTexts = false; /* the names' texts were read from the GUI */
};

void releaseRequest(RGRDStr* state, ColInfoRequest& q) {
    QOVPool* p = state->procPool;
    for (int32_t i = 0; q.ownTexts && q.cols != nullptr && i < q.n; ++i)
        if (q.cols[i].name != nullptr) p->free(p, const_cast<char*>(q.cols[i].name));
    if (q.cols != nullptr) p->free(p, q.cols);
    q.cols = nullptr;
}

/*
** The column list of n global-list indexes: entries naming the variables
** at those indexes of the list the index commands address (the quadratic
** one when the run's positions are). An index outside the list names
** nothing and marks the request refused. With n 0 or no indexes the list
** is left as it is. 0, or TWV_GUI_NO_MEMORY.
*/
int32_t getColNamesUsingIdx(RGRDStr* state, const int32_t* indexes, int32_t n, TwvColName** list, bool* refused) {
    if (n == 0 || indexes == nullptr) return 0;
    QOVPool* p = state->procPool;
    auto* cols = static_cast<TwvColName*>(p->alloc(p, sizeof(TwvColName) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (cols == nullptr) return TWV_GUI_NO_MEMORY;
    const TwvPosVarSet& l = indexList(state);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t v = indexes[i];
        /* an index outside the list names nothing: the request is refused */
        if (v < 0 || v >= l.count) {
            if (refused != nullptr) *refused = true;
            continue;
        }
        cols[i] = TwvColName{kMaxColumnName, nameLength(l.info[v]), l.info[v].name};
    }
    *list = cols;
    return 0;
}

/*
** The replay's request: its columns by index (text form 0) or by name, its
** logical cube at most the last one. 0, or TWV_GUI_NO_MEMORY.
*/
int32_t takeReplayRequest(RGRDStr* state, int32_t textForm, const TwvColInfoReplay& r, ColInfoRequest& q) {
    q.n = r.count > 0 ? r.count : 0;
    q.flag = r.flag;
    q.value = r.value;
    q.textsOff = r.textsOff;
    const int32_t last = TwvGuiLogicalCubes(state) - 1;
    q.cube = r.cube < 0 ? -1 : (r.cube > last ? last : r.cube);
    if (q.n == 0) return 0;
    if (textForm == 0) {
        /* a replay without its indexes refers to no column */
        if (r.indexes == nullptr) {
            q.refused = true;
            return 0;
        }
        return getColNamesUsingIdx(state, r.indexes, q.n, &q.cols, &q.refused);
    }
    QOVPool* p = state->procPool;
    q.cols = static_cast<TwvColName*>(p->alloc(p, sizeof(TwvColName) * static_cast<uint64_t>(q.n), QOV_ALLOC_ZERO));
    if (q.cols == nullptr) return TWV_GUI_NO_MEMORY;
    for (int32_t i = 0; i < q.n; ++i) q.cols[i] = r.names != nullptr ? r.names[i] : TwvColName{kMaxColumnName, 0, ""};
    return 0;
}

int32_t readColInfoRequest(RGRDStr* state, QovitcpSocket* s, int32_t textForm, ColInfoRequest& q) {
    QOVPool* p = state->procPool;
    if (twvGuiGetI32(s, &q.cube) != 0 || twvGuiGetI32(s, &q.n) != 0) return TWV_GUI_SOCKET_FAILED;
    if (q.n < 0) q.n = 0;
    if (q.n > 0 && textForm == 0) {
        /* the indexes, then their names; an index outside the list is refused, its request read to its end */
        auto* indexes = static_cast<int32_t*>(p->alloc(p, sizeof(int32_t) * static_cast<uint64_t>(q.n), 0));
        if (indexes == nullptr) return TWV_GUI_NO_MEMORY;
        for (int32_t i = 0; i < q.n; ++i) {
            if (twvGuiGetI32(s, &indexes[i]) != 0) {
                p->free(p, indexes);
                return TWV_GUI_SOCKET_FAILED;
            }
        }
        const int32_t rc = getColNamesUsingIdx(state, indexes, q.n, &q.cols, &q.refused);
        p->free(p, indexes);
        if (rc != 0) return rc;
    } else if (q.n > 0) {
        q.cols = static_cast<TwvColName*>(p->alloc(p, sizeof(TwvColName) * static_cast<uint64_t>(q.n), QOV_ALLOC_ZERO));
        if (q.cols == nullptr) return TWV_GUI_NO_MEMORY;
    }
    for (int32_t i = 0; textForm != 0 && i < q.n; ++i) {
        int32_t v = 0;
        if (twvGuiGetI32(s, &v) != 0) return TWV_GUI_SOCKET_FAILED;
        if (v < 0) v = 0;
        q.ownTexts = true;
        auto* text = static_cast<char*>(p->alloc(p, static_cast<uint64_t>(v) + 1, QOV_ALLOC_ZERO));
        if (text == nullptr) return TWV_GUI_NO_MEMORY;
        q.cols[i] = TwvColName{kMaxColumnName, v, text};
        if (twvGuiGet(s, text, v) != 0) return TWV_GUI_SOCKET_FAILED;
    }
    if (twvGuiGetI32(s, &q.textsOff) != 0 || twvGuiGetI32(s, &q.value) != 0 || twvGuiGetI32(s, &q.flag) != 0)
        return TWV_GUI_SOCKET_FAILED;
    return 0;
}

/* The request's position of a global column: the first listed name that is its name, else the global index. */
int32_t getLocColIdxUsingGlbIdx(RGRDStr* state, int32_t n, const TwvColName* list, int32_t global) {
    const NameInfo* v =
        columnOf(state, global, true) != nullptr ? columnOf(state, global, true) : columnOf(state, global, false);
    for (int32_t i = 0; v != nullptr && list != nullptr && i < n; ++i)
        if (list[i].name != nullptr &&
            twvSameNameFold(list[i].name, static_cast<int32_t>(list[i].length), v->name, nameLength(*v)))
            return i;
    return global;
}

/* The buffers of one column-information answer, freed with it. */
struct ColInfoBuffers {
    RGRDStr* state;
    OSTREL_COLINFO_DBL* dbl = nullptr;
    OSTREL_COLINFO_CHAR* chr = nullptr;
    int32_t* pairs = nullptr;
    char* texts = nullptr;
    explicit ColInfoBuffers(RGRDStr* st) : state(st) {}
    ColInfoBuffers(const ColInfoBuffers&) = delete;
    ColInfoBuffers& operator=(const ColInfoBuffers&) = delete;
    /* a step ended inside the read destroys the pool with these blocks: twvPoolFree then leaves them */
    ~ColInfoBuffers() {
        for (void* b :
             {static_cast<void*>(dbl), static_cast<void*>(chr), static_cast<void*>(pairs), static_cast<void*>(texts)})
            twvPoolFree(state, b);
    }
};

/*
** The column rows after the position count: numeric and character column
** counts, their rows with the request's positions, the value entries and,
** unless left out, each value's text without trailing blanks. A GUI that
** is gone (*gone, or a write failing) gets nothing, but every row is still
** read: the grid sends them all before its closing journals. So does a
** buffer that cannot be had: the rest is read and dropped, and the result
** is TWV_GUI_NO_MEMORY. A null socket (the replay) traces the rows instead.
*/
int32_t relayColumnInfo(RGRDStr* state, QovitcpSocket* s, const ColInfoRequest& q, bool* gone) {
    const bool replay = s == nullptr;
    bool starved = false; /* a buffer could not be had: nothing more is sent */
    auto put = [s, gone, replay, &starved](const void* bytes, int64_t n) {
        if (!replay && !starved && !*gone && twvGuiPut(s, bytes, n) != 0) *gone = true;
    };
    auto putI32 = [&put](int32_t v) { put(&v, 4); };
    auto buffer = [&](uint64_t bytes) -> void* {
        void* b = starved ? nullptr : state->procPool->alloc(state->procPool, bytes, 0);
        if (b == nullptr) starved = true;
        return b;
    };
    QovGridChannel* ch = state->gridChannel;
    ColInfoBuffers b(state);
    const int32_t G = state->gridClient.columns.global.count;
    int32_t nd = 0, nc = 0;
    if (twvGuiGridGetI32(state, &nd) != 0 || twvGuiGridGetI32(state, &nc) != 0) return TWV_GUI_GRID_FAILED;
    if (nd < 0 || nc < 0 || nd > G || nc > G) return TWV_GUI_GRID_FAILED;
    if (replay) {
        xpslog("ProcessPortColInfo: num numeric columns: %d.", nd);
        xpslog("ProcessPortColInfo: num character columns: %d.", nc);
    }
    putI32(nd);
    putI32(nc);
    b.dbl = static_cast<OSTREL_COLINFO_DBL*>(buffer(sizeof(OSTREL_COLINFO_DBL) * (nd + 1ull)));
    if (twvGuiGridInto(ch, b.dbl, static_cast<int64_t>(sizeof(OSTREL_COLINFO_DBL)) * nd, OSTREL_COLINFO_DBL_map) != 0)
        return TWV_GUI_GRID_FAILED;
    for (int32_t i = 0; b.dbl != nullptr && i < nd; ++i) {
        const OSTREL_COLINFO_DBL& row = b.dbl[i];
        const NameInfo* v = columnOf(state, row.column, true);
        if (v == nullptr) return TWV_GUI_GRID_FAILED;
        const int32_t at = getLocColIdxUsingGlbIdx(state, q.n, q.cols, row.column);
        if (replay)
            xpslog("Numeric Col %d %.*s, MIN=%.99f, MAX=%.99f, totalMIN=%.99f, totalMAX=%.99f", at, nameLength(*v),
                   v->name, row.instMin, row.instMax, row.overallMin, row.overallMax);
        putI32(at);
        put(&row.instMin, 32);
    }
    b.chr = static_cast<OSTREL_COLINFO_CHAR*>(buffer(sizeof(OSTREL_COLINFO_CHAR) * (nc + 1ull)));
    if (twvGuiGridInto(ch, b.chr, static_cast<int64_t>(sizeof(OSTREL_COLINFO_CHAR)) * nc, OSTREL_COLINFO_CHAR_map) != 0)
        return TWV_GUI_GRID_FAILED;
    int64_t values = 0, bytes = 0;
    for (int32_t i = 0; b.chr != nullptr && i < nc; ++i) {
        const NameInfo* v = columnOf(state, b.chr[i].column, false);
        if (v == nullptr || b.chr[i].valueCount < 0) return TWV_GUI_GRID_FAILED;
        values += b.chr[i].valueCount;
        bytes += static_cast<int64_t>(b.chr[i].valueCount) * (v->attr[0] > 0 ? v->attr[0] : 0);
        const int32_t at = getLocColIdxUsingGlbIdx(state, q.n, q.cols, b.chr[i].column);
        if (replay) xpslog("Char Col %d %.*s, numValues=%d", at, nameLength(*v), v->name, b.chr[i].valueCount);
        putI32(at);
        putI32(b.chr[i].valueCount);
    }
    /* the grid sends the value entries after character columns only */
    int32_t k = 0, textBytes = 0;
    if (nc > 0 && twvGuiGridGetI32(state, &k) != 0) return TWV_GUI_GRID_FAILED;
    putI32(k);
    if (k <= 0) return starved ? TWV_GUI_NO_MEMORY : 0;
    if (twvGuiGridGetI32(state, &textBytes) != 0) return TWV_GUI_GRID_FAILED;
    if (textBytes < 0 || (b.chr != nullptr && (k != values || (q.textsOff == 0 && textBytes != bytes))))
        return TWV_GUI_GRID_FAILED;
    b.pairs = static_cast<int32_t*>(buffer(8 * static_cast<uint64_t>(k)));
    if (twvGuiGridInto(ch, b.pairs, 8 * static_cast<int64_t>(k), intmap) != 0) return TWV_GUI_GRID_FAILED;
    if (b.pairs != nullptr) put(b.pairs, 8 * static_cast<int64_t>(k));
    if (q.textsOff != 0) {
        /* the grid sends the texts all the same: read and dropped */
        if (twvGuiGridInto(ch, nullptr, textBytes, chrmap) != 0) return TWV_GUI_GRID_FAILED;
        for (int32_t e = 0; replay && b.pairs != nullptr && e < k; ++e)
            xpslog("     - filtered: %d, total: %d", b.pairs[2 * e], b.pairs[2 * e + 1]);
        return starved ? TWV_GUI_NO_MEMORY : 0;
    }
    b.texts = static_cast<char*>(buffer(static_cast<uint64_t>(textBytes) + 1));
    const uint32_t* cmap = state->gridClient.charMap != nullptr ? state->gridClient.charMap : chrmap;
    if (twvGuiGridInto(ch, b.texts, textBytes, cmap) != 0) return TWV_GUI_GRID_FAILED;
    if (starved) return TWV_GUI_NO_MEMORY;
    int64_t at = 0;
    int32_t e = 0;
    for (int32_t i = 0; i < nc; ++i) {
        const int32_t len = columnOf(state, b.chr[i].column, false)->attr[0];
        for (int32_t j = 0; j < b.chr[i].valueCount && len > 0; ++j, at += len, ++e) {
            int32_t shown = len;
            while (shown > 1 && b.texts[at + shown - 1] == ' ') --shown;
            if (replay)
                xpslog("     %.*s - filtered: %d, total: %d", shown, b.texts + at, b.pairs[2 * e], b.pairs[2 * e + 1]);
            else if (!*gone && twvGuiPutText(s, b.texts + at, shown) != 0) *gone = true;
        }
    }
    return 0;
}

}  // namespace

int32_t processInstVarList(RGRDStr* state, QovitcpSocket* s, int32_t mode) {
    TwvQryInstVars* iv = state->querySession.instVars;
    if (mode == 0) {
        const int32_t n = state->taskKind == TWV_TASK_QUERY && iv != nullptr ? iv->defaultCount : 0;
        if (twvGuiAck(s) != 0 || twvGuiPutI32(s, n) != 0) return TWV_GUI_SOCKET_FAILED;
        return n > 0 && twvGuiPut(s, iv->defaults, 4 * static_cast<int64_t>(n)) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
    }
    int32_t n = 0;
    if (twvGuiGetI32(s, &n) != 0) return TWV_GUI_SOCKET_FAILED;
    const int32_t room = iv != nullptr ? iv->defaultCount : 0;
    /* a list longer than the defaults, or an index outside the position variables, changes nothing */
    bool refused = n > room;
    QOVPool* p = state->procPool;
    int32_t* taken = n > 0 && !refused ? static_cast<int32_t*>(p->alloc(p, 4 * static_cast<uint64_t>(n), 0)) : nullptr;
    if (n > 0 && !refused && taken == nullptr) return TWV_GUI_NO_MEMORY;
    for (int32_t i = 0; i < n; ++i) {
        int32_t k = 0;
        if (twvGuiGetI32(s, &k) != 0) return TWV_GUI_SOCKET_FAILED;
        if (k < 0 || k >= posList(state, 0).count) refused = true;
        if (taken != nullptr) taken[i] = k;
    }
    if (refused || iv == nullptr) {
        if (taken != nullptr) p->free(p, taken);
        if (refused) xpmlog(TWV_MSG_GROUP, 415, "%s %d", "SETINSTVARS", n);
        return twvGuiAck(s);
    }
    if (n < 0) {
        SetQryInstToDefault(state);
    } else {
        if (n > 0) std::memcpy(iv->active, taken, 4 * static_cast<size_t>(n));
        iv->activeCount = n;
    }
    if (taken != nullptr) p->free(p, taken);
    if (twvGuiGridPutI32(state, -15) != 0 || twvGuiGridPutI32(state, iv->activeCount) != 0 ||
        (iv->activeCount > 0 && twvGuiGridPut(state, iv->active, 4 * static_cast<int64_t>(iv->activeCount)) != 0))
        return TWV_GUI_GRID_FAILED;
    return twvGuiAck(s);
}

int32_t processPortCols(RGRDStr* state, QovitcpSocket* s, int32_t mode, const int32_t* indexes, int32_t count) {
    const TwvPosVarSet& l = indexList(state);
    if (mode == 0) {
        xpslog("ProcessPortCols: processing %d vars.", l.count);
        QOVPool* p = state->procPool;
        auto** list = l.count > 0 ? static_cast<const NameInfo**>(
                                        p->alloc(p, sizeof(const NameInfo*) * static_cast<uint64_t>(l.count), 0))
                                  : nullptr;
        if (l.count > 0 && list == nullptr) return TWV_GUI_NO_MEMORY;
        for (int32_t i = 0; i < l.count; ++i) list[i] = &l.info[i];
        const int32_t rc = sendVarList(state, s, l.count, list, -1);
        if (list != nullptr) p->free(p, list);
        xpslog("ProcessPortCols: complete.");
        return rc;
    }
    int32_t n = count;
    QOVPool* p = state->procPool;
    int32_t* own = nullptr;
    if (s != nullptr) {
        if (twvGuiGetI32(s, &n) != 0) return TWV_GUI_SOCKET_FAILED;
        if (n > 0) {
            own = static_cast<int32_t*>(p->alloc(p, 4 * static_cast<uint64_t>(n), 0));
            if (own == nullptr) return TWV_GUI_NO_MEMORY;
            if (twvGuiGet(s, own, 4 * static_cast<int64_t>(n)) != 0) return TWV_GUI_SOCKET_FAILED;
            indexes = own;
        }
    }
    TwvColName* cols =
        n > 0 ? static_cast<TwvColName*>(p->alloc(p, sizeof(TwvColName) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO))
              : nullptr;
    if (n > 0 && cols == nullptr) return TWV_GUI_NO_MEMORY;
    for (int32_t i = 0; i < n; ++i) {
        /* an index outside the list changes nothing */
        if (indexes[i] < 0 || indexes[i] >= l.count) {
            xpmlog(TWV_MSG_GROUP, 415, "%s %d", "SETPORTCOLS", indexes[i]);
            return s != nullptr ? twvGuiAck(s) : 0;
        }
        cols[i].reserved = kMaxColumnName;
        cols[i].length = nameLength(l.info[indexes[i]]);
        cols[i].name = l.info[indexes[i]].name;
    }
    const int32_t rc = selectColumns(state, n, cols);
    if (cols != nullptr) p->free(p, cols);
    if (own != nullptr) p->free(p, own);
    if (rc != 0) return rc;
    return s != nullptr ? twvGuiAck(s) : 0;
}

int32_t processPortColsStr(RGRDStr* state, QovitcpSocket* s, int32_t mode, const TwvColName* names, int32_t count) {
    if (mode == 0) return sendColumnNames(state, s);
    int32_t n = count;
    QOVPool* p = state->procPool;
    TwvColName* cols = nullptr;
    int32_t read = 0;
    auto release = [&]() {
        for (int32_t i = 0; cols != nullptr && i < read; ++i)
            if (cols[i].name != nullptr) p->free(p, const_cast<char*>(cols[i].name));
        if (cols != nullptr) p->free(p, cols);
    };
    if (s != nullptr) {
        if (twvGuiGetI32(s, &n) != 0) return TWV_GUI_SOCKET_FAILED;
        if (n > 0) {
            cols = static_cast<TwvColName*>(p->alloc(p, sizeof(TwvColName) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
            if (cols == nullptr) return TWV_GUI_NO_MEMORY;
            for (; read < n; ++read) {
                int16_t len = 0;
                if (twvGuiGetI16(s, &len) != 0) return TWV_GUI_SOCKET_FAILED;
                if (len < 0) len = 0;
                auto* at = static_cast<char*>(p->alloc(p, static_cast<uint64_t>(len) + 1, QOV_ALLOC_ZERO));
                if (at == nullptr) return TWV_GUI_NO_MEMORY;
                cols[read] = TwvColName{kMaxColumnName, len, at};
                if (twvGuiGet(s, at, len) != 0) return TWV_GUI_SOCKET_FAILED;
            }
            names = cols;
        }
    }
    const int32_t rc = selectColumns(state, n, names);
    release();
    if (rc != 0) return rc;
    return s != nullptr ? twvGuiAck(s) : 0;
}

int32_t processPortColInfo(RGRDStr* state, QovitcpSocket* s, int32_t textForm, const TwvColInfoReplay* replay) {
    if (s == nullptr && replay == nullptr) return 0;
    ColInfoRequest q;
    struct Release {
        RGRDStr* state;
        ColInfoRequest& q;
        ~Release() { releaseRequest(state, q); }
    } release{state, q};
    int32_t rc =
        s != nullptr ? readColInfoRequest(state, s, textForm, q) : takeReplayRequest(state, textForm, *replay, q);
    if (rc != 0) return rc;
    if (s != nullptr && twvGuiAck(s) != 0) return TWV_GUI_SOCKET_FAILED;
    if (q.refused) {
        xpmlog(TWV_MSG_GROUP, 415, "%s %d", "PORTCOLINFO", q.n);
        return s != nullptr ? twvGuiPutI32(s, 0) : 0;
    }
    TwvInitGlbCols(state);
    /* a name that is no column ends the procedure (610, 3000) */
    TwvSetColInfoWithVarList(state, q.n, q.cols, q.value, q.flag, q.cube, q.textsOff);
    GuiConnection* g = twvGui(state);
    int32_t count = 0, sent = 0;
    if (g == nullptr || g->gridStopped == 0) {
        CrossClass rec{};
        if (TwvInitCrossClass(state, nullptr, &rec, nullptr) == nullptr) {
            /* no record for the class variables there are: nothing goes to the grid */
            if (state->classVars.keyCount > 0) {
                TwvFreeCrossClass(state, &rec);
                return s != nullptr && twvGuiPutI32(s, 0) != 0 ? TWV_GUI_SOCKET_FAILED : TWV_GUI_NO_MEMORY;
            }
            /* a cube without class variables: only the window is set */
            rec = CrossClass{};
            twvCq(&rec, OSTREL_CQ_FIRST_SET) = 1;
            twvCq(&rec, OSTREL_CQ_NUM_SETS) = -1;
        }
        rec.rec.queryKind = TWV_QK_COLINFO;
        if (twvGuiGridPutI32(state, -17) != 0 || TwvSendColInfoListToGrid(state) != 0 ||
            TwvSendQueryToGrid(state, &rec, nullptr) != QOV_OK)
            return TWV_GUI_GRID_FAILED;
        TwvFreeCrossClass(state, &rec);
        sent = 1;
        if ((rc = getRowsFromGrid(state, &count)) != 0) return rc;
    }
    bool gone = false; /* a write to the GUI failed: the grid's answer is still read to its end */
    if (s == nullptr) {
        if (count < 0) xpslog("ProcessPortColInfo: error returned from grid.");
        else xpslog("ProcessPortColInfo: %d positions returned from grid.", count);
        if (count > 0) rc = relayColumnInfo(state, s, q, &gone);
    } else if (count < 0) {
        gone = twvGuiPutI16(s, 0) != 0 || twvGuiPutI32(s, count) != 0;
    } else {
        gone = twvGuiPutI32(s, count) != 0;
        if (count > 0) rc = relayColumnInfo(state, s, q, &gone);
    }
    /* out of memory amid the rows: they were read to their end, so the closing journals still come */
    if (rc != 0 && rc != TWV_GUI_NO_MEMORY) return rc;
    const int32_t closed = TwvGuiQueryClose(state, sent);
    if (closed != 0) return closed;
    return rc != 0 ? rc : (gone ? TWV_GUI_SOCKET_FAILED : 0);
}
