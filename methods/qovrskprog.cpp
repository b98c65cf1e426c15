/*
** The method program loaders of sefrane (slots 14 to 22): each opens the
** store image, pushes its functions member twice and then the method
** members its program needs into the executor's compiler, deciphering the
** method lines of stores from export version 59 on. The grid node calls
** them through the instance table while it builds its programs.
*/
#include <cstring>
#include <cwchar>
#include <climits>
#include <vector>

#include "cmpexecutor.h"
#include "qovcmpline.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskhash.h"
#include "qovrskload.h"
#include "qovrskprog.h"

namespace {

constexpr int64_t kLineBuffer = 1024;
constexpr int32_t kFirstEnciphered = 59;
constexpr QovStatus kMsgNoMethod = 0x84BFF90Fu;  /* the method is not in the store */

/* The state of one loader call. */
struct ProgramLoad {
    void**         inst;
    CmpExecutor*   x;
    const DvxApi*  api;
    QoveitemExt*   ext;
    QoveitemStore* store;
    QOVPool*       pool;
    char           fixed[kLineBuffer];   /* lines up to 1024 bytes */
    char*          big;                  /* a longer line's buffer, from the pool */
    int64_t        bigCap;
    CipherLineBuffer plain;              /* deciphered lines */
    ZscodeKeySet   keys;
    bool           enciphered;           /* store of export version 59 on */

