/*
** Captain pricing set-up: the sync point and journal shipping of every
** Captain step, step 5 of PRICE and STRESS (descriptions, program data
** vectors, the pricing program on the method compiler, the slots' links,
** the project blocks), and the run of a position's compiled method on an
** execution slot, which the pricing threads call.
*/
#include "grid/pricing-setup/ostrel.h"

#include <cstring>
#include <cwchar>

#include "grid/distribution/qovrpos.h"
#include "grid/pricing/qovrsaoutv.h"
#include "grid/standin/standin.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvutil.h"

// Reports first, then takes the General's broadcast verdict. The returned status is made from that
// verdict word and not from st, so it can differ from what this node reported; only a failing
// broadcast gives QOV_S_BADARG directly.
QovStatus capSyncPoint(QovStatus st) {
    GridFunctionSlots* t = ostrelTable();
    ostrelSendInt(ostrelStatusWord(st), t->generalRank);
    // Starts as the failed word so that a verdict which is never written cannot be taken for
    // success.
    int32_t verdict = OSTREL_W_FAILED;
    if (ostrelBcastInt(&verdict, t->generalRank) != QOV_OK) return QOV_S_BADARG;
    return ostrelWordStatus(verdict);
}

// A blocking handshake: wait for one byte from the General, announce with OSTREL_W_JOURNAL, send
// the chosen journals, close with OSTREL_W_END and wait for a second byte. The order compiler,
// task, error is fixed, and JNL_BOTH sends all three. Since both receives block, call it only
// where the General runs its matching half.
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
    }
    ostrelSendInt(OSTREL_W_END, t->generalRank);
    char ack = 0;
    ostrel_MPI_Recv(&ack, 1, t->typeChar, t->generalRank, 0, t->commWorld, nullptr);
}

namespace {

constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;
constexpr int32_t kClassFlag = 0x20000000;
constexpr int32_t kNameBytes = 33;

/* Operations of the loader (sefrane) and the runtime (andrith) by slot. */
typedef void** (*RuntimeOfFn)(void**);
// The loader and runtime tables hold untyped pointers, and loaderOp and runtimeOp merely cast
// them. Nothing checks a signature here against the operation in the slot, so the two have to be
// changed together.
typedef int32_t (*HasRftFn)(void**);
typedef int32_t (*FormatXmlFn)(void**, int32_t*, char**);
typedef MethodSpec* (*MethFromTypeFn)(void**, const char*, char*, int32_t*, int32_t*, int32_t);
typedef QovStatus (*RegisterFn)(void**, CmpExecutor*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                const CmpInstallOptions*);
typedef QovStatus (*AliasFn)(void**, CmpExecutor*);
typedef int32_t (*LoadProgramFn)(void**, CmpExecutor*, const void*, int32_t, int32_t, int32_t);
typedef int32_t (*LoadRftFn)(void**, CmpExecutor*, const void*, int32_t);
typedef QovStatus (*PostParseFn)(void**, CmpExecutor*, NameInfo*, int32_t);
typedef void (*MarkHiddenFn)(void**, CmpExecutor*);
typedef void (*MethodPtrsFn)(void**, CmpExecutor*);
typedef QovStatus (*LinkPrcFn)(void**, CmpExecutor*, DvxExec*, int32_t, int32_t);
typedef int32_t (*ProjNamesFn)(void**, MethodName**);
typedef int32_t (*ImportImageFn)(void**, const void*, int32_t, const char*, int32_t);
typedef int32_t (*ImportDataFn)(void**, const void*, int32_t, int32_t, int32_t);
typedef CmpExecutor* (*CreateExecFn)(void**, DvxCreateParams*);
typedef void (*DestroyExecFn)(CmpExecutor*);
typedef QovStatus (*RunMethodFn)(CmpExecutor*, DvxExec*, MethodSpec*, int32_t, MethodSpec*, int32_t);
typedef QovStatus (*DebugTraceFn)(void**, CmpExecutor*);
typedef void (*ModAddrsFn)(CmpExecutor*);

// Gives null without a method instance, so a caller needs just one test for both no loader and no
// such operation.
template <typename F>
F loaderOp(const NodeState* ns, int32_t slot) {
    return ns->methodInstance != nullptr ? reinterpret_cast<F>(ns->methodInstance[slot]) : nullptr;
}

// Also null while the program has no runtime, that is until setupCMP has fetched it from the
// loader; operations of the runtime can be looked up only after that.
template <typename F>
F runtimeOp(const PricingProgram* p, int32_t slot) {
    return p != nullptr && p->runtime != nullptr ? reinterpret_cast<F>(p->runtime[slot]) : nullptr;
}

/* A catalogue message to the lead Captain's task journal (the others have none). */
template <typename... A>
void taskMsg(NodeState* ns, int32_t level, int32_t n, A... args) {
    if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, level, ostrelMsg(n), args...);
}

/* The name of a description without trailing blanks or NULs, and whether it equals word case-blind. */
int32_t nameLength(const char* name) {
    // Reads at most 32 characters, so a name that fills its field needs no terminator. With the
    // closing NUL this makes the 33 bytes of kNameBytes.
    int32_t n = static_cast<int32_t>(strnlen(name, 32));
    while (n > 0 && name[n - 1] == ' ') --n;
    return n;
}

