/*
** Captain pricing set-up: the sync point and journal shipping of every
** Captain step, step 5 of PRICE and STRESS (descriptions, program data
** vectors, the pricing program on the method compiler, the slots' links,
** the project blocks), and the run of a position's compiled method on an
** execution slot, which the pricing threads call.
*/
#include "grid/pricing-setup/ostrel_setup.h"
#include "client/scenario/qovmethg.h"
#include "grid/pricing-setup/ostrelcptymit.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "client/scenario/qovportpert.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/distribution/qovrcache.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/distribution/qovrdataref.h"
#include "grid/distribution/qovrmit.h"
#include "grid/cube/qovrhadoop.h"
#include "grid/merge/ostrelcq.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/distribution/qovrpos.h"
#include "grid/distribution/qovrscencf.h"
#include "grid/pricing/qovrsknodefile.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "grid/pricing/qovrsaoutv.h"
#include "grid/standin/standin.h"
#include "methods/qovrskinst.h"
#include "qov/ext/qoveutil.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qovcmp.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovrskhash.h"
#include "qovtwvstat.h"
#include "qovtwvutil.h"

QovStatus capSyncPoint(QovStatus st) {
    GridFunctionSlots* t = ostrelTable();
    ostrelSendInt(ostrelStatusWord(st), t->generalRank);
    int32_t verdict = OSTREL_W_FAILED;
    if (ostrelBcastInt(&verdict, t->generalRank) != QOV_OK) return QOV_S_BADARG;
    return ostrelWordStatus(verdict);
}

void journalToGeneral(CaptainNode* c, int32_t mode) {
    GridFunctionSlots* t = ostrelTable();
    NodeState* ns = c->node;
    char go = 0;
    ostrel_MPI_Recv(&go, 1, t->typeChar, t->generalRank, 0, t->commWorld, nullptr);
    ostrelSendInt(OSTREL_W_JOURNAL, t->generalRank);
    if (mode == JNL_COMPILER || mode == JNL_BOTH) jnltogen(c->compilerJnl, 0);
    if (mode == JNL_NODE || mode == JNL_BOTH) {
        jnltogen(ns->taskJnl, 0);
        jnltogen(ns->errJnl, 0);
        threadJnlsToGeneral(c, true, false);
    }
    ostrelSendInt(OSTREL_W_END, t->generalRank);
    char ack = 0;
    ostrel_MPI_Recv(&ack, 1, t->typeChar, t->generalRank, 0, t->commWorld, nullptr);
}

namespace {

constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;
constexpr int32_t kClassFlag = 0x20000000;
constexpr int32_t kNameBytes = 33;

/* The compute object's cubes: its count, at least 1 (a run without cube records prices one cube). */
int32_t cubeCountOf(const QovrskPrivate* q) { return q->shape.cubeCount > 0 ? q->shape.cubeCount : 1; }

/* Operations of the loader (sefrane) and the runtime (andrith) by slot. */
typedef int32_t (*CptyListFn)(void**, CptyType**);
typedef void** (*RuntimeOfFn)(void**);
typedef int32_t (*HasRftFn)(void**);
typedef int32_t (*FormatXmlFn)(void**, int32_t*, char**);
typedef MethodSpec* (*MethFromTypeFn)(void**, const char*, char*, int32_t*, int32_t*, int32_t);
typedef QovStatus (*RegisterFn)(void**, CmpExecutor*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                const CmpInstallOptions*);
typedef QovStatus (*AliasFn)(void**, CmpExecutor*);
typedef int32_t (*LoadProgramFn)(void**, CmpExecutor*, const void*, int32_t, int32_t, int32_t);
typedef int32_t (*LoadRftFn)(void**, CmpExecutor*, const void*, int32_t);
typedef int32_t (*LoadInputFn)(void**, CmpExecutor*, const void*, int32_t, int32_t);
typedef QovStatus (*PostParseFn)(void**, CmpExecutor*, NameInfo*, int32_t);
typedef void (*MarkHiddenFn)(void**, CmpExecutor*);
typedef void (*MethodPtrsFn)(void**, CmpExecutor*);
typedef QovStatus (*LinkPrcFn)(void**, CmpExecutor*, DvxExec*, int32_t, int32_t);
typedef int32_t (*ImportImageFn)(void**, const void*, int32_t, const char*, int32_t);
typedef int32_t (*ImportDataFn)(void**, const void*, int32_t, int32_t, int32_t);
typedef CmpExecutor* (*CreateExecFn)(void**, DvxCreateParams*);
typedef void (*DestroyExecFn)(CmpExecutor*);
typedef QovStatus (*RunMethodFn)(CmpExecutor*, DvxExec*, MethodSpec*, int32_t, MethodSpec*, int32_t);
typedef QovStatus (*DebugTraceFn)(void**, CmpExecutor*);
typedef void (*ModAddrsFn)(CmpExecutor*);

template <typename F>
F loaderOp(const NodeState* ns, int32_t slot) {
    return ns->methodInstance != nullptr ? reinterpret_cast<F>(ns->methodInstance[slot]) : nullptr;
}

template <typename F>
F runtimeOp(const PricingProgram* p, int32_t slot) {
    return p != nullptr && p->runtime != nullptr ? reinterpret_cast<F>(p->runtime[slot]) : nullptr;
}

/* A catalogue message to the lead Captain's task journal (the others have none). */
template <typename... A>
void taskMsg(NodeState* ns, int32_t level, int32_t n, A... args) {
    if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, level, ostrelMsg(n), args...);
}

/* A line of fixed text to the lead Captain's task journal. */
template <typename... A>
void taskMsgText(NodeState* ns, int32_t level, const QOVChar* text, A... args) {
    if (ns->taskJnl != nullptr) qovlMessageToJnl(ns->taskJnl, level, text, 0, args...);
}

/* The name of a description without trailing blanks or NULs, and whether it equals word case-blind. */
int32_t nameLength(const char* name) {
    int32_t n = static_cast<int32_t>(strnlen(name, 32));
    while (n > 0 && name[n - 1] == ' ') --n;
    return n;
}

bool nameIs(const char* name, const char* word) {
    const int32_t n = nameLength(name);
    const int32_t w = static_cast<int32_t>(strlen(word));
    if (n != w) return false;
    for (int32_t i = 0; i < n; ++i) {
        char a = name[i], b = word[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (a != b) return false;
    }
    return true;
}

/* The description's name as a NUL-terminated text of its own (blanks dropped). */
void nameCopy(const char* name, char out[kNameBytes]) {
    const int32_t n = nameLength(name);
    memcpy(out, name, static_cast<size_t>(n));
    out[n] = 0;
}

/*
** Receive an int32 count and that many description records from the
** General. A list that cannot be had takes the records into a scratch
** record (the broadcasts are still made) and gives 0x803FC002.
*/
QovStatus receiveList(NodeState* ns, int32_t n, NameInfo** out) {
    GridFunctionSlots* t = ostrelTable();
    *out = nullptr;
    if (n <= 0) return QOV_OK;
    NameInfo* list = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
    NameInfo one{};
    QovStatus st = list == nullptr ? QOV_S_NOMEM : QOV_OK;
    for (int32_t i = 0; i < n; ++i) {
        const QovStatus got =
            ostrel_bcastNameInfo(ns->base.pool, list != nullptr ? &list[i] : &one, 1, t->generalRank, t->commWorld, ns->ownRank);
        if (st == QOV_OK) st = got;
    }
    *out = list;
    return st;
}

int32_t takeInt() {
    int32_t v = 0;
    ostrelBcastInt(&v, ostrelTable()->generalRank);
    return v;
}

/* The grid's millisecond clock (0 outside a grid run). */
int64_t gridClock() {
    GridFunctionSlots* t = ostrelTable();
    return t != nullptr && t->clockMs != nullptr ? t->clockMs() : 0;
}

/* The timing line of a phase, when timing is on (flags 0x1000000 and the tri-state flag 0). */
void phaseTime(NodeState* ns, PricingProgram* p, const char* phase) {
    const int64_t now = gridClock();
    if ((ns->options.runFlags & 0x1000000u) != 0 && ns->options.interactiveMode == 0 && ns->errJnl != nullptr)
        qovlMessageToJnl(ns->errJnl, QOV_LVL_INFO, L"RSKTIMER-Captain %d: %hs took %.3f seconds.", 0, ns->ownRank,
                         phase, static_cast<double>(now - p->mark) / 1000.0);
    p->mark = now;
}

/* Places of the identifying variables: INSTID, the counterparty id, and the instrument type's length. */
int32_t FindSpecialPosOffsets(PricingProgram* p) {
    p->instIdOffset = -1;
    p->cptyIdOffset = -1;
    p->instTypeLength = -1;
    for (int32_t i = 0; i < p->posCount; ++i) {
        const NameInfo& v = p->posVars[i];
        if (nameIs(v.name, "INSTID")) {
            p->instIdOffset = v.attr[1];
            p->instIdLength = v.attr[0];
        } else if (nameIs(v.name, "COUNTERPARTYID") || nameIs(v.name, "CPTYID")) {
            p->cptyIdOffset = v.attr[1];
            p->cptyIdLength = v.attr[0];
        } else if (nameIs(v.name, "INSTTYPE") || nameIs(v.name, "PRODUCT")) {
            p->instTypeLength = v.attr[0];
        }
        if (p->instIdOffset >= 0 && p->cptyIdOffset >= 0 && p->instTypeLength >= 0) break;
    }
    return p->instTypeLength;
}

/*
** The class variables (flags 0x20000000) by their class index, INSTID's
** class index and the length of the class block leading the row. 0, 1
** when the list cannot be had. A class index outside the count is no
** class variable of the list.
*/
int32_t setupClVars(NodeState* ns, PricingProgram* p) {
    p->instIdClass = -1;
    int32_t n = 0;
    for (int32_t i = 0; i < p->posCount; ++i) n += (p->posVars[i].attr[3] & kClassFlag) != 0;
    p->classCount = n;
    if (n == 0) return 0;
    p->classVars = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
    if (p->classVars == nullptr) return 1;
    int32_t copied = 0;
    for (int32_t i = 0; i < p->posCount && copied < n; ++i) {
        const NameInfo& v = p->posVars[i];
        if ((v.attr[3] & kClassFlag) == 0) continue;
        ++copied;
        if (v.attr[2] < 0 || v.attr[2] >= n) continue;
        p->classVars[v.attr[2]] = v;
        if (v.attr[1] == p->instIdOffset && p->instIdOffset >= 0) p->instIdClass = i;
    }
    const NameInfo& last = p->posVars[n - 1 < p->posCount ? n - 1 : p->posCount - 1];
    const int32_t size = last.kind != 0 ? 8 : (last.attr[0] + 7) / 8 * 8;
    p->classBlockLength = last.attr[1] + size;
    return 0;
}

}  // namespace

QovStatus PricingInstrumentTypes(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    auto byType = loaderOp<MethFromTypeFn>(ns, RSKU_GETMETHFROMINSTTYPE);
    if (byType == nullptr) return QOV_S_BADARG;
    int32_t maxReps = 0;
    for (int32_t i = 0; i < p->typeCount; ++i) {
        char type[kNameBytes];
        nameCopy(p->typeNames + static_cast<int64_t>(i) * kNameBytes, type);
        char method[kNameBytes] = {};
        int32_t mc = 0, reps = 0;
        MethodSpec* m = byType(ns->methodInstance, type, method, &mc, &reps, RSK_METH_PRICING);
        if (method[0] == 0 || strncmp(method, "_QUAD_VALUE_", 12) == 0) continue;
        if (m == nullptr) {
            taskMsg(ns, QOV_LVL_WARN, 450, type);
            continue;
        }
        if (m->inUse == 0) {
            m->inUse = 1;
            p->used[p->usedCount++] = m;
        }
        /* the run's MCSIMULATIONS= stands for every averaging type's own count */
        if (mc != 0) maxReps = ns->replicationOverride > 0 ? ns->replicationOverride : maxReps > reps ? maxReps : reps;
    }
    QovrskPrivate* q = computeOf(c);
    int32_t cptyReps = 0;
    /* a counterparty type that averages over samples is scored with each position: only the previous one is kept */
    if (ns->options.cptyCount != 0 && q != nullptr) {
        auto list = loaderOp<CptyListFn>(ns, RSKU_GETCPTYLIST);
        CptyType* t = nullptr;
        if (list != nullptr) list(ns->methodInstance, &t);
        while (t != nullptr && t->mcType == 0) t = t->next;
        if (t != nullptr) {
            if (q->scoreCache != 0) {
                q->scoreCache = 0;
                taskMsg(ns, QOV_LVL_WARN, 193);
                if ((ns->options.runFlags & OSTREL_RUN_SCORES_OUT) != 0) taskMsg(ns, QOV_LVL_WARN, 195);
            }
            /* without an averaging instrument type the counterparty still averages over two samples */
            if (maxReps == 0) maxReps = 2;
            cptyReps = maxReps;
        }
    }
    p->maxReplications = maxReps;
    if (q != nullptr) {
        /* the pricing threads size their averaging sums by it */
        q->shape.maxReplications = maxReps;
        q->cptyReplications = cptyReps;
    }
    return QOV_OK;
}

namespace {

/* The elements of MarketStates from the market-data descriptions. */
QovStatus defineMarketStates(NodeState* ns, PricingProgram* p) {
    const DvxApi* api = p->api;
    int64_t elements = p->marketCount;
    for (int32_t i = 0; i < p->marketCount; ++i)
        if (p->marketVars[i].attr[0] == 8 && p->marketVars[i].attr[4] > 0) elements += p->marketVars[i].attr[4];
    const int64_t width = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : 0;
    p->pdv[PDVS_MARKET_STATES] = api->definePdv(p->executor->compiler, width * 8, elements, "MarketStates");
    DvxPdv* v = p->pdv[PDVS_MARKET_STATES];
    if (v == nullptr) return QOV_S_NOMEM;
    int64_t s = 0;
    for (int32_t i = 0; i < p->marketCount; ++i) {
        const NameInfo& d = p->marketVars[i];
        const int32_t n = nameLength(d.name);
        if (d.attr[0] > 8) {
            api->bindArray(v, d.name, n, d.attr[0] / 8, s);
            s += d.attr[0];
            continue;
        }
        api->bindNumeric(v, d.name, n, s);
        s += 8;
        for (int32_t h = 1; h <= d.attr[4]; ++h) {
            char name[48];
            const int k = snprintf(name, sizeof name, "%.*s_%d", n, d.name, h + 1);
            api->bindNumeric(v, name, k, s);
            s += 8;
        }
    }
    return QOV_OK;
}

/* An unnamed empty data vector in slot k. */
void emptyPdv(PricingProgram* p, int32_t k) { p->pdv[k] = p->api->definePdv(p->executor->compiler, 0, 0, nullptr); }

/*
** The delta-normal derivatives of a PRICE run whose first cube is priced
** by the delta-normal method: one element per risk factor, named by its
** market-data description (the third on) and ".DER"; any other run has an
** unnamed empty vector.
*/
QovStatus defineDerivatives(NodeState* ns, PricingProgram* p) {
    const int32_t type = ns->options.runType;
    const CubeRecord* first = ns->cubes;
    const int32_t n = type != OSTREL_TASK_LOAD_VALUES && type != OSTREL_TASK_STRESS && first != nullptr &&
                              first->StateGenMethod == 10 && first->riskFactors > 0
                          ? first->riskFactors
                          : 0;
    if (n == 0) {
        emptyPdv(p, PDVS_DERIVATIVES);
        return QOV_OK;
    }
    DvxPdv* v = p->api->definePdv(p->executor->compiler, 8 * static_cast<int64_t>(n), n, "Derivatives");
    p->pdv[PDVS_DERIVATIVES] = v;
    if (v == nullptr) return QOV_S_NOMEM;
    for (int32_t j = 0; j < n && j + 2 < p->marketCount; ++j) {
        const NameInfo& d = p->marketVars[j + 2];
        char name[48];
        const int k = snprintf(name, sizeof name, "%.*s.DER", nameLength(d.name), d.name);
        p->api->bindNumeric(v, name, k, 8 * static_cast<int64_t>(j));
    }
    return QOV_OK;
}

/* Error message n and 0x803FC009. */
QovStatus buildFails(NodeState* ns, int32_t n) {
    taskMsg(ns, QOV_LVL_ERROR, n);
    return 0x803FC009u;
}

/* The runtime's executor record of an execution slot's handle. */
DvxExec* slotExec(const PricingProgram* p, int32_t slot) {
    return p->api->slotHandle(p->executor->compiler, slot);
}

/*
** The project's global INIT block and, unless transformation methods come
** first (their set-up runs it after the market states), its MAIN block, on
** the compute object with their timing lines. A failure journals a set
** abort code (269) and runs the TERM blocks. 0 or 0x803FC009.
*/
QovStatus projectBlocks(CaptainNode* c, PricingProgram* p, bool runMain, const char* initLabel, const char* mainLabel) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr || p->executor == nullptr) return QOV_OK;
    /* a program without position pricing (postload) runs its blocks through the same object */
    if (q->executor != p->executor) {
        q->loader = ns->methodInstance;
        q->executor = p->executor;
        q->runMethod = ostrelRunMethodOnSlot;
    }
    QovStatus st = ProjectGlobalInit(q);
    if (st == QOV_OK) {
        phaseTime(ns, p, initLabel);
        if (runMain && (st = ProjectGlobalMain(q)) == QOV_OK) phaseTime(ns, p, mainLabel);
    }
    if (st == QOV_OK) return QOV_OK;
    if (const int32_t code = GetProjectAbortRC(q); code != 0) taskMsg(ns, QOV_LVL_ERROR, 269, code);
    (void)ProjectGlobalTerm(q);
    return 0x803FC009u;
}

}  // namespace

/* ============================================== The environment images */

QovStatus rsku_importMetadataFromMemory(CaptainNode* c, const char* image, int32_t length, int32_t flag) {
    NodeState* ns = c->node;
    auto fn = loaderOp<ImportImageFn>(ns, RSKU_IMPORTMETADATAFROMMEMORY);
    if (fn == nullptr || image == nullptr || length <= 0) return QOV_S_BADARG;
    if (fn(ns->methodInstance, image, length, nullptr, flag) != 0) return QOV_S_BADARG;
    ns->methodInstance[SEFRANE_W_IMAGE] = const_cast<char*>(image);
    ns->methodInstance[SEFRANE_W_IMAGELEN] = reinterpret_cast<void*>(static_cast<intptr_t>(length));
    return QOV_OK;
}

QovStatus rsku_importDataFromMemory(CaptainNode* c, const char* image, int32_t length, int32_t flag) {
    NodeState* ns = c->node;
    auto fn = loaderOp<ImportDataFn>(ns, RSKU_IMPORTDATAFROMMEMORY);
    if (fn == nullptr || image == nullptr || length <= 0) return QOV_S_BADARG;
    return fn(ns->methodInstance, image, length, flag, 0) == 0 ? QOV_OK : QOV_S_BADARG;
}

/* ============================================== Program data vectors */

QovStatus SetupPositionStrings(NodeState* ns, PricingProgram* p) {
    int32_t chars = 0;
    for (int32_t i = 0; i < p->posCount; ++i) chars += p->posVars[i].kind == 0;
    p->charCount = chars;
    if (chars > 0) {
        p->charOffsets = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(chars) * 4));
        p->charLengths = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(chars) * 4));
        if (p->charOffsets == nullptr || p->charLengths == nullptr) return QOV_S_NOMEM;
    }
    int64_t u = 0;
    int32_t k = 0;
    for (int32_t i = 0; i < p->posCount; ++i) {
        const NameInfo& v = p->posVars[i];
        const int64_t len = v.attr[0] > 0 ? v.attr[0] : 0;
        if (v.kind == 0) {
            p->charOffsets[k] = static_cast<int32_t>(u);
            p->charLengths[k] = static_cast<int32_t>(len);
            ++k;
            u = (u + len + 7) / 8 * 8;
        } else {
            u += len;
        }
        if (u > INT32_MAX) return QOV_S_BADARG;
    }
    p->rowLength = static_cast<int32_t>(u);
    return QOV_OK;
}

namespace {

/* Declare name (length n) numeric and make it an alias of target; nothing when target is null. */
void aliasNumeric(const PricingProgram* p, const char* name, int32_t n, DvxSymbol* target) {
    if (target == nullptr) return;
    DvxSymbol* a = p->api->declareSymbol(p->executor->compiler, name, n, 'n', 'v');
    if (a != nullptr) p->api->aliasSymbol(a, target);
}

/* name.suffix declared numeric as an alias of the symbol of target (declared numeric when it is not there). */
void aliasDotted(const PricingProgram* p, const char* name, int32_t n, const char* suffix, int32_t sn,
                 const char* target, int32_t tn) {
    DvxCompiler* cc = p->executor->compiler;
    DvxSymbol* t = p->api->findSymbol(cc, target, tn, nullptr);
    if (t == nullptr) t = p->api->declareSymbol(cc, target, tn, 'n', 'v');
    char dotted[96];
    const int k = snprintf(dotted, sizeof dotted, "%.*s.%.*s", n, name, sn, suffix);
    if (k > 0 && k < static_cast<int>(sizeof dotted)) aliasNumeric(p, dotted, k, t);
}

}  // namespace

QovStatus DefineOutVarsPDV(NodeState* ns, PricingProgram* p, int32_t mode) {
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const int32_t n = p->outCount;
    p->pdv[PDVS_OUTVARS] = api->definePdv(cc, 8 * static_cast<int64_t>(n), n, mode == 0 ? "OutVars" : "OutVarValues");
    if (n > 0) {
        p->outDefaults = static_cast<double*>(ostrelAlloc(ns, 8 * static_cast<uint64_t>(n)));
        if (p->outDefaults == nullptr) return QOV_S_NOMEM;
        for (int32_t j = 0; j < n; ++j) memcpy(&p->outDefaults[j], &kMissingBits, 8);
    }
    for (int32_t j = 0; p->pdv[PDVS_OUTVARS] != nullptr && j < n; ++j) {
        const NameInfo& v = p->outVars[j];
        const int32_t type = v.attr[3] & 0xFF;
        const char* name = v.name;
        int32_t len = nameLength(v.name);
        if (mode != 0) {
            /* the query stage reads the values of X as X and X.VALUE */
            if ((v.attr[3] & 0x200000) != 0 || type == 1 || type == 4 || type == 5 || type == 12) continue;
            if (type == 3) {
                name = "_VALUE_";
                len = 7;
            }
            api->bindNumeric(p->pdv[PDVS_OUTVARS], name, len, 8 * static_cast<int64_t>(j));
            if ((v.attr[3] & 0x20000) == 0) aliasDotted(p, name, len, "VALUE", 5, name, len);
            if (type == 3) aliasNumeric(p, "Value", 5, api->findSymbol(cc, "_VALUE_", 7, nullptr));
            continue;
        }
        if (type == 3) {
            name = "_VALUE_.VALUE";
            len = 13;
        } else if ((v.attr[3] & 0x2200000) != 0) {
            continue;
        } else if (type == 6) {
            name = "_exposure_";
            len = 10;
        } else if (type == 13) {
            name = "_negexp_";
            len = 8;
        }
        api->bindNumeric(p->pdv[PDVS_OUTVARS], name, len, 8 * static_cast<int64_t>(j));
    }
    return QOV_OK;
}

QovStatus DefineMitVarsPDV(const NodeState* ns, PricingProgram* p) {
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const int32_t n = p->outCount;
    p->pdv[PDVS_MIT_OUTVARS] = api->definePdv(cc, 8 * static_cast<int64_t>(n), n, "MitOutVars");
    for (int32_t j = 0; p->pdv[PDVS_MIT_OUTVARS] != nullptr && j < n; ++j) {
        const NameInfo& v = p->outVars[j];
        if ((v.attr[3] & 0x200000) == 0) continue;
        if ((v.attr[3] & 0xFF) == 9) api->bindNumeric(p->pdv[PDVS_MIT_OUTVARS], "_mitigant_val_", 14, 8 * static_cast<int64_t>(j));
        else api->bindNumeric(p->pdv[PDVS_MIT_OUTVARS], v.name, nameLength(v.name), 8 * static_cast<int64_t>(j));
    }
    /* the mitigation row's variables: numbers at their offsets, texts through their descriptors */
    const MitStore* m = ns != nullptr && ns->options.mitCount != 0 ? ns->mit : nullptr;
    int32_t chars = 0;
    for (int32_t i = 0; m != nullptr && i < m->varCount; ++i) chars += m->vars[i].kind == 1 ? 0 : 1;
    const int32_t numbers = m != nullptr ? m->varCount - chars : 0;
    if (m == nullptr || m->varCount == 0 || m->rowLength < 1) {
        p->pdv[PDVS_MITIGATION] = api->definePdv(cc, 8, 1, "MitigationData");
        p->pdv[PDVS_MITIGATION_STRINGS] = api->definePdv(cc, 56, 1, "MitigationDataStrings");
        return QOV_OK;
    }
    p->pdv[PDVS_MITIGATION] = api->definePdv(cc, m->rowLength, numbers > 0 ? numbers : 1, "MitigationData");
    p->pdv[PDVS_MITIGATION_STRINGS] = api->definePdv(cc, 56 * static_cast<int64_t>(chars > 0 ? chars : 1),
                                                     chars > 0 ? chars : 1, "MitigationDataStrings");
    if (p->pdv[PDVS_MITIGATION] == nullptr || p->pdv[PDVS_MITIGATION_STRINGS] == nullptr) return QOV_S_NOMEM;
    p->mitStringVars = chars > 0 ? static_cast<XStringVar*>(ostrelAlloc(const_cast<NodeState*>(ns),
                                                                         sizeof(XStringVar) * static_cast<uint64_t>(chars)))
                                 : nullptr;
    if (chars > 0 && p->mitStringVars == nullptr) return QOV_S_NOMEM;
    p->mitCharCount = 0;
    for (int32_t i = 0; i < m->varCount; ++i) {
        const NameInfo& v = m->vars[i];
        const int32_t len = nameLength(v.name);
        if (v.attr[1] < 0 || v.attr[0] < 1 || static_cast<int64_t>(v.attr[1]) + v.attr[0] > m->rowLength) continue;
        if (v.kind == 1) {
            api->bindNumeric(p->pdv[PDVS_MITIGATION], v.name, len, v.attr[1]);
        } else {
            api->bindCharacter(p->pdv[PDVS_MITIGATION_STRINGS], v.name, len, v.attr[0], 56 * static_cast<int64_t>(p->mitCharCount));
            p->mitStringVars[p->mitCharCount++] = XStringVar{v.attr[1], v.attr[0]};
        }
    }
    return QOV_OK;
}

namespace {

/* The statistic names of a statistics row, in their order, with their place among the built-in statistics. */
struct StatName {
    const char* name;
    int32_t index;              /* built-in index; -1: in the header (MTM); -2: no element of its own */
};
constexpr StatName kStatNames[] = {
    {"MTM", -1},      {"MEAN", 7},       {"MIN", 6},        {"MAX", 9},       {"VAR", 4},        {"VALUE", -2},
    {"VAR_L", 19},    {"VAR_U", 20},     {"STD", 12},       {"MEDIAN", 8},    {"MARGVAR", -2},   {"COMPVAR", -2},
    {"SKEWNESS", 10}, {"KURTOSIS", 11},  {"ES", 13},        {"Q1", 14},       {"Q3", 15},        {"TAILINDEX", 16},
    {"VAREVT", 17},   {"CONDEL", 18},    {"CONTVAR", 21},   {"CONTES", 22},   {"INCVAR", 23},    {"VARWO", 24},
    {"ESWO", 25},     {"INCES", 26},     {"VARPCT", 27},    {"VARPCT_L", 28}, {"VARPCT_U", 29},  {"CE", 32},
    {"PFE", 33},      {"EE", 34},        {"EPE", 35},       {"EEE", 36},      {"EEPE", 37},      {"PE", -2},
};
constexpr int32_t kBuiltInStats = 38;
constexpr int32_t kStatsHeader = 80;
constexpr int32_t kStatsMtm = 40;    /* the MTM value inside the header */

/* Bind prefix.suffix to v at offset. */
void bindDotted(const PricingProgram* p, DvxPdv* v, const char* prefix, int32_t n, const char* suffix, int32_t sn,
                int64_t offset) {
    char name[112];
    const int k = snprintf(name, sizeof name, "%.*s.%.*s", n, prefix, sn, suffix);
    if (k > 0 && k < static_cast<int>(sizeof name)) p->api->bindNumeric(v, name, k, offset);
}

}  // namespace