    ~ProgramLoad() {
        if (big != nullptr) pool->free(pool, big);
        if (plain.data != nullptr) qovcmpLineBufferFree(&plain);
        if (ext != nullptr) {
            if (store != nullptr) ext->closeStore(ext, store);
            ext->base.release(&ext->base);
        }
    }
};

/* A buffer for a line of n bytes; null when none can be had. */
char* lineBuffer(ProgramLoad& L, int64_t n) {
    if (n <= kLineBuffer) return L.fixed;
    if (L.bigCap >= n) return L.big;
    if (L.big != nullptr) L.pool->free(L.pool, L.big);
    L.bigCap = n + 256;
    L.big = static_cast<char*>(qovmAllocTracker(__FILE__, __LINE__, L.pool, static_cast<uint64_t>(L.bigCap), QOV_ALLOC_ZERO));
    if (L.big == nullptr) L.bigCap = 0;
    return L.big;
}

/* Where each line of a method stands in its method file: line and column per line, in order. */
struct Spots {
    std::vector<int64_t> at;
};

/* Pushes one line, at its place in the method file when spots give it one. */
QovStatus pushLine(ProgramLoad& L, const char* text, int64_t n, const Spots* spots, size_t k) {
    if (spots != nullptr && 2 * k + 1 < spots->at.size()) {
        const int64_t line = spots->at[2 * k], column = spots->at[2 * k + 1];
        if (line >= 1 && line <= INT32_MAX && column >= 1 && column <= INT32_MAX)
            return L.api->pushTextAt(L.x->compiler, text, n, static_cast<int32_t>(line), static_cast<int32_t>(column));
    }
    return L.api->pushText(L.x->compiler, text, n);
}

/* Pushes the lines of an open member; enciphered lines are read raw and deciphered. 0, or 1. */
int32_t pushLines(ProgramLoad& L, RskMember& m, bool decipher, const Spots* spots = nullptr) {
    int64_t n = 0;
    for (size_t k = 0; m.i64(&n); ++k) {
        if (n < 0 || n > m.remaining()) return 1;
        char* buf = lineBuffer(L, n);
        if (buf == nullptr) return 1;
        if (!(decipher ? m.raw(buf, n, nullptr) : m.text(buf, n))) return 1;
        if (!decipher) {
            if (pushLine(L, buf, n, spots, k) != QOV_OK) return 1;
            continue;
        }
        if (qovcmpDeobfuscateLine(&L.plain, &L.keys, reinterpret_cast<uint8_t*>(buf), n) != 0) return 1;
        if (pushLine(L, reinterpret_cast<char*>(L.plain.data), L.plain.length, spots, k) != QOV_OK) return 1;
    }
    return 0;
}

/* Opens a member by wide name. */
bool openMember(ProgramLoad& L, RskMember& m, const QOVChar* name, int32_t len) {
    return m.open(L.ext, L.store, name, len, rskTextMap(L.inst));
}

/* The functions member, pushed twice; an absent member pushes nothing. 0, or 1. */
int32_t pushFunctions(ProgramLoad& L, const QOVChar* name) {
    for (int pass = 0; pass < 2; ++pass) {
        RskMember m;
        if (!openMember(L, m, name, static_cast<int32_t>(wcslen(name)))) return 0;
        if (pushLines(L, m, false) != 0) return 1;
    }
    return 0;
}

/* Pushes one method member ("METHOD_" and the upper-cased name). 0, or 1 (journaled when absent). */
int32_t pushMethodText(ProgramLoad& L, const char* name) {
    int32_t len = static_cast<int32_t>(strnlen(name, 39));
    QOVChar member[48];
    static constexpr QOVChar kPrefix[] = L"METHOD_";
    wmemcpy(member, kPrefix, 7);
    for (int32_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        member[7 + i] = static_cast<QOVChar>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    RskMember m;
    if (!openMember(L, m, member, 7 + len)) {
        if (QOVJournal* j = rskJournal(L.inst)) qovlStatusToJnl(j, QOV_LVL_ERROR, kMsgNoMethod, len, name);
        return 1;
    }
    /* the lines' places in the method file, kept beside the method by the export; a store without them, or
    ** with a damaged list, numbers the program's own lines */
    static constexpr QOVChar kLines[] = L"METHODLINES_";
    QOVChar linesMember[60];
    wmemcpy(linesMember, kLines, 12);
    wmemcpy(linesMember + 12, member + 7, static_cast<size_t>(len));
    Spots spots;
    RskMember places;
    if (openMember(L, places, linesMember, 12 + len)) {
        int64_t v = 0;
        while (places.i64(&v)) spots.at.push_back(v);
        if (places.remaining() != 0 || spots.at.size() % 2 != 0) spots.at.clear();
    }
    return pushLines(L, m, L.enciphered, spots.at.empty() ? nullptr : &spots);
}

/* Pushes a list of method records, with the in-use filter for pricing methods; stops at a failure. */
int32_t pushList(ProgramLoad& L, MethodSpec* list) {
    for (MethodSpec* m = list; m != nullptr; m = m->next) {
        if (m->kind == 3 && m->inUse == 0) continue;
        if (pushMethodText(L, m->name) != 0) return 1;
    }
    return 0;
}

/* Pushes a project name list; stops at a failure. */
int32_t pushNames(ProgramLoad& L, const MethodName* names) {
    for (const MethodName* n = names; n != nullptr; n = n->next)
        if (pushMethodText(L, n->name) != 0) return 1;
    return 0;
}

/* The current project's name list of a kind, or null. */
const MethodName* projectNames(void** inst, int32_t which) {
    Project* p = rskPrivate(inst)->currentProject;
    return p != nullptr ? p->listHead[which] : nullptr;
}

/* The project's names when it has any, else the environment's list with the filter. */
int32_t pushProjectOrList(ProgramLoad& L, int32_t which, MethodSpec* list) {
    const MethodName* names = projectNames(L.inst, which);
    return names != nullptr ? pushNames(L, names) : pushList(L, list);
}

/*
** Opens the store and prepares the call: the compiler's table, the pool,
** and for stores of version 59 on the checked key set (a bad setting is
** journaled by name and fails). False when the call cannot go on.
*/
bool begin(ProgramLoad& L, void** inst, CmpExecutor* x, const void* image, int32_t imageLen,
           bool compilerOptional = false) {
    if (inst == nullptr || (!compilerOptional && (cmpeApi(x) == nullptr || x->compiler == nullptr))) return false;
    L.inst = inst;
    L.x = x;
    L.api = cmpeApi(x);
    L.pool = rskPrivate(inst)->pool;
    L.plain.pool = L.pool;
    L.store = load_itemstore(inst, nullptr, 0, image, imageLen, &L.ext, 1);
    if (L.store == nullptr) return false;
    L.enciphered = rskPrivate(inst)->exportVersion >= kFirstEnciphered;
    if (L.enciphered && qovcmpMethodKeys(&L.keys) != 0) {
        if (QOVJournal* j = rskJournal(inst))
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"The setting %ls does not hold a usable method key set.", -1,
                             QOVCMP_METHODKEYS_SETTING);
        return false;
    }
    return true;
}

/* The four values of "PROTOSRC_OPTIONS"; false when absent or unreadable. */
bool protoOptions(ProgramLoad& L, int32_t v[4], bool* readFailed) {
    RskMember m;
    *readFailed = false;
    if (!openMember(L, m, L"PROTOSRC_OPTIONS", 16)) return false;
    for (int i = 0; i < 4; ++i)
        if (!m.i32(&v[i])) {
            *readFailed = true;
            return false;
        }
    return true;
}

/* Hands "PROTO_SOURCE" to the compiler when it opens. */
void pushPrototype(ProgramLoad& L) {
    RskMember m;
    if (openMember(L, m, L"PROTO_SOURCE", 12)) L.api->pushPrototype(L.x->compiler, m.item);
}

constexpr char kQuadValue[] = "method _QUAD_VALUE_ kind=pricing; _value_ = _DGVAL(); endmethod;";

}  // namespace