// Only the letters of name are raised to upper case, so word must be given in upper case. The
// lengths are compared after trimming: "cptyid  " has length 6 and equals "CPTYID", while
// "CPTYID2" fails at the length test.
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
    // n is at most 32, so the terminator falls at out[32] at the furthest, the last byte of the
    // caller's buffer.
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
    // A count of zero or below is an empty list and no error, with *out left null. A caller that
    // needs at least one record has to test the count itself, as PricingVarDescriptions does for
    // the positions.
    if (n <= 0) return QOV_OK;
    NameInfo* list = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
    NameInfo one{};
    QovStatus st = list == nullptr ? QOV_S_NOMEM : QOV_OK;
    for (int32_t i = 0; i < n; ++i) {
        const QovStatus got =
            ostrel_bcastNameInfo(ns->base.pool, list != nullptr ? &list[i] : &one, 1, t->generalRank, t->commWorld, ns->ownRank);
        // Keeps the first failure while the loop goes on, so a later good record cannot hide it
        // and the number of broadcasts taken stays n.
        if (st == QOV_OK) st = got;
    }
    *out = list;
    return st;
}

// Takes exactly one broadcast, so the order of the calls is part of the protocol with the General.
// The broadcast's status is dropped; v starts at 0, and a 0 for the positions or the instrument
// types is made a failure by the caller.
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
    // The mark moves even when no line is written, so a timing line covers the time since the
    // previous call. With the mark at 2000 and the clock at 3500 the line says 1.500 seconds.
    p->mark = now;
}

/* Places of the identifying variables: INSTID, the counterparty id, and the instrument type's length. */
int32_t FindSpecialPosOffsets(PricingProgram* p) {
    // -1 means not in the list. Zero cannot serve for that, because it is the valid place of the
    // first variable in the row.
    p->instIdOffset = -1;
    p->cptyIdOffset = -1;
    p->instTypeLength = -1;
    for (int32_t i = 0; i < p->posCount; ++i) {
        const NameInfo& v = p->posVars[i];
        if (nameIs(v.name, "INSTID")) {
            // In these descriptions attr[1] is the place in the row and attr[0] the length in
            // bytes.
            p->instIdOffset = v.attr[1];
            p->instIdLength = v.attr[0];
        } else if (nameIs(v.name, "COUNTERPARTYID") || nameIs(v.name, "CPTYID")) {
            p->cptyIdOffset = v.attr[1];
            p->cptyIdLength = v.attr[0];
        } else if (nameIs(v.name, "INSTTYPE") || nameIs(v.name, "PRODUCT")) {
            p->instTypeLength = v.attr[0];
        }
        // Ends the scan once all three are known. Until then a later match replaces an earlier
        // one, for instance when both counterparty names are in the list.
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
    // Counted first because the count sizes the array and also bounds the class indexes accepted
    // below.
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
        // With three class variables only the indexes 0 to 2 are stored. An index outside is
        // passed over but still counts as seen, and its entry keeps what the allocation left
        // there.
        if (v.attr[2] < 0 || v.attr[2] >= n) continue;
        p->classVars[v.attr[2]] = v;
        if (v.attr[1] == p->instIdOffset && p->instIdOffset >= 0) p->instIdClass = i;
    }
    // Takes the n-th description as the end of the class block, which rests on the class variables
    // being the first n of the list. A character variable of length 5 at place 16 takes (5 + 7) /
    // 8 * 8 = 8 bytes, so the block is 24 bytes long.
    const NameInfo& last = p->posVars[n - 1 < p->posCount ? n - 1 : p->posCount - 1];
    const int32_t size = last.kind != 0 ? 8 : (last.attr[0] + 7) / 8 * 8;
    p->classBlockLength = last.attr[1] + size;
    return 0;
}

}  // namespace

// Asks the loader for the pricing method of each instrument type and collects the distinct methods
// in p->used. It needs the type names and the used array allocated by PricingVarDescriptions, and
// it leaves the largest replication count in p->maxReplications.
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
        // No method name means that the type has no pricing method, which is passed over silently,
        // as are names beginning with _QUAD_VALUE_. A name without a method behind it is
        // different: it gives warning 450, and the set-up still goes on.
        if (method[0] == 0 || strncmp(method, "_QUAD_VALUE_", 12) == 0) continue;
        if (m == nullptr) {
            taskMsg(ns, QOV_LVL_WARN, 450, type);
            continue;
        }
        // The inUse mark lets a method enter the list once even if several types share it. That
        // keeps usedCount within typeCount, the capacity of p->used: three types with one common
        // method give one entry.
        if (m->inUse == 0) {
            m->inUse = 1;
            p->used[p->usedCount++] = m;
        }
        // The replications of a method count only when the loader also gave a nonzero mc.
        if (mc != 0) maxReps = maxReps > reps ? maxReps : reps;
    }
    p->maxReplications = maxReps;
    return QOV_OK;
}