QovStatus DefineOutStatsPDV(NodeState* ns, PricingProgram* p, int32_t mode) {
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    if (mode == 0) {
        p->pdv[PDVS_STATISTICS] = api->definePdv(cc, 8, 1, "StatisticsData");
        p->statsBytes = 8;
        p->statsRowBytes = 0;
        return QOV_OK;
    }
    const int32_t n = p->outCount;
    int32_t f = 0;
    bool exposures = false;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t type = p->outVars[i].attr[3] & 0xFF;
        f += type != 1 && type != 4 && type != 5 && type != 12;
        exposures = exposures || type == 16;
    }
    typedef int32_t (*DmListFn)(void**, DistortionMeasure**);
    typedef int32_t (*UsListFn)(void**, UserStatistic**);
    DistortionMeasure* dm = nullptr;
    UserStatistic* us = nullptr;
    auto dmList = loaderOp<DmListFn>(ns, RSKU_GETDISTORTIONMEASURES);
    if (dmList == nullptr || dmList(ns->methodInstance, &dm) != 0) {
        taskMsg(ns, QOV_LVL_ERROR, 585);
        return 0x803FC009u;
    }
    auto usList = loaderOp<UsListFn>(ns, RSKU_GETUSERSTATISTICS);
    if (usList == nullptr || usList(ns->methodInstance, &us) != 0) {
        taskMsg(ns, QOV_LVL_ERROR, 614);
        return 0x803FC009u;
    }
    int32_t u = 0;
    for (const DistortionMeasure* d = dm; d != nullptr; d = d->next) ++u;
    for (const UserStatistic* d = us; d != nullptr; d = d->next) ++u;
    const int64_t R = kStatsHeader + 8 * static_cast<int64_t>(kBuiltInStats + u);
    DvxPdv* v = api->definePdv(cc, n * R, static_cast<int64_t>(f) * (u + 35), "StatisticsData");
    p->pdv[PDVS_STATISTICS] = v;
    p->statsBytes = n * R;
    p->statsRowBytes = R;
    if (v == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < n; ++i) {
        const NameInfo& d = p->outVars[i];
        const int32_t type = d.attr[3] & 0xFF;
        if (type == 1 || type == 4 || type == 5 || type == 12 || (type == 6 && exposures)) continue;
        const char* prefix = d.name;
        int32_t pn = nameLength(d.name);
        const bool peRule = type == 16 || type == 6;
        if (type == 3) {
            prefix = "_value_";
            pn = 7;
        } else if (type == 9) {
            prefix = "_mitigant_val_";
            pn = 14;
        }
        if (type != 9 && !peRule) aliasDotted(p, prefix, pn, "VALUE", 5, prefix, pn);
        const int64_t row = R * i;
        for (const StatName& s : kStatNames)
            if (s.index >= 0)
                bindDotted(p, v, prefix, pn, s.name, static_cast<int32_t>(strlen(s.name)),
                           row + kStatsHeader + getStatOffsetByIndex(s.index));
        bindDotted(p, v, prefix, pn, "MTM", 3, row + kStatsMtm);
        if (peRule) {
            char pfe[48];
            const int k = snprintf(pfe, sizeof pfe, "%.*s.PFE", pn, prefix);
            if (k > 0 && k < static_cast<int>(sizeof pfe)) aliasDotted(p, prefix, pn, "PE", 2, pfe, k);
        }
        int64_t at = row + kStatsHeader + getStatOffsetByIndex(kBuiltInStats);
        for (const DistortionMeasure* m = dm; m != nullptr; m = m->next, at += 8)
            bindDotted(p, v, prefix, pn, m->name, m->nameLen, at);
        for (const UserStatistic* m = us; m != nullptr; m = m->next, at += 8)
            bindDotted(p, v, prefix, pn, m->name, m->nameLen, at);
    }
    if (!exposures) return QOV_OK;
    auto exposure = [p](const char* name, int32_t len) {
        char target[64];
        const int k = snprintf(target, sizeof target, "_adjexposure_.%.*s", len, name);
        if (k > 0 && k < static_cast<int>(sizeof target)) aliasDotted(p, "Exposure", 8, name, len, target, k);
    };
    for (const StatName& s : kStatNames)
        if (strcmp(s.name, "MARGVAR") != 0 && strcmp(s.name, "COMPVAR") != 0) exposure(s.name, static_cast<int32_t>(strlen(s.name)));
    for (const DistortionMeasure* m = dm; m != nullptr; m = m->next) exposure(m->name, m->nameLen);
    for (const UserStatistic* m = us; m != nullptr; m = m->next) exposure(m->name, m->nameLen);
    return QOV_OK;
}

/* ======================================= Compiler set-up and the program */

namespace {

/* A program's execution slots (one per pricing thread) and the node's output-variable lists of step 19. */
void takeNodeLists(const NodeState* ns, PricingProgram* p) {
    p->slots = ns->options.threadsPerNode < 1 ? 1 : ns->options.threadsPerNode;
    p->outVars = ns->statCols;
    p->outCount = ns->statColCount;
    p->mtmVars = ns->plainVars;
    p->mtmCount = ns->plainVarCount;
    p->secondCount = ns->statVarCount;
}

/*
** "dorvex" loaded into the node when it is not there, the runtime of the
** method extension and a new executor of p with one execution slot per
** p->slots; false when any of them cannot be had.
*/
bool newExecutor(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    QOVHandle* h = Exported_QOVHandle;
    if (ns->compiler == nullptr) ns->compiler = h->qovExtensionLoad(h, L"dorvex", 6, ns->taskJnl, nullptr);
    if (ns->compiler == nullptr) return false;
    auto runtimeOf = loaderOp<RuntimeOfFn>(ns, RSKU_GETQOVRSKINSTHDL);
    p->runtime = runtimeOf != nullptr ? runtimeOf(ns->methodInstance) : nullptr;
    auto create = runtimeOp<CreateExecFn>(p, QRI_CREATECMPEXECUTOR);
    if (create == nullptr) return false;
    p->runtime[QRI_W_NODE] = ns;
    p->api = reinterpret_cast<DorvexExt*>(ns->compiler)->api;
    DvxCreateParams cp{};
    cp.compileJournal = c->compilerJnl;
    cp.slotCount = p->slots;
    cp.encodingMode = ns->options.nameEncoding;
    cp.executorFlag = 1;
    cp.grammar = reinterpret_cast<void*>(&qovmethg);   /* the method language's grammar getter */
    p->executor = create(p->runtime, &cp);
    return p->executor != nullptr;
}

}  // namespace

namespace {

/* The arguments of the metadata registration by run type. */
struct RegistrationArgs {
    int32_t cptyCount;          /* counterparty count */
    int32_t rftFlag;            /* transformation methods */
    int32_t mitigation;         /* mitigation argument */
    int32_t refFlags;           /* reference-variable flags */
    int32_t kind;               /* executor kind */
};

RegistrationArgs registrationOf(const OSTREL_OPTIONS& o, int32_t rft) {
    const int32_t mit = o.mitCount;
    switch (o.runType) {
    case OSTREL_TASK_DISTRIBUTE: return {o.cptyCount, 0, 0, 0, CMPE_KIND_INPUT};
    case OSTREL_TASK_STRESS: return {o.cptyCount, rft, 1, 3, CMPE_KIND_STRESS};
    case OSTREL_TASK_LOAD_VALUES: return {0, 0, mit, 4, CMPE_KIND_LOADVALUES};
    default: return {o.cptyCount, rft, mit, 1, CMPE_KIND_PRICING};
    }
}

}  // namespace

int32_t setupCMP(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    if (!newExecutor(c, p)) return 1;
    auto xml = loaderOp<FormatXmlFn>(ns, RSKU_GETFORMATXML);
    int32_t len = 0;
    char* text = nullptr;
    if (xml == nullptr || xml(ns->methodInstance, &len, &text) != 0 || len <= 0 || text == nullptr) return 0;
    QOVChar* wide = static_cast<QOVChar*>(ostrelAlloc(ns, (static_cast<uint64_t>(len) + 1) * sizeof(QOVChar)));
    if (wide == nullptr) return 1;
    for (int32_t i = 0; i < len; ++i) wide[i] = static_cast<unsigned char>(text[i]);
    if (p->api->setFormatXml(p->executor->compiler, wide, len) != QOV_OK) {
        taskMsg(ns, QOV_LVL_ERROR, 142);
        return 1;
    }
    return 0;
}

QovStatus BuildPricingProgram(CaptainNode* c, PricingProgram* p, const PricingBuildParams* b) {
    NodeState* ns = c->node;
    if (c->isActive == 0) return QOV_OK;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const OSTREL_OPTIONS& o = ns->options;
    /* 4: the position row */
    p->pdv[PDVS_POSITION] =
        api->definePdv(cc, b->rowLength, b->arrayCount + p->posCount - p->charCount, "PositionData");
    p->pdv[PDVS_POSITION_STRINGS] = api->definePdv(cc, 56 * static_cast<int64_t>(p->charCount), p->charCount,
                                                  "PositionDataStrings");
    if (p->pdv[PDVS_POSITION] == nullptr || p->pdv[PDVS_POSITION_STRINGS] == nullptr) return QOV_S_NOMEM;
    int64_t u = 0, t = 0;
    int32_t n = 0;
    for (int32_t i = 0; i < p->posCount; ++i) {
        const NameInfo& v = p->posVars[i];
        const int32_t len = nameLength(v.name);
        const int64_t size = v.attr[0];
        if (v.kind == 1) {
            api->bindNumeric(p->pdv[PDVS_POSITION], v.name, len, u);
            u += size;
        } else if (v.kind == 2) {
            api->bindArray(p->pdv[PDVS_POSITION], v.name, len, size / 8 - 1, u);
            char dim[48];
            const int k = snprintf(dim, sizeof dim, "%.*s.DIM", len, v.name);
            api->bindNumeric(p->pdv[PDVS_POSITION], dim, k, u + size - 8);
            u += size;
        } else {
            if (nameIs(v.name, "COUNTERPARTYID") || nameIs(v.name, "CPTYID")) {
                api->bindCharacter(p->pdv[PDVS_POSITION_STRINGS], "_CPTYID_INST_", 13,
                                   static_cast<int16_t>(size), t);
                n = n > static_cast<int16_t>(size) ? n : static_cast<int16_t>(size);
                for (const char* name : {"CptyId", "CounterpartyId"}) {
                    DvxSymbol* s = api->declareSymbol(cc, name, static_cast<int64_t>(strlen(name)), 'c', 'v');
                    if (s != nullptr) api->setCharLength(s, n);
                }
            } else {
                api->bindCharacter(p->pdv[PDVS_POSITION_STRINGS], v.name, len, static_cast<int32_t>(size), t);
            }
            t += 56;
            u = (u + size + 7) / 8 * 8;
        }
    }
    /* 5 to 11 */
    if (defineMarketStates(ns, p) != QOV_OK) return QOV_S_NOMEM;
    if (DefineOutVarsPDV(ns, p, 0) != QOV_OK || DefineMitVarsPDV(ns, p) != QOV_OK) return QOV_S_NOMEM;
    if (o.cptyCount != 0 && ns->cpty != nullptr) {
        p->cptyIdLengthN = n;
        if (const QovStatus cs = GenerateCptyVarsAndUPDV(c, p); cs != QOV_OK) return cs;
        n = p->cptyIdLengthN;
    } else {
        for (int32_t k = PDVS_CPTY_FIRST; k < PDVS_MTM; ++k) emptyPdv(p, k);
    }
    p->pdv[PDVS_MTM] = api->definePdv(cc, 8 * static_cast<int64_t>(p->mtmCount), p->mtmCount, "MtmOutVars");
    for (int32_t j = 0; p->pdv[PDVS_MTM] != nullptr && j < p->mtmCount; ++j)
        api->bindNumeric(p->pdv[PDVS_MTM], p->mtmVars[j].name, nameLength(p->mtmVars[j].name), 8 * static_cast<int64_t>(j));
    DefineOutStatsPDV(ns, p, 0);
    /* 9 to 11 */
    p->pdv[PDVS_LOAD_VALUES] = api->definePdv(cc, 0, 0, "LoadVarVals");
    p->pdv[PDVS_BC_MTM] = api->definePdv(cc, 0, 0, "BcmtmOutvars");
    if (defineDerivatives(ns, p) != QOV_OK) return QOV_S_NOMEM;
    /* 12: the counterparty-id lengths */
    p->cptyIdLengthN = n;
    for (const char* name : {"CptyId", "CounterpartyId"}) {
        if (n <= 0) break;
        QOVChar line[256];
        const int k = swprintf(line, 256, L"length %hs $ %i;", name, n);
        if (k > 0) api->submit(cc, line, k);
    }
    /* 13 to 16: registration, aliases, the method texts */
    auto reg = loaderOp<RegisterFn>(ns, RSKU_REGISTERMETADATAQOVCMP);
    const RegistrationArgs r = registrationOf(o, b->rftFlag);
    CmpInstallOptions io{o.maxHorizon, 0};
    if (reg == nullptr ||
        reg(ns->methodInstance, p->executor, r.cptyCount, r.rftFlag, r.mitigation, r.refFlags, r.kind, &io) != QOV_OK)
        return buildFails(ns, 137);
    auto alias = loaderOp<AliasFn>(ns, RSKU_ALIASSYMBOLS);
    if (alias == nullptr || alias(ns->methodInstance, p->executor) != QOV_OK) return buildFails(ns, 181);
    const void* image = ns->methodInstance[SEFRANE_W_IMAGE];
    const int32_t imageLen = static_cast<int32_t>(reinterpret_cast<intptr_t>(ns->methodInstance[SEFRANE_W_IMAGELEN]));
    if (auto trace = runtimeOp<DebugTraceFn>(p, 115); trace != nullptr) trace(p->runtime, p->executor);
    int32_t loaded = 0;
    if (b->rftFlag != 0) {
        auto rft = loaderOp<LoadRftFn>(ns, RSKU_LOADRFTPROGRAM);
        loaded = rft != nullptr ? rft(ns->methodInstance, p->executor, image, imageLen) : 1;
    }
    const int32_t lv = o.runType == OSTREL_TASK_LOAD_VALUES ? 1 : 0;
    if (loaded == 0 && b->inputFlag != 0) {
        auto input = loaderOp<LoadInputFn>(ns, RSKU_LOADINPUTPROGRAM);
        loaded = input != nullptr ? input(ns->methodInstance, p->executor, image, imageLen, 0) : 1;
    }
    if (loaded == 0 && b->pricingFlag != 0) {
        auto prc = loaderOp<LoadProgramFn>(ns, RSKU_LOADPRICINGPROGRAM);
        loaded = prc != nullptr ? prc(ns->methodInstance, p->executor, image, imageLen, r.mitigation, lv) : 1;
    }
    if (loaded != 0) return buildFails(ns, 143);
    /* 19 to 23 */
    if (api->parse(cc) != QOV_OK) return buildFails(ns, 150);
    if (*reinterpret_cast<int32_t*>(&ns->methodInstance[SEFRANE_W_HIDDEN]) != 0)
        if (auto hide = loaderOp<MarkHiddenFn>(ns, RSKU_MARKMETHODSHIDDEN); hide != nullptr)
            hide(ns->methodInstance, p->executor);
    typedef QovStatus (*CfRegisterFn)(void**, CmpExecutor*);
    if (auto cf = runtimeOp<CfRegisterFn>(p, QRI_CFREAD_REGISTERVARS); cf != nullptr && cf(p->runtime, p->executor) != QOV_OK)
        return buildFails(ns, 138);
    auto post = loaderOp<PostParseFn>(ns, RSKU_REGISTERMETADATAPOSTPARSE);
    if (post == nullptr || post(ns->methodInstance, p->executor, p->marketVars, p->marketCount) != QOV_OK)
        return buildFails(ns, 139);
    if (api->allocate(cc) != QOV_OK) {
        taskMsg(ns, QOV_LVL_ERROR, 176);
        return QOV_S_NOMEM;
    }
    return QOV_OK;
}

PricingProgram* pricingProgramOf(const NodeState* ns) { return ns != nullptr ? ns->program : nullptr; }

void PricingProgramDestroy(NodeState* ns) {
    PricingProgram* p = ns->program;
    if (p == nullptr) return;
    qovrsaOutvTerm(p->outv);
    p->outv = nullptr;
    if (p->executor != nullptr)
        if (auto destroy = runtimeOp<DestroyExecFn>(p, QRI_DESTROYCMPEXECUTOR); destroy != nullptr) destroy(p->executor);
    if (p->runtime != nullptr && p->runtime[QRI_W_NODE] == ns) p->runtime[QRI_W_NODE] = nullptr;
    p->executor = nullptr;
    ns->program = nullptr;
}

/* ============================================ Step 5: the set-up itself */

namespace {

/*
** The output-variable processor of the program with the output variables
** registered (row 0 at 8 j, passive from the second list's count on; the
** mark-to-market list as row 1), and the program handed to the Captain's
** compute object when its instrument types use a pricing method. 0, or
** 0x803FC009 after message 199.
*/
QovStatus setupOutvarProcessing(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    /* the pricing program processes the cash flows of a cash-flow project (mode 1) */
    p->outv = qovrsaOutvInit(ns->methodInstance, p->executor, q, 1, 0, ns->taskJnl);
    if (p->outv == nullptr) {
        taskMsg(ns, QOV_LVL_ERROR, 199);
        return 0x803FC009u;
    }
    for (int32_t j = 0; j < p->outCount; ++j)
        if (qovrsaOutvRegisterVar(p->outv, p->outVars[j].name, nameLength(p->outVars[j].name), 8 * static_cast<int64_t>(j),
                                  0, j >= p->secondCount ? 1 : 0) != 0)
            return 0x803FC009u;
    for (int32_t j = 0; j < p->mtmCount; ++j)
        if (qovrsaOutvRegisterVar(p->outv, p->mtmVars[j].name, nameLength(p->mtmVars[j].name), 8 * static_cast<int64_t>(j),
                                  1, 0) != 0)
            return 0x803FC009u;
    /* position pricing runs the program also when no instrument type has a method: such positions are 0 */
    if (q == nullptr) return QOV_OK;
    q->shape.valuesPerHorizon = p->outCount;
    q->shape.mtmValues = p->mtmCount;
    /* a STRESS run prices the stored cubes' positions again: their stress prices have the program's layout */
    if (ns->options.runType == OSTREL_TASK_STRESS)
        for (int32_t i = 0; q->cubes != nullptr && i < q->shape.cubeCount; ++i) {
            q->cubes[i].valuesPerHorizon = p->outCount;
            q->cubes[i].mtmValues = p->mtmCount;
        }
    SetSizes(q);
    /* a base cell keeps the base case after its states: its row is as wide as the program's price row */
    if (ns->options.runType != OSTREL_TASK_STRESS)
        SetBaseCellSizes(q, cubeCountOf(q), p->outCount, p->mtmCount, false);
    q->xStringVars = p->xstringVars;
    q->xStringVarCount = p->charCount;
    q->mitStringVars = p->mitStringVars;
    q->mitStringVarCount = p->mitCharCount;
    q->instIdIndex = -1;
    for (int32_t i = 0; i < p->posCount; ++i)
        if (p->posVars[i].attr[1] == p->instIdOffset && p->instIdOffset >= 0) q->instIdIndex = i;
    q->baseCaptain = ns->ownRank == ns->baseCaptain ? 1 : 0;
    return qovrskPricingProgram(q, ns->methodInstance, p->executor, p->outv, ostrelRunMethodOnSlot) == QOV_OK
               ? QOV_OK
               : 0x803FC009u;
}

/*
** CODEGENFILENAME on the lead Captain: the stable path of the process's
** private utility directory names the listing of the generated code (the
** same request gives the compute object its utility directory). The wide
** name stays in the Captain context for the relay to the General; true
** when the listing is to be written, which it is not while a method's
** source is protected or the name has no narrow form (warning 498).
*/
bool codeGenFileName(CaptainNode* c) {
    NodeState* ns = c->node;
    const uint32_t flags = ns->options.runFlags;
    c->codeGenFile[0] = 0;
    c->codeGenNarrow[0] = 0;
    if (ns->ownRank != ns->baseCaptain || (flags & OSTREL_RUN_CODEGEN_FILE) == 0) return false;
    QOVHandle* h = Exported_QOVHandle;
    if (ns->utilExt == nullptr) ns->utilExt = h->qovExtensionLoad(h, L"qoveutil", 8, ns->errJnl, nullptr);
    auto* util = reinterpret_cast<QoveutilExt*>(ns->utilExt);
    constexpr int64_t cap = sizeof c->codeGenFile / sizeof c->codeGenFile[0];
    int64_t len = 0;
    if (util == nullptr || util->privateFilePath(util, cap, c->codeGenFile, &len) != QOV_OK || len <= 0) {
        c->codeGenFile[0] = 0;
        return false;
    }
    char* narrow = nullptr;
    int32_t room = 0;
    const int32_t n = qovtwvFromQOVChar(ns->toNarrow, ns->base.pool, c->codeGenFile, len, &narrow, &room);
    if (n <= 0 || n >= static_cast<int32_t>(sizeof c->codeGenNarrow)) {
        taskMsg(ns, QOV_LVL_WARN, 498, static_cast<int32_t>(len), c->codeGenFile);
        if (narrow != nullptr) ns->base.pool->free(ns->base.pool, narrow);
        c->codeGenFile[0] = 0;
        return false;
    }
    std::memcpy(c->codeGenNarrow, narrow, static_cast<size_t>(n));
    c->codeGenNarrow[n] = 0;
    ns->base.pool->free(ns->base.pool, narrow);
    if (*reinterpret_cast<const int32_t*>(&ns->methodInstance[SEFRANE_W_HIDDEN]) != 0) {
        c->codeGenFile[0] = 0;
        c->codeGenNarrow[0] = 0;
        return false;
    }
    if ((ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && (flags & OSTREL_RUN_GENERIC) == 0)
        taskMsg(ns, QOV_LVL_NOTE, 807, n, c->codeGenNarrow);
    return true;
}

/*
** The project's risk-factor transformation methods, each with its compiled
** code, in the project's order, kept by the program with their signed
** count: negative for a PRICE run whose base case they transform (flags
** 0x800 without market-data descriptions). A name without a method or
** without code is named in the task journal; 0, 0x803FC002 or 0x803FC009.
*/
QovStatus pricingRftMethods(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    typedef int32_t (*NamesFn)(void**, MethodName**);
    typedef int32_t (*ByNameFn)(void**, const char*, MethodSpec**);
    auto names = loaderOp<NamesFn>(ns, RSKU_GETRFTMETHODNAMES);
    auto byName = loaderOp<ByNameFn>(ns, RSKU_GETRFTMETHODENV);
    MethodName* list = nullptr;
    if (names == nullptr || names(ns->methodInstance, &list) != 0 || list == nullptr) return QOV_OK;
    int32_t n = 0;
    for (const MethodName* m = list; m != nullptr; m = m->next) ++n;
    const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(MethodSpec*);
    p->rftMethods = static_cast<MethodSpec**>(ostrelAlloc(ns, bytes));
    if (p->rftMethods == nullptr) {
        taskMsg(ns, QOV_LVL_ERROR, 1, static_cast<long long>(bytes));
        return QOV_S_NOMEM;
    }
    int32_t k = 0;
    for (const MethodName* m = list; m != nullptr; m = m->next, ++k) {
        MethodSpec* spec = nullptr;
        if (byName == nullptr || byName(ns->methodInstance, m->name, &spec) != 0 || spec == nullptr ||
            spec->compiled == nullptr) {
            taskMsgText(ns, QOV_LVL_ERROR, L"The risk factor transformation method %hs or its code cannot be found.",
                        m->name);
            p->rftCount = 0;
            return 0x803FC009u;
        }
        p->rftMethods[k] = spec;
    }
    const OSTREL_OPTIONS& o = ns->options;
    const bool pending = o.runType == OSTREL_TASK_PRICE && (o.runFlags & 0x800u) != 0 && o.userStates == 0;
    p->rftCount = pending ? -n : n;
    return QOV_OK;
}

/* Characters of a stored name before its padding (blanks or NULs), at most n. */
int32_t paddedLength(const char* name, int32_t n) {
    int32_t k = 0;
    while (k < n && name[k] != 0) ++k;
    while (k > 0 && name[k - 1] == ' ') --k;
    return k;
}

}  // namespace

QovStatus PricingBaseCaseLags(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    typedef int32_t (*LagVarsFn)(void**, LagVarSpec**);
    auto lagVars = loaderOp<LagVarsFn>(ns, RSKU_GETLAGVARS);
    LagVarSpec* list = nullptr;
    if (q == nullptr || lagVars == nullptr || lagVars(ns->methodInstance, &list) != 0 || list == nullptr) return QOV_OK;
    int32_t count = 0;
    for (const LagVarSpec* l = list; l != nullptr; l = l->next) ++count;
    /* the lag lengths stay with the lagged variables for the run; the rest is the call's */
    auto* specs = static_cast<QovrskLagSpec*>(ostrelAlloc(ns, static_cast<uint64_t>(count) * sizeof(QovrskLagSpec)));
    if (specs == nullptr) return QOV_S_NOMEM;
    QovStatus st = QOV_OK;
    int32_t k = 0;
    for (const LagVarSpec* l = list; l != nullptr && st == QOV_OK; l = l->next, ++k) {
        const TGSpec* g = l->var != nullptr ? l->var->lagGrid : nullptr;
        const int32_t L = g != nullptr && g->elementCount > 0 && g->elements != nullptr ? g->elementCount : 0;
        double* years = L > 0 ? static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(L) * sizeof(double))) : nullptr;
        if (L > 0 && years == nullptr) st = QOV_S_NOMEM;
        for (int32_t i = 0; years != nullptr && i < L; ++i) years[i] = g->elements[i].years;
        specs[k] = QovrskLagSpec{l->name, paddedLength(l->name, 32), years != nullptr ? L : 0, years};
    }
    /* the environment's lag data: its dates and a series of values per variable */
    const LagData* data = p->runtime != nullptr ? static_cast<const LagData*>(p->runtime[QRI_W_LAGDATA]) : nullptr;
    QovrskHistoryVar* vars = nullptr;
    QovrskHistory history{};
    if (st == QOV_OK && data != nullptr) {
        const int32_t S = data->data != nullptr && data->series > 0 ? data->series : 0;
        if (S > 0) vars = static_cast<QovrskHistoryVar*>(ostrelAlloc(ns, static_cast<uint64_t>(S) * sizeof(QovrskHistoryVar)));
        if (S > 0 && vars == nullptr) st = QOV_S_NOMEM;
        for (int32_t i = 0; vars != nullptr && i < S; ++i)
            vars[i] = QovrskHistoryVar{data->data[i].name, paddedLength(data->data[i].name, 40), 0, data->data[i].values};
        history.dateCount = data->grid != nullptr && data->points > 0 ? data->points : 0;
        history.varCount = vars != nullptr ? S : 0;
        history.dates = data->grid;
        history.vars = vars;
    }
    /* the lag slots follow their variables in the market states as the descriptions lay them out */
    q->marketVarInfo = p->marketVars;
    q->marketVarCount = p->marketCount;
    if (st == QOV_OK) st = qovrsklagSetBCLags(q, specs, count, data != nullptr ? &history : nullptr);
    ostrelFree(ns, vars);
    ostrelFree(ns, specs);
    return st;
}

QovStatus LinkPricingProgram(CaptainNode* c, PricingProgram* p, int32_t rft) {
    NodeState* ns = c->node;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const uint32_t flags = ns->options.runFlags;
    /* the scenario cache's dependencies: a failure ends the step once the code is generated */
    const QovStatus cached = qovrcache_prepareMethods(c);
    phaseTime(ns, p, "PricingVarDescriptions: Preparing for caching");
    const bool listing = codeGenFileName(c);
    phaseTime(ns, p, "PricingVarDescriptions: Setting up for CODEGENFILENAME option");
    const QovStatus gen = api->generate(cc, listing ? c->codeGenNarrow : nullptr, listing ? 1 : 0, (flags & 0x2u) != 0 ? 1 : 0);
    phaseTime(ns, p, "PricingVarDescriptions: Generating executable code");
    if (gen != QOV_OK) taskMsg(ns, QOV_LVL_ERROR, 182);
    else if ((flags & 0x100000u) == 0 && c->compilerJnl != nullptr) c->compilerJnl->flush(c->compilerJnl);
    if (gen != QOV_OK) return 0x803FC009u;
    if (cached != QOV_OK) {
        nodeError(ns, L"The scenario cache cannot record what the methods read: memory ran out.");
        return cached;
    }
    if (auto addrs = runtimeOp<ModAddrsFn>(p, QRI_RUNMODGROUPSSETMODADDRS); addrs != nullptr) addrs(p->executor);
    if (auto ptrs = loaderOp<MethodPtrsFn>(ns, RSKU_SETMETHODPTRS); ptrs != nullptr) ptrs(ns->methodInstance, p->executor);
    p->terminateRep = api->findSymbol(cc, "_TERMINATE_REP_", 15, nullptr);
    if (rft != 0) {
        /* the scenarios of a stress run are not transformed on this grid yet */
        if (ns->options.runType == OSTREL_TASK_STRESS) {
            standinRefuse(ns, L"risk-factor transformation of stress scenarios");
            return 0x803FC009u;
        }
        const QovStatus got = pricingRftMethods(c, p);
        phaseTime(ns, p, "PricingVarDescriptions: Processing RFT methods");
        if (got != QOV_OK) return 0x803FC009u;
    }
    auto link = loaderOp<LinkPrcFn>(ns, RSKU_LINKSYMBOLSPRC);
    for (int32_t i = 0; i < p->slots; ++i) {
        DvxExec* e = slotExec(p, i);
        if (e == nullptr || api->prepareSlot(e) != QOV_OK || link == nullptr ||
            link(ns->methodInstance, p->executor, e, 0, rft) != QOV_OK) {
            taskMsg(ns, QOV_LVL_ERROR, 198);
            return 0x803FC009u;
        }
    }
    if (p->charCount > 0) {
        p->xstringVars = static_cast<XStringVar*>(ostrelAlloc(ns, static_cast<uint64_t>(p->charCount) * sizeof(XStringVar)));
        if (p->xstringVars == nullptr) {
            taskMsg(ns, QOV_LVL_ERROR, 1, static_cast<long long>(p->charCount) * static_cast<long long>(sizeof(XStringVar)));
            return 0x803FC009u;
        }
        for (int32_t k = 0; k < p->charCount; ++k) p->xstringVars[k] = XStringVar{p->charOffsets[k], p->charLengths[k]};
    }
    phaseTime(ns, p, "PricingVarDescriptions: Initializing PDVs");
    if (QovStatus st = setupOutvarProcessing(c, p); st != QOV_OK) return st;
    phaseTime(ns, p, "PricingVarDescriptions: Initializing outvar processing");
    p->built = 1;
    if (QovStatus st = projectBlocks(c, p, rft == 0, "PricingVarDescriptions: Running project INIT block",
                                     "PricingVarDescriptions: Running project MAIN block");
        st != QOV_OK)
        return st;
    /* states made on the grid start from the base case's lags, and its transformation when asked for */
    if (ns->options.runType == OSTREL_TASK_PRICE && ns->options.userStates == 0) {
        const QovStatus st = PricingBaseCaseLags(c, p);
        phaseTime(ns, p, "PricingVarDescriptions: Intializing basecase lags");
        if (st != QOV_OK) {
            taskMsg(ns, QOV_LVL_ERROR, 203);
            return 0x803FC009u;
        }
        if ((ns->options.runFlags & 0x800u) != 0) {
            RunBaseCaseRFTs(c);
            QovrskPrivate* q = computeOf(c);
            double* first = q != nullptr && q->threadCount > 0 ? q->threads[0]->baseState : nullptr;
            const int32_t W = ns->options.marketRowWidth;
            if (first != nullptr && c->stateRow != nullptr && first != c->stateRow && W > 0)
                memcpy(first, c->stateRow, static_cast<size_t>(W) * 8);
            phaseTime(ns, p, "PricingVarDescriptions: Running basecase RFTs");
        }
    }
    return QOV_OK;
}