extern "C" {

int32_t rsku_loadPricingProgramFromMemory(void** inst, CmpExecutor* x, const void* image, int32_t imageLen,
                                          int32_t withMitigation, int32_t postLoad) {
    ProgramLoad L{};
    if (!begin(L, inst, x, image, imageLen)) return 1;
    SefranePrivate* p = rskPrivate(inst);
    if (pushFunctions(L, L"PRICING_FUNCTIONS") != 0) return 1;
    if (postLoad == 0 && L.api->pushText(x->compiler, kQuadValue, sizeof kQuadValue - 1) != QOV_OK) return 1;
    if (pushProjectOrList(L, RSK_PL_PROJ, p->projMethList) != 0) return 1;
    if (postLoad == 0) {
        if (pushList(L, p->modList) != 0 || pushList(L, p->movList) != 0 || pushList(L, p->scoringList) != 0 ||
            pushList(L, p->prcList) != 0)
            return 1;
    } else if (pushList(L, p->plList) != 0) {
        return 1;
    }
    if (withMitigation != 0 && (pushFunctions(L, L"MIT_FUNCTIONS") != 0 || pushList(L, p->mitList) != 0)) return 1;
    int32_t v[4] = {0, 0, 0, 0};
    bool readFailed = false;
    if (protoOptions(L, v, &readFailed) && (v[1] != 0 || (withMitigation != 0 && v[3] != 0))) pushPrototype(L);
    return 0;
}

int32_t rsku_loadPostvarProgramFromMemory(void** inst, CmpExecutor* x, const void* image, int32_t imageLen,
                                          int32_t withMitigation) {
    ProgramLoad L{};
    if (!begin(L, inst, x, image, imageLen)) return 1;
    SefranePrivate* p = rskPrivate(inst);
    if (pushFunctions(L, L"POSTVAR_FUNCTIONS") != 0 || pushProjectOrList(L, RSK_PL_PVAR, p->pvList) != 0) return 1;
    if (withMitigation != 0 && (pushFunctions(L, L"MIT_FUNCTIONS") != 0 || pushList(L, p->mitList) != 0)) return 1;
    return 0;
}

int32_t rsku_loadRFTProgramFromMemory(void** inst, CmpExecutor* x, const void* image, int32_t imageLen) {
    ProgramLoad L{};
    if (!begin(L, inst, x, image, imageLen)) return 1;
    if (pushFunctions(L, L"RFTRANS_FUNCTIONS") != 0) return 1;
    int32_t v[4] = {0, 0, 0, 0};
    bool readFailed = false;
    if (protoOptions(L, v, &readFailed) && v[2] != 0) pushPrototype(L);
    return pushNames(L, projectNames(inst, RSK_PL_RFT));
}

int32_t rsku_loadComputedProgramFromMemory(void** inst, CmpExecutor* x, const char* methods, int32_t count,
                                           const void* image, int32_t imageLen) {
    ProgramLoad L{};
    if (!begin(L, inst, x, image, imageLen)) return 1;
    if (pushFunctions(L, L"COMPUTED_FUNCTIONS") != 0) return 1;
    for (int32_t i = 0; i < count; ++i)
        if (pushMethodText(L, methods + static_cast<int64_t>(i) * 72) != 0) return 1;
    return 0;
}

int32_t rsku_loadPreQueryProgramFromMemory(void** inst, CmpExecutor* x, const void* image, int32_t imageLen) {
    ProgramLoad L{};
    if (!begin(L, inst, x, image, imageLen)) return 1;
    if (pushFunctions(L, L"PREQUERY_FUNCTIONS") != 0) return 1;
    return pushProjectOrList(L, RSK_PL_PQRY, rskPrivate(inst)->pqryList);
}

int32_t rsku_loadRollupProgramFromMemory(void** inst, CmpExecutor* x, const void* image, int32_t imageLen,
                                         int32_t envList) {
    ProgramLoad L{};
    if (!begin(L, inst, x, image, imageLen)) return 1;
    if (pushFunctions(L, L"ROLLUP_FUNCTIONS") != 0) return 1;
    MethodSpec* list = rskPrivate(inst)->rollupList;
    return envList == 1 ? pushList(L, list) : pushProjectOrList(L, RSK_PL_ROLLUP, list);
}

int32_t rsku_loadInputProgramFromMemory(void** inst, CmpExecutor* x, const void* image, int32_t imageLen,
                                        int32_t envList) {
    ProgramLoad L{};
    if (!begin(L, inst, x, image, imageLen)) return 1;
    if (pushFunctions(L, L"INPUT_FUNCTIONS") != 0) return 1;
    if (envList == 1) return pushList(L, rskPrivate(inst)->inputList);
    QovRskHash* seen = qovrsk_hashcreateIgnoreCase(L.pool, qovrsk_hashsize(10), 33, rskPrivate(inst)->encoding);
    if (seen == nullptr) return 1;
    int32_t result = 0;
    for (int32_t which : {static_cast<int32_t>(RSK_PL_INPUT), static_cast<int32_t>(RSK_PL_CINPUT)}) {
        for (const MethodName* n = projectNames(inst, which); n != nullptr && result == 0; n = n->next) {
            char key[33] = {0};
            memcpy(key, n->name, strnlen(n->name, 32));
            if (qovrsk_hashfind(seen, key) != nullptr) continue;
            if (qovrsk_hashinsert2(seen, const_cast<MethodName*>(n), key, nullptr) != 0 ||
                pushMethodText(L, n->name) != 0)
                result = 1;
        }
    }
    qovrsk_hashdelete(seen);
    return result;
}

/* Slots 21 and 22: the reader first (its failure journaled, result 0), then the functions twice. */
static int32_t loadFuncs(void** inst, CmpExecutor* x, const void* image, int32_t imageLen,
                         QovStatus (*reader)(void**, QoveitemExt*, QoveitemStore*), const QOVChar* label,
                         const QOVChar* member) {
    ProgramLoad L{};
    if (!begin(L, inst, x, image, imageLen, true)) return 1;
    QovStatus st = reader(inst, L.ext, L.store);
    if (st != QOV_OK) {
        if (QOVJournal* j = rskJournal(inst))
            qovlStatusToJnl(j, QOV_LVL_ERROR, st, static_cast<int32_t>(wcslen(label)), label);
        return 0;
    }
    if (x == nullptr || x->compiler == nullptr || L.api == nullptr) return 0;
    return pushFunctions(L, member);
}

int32_t rsku_loadDistortionFuncsFromMemory(void** inst, CmpExecutor* x, const void* image, int32_t imageLen) {
    return loadFuncs(inst, x, image, imageLen, loadDistortionMeasures, L"DISTMEASURE", L"DISTMEASURE_FUNCTIONS");
}

int32_t rsku_loadUserStatFuncsFromMemory(void** inst, CmpExecutor* x, const void* image, int32_t imageLen) {
    return loadFuncs(inst, x, image, imageLen, loadUserStatistics, L"USERSTATS", L"USERSTAT_FUNCTIONS");
}

}  // extern "C"