namespace {

/* The elements of MarketStates from the market-data descriptions. */
QovStatus defineMarketStates(NodeState* ns, PricingProgram* p) {
    const DvxApi* api = p->api;
    // One element for each description plus the further states of the 8-byte ones; an array counts
    // as one. A plain variable with attr[4] = 2 and one array give 2 + 2 = 4 elements.
    int64_t elements = p->marketCount;
    for (int32_t i = 0; i < p->marketCount; ++i)
        if (p->marketVars[i].attr[0] == 8 && p->marketVars[i].attr[4] > 0) elements += p->marketVars[i].attr[4];
    // The row width is in cells of 8 bytes, and a negative setting is taken as 0.
    const int64_t width = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : 0;
    p->pdv[PDVS_MARKET_STATES] = api->definePdv(p->executor->compiler, width * 8, elements, "MarketStates");
    DvxPdv* v = p->pdv[PDVS_MARKET_STATES];
    if (v == nullptr) return QOV_S_NOMEM;
    int64_t s = 0;
    for (int32_t i = 0; i < p->marketCount; ++i) {
        const NameInfo& d = p->marketVars[i];
        const int32_t n = nameLength(d.name);
        // A length above 8 is an array of 8-byte cells bound under one name: 24 bytes bind 3
        // elements and move the place s by 24.
        if (d.attr[0] > 8) {
            api->bindArray(v, d.name, n, d.attr[0] / 8, s);
            s += d.attr[0];
            continue;
        }
        api->bindNumeric(v, d.name, n, s);
        s += 8;
        // The variable itself is the first state, so the numbering of the others begins at 2. For
        // X with attr[4] = 2 at place 40, X is at 40, X_2 at 48 and X_3 at 56.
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

/* Error message n and 0x803FC009. */
QovStatus buildFails(NodeState* ns, int32_t n) {
    taskMsg(ns, QOV_LVL_ERROR, n);
    return 0x803FC009u;
}

/* The runtime's executor record of an execution slot's handle. */
DvxExec* slotExec(const PricingProgram* p, int32_t slot) {
    return p->api->slotHandle(p->executor->compiler, slot);
}

/* The project's global blocks: every project method's block on slot 0. */
QovStatus runProjectBlock(CaptainNode* c, PricingProgram* p, int32_t block) {
    NodeState* ns = c->node;
    auto names = loaderOp<ProjNamesFn>(ns, RSKU_GETPROJMETHODNAMES);
    auto run = runtimeOp<RunMethodFn>(p, QRI_RUNMETHOD);
    typedef int32_t (*AnyMethodFn)(void**, const char*, MethodSpec**);
    auto any = loaderOp<AnyMethodFn>(ns, RSKU_GETANYMETHOD);
    // A missing operation or name list counts as nothing to run and gives QOV_OK, so an
    // environment without project methods passes.
    if (names == nullptr || run == nullptr || any == nullptr) return QOV_OK;
    MethodName* list = nullptr;
    if (names(ns->methodInstance, &list) != 0) return QOV_OK;
    for (MethodName* n = list; n != nullptr; n = n->next) {
        MethodSpec* m = nullptr;
        // A method that cannot be found or has no compiled form is passed over; only a block that
        // was really run can fail.
        if (any(ns->methodInstance, n->name, &m) != 0 || m == nullptr || m->compiled == nullptr) continue;
        const QovStatus st = run(p->executor, slotExec(p, 0), m, block, nullptr, 0);
        // The first failing block ends the walk, so the methods after it in the list are not run.
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

}  // namespace

/* ============================================== The environment images */

QovStatus rsku_importMetadataFromMemory(CaptainNode* c, const char* image, int32_t length, int32_t flag) {
    NodeState* ns = c->node;
    auto fn = loaderOp<ImportImageFn>(ns, RSKU_IMPORTMETADATAFROMMEMORY);
    if (fn == nullptr || image == nullptr || length <= 0) return QOV_S_BADARG;
    if (fn(ns->methodInstance, image, length, nullptr, flag) != 0) return QOV_S_BADARG;
    // The instance keeps the caller's pointer and not a copy. BuildPricingProgram hands this image
    // to the loader again when it loads the program texts, so the memory must stay valid and
    // unchanged until then. The words are set only after a successful import.
    ns->methodInstance[SEFRANE_W_IMAGE] = const_cast<char*>(image);
    ns->methodInstance[SEFRANE_W_IMAGELEN] = reinterpret_cast<void*>(static_cast<intptr_t>(length));
    return QOV_OK;
}

QovStatus rsku_importDataFromMemory(CaptainNode* c, const char* image, int32_t length, int32_t flag) {
    NodeState* ns = c->node;
    auto fn = loaderOp<ImportDataFn>(ns, RSKU_IMPORTDATAFROMMEMORY);
    if (fn == nullptr || image == nullptr || length <= 0) return QOV_S_BADARG;
    // Any nonzero result of the loader becomes QOV_S_BADARG. The data image is not noted in the
    // instance words, unlike the metadata image.
    return fn(ns->methodInstance, image, length, flag, 0) == 0 ? QOV_OK : QOV_S_BADARG;
}

/* ============================================== Program data vectors */

QovStatus SetupPositionStrings(NodeState* ns, PricingProgram* p) {
    int32_t chars = 0;
    // Kind 0 is a character variable. The count sizes the two arrays below and later the string
    // vector and the XStringVar list.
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
        // Only character variables are noted, and only they round the place up to 8. For a numeric
        // of 8, a character of 5 and a numeric of 8 the places are 0, 8 and 16, since (8 + 5 + 7)
        // / 8 * 8 = 16, and the row length is 24.
        if (v.kind == 0) {
            p->charOffsets[k] = static_cast<int32_t>(u);
            p->charLengths[k] = static_cast<int32_t>(len);
            ++k;
            u = (u + len + 7) / 8 * 8;
        } else {
            u += len;
        }
        // Tested after every variable, so the place stored for the next character variable and the
        // final row length fit into an int32.
        if (u > INT32_MAX) return QOV_S_BADARG;
    }
    p->rowLength = static_cast<int32_t>(u);
    return QOV_OK;
}

QovStatus DefineOutVarsPDV(NodeState* ns, PricingProgram* p) {
    const DvxApi* api = p->api;
    const int32_t n = p->outCount;
    p->pdv[PDVS_OUTVARS] = api->definePdv(p->executor->compiler, 8 * static_cast<int64_t>(n), n, "OutVars");
    if (n > 0) {
        p->outDefaults = static_cast<double*>(ostrelAlloc(ns, 8 * static_cast<uint64_t>(n)));
        if (p->outDefaults == nullptr) return QOV_S_NOMEM;
        // The pattern is copied as bytes because as a double it is a NaN, and its exact bits have
        // to be kept.
        for (int32_t j = 0; j < n; ++j) memcpy(&p->outDefaults[j], &kMissingBits, 8);
    }
    for (int32_t j = 0; p->pdv[PDVS_OUTVARS] != nullptr && j < n; ++j) {
        const NameInfo& v = p->outVars[j];
        const int32_t type = v.attr[3] & 0xFF;
        const char* name = v.name;
        int32_t len = nameLength(v.name);
        // The order of the tests matters: a type 3 column is bound under the value name even when
        // it has one of the flags 0x2200000, while any other column with such a flag stays unbound
        // here. Skipped columns keep their cell, so column j is at 8 j in every case.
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

QovStatus DefineMitVarsPDV(PricingProgram* p) {
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const int32_t n = p->outCount;
    p->pdv[PDVS_MIT_OUTVARS] = api->definePdv(cc, 8 * static_cast<int64_t>(n), n, "MitOutVars");
    for (int32_t j = 0; p->pdv[PDVS_MIT_OUTVARS] != nullptr && j < n; ++j) {
        const NameInfo& v = p->outVars[j];
        // Takes only the columns flagged 0x200000. The vector has the same layout as OutVars, so a
        // column has the same place 8 j in both, and the unflagged columns are merely cells
        // without a name.
        if ((v.attr[3] & 0x200000) == 0) continue;
        if ((v.attr[3] & 0xFF) == 9) api->bindNumeric(p->pdv[PDVS_MIT_OUTVARS], "_mitigant_val_", 14, 8 * static_cast<int64_t>(j));
        else api->bindNumeric(p->pdv[PDVS_MIT_OUTVARS], v.name, nameLength(v.name), 8 * static_cast<int64_t>(j));
    }
    /* the runs of this grid carry no mitigation rows */
    p->pdv[PDVS_MITIGATION] = api->definePdv(cc, 8, 1, "MitigationData");
    p->pdv[PDVS_MITIGATION_STRINGS] = api->definePdv(cc, 56, 1, "MitigationDataStrings");
    return QOV_OK;
}

QovStatus DefineOutStatsPDV(PricingProgram* p) {
    p->pdv[PDVS_STATISTICS] = p->api->definePdv(p->executor->compiler, 8, 1, "StatisticsData");
    return QOV_OK;
}

/* ======================================= Compiler set-up and the program */

int32_t setupCMP(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    QOVHandle* h = Exported_QOVHandle;
    // The loaded extension stays in the node, so a second set-up on the same node uses it again.
    if (ns->compiler == nullptr) ns->compiler = h->qovExtensionLoad(h, L"dorvex", 6, ns->taskJnl, nullptr);
    if (ns->compiler == nullptr) return 1;
    auto runtimeOf = loaderOp<RuntimeOfFn>(ns, RSKU_GETQOVRSKINSTHDL);
    p->runtime = runtimeOf != nullptr ? runtimeOf(ns->methodInstance) : nullptr;
    auto create = runtimeOp<CreateExecFn>(p, QRI_CREATECMPEXECUTOR);
    if (create == nullptr) return 1;
    // The runtime points back to this node from here on; PricingProgramDestroy takes the pointer
    // out again.
    p->runtime[QRI_W_NODE] = ns;
    p->api = reinterpret_cast<DorvexExt*>(ns->compiler)->api;
    DvxCreateParams cp{};
    cp.compileJournal = c->compilerJnl;
    // The executor gets as many slots as LinkPricingProgram later prepares and links, so p->slots
    // must be set before this call and not change afterwards.
    cp.slotCount = p->slots;
    cp.encodingMode = ns->options.nameEncoding;
    cp.executorFlag = 1;
    p->executor = create(p->runtime, &cp);
    if (p->executor == nullptr) return 1;
    auto xml = loaderOp<FormatXmlFn>(ns, RSKU_GETFORMATXML);
    int32_t len = 0;
    char* text = nullptr;
    // Having no format text is no error: the set-up is already complete without it. Only a text
    // that is there and refused by the compiler fails, with message 142.
    if (xml == nullptr || xml(ns->methodInstance, &len, &text) != 0 || len <= 0 || text == nullptr) return 0;
    QOVChar* wide = static_cast<QOVChar*>(ostrelAlloc(ns, (static_cast<uint64_t>(len) + 1) * sizeof(QOVChar)));
    if (wide == nullptr) return 1;
    // Each byte becomes one wide character. The cast through unsigned char keeps bytes from 0x80
    // up positive: 0xE9 becomes 0xE9 and not a sign-extended value.
    for (int32_t i = 0; i < len; ++i) wide[i] = static_cast<unsigned char>(text[i]);
    if (p->api->setFormatXml(p->executor->compiler, wide, len) != QOV_OK) {
        taskMsg(ns, QOV_LVL_ERROR, 142);
        return 1;
    }
    return 0;
}

// Declares the data vectors, registers the environment's symbols, loads the method texts, then
// parses and allocates. It needs a successful setupCMP and SetupPositionStrings, whose executor
// and character count it uses. An inactive Captain returns QOV_OK with nothing built. Code is
// generated only later, in LinkPricingProgram.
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
    // u follows the position row and t the string vector. u has to move in the same steps as in
    // SetupPositionStrings, otherwise the numeric names would be bound to places where the row
    // holds other data.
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
            // The last 8 bytes of an array hold its dimension and are bound apart as name.DIM. An
            // array of 32 bytes at place 16 binds 3 elements at 16 and the dimension at 40. This
            // second name is why the array count is added to the vector's element count.
            api->bindArray(p->pdv[PDVS_POSITION], v.name, len, size / 8 - 1, u);
            char dim[48];
            const int k = snprintf(dim, sizeof dim, "%.*s.DIM", len, v.name);
            api->bindNumeric(p->pdv[PDVS_POSITION], dim, k, u + size - 8);
            u += size;
        } else {
            if (nameIs(v.name, "COUNTERPARTYID") || nameIs(v.name, "CPTYID")) {
                // The identifier from the row is bound under a name of its own, while CptyId and
                // CounterpartyId are declared as separate character symbols with the largest
                // length found so far.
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
            // Character variables take 56 bytes each in the string vector whatever their length,
            // so the k-th one is at 56 k. The row place u still moves past the text to keep the
            // following numerics right.
            t += 56;
            u = (u + size + 7) / 8 * 8;
        }
    }
    /* 5 to 11 */
    if (defineMarketStates(ns, p) != QOV_OK) return QOV_S_NOMEM;
    if (DefineOutVarsPDV(ns, p) != QOV_OK || DefineMitVarsPDV(p) != QOV_OK) return QOV_S_NOMEM;
    for (int32_t k = PDVS_CPTY_FIRST; k < PDVS_MTM; ++k) emptyPdv(p, k);
    p->pdv[PDVS_MTM] = api->definePdv(cc, 8 * static_cast<int64_t>(p->mtmCount), p->mtmCount, "MtmOutVars");
    for (int32_t j = 0; p->pdv[PDVS_MTM] != nullptr && j < p->mtmCount; ++j)
        api->bindNumeric(p->pdv[PDVS_MTM], p->mtmVars[j].name, nameLength(p->mtmVars[j].name), 8 * static_cast<int64_t>(j));
    DefineOutStatsPDV(p);
    /* 9 to 11 */
    p->pdv[PDVS_LOAD_VALUES] = api->definePdv(cc, 0, 0, "LoadVarVals");
    p->pdv[PDVS_BC_MTM] = api->definePdv(cc, 0, 0, "BcmtmOutvars");
    emptyPdv(p, PDVS_DERIVATIVES);
    /* 12: the counterparty-id lengths */
    p->cptyIdLengthN = n;
    for (const char* name : {"CptyId", "CounterpartyId"}) {
        // Without a counterparty id there is no length to declare. With n = 32 the first statement
        // submitted is "length CptyId $ 32;".
        if (n <= 0) break;
        QOVChar line[256];
        const int k = swprintf(line, 256, L"length %hs $ %i;", name, n);
        if (k > 0) api->submit(cc, line, k);
    }
    /* 13 to 16: registration, aliases, the method texts */
    auto reg = loaderOp<RegisterFn>(ns, RSKU_REGISTERMETADATAQOVCMP);
    const int32_t stress = o.runType == OSTREL_TASK_STRESS;
    CmpInstallOptions io{o.maxHorizon, 0};
    // The symbols are registered before any method text is loaded. A stress run differs in two
    // arguments, the flag and the kind, and both come from the same test, so they cannot disagree.
    if (reg == nullptr || reg(ns->methodInstance, p->executor, o.cptyCount, b->rftFlag, stress ? 1 : 0, 1,
                              stress ? CMPE_KIND_STRESS : CMPE_KIND_PRICING, &io) != QOV_OK)
        return buildFails(ns, 137);
    auto alias = loaderOp<AliasFn>(ns, RSKU_ALIASSYMBOLS);
    if (alias == nullptr || alias(ns->methodInstance, p->executor) != QOV_OK) return buildFails(ns, 181);
    const void* image = ns->methodInstance[SEFRANE_W_IMAGE];
    const int32_t imageLen = static_cast<int32_t>(reinterpret_cast<intptr_t>(ns->methodInstance[SEFRANE_W_IMAGELEN]));
    if (auto trace = runtimeOp<DebugTraceFn>(p, 115); trace != nullptr) trace(p->runtime, p->executor);
    int32_t loaded = 0;
    if (b->rftFlag != 0) {
        auto rft = loaderOp<LoadRftFn>(ns, RSKU_LOADRFTPROGRAM);
        // A requested program whose load operation is missing counts as a failed load, not as one
        // that can be left out.
        loaded = rft != nullptr ? rft(ns->methodInstance, p->executor, image, imageLen) : 1;
    }
    // The pricing text is loaded only if the transformation text, when wanted, went in without
    // error; both outcomes end in the one test of loaded below.
    if (loaded == 0 && b->pricingFlag != 0) {
        auto prc = loaderOp<LoadProgramFn>(ns, RSKU_LOADPRICINGPROGRAM);
        loaded = prc != nullptr ? prc(ns->methodInstance, p->executor, image, imageLen, 0, 0) : 1;
    }
    if (loaded != 0) return buildFails(ns, 143);
    /* 19 to 23 */
    if (api->parse(cc) != QOV_OK) return buildFails(ns, 150);
    // The word is a pointer-sized cell used as an int32, so only its first four bytes are read.
    if (*reinterpret_cast<int32_t*>(&ns->methodInstance[SEFRANE_W_HIDDEN]) != 0)
        if (auto hide = loaderOp<MarkHiddenFn>(ns, RSKU_MARKMETHODSHIDDEN); hide != nullptr)
            hide(ns->methodInstance, p->executor);
    typedef QovStatus (*CfRegisterFn)(void**, CmpExecutor*);
    // This registration is optional: a runtime without the operation passes, but one that has it
    // and fails stops the build.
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

// The output processor goes first because it was created on the executor, then the executor, whose
// destroy operation is read from the runtime. The program's own memory is not freed here. Calling
// it again is harmless, since ns->program is null by then.
void PricingProgramDestroy(NodeState* ns) {
    PricingProgram* p = ns->program;
    if (p == nullptr) return;
    qovrsaOutvTerm(p->outv);
    p->outv = nullptr;
    if (p->executor != nullptr)
        if (auto destroy = runtimeOp<DestroyExecFn>(p, QRI_DESTROYCMPEXECUTOR); destroy != nullptr) destroy(p->executor);
    // The back pointer is cleared only if it is still this node's, so the entry of another node in
    // the same runtime is left alone.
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
    p->outv = qovrsaOutvInit(ns->methodInstance, p->executor, q, 0, 0, ns->taskJnl);
    if (p->outv == nullptr) {
        taskMsg(ns, QOV_LVL_ERROR, 199);
        return 0x803FC009u;
    }
    // With secondCount = 3 and five output variables, those at 0, 8 and 16 are active and those at
    // 24 and 32 passive. The offsets are the ones DefineOutVarsPDV bound, so both must keep the
    // order of the list.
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
    // The two counts go into the shape before SetSizes, which is given nothing but q.
    q->shape.valuesPerHorizon = p->outCount;
    q->shape.mtmValues = p->mtmCount;
    SetSizes(q);
    // The compute object gets the program's own array and not a copy, which is why
    // LinkPricingProgram fills xstringVars before it calls this function.
    q->xStringVars = p->xstringVars;
    q->xStringVarCount = p->charCount;
    // INSTID is found again by its place in the row. The index stays -1 when FindSpecialPosOffsets
    // found no such variable.
    q->instIdIndex = -1;
    for (int32_t i = 0; i < p->posCount; ++i)
        if (p->posVars[i].attr[1] == p->instIdOffset && p->instIdOffset >= 0) q->instIdIndex = i;
    q->baseCaptain = ns->ownRank == ns->baseCaptain ? 1 : 0;
    /* the cumulative state variables from the General's definition records */
    if (qovrskCumulDefs(q, p->outVars, p->outCount, ns->outRecords, ns->outRecordCount) != QOV_OK) {
        taskMsg(ns, QOV_LVL_ERROR, 1, static_cast<long long>(p->outCount) * static_cast<long long>(sizeof(CumulOutVarDef)));
        return 0x803FC009u;
    }
    // ostrelRunMethodOnSlot is passed as the callback, which is how the pricing threads reach the
    // compiled methods without knowing the executor's table.
    return qovrskPricingProgram(q, ns->methodInstance, p->executor, p->outv, ostrelRunMethodOnSlot) == QOV_OK
               ? QOV_OK
               : 0x803FC009u;
}

}  // namespace

// Turns the parsed program into code and makes it ready to run: generate, set addresses and method
// pointers, prepare and link the slots, register the outputs, run the project blocks. It runs only
// on an active Captain after BuildPricingProgram has succeeded.
QovStatus LinkPricingProgram(CaptainNode* c, PricingProgram* p, int32_t rft) {
    NodeState* ns = c->node;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const uint32_t flags = ns->options.runFlags;
    phaseTime(ns, p, "PricingVarDescriptions: Preparing for caching");
    phaseTime(ns, p, "PricingVarDescriptions: Setting up for CODEGENFILENAME option");
    const QovStatus gen = api->generate(cc, nullptr, 0, (flags & 0x2u) != 0 ? 1 : 0);
    phaseTime(ns, p, "PricingVarDescriptions: Generating executable code");
    // A failed generation is reported here and returned just below, after which nothing may use
    // the executor's code. On success the compiler journal is flushed unless flag 0x100000 is set.
    if (gen != QOV_OK) taskMsg(ns, QOV_LVL_ERROR, 182);
    else if ((flags & 0x100000u) == 0 && c->compilerJnl != nullptr) c->compilerJnl->flush(c->compilerJnl);
    if (gen != QOV_OK) return 0x803FC009u;
    // Both operations are optional and are passed over when absent. They stand after the
    // generation and before the first slot is linked.
    if (auto addrs = runtimeOp<ModAddrsFn>(p, QRI_RUNMODGROUPSSETMODADDRS); addrs != nullptr) addrs(p->executor);
    if (auto ptrs = loaderOp<MethodPtrsFn>(ns, RSKU_SETMETHODPTRS); ptrs != nullptr) ptrs(ns->methodInstance, p->executor);
    p->terminateRep = api->findSymbol(cc, "_TERMINATE_REP_", 15, nullptr);
    if (rft != 0) {
        /* the transformation methods of the environment are not run on this grid yet */
        standinRefuse(ns, L"risk-factor transformation on the Captains");
        return 0x803FC009u;
    }
    auto link = loaderOp<LinkPrcFn>(ns, RSKU_LINKSYMBOLSPRC);
    // Every slot is prepared before it is linked, and one failure stops the set-up. A missing link
    // operation is noticed at the first slot, as p->slots is at least 1.
    for (int32_t i = 0; i < p->slots; ++i) {
        DvxExec* e = slotExec(p, i);
        if (e == nullptr || api->prepareSlot(e) != QOV_OK || link == nullptr ||
            link(ns->methodInstance, p->executor, e, 0, rft) != QOV_OK) {
            taskMsg(ns, QOV_LVL_ERROR, 198);
            return 0x803FC009u;
        }
    }
    // Pairs the places and lengths worked out by SetupPositionStrings. Without character variables
    // nothing is allocated.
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
    // INIT of all project methods is finished before the first MAIN begins, so a MAIN block can
    // rely on what any INIT block has set.
    QovStatus st = runProjectBlock(c, p, DVX_BLOCK_INIT);
    if (st == QOV_OK) {
        phaseTime(ns, p, "PricingVarDescriptions: Running project INIT block");
        st = runProjectBlock(c, p, DVX_BLOCK_MAIN);
        if (st == QOV_OK) phaseTime(ns, p, "PricingVarDescriptions: Running project MAIN block");
    }
    // TERM is run for the project methods after a failure in either block. Its own result is
    // ignored, since the set-up has failed already.
    if (st != QOV_OK) {
        runProjectBlock(c, p, DVX_BLOCK_TERM);
        return 0x803FC009u;
    }
    return QOV_OK;
}

// Follows the General's half message by message. st holds the first failure: it switches off the
// local work that follows, but the broadcasts, both the journal exchange and the sync point are
// still gone through, because leaving early would put this node out of step with the General.
QovStatus PricingVarDescriptions(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const OSTREL_OPTIONS& o = ns->options;
    // A second call finds the executor in place and returns at once, without taking part in any
    // broadcast.
    if (ns->program != nullptr && ns->program->executor != nullptr) return QOV_OK;
    PricingProgram* p = static_cast<PricingProgram*>(ostrelAlloc(ns, sizeof(PricingProgram)));
    if (p == nullptr) return QOV_S_NOMEM;
    // Hung on the node before anything can fail, so that PricingProgramDestroy finds a half-built
    // program too.
    ns->program = p;
    // At least one slot, because the project blocks are run on slot 0 even when no thread count is
    // given.
    p->slots = o.threadsPerNode < 1 ? 1 : o.threadsPerNode;
    // These lists are the node's own and are only borrowed, so they have to outlive the program.
    p->outVars = ns->statCols;
    p->outCount = ns->statColCount;
    p->mtmVars = ns->plainVars;
    p->mtmCount = ns->plainVarCount;
    p->secondCount = ns->statVarCount;
    p->mark = gridClock();
    if ((o.runFlags & 0x8u) == 0) p->runStart = p->mark;
    /* the runs of this grid carry no mitigation or counterparty data: refused on every node alike */
    QovStatus st = QOV_OK;
    const bool refused = o.mitCount != 0 || o.cptyCount != 0;
    if (refused) st = standinRefuse(ns, L"mitigation and counterparty set-up");
    auto hasRft = loaderOp<HasRftFn>(ns, RSKU_HASRFTMETHODS);
    const int32_t rft = st == QOV_OK && hasRft != nullptr ? (hasRft(ns->methodInstance) != 0 ? 1 : 0) : 0;
    if (st == QOV_OK && setupCMP(c, p) != 0) st = 0x803FC009u;
    /* every broadcast of the General's half is taken, also after a failure; a refused run has none */
    if (!refused) {
        const int32_t n = takeInt();
        QovStatus got = receiveList(ns, n, &p->posVars);
        // receiveList takes an empty list as success, but a run without position variables cannot
        // be priced, so it is made a failure here.
        if (n <= 0 && got == QOV_OK) got = QOV_S_NOMEM;
        if (st == QOV_OK) st = got;
        // The count is 0 whenever the list could not be had, so every loop over the position
        // variables ends at once instead of following a null pointer.
        p->posCount = p->posVars != nullptr ? n : 0;
        ns->posVars = p->posVars;
        ns->posVarCount = p->posCount;
        p->groupIndex = takeInt();
        p->groupSetting = takeInt();
        // A grouping index beyond the list becomes -1. With five variables 4 is kept and 5 is not.
        if (p->groupIndex >= p->posCount) p->groupIndex = -1;
        posSetGroupBy(ns, p->groupIndex);
        phaseTime(ns, p, "PricingVarDescriptions: Receiving variable descriptions from server");
        if (st == QOV_OK) {
            // This comes first because setupClVars compares the class variables with the INSTID
            // place found here.
            FindSpecialPosOffsets(p);
            if (setupClVars(ns, p) != 0) st = QOV_S_NOMEM;
        }
        phaseTime(ns, p, "PricingVarDescriptions: Processing classification variables");
        if (st == QOV_OK) st = SetupPositionStrings(ns, p);
        // The initial buffer needs the row length that SetupPositionStrings has just set.
        if (st == QOV_OK) st = SetupPosInitBuffer(ns, p->posVars, p->posCount, p->rowLength, &p->init);
        p->arrayCount = p->init.arrayCount;
        phaseTime(ns, p, "PricingVarDescriptions: Processing instrument descriptions for PDV");
        /* the instrument types */
        const int32_t types = takeInt();
        // The set-up needs at least one instrument type. With none, the name block is not received
        // either, so nothing more is taken for this step.
        if (types <= 0 && st == QOV_OK) st = 0x803FC009u;
        if (types > 0) {
            p->typeNames = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(types) * kNameBytes));
            p->used = static_cast<MethodSpec**>(ostrelAlloc(ns, static_cast<uint64_t>(types) * sizeof(MethodSpec*)));
            if ((p->typeNames == nullptr || p->used == nullptr) && st == QOV_OK) st = QOV_S_NOMEM;
            QovStatus moved = QOV_OK;
            // Entered even when the allocation failed and the buffer is null, so that this node
            // still takes its part in the broadcast; the null-buffer status is then reported as
            // lack of memory.
            qovrSendRecvBcast(p->typeNames, static_cast<int64_t>(types) * kNameBytes, t->typeChar, t->generalRank, -1,
                              t->commWorld, ns->ownRank, &moved);
            if (st == QOV_OK && moved != QOV_OK) st = moved == OSTREL_S_NULLBUF ? QOV_S_NOMEM : moved;
            p->typeCount = types;
        }
        // Only an active Captain looks up the methods, while an inactive one has received the
        // names just the same.
        if (st == QOV_OK && c->isActive != 0) st = PricingInstrumentTypes(c, p);
        phaseTime(ns, p, "PricingVarDescriptions: Processing instrument types");
        /* the quadratic position descriptions (0 allowed) */
        const int32_t q = takeInt();
        const QovStatus gotQ = receiveList(ns, q, &p->quadVars);
        if (st == QOV_OK) st = gotQ;
        p->quadCount = p->quadVars != nullptr ? q : 0;
        phaseTime(ns, p, "PricingVarDescriptions: Processing quadratic position descriptions");
        const QovStatus cf = CpnReceiveSendScenCfData(c);
        if (st == QOV_OK) st = cf;
        /* the market-data descriptions */
        if (o.userStates != 0) {
            const int32_t m = takeInt();   /* 0 fails; -1: no descriptions */
            if (m == 0 && st == QOV_OK) st = 0x803FC009u;
            const QovStatus gotM = receiveList(ns, m, &p->marketVars);
            if (st == QOV_OK) st = gotM;
            // For the count -1 the list stays null and the count becomes 0, so defineMarketStates
            // declares a vector without elements.
            p->marketCount = p->marketVars != nullptr ? m : 0;
            phaseTime(ns, p, "PricingVarDescriptions: Processing market data descriptions");
        }
        if (st == QOV_OK) {
            // The array count and the row length come from the steps above, which have all
            // succeeded when this is reached.
            const PricingBuildParams b{p->arrayCount, p->rowLength, rft, 0, 1};
            st = BuildPricingProgram(c, p, &b);
            phaseTime(ns, p, "PricingVarDescriptions: Parsing method program");
        }
    }
    /* the first sync point */
    journalToGeneral(c, st != QOV_OK || (o.runFlags & 0x100000u) != 0 ? JNL_BOTH : JNL_NODE);
    // The General hears of a failure here before the node stops. After a good first phase the same
    // pair, journals and then status, closes the second phase below.
    capSyncPoint(st);
    if (st != QOV_OK) return OSTREL_S_STOP;
    /* code, the code file (none on this grid), links and the project blocks */
    if (c->isActive != 0) st = LinkPricingProgram(c, p, rft);
    if (st == QOV_OK) {
        // The call is made with a null file in both branches, so the General's side gets its
        // message whether or not linking worked. After a success, a sending failure is only the
        // warning 188 and does not change st.
        const QovStatus sent = capSendFileToGen(c, nullptr, 1);
        if (sent != QOV_OK) taskMsg(ns, QOV_LVL_WARN, 188, static_cast<int32_t>(sent));
    } else {
        capSendFileToGen(c, nullptr, 1);
    }
    // The compiler journal goes along only after a failure; otherwise the node's own two journals
    // are enough.
    journalToGeneral(c, st != QOV_OK ? JNL_BOTH : JNL_NODE);
    capSyncPoint(st);
    return st != QOV_OK ? OSTREL_S_STOP : QOV_OK;
}

/* ================================ Running a position's method on a slot */

QovStatus ostrelRunMethodOnSlot(ThreadCtx* t, MethodSpec* m, int32_t block) {
    // The executor is reached through the thread's owner, and each link of that chain is tested. A
    // thread not yet attached or a method without compiled code gives QOV_S_BADARG instead of a
    // call through null.
    CmpExecutor* x = t != nullptr && t->owner != nullptr ? t->owner->executor : nullptr;
    if (x == nullptr || x->instance == nullptr || t->exec == nullptr || m == nullptr || m->compiled == nullptr)
        return QOV_S_BADARG;
    auto run = reinterpret_cast<RunMethodFn>(x->instance[QRI_RUNMETHOD]);
    // The thread's own execution record is passed along with the shared executor, so what differs
    // between threads here is t->exec. The last two arguments, a second method and its number, are
    // not used for a position.
    return run != nullptr ? run(x, t->exec, m, block, nullptr, 0) : QOV_S_BADARG;
}