QovStatus RunBaseCaseRFTs(CaptainNode* c) {
    NodeState* ns = c->node;
    PricingProgram* p = ns->program;
    QovrskPrivate* q = computeOf(c);
    if (p == nullptr || p->rftCount == 0 || p->rftMethods == nullptr || q == nullptr || q->threads == nullptr ||
        q->threadCount < 1 || p->executor == nullptr)
        return QOV_OK;
    const int32_t T = (ns->options.modeFlags & 0x4000u) != 0 ? q->threadCount : 1;
    const DvxApi* api = p->api;
    for (int32_t i = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        if (t->taskExecutor == nullptr) t->taskExecutor = p->executor;
        if (t->exec == nullptr && api != nullptr) t->exec = api->slotHandle(p->executor->compiler, t->threadIndex);
        qovrskFreshRunRecord(t, 0);
    }
    if (p->rftCount > 0) return QOV_OK;
    p->rftCount = -p->rftCount;
    double* base = c->stateRow != nullptr ? c->stateRow : q->threads[0]->baseState;
    const int32_t W = ns->options.marketRowWidth;
    if (base == nullptr || W <= 0) return QOV_OK;
    ThreadTask task{};
    task.kind = TASK_MARKET_STATES;
    task.transformCount = p->rftCount;
    task.transforms = p->rftMethods;
    task.executor = p->executor;
    /* the other threads prepare their slots on copies of the values as they came: the base case is transformed once */
    double* copy = T > 1 ? static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(W) * 16)) : nullptr;
    if (copy != nullptr) memcpy(copy, base, static_cast<size_t>(W) * 8);
    for (int32_t i = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        double* v = i == 0 ? base : copy != nullptr ? copy + W : nullptr;
        if (v == nullptr) continue;
        if (i > 0) memcpy(v, copy, static_cast<size_t>(W) * 8);
        const ThreadTask* saved = t->task;
        t->task = &task;
        (void)TransformOneState(t, v, 1, 1, -1, q->shape.horizons);
        t->task = saved;
    }
    ostrelFree(ns, copy);
    return QOV_OK;
}

/*
** The reference rows pooled and ordered by date for the program, when the
** node holds reference data and the program of some Captain looks values
** up by horizon (collective over the Captains).
*/
namespace {
constexpr int32_t kRtRfhCalled = 84;   /* the runtime's slot: does the program look values up by horizon */

QovStatus loadEconomicData(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const DataRefRecord* rec = ns->dataRef;
    if (rec == nullptr || rec->setNumber < 0) return QOV_OK;
    typedef int32_t (*RfhCalledFn)(CmpExecutor*);
    auto rfh = runtimeOp<RfhCalledFn>(p, kRtRfhCalled);
    int32_t called = c->isActive != 0 && p->executor != nullptr && rfh != nullptr ? rfh(p->executor) : 0;
    ostrel_MPI_Allreduce(t->inPlace, &called, 1, t->typeInt32, t->opMax, ns->workers);
    if (called == 0) return QOV_OK;
    QovStatus st = CaptainShareDataRef(c, ns->dataRef);
    if (st == QOV_OK) st = CaptainPrepareEconData(c);
    phaseTime(ns, p, "PricingVarDescriptions: Loading economic data");
    return st;
}

constexpr uint64_t kCurrencyRecordBytes = 72;

/*
** A run that writes work files (and exchanges FX spots) gets two
** zero-filled currency records, the node's and this Captain's, which the
** pricing fills; a second set-up keeps them. 0, 0x803FC002.
*/
QovStatus currencyRecords(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->options.filesPrefixLength == 0) return QOV_OK;
    if (ns->currency == nullptr) ns->currency = static_cast<uint8_t*>(ostrelAlloc(ns, kCurrencyRecordBytes));
    if (c->currency == nullptr) c->currency = static_cast<uint8_t*>(ostrelAlloc(ns, kCurrencyRecordBytes));
    return ns->currency != nullptr && c->currency != nullptr ? QOV_OK : QOV_S_NOMEM;
}
}  // namespace

namespace {
constexpr int32_t kResultValues = 6;   /* values of a thread in a stored result */

/* Whether cube b keeps base cells: its setting of step 16, or the options' for cubes without one. */
bool cubeMarked(const NodeState* ns, const CaptainCubes* k, int32_t b) {
    if (k->valuesR != nullptr && b < k->cubes) return k->valuesR[b] != 0;
    return ns->options.baseCell != 0;
}

/*
** What the last result of cube b's list gives the threads and the cube's
** query data; a thread's values are its six doubles, stored only when the
** third is not all-zero bits (the first two not for a base-cell cube).
*/
QovStatus takeLastResult(CaptainNode* c, QovrskPrivate* q, int32_t b, const CbfResultRec* head) {
    NodeState* ns = c->node;
    CubeQueryData& d = c->cubeInfo->data[b];
    const CbfResultRec* last = head;
    while (last->next != nullptr) last = last->next;
    const bool marked = cubeMarked(ns, c->cubeInfo, b);
    if (marked) d.cellResult = last;
    const int32_t cubes = c->cubeInfo->cubes;
    for (int32_t i = 0; i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        for (double*& table : t->resultTables) {
            if (table == nullptr)
                table = static_cast<double*>(t->pool->alloc(t->pool, static_cast<uint64_t>(cubes) * 8u, QOV_ALLOC_ZERO));
            if (table == nullptr) return 0x803FC009u;
        }
        const uint64_t n = last->threadD != nullptr ? last->threadD[i] : 0;
        if (n == 0) continue;   /* a thread without positions in the result */
        if (n < static_cast<uint64_t>(kResultValues) || last->threadDValues[i] == nullptr) {
            taskMsgText(ns, QOV_LVL_ERROR, L"The stored result '%.32hs' of cube %d holds %llu values for thread %d, not %d.",
                        last->name, b, static_cast<unsigned long long>(n), i, kResultValues);
            return 0x803FC009u;
        }
        double v[kResultValues];
        memcpy(v, last->threadDValues[i], sizeof v);
        if (std::bit_cast<uint64_t>(v[2]) == 0) continue;
        for (int32_t k = 2; k < kResultValues; ++k) t->resultTables[k][b] = v[k];
        if (!marked) {
            t->resultTables[0][b] = v[0];
            t->resultTables[1][b] = v[1];
        }
    }
    /* from version 47 the result's byte per position replaces the cube's own */
    if (d.cube != nullptr && d.cube->version >= 47 && last->positionMap != nullptr && d.positionBytes != nullptr) {
        const CubeFileContext* file = q->cubes[b].cubeFile;
        if (file == nullptr || file->N != d.positionCount) {
            taskMsgText(ns, QOV_LVL_ERROR, L"The stored results of cube %d have %d positions; the cube has %d.", b,
                        file != nullptr ? file->N : 0, d.positionCount);
            return 0x803FC009u;
        }
        memcpy(d.positionBytes, last->positionMap, static_cast<size_t>(d.positionCount));
    }
    return QOV_OK;
}

/* The result lists of every cube on an active Captain: 0 or the recorded failure. */
QovStatus loadResultLists(CaptainNode* c, QovrskPrivate* q) {
    const int32_t cubes = c->cubeInfo->cubes < q->shape.cubeCount ? c->cubeInfo->cubes : q->shape.cubeCount;
    /* the threads' rows of each cube are their shares of the positions this Captain keeps */
    for (int32_t b = 0; b < cubes; ++b)
        if (q->cubes[b].positions == 0) q->cubes[b].positions = c->cubeInfo->data[b].positionCount;
    bool first = true;
    for (int32_t b = 0; b < cubes; ++b) {
        CubeCtx& cc = q->cubes[b];
        if (!qovrcbfIsDBlkAvailToLoad(cc.cubeFile, DBLK_RESULTS)) continue;
        if (first) {
            first = false;
            for (int32_t i = 0; i < q->threadCount; ++i) {
                q->threads[i]->threadIndex = i;
                if (const QovStatus st = InitCtxNumPriceRows(q->threads[i]); st != QOV_OK) return st;
            }
            QOVPool* pool = q->threadCount > 0 ? q->threads[q->threadCount - 1]->pool : q->pool;
            q->cubeResults = static_cast<const CbfResultRec**>(
                pool->alloc(pool, static_cast<uint64_t>(cubes) * sizeof(CbfResultRec*), QOV_ALLOC_ZERO));
            if (q->cubeResults == nullptr) return QOV_S_NOMEM;
        }
        QovStatus st = InitCubeFileCtxNumPos(q, cc.cubeFile, b);
        if (st == QOV_OK) st = LoadResultsDBlk(q, b);
        if (st == TWVS4_DBLK_NOT_AVAIL) continue;
        if (st != QOV_OK) return st;
        const CbfResultRec* head = qovrcbfGetResults(cc.cubeFile, &st);
        if (st != QOV_OK) return st;
        q->cubeResults[b] = head;
        if (head == nullptr) continue;
        q->resultsLoaded = 1;
        if ((st = takeLastResult(c, q, b, head)) != QOV_OK) return st;
    }
    return QOV_OK;
}

/* A kept scenario as the Captain walks it, with the record the method runtime reads while it is summed. */
struct StoredScenario {
    CpnScenario s;
    StressScenario runtime;
};

template <typename T>
T* computeArray(QovrskPrivate* q, uint64_t n) {
    return static_cast<T*>(q->pool->alloc(q->pool, (n > 0 ? n : 1) * sizeof(T), QOV_ALLOC_ZERO));
}

/*
** One kept scenario of cube b: its kept horizons and states (copied: the
** image promises no alignment), the day offsets an added scenario of
** the same states would have, and per thread a pricing context whose
** row of cube b is the thread's kept prices. Kept scenarios were priced
** and are never priced again.
*/
QovStatus storedScenario(CaptainNode* c, QovrskPrivate* q, int32_t b, const CbfResultRec* r, const CbfScenarioRec* k,
                         int32_t V, CpnScenario** out) {
    NodeState* ns = c->node;
    const int32_t T = q->threadCount, cubes = q->shape.cubeCount, G = k->G;
    auto* x = computeArray<StoredScenario>(q, 1);
    if (x == nullptr) return QOV_S_NOMEM;
    CpnScenario& s = x->s;
    s.declaredSteps = s.steps = G;
    s.horizons = computeArray<int32_t>(q, static_cast<uint64_t>(G));
    s.states = computeArray<double>(q, static_cast<uint64_t>(G) * static_cast<uint64_t>(V));
    s.contexts = computeArray<ScenPricingCtx>(q, static_cast<uint64_t>(T));
    if (s.horizons == nullptr || s.states == nullptr || s.contexts == nullptr) return QOV_S_NOMEM;
    if (G > 0 && k->horizons != nullptr) memcpy(s.horizons, k->horizons, 4 * static_cast<size_t>(G));
    if (G > 0 && V > 0 && k->values != nullptr) memcpy(s.states, k->values, 8 * static_cast<size_t>(G) * static_cast<size_t>(V));
    s.name = k->name;
    s.nameLength = static_cast<int32_t>(strnlen(k->name, 32));
    s.resultSet = r->name;
    s.resultSetLength = static_cast<int32_t>(strnlen(r->name, 32));
    s.active = 1;
    s.transformed = 1;
    s.cacheType = 1;
    /* horizons given by their dates: each state's day offset from the base date, never negative */
    if (G > 0 && s.horizons[0] == -1 && V > 1) {
        s.dayOffsets = computeArray<int32_t>(q, static_cast<uint64_t>(G));
        if (s.dayOffsets == nullptr) return QOV_S_NOMEM;
        for (int32_t j = 0; j < G; ++j) {
            const double d = s.states[static_cast<int64_t>(j) * V + 1] - ns->options.baseDate;
            s.dayOffsets[j] = d == d && d > 0 ? static_cast<int32_t>(d < 2147483647.0 ? d : 2147483647.0) : 0;
        }
    }
    /* a row of a position is its steps' values, V (and M below version 72) each */
    const CubeCtx& cc = q->cubes[b];
    int64_t width = cc.valuesPerHorizon > 0 ? cc.valuesPerHorizon + (cc.version != 0 && cc.version < 72 ? cc.mtmValues : 0) : 0;
    for (int32_t i = 0; i < T; ++i) {
        ScenPricingCtx& pc = s.contexts[i];
        pc.thread = i;
        pc.priceRows = computeArray<double*>(q, static_cast<uint64_t>(cubes));
        pc.sizes = computeArray<int64_t>(q, static_cast<uint64_t>(cubes));
        pc.positionStates = computeArray<uint8_t*>(q, static_cast<uint64_t>(cubes));
        if (pc.priceRows == nullptr || pc.sizes == nullptr || pc.positionStates == nullptr) return QOV_S_NOMEM;
        const uint64_t at = static_cast<uint64_t>(b) * static_cast<uint64_t>(T) + static_cast<uint64_t>(i);
        const uint64_t X = k->threadCounts != nullptr ? k->threadCounts[at] : 0;
        const int64_t rows = q->threads[i]->cubeRowCount != nullptr ? q->threads[i]->cubeRowCount[b] : 0;
        /* the kept prices of a thread are its positions of this run, all of them priced with the same row width */
        const int64_t per = rows * G;
        const bool fits = per > 0 ? X % static_cast<uint64_t>(per) == 0 && X > 0 &&
                                        (width == 0 || static_cast<int64_t>(X) / per == width)
                                  : X == 0;
        if (!fits) {
            taskMsgText(ns, QOV_LVL_ERROR,
                        L"The stored result set %.32hs keeps %llu prices of scenario %.32hs on thread %d; this run prices "
                        L"%lld positions there over %d steps of %lld values.",
                        r->name, static_cast<unsigned long long>(X), k->name, i, static_cast<long long>(rows), G,
                        static_cast<long long>(width));
            return 0x803FC009u;
        }
        if (per > 0) width = static_cast<int64_t>(X) / per;
        if (X == 0 || k->threadValues == nullptr || k->threadValues[at] == nullptr) continue;
        const uint8_t* v = k->threadValues[at];
        double* rowsOf = nullptr;
        if (reinterpret_cast<uintptr_t>(v) % alignof(double) == 0) {
            rowsOf = const_cast<double*>(reinterpret_cast<const double*>(v));
        } else {
            rowsOf = computeArray<double>(q, X);
            if (rowsOf == nullptr) return QOV_S_NOMEM;
            memcpy(rowsOf, v, 8 * static_cast<size_t>(X));
        }
        pc.priceRows[b] = rowsOf;
        pc.curPrice = rowsOf;
        pc.sizes[b] = static_cast<int64_t>(X);
        pc.positionStates[b] = k->threadFlags != nullptr ? const_cast<uint8_t*>(k->threadFlags[at]) : nullptr;
    }
    /* what the methods read of it while it is summed */
    StressScenario& rt = x->runtime;
    rt.rows = G;
    rt.horizons = s.horizons;
    rt.startsAtZero = k->before != 0 ? 1 : 0;
    rt.states = s.states;
    memcpy(rt.name, k->name, 32);
    memcpy(rt.version, k->second, 32);
    s.runtime = &rt;
    *out = &s;
    return QOV_OK;
}

/*
** Each cube's list of scenario nodes from its loaded results: one node
** per stored result, in the stored order, whose scenarios are the
** result's scenarios in theirs. A cube without results keeps no list.
*/
QovStatus storedScenarioLists(CaptainNode* c, QovrskPrivate* q) {
    const int32_t held = c->cubeInfo != nullptr ? c->cubeInfo->cubes : 0;
    const int32_t cubes = held < q->shape.cubeCount ? held : q->shape.cubeCount;
    bool any = false;
    for (int32_t b = 0; b < cubes && !any; ++b)
        for (const CbfResultRec* r = q->cubeResults[b]; r != nullptr && !any; r = r->next) any = r->scenarios != nullptr;
    if (!any) return QOV_OK;
    q->cubeScenarios = computeArray<ScenarioNode*>(q, static_cast<uint64_t>(q->shape.cubeCount));
    if (q->cubeScenarios == nullptr) return QOV_S_NOMEM;
    for (int32_t b = 0; b < cubes; ++b) {
        const int32_t V = qovrcbfGetResultsWidth(q->cubes[b].cubeFile);
        ScenarioNode** node = &q->cubeScenarios[b];
        for (const CbfResultRec* r = q->cubeResults[b]; r != nullptr; r = r->next) {
            auto* n = computeArray<ScenarioNode>(q, 1);
            if (n == nullptr) return QOV_S_NOMEM;
            CpnScenario** link = &n->scenarios;
            for (const CbfScenarioRec* k = r->scenarios; k != nullptr; k = k->next) {
                if (const QovStatus st = storedScenario(c, q, b, r, k, V, link); st != QOV_OK) return st;
                link = &(*link)->next;
            }
            *node = n;
            node = &n->next;
        }
    }
    return QOV_OK;
}

/*
** The cube layouts of cubes that keep scenarios: each cube file of the
** cube information (each sub-cube of a comparison) is a layout of its own,
** so that its kept scenarios are numbered as that cube alone numbers them;
** the cubes of one file share their layout. A layout's cubes must follow
** one another: file indices that go back are refused. The cubes of one
** file, or a node without the cube entries, keep the one layout.
*/
QovStatus keptScenarioLayouts(CaptainNode* c, QovrskPrivate* q) {
    const CaptainCubes* k = c->cubeInfo;
    if (k == nullptr || k->multiCube == 0 || k->files < 2 || k->cube == nullptr || q->cubes == nullptr) return QOV_OK;
    const int32_t n = k->cubes < q->shape.cubeCount ? k->cubes : q->shape.cubeCount;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t f = k->cube[i].fileIndex;
        if (f < 0 || f >= k->files || (i > 0 && f < k->cube[i - 1].fileIndex)) {
            NodeState* ns = c->node;
            if (ns->taskJnl != nullptr)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                                 L"Cube %d names cube file %d after cube file %d: the cubes of a file must follow one another.", 0,
                                 i + 1, f, i > 0 ? k->cube[i - 1].fileIndex : 0);
            return QOV_S_BADARG;
        }
    }
    for (int32_t i = 0; i < n; ++i) q->cubes[i].layout = k->cube[i].fileIndex;
    q->shape.layouts = k->files;
    return QOV_OK;
}
}  // namespace

QovStatus LoadStressResultSets(CaptainNode* c, bool load) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    QovrskPrivate* q = computeOf(c);
    const int32_t cubes = c->cubeInfo != nullptr ? c->cubeInfo->cubes : 0;
    QovStatus st = QOV_OK;
    /* only a Captain that loads needs its compute object; the others still vote */
    if (load && cubes > 0) st = q != nullptr && q->cubes != nullptr ? loadResultLists(c, q) : 0x803FC009u;
    /* the kept scenarios become each cube's scenario list, numbered ahead of the scenarios the run adds */
    if (st == QOV_OK && q != nullptr && q->cubeResults != nullptr) st = storedScenarioLists(c, q);
    if (st != QOV_OK && ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, st);
    if (st == QOV_OK && q != nullptr && q->cubeScenarios != nullptr) st = keptScenarioLayouts(c, q);
    if (q != nullptr && q->cubeResults != nullptr) {
        for (int32_t b = 0; b < q->shape.cubeCount; ++b) SetResultsNumScen(q, b);
        ComputeTotalHorizons(q);
    }
    int32_t loaded = q != nullptr ? q->resultsLoaded : 0;
    ostrel_MPI_Allreduce(t->inPlace, &loaded, 1, t->typeInt32, t->opMax, ns->workers);
    if (q != nullptr) q->resultsLoaded = loaded != 0 ? 1 : 0;
    return st;
}

QovStatus CpnReceivePosDesc(NodeState* ns, PricingProgram* p, int32_t list) {
    const int32_t n = takeInt();
    if (list != 0) {
        if (n <= 0) return QOV_OK;
        const QovStatus got = receiveList(ns, n, &p->quadVars);
        p->quadCount = p->quadVars != nullptr ? n : 0;
        return got;
    }
    QovStatus got = receiveList(ns, n, &p->posVars);
    if (n <= 0 && got == QOV_OK) got = QOV_S_NOMEM;
    p->posCount = p->posVars != nullptr ? n : 0;
    ns->posVars = p->posVars;
    ns->posVarCount = p->posCount;
    return got;
}

QovStatus CpnReceiveGroupBy(NodeState* ns, PricingProgram* p) {
    p->groupIndex = takeInt();
    p->groupSetting = takeInt();
    if (p->groupIndex >= p->posCount) p->groupIndex = -1;
    posSetGroupBy(ns, p->groupIndex);
    ns->groupCpty = 0;
    ns->groupVar = p->groupIndex >= 0 && p->posVars != nullptr ? &p->posVars[p->groupIndex] : nullptr;
    const int32_t type = ns->options.runType;
    const bool byPosition = (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0 || type == OSTREL_TASK_STRESS ||
                            type == OSTREL_TASK_DISTRIBUTE || type == OSTREL_TASK_PORTQUERY;
    if (ns->groupVar != nullptr && byPosition)
        ns->groupCpty = nameIs(ns->groupVar->name, "COUNTERPARTYID") || nameIs(ns->groupVar->name, "CPTYID") ? 1 : 0;
    return QOV_OK;
}

/*
** The counterparty descriptions of step 5 on a Captain: the variables of
** a counterparty row (its layout and the id and type fields), then the
** score variables. Every broadcast is taken whatever fails.
*/
QovStatus CpnReceiveCptyDesc(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->options.cptyCount == 0) return QOV_OK;
    NameInfo* vars = nullptr;
    const int32_t n = takeInt();
    QovStatus st = receiveList(ns, n, &vars);
    /* without counterparty variables there is no row to size */
    if (st == QOV_OK && n > 0) st = ProcessCptyVars(ns, vars, n);
    if (st == QOV_OK && n > 0) st = CalculateCptyBuffSizes(ns);
    ostrelFree(ns, vars);
    NameInfo* scores = nullptr;
    const int32_t m = takeInt();
    const QovStatus got = receiveList(ns, m, &scores);
    if (st == QOV_OK) st = got;
    if (st == QOV_OK && m > 0) st = SetCptyScoreVars(ns, scores, m);
    ostrelFree(ns, scores);
    return st;
}

/*
** The mitigation descriptions of step 5 on a Captain: the variables, the
** row length and a buffer for the rows (every row with distributed
** positions or in a DISTRIBUTE run, else one), then the identifiers'
** places and the vote. A failure before the vote still takes every
** broadcast and fails the vote, so that no node waits.
*/
QovStatus CpnReceiveMitDesc(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    if (o.mitCount == 0) return QOV_OK;
    const int32_t m = takeInt();
    if (m <= 0) return QOV_OK;
    MitStore* s = mitStoreOf(ns);
    NameInfo* vars = nullptr;
    QovStatus st = receiveList(ns, m, &vars);
    if (s == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    if (st == QOV_OK) st = mitKeepVars(ns, s, vars, m);
    ostrelFree(ns, vars);
    const int32_t L = takeInt();
    if (s != nullptr) s->rowLength = L;
    if (st == QOV_OK && L <= 0) st = 0x803FC009u;
    if (st == QOV_OK) {
        /* the rows of netting sets stay too: each takes its own row of the buffer */
        const bool all = (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 || o.runType == OSTREL_TASK_DISTRIBUTE ||
                         mitOnNetsets(ns);
        const uint64_t rows = all ? static_cast<uint64_t>(o.mitCount) : 1;
        s->rowBytes = rows * static_cast<uint64_t>(L);
        if (o.runType == OSTREL_TASK_DISTRIBUTE) {
            char path[QOVTWV_CACHE_PATH_MAX] = {};
            int32_t code = 0;
            s->rows = static_cast<uint8_t*>(qovtwvAllocWithDiskCache(&ns->base, ns->base.pool, s->rowBytes, &code, path, 0, 0,
                                                                     QOVTWV_CACHE_MITIGATION));
            if (s->rows == nullptr) reportAllocWithDiskCacheError(code != 0 ? code : QOVTWV_CACHE_FAILED, ns->errJnl, 2, path);
            s->diskCached = s->rows != nullptr && ns->base.diskCache != 0 ? 1 : 0;
        } else {
            s->rows = static_cast<uint8_t*>(ostrelAlloc(ns, s->rowBytes));
        }
        if (s->rows == nullptr) {
            s->rowBytes = 0;
            st = QOV_S_NOMEM;
        } else {
            s->capacity = static_cast<int32_t>(rows);
        }
    }
    if (st == QOV_OK && (o.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && (o.runFlags & OSTREL_RUN_GENERIC) == 0 &&
        ns->ownRank == 0 && ns->errJnl != nullptr) {
        if (ns->base.diskCache == 0)
            qovlMessageToJnl(ns->errJnl, QOV_LVL_NOTE, L"The disk caching feature will not be used on the worker nodes for mitigation.", 0);
        else
            qovlMessageToJnl(ns->errJnl, QOV_LVL_NOTE, L"The disk caching feature will be used on the worker nodes for mitigation.", 0);
    }
    if (s != nullptr) mitFindPlaces(s, MIT_PLACE_ANY);
    journalToGeneral(c, JNL_NODE);
    return ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st)) == 0 ? QOV_OK : OSTREL_S_STOP;
}

QovStatus PricingVarDescriptions(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const OSTREL_OPTIONS& o = ns->options;
    if (ns->program != nullptr && ns->program->executor != nullptr) return QOV_OK;
    if (const QovStatus cubes = updateCubeCpn(c); cubes != QOV_OK) return cubes;
    PricingProgram* p = static_cast<PricingProgram*>(ostrelAlloc(ns, sizeof(PricingProgram)));
    if (p == nullptr) return QOV_S_NOMEM;
    ns->program = p;
    takeNodeLists(ns, p);
    p->mark = gridClock();
    if ((o.runFlags & 0x8u) == 0) p->runStart = p->mark;
    /* counterparty rows come in PRICE from the client and in STRESS from the cubes */
    QovStatus st = QOV_OK;
    const bool refused = o.cptyCount != 0 && o.runType != OSTREL_TASK_PRICE && o.runType != OSTREL_TASK_STRESS;
    if (refused) st = standinRefuse(ns, L"mitigation and counterparty set-up");
    auto hasRft = loaderOp<HasRftFn>(ns, RSKU_HASRFTMETHODS);
    const int32_t rft = st == QOV_OK && hasRft != nullptr ? (hasRft(ns->methodInstance) != 0 ? 1 : 0) : 0;
    if (st == QOV_OK && setupCMP(c, p) != 0) st = 0x803FC009u;
    /* every broadcast of the General's half is taken, also after a failure; a refused run has none */
    if (!refused) {
        /* the mitigation descriptions close with their own vote: a failed one stops every node here */
        if (const QovStatus md = CpnReceiveMitDesc(c); md == OSTREL_S_STOP) return md;
        if (o.cptyCount != 0) {
            const QovStatus cd = CpnReceiveCptyDesc(c);
            if (st == QOV_OK) st = cd;
        }
        const QovStatus got = CpnReceivePosDesc(ns, p, 0);
        if (st == QOV_OK) st = got;
        CpnReceiveGroupBy(ns, p);
        phaseTime(ns, p, "PricingVarDescriptions: Receiving variable descriptions from server");
        if (st == QOV_OK) {
            FindSpecialPosOffsets(p);
            if (setupClVars(ns, p) != 0) st = QOV_S_NOMEM;
            /* the level keys of the pass have one entry per class variable, as the General counts them */
            if (o.runType != OSTREL_TASK_STRESS) ns->classVars = p->classCount;
        }
        phaseTime(ns, p, "PricingVarDescriptions: Processing classification variables");
        if (st == QOV_OK && currencyRecords(c) != QOV_OK) st = 0x803FC009u;
        if (st == QOV_OK) st = SetupPositionStrings(ns, p);
        if (st == QOV_OK) st = SetupPosInitBuffer(ns, p->posVars, p->posCount, p->rowLength, &p->init);
        p->arrayCount = p->init.arrayCount;
        phaseTime(ns, p, "PricingVarDescriptions: Processing instrument descriptions for PDV");
        /* STRESS: the cubes' stored result sets, their flag combined over the Captains whatever failed */
        if (o.runType == OSTREL_TASK_STRESS) {
            const bool load = st == QOV_OK && c->isActive != 0;
            const QovStatus res = LoadStressResultSets(c, load);
            phaseTime(ns, p, "PricingVarDescriptions: Loading Result Sets for STRESS");
            if (st == QOV_OK && res != QOV_OK) st = 0x803FC009u;
            /* the counterparty rows the cubes stored, found by id for the scoring of their positions */
            if (st == QOV_OK && c->isActive != 0 && (o.cptyCount != 0 || o.mitCount != 0) && LoadCptyMitData(c) != QOV_OK)
                st = 0x803FC009u;
        }
        /* the instrument types */
        const int32_t types = takeInt();
        if (types <= 0 && st == QOV_OK) st = 0x803FC009u;
        if (types > 0) {
            p->typeNames = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(types) * kNameBytes));
            p->used = static_cast<MethodSpec**>(ostrelAlloc(ns, static_cast<uint64_t>(types) * sizeof(MethodSpec*)));
            if ((p->typeNames == nullptr || p->used == nullptr) && st == QOV_OK) st = QOV_S_NOMEM;
            QovStatus moved = QOV_OK;
            qovrSendRecvBcast(p->typeNames, static_cast<int64_t>(types) * kNameBytes, t->typeChar, t->generalRank, -1,
                              t->commWorld, ns->ownRank, &moved);
            if (st == QOV_OK && moved != QOV_OK) st = moved == OSTREL_S_NULLBUF ? QOV_S_NOMEM : moved;
            p->typeCount = types;
        }
        if (st == QOV_OK && c->isActive != 0) st = PricingInstrumentTypes(c, p);
        phaseTime(ns, p, "PricingVarDescriptions: Processing instrument types");
        /* the quadratic position descriptions (0 allowed) */
        const QovStatus gotQ = CpnReceivePosDesc(ns, p, 1);
        if (st == QOV_OK) st = gotQ;
        phaseTime(ns, p, "PricingVarDescriptions: Processing quadratic position descriptions");
        const QovStatus cf = CpnReceiveScenCfData(c);
        if (st == QOV_OK) st = cf;
        /* the market-data descriptions */
        if (o.userStates != 0) {
            const int32_t m = takeInt();   /* 0 fails; -1: no descriptions */
            if (m == 0 && st == QOV_OK) st = 0x803FC009u;
            const QovStatus gotM = receiveList(ns, m, &p->marketVars);
            if (st == QOV_OK) st = gotM;
            p->marketCount = p->marketVars != nullptr ? m : 0;
            phaseTime(ns, p, "PricingVarDescriptions: Processing market data descriptions");
        } else {
            /* states made on the grid: the market variables are the state-generation variables of step 23 */
            p->marketVars = c->stateVars;
            p->marketCount = c->stateVars != nullptr ? c->stateVarCount : 0;
        }
        if (st == QOV_OK) {
            const PricingBuildParams b{p->arrayCount, p->rowLength, rft, 0, 1};
            st = BuildPricingProgram(c, p, &b);
            phaseTime(ns, p, "PricingVarDescriptions: Parsing method program");
        }
    }
    /* the first sync point */
    journalToGeneral(c, st != QOV_OK || (o.runFlags & 0x100000u) != 0 ? JNL_BOTH : JNL_NODE);
    capSyncPoint(st);
    if (st != QOV_OK) return OSTREL_S_STOP;
    /* code, the listing of the code to the General, links and the project blocks */
    if (c->isActive != 0) st = LinkPricingProgram(c, p, rft);
    /* the economic data, on every Captain alike; its failure goes to the closing sync with the others */
    if (const QovStatus econ = loadEconomicData(c, p); st == QOV_OK && econ != QOV_OK) st = 0x803FC009u;
    const QOVChar* listing = c->codeGenFile[0] != 0 ? c->codeGenFile : nullptr;
    if (st == QOV_OK) {
        const QovStatus sent = capSendFileToGen(c, listing, 1);
        if (sent != QOV_OK) taskMsg(ns, QOV_LVL_WARN, 188, static_cast<int32_t>(sent));
    } else {
        capSendFileToGen(c, listing, 1);
    }
    /* the listing has gone to the client; the private directory keeps nothing of it */
    if (listing != nullptr && ns->ioe != nullptr) ns->ioe->remove(ns->ioe, listing, 0);
    journalToGeneral(c, st != QOV_OK ? JNL_BOTH : JNL_NODE);
    capSyncPoint(st);
    return st != QOV_OK ? OSTREL_S_STOP : QOV_OK;
}

/* ============================================ Step 5 of DISTRIBUTE */

int32_t runningInputMethods(NodeState* ns, int32_t mask) {
    if (ns->options.runType != OSTREL_TASK_DISTRIBUTE || GenLoadQovrskUtil(ns) != QOV_OK) return 0;
    typedef int32_t (*ProjectFn)(void**, Project**);
    auto get = loaderOp<ProjectFn>(ns, RSKU_GETPROJECT);
    Project* project = nullptr;
    if (get == nullptr) return 0;
    get(ns->methodInstance, &project);
    /* the General keeps the environment image of step 7 without importing it */
    if (project == nullptr && ns->isGeneral != 0 && ns->metadata != nullptr && ns->metadataLength > 0) {
        auto import = loaderOp<ImportImageFn>(ns, RSKU_IMPORTMETADATAFROMMEMORY);
        if (import != nullptr && import(ns->methodInstance, ns->metadata, ns->metadataLength, nullptr, 1) == 0)
            get(ns->methodInstance, &project);
    }
    if (project == nullptr) return 0;
    return ((mask & INPUT_POSITIONS) != 0 && project->listHead[RSK_PL_INPUT] != nullptr) ||
                   ((mask & INPUT_CPTYS) != 0 && project->listHead[RSK_PL_CINPUT] != nullptr)
               ? 1
               : 0;
}

namespace {

typedef int32_t (*MethodNamesFn)(void**, MethodName**);
typedef int32_t (*MethodByNameFn)(void**, const char*, MethodSpec**);

/*
** Each distinct name (case-blind) of the project's input-method lists of
** mask, in list order, positions first: fn(name) per name. The number of
** names, or -1 when the table of names seen cannot be had.
*/
template <typename F>
int32_t eachInputName(NodeState* ns, int32_t mask, F fn) {
    QovRskHash* seen = qovrsk_hashcreateIgnoreCase(ns->base.pool, qovrsk_hashsize(10), kNameBytes, ns->options.nameEncoding);
    if (seen == nullptr) return -1;
    int32_t count = 0;
    const int32_t slots[2] = {RSKU_GETINPUTMETHODNAMES, RSKU_GETCINPUTMETHODNAMES};
    for (int32_t k = 0; k < 2; ++k) {
        if ((mask & (1 << k)) == 0) continue;
        auto names = loaderOp<MethodNamesFn>(ns, slots[k]);
        MethodName* list = nullptr;
        if (names != nullptr) names(ns->methodInstance, &list);
        for (MethodName* n = list; n != nullptr; n = n->next) {
            char key[kNameBytes] = {};
            memcpy(key, n->name, strnlen(n->name, kNameBytes - 1));
            if (qovrsk_hashfind(seen, key) != nullptr) continue;
            if (qovrsk_hashinsert2(seen, n, key, nullptr) != 0) continue;
            ++count;
            fn(key);
        }
    }
    qovrsk_hashdelete(seen);
    return count;
}

/*
** Code of the program (with the CODEGENFILENAME listing on the lead
** Captain), the compiler journal flushed unless it is kept, the compiled
** methods bound to their records and every execution slot prepared and
** linked by the loader's slot link. 0, or 0x803FC009 after message
** genFail or linkFail.
*/
QovStatus generateAndLink(CaptainNode* c, PricingProgram* p, int32_t genFail, int32_t link, int32_t linkFail) {
    NodeState* ns = c->node;
    const DvxApi* api = p->api;
    const uint32_t flags = ns->options.runFlags;
    const bool listing = codeGenFileName(c);
    phaseTime(ns, p, "Setting up for CODEGENFILENAME option");
    if (api->generate(p->executor->compiler, listing ? c->codeGenNarrow : nullptr, listing ? 1 : 0,
                      (flags & 0x2u) != 0 ? 1 : 0) != QOV_OK)
        return buildFails(ns, genFail);
    if ((flags & 0x100000u) == 0 && c->compilerJnl != nullptr) c->compilerJnl->flush(c->compilerJnl);
    phaseTime(ns, p, "Generating executable code");
    if (auto ptrs = loaderOp<MethodPtrsFn>(ns, RSKU_SETMETHODPTRS); ptrs != nullptr) ptrs(ns->methodInstance, p->executor);
    typedef QovStatus (*LinkFn)(void**, CmpExecutor*, DvxExec*);
    auto linker = loaderOp<LinkFn>(ns, link);
    for (int32_t i = 0; i < p->slots; ++i) {
        DvxExec* e = slotExec(p, i);
        if (e == nullptr || api->prepareSlot(e) != QOV_OK || linker == nullptr ||
            linker(ns->methodInstance, p->executor, e) != QOV_OK)
            return buildFails(ns, linkFail);
    }
    return QOV_OK;
}

/*
** The opening of a description step: the step's program record, made in
** the node pool, unless the node has a built one (*done 0). A run with
** counterparty rows other than DISTRIBUTE, or with mitigation rows other
** than DISTRIBUTE and LOAD_VALUES, is refused with a failed sync point, as
** the General refuses it (*done 0x84BFF90E).
*/
PricingProgram* openDescriptions(CaptainNode* c, QovStatus* done) {
    NodeState* ns = c->node;
    *done = QOV_OK;
    if (ns->program != nullptr && ns->program->executor != nullptr) return nullptr;
    PricingProgram* p = static_cast<PricingProgram*>(ostrelAlloc(ns, sizeof(PricingProgram)));
    if (p == nullptr) {
        *done = QOV_S_NOMEM;
        return nullptr;
    }
    ns->program = p;
    takeNodeLists(ns, p);
    p->mark = gridClock();
    /* mitigation rows come with a kept portfolio or loaded values, counterparty rows with a kept portfolio only:
       anything else is refused on every node alike */
    const bool keeps = ns->options.runType == OSTREL_TASK_DISTRIBUTE;
    const bool loads = ns->options.runType == OSTREL_TASK_LOAD_VALUES;
    if ((ns->options.mitCount != 0 && !keeps && !loads) || (ns->options.cptyCount != 0 && !keeps)) {
        const QovStatus refused = standinRefuse(ns, L"mitigation and counterparty set-up");
        journalToGeneral(c, JNL_BOTH);
        capSyncPoint(refused);
        *done = OSTREL_S_STOP;
        return nullptr;
    }
    return p;
}

/*
** The position descriptions (a count, which must not be 0, and the
** records), kept in the node state, with the places of the identifying
** variables and the class variables; a failure becomes 0x803FC009 in *st
** after every record was taken.
*/
void receivePositions(NodeState* ns, PricingProgram* p, QovStatus* st) {
    const QovStatus got = CpnReceivePosDesc(ns, p, 0);
    if (*st == QOV_OK && got != QOV_OK) *st = 0x803FC009u;
    if (*st != QOV_OK) return;
    FindSpecialPosOffsets(p);
    if (setupClVars(ns, p) != 0) *st = 0x803FC009u;
    ns->classVars = p->classCount;
}

/*
** The end of a description step after its first sync point: the listing
** of the code to the General (the private directory keeps nothing of it),
** the journals and the second sync point. 0, or 0x84BFF90E when this or
** another node failed.
*/
QovStatus secondSyncPoint(CaptainNode* c, QovStatus st) {
    NodeState* ns = c->node;
    const QOVChar* listing = c->codeGenFile[0] != 0 ? c->codeGenFile : nullptr;
    const QovStatus sent = capSendFileToGen(c, listing, 1);
    if (st == QOV_OK && sent != QOV_OK) taskMsg(ns, QOV_LVL_WARN, 188, static_cast<int32_t>(sent));
    if (listing != nullptr && ns->ioe != nullptr) ns->ioe->remove(ns->ioe, listing, 0);
    journalToGeneral(c, st != QOV_OK || (ns->options.runFlags & 0x100000u) != 0 ? JNL_BOTH : JNL_NODE);
    const QovStatus verdict = capSyncPoint(st);
    return st != QOV_OK || verdict != QOV_OK ? OSTREL_S_STOP : QOV_OK;
}

/* The run method list: every input method with a method record, each once (its listed mark set). */
QovStatus inputRunList(NodeState* ns, PricingProgram* p) {
    const int32_t n = eachInputName(ns, INPUT_ANY, [](const char*) {});
    if (n < 0) return QOV_S_NOMEM;
    p->runMethods = static_cast<MethodSpec**>(ostrelAlloc(ns, static_cast<uint64_t>(n > 0 ? n : 1) * sizeof(MethodSpec*)));
    if (p->runMethods == nullptr) return 0x803FC009u;
    p->runMethodCount = 0;
    auto byName = loaderOp<MethodByNameFn>(ns, RSKU_GETINPUTMETHOD);
    eachInputName(ns, INPUT_ANY, [&](const char* name) {
        MethodSpec* m = nullptr;
        if (byName == nullptr || byName(ns->methodInstance, name, &m) != 0 || m == nullptr || m->inUse != 0) return;
        m->inUse = 1;
        if (p->runMethodCount < n) p->runMethods[p->runMethodCount++] = m;
    });
    return QOV_OK;
}

/*
** The market-data descriptions of the input program: a count (0 fails,
** negative: none) and its records, which an inactive Captain takes and
** drops. 0, 0x803FC009.
*/
QovStatus inputMarketData(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    const int32_t m = takeInt();
    QovStatus st = m == 0 ? 0x803FC009u : QOV_OK;
    NameInfo* list = nullptr;
    const QovStatus got = receiveList(ns, m, &list);
    if (st == QOV_OK && got != QOV_OK) st = 0x803FC009u;
    if (c->isActive != 0) {
        p->marketVars = list;
        p->marketCount = list != nullptr ? m : 0;
    } else {
        for (int32_t i = 0; list != nullptr && i < m; ++i) ostrelFree(ns, list[i].text);
        ostrelFree(ns, list);
    }
    return st;
}

/*
** After the first sync point on an active Captain: code (with the
** CODEGENFILENAME listing on the lead Captain), the compiled methods bound
** to their records and the input program linked on every slot. 0, or
** 0x803FC009 with the failing phase's message.
*/
QovStatus linkInputProgram(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    if (QovStatus st = generateAndLink(c, p, 182, RSKU_LINKSYMBOLSSS, 198); st != QOV_OK) return st;
    p->built = 1;
    phaseTime(ns, p, "SetupStressDescriptions: Initializing PDVs");
    return QOV_OK;
}

}  // namespace

QovStatus SetupStressDescriptions(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovStatus done = QOV_OK;
    PricingProgram* p = openDescriptions(c, &done);
    if (p == nullptr) return done;
    QovStatus st = setupCMP(c, p) != 0 ? 0x803FC009u : QOV_OK;
    /* the mitigation descriptions close with their own vote: a failed one stops every node here */
    if (const QovStatus md = CpnReceiveMitDesc(c); md == OSTREL_S_STOP) return md;
    /* the General's broadcasts of the step are all taken, also after a failure: the counterparty descriptions first */
    if (o.cptyCount != 0) {
        const QovStatus cpty = CpnReceiveCptyDesc(c);
        if (st == QOV_OK) st = cpty;
    }
    receivePositions(ns, p, &st);
    CpnReceiveGroupBy(ns, p);
    const QovStatus gotQ = CpnReceivePosDesc(ns, p, 1);
    if (st == QOV_OK && gotQ != QOV_OK) st = 0x803FC009u;
    phaseTime(ns, p, "SetupStressDescriptions: Receiving variable descriptions from server");
    /* without input methods the step has no sync point: its currency records fail it at once */
    if (runningInputMethods(ns, INPUT_ANY) == 0) return st == QOV_OK && currencyRecords(c) != QOV_OK ? 0x803FC009u : st;
    /* the input program, between the two sync points of the General's step */
    const bool active = c->isActive != 0;
    if (st == QOV_OK && active) st = inputRunList(ns, p);
    const QovStatus md = inputMarketData(c, p);
    if (st == QOV_OK) st = md;
    if (st == QOV_OK && active) {
        if (SetupPositionStrings(ns, p) != QOV_OK ||
            SetupPosInitBuffer(ns, p->posVars, p->posCount, p->rowLength, &p->init) != QOV_OK)
            st = 0x803FC009u;
        p->arrayCount = p->init.arrayCount;
    }
    if (st == QOV_OK && active) {
        const PricingBuildParams b{p->arrayCount, p->rowLength, 0, 1, 0};
        st = BuildPricingProgram(c, p, &b);
        phaseTime(ns, p, "SetupStressDescriptions: Parsing method program");
    }
    journalToGeneral(c, st != QOV_OK || (o.runFlags & 0x100000u) != 0 ? JNL_BOTH : JNL_NODE);
    const QovStatus v1 = capSyncPoint(st);
    if (st != QOV_OK || v1 != QOV_OK) return OSTREL_S_STOP;
    /*
    ** Code, the listing to the General, the links, then on every Captain
    ** the economic data and the currency records: every failure is
    ** reported at the second sync point.
    */
    if (active) st = linkInputProgram(c, p);
    if (const QovStatus econ = loadEconomicData(c, p); st == QOV_OK && econ != QOV_OK) st = 0x803FC009u;
    if (st == QOV_OK && currencyRecords(c) != QOV_OK) st = 0x803FC009u;
    return secondSyncPoint(c, st);
}

namespace {

/*
** The listed input methods of one kind (selector 1 positions, 2
** counterparties) in the project's order, made once; the input program
** becomes the compute object's program. 0, 0x803FC002, or 0x803FC009
** when the program cannot be attached.
*/
QovStatus selectInputs(NodeState* ns, PricingProgram* p, QovrskPrivate* q, int32_t selector) {
    const int32_t k = selector == INPUT_CPTYS ? 1 : 0;
    if (p->selected[k] == nullptr) {
        MethodSpec** list = static_cast<MethodSpec**>(
            ostrelAlloc(ns, static_cast<uint64_t>(p->runMethodCount > 0 ? p->runMethodCount : 1) * sizeof(MethodSpec*)));
        if (list == nullptr) return QOV_S_NOMEM;
        int32_t n = 0;
        auto byName = loaderOp<MethodByNameFn>(ns, RSKU_GETINPUTMETHOD);
        if (eachInputName(ns, selector, [&](const char* name) {
                MethodSpec* m = nullptr;
                if (byName == nullptr || byName(ns->methodInstance, name, &m) != 0 || m == nullptr) return;
                for (int32_t i = 0; i < p->runMethodCount; ++i)
                    if (p->runMethods[i] == m && n < p->runMethodCount) list[n++] = m;
            }) < 0) {
            ostrelFree(ns, list);
            return QOV_S_NOMEM;
        }
        p->selected[k] = list;
        p->selectedCount[k] = n;
    }
    if (q->executor != p->executor) {
        if (p->charCount > 0 && p->xstringVars == nullptr) {
            p->xstringVars = static_cast<XStringVar*>(ostrelAlloc(ns, static_cast<uint64_t>(p->charCount) * sizeof(XStringVar)));
            if (p->xstringVars == nullptr) return QOV_S_NOMEM;
            for (int32_t i = 0; i < p->charCount; ++i) p->xstringVars[i] = XStringVar{p->charOffsets[i], p->charLengths[i]};
        }
        if (qovrskPricingProgram(q, ns->methodInstance, p->executor, nullptr, ostrelRunMethodOnSlot) != QOV_OK)
            return 0x803FC009u;
        q->xStringVars = p->xstringVars;
        q->xStringVarCount = p->charCount;
    }
    q->inputMethods = p->selected[k];
    q->inputMethodCount = p->selectedCount[k];
    return QOV_OK;
}

}  // namespace

QovStatus RunStressInput(CaptainNode* c, int32_t selector) {
    NodeState* ns = c->node;
    if (runningInputMethods(ns, selector) == 0) return QOV_OK;
    PricingProgram* p = ns->program;
    const bool timed = (ns->options.runFlags & 0x8u) == 0;
    if (p != nullptr && timed) p->inputMark = gridClock();
    QovrskPrivate* q = computeOf(c);
    if (q != nullptr) q->inputMethodMode = selector;
    if (q != nullptr && p != nullptr && p->built != 0) {
        const QovStatus st = selectInputs(ns, p, q, selector);
        if (st == QOV_S_NOMEM) return st;
        if (st != QOV_OK) {
            taskMsg(ns, QOV_LVL_ERROR, 211);
            return 0x803FC009u;
        }
    }
    ThreadTask task{};
    task.kind = TASK_INPUT_METHODS;
    task.length = 1;
    task.executor = p != nullptr ? p->executor : nullptr;
    if (p == nullptr || p->built == 0 || PerformTask(c, &task) != QOV_OK) {
        taskMsg(ns, QOV_LVL_ERROR, 211);
        return 0x803FC009u;
    }
    if (timed) {
        const int32_t count = eachInputName(ns, selector, [](const char*) {});
        if (count < 0) return QOV_S_NOMEM;
        const int64_t now = gridClock();
        taskMsg(ns, QOV_LVL_NOTE, 227, count, static_cast<int32_t>(now - p->inputMark));
        p->inputMark = now;
    }
    return QOV_OK;
}

/* ============================================ Step 5 of LOAD_VALUES */

QovStatus LoadValuesOutVarMap(NodeState* ns, PricingProgram* p) {
    if (p->valueMap != nullptr) return QOV_OK;
    const int32_t n = p->valueCount;
    QovRskHash* byName = qovrsk_hashcreateIgnoreCase(ns->base.pool, qovrsk_hashsize(n > 0 ? n : 1), 0, ns->options.nameEncoding);
    p->valueMap = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(p->outCount > 0 ? p->outCount : 1) * 4));
    char* names = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(n > 0 ? n : 1) * kNameBytes));
    if (byName == nullptr || p->valueMap == nullptr || names == nullptr) {
        qovrsk_hashdelete(byName);
        ostrelFree(ns, names);
        return 0x803FC009u;
    }
    int32_t first = -1;
    for (int32_t i = 0; i < n; ++i) {
        NameInfo& v = p->valueVars[i];
        if (v.attr[4] == -1) continue;
        if (first < 0) first = i;
        v.attr[4] = i - first;
        char* key = names + static_cast<int64_t>(i) * kNameBytes;
        nameCopy(v.name, key);
        qovrsk_hashinsert2(byName, &v, key, nullptr);
    }
    for (int32_t j = 0; j < p->outCount; ++j) {
        char name[kNameBytes];
        nameCopy(p->outVars[j].name, name);
        p->valueMap[j] = -1;
        if (nameIs(name, "VALUE")) continue;
        NameInfo* v = static_cast<NameInfo*>(qovrsk_hashfind(byName, nameIs(name, "_VALUE_") ? "VALUE" : name));
        /* a column feeds one output variable at most */
        if (v == nullptr || v->attr[4] < 0) continue;
        p->valueMap[j] = v->attr[4];
        v->attr[4] = -2;
    }
    qovrsk_hashdelete(byName);
    ostrelFree(ns, names);
    p->valueWidth = first >= 0 ? n - first : n + 1;
    return QOV_OK;
}

namespace {

/* INSTID and the instrument type (INSTTYPE or PRODUCT) in the VALUE row. */
void valueOffsets(PricingProgram* p) {
    p->valueInstIdOffset = -1;
    p->valueTypeOffset = -1;
    for (int32_t i = 0; i < p->valueCount && (p->valueInstIdOffset < 0 || p->valueTypeOffset < 0); ++i) {
        const NameInfo& v = p->valueVars[i];
        if (nameIs(v.name, "INSTID")) {
            p->valueInstIdOffset = v.attr[1];
            p->valueInstIdLength = v.attr[0];
        } else if (nameIs(v.name, "INSTTYPE") || nameIs(v.name, "PRODUCT")) {
            p->valueTypeOffset = v.attr[1];
            p->valueTypeLength = v.attr[0];
        }
    }
}

/*
** After the first sync point on an active Captain: "_DUMMY_ = 0;" when
** the run has no postload content, code (with the CODEGENFILENAME listing
** on the lead Captain), the compiled methods bound, every slot linked, the
** output-variable processor with the output variables and the project's
** INIT and MAIN blocks (TERM after a failure). 0, or 0x803FC009 with the
** failing phase's message.
*/
QovStatus linkPostloadProgram(CaptainNode* c, PricingProgram* p, bool content) {
    NodeState* ns = c->node;
    if (!content && p->api->pushText(p->executor->compiler, "_DUMMY_ = 0;", 12) != QOV_OK) return buildFails(ns, 183);
    if (QovStatus st = generateAndLink(c, p, 183, RSKU_LINKSYMBOLSPL, 200); st != QOV_OK) return st;
    phaseTime(ns, p, "Initialize PDV");
    p->outv = qovrsaOutvInit(ns->methodInstance, p->executor, computeOf(c), 1, ns->options.userStates != 0 ? 1 : 0,
                             ns->taskJnl);
    if (p->outv == nullptr) return buildFails(ns, 199);
    for (int32_t j = 0; j < p->outCount; ++j)
        if (qovrsaOutvRegisterVar(p->outv, p->outVars[j].name, nameLength(p->outVars[j].name), 8 * static_cast<int64_t>(j),
                                  0, j >= p->secondCount ? 1 : 0) != 0)
            return buildFails(ns, 199);
    /* the loaded values take the output variables' layout, and the value-loading task processes them */
    if (QovrskPrivate* q = computeOf(c); q != nullptr) {
        q->outv = p->outv;
        q->baseCaptain = ns->ownRank == ns->baseCaptain ? 1 : 0;
        q->shape.valuesPerHorizon = p->outCount;
        q->shape.mtmValues = p->mtmCount;
        SetSizes(q);
        /* the mitigation methods change loaded values as they change prices */
        q->mitStringVars = p->mitStringVars;
        q->mitStringVarCount = p->mitCharCount;
    }
    phaseTime(ns, p, "Initialize outvar processing");
    p->built = 1;
    return projectBlocks(c, p, true, "Running project INIT block", "Running project MAIN block");
}

}  // namespace

QovStatus LoadValuesVarDescriptions(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovStatus done = QOV_OK;
    PricingProgram* p = openDescriptions(c, &done);
    if (p == nullptr) return done;
    /* loaded values with mitigation rows have a postload program of their own */
    const bool content = (o.modeFlags & 0x100u) != 0 || o.mitCount != 0;
    QovStatus st = setupCMP(c, p) != 0 ? 0x803FC009u : QOV_OK;
    /* the mitigation descriptions close with their own vote: a failed one stops every node here */
    if (const QovStatus md = CpnReceiveMitDesc(c); md == OSTREL_S_STOP) return md;
    /* the General's broadcasts of the step are all taken, also after a failure */
    receivePositions(ns, p, &st);
    phaseTime(ns, p, "Processing position descriptions");
    if (st == QOV_OK && currencyRecords(c) != QOV_OK) st = 0x803FC009u;
    CpnReceiveGroupBy(ns, p);
    const int32_t v = takeInt();
    const QovStatus gotV = receiveList(ns, v, &p->valueVars);
    if (st == QOV_OK && gotV != QOV_OK) st = 0x803FC009u;
    p->valueCount = p->valueVars != nullptr ? v : 0;
    valueOffsets(p);
    if (st == QOV_OK) st = LoadValuesOutVarMap(ns, p);
    if (st == QOV_OK && (SetupPositionStrings(ns, p) != QOV_OK ||
                         SetupPosInitBuffer(ns, p->posVars, p->posCount, p->rowLength, &p->init) != QOV_OK))
        st = 0x803FC009u;
    p->arrayCount = p->init.arrayCount;
    phaseTime(ns, p, "Processing VALUE descriptions");
    if (o.userStates != 0) {
        const int32_t m = takeInt();   /* 0 fails; -1: no descriptions */
        if (m == 0 && st == QOV_OK) st = 0x803FC009u;
        const QovStatus gotM = receiveList(ns, m, &p->marketVars);
        if (st == QOV_OK && gotM != QOV_OK) st = 0x803FC009u;
        p->marketCount = p->marketVars != nullptr ? m : 0;
        phaseTime(ns, p, "Processing market data descriptions");
    }
    if (st == QOV_OK) {
        const PricingBuildParams b{p->arrayCount, p->rowLength, 0, 0, 1};
        st = BuildPricingProgram(c, p, &b);
    }
    journalToGeneral(c, st != QOV_OK || (o.runFlags & 0x100000u) != 0 ? JNL_BOTH : JNL_NODE);
    const QovStatus v1 = capSyncPoint(st);
    if (st != QOV_OK || v1 != QOV_OK) return OSTREL_S_STOP;
    if (c->isActive != 0) st = linkPostloadProgram(c, p, content);
    return secondSyncPoint(c, st);
}

/* ================================================ Stress pricing */

namespace {

/* The timing line of stress pricing (task journal), when timing is on. */
void stressTime(NodeState* ns, int64_t* mark, const char* label) {
    const int64_t now = gridClock();
    if ((ns->options.runFlags & 0x1000000u) != 0 && ns->options.interactiveMode == 0)
        taskMsgText(ns, QOV_LVL_INFO, L"RSKTIMER-Captain: %hs took %.3f seconds.", label, static_cast<double>(now - *mark) / 1000.0);
    *mark = now;
}

/* The batch size before batch b (from 1): n > 0 fixed, else 5 growing by 10 every fourth batch below 80. */
int32_t nextBatchSize(int32_t option, int32_t b, int32_t size) {
    if (option > 0) return option;
    return b < 80 && b % 4 == 0 ? size + 10 : size;
}

/*
** One SUM all-reduce over the Captains of the failure flag and then of
** count; the lead Captain sends the General the global count. The global
** count; *failed set when any Captain failed.
*/
int32_t feedbackRound(CaptainNode* c, int32_t failure, int32_t count, bool* failed, bool journals) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t flag = failure != 0 ? 1 : 0, any = 0, total = 0;
    ostrel_MPI_Allreduce(&flag, &any, 1, t->typeInt32, t->opSum, ns->workers);
    ostrel_MPI_Allreduce(&count, &total, 1, t->typeInt32, t->opSum, ns->workers);
    if (any != 0) *failed = true;
    if (ns->ownRank == ns->baseCaptain) ostrelSendInt(total, t->generalRank);
    if (journals) traceJnlsToGeneral(c, 1, 0);
    return total;
}

/* The batch failure's messages by the threads' failure bytes (error journal). */
void batchFailure(CaptainNode* c, QovrskPrivate* q) {
    NodeState* ns = c->node;
    QOVJournal* j = ns->errJnl != nullptr ? ns->errJnl : ns->taskJnl;
    if (j == nullptr) return;
    if (const int32_t code = GetProjectAbortRC(q); code != 0) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(269), code);
    int32_t noMem = 0, other = 0;
    for (int32_t i = 0; q->threads != nullptr && i < q->threadCount; ++i) {
        noMem += q->threads[i]->outOfMemory != 0;
        other += q->threads[i]->failed != 0;
    }
    if (noMem > 0) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(966), ns->ownRank);
    if (other > 0) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(879), ns->ownRank);
    if (noMem == 0 && other == 0) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(208));
}

/* A scenario whose first state has no date (0 at value index 1) takes the base date, when the run has one. */
void datelessDefault(NodeState* ns, CpnScenario* s) {
    const double d = ns->options.baseDate;
    if (s->states != nullptr && s->steps > 0 && ns->options.marketRowWidth > 1 && s->states[1] == 0 && d == d && d != 0)
        s->states[1] = d;
}

/* A status on the task journal at the error level (a node without one drops it). */
void taskMsgStatus(NodeState* ns, QovStatus st) {
    if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, st);
}

/* The positions of the cube the threads have priced so far. */
int32_t cubeDone(const QovrskPrivate* q, int32_t k) {
    int32_t done = 0;
    for (int32_t i = 0; i < q->threadCount; ++i) done += q->threads[i]->stressDone != nullptr ? q->threads[i]->stressDone[k] : 0;
    return done;
}

/*
** The cube loop of stress pricing: each cube with positions on this
** Captain priced in batches of kind 9, with a feedback round after each
** (done: the positions of the cubes finished so far; global: the last
** round's count of all Captains). The first failure.
*/
QovStatus priceCubes(CaptainNode* c, QovrskPrivate* q, const CaptainCubes* k, int32_t feedback, int32_t* done,
                     int32_t* global, bool* failed, int32_t* skipped) {
    NodeState* ns = c->node;
    PricingProgram* p = ns->program;
    ThreadTask task{};
    task.kind = TASK_PRICE_STRESSES;
    task.executor = p != nullptr ? p->executor : nullptr;
    const int32_t option = ns->stressBatch;
    int32_t size = option > 0 ? option : 5;
    int32_t batch = 0;
    q->stressAllAtOnce = ns->stressAllAtOnce != 0 ? 1 : 0;
    const bool cells = q->shape.baseCells != 0 && ns->options.mitCount == 0 && q->addedScenarios != nullptr;
    for (int32_t cube = 0; cube < k->cubes; ++cube) {
        const int32_t positions = k->data[cube].positionCount;
        if (positions <= 0) continue;
        q->stressFirstBatch = 1;
        task.cube = cube;
        task.length = k->cube[cube].maxRowLength;
        task.data = nullptr;
        int32_t priced = 0;
        while (priced < positions) {
            size = nextBatchSize(option, ++batch, size);
            q->stressBatchSize = size;
            QovStatus st = q->taskBodies[TASK_PRICE_STRESSES] == nullptr
                               ? standinRefuse(ns, L"stress pricing of positions on the pricing threads")
                               : PerformTask(q, &task);
            const int32_t before = priced;
            /* under added scenarios the base cells take each batch before the threads' contexts are reused */
            if (st == QOV_OK && cells) {
                st = PricesToStressBaseCell(q, cube);
                if (st != QOV_OK) {
                    taskMsgStatus(ns, st);
                    st = 0x803FC009u;
                } else {
                    for (int32_t i = 0; i < q->threadCount; ++i)
                        q->threads[i]->stressDoneCopy = q->threads[i]->stressDone != nullptr ? q->threads[i]->stressDone[cube] : 0;
                }
            }
            if (st == QOV_OK) priced = cubeDone(q, cube);
            q->stressFirstBatch = 0;
            /* a batch that prices nothing would never end the cube */
            if (st == QOV_OK && priced <= before) st = QOVRSK_S_FAILED;
            if (st != QOV_OK) {
                batchFailure(c, q);
                st = 0x803FC009u;
            }
            if (feedback != 0) {
                *global = feedbackRound(c, st != QOV_OK, *done + priced, failed, true);
                if (*failed && st == QOV_OK) st = 0x803FC009u;
            }
            if (st != QOV_OK) return st;
        }
        const QovStatus flags = GatherCollateralFlags(q, cube);
        if (flags == QOV_S_NOMEM) return flags;
        if (q->stressPricesDone == 0 && q->priceCaching != 0) {
            int32_t hits = 0;
            uint64_t bytes = sizeof hits;
            if (ValueGet(q, CV_CACHED_POSITIONS, &hits, &bytes) == QOV_OK) *skipped += hits;
        }
        *done += priced;
    }
    return QOV_OK;
}

}  // namespace

QovStatus InsertScenarioTmxHorizons(NodeState* ns, const StressScenario* s) {
    typedef QovStatus (*InsertFn)(void**, CmpExecutor*, const int32_t*, const void*, const int32_t*, int32_t);
    PricingProgram* p = ns->program;
    auto insert = runtimeOp<InsertFn>(p, QRI_INSERTTMXHORIZONS);
    if (s == nullptr || insert == nullptr || p->executor == nullptr) return QOV_OK;
    /* the description of the scenario's interval, as the loader makes the simulation's */
    IntervalDesc desc{};
    PortableInterval port{};
    static_assert(sizeof port <= sizeof s->interval);
    memcpy(&port, s->interval, sizeof port);
    const bool described = zintport2qov(&port, &desc) == 0;
    if (described && desc.multiplier == 1 && desc.nameLen > 0) --desc.nameLen;
    const QovStatus st = insert(p->runtime, p->executor, s->interval, described ? &desc : nullptr,
                                s->horizons2 != nullptr ? s->horizons2 : s->horizons, s->rows);
    if (st != QOV_OK) taskMsgStatus(ns, st);
    return st;
}

QovStatus RunStressPricing(CaptainNode* c, int32_t feedback) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    const CaptainCubes* k = c->cubeInfo;
    int64_t mark = gridClock();
    int32_t total = 0;
    for (int32_t i = 0; c->isActive != 0 && k != nullptr && i < k->cubes; ++i)
        total += k->data[i].positionCount > 0 ? k->data[i].positionCount : 0;
    bool failed = false;
    int32_t global = total;
    if (feedback != 0) {
        global = feedbackRound(c, 0, total, &failed, false);
        stressTime(ns, &mark, "Time to send feedback to commence scenario pricing");
    }
    QovStatus st = failed ? 0x803FC009u : QOV_OK;
    /* what this grid does not price yet: refused on this Captain, whose peers learn it in the rounds */
    if (st == QOV_OK && total > 0) {
        if (q == nullptr || q->threads == nullptr) st = standinRefuse(ns, L"pricing engine");
        if (st != QOV_OK) st = 0x803FC009u;
    }
    /* the base cells of a stored cube, one empty cell per stored key */
    const bool cells = q != nullptr && q->shape.baseCells != 0 && k != nullptr;
    for (int32_t i = 0; st == QOV_OK && cells && total > 0 && i < k->cubes; ++i) {
        const QovStatus got = SetupBaseCellLookup(q, i);
        if (got != QOV_OK) {
            taskMsgStatus(ns, got);
            if (feedback == 0) return got;
            st = 0x803FC009u;
        }
    }
    /* a Captain without positions still gives its dateless scenarios the base date */
    if (total == 0 && q != nullptr)
        for (CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next) datelessDefault(ns, s);
    /*
    ** Added scenarios are transformed before they are priced; a failed
    ** transformation fails the pass rather than pricing untransformed states.
    */
    const bool scenarios = q != nullptr && q->addedScenarios != nullptr;
    if (st == QOV_OK && total > 0 && scenarios) {
        /* 426 for each scenario wider than an object's scenario-name column: its rows can never match */
        for (const CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next) {
            if (s->name == nullptr || s->nameLength <= 0) continue;
            char name[256];
            const int32_t n = s->nameLength < 255 ? s->nameLength : 255;
            memcpy(name, s->name, static_cast<size_t>(n));
            name[n] = 0;
            const char* one[1] = {name};
            CheckScenCfScenarios(c, one, 1);
        }
        QovStatus got = qovrskScenContexts(q);
        if (got == QOV_OK) got = RunStressRFTs(c);
        if (got != QOV_OK) {
            taskMsgStatus(ns, got);
            if (feedback == 0) return got;
            st = 0x803FC009u;
        }
        stressTime(ns, &mark, "Time to run risk factor transformations for scenarios");
    }
    /* the base case: the pricing initialisation routines on every thread */
    if (st == QOV_OK && total > 0 && !scenarios) {
        ThreadTask init{};
        init.kind = TASK_PROJECT_INIT;
        init.executor = ns->program != nullptr ? ns->program->executor : nullptr;
        const QovStatus got = PerformTask(q, &init);
        if (got != QOV_OK) {
            QOVJournal* j = ns->errJnl != nullptr ? ns->errJnl : ns->taskJnl;
            if (const int32_t code = GetProjectAbortRC(q); code != 0 && j != nullptr)
                qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(269), code);
            if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(535), static_cast<int32_t>(got));
            if (feedback == 0) return OSTREL_S_STOP;
            st = 0x803FC009u;
        }
        stressTime(ns, &mark, "Time to initialize pricing for scenarios");
    }
    /* the threads' done counts, once per thread */
    for (int32_t i = 0; st == QOV_OK && total > 0 && i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        if (t->stressDone == nullptr)
            t->stressDone = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(k->cubes) * 4));
        if (t->stressDone == nullptr) st = QOV_S_NOMEM;
    }
    int32_t done = 0, priced = 0;
    int32_t skipped = 0;
    if (st == QOV_OK && total > 0) st = priceCubes(c, q, k, feedback, &done, &priced, &failed, &skipped);
    /*
    ** The join: a Captain that finished or failed gives its full total
    ** until every Captain is done; every Captain sees the same counts, so
    ** all stop at the same round. Each round another Captain prices or
    ** fails, so the rounds are bounded by the positions.
    */
    if (feedback != 0) {
        const int64_t bound = static_cast<int64_t>(global) + 2;
        for (int64_t round = 0; priced != global && round < bound; ++round) {
            priced = feedbackRound(c, st != QOV_OK, total, &failed, true);
            if (failed && st == QOV_OK) st = 0x803FC009u;
        }
    }
    if (st != QOV_OK || total == 0) return st;
    if (skipped > 0) {
        QOVJournal* j = ns->errJnl != nullptr ? ns->errJnl : ns->taskJnl;
        if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_NOTE, ostrelMsg(217), ns->ownRank, skipped, total);
    }
    q->stressPricesDone = 1;
    stressTime(ns, &mark, "Time to run pricing for scenarios");
    /*
    ** The stored cubes' mitigation rows over the prices, each row on the
    ** thread of its bucket; the scenarios' mark-to-market rows are not
    ** needed after them.
    */
    const bool mitigated = ns->options.mitCount != 0;
    if (mitigated) {
        ThreadTask mit{};
        mit.kind = TASK_STRESS_MITIGANT_LINES;
        mit.executor = ns->program != nullptr ? ns->program->executor : nullptr;
        if (PerformTask(q, &mit) != QOV_OK) {
            if (ns->taskJnl != nullptr) qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The mitigation of positions failed.", 0);
            st = 0x803FC009u;
        }
        if (scenarios) ReleaseAllScenPricing(q, 1);
        stressTime(ns, &mark, "Time to run mitigations for scenarios");
        if (st != QOV_OK) return st;
    }
    /* the base cells once at the end, after the mitigation; under scenarios without it they took every batch */
    for (int32_t i = 0; cells && (mitigated || !scenarios) && st == QOV_OK && i < k->cubes; ++i)
        if (k->data[i].positionCount > 0) st = PricesToStressBaseCell(q, i);
    if (st != QOV_OK) taskMsgStatus(ns, st);
    if (cells && scenarios) ReleaseAllScenPricing(q, 0);
    return st;
}

/*
** The added scenarios not yet transformed, on one execution slot, or on
** every slot when the run asks for transformations on each: the slot's
** BaseCase and _BASELINE_, the base date of a dateless scenario, the
** lags of every state, the evaluation date over a state's date, and the
** scenario bound to the slot while its name is set. A scenario counts as
** transformed only once every pass is done. The transformation methods
** themselves are not run: no Captain of this grid links the transformation
** program (its set-up refuses it), so their list is empty.
*/
QovStatus RunStressRFTs(CaptainNode* c) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    PricingProgram* p = ns->program;
    if (q == nullptr || q->threads == nullptr || q->threadCount < 1) return QOV_OK;
    const OSTREL_OPTIONS& o = ns->options;
    const int32_t passes = (o.modeFlags & 0x4000u) != 0 ? q->threadCount : 1;
    const int32_t W = o.marketRowWidth;
    ThreadCtx* t0 = q->threads[0];
    LagCtx lags{};
    QovStatus st = qovrsklagInitStress(t0, &lags);
    if (st != QOV_OK) return st;
    CmpExecutor* x = p != nullptr ? p->executor : nullptr;
    const DvxApi* api = x != nullptr ? qovrskCompilerApi(ns) : nullptr;
    DvxSymbol* baseCase = api != nullptr ? api->findSymbol(x->compiler, "BaseCase", 8, nullptr) : nullptr;
    DvxSymbol* baseline = api != nullptr ? api->findSymbol(x->compiler, "_BASELINE_", 10, nullptr) : nullptr;
    const double evalDate = o.evalDate;
    for (int32_t i = 0; i < passes && st == QOV_OK; ++i) {
        DvxExec* e = api != nullptr ? api->slotHandle(x->compiler, i) : nullptr;
        for (CpnScenario* s = q->addedScenarios; s != nullptr && st == QOV_OK; s = s->next) {
            if (s->transformed == 1) continue;
            if (double* v = baseCase != nullptr && e != nullptr ? api->numAddress(baseCase, e) : nullptr) *v = 0;
            if (double* v = baseline != nullptr && e != nullptr ? api->numAddress(baseline, e) : nullptr)
                *v = s->baseline != 0 ? 1 : 0;
            datelessDefault(ns, s);
            if (x != nullptr) {
                char name[65] = {};
                const int32_t n = s->name != nullptr ? (s->nameLength < 64 ? s->nameLength : 64) : 0;
                if (n > 0) memcpy(name, s->name, static_cast<size_t>(n));
                qovrskSetScenarioName(ns->methodInstance, x, i, name);
            }
            for (int32_t l = 0; l < s->steps && st == QOV_OK && s->states != nullptr && W > 1; ++l) {
                double* v = s->states + static_cast<int64_t>(l) * W;
                lags.state = v;
                lags.horizonNumber = l + 1.0;
                lags.stepNumber = s->horizons != nullptr ? s->horizons[l] : l + 1;
                lags.threadIndex = i;
                st = qovrsklagSetSimLags(&lags);
                if (st != QOV_OK) break;
                if (evalDate == evalDate && evalDate != 0) v[1] = evalDate;
                if (x != nullptr) qovrskSetStressScenario(x, s->runtime, i);
            }
            s->transformed = passes > 1 ? 2 : 1;
        }
        if (x != nullptr) {
            qovrskSetScenarioName(ns->methodInstance, x, i, "");
            qovrskSetStressScenario(x, nullptr, i);
        }
    }
    if (passes > 1)
        for (CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next)
            if (s->transformed == 2) s->transformed = 1;
    if (lags.horizonDates != nullptr) t0->pool->free(t0->pool, lags.horizonDates);
    return st;
}

/* ================================ Running a position's method on a slot */

QovStatus ostrelRunMethodOnSlot(ThreadCtx* t, MethodSpec* m, int32_t block) {
    CmpExecutor* x = t != nullptr && t->owner != nullptr ? t->owner->executor : nullptr;
    if (x == nullptr || x->instance == nullptr || t->exec == nullptr || m == nullptr || m->compiled == nullptr)
        return QOV_S_BADARG;
    /* what the method and its functions write goes into the thread's journal, which the relay ships */
    if (t->journalExec != t->exec && t->journal != nullptr) {
        const DvxApi* api = qovrskCompilerApi(t->owner->node);
        if (api != nullptr && api->setSlotJournal != nullptr && api->setSlotJournal(t->exec, t->journal) == QOV_OK)
            t->journalExec = t->exec;
    }
    auto run = reinterpret_cast<RunMethodFn>(x->instance[QRI_RUNMETHOD]);
    return run != nullptr ? run(x, t->exec, m, block, nullptr, 0) : QOV_S_BADARG;
}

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

/* n zero-filled elements of size bytes from the node pool, or null (the count in 64 bits). */
template <typename T>
T* cubeAlloc(NodeState* ns, int64_t n) {
    if (n <= 0) return nullptr;
    return static_cast<T*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(T)));
}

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
    rx.bcast(a[0], m, t->typeInt32);              /* file index per cube */
    rx.bcast(a[1], m, t->typeInt32);              /* value Q */
    rx.bcast(a[2], m, t->typeInt32);              /* horizon count */
    rx.bcast(a[3], m, t->typeInt32);              /* file-level value per cube */
    rx.bcast(k->fileLevels, F, t->typeInt32);     /* file-level values per file */
    rx.bcast(a[4], m, t->typeInt32);              /* R */
    rx.bcast(a[5], m, t->typeInt32);              /* S */
    rx.bcast(a[6], m, t->typeInt32);              /* mode value 0x200 */
    int32_t* mode20000 = cubeAlloc<int32_t>(ns, m);
    rx.bcast(mode20000, m, t->typeInt32);         /* mode value 0x20000 */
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
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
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
    if (q == nullptr || k->fileStates == nullptr || k->fileOffsets == nullptr || k->files < 1 || k->cube == nullptr) return;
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
    static const int32_t kKeep[9] = {CPB_LEVMAP, CPB_PRICE, -1, -1, CPB_MKTSTS, CPB_POS, CPB_RESULT, CPB_BENCH, CPB_PARAMS};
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
        for (int32_t j = 0; j < len && j < OSTREL_CLEAN_NAME_BYTES; ++j) ns->mstoreName[j] = static_cast<char>(k->mstore[j]);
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

/* Step 10 without flags 0x80: identity maps, and the places of the output variables by kind. */
void localRezu(NodeState* ns, CaptainCubes* k) {
    for (int32_t i = 0; i < k->cubes; ++i) {
        CubeQueryData& d = k->data[i];
        d.map1 = d.map2 = nullptr;
        d.map1Length = ns->outVarCount;
        d.map2Length = ns->statColCount > 0 ? ns->statColCount : 0;
        d.outPos[0] = d.outPos[1] = d.outPos[2] = -1;
        for (int32_t v = 0; v < ns->outVarCount && ns->outVars != nullptr; ++v) {
            switch (ns->outVars[v].attr[3] & 0xFF) {
            case 11: d.outPos[0] = v; break;
            case 3: d.outPos[1] = v; break;
            case 6: d.outPos[2] = v; break;
            case 1: d.outPos[3] = v; break;
            default: break;
            }
        }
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
        rx.bint();                       /* not used by a Captain */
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
    d.outPos[0] = d.outPos[1] = d.outPos[2] = -1;
    for (int32_t v = 0; v < ns->statVarCount && ns->statVars != nullptr; ++v) {
        switch (ns->statVars[v].attr[3] & 0xFF) {
        case 11: d.outPos[0] = v; break;
        case 3: d.outPos[1] = v; break;
        case 6: d.outPos[2] = v; break;
        case 1: d.outPos[3] = v; break;
        default: break;
        }
    }
    return makeThreadArrays(ns, k);
}

/* ====================================================== Mapped cube and work files */

namespace {

void releaseQueryView(CaptainNode* c);

constexpr QovStatus kOpenFailed = 0x84BFF904u;
constexpr QovStatus kMapFailed  = 0x84BFF905u;

/* The path of cube i in block b (NUL-terminated at byte 511), or null when the block is gone. */
const char* cubePath(const CaptainCubes* k, int32_t b, int32_t i) {
    if (k == nullptr || k->paths[b] == nullptr || i < 0 || i >= k->cubes) return nullptr;
    return k->paths[b] + static_cast<int64_t>(i) * CUBE_TEXT_BYTES;
}

/* A path without trailing blanks into out (at most 511 characters); its length. */
int32_t trimmedPath(const char* path, char out[CUBE_TEXT_BYTES]) {
    size_t n = strnlen(path, CUBE_TEXT_BYTES - 1);
    while (n > 0 && path[n - 1] == ' ') --n;
    memcpy(out, path, n);
    out[n] = 0;
    return static_cast<int32_t>(n);
}

/* The machine name of the grid table, or "" . */
void gridHostName(char out[256]) {
    out[0] = 0;
    GridFunctionSlots* t = ostrelTable();
    if (t != nullptr && t->hostName != nullptr && t->hostName(out, 256) != QOV_OK) out[0] = 0;
    out[255] = 0;
}

/* The compute object's record of cube i, or null when it does not hold that cube. */
CubeCtx* computeCube(CaptainNode* c, int32_t i) {
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr || q->cubes == nullptr || i < 0 || i >= cubeCountOf(q)) return nullptr;
    return &q->cubes[i];
}

/* The level-map and results mappings of cube i as the image lists the cube loaders read. */
QovStatus publishImages(CaptainNode* c, int32_t i) {
    CubeQueryData& d = c->cubeInfo->data[i];
    CubeCtx* cc = computeCube(c, i);
    if (cc == nullptr) return QOV_OK;
    QOVPool* pool = c->node->base.pool;
    const CbfImage lev{d.levmap.bytes, d.levmap.length}, res{d.results.bytes, d.results.length};
    QovStatus st = qovrcbfImageListSet(&cc->levelImages, pool, lev.bytes != nullptr ? 1 : 0, &lev);
    if (st == QOV_OK) st = qovrcbfImageListSet(&cc->resultImages, pool, res.bytes != nullptr ? 1 : 0, &res);
    return st;
}

/*
** The images of one slice in the parts of stored cube i this Captain
** mapped, in part-slot order, parts without the slice left out, into out
** (from the node pool); parts priced by state give one image of their
** common positions and levels. 0, 0x803FC002, or 0x803FC009 (journalled).
*/
QovStatus storedImages(CaptainNode* c, int32_t i, int32_t slice, CbfImageList* out) {
    const QovrskPrivate* q = computeOf(c);
    const int32_t T = q != nullptr && q->threadCount > 0 ? q->threadCount : c->node->options.threadsPerNode;
    return GetHdfsCubeSliceImages(HdfsCubeOfRun(c->node, i), slice, T, c->node->base.pool, out);
}

/*
** The level-map and results images of stored cube i from its mapped parts;
** more than one results part cannot be read (message 268, 0x84BFF90C).
*/
QovStatus publishStoredImages(CaptainNode* c, int32_t i) {
    CubeCtx* cc = computeCube(c, i);
    if (cc == nullptr) return QOV_OK;
    QovStatus st = storedImages(c, i, CBF_SLICE_LEVELS, &cc->levelImages);
    if (st == QOV_OK) st = storedImages(c, i, CBF_SLICE_RESULTS, &cc->resultImages);
    if (st == QOV_OK && cc->resultImages.count > 1) {
        char host[256];
        gridHostName(host);
        taskMsg(c->node, QOV_LVL_ERROR, 268, host);
        st = 0x84BFF90Cu;
    }
    c->cubeInfo->data[i].levmapPresent = cc->levelImages.count > 0 ? 1 : 0;
    return st;
}

/*
** The positions of cube i from its mapped file: the positions slice loaded,
** the rows container kept, the maxima raised; with count the rows are
** added to the cube's count and the first part's rows kept.
*/
QovStatus loadCubePositions(CaptainNode* c, int32_t i, bool count) {
    NodeState* ns = c->node;
    CaptainCubes* k = c->cubeInfo;
    CubeQueryData& d = k->data[i];
    NodeCube& cb = k->cube[i];
    QovrskPrivate* q = computeOf(c);
    CubeCtx* cc = computeCube(c, i);
    /* a stored cube's positions are the images of its mapped parts, a local one its mapped file */
    CbfImageList stored{};
    if (HdfsCubeOfRun(ns, i) != nullptr) {
        const QovStatus got = storedImages(c, i, CBF_SLICE_POSITIONS, &stored);
        if (got != QOV_OK) return got;
    }
    const CbfImage local{d.positions.bytes, d.positions.length};
    const CbfImage* images = stored.count > 0 ? stored.images : &local;
    const int32_t imageCount = stored.count > 0 ? stored.count : 1;
    if (images[0].bytes == nullptr) return QOV_OK;
    if (cc == nullptr) {
        qovrcbfImageListFree(&stored);
        return QOV_S_BADARG;
    }
    QovStatus st = LoadPositionsFile(q, i, images, imageCount);
    CubeFileContext* file = cubeFileOf(q, i);
    /* the scenario cash-flow objects the slice recorded after the positions, copied out of its images */
    if (st == QOV_OK) {
        QovStatus got = QOV_OK;
        const CbfScenCfRec* rec = qovrcbfGetScenCFObjects(file, &got);
        if (rec != nullptr) st = LoadCubeScenCf(ns, i, k->cubes, rec);
    }
    qovrcbfImageListFree(&stored);
    if (st != QOV_OK) return st;
    if (cc->positionRows == nullptr) {
        st = qovrrcInitRowsContainer(Exported_QOVHandle, ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl, 1, 0, 0,
                                     &cc->positionRows);
        if (st != QOV_OK) return st;
        if ((st = qovrrcLoadFromCubeFile(cc->positionRows, file)) != QOV_OK) return st;
    }
    const DataBlockDesc* desc = nullptr;
    int32_t parts = 1;
    if (qovrcbfGetDBlk(file, DBLK_POSITIONS, const_cast<DataBlockDesc**>(&desc)) == QOV_OK && desc != nullptr)
        parts = desc->partitions;
    if (!count) d.firstRows = nullptr;
    for (int32_t p = 0; p < parts; ++p) {
        const CbfPositionsRec* r = qovrcbfGetPositions(file, p, &st);
        if (r == nullptr) return st;
        if (r->Z > cb.maxRowLength) cb.maxRowLength = r->Z;
        if (r->A > d.secondMaxLength) d.secondMaxLength = r->A;
        /* the position readers walk the stored rows with these lengths */
        if (r->Z > cc->storedRowLength) cc->storedRowLength = r->Z;
        if (r->Z > q->maxStoredRowLength) q->maxStoredRowLength = r->Z;
        if (!count) continue;
        d.positionCount += r->R;
        if (p == 0) d.firstRows = r->rows;
    }
    if (ns->options.runType == OSTREL_TASK_STRESS && d.positionBytes == nullptr && d.positionCount > 0) {
        d.positionBytes = cubeAlloc<uint8_t>(ns, d.positionCount);
        if (d.positionBytes == nullptr) return QOV_S_NOMEM;
    }
    return QOV_OK;
}

/* The compute object's maximum row length, up to the first cube whose container has rows. */
void rowLengthWalk(CaptainNode* c) {
    CaptainCubes* k = c->cubeInfo;
    for (int32_t i = 0; i < k->cubes; ++i) {
        if (k->cube[i].maxRowLength > k->maxRowLength) k->maxRowLength = k->cube[i].maxRowLength;
        const CubeCtx* cc = computeCube(c, i);
        if (cc != nullptr && cc->positionRows != nullptr && qovrrcGetNumRows(cc->positionRows) > 0) {
            k->rowLengthDelta = k->cube[i].maxRowLength - k->data[i].secondMaxLength;
            break;
        }
    }
}

}  // namespace

QovStatus ostrelMapFile(NodeState* ns, const char* path, int32_t advice, const char* host, MappedFile* out) {
    *out = MappedFile{};
    char p[CUBE_TEXT_BYTES];
    if (path == nullptr || trimmedPath(path, p) == 0) return QOV_OK;
    const bool hide = (ns->options.runFlags & OSTREL_RUN_GENERIC) != 0;
    char machine[256];
    if (host != nullptr) snprintf(machine, sizeof machine, "%s", host);
    else gridHostName(machine);
    const int fd = open(p, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        taskMsg(ns, QOV_LVL_ERROR, 260, hide ? "<System-specific pathname>" : p, machine);
        /* the probe tells why: a missing directory, a missing file, no permission */
        CheckIOErr(ns, p, static_cast<int32_t>(strlen(p)), 0);
        return kOpenFailed;
    }
    struct stat sb {};
    if (fstat(fd, &sb) != 0) {
        close(fd);
        taskMsg(ns, QOV_LVL_ERROR, 260, hide ? "<System-specific pathname>" : p, machine);
        return kOpenFailed;
    }
    fileSystemReport(ns, p, machine[0] != 0 ? machine : nullptr);
    out->opened = 1;
    if (sb.st_size > 0) {
        void* m = mmap(nullptr, static_cast<size_t>(sb.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED) {
            close(fd);
            taskMsg(ns, QOV_LVL_ERROR, 261, hide ? "<System-specific pathname>" : p, machine);
            *out = MappedFile{};
            return kMapFailed;
        }
        if (advice != 0) madvise(m, static_cast<size_t>(sb.st_size), advice);
        out->bytes = static_cast<const uint8_t*>(m);
        out->length = static_cast<uint64_t>(sb.st_size);
    }
    close(fd);   /* the mapping stays valid without the descriptor */
    return QOV_OK;
}

void ostrelUnmapFile(MappedFile* f) {
    if (f == nullptr) return;
    if (f->bytes != nullptr) munmap(const_cast<uint8_t*>(f->bytes), static_cast<size_t>(f->length));
    *f = MappedFile{};
}

QovStatus LoadPositions(CaptainNode* c) {
    NodeState* ns = c->node;
    CaptainCubes* k = c->cubeInfo;
    QovStatus st = QOV_OK;
    if (k == nullptr) st = QOV_S_BADARG;
    const int32_t n = k != nullptr ? k->cubes : 0;
    /* step 1 to 3: the active Captain maps and loads its cubes */
    if (st == QOV_OK && c->isActive) {
        for (int32_t i = 0; i < n && st == QOV_OK; ++i) {
            CubeQueryData& d = k->data[i];
            if (HdfsCubeOfRun(ns, i) != nullptr) {
                st = publishStoredImages(c, i);
            } else {
                st = ostrelMapFile(ns, cubePath(k, CPB_LEVMAP, i), 0, nullptr, &d.levmap);
                if (st == QOV_OK) st = ostrelMapFile(ns, cubePath(k, CPB_POS, i), MADV_SEQUENTIAL, nullptr, &d.positions);
                if (st == QOV_OK) st = ostrelMapFile(ns, cubePath(k, CPB_RESULT, i), 0, nullptr, &d.results);
                if (st != QOV_OK) break;
                d.levmapPresent = d.levmap.opened;
                st = publishImages(c, i);
            }
            if (st == QOV_OK) st = loadCubePositions(c, i, true);
            if (st != QOV_OK && ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, st);
        }
    }
    /* step 4: every Captain */
    if (st == QOV_OK) {
        k->totalPositions = 0;
        for (int32_t i = 0; i < n; ++i) k->totalPositions += k->data[i].positionCount;
        c->holdsPositions = k->totalPositions > 0 ? 1 : 0;
        if (n > 0) {
            rowLengthWalk(c);
            QovrskPrivate* q = computeOf(c);
            for (int32_t i = 0; i < n && st == QOV_OK && q != nullptr; ++i) {
                /* a cube without stored levels or results has no slice to set up */
                const CubeCtx* cc = computeCube(c, i);
                if (cc == nullptr || cc->levelImages.count + cc->resultImages.count == 0) continue;
                st = LoadLevelsFile(q, i);
                if (st == QOV_OK) st = LoadResultsFile(q, i);
            }
        }
        if (st == QOV_OK) k->loaded = 1;
        /* the query engine's view of what is loaded, with the cubes' prices */
        if (st == QOV_OK) st = SetupQueryCubes(c);
        if (st != QOV_OK && ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, st);
    }
    /* step 5: the journals and the vote of every node */
    journalToGeneral(c, JNL_NODE);
    if (ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st)) != 0) {
        taskMsg(ns, QOV_LVL_ERROR, 270);
        return OSTREL_S_STOP;
    }
    return QOV_OK;
}

QovStatus LoadDetailPositions(CaptainNode* c) {
    NodeState* ns = c->node;
    if (!c->isActive) return QOV_OK;
    CaptainCubes* k = c->cubeInfo;
    QovStatus st = QOV_OK;
    if (k == nullptr || k->paths[CPB_POS] == nullptr) {
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The positions of the stored cubes cannot be loaded again: their paths are gone.", 0);
        st = QOV_S_BADARG;
    }
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    for (int32_t i = 0; st == QOV_OK && i < k->cubes; ++i) {
        CubeQueryData& d = k->data[i];
        if (d.positions.bytes == nullptr && d.positions.opened == 0 && HdfsCubeOfRun(ns, i) == nullptr)
            st = ostrelMapFile(ns, cubePath(k, CPB_POS, i), MADV_SEQUENTIAL, host, &d.positions);
        if (st == QOV_OK) st = loadCubePositions(c, i, false);
        if (st != QOV_OK && ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, st);
    }
    if (st != QOV_OK) return st;
    rowLengthWalk(c);
    k->loaded = 1;
    return QOV_OK;
}

namespace {

constexpr uint64_t kMissingState = 0xFFFFFE0000000000ull;
constexpr QovStatus kLoadFailed = 0xFFFFFFFFu;   /* a loader's failure other than memory and counts */

/* n doubles of the standard missing value from the node pool, or null. */
double* missingVector(NodeState* ns, int32_t n) {
    double* v = cubeAlloc<double>(ns, n > 0 ? n : 1);
    for (int32_t i = 0; v != nullptr && i < n; ++i) memcpy(&v[i], &kMissingState, 8);
    return v;
}

/*
** The values a market state of the node holds: one per market-variable
** description in order up to the first of a kind above 8, plus its size for
** a kind-8 description of size 1 or more.
*/
int32_t expectedStateLength(const CaptainNode* c) {
    int32_t n = 0;
    for (int32_t i = 0; i < c->stateVarCount && c->stateVars != nullptr; ++i) {
        const NameInfo& v = c->stateVars[i];
        if (v.kind > 8) break;
        n += 1 + (v.kind == 8 && v.attr[0] >= 1 ? v.attr[0] : 0);
    }
    return n;
}

/* The context's state vector (one value per market variable) takes v; the threads' base state is it. */
QovStatus handStateOver(CaptainNode* c, const double* v, int32_t n) {
    NodeState* ns = c->node;
    const int32_t W = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : 0;
    if (c->stateRow == nullptr) c->stateRow = missingVector(ns, W);
    if (c->stateRow == nullptr) return QOV_S_NOMEM;
    memcpy(c->stateRow, v, 8 * static_cast<size_t>(n < W ? n : W));
    double* row = c->stateRow;
    return ValueSet(computeOf(c), CV_BASE_STATE, &row);
}

}  // namespace

QovStatus LoadMarketStates(CaptainNode* c) {
    NodeState* ns = c->node;
    CaptainCubes* k = c->cubeInfo;
    QovrskPrivate* q = computeOf(c);
    if (ns->options.runType != OSTREL_TASK_QUERY || k == nullptr || k->mktStates != nullptr) return QOV_OK;
    /* an inactive Captain loads only the states of a distributed cube in HDFS, which this grid does not keep */
    if (!c->isActive || q == nullptr) return QOV_OK;
    const int32_t F = k->multiCube != 0 && k->files > 0 ? k->files : 1;
    const int32_t W = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : 0;
    const char* firstPath = cubePath(k, CPB_MKTSTS, 0);
    k->mktStates = cubeAlloc<MappedFile>(ns, F);
    k->stateVectors = cubeAlloc<double*>(ns, F);
    CbfImage* images = cubeAlloc<CbfImage>(ns, F);
    if (k->mktStates == nullptr || k->stateVectors == nullptr || images == nullptr) {
        taskMsg(ns, QOV_LVL_ERROR, 265, firstPath != nullptr ? firstPath : "");
        ostrelFree(ns, images);
        ostrelFree(ns, k->stateVectors);
        ostrelFree(ns, k->mktStates);
        k->mktStates = nullptr;
        k->stateVectors = nullptr;
        return kLoadFailed;
    }
    const int32_t expected = expectedStateLength(c);
    QovStatus st = QOV_OK;
    bool loaded = false;                     /* a market-state file has given the context its vector */
    for (int32_t f = 0; f < F && st == QOV_OK; ++f) {
        /* the file's cube: the last of the run of cubes on that file */
        int32_t cube = f < k->cubes ? f : k->cubes - 1;
        if (k->multiCube != 0) {
            for (int32_t i = 0; i < k->cubes; ++i)
                if (k->cube[i].fileIndex == f) cube = i;
        }
        if (cube < 0) break;
        const NodeCube& nc = k->cube[cube];
        if (nc.mode200 != 0) {
            /* a cube without market states: one missing value per market variable */
            k->stateVectors[f] = missingVector(ns, W);
            if (k->stateVectors[f] == nullptr) st = QOV_S_NOMEM;
            if (st == QOV_OK && !loaded) st = handStateOver(c, k->stateVectors[f], W);
            continue;
        }
        st = ostrelMapFile(ns, cubePath(k, CPB_MKTSTS, cube), MADV_WILLNEED, nullptr, &k->mktStates[f]);
        if (st == QOV_OK && k->mktStates[f].bytes == nullptr && HdfsCubeOfRun(ns, cube) != nullptr && HdfsSeparateStates(ns)) {
            /* a stored cube by position: the rows of its states table, which the Captains shared before the query */
            const HdfsCubeEntry* e = HdfsRunCubeEntry(ns, cube);
            if (e == nullptr || e->statesRows == nullptr) {
                if (ns->taskJnl != nullptr)
                    qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(259), e != nullptr ? e->statesName : "");
                st = kLoadFailed;
                break;
            }
            images[f] = CbfImage{e->statesRows, static_cast<uint64_t>(e->statesLength)};
        } else if (st == QOV_OK && k->mktStates[f].bytes == nullptr && HdfsCubeOfRun(ns, cube) != nullptr) {
            /* a stored cube: the market states its first mapped part keeps beside its prices */
            CbfImageList parts{};
            st = storedImages(c, cube, CBF_SLICE_MKTSTATES, &parts);
            if (st == QOV_OK && parts.count > 0) images[f] = parts.images[0];
            qovrcbfImageListFree(&parts);
        }
        if (st == QOV_OK && images[f].bytes != nullptr) {
            /* taken from the store: nothing of the node's own to map */
        } else if (st != QOV_OK || k->mktStates[f].bytes == nullptr) {
            if (st == QOV_OK && ns->taskJnl != nullptr)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The market states of cube %d have no file to load.", 0, cube + 1);
            st = kLoadFailed;
            break;
        }
        if (images[f].bytes == nullptr) images[f] = CbfImage{k->mktStates[f].bytes, k->mktStates[f].length};
        st = qovrcbfImageListSet(&q->stateImages, q->pool, F, images);
        if (st == QOV_OK) st = LoadMktStatesCFDBlk(q, cube, f);
        const CbfStatesRec* rec = st == QOV_OK ? qovrcbfGetMktStates(cubeFileOf(q, cube), &st) : nullptr;
        if (st != QOV_OK || rec == nullptr) {
            if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, st != QOV_OK ? st : kLoadFailed);
            st = kLoadFailed;
            break;
        }
        const int32_t n = rec->S;
        if (n <= 0) continue;
        /* a state longer than the node's market variables would overrun the context's vector */
        if (n > expected || (nc.version < 47 && n != expected)) {
            if (ns->taskJnl != nullptr)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                                 L"The market states of cube %d hold %d values where the run's market variables give %d.", 0,
                                 cube + 1, n, expected);
            st = 0x803FC009u;
            break;
        }
        double* v = cubeAlloc<double>(ns, n > W ? n : W);
        if (v == nullptr) {
            st = QOV_S_NOMEM;
            break;
        }
        for (int32_t i = n; i < W; ++i) memcpy(&v[i], &kMissingState, 8);
        memcpy(v, rec->base, 8 * static_cast<size_t>(n));
        k->stateVectors[f] = v;
        if (!loaded || f == 0) st = handStateOver(c, v, n);
        loaded = true;
    }
    ostrelFree(ns, images);
    /* the compute object's base state: missing values when no file gave one */
    if (st == QOV_OK && c->stateRow == nullptr) st = handStateOver(c, nullptr, 0);
    return st == QOV_S_NOMEM ? QOV_S_NOMEM : st;
}

namespace {

/*
** The stored parameters of delta-normal cube i (n factors) into the
** node's cube record: the packed matrix and the two vectors must have the
** sizes of the cube's factor count, else the file is refused.
*/
QovStatus keepStoredParameters(NodeState* ns, int32_t i, int32_t n, const CbfParametersRec& rec) {
    const int64_t packed = static_cast<int64_t>(n) * (static_cast<int64_t>(n) + 1) / 2;
    if (rec.c1 != packed || rec.c2 != n || rec.c3 != n || rec.matrix == nullptr || rec.first == nullptr ||
        rec.second == nullptr) {
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                             L"The delta-normal parameters of cube %d hold %d, %d and %d values where its %d factors need "
                             L"%lld, %d and %d.",
                             0, i + 1, rec.c1, rec.c2, rec.c3, n, static_cast<long long>(packed), n, n);
        return kLoadFailed;
    }
    DnParameters& p = ns->cubes[i].dn;
    if (!dnParametersMakeRoom(ns, p, n, true)) return QOV_S_NOMEM;
    memcpy(p.matrix, rec.matrix, static_cast<size_t>(packed) * 8);
    memcpy(p.steps, rec.first, static_cast<size_t>(n) * 8);
    memcpy(p.multipliers, rec.second, static_cast<size_t>(n) * 8);
    p.timeScale = rec.scalar;
    p.held = 1;
    return QOV_OK;
}

}  // namespace

QovStatus LoadParameters(CaptainNode* c) {
    NodeState* ns = c->node;
    CaptainCubes* k = c->cubeInfo;
    QovrskPrivate* q = computeOf(c);
    if (k == nullptr || k->parameters != nullptr || ns->cubes == nullptr) return QOV_OK;
    /* the base Captain of the pricing run wrote the parameters file into its own file set, which its rank reads again */
    if (ns->ownRank != ns->baseCaptain && ns->hdfsCube == 0) return QOV_OK;
    k->parameters = cubeAlloc<MappedFile>(ns, k->cubes > 0 ? k->cubes : 1);
    if (k->parameters == nullptr) return QOV_S_NOMEM;
    const int32_t records = ostrelCubeTotal(ns);
    const int32_t cubes = k->cubes < records ? k->cubes : records;
    for (int32_t i = 0; i < cubes; ++i) {
        NodeCube& nc = k->cube[i];
        if (nc.stateGenMethod != 10 || nc.paramDim <= 0) continue;
        if (q == nullptr || InitCubeFile(q, i, 0) != QOV_OK) return kLoadFailed;
        CbfImageList parts{};
        CbfImage image{};
        QovStatus st = QOV_OK;
        if (HdfsCubeOfRun(ns, i) != nullptr) {
            st = storedImages(c, i, CBF_SLICE_PARAMETERS, &parts);
            if (st == QOV_OK && parts.count > 0) image = parts.images[0];
        }
        if (st == QOV_OK && image.bytes == nullptr) {
            st = ostrelMapFile(ns, cubePath(k, CPB_PARAMS, i), MADV_WILLNEED, nullptr, &k->parameters[i]);
            image = CbfImage{k->parameters[i].bytes, k->parameters[i].length};
        }
        if (st == QOV_OK && image.bytes == nullptr) {
            if (ns->taskJnl != nullptr)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The parameters of cube %d have no file to load.", 0, i + 1);
            st = kLoadFailed;
        }
        if (st == QOV_OK) st = LoadParametersFile(q, i, &image, 1) == QOV_OK ? QOV_OK : kLoadFailed;
        if (st == QOV_OK) st = qovrcbfLoadParametersDBlk(cubeFileOf(q, i));
        if (st == TWVS4_DBLK_NOT_AVAIL) {
            qovrcbfImageListFree(&parts);
            return QOV_OK;
        }
        if (st == QOV_OK) st = keepStoredParameters(ns, i, nc.paramDim, qovrcbfGetParameters(cubeFileOf(q, i)));
        qovrcbfImageListFree(&parts);
        if (st == QOV_S_NOMEM) return st;
        if (st != QOV_OK) {
            if (ns->taskJnl != nullptr && st != kLoadFailed) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, st);
            return kLoadFailed;
        }
        nc.parametersLoaded = 1;
        nc.packedSize = static_cast<int64_t>(nc.paramDim) * (static_cast<int64_t>(nc.paramDim) + 1) / 2;
    }
    return QOV_OK;
}

QovIoeFile* openfileInput(QovIoeExt* ioe, QOVJournal* j, const char* path, int32_t stem, int32_t general) {
    if (ioe == nullptr || path == nullptr) return nullptr;
    QOVChar wide[OSTREL_WORK_NAME_MAX + 1];
    const int32_t n = static_cast<int32_t>(strnlen(path, OSTREL_WORK_NAME_MAX));
    for (int32_t i = 0; i < n; ++i) wide[i] = static_cast<QOVChar>(static_cast<unsigned char>(path[i]));
    wide[n] = 0;
    QovIoeOpenParams p{};
    p.access = 1;
    p.streamKind = 1;
    p.recordLength = 1024;
    p.fixedLength = 1;
    p.flags = 33;
    QOVChar caller[16] = L"schema";
    if (stem >= 0 && stem < OSTREL_WORK_KINDS)
        swprintf(caller, 16, L"%s", general != 0 ? GEN_FILENAMES[stem] : CAPT_FILENAMES[stem]);
    QovIoeFile* f = nullptr;
    const QovStatus st = ioe->open(ioe, wide, n, caller, &p, j, &f);
    if (st != QOV_OK || f == nullptr) {
        if (f != nullptr) f->close(f);
        if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(258), path);
        return nullptr;
    }
    return f;
}

QovStatus readLargeFile(QovIoeFile* f, QOVJournal* j, void* buf, int64_t length) {
    if (f == nullptr || (buf == nullptr && length > 0)) return QOV_S_BADARG;
    uint8_t* at = static_cast<uint8_t*>(buf);
    int64_t left = length;
    while (left > 0) {
        int64_t got = 0;
        const QovStatus st = f->read(f, at, left, &got);
        if (st == QOV_S_EOD) return st;
        if (st != QOV_OK && st != QOVIOE_S_TRUNC) {
            if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, st);
            return st;
        }
        if (got <= 0 || got > left) {
            /* nothing came before the end: the file is shorter than it said */
            if (j != nullptr)
                qovlMessageToJnl(j, QOV_LVL_ERROR, L"The file ended %lld bytes before its announced size.", 0,
                                 static_cast<long long>(left));
            return QOV_S_EOD;
        }
        at += got;
        left -= got;
    }
    return QOV_OK;
}

void CleanUtilityFile(QovIoeExt* ioe, QovIoeFile* f) {
    if (f == nullptr) return;
    QOVChar name[OSTREL_WORK_NAME_MAX + 1] = {};
    int64_t len = f->nameLength;
    if (len > OSTREL_WORK_NAME_MAX) len = OSTREL_WORK_NAME_MAX;
    if (len > 0 && f->name != nullptr) memcpy(name, f->name, static_cast<size_t>(len) * sizeof(QOVChar));
    name[len > 0 ? len : 0] = 0;
    f->close(f);
    if (ioe != nullptr && len > 0) ioe->remove(ioe, name, len);
}

void CaptainCubesRelease(CaptainNode* c) {
    CaptainCubes* k = c != nullptr ? c->cubeInfo : nullptr;
    if (k == nullptr) return;
    releaseQueryView(c);
    for (int32_t i = 0; i < k->cubes && k->data != nullptr; ++i) {
        CubeQueryData& d = k->data[i];
        CubeCtx* cc = computeCube(c, i);
        if (cc != nullptr) {
            /* the containers and lists that read the mappings go first */
            qovrrcReleaseRowsContainer(&cc->positionRows);
            qovrcbfImageListFree(&cc->levelImages);
            qovrcbfImageListFree(&cc->resultImages);
        }
        ostrelUnmapFile(&d.levmap);
        ostrelUnmapFile(&d.prices);
        ostrelUnmapFile(&d.positions);
        ostrelUnmapFile(&d.results);
    }
    if (QovrskPrivate* q = computeOf(c)) qovrcbfImageListFree(&q->stateImages);
    for (int32_t f = 0; f < k->files && k->mktStates != nullptr; ++f) ostrelUnmapFile(&k->mktStates[f]);
    for (int32_t i = 0; i < k->cubes && k->parameters != nullptr; ++i) ostrelUnmapFile(&k->parameters[i]);
    NodeState* ns = c->node;
    for (char*& b : k->paths) {
        ostrelFree(ns, b);
        b = nullptr;
    }
    c->cubeInfo = nullptr;
}

/* ============================== Compute instance and method extension */

QovStatus SetupQovRskUtil(CaptainNode* c) {
    return GenLoadQovrskUtil(c->node) == QOV_OK ? QOV_OK : 0x803FC009u;
}

namespace {

/*
** The utility directory of the compute object, once: the directory part of
** the stable path in the process's private utility directory, ending in '/'
** so that per-thread file names go straight after it. Failures leave it as
** far as it was built (empty: the files go to the working directory).
*/
void setUtilityDir(NodeState* ns, QovrskPrivate* q) {
    if (q->workDirLength != 0) return;
    q->workDirCapacity = QOVRSK_NAME_MAX;
    q->workDir[0] = 0;
    auto* util = reinterpret_cast<QoveutilExt*>(ns->utilExt);
    QovIoeExt* io = q->ioExt != nullptr ? q->ioExt : ns->ioe;
    if (util == nullptr || io == nullptr) return;
    QOVChar path[QOVEUTIL_NAME_CHARS];
    int64_t len = 0;
    if (util->privateFilePath(util, QOVEUTIL_NAME_CHARS, path, &len) != QOV_OK || len <= 0) return;
    QOVChar* dir = nullptr;
    QOVChar* name = nullptr;
    int64_t dirLen = 0, nameLen = 0;
    if (io->split(io, path, len, &dir, &dirLen, &name, &nameLen) == QOV_OK && nameLen > 0 && nameLen < len &&
        len - nameLen <= QOVRSK_NAME_MAX) {
        /* keep the separator before the last element */
        const int64_t keep = len - nameLen;
        std::wmemcpy(q->workDir, path, static_cast<size_t>(keep));
        q->workDir[keep] = 0;
        q->workDirLength = keep;
    }
    io->freePath(io, dir);
    io->freePath(io, name);
}

}  // namespace

QovStatus UpdateInstance(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr) return 0x803FC009u;
    const int32_t type = o.runType;
    const bool stress = type == OSTREL_TASK_STRESS || type == OSTREL_TASK_PORTQUERY;
    const uint8_t stressFlag = stress ? 1 : 0;
    ValueSet(q, CV_STRESS_MODE, &stressFlag);
    if (stress || (o.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0) q->forceBaseCase = 1;
    q->mitigationCount = o.mitCount;
    q->replicationOverride = ns->replicationOverride;
    const bool lead = ns->ownRank == ns->firstActive;
    if (type == OSTREL_TASK_PRICE || type == OSTREL_TASK_DISTRIBUTE || type == OSTREL_TASK_LOAD_VALUES)
        q->baseCaseHolder = q->forceBaseCase != 0 || lead ? 1 : 0;
    else
        q->baseCaseHolder = q->forceBaseCase != 0 || q->stressMode != 0 || lead ? 1 : 0;
    if ((o.runFlags & OSTREL_RUN_STATES_TABLE) != 0) q->statesTableRun = 1;
    /* the threads start once; a second call keeps them */
    if (q->pool == nullptr) {
        if (SetQovrskPrivate(q, &o) != QOV_OK) return 0x803FC009u;
        if (CaptainComputeReady(c) != QOV_OK) return 0x803FC009u;
    } else {
        q->options = &o;
    }
    q->nameEncoding = o.nameEncoding;
    if (ns->statVars != nullptr && ns->statVarCount > 0) SetSizes(q);
    /* the instance name, which names the node's price file */
    GridFunctionSlots* t = ostrelTable();
    const uint64_t clock = t != nullptr && t->clockMs != nullptr ? static_cast<uint64_t>(t->clockMs()) : 0;
    /* the 32 bits as the other work files print them: ten digits, never a sign, so CLEAN knows the file */
    const long long run = static_cast<long long>((static_cast<uint64_t>(getpid()) ^ (clock / 1000)) & 0xFFFFFFFFull);
    const int32_t prefixLen = o.filesPrefixLength < 0 ? 0
                              : o.filesPrefixLength < static_cast<int32_t>(sizeof o.filesPrefix)
                                  ? o.filesPrefixLength
                                  : static_cast<int32_t>(sizeof o.filesPrefix);
    char name[sizeof q->nodeFileName + 1];
    const int n = std::snprintf(name, sizeof name, "%.*s_%c%06d_%010lld_%s", prefixLen, o.filesPrefix, 'C', ns->ownRank, run,
                                CAPT_FILENAMES[1]);
    if (n < 0 || n > static_cast<int>(sizeof q->nodeFileName)) {
        nodeError(ns, L"The compute instance name of worker %d would be longer than %d characters.", ns->ownRank,
                  static_cast<int32_t>(sizeof q->nodeFileName));
        return 0x803FC009u;
    }
    SetSizes(q);
    if (ns->positionTotal < 0) q->positionCountUnknown = 1;
    /* without FILESPREFIX= no cube is written, and the price file keeps no name */
    if (prefixLen > 0) {
        char image[sizeof q->nodeFileName] = {};
        std::memcpy(image, name, static_cast<size_t>(n));
        ValueSet(q, CV_NODE_FILE_NAME, image);
        ValueSet(q, CV_NODE_FILE_NAME_LEN, &n);
    }
    const int32_t reuse = static_cast<int32_t>(o.quietFlags);
    ValueSet(q, CV_REUSE_FLAGS, &reuse);
    q->priceCaching = (o.runFlags & OSTREL_RUN_POSITION_CACHE) != 0 ? 1 : 0;
    q->scenarioCache = (o.runFlags & OSTREL_RUN_STATE_CACHE) != 0 ? 1 : 0;
    q->skipBaseCase = static_cast<int32_t>(o.runFlags & OSTREL_RUN_SKIPBASE);
    if ((o.modeFlags & OSTREL_MODE_SCORE_FILE) != 0)
        q->scoreCache = 2;
    else if ((o.modeFlags & OSTREL_MODE_SCORE_PREVIOUS) != 0)
        q->scoreCache = 0;
    else if ((o.modeFlags & OSTREL_MODE_SCORE_MEMORY) != 0)
        q->scoreCache = 1;
    if (ns->methodInstance == nullptr && SetupQovRskUtil(c) != QOV_OK) return 0x803FC009u;
    setUtilityDir(ns, q);
    q->priceZeroHolding = (o.modeFlags & OSTREL_MODE_ZERO_HOLDING) != 0 ? 1 : 0;
    /* the netting switch: exposures stay signed on the threads, netted by set in the queries */
    q->netting = ns->nettingSetting != 0 ? 1 : 0;
    /* the links of the cumulative output variables from step 19's records; without records the old ones stay */
    if (ns->outRecordCount > 0 && ns->outRecords != nullptr &&
        qovrskCumulDefs(q, ns->statCols, ns->statColCount, ns->outRecords, ns->outRecordCount) != QOV_OK)
        return QOV_S_NOMEM;
    return QOV_OK;
}

QovStatus SetupQovRskInst(CaptainNode* c) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr) return 0x803FC009u;
    if (q->runtimeInstance == nullptr) {
        auto runtimeOf = loaderOp<RuntimeOfFn>(ns, RSKU_GETQOVRSKINSTHDL);
        q->runtimeInstance = runtimeOf != nullptr ? runtimeOf(ns->methodInstance) : nullptr;
    }
    void** rt = q->runtimeInstance;
    auto set = rt != nullptr ? reinterpret_cast<QovStatus (*)(void**, void*)>(rt[QRI_SETPRICINGINSTANCE]) : nullptr;
    if (set == nullptr) return 0x803FC009u;
    const QovStatus st = set(rt, q);
    rt[QRI_W_NODE] = ns;
    return st;
}

/* ============================================= Captain ring, memory peaks, bookkeeping */

int32_t nextActiveCaptain(const CaptainNode* c) {
    const NodeState* ns = c->node;
    for (int32_t r = ns->ownRank + 1; r < ns->captains; ++r)
        if (c->activeMap != nullptr && c->activeMap[r] != 0) return r;
    return -1;
}

int32_t prevActiveCaptain(const CaptainNode* c) {
    const NodeState* ns = c->node;
    for (int32_t r = ns->ownRank - 1; r >= 0; --r)
        if (c->activeMap != nullptr && c->activeMap[r] != 0) return r;
    return ns->captains;
}

void CheckPeakMainMemory(QOVPool* first, QOVPool* second, PeakMemRecord* rec, int32_t checkpoint) {
    if (first == nullptr || rec == nullptr) return;
    rec->scratch = first->size(first);
    if (second != nullptr) rec->scratch += second->size(second);
    if (rec->scratch > rec->peak) {
        rec->peak = rec->scratch;
        rec->checkpoint = checkpoint;
    }
}

void CheckPeakCpnPrivMem(CaptainNode* c, int32_t checkpoint) {
    QovrskPrivate* q = computeOf(c);
    CaptainCubes* k = c->cubeInfo;
    if (q == nullptr || q->pool == nullptr || k == nullptr) return;
    PeakMemRecord& rec = k->privPeak;
    rec.scratch = q->pool->size(q->pool);
    const int32_t T = c->node->options.threadsPerNode;
    for (int32_t t = 0; q->threads != nullptr && t < T && t < q->threadCount; ++t)
        if (q->threads[t] != nullptr && q->threads[t]->pool != nullptr) rec.scratch += q->threads[t]->pool->size(q->threads[t]->pool);
    if (rec.scratch > rec.peak) {
        rec.peak = rec.scratch;
        rec.checkpoint = checkpoint;
    }
}

QovStatus GenReleaseItemStores(NodeState* ns) {
    if (ns == nullptr || ns->base.pool == nullptr) return QOV_S_BADARG;
    ostrelFree(ns, ns->metadata);
    ns->metadata = nullptr;
    ns->metadataLength = 0;
    ostrelFree(ns, ns->staticData);
    ns->staticData = nullptr;
    ns->staticLength = 0;
    return QOV_OK;
}

void SetResultInfo(CaptainNode* c, int32_t fileIndex, const char* name, double value1, double value2) {
    QovrskPrivate* q = computeOf(c);
    const CaptainCubes* k = c->cubeInfo;
    if (q == nullptr || q->cubeScenarios == nullptr || name == nullptr) return;
    const int32_t cubes = cubeCountOf(q);
    int32_t first = 0;
    if (k != nullptr && k->multiCube && k->cubeOfFile != nullptr) {
        if (fileIndex < 0 || fileIndex >= k->cubeOfFileCount) return;
        first = k->cubeOfFile[fileIndex];
    } else if (fileIndex != 0) {
        return;
    }
    const int32_t len = static_cast<int32_t>(strnlen(name, 32));
    for (int32_t i = first; i >= 0 && i < cubes; ++i) {
        if (k != nullptr && k->multiCube && i < k->cubes && k->cube[i].fileIndex != fileIndex) break;
        CpnScenario* hit = nullptr;
        for (ScenarioNode* node = q->cubeScenarios[i]; node != nullptr && hit == nullptr; node = node->next)
            for (CpnScenario* s = node->scenarios; s != nullptr && hit == nullptr; s = s->next)
                if (s->name != nullptr && s->nameLength == len && qovcmp_zcompup(s->name, name, len) == 0) hit = s;
        if (hit != nullptr) {
            hit->resultValues[0] = value1;
            hit->resultValues[1] = value2;
        }
    }
}

QovStatus CreateCcvGlobalToLevKeyMap(NodeState* ns) {
    if (ns == nullptr || ns->ccvGlobalToLevKey != nullptr || ns->ccvGlobalNames == nullptr || ns->ccvCount <= 0) return QOV_OK;
    const int32_t c = ns->ccvCount;
    auto* map = static_cast<int32_t*>(ns->base.pool->alloc(ns->base.pool, sizeof(int32_t) * static_cast<uint64_t>(c), QOV_ALLOC_ZERO));
    if (map == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < c; ++i) {
        const char* name = ns->ccvGlobalNames[i];
        if (name == nullptr) continue;
        const int32_t n = nameLength(name);
        for (int32_t j = 0; ns->ccvLevKeyVars != nullptr && j < c; ++j) {
            const char* key = ns->ccvLevKeyVars[j].name;
            if (nameLength(key) == n && qovtwvCompup(nullptr, key, name, n) == 0) {
                map[i] = j;
                break;
            }
        }
    }
    ns->ccvGlobalToLevKey = map;
    return QOV_OK;
}

/* ====================================================== The query engine's view */

namespace {

/* Release the view of the loaded cubes (its extension and arrays); the containers stay the cubes'. */
void releaseQueryView(CaptainNode* c) {
    QueryCubes* v = c->queryCubes;
    if (v == nullptr) return;
    FreeQueryMemory(v);
    if (v->avl != nullptr) v->avl->base.release(&v->avl->base);
    NodeState* ns = c->node;
    ostrelFree(ns, v->cubes);
    ostrelFree(ns, v->passCounts);
    ostrelFree(ns, v);
    c->queryCubes = nullptr;
}

/*
** The loaded prices of cube i bound to the threads. A STRESS run prices
** the positions this Captain keeps with the cube, while a cube priced by
** state holds every position's prices on every Captain: its positions are
** then those loaded here, not the price rows' count (base cells keep the
** rows' count).
*/
QovStatus bindPrices(CaptainNode* c, int32_t i) {
    QovrskPrivate* q = computeOf(c);
    const QovStatus st = SetPriceAddr(q, i);
    const CubeFileContext* file = cubeFileOf(q, i);
    if (st == QOV_OK && c->node->options.runType == OSTREL_TASK_STRESS && file != nullptr && file->baseCells == 0)
        computeCube(c, i)->positions = c->cubeInfo->data[i].positionCount;
    return st;
}

/*
** A STRESS run prices the kept positions of cube i itself and its queries
** read those prices only: the stored price rows of a cube without base
** cells are then left unread. They were written in the pricing run's
** layout (its output variables, its threads' shares of the cube's states,
** the base case on its last thread), which a STRESS run's threads do not
** share. A base-cell cube's rows are still read: they give its cells.
*/
bool stressKeepsOwnPrices(CaptainNode* c, int32_t i) {
    const CubeFileContext* file = cubeFileOf(computeOf(c), i);
    return c->node->options.runType == OSTREL_TASK_STRESS && file != nullptr && file->baseCells == 0;
}

/*
** The prices of cube i from its mapped price file: the PRICES slice set up,
** loaded with the threads' value counts and bound to the threads (the
** cube's prices container). A cube without a price file keeps none.
*/
QovStatus loadCubePrices(CaptainNode* c, int32_t i) {
    NodeState* ns = c->node;
    CaptainCubes* k = c->cubeInfo;
    CubeQueryData& d = k->data[i];
    QovrskPrivate* q = computeOf(c);
    CubeCtx* cc = computeCube(c, i);
    if (cc == nullptr) return QOV_OK;
    if (HdfsCubeOfRun(ns, i) != nullptr) {
        /* a stored cube: the prices of every part this Captain mapped, each read in its writer's thread shares */
        CbfImageList parts{};
        QovStatus st = storedImages(c, i, CBF_SLICE_PRICES, &parts);
        if (st == QOV_OK && parts.count > 0) st = InitCubeFile(q, i, 0);
        if (st == QOV_OK && parts.count > 0) st = qovrcbfInitSlice(cubeFileOf(q, i), CBF_SLICE_PRICES, parts.count, parts.images);
        const int32_t count = parts.count;
        qovrcbfImageListFree(&parts);
        if (st != QOV_OK || count == 0) return st;
        if (stressKeepsOwnPrices(c, i)) {
            cc->positions = d.positionCount;
            return QOV_OK;
        }
        if (count > 1) {
            QOVPool* pool = ns->base.pool;
            int32_t held = 0;
            int32_t* shares = nullptr;
            st = GetHdfsPartShares(HdfsCubeOfRun(ns, i), CBF_SLICE_PRICES, q->threadCount, pool, &held, &shares);
            if (st == QOV_OK && held != count) st = 0x803FC009u;
            cc->positions = d.positionCount;
            if (st == QOV_OK) st = LoadStoredPricesDBlk(q, i, held, shares);
            if (shares != nullptr) pool->free(pool, shares);
            if (st != QOV_OK) {
                nodeError(ns, L"The prices of the cube's parts on this node cannot be read in their writers' thread shares.");
                return st;
            }
            return bindPrices(c, i);
        }
    } else {
        QovStatus st = ostrelMapFile(ns, cubePath(k, CPB_PRICE, i), MADV_SEQUENTIAL, nullptr, &d.prices);
        if (st != QOV_OK) return st;
        if (d.prices.bytes == nullptr) {
            /* a portfolio kept without prices (DISTRIBUTE): a STRESS run prices its positions itself */
            if (ns->options.runType == OSTREL_TASK_STRESS) cc->positions = d.positionCount;
            return QOV_OK;
        }
        if ((st = InitCubeFile(q, i, 0)) != QOV_OK) return st;
        const CbfImage image{d.prices.bytes, d.prices.length};
        if ((st = qovrcbfInitSlice(cubeFileOf(q, i), CBF_SLICE_PRICES, 1, &image)) != QOV_OK) return st;
    }
    QovStatus st = QOV_OK;
    cc->positions = d.positionCount;
    if (stressKeepsOwnPrices(c, i)) return QOV_OK;
    if ((st = LoadPricesDBlk(q, i)) != QOV_OK) return st;
    return bindPrices(c, i);
}

}  // namespace

QovStatus SetupQueryCubes(CaptainNode* c) {
    NodeState* ns = c->node;
    CaptainCubes* k = c->cubeInfo;
    QovrskPrivate* q = computeOf(c);
    releaseQueryView(c);
    if (!c->isActive || k == nullptr || q == nullptr || q->threads == nullptr) return QOV_OK;
    /* a stored cube's prices hold the values of its run's output variables, as the pricing laid them out */
    if ((ns->options.runType == OSTREL_TASK_QUERY || ns->options.runType == OSTREL_TASK_STRESS) && ns->statColCount > 0) {
        q->shape.valuesPerHorizon = ns->statColCount;
        q->shape.mtmValues = ns->plainVarCount;
        SetSizes(q);
    }
    const int32_t held = cubeCountOf(q);
    const int32_t n = k->cubes < held ? k->cubes : held;
    /* cubes set side by side keep their own horizons: a state's values in their rows and their states are theirs, not the run's */
    if (k->multiCube != 0 && ns->options.runType == OSTREL_TASK_QUERY)
        for (int32_t i = 0; i < n; ++i) {
            q->cubes[i].horizons = k->cube[i].horizons > 1 ? k->cube[i].horizons : 1;
            q->cubes[i].stateValues = q->shape.valuesPerHorizon * q->cubes[i].horizons;
        }
    /* the stored base cells of every cube were written with the base case after the states (see the pricing set-up) */
    if (ns->options.runType == OSTREL_TASK_QUERY && ns->statColCount > 0)
        SetBaseCellSizes(q, n, ns->statColCount, ns->plainVarCount, k->multiCube != 0);
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < n && st == QOV_OK; ++i) st = loadCubePrices(c, i);
    if (st != QOV_OK) return st;
    QueryCubes* v = cubeAlloc<QueryCubes>(ns, 1);
    if (v == nullptr) return QOV_S_NOMEM;
    c->queryCubes = v;
    /*
    ** A cube's cell is its cube file's: the sub-cubes of one logical cube
    ** (every sub-cube of a joined cube, when the General sent no cube
    ** entries) add into one cell and share its result sets, while the
    ** logical cubes of a comparison are held apart.
    */
    const int32_t A = ns->logicalCubes > 0 ? ns->logicalCubes : 1;
    for (int32_t i = 0; i < n; ++i)
        if (k->multiCube != 0 && (k->cube[i].fileIndex < 0 || k->cube[i].fileIndex >= A)) {
            nodeError(ns, L"Cube %d names the cube file %d of a run of %d.", i + 1, k->cube[i].fileIndex, A);
            return QOV_S_BADARG;
        }
    v->cubes = cubeAlloc<CubeQueryCtx>(ns, n);
    v->passCounts = cubeAlloc<int32_t>(ns, A);
    int32_t* setsOf = cubeAlloc<int32_t>(ns, 2 * A);
    if (v->cubes == nullptr || v->passCounts == nullptr || setsOf == nullptr) return QOV_S_NOMEM;
    int32_t* firstOf = setsOf + A;   /* per cell: its first result set */
    QOVHandle* h = Exported_QOVHandle;
    v->host = h;
    v->avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
    if (v->avl == nullptr) {
        nodeError(ns, L"The query engine cannot load its tree extension.");
        return QOV_S_BADARG;
    }
    v->ccvars = q->ccvars;
    v->options = &ns->options;
    v->K = 0;                    /* the query step's set-up gives the class variables of its keys */
    v->cubeCount = n;
    v->activeCubes = A;
    /* one result set per horizon of a cell's first cube, numbered on over the cells; a header row per result set */
    for (int32_t a = 0; a < A; ++a) setsOf[a] = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t a = k->multiCube != 0 ? k->cube[i].fileIndex : 0;
        if (setsOf[a] == 0) setsOf[a] = k->cube[i].horizons > 1 ? k->cube[i].horizons : 1;
    }
    for (int32_t a = 0, at = 0; a < A; ++a) {
        firstOf[a] = at;
        at += setsOf[a] > 0 ? setsOf[a] : 1;
    }
    int32_t widest = 1;
    for (int32_t i = 0; i < n; ++i) {
        CubeCtx& cc = q->cubes[i];
        CubeQueryCtx& x = v->cubes[i];
        x.activePos = k->multiCube != 0 ? k->cube[i].fileIndex : 0;
        x.resultSets = setsOf[x.activePos];
        x.firstResultSet = firstOf[x.activePos];
        if (x.resultSets > widest) widest = x.resultSets;
        x.cubeNumber = i;
        x.positions = cc.positions;
        x.passCount = cc.positions;
        x.T1 = k->data[i].d[0];
        x.T2 = k->data[i].d[1];
        x.values = cc.prices;
        x.positionRows = cc.positionRows;
        /* the cube's level keys: empty until the query step makes the levels of its class variables */
        if (cc.levelKeys == nullptr)
            cc.levelKeys = static_cast<LevKeyTable*>(q->pool->alloc(q->pool, sizeof(LevKeyTable), QOV_ALLOC_ZERO));
        if (cc.levelKeys == nullptr) return QOV_S_NOMEM;
        x.levKeys = cc.levelKeys;
        x.posLevels = cubeAlloc<int32_t>(ns, cc.positions > 0 ? cc.positions : 1);
        x.levelCount = cc.positions;
        if (x.posLevels == nullptr) return QOV_S_NOMEM;
        v->passCounts[x.activePos] += cc.positions;
    }
    ostrelFree(ns, setsOf);
    v->thread = q->threads[0];
    v->compute = q;
    v->journal = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    v->worker = ns->ownRank;
    v->V = q->shape.valuesPerHorizon;
    v->X = q->shape.mtmValues;
    v->totalStates = q->stateCount;
    /* a STRESS run's queries read the positions' stress prices, over the scenarios each query makes active */
    v->pricesStresses = ns->options.runType == OSTREL_TASK_STRESS ? 1 : 0;
    v->headerRows = widest;
    return QOV_OK;
}

/* ============================ Query set-up: user statistics and distortion measures */

namespace {

/* What differs between the two lists. */
struct StatListKind {
    int32_t listSlot;           /* the loader's list */
    int32_t loadMsg;
    int32_t memoryMsg;
    int32_t generationMsg;
    int32_t logMsg;
    int32_t logFile;            /* the one-shot file kind of the log relay */
};
constexpr StatListKind kUserStats{RSKU_GETUSERSTATISTICS, 614, 608, 609, 610, OSTREL_FILE_USERSTATS};
constexpr StatListKind kDistortions{RSKU_GETDISTORTIONMEASURES, 585, 579, 581, 580, OSTREL_FILE_DISTORTION};

/* Clear every definition's active mark; false when the list cannot be read. */
template <typename T>
bool clearActive(NodeState* ns, int32_t slot) {
    auto get = loaderOp<int32_t (*)(void**, T**)>(ns, slot);
    T* list = nullptr;
    if (get == nullptr || get(ns->methodInstance, &list) != 0) return false;
    for (T* e = list; e != nullptr; e = e->next) e->active = 0;
    return true;
}

/* Compile one list into a new program record R with generate; kind marks from its definitions. */
template <typename R, typename T>
QovStatus compileList(NodeState* ns, const StatListKind& k, uint8_t* flags, R** kept,
                      QovStatus (*generate)(NodeState*, R*), GeneralNode* g) {
    if ((*flags & STATLIST_GENERATED) != 0) return QOV_OK;
    if ((*flags & STATLIST_RESET) != 0 && ns->methodInstance != nullptr) {
        if (!clearActive<T>(ns, k.listSlot)) {
            taskMsg(ns, QOV_LVL_ERROR, k.loadMsg);
            return 0x803FC009u;
        }
    }
    if ((*flags & STATLIST_REQUESTED) == 0) return QOV_OK;
    R* rec = static_cast<R*>(ostrelAlloc(ns, sizeof(R)));
    if (rec == nullptr) {
        taskMsg(ns, QOV_LVL_ERROR, k.memoryMsg);
        return QOV_S_NOMEM;
    }
    const QovStatus st = generate(ns, rec);
    if (st != QOV_OK) {
        taskMsg(ns, QOV_LVL_ERROR, k.generationMsg);
        *flags = static_cast<uint8_t>(*flags & ~STATLIST_REQUESTED);
        ostrelFree(ns, rec);
    } else {
        *flags |= STATLIST_GENERATED;
        *kept = rec;
        for (const T* e = rec->list; e != nullptr; e = e->next) {
            if (e->distribution == 3) *flags |= STATLIST_KIND3;
            if (e->distribution == 2) *flags |= STATLIST_KIND2;
        }
    }
    if (g == nullptr) return st;
    StatsDescription& d = ns->statsDesc;
    const QovStatus sent = genSendFileToClient(g, d.logPathLength > 0 ? d.logPath : nullptr, d.logPathLength, k.logFile);
    if (sent != QOV_OK) taskMsg(ns, QOV_LVL_WARN, k.logMsg, static_cast<int32_t>(sent));
    return st;
}

}  // namespace

QovStatus InitUserStatisticsCpn(CaptainNode* c) {
    NodeState* ns = c->node;
    return compileList<UserStatPrograms, UserStatistic>(ns, kUserStats, &ns->statsDesc.userStatFlags,
                                                        &ns->statsDesc.userStats, GenerateUserStatFunctions, nullptr);
}

QovStatus InitDistortionMeasuresCpn(CaptainNode* c) {
    NodeState* ns = c->node;
    return compileList<DistortionPrograms, DistortionMeasure>(ns, kDistortions, &ns->statsDesc.distortionFlags,
                                                              &ns->statsDesc.distortions, GenerateDistortionFunctions,
                                                              nullptr);
}

QovStatus InitUserStatisticsGen(GeneralNode* g) {
    NodeState* ns = g->node;
    return compileList<UserStatPrograms, UserStatistic>(ns, kUserStats, &ns->statsDesc.userStatFlags,
                                                        &ns->statsDesc.userStats, GenerateUserStatFunctions, g);
}

QovStatus InitDistortionMeasuresGen(GeneralNode* g) {
    NodeState* ns = g->node;
    return compileList<DistortionPrograms, DistortionMeasure>(ns, kDistortions, &ns->statsDesc.distortionFlags,
                                                              &ns->statsDesc.distortions, GenerateDistortionFunctions, g);
}

/* ================================================ The query-stage program */

namespace {

typedef int32_t (*MethodNamesFn)(void**, MethodName**);
typedef int32_t (*MethodByNameFn)(void**, const char*, MethodSpec**);
typedef int32_t (*RollupListFn)(void**, MethodSpec**);
typedef int32_t (*LoadPostvarFn)(void**, CmpExecutor*, const void*, int32_t, int32_t);
typedef int32_t (*LoadPreQueryFn)(void**, CmpExecutor*, const void*, int32_t);
typedef QovStatus (*LinkPvFn)(void**, CmpExecutor*, DvxExec*);
typedef int32_t (*ClearPtrsFn)(void**);

constexpr uint32_t kPostVarsFlag = 0x4000u;     /* options flags: post-valuation methods */
constexpr uint32_t kPreQueryMode = 0x100000u;   /* options mode: pre-query methods */
constexpr uint32_t kCompilerJnlFlag = 0x100000u; /* options flags: keep and ship the compiler journal */

/*
** The class variables of the query rows: the cube's (step 17) in a query
** run, else those the pricing set-up found among the positions.
*/
NameInfo* queryClassVars(const NodeState* ns, int32_t* count) {
    *count = 0;
    if (ns->classVars > 0 && ns->nameInfo != nullptr && ns->classVars <= ns->nameInfoCount) {
        *count = ns->classVars;
        return ns->nameInfo;
    }
    if (ns->program != nullptr && ns->program->classVars != nullptr) {
        *count = ns->program->classCount;
        return ns->program->classVars;
    }
    return nullptr;
}

/* Bytes of the class-value record: a numeric variable its length, a character one its length rounded up to 8. */
int32_t classRecordLength(const NameInfo* vars, int32_t n) {
    int64_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t len = vars[i].attr[0] > 0 ? vars[i].attr[0] : 0;
        at = vars[i].kind == 0 ? (at + len + 7) / 8 * 8 : at + len;
    }
    return at <= INT32_MAX ? static_cast<int32_t>(at) : -1;
}

/* What a previous build left: its executor (destroyed first), then the method records' pointers and its blocks. */
void dropQueryStage(NodeState* ns, QueryStageProgram* q) {
    PricingProgram* p = &q->program;
    qovrsaOutvTerm(p->outv);
    p->outv = nullptr;
    if (p->executor != nullptr) {
        if (auto destroy = runtimeOp<DestroyExecFn>(p, QRI_DESTROYCMPEXECUTOR); destroy != nullptr) destroy(p->executor);
        p->executor = nullptr;
        if (auto clear = loaderOp<ClearPtrsFn>(ns, RSKU_CLEARMETHODPTRS); clear != nullptr) clear(ns->methodInstance);
    }
    for (DvxPdv*& v : p->pdv) v = nullptr;
    ostrelFree(ns, p->outDefaults);
    ostrelFree(ns, q->classRecord.buffer);
    ostrelFree(ns, q->classRecord.descriptors);
    ostrelFree(ns, q->postVarMethods);
    ostrelFree(ns, q->preQueryMethods);
    p->outDefaults = nullptr;
    q->classRecord = OstrelPosImage{};
    q->postVarMethods = q->preQueryMethods = nullptr;
    q->postVarCount = q->preQueryCount = 0;
    p->built = 0;
}

/* The class variables into slots 0 and 1, and the places of INSTID and the counterparty id among the positions' variables. */
QovStatus defineClassVectors(NodeState* ns, QueryStageProgram* q, int32_t length) {
    PricingProgram* p = &q->program;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const int32_t chars = q->classRecord.charCount;
    p->pdv[PDVS_POSITION] = api->definePdv(cc, length, q->classCount - chars, "CrossClasses");
    p->pdv[PDVS_POSITION_STRINGS] = api->definePdv(cc, 56 * static_cast<int64_t>(chars), chars, "CrossClassStrings");
    if (p->pdv[PDVS_POSITION] == nullptr || p->pdv[PDVS_POSITION_STRINGS] == nullptr) return QOV_S_NOMEM;
    p->posVars = ns->posVars;
    p->posCount = ns->posVars != nullptr ? ns->posVarCount : 0;
    FindSpecialPosOffsets(p);
    int64_t at = 0;
    int32_t k = 0;
    for (int32_t i = 0; i < q->classCount; ++i) {
        const NameInfo& v = q->classVars[i];
        const int32_t n = nameLength(v.name);
        const int32_t len = v.attr[0] > 0 ? v.attr[0] : 0;
        if (v.kind != 0) {
            api->bindNumeric(p->pdv[PDVS_POSITION], v.name, n, at);
            at += len;
        } else {
            api->bindCharacter(p->pdv[PDVS_POSITION_STRINGS], v.name, n, len, 56 * static_cast<int64_t>(k++));
            at = (at + len + 7) / 8 * 8;
        }
    }
    return QOV_OK;
}

/*
** MarketStates (slot 2): the variables of 8 bytes, each followed by its
** further horizons NAME_2 ... NAME_(k+1); every description up to the
** first longer than 8 bytes takes its running offset.
*/
QovStatus defineQueryMarketStates(QueryStageProgram* q) {
    PricingProgram* p = &q->program;
    const DvxApi* api = p->api;
    int64_t count = 0;
    for (int32_t i = 0; i < p->marketCount; ++i) {
        const NameInfo& d = p->marketVars[i];
        if (d.attr[0] == 8) count += 1 + (d.attr[4] > 0 ? d.attr[4] : 0);
    }
    q->marketElements = static_cast<int32_t>(count);
    DvxPdv* v = api->definePdv(p->executor->compiler, 8 * count, count, "MarketStates");
    p->pdv[PDVS_MARKET_STATES] = v;
    if (v == nullptr) return QOV_S_NOMEM;
    int64_t at = 0;
    for (int32_t i = 0; i < p->marketCount; ++i) {
        NameInfo& d = p->marketVars[i];
        if (d.attr[0] > 8) break;
        const int32_t n = nameLength(d.name);
        d.attr[1] = static_cast<int32_t>(at);
        api->bindNumeric(v, d.name, n, at);
        at += d.attr[0];
        for (int32_t m = 2; m <= d.attr[4] + 1; ++m) {
            char name[48];
            const int k = snprintf(name, sizeof name, "%.*s_%d", n, d.name, m);
            if (k > 0 && k < static_cast<int>(sizeof name)) api->bindNumeric(v, name, k, at);
            at += 8;
        }
    }
    return QOV_OK;
}

/* MtmOutVars (slot 10) with X.MTM and X.VALUE as aliases of each X. */
QovStatus defineMtmVectors(QueryStageProgram* q) {
    PricingProgram* p = &q->program;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const int32_t n = p->mtmCount;
    p->pdv[PDVS_MTM] = api->definePdv(cc, 8 * static_cast<int64_t>(n), n, "MtmOutVars");
    if (p->pdv[PDVS_MTM] == nullptr) return QOV_S_NOMEM;
    for (int32_t k = 0; k < n; ++k) {
        const NameInfo& v = p->mtmVars[k];
        const int32_t len = nameLength(v.name);
        api->bindNumeric(p->pdv[PDVS_MTM], v.name, len, 8 * static_cast<int64_t>(k));
        aliasDotted(p, v.name, len, "MTM", 3, v.name, len);
        aliasDotted(p, v.name, len, "VALUE", 5, v.name, len);
    }
    return QOV_OK;
}

/*
** LoadVarVals (slot 12) and BCMtmOutVars (slot 13), defined after the
** statistics so that each vector's place among the data vectors is its
** slot: X.MTM of each mark-to-market variable, none in a STRESS run.
*/
QovStatus defineLoadAndBaseMtm(QueryStageProgram* q, bool stress) {
    PricingProgram* p = &q->program;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const int32_t n = p->mtmCount;
    p->pdv[PDVS_LOAD_VALUES] = api->definePdv(cc, 0, 0, "LoadVarVals");
    p->pdv[PDVS_BC_MTM] = api->definePdv(cc, stress ? 0 : 8 * static_cast<int64_t>(n), n, "BCMtmOutVars");
    if (p->pdv[PDVS_LOAD_VALUES] == nullptr || p->pdv[PDVS_BC_MTM] == nullptr) return QOV_S_NOMEM;
    for (int32_t k = 0; !stress && k < n; ++k)
        bindDotted(p, p->pdv[PDVS_BC_MTM], p->mtmVars[k].name, nameLength(p->mtmVars[k].name), "MTM", 3,
                   8 * static_cast<int64_t>(k));
    return QOV_OK;
}

/*
** StatisticsData (slot 11) of a STRESS run: one 8-byte place per output
** variable, then per mark-to-market variable, holding the base case the
** scenario values are post-valued against. NAME.MTM is the base value of
** NAME (_VALUE_ for the value, Exposure, _mitigant_val_ and NegExp for
** their kinds); NAME.VALUE is the current value under the names the query
** stage does not alias already. Variables flagged 0x20000 keep their place
** without an element.
*/
QovStatus defineStressStatistics(const NodeState* ns, QueryStageProgram* q) {
    PricingProgram* p = &q->program;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const int32_t n = p->outVars != nullptr ? p->outCount : 0, m = p->mtmVars != nullptr ? p->mtmCount : 0;
    auto plain = [](int32_t type) { return type != 1 && type != 4 && type != 5 && type != 12; };
    for (int32_t i = 0; i < n; ++i) {
        const NameInfo& v = p->outVars[i];
        const int32_t type = v.attr[3] & 0xFF;
        if ((v.attr[3] & 0x2020000) != 0 || !plain(type) || type == 3 || type == 7) continue;
        const char* name = type == 6 ? "Exposure" : type == 9 ? "_mitigant_val_" : type == 13 ? "_negexp_" : v.name;
        const int32_t len = type == 6 || type == 9 || type == 13 ? static_cast<int32_t>(strlen(name)) : nameLength(v.name);
        const bool adjusted = type == 6 && ns->options.mitCount != 0;
        const char* target = adjusted ? "_adjexposure_" : name;
        const int32_t tn = adjusted ? 13 : len;
        char dotted[96];
        const int k = snprintf(dotted, sizeof dotted, "%.*s.VALUE", len, name);
        if (k <= 0 || k >= static_cast<int>(sizeof dotted) || api->findSymbol(cc, dotted, k, nullptr) != nullptr) continue;
        aliasDotted(p, name, len, "VALUE", 5, target, tn);
    }
    int64_t count = 0;
    for (int32_t i = 0; i < n; ++i)
        count += (p->outVars[i].attr[3] & 0x20000) == 0 && plain(p->outVars[i].attr[3] & 0xFF) ? 1 : 0;
    for (int32_t k = 0; k < m; ++k) count += (p->mtmVars[k].attr[3] & 0x20000) == 0 ? 1 : 0;
    DvxPdv* v = api->definePdv(cc, 8 * (static_cast<int64_t>(n) + m), count, "StatisticsData");
    p->pdv[PDVS_STATISTICS] = v;
    p->statsBytes = 8 * (static_cast<int64_t>(n) + m);
    p->statsRowBytes = 0;
    if (v == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < n; ++i) {
        const NameInfo& d = p->outVars[i];
        const int32_t type = d.attr[3] & 0xFF;
        if ((d.attr[3] & 0x20000) != 0 || !plain(type)) continue;
        const char* name = type == 3 ? "_VALUE_" : type == 6 ? "Exposure" : type == 9 ? "_mitigant_val_" : type == 13 ? "NegExp" : d.name;
        const int32_t len = type == 3 || type == 6 || type == 9 || type == 13 ? static_cast<int32_t>(strlen(name)) : nameLength(d.name);
        bindDotted(p, v, name, len, "MTM", 3, 8 * static_cast<int64_t>(i));
    }
    for (int32_t k = 0; k < m; ++k)
        if ((p->mtmVars[k].attr[3] & 0x20000) == 0)
            bindDotted(p, v, p->mtmVars[k].name, nameLength(p->mtmVars[k].name), "MTM", 3, 8 * (static_cast<int64_t>(n) + k));
    return QOV_OK;
}

/* The executor of kind 3 with one execution slot per pricing thread, a previous one ended first; 0 or 0x803FC009. */
QovStatus createQueryExecutor(CaptainNode* c, QueryStageProgram* q) {
    PricingProgram* p = &q->program;
    if (p->executor != nullptr || p->outv != nullptr) dropQueryStage(c->node, q);
    if (!newExecutor(c, p)) return 0x803FC009u;
    ++q->builds;
    return QOV_OK;
}

/* Register, push the POSTVAR and PREQUERY texts, parse, post-parse, allocate and generate; 0 or the failure. */
QovStatus compileQueryStage(CaptainNode* c, QueryStageProgram* q) {
    NodeState* ns = c->node;
    PricingProgram* p = &q->program;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const OSTREL_OPTIONS& o = ns->options;
    const int32_t mitigation = o.mitCount != 0 ? 1 : 0;
    auto reg = loaderOp<RegisterFn>(ns, RSKU_REGISTERMETADATAQOVCMP);
    const CmpInstallOptions io{o.maxHorizon, 0};
    if (reg == nullptr || reg(ns->methodInstance, p->executor, 0, 0, mitigation, 2, CMPE_KIND_POSTVALUE, &io) != QOV_OK)
        return buildFails(ns, 137);
    if (auto trace = runtimeOp<DebugTraceFn>(p, 115); trace != nullptr) trace(p->runtime, p->executor);
    const void* image = ns->methodInstance[SEFRANE_W_IMAGE];
    const int32_t imageLen = static_cast<int32_t>(reinterpret_cast<intptr_t>(ns->methodInstance[SEFRANE_W_IMAGELEN]));
    auto pv = loaderOp<LoadPostvarFn>(ns, RSKU_LOADPOSTVARPROGRAM);
    auto pq = loaderOp<LoadPreQueryFn>(ns, RSKU_LOADPREQUERYPROGRAM);
    int32_t loaded = pv != nullptr ? pv(ns->methodInstance, p->executor, image, imageLen, mitigation) : 1;
    if (loaded == 0) loaded = pq != nullptr ? pq(ns->methodInstance, p->executor, image, imageLen) : 1;
    if (auto rollups = loaderOp<RollupListFn>(ns, RSKU_GETROLLUPMETHODS); rollups != nullptr)
        rollups(ns->methodInstance, &q->rollups);
    if (loaded != 0) return buildFails(ns, 143);
    if (api->parse(cc) != QOV_OK) return buildFails(ns, 151);
    if (*reinterpret_cast<int32_t*>(&ns->methodInstance[SEFRANE_W_HIDDEN]) != 0)
        if (auto hide = loaderOp<MarkHiddenFn>(ns, RSKU_MARKMETHODSHIDDEN); hide != nullptr)
            hide(ns->methodInstance, p->executor);
    auto post = loaderOp<PostParseFn>(ns, RSKU_REGISTERMETADATAPOSTPARSE);
    if (post == nullptr || post(ns->methodInstance, p->executor, p->marketVars, p->marketCount) != QOV_OK)
        return buildFails(ns, 140);
    if (api->allocate(cc) != QOV_OK) return buildFails(ns, 177);
    const QovStatus gen = api->generate(cc, nullptr, 0, (o.runFlags & 0x2u) != 0 ? 1 : 0);
    if (gen != QOV_OK) {
        taskMsg(ns, QOV_LVL_ERROR, 184);
        return gen;
    }
    if ((o.runFlags & kCompilerJnlFlag) == 0 && c->compilerJnl != nullptr) c->compilerJnl->flush(c->compilerJnl);
    if (auto ptrs = loaderOp<MethodPtrsFn>(ns, RSKU_SETMETHODPTRS); ptrs != nullptr) ptrs(ns->methodInstance, p->executor);
    return QOV_OK;
}

/*
** Every execution slot prepared and linked for the post-valuation
** symbols, then the output-variable processor with the output variables
** (passive from the second list's count on) and the mark-to-market ones.
*/
QovStatus linkQueryStage(CaptainNode* c, QueryStageProgram* q) {
    NodeState* ns = c->node;
    PricingProgram* p = &q->program;
    auto link = loaderOp<LinkPvFn>(ns, RSKU_LINKSYMBOLSPV);
    for (int32_t k = 0; k < p->slots; ++k) {
        DvxExec* e = slotExec(p, k);
        if (e == nullptr || p->api->prepareSlot(e) != QOV_OK || link == nullptr ||
            link(ns->methodInstance, p->executor, e) != QOV_OK)
            return 0x803FC009u;
    }
    const int32_t currency =
        ns->options.runType == OSTREL_TASK_LOAD_VALUES && ns->options.userStates == 0 ? 0 : 1;
    p->outv = qovrsaOutvInit(ns->methodInstance, p->executor, computeOf(c), 0, currency, ns->taskJnl);
    if (p->outv == nullptr) {
        taskMsg(ns, QOV_LVL_ERROR, 199);
        return OSTREL_S_STOP;
    }
    for (int32_t j = 0; j < p->outCount; ++j)
        if (qovrsaOutvRegisterVar(p->outv, p->outVars[j].name, nameLength(p->outVars[j].name), 8 * static_cast<int64_t>(j),
                                  0, j >= p->secondCount ? 1 : 0) != 0)
            return OSTREL_S_STOP;
    for (int32_t k = 0; k < p->mtmCount; ++k)
        if (qovrsaOutvRegisterVar(p->outv, p->mtmVars[k].name, nameLength(p->mtmVars[k].name), 8 * static_cast<int64_t>(k),
                                  1, 0) != 0)
            return OSTREL_S_STOP;
    p->built = 1;
    return QOV_OK;
}

}  // namespace

QueryStageProgram* queryStageProgramOf(const NodeState* ns) { return ns != nullptr ? ns->queryProgram : nullptr; }

int32_t SetupQueryStageMethodList(CaptainNode* c, int32_t kind) {
    NodeState* ns = c->node;
    QueryStageProgram* q = ns->queryProgram;
    if (q == nullptr) return 0;
    auto names = loaderOp<MethodNamesFn>(ns, kind == 1 ? RSKU_GETPVMETHODNAMES : RSKU_GETPQRYMETHODNAMES);
    auto byName = loaderOp<MethodByNameFn>(ns, kind == 1 ? RSKU_GETANYMETHOD : RSKU_GETPQRYMETHOD);
    MethodName* list = nullptr;
    if (names == nullptr || byName == nullptr || names(ns->methodInstance, &list) != 0 || list == nullptr) return 0;
    int32_t n = 0;
    for (const MethodName* m = list; m != nullptr; m = m->next) ++n;
    MethodSpec**& table = kind == 1 ? q->postVarMethods : q->preQueryMethods;
    int32_t& count = kind == 1 ? q->postVarCount : q->preQueryCount;
    ostrelFree(ns, table);
    count = 0;
    table = static_cast<MethodSpec**>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(MethodSpec*)));
    if (table == nullptr) {
        taskMsg(ns, QOV_LVL_ERROR, 1, static_cast<long long>(n) * static_cast<long long>(sizeof(MethodSpec*)));
        return 0;
    }
    int32_t placed = 0;
    for (const MethodName* m = list; m != nullptr; m = m->next) {
        MethodSpec* spec = nullptr;
        if (byName(ns->methodInstance, m->name, &spec) != 0 || spec == nullptr) return 0;
        table[placed++] = spec;
        count = placed;
        for (int32_t i = 0; spec->argHash != nullptr && i < q->classCount; ++i) {
            char key[65] = {};
            memcpy(key, q->classVars[i].name, static_cast<size_t>(nameLength(q->classVars[i].name)));
            if (qovrsk_hashfind(spec->argHash, key) != nullptr) q->classVars[i].attr[4] = 1;
        }
    }
    return placed;
}

QovStatus GenerateQueryStageCode(CaptainNode* c) {
    NodeState* ns = c->node;
    if (c->isActive == 0) return QOV_OK;
    const OSTREL_OPTIONS& o = ns->options;
    const bool stress = o.runType == OSTREL_TASK_STRESS;
    QueryStageProgram* q = ns->queryProgram;
    if (q == nullptr) {
        q = static_cast<QueryStageProgram*>(ostrelAlloc(ns, sizeof(QueryStageProgram)));
        if (q == nullptr) return 0x803FC009u;
        ns->queryProgram = q;
    }
    PricingProgram* p = &q->program;
    takeNodeLists(ns, p);
    /*
    ** The lists TOP names its variables from: the Captain's output
    ** variables as its queries sum them, then the post-pricing values that
    ** follow them in a base case.
    */
    if (ns->query.rollupVars == nullptr) {
        ns->query.rollupVars = p->outVars;
        ns->query.rollupVarCount = p->outVars != nullptr ? p->outCount : 0;
    }
    ns->query.postPricingVars = p->mtmVars;
    ns->query.postPricingVarCount = p->mtmVars != nullptr ? p->mtmCount : 0;
    /* the market-data descriptions of the pricing program, or those of the state variables */
    const PricingProgram* pricing = ns->program;
    p->marketVars = pricing != nullptr && pricing->marketVars != nullptr ? pricing->marketVars : c->stateVars;
    p->marketCount = pricing != nullptr && pricing->marketVars != nullptr ? pricing->marketCount
                     : c->stateVars != nullptr                            ? c->stateVarCount
                                                                          : 0;
    q->classVars = queryClassVars(ns, &q->classCount);
    if (QovStatus st = createQueryExecutor(c, q); st != QOV_OK) return st;
    /* 4, 5: the class-value record and its two vectors */
    const int32_t length = classRecordLength(q->classVars, q->classCount);
    if (length < 0 || SetupPosInitBuffer(ns, q->classVars, q->classCount, length, &q->classRecord) != QOV_OK)
        return 0x803FC009u;
    if (defineClassVectors(ns, q, length) != QOV_OK) return 0x803FC009u;
    /* 6 to 9 */
    if (defineQueryMarketStates(q) != QOV_OK) return 0x803FC009u;
    if (DefineOutVarsPDV(ns, p, 1) != QOV_OK || DefineMitVarsPDV(nullptr, p) != QOV_OK) return 0x803FC009u;
    for (int32_t k = PDVS_CPTY_FIRST; k < PDVS_MTM; ++k) emptyPdv(p, k);
    if (defineMtmVectors(q) != QOV_OK) return 0x803FC009u;
    if (stress) {
        if (defineStressStatistics(ns, q) != QOV_OK) return 0x803FC009u;
    } else if (QovStatus st = DefineOutStatsPDV(ns, p, (o.runFlags & kPostVarsFlag) != 0 ? 1 : 0); st != QOV_OK) {
        return st;
    }
    if (defineLoadAndBaseMtm(q, stress) != QOV_OK) return 0x803FC009u;
    /* 10 to 19 */
    if (QovStatus st = compileQueryStage(c, q); st != QOV_OK) return st;
    /* 20: the method tables the run asks for */
    if ((o.runFlags & kPostVarsFlag) != 0 && SetupQueryStageMethodList(c, 1) == 0) return 0x803FC009u;
    if ((o.modeFlags & kPreQueryMode) != 0 && SetupQueryStageMethodList(c, 0) == 0) return 0x803FC009u;
    /* 21, 22 */
    return linkQueryStage(c, q);
}

QovStatus BuildQueryStage(CaptainNode* c) {
    const NodeState* ns = c->node;
    const int32_t runType = ns->options.runType;
    if (runType != OSTREL_TASK_PRICE && runType != OSTREL_TASK_STRESS && ns->postPricingItem != 0)
        if (const QovStatus st = LoadCptyMitData(c); st != QOV_OK) return st;
    return GenerateQueryStageCode(c);
}

QovStatus CaptainQueryStage(CaptainNode* c) {
    NodeState* ns = c->node;
    const QovStatus st = BuildQueryStage(c);
    const QovStatus sync = capSyncPoint(st);
    journalToGeneral(c, sync == QOV_OK && (ns->options.runFlags & kCompilerJnlFlag) == 0 ? JNL_NODE : JNL_BOTH);
    return sync == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

void QueryStageProgramDestroy(NodeState* ns) {
    QueryStageProgram* q = ns->queryProgram;
    if (q == nullptr) return;
    PricingProgram* p = &q->program;
    qovrsaOutvTerm(p->outv);
    p->outv = nullptr;
    if (p->executor != nullptr)
        if (auto destroy = runtimeOp<DestroyExecFn>(p, QRI_DESTROYCMPEXECUTOR); destroy != nullptr) destroy(p->executor);
    if (p->runtime != nullptr && p->runtime[QRI_W_NODE] == ns && ns->program == nullptr) p->runtime[QRI_W_NODE] = nullptr;
    p->executor = nullptr;
    ns->queryProgram = nullptr;
}

namespace {

/* One cube's rows as the perturbations leave them, before they take the place of its position rows. */
struct PerturbedCube {
    uint8_t* rows;              /* n records of stride bytes */
    uint8_t* flags;             /* n collateral flags */
    int32_t  n;
    int32_t  length;            /* bytes of one full row */
    int32_t  stride;            /* bytes from one record to the next (room for the perturbation record) */
    RowsContainer* rc;          /* the new container */
};

void releasePerturbed(QOVPool* pool, QOVPool* scratch, PerturbedCube* cubes, int32_t count) {
    if (cubes == nullptr) return;
    for (int32_t k = 0; k < count; ++k) {
        if (cubes[k].rc != nullptr) qovrrcReleaseRowsContainer(&cubes[k].rc);
        if (cubes[k].rows != nullptr) pool->free(pool, cubes[k].rows);
        if (cubes[k].flags != nullptr) pool->free(pool, cubes[k].flags);
    }
    scratch->free(scratch, cubes);
}

/* The class-variable levels of the compute object, made when the query set-up has not made them. */
QovStatus portPertLevels(NodeState* ns, QovrskPrivate* q) {
    if (q->ccvars != nullptr) return QOV_OK;
    const int32_t K = ns->classVars > 0 ? ns->classVars : 0;
    const bool keys = ns->keyVars != nullptr && ns->keyVarCount >= K;
    const NameInfo* vars = keys ? ns->keyVars : ns->nameInfo;
    const int32_t further = keys ? ns->keyVarCount - K : 0;
    if (K > 0 && (vars == nullptr || (!keys && K > ns->nameInfoCount))) return 0x803FC009u;
    QOVJournal* j = ns->options.runType == OSTREL_TASK_STRESS ? ns->errJnl : ns->taskJnl;
    q->ccvars = qovrskccInit(q->host != nullptr ? q->host : Exported_QOVHandle, ns->base.pool, K, further, vars, q,
                             &ns->options, 0, j);
    if (q->ccvars != nullptr) return QOV_OK;
    taskMsg(ns, QOV_LVL_ERROR, 494);
    return 0x803FC009u;
}

}  // namespace

QovStatus RunPortPertsForStress(CaptainNode* c) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr || q->cubes == nullptr) return 0x803FC009u;
    if (q->perturbsApplied != 0) return QOV_OK;
    PortPertSet* set = q->portfolioPerturbs;
    ThreadCtx* t = q->threads != nullptr && q->threadCount > 0 ? q->threads[0] : nullptr;
    if (t == nullptr || PosReadInit(t) != QOV_OK) return QOV_S_NOMEM;
    QOVPool* pool = ns->base.pool;
    const int32_t cubes = cubeCountOf(q);
    auto* made = static_cast<PerturbedCube*>(t->pool->alloc(t->pool, sizeof(PerturbedCube) * static_cast<uint64_t>(cubes), QOV_ALLOC_ZERO));
    if (made == nullptr) return QOV_S_NOMEM;
    auto fail = [&](QovStatus st, bool journal) {
        if (journal && ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, st);
        PosReadRelease(t);
        releasePerturbed(pool, t->pool, made, cubes);
        return st;
    };
    /* the copy pass: every position's full row and collateral flag */
    const int64_t classArea = q->rowsStoredWhole != 0 ? 0 : q->classAreaLength;
    const int64_t record = set != nullptr && set->recordBytes > 0 ? set->recordBytes : 0;
    for (int32_t k = 0; k < cubes; ++k) {
        if (const QovStatus st = LoadCcRezuDBlk(q, k); st != QOV_OK) return fail(st, true);
        CubeCtx& cc = q->cubes[k];
        PerturbedCube& m = made[k];
        const int64_t length = classArea + cc.storedRowLength;
        const int64_t stride = ((length > record ? length : record) + 7) / 8 * 8;
        m.n = cc.positionRows != nullptr ? qovrrcGetNumRows(cc.positionRows) : 0;
        if (m.n <= 0) continue;
        /* rows of no length, or too long to address, cannot be copied: no position is dropped */
        if (length <= 0 || stride > INT32_MAX) return fail(0x803FC009u, true);
        m.length = static_cast<int32_t>(length);
        m.stride = static_cast<int32_t>(stride);
        m.rows = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(m.n) * static_cast<uint64_t>(stride), QOV_ALLOC_ZERO));
        m.flags = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(m.n), QOV_ALLOC_ZERO));
        if (m.rows == nullptr || m.flags == nullptr) return fail(QOV_S_NOMEM, false);
        PosCubeReadInit(t, &cc, 0, m.n);
        int32_t copied = 0;
        for (int32_t j = 0; j < m.n; ++j) {
            const uint8_t* row = PosReadGetFull(t, &cc, 0);
            if (row == nullptr) break;
            memcpy(m.rows + static_cast<int64_t>(j) * stride, row, static_cast<size_t>(length));
            m.flags[j] = static_cast<uint8_t>(qovrriGetCollateralFlag(t->posRowIter));
            ++copied;
            if (PosAdvancePtr(t) == 0x803FC064u) break;
        }
        PosReadRelease(t);
        /* a reader that ends before the container's last row would leave positions out */
        if (copied != m.n) return fail(0x803FC009u, true);
    }
    /* the perturbation pass, and each cube's new container over its perturbed rows */
    for (int32_t k = 0; k < cubes; ++k) {
        PerturbedCube& m = made[k];
        if (q->cubes[k].positionRows == nullptr) continue;
        for (int32_t j = 0; j < m.n; ++j)
            ppertRunBasePerturbs(set, t->threadIndex, t->traceJournal, t->journal, m.rows + static_cast<int64_t>(j) * m.stride,
                                 PPERT_KIND_BASE);
        QOVJournal* jnl = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
        if (const QovStatus st = qovrrcInitRowsContainer(q->host != nullptr ? q->host : Exported_QOVHandle, jnl,
                                                         RC_REQ_POSITIONS, 0, 0, &m.rc);
            st != QOV_OK)
            return fail(st, false);
        if (const QovStatus st = qovrrcLoadFromPositions(m.rc, m.n, m.rows, m.stride, m.length, m.flags, nullptr); st != QOV_OK)
            return fail(st, true);
    }
    if (const QovStatus st = portPertLevels(ns, q); st != QOV_OK) return fail(st, false);
    /* every cube's rows are made: they take the place of the stored ones, which no reader holds any more */
    for (int32_t i = 0; i < q->threadCount; ++i)
        if (q->threads[i] != nullptr) PosReadRelease(q->threads[i]);
    QueryCubes* view = c->queryCubes != nullptr && c->queryCubes->compute == q ? c->queryCubes : nullptr;
    int32_t widest = 0;
    for (int32_t k = 0; k < cubes; ++k) {
        CubeCtx& cc = q->cubes[k];
        PerturbedCube& m = made[k];
        if (m.rc != nullptr) {
            RowsContainer* old = cc.positionRows;
            cc.positionRows = m.rc;
            m.rc = nullptr;
            m.rows = m.flags = nullptr;     /* the container's for the rest of the run */
            if (view != nullptr && k < view->cubeCount && view->cubes[k].positionRows == old) view->cubes[k].positionRows = cc.positionRows;
            qovrrcReleaseRowsContainer(&old);
        }
        cc.storedRowLength = m.length;
        if (m.length > widest) widest = m.length;
    }
    releasePerturbed(pool, t->pool, made, cubes);
    q->rowsStoredWhole = 1;
    q->maxStoredRowLength = widest;
    qovrskccMarkLevelKeysPPert(q->ccvars, -1);
    q->perturbsApplied = 1;
    return QOV_OK;
}

namespace {

/*
** One post-variable task on the pricing threads with the query stage's
** methods. A QUERY run prices nothing, so the compute object has no
** program of its own: the threads run the query stage's executor for the
** task, and the pricing program's (if any) is back afterwards.
*/
QovStatus runQueryStageTask(NodeState* ns, QovrskPrivate* q, const QueryStageProgram* qp, ThreadTask* task) {
    task->methods = qp != nullptr ? qp->postVarMethods : nullptr;
    task->methodCount = qp != nullptr ? qp->postVarCount : 0;
    task->executor = qp != nullptr ? qp->program.executor : nullptr;
    void** const loader = q->loader;
    CmpExecutor* const executor = q->executor;
    const QovrskMethodRun run = q->runMethod;
    if (task->executor != nullptr) {
        q->loader = ns->methodInstance;
        q->executor = task->executor;
        if (q->runMethod == nullptr) q->runMethod = ostrelRunMethodOnSlot;
    }
    const QovStatus ran = PerformTask(q, task);
    q->loader = loader;
    q->executor = executor;
    q->runMethod = run;
    return ran;
}

}  // namespace

QovStatus RunPostvar(CaptainNode* c, void* buffer, int32_t n, const int32_t* levels) {
    NodeState* ns = c->node;
    QueryCubes* v = c->queryCubes;
    QueryStageProgram* qp = ns->queryProgram;
    const bool timed = (ns->options.runFlags & 0x8u) == 0;
    const int64_t mark = timed ? gridClock() : 0;
    /*
    ** The ratios of value- and exposure-weighted output variables are made
    ** by the pricing threads as the task begins, each over its own states,
    ** before the methods read them.
    */
    /* the Captain's output variables, as many as the pre-pass summed a row */
    const NameInfo* vars = nullptr;
    int32_t count = GetCpnQryOutVars(ns, 3, &vars);
    if (vars == nullptr || count <= 0) {
        vars = ns->outVars;
        count = ns->outVars != nullptr ? ns->outVarCount : 0;
    }
    if (v == nullptr || v->compute == nullptr || v->V <= 0 || count < v->V) {
        taskMsgText(ns, QOV_LVL_ERROR, L"PostVar processing failed.");
        return 0x803FC009u;
    }
    v->postvarVars = vars;
    v->postvarVarCount = v->V;
    v->postvarRows = QuerySlices(v);
    /*
    ** A top-level query (every class level -2, or no class variables) by
    ** state outside stress runs: the old top values go now, the methods
    ** read the threads' own blocks through TOP, and the new top values are
    ** kept after. By position a Captain's threads hold its own positions
    ** alone, so TOP gets neither there.
    */
    bool top = v->compute->stressMode == 0 && ns->allStates == 0;
    for (int32_t k = 0; top && levels != nullptr && k < v->K; ++k) top = levels[k] == -2;
    if (top) CpnReleaseTopValsForPV(c);
    v->postvarTop = top ? 1 : 0;
    ThreadTask task{};
    task.kind = TASK_POSTVAR_QUERY;
    task.data = const_cast<int32_t*>(levels);
    task.list = buffer;
    task.length = n;
    const QovStatus ran = runQueryStageTask(ns, v->compute, qp, &task);
    v->postvarTop = 0;
    if (ran != QOV_OK) {
        taskMsgText(ns, QOV_LVL_ERROR, L"PostVar processing failed.");
        return 0x803FC009u;
    }
    if (top)
        if (const QovStatus st = CpnSetupTopValsForPV(c); st != QOV_OK) return st;
    if (timed)
        taskMsgText(ns, QOV_LVL_NOTE, L"Running %d postvar methods: %d ms.", task.methodCount, static_cast<int32_t>(gridClock() - mark));
    return QOV_OK;
}

QovStatus RunPostvarStress(CaptainNode* c, int32_t n, const int32_t* levels, const int32_t* rows) {
    NodeState* ns = c->node;
    QueryCubes* v = c->queryCubes;
    QueryStageProgram* qp = ns->queryProgram;
    const bool timed = (ns->options.runFlags & 0x8u) == 0;
    const int64_t mark = timed ? gridClock() : 0;
    const NameInfo* vars = nullptr;
    int32_t count = GetCpnQryOutVars(ns, 3, &vars);
    if (vars == nullptr || count <= 0) {
        vars = ns->outVars;
        count = ns->outVars != nullptr ? ns->outVarCount : 0;
    }
    if (v == nullptr || v->compute == nullptr || v->V <= 0 || count < v->V) {
        taskMsgText(ns, QOV_LVL_ERROR, L"PostVar processing failed.");
        return 0x803FC009u;
    }
    v->postvarVars = vars;
    v->postvarVarCount = v->V;
    /* a top-level query's set is the top sub-portfolio: TOP reads it while its methods run */
    bool top = true;
    for (int32_t k = 0; levels != nullptr && k < v->K; ++k) top = top && levels[k] == -2;
    v->postvarTop = top ? 1 : 0;
    ThreadTask task{};
    task.kind = TASK_SCENARIO_VALUES;
    task.data = const_cast<int32_t*>(levels);
    task.list = const_cast<int32_t*>(rows);
    task.length = n;
    const QovStatus ran = runQueryStageTask(ns, v->compute, qp, &task);
    v->postvarTop = 0;
    if (ran != QOV_OK) {
        taskMsgText(ns, QOV_LVL_ERROR, L"PostVar processing failed.");
        return 0x803FC009u;
    }
    if (timed)
        taskMsgText(ns, QOV_LVL_NOTE, L"Running %d postvar methods: %d ms.", task.methodCount, static_cast<int32_t>(gridClock() - mark));
    return QOV_OK;
}
