/*
** Scenario cash-flow and value-data objects on the grid. Every node runs
** the same reads, broadcasts and receives in the same order: the General
** reads each item from the client, checks it and broadcasts what it
** accepted (a refused item goes out as a value that ends its part of the
** stream and fails the step at its exchange), and the Captains take the
** broadcast. Data-step rows of kept keys go to an object's uncompressed
** utility file; after the object's tail they are rewritten as per-state
** blocks into its compressed file, which is mapped back and indexed.
** One concern, whole: the info, data and position streams share the wire
** of the exchange and the objects' utility files. The cube's SCEN_CF block
** is in qovrscencf_cube.cpp.
*/
#include "grid/distribution/qovrscencf.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "grid/node/qovtwvdebugscentrans.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "qov/ext/qoveutil.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovrskhash.h"
#include "qovtwvutil.h"

#include "grid/distribution/qovrscencf_internal.h"

using namespace qovrscencf_internal;

namespace {

constexpr QovStatus kWriteFailed = 0x84BFFAAAu;
constexpr int32_t kObjectsMax = 1 << 16;
constexpr int32_t kStatesMax = 1 << 28;
constexpr int32_t kListMax = 1 << 24;
constexpr int32_t kNameMax = 1024;
constexpr int32_t kDefaultKeys = 10000;

/* Stages of message 413. */
enum Stage : int32_t {
    STAGE_VALUE_TYPES = 1,
    STAGE_HORIZONS = 2,
    STAGE_SCENARIOS = 3,
    STAGE_LOOKUPS = 4,
    STAGE_BLOCKS = 5,
    STAGE_MAP = 6,
    STAGE_INDEX = 7
};

/* One node's side of an exchange: the General reads and broadcasts, a Captain receives. */
struct Wire {
    NodeState* ns;
    GeneralNode* g; /* null on a Captain */
    CaptainNode* c; /* null on the General */
    QovStatus st;   /* this node's first failure */
    int32_t stage;  /* Captain: stage of its first failure in the data step */
};

void fail(Wire& w, QovStatus s, int32_t stage = 0) {
    if (w.st != QOV_OK) return;
    w.st = s;
    w.stage = stage;
}

QOVJournal* errJnl(const NodeState* ns) { return ns->errJnl != nullptr ? ns->errJnl : ns->taskJnl; }

void* zalloc(Wire& w, uint64_t bytes, int32_t stage = 0) {
    if (bytes == 0) return nullptr;
    void* p = ostrelAlloc(w.ns, bytes);
    if (p == nullptr) fail(w, QOV_S_NOMEM, stage);
    return p;
}

/*
** An int32 through the step: the General reads it and broadcasts it when
** it lies within lo..hi; a value outside is written to the journal,
** fails the step and goes out as refused. *raw gets what was read (the
** General) or received.
*/
int32_t wInt(Wire& w, int32_t lo, int32_t hi, const QOVChar* what, int32_t refused = 0, int32_t* raw = nullptr) {
    int32_t v = 0, r = 0;
    if (w.g != nullptr) {
        if (ostrelReadInt(w.g, &r) != QOV_OK) {
            fail(w, kBad);
            r = refused;
            v = refused;
        } else if (r < lo || r > hi) {
            if (w.st == QOV_OK) nodeError(w.ns, L"The scenario cash-flow %ls %d is outside %d to %d.", what, r, lo, hi);
            fail(w, kBad);
            v = refused;
        } else {
            v = r;
        }
    }
    ostrelBcastInt(&v, ostrelTable()->generalRank);
    if (raw != nullptr) *raw = w.g != nullptr ? r : v;
    return v;
}

/* count elements of elem bytes through the step (buf null: taken and dropped). */
void wBytes(Wire& w, void* buf, int64_t count, int32_t elem, QovGridHandle type, const uint32_t* map) {
    if (count <= 0) return;
    GridFunctionSlots* t = ostrelTable();
    if (w.g != nullptr) {
        const QovStatus rd = QOVReadFromClient(w.ns->client, buf, count * elem, buf != nullptr ? map : nullptr);
        if (rd != QOV_OK && rd != OSTREL_S_NULLBUF) fail(w, kBad);
    }
    QovStatus moved = QOV_OK;
    qovrSendRecvBcast(buf, count, type, t->generalRank, -1, t->commWorld, w.ns->ownRank, &moved);
    if (moved != QOV_OK && buf != nullptr) fail(w, moved);
}

/* The General drops n bytes the client sent for an item it refused. */
void wDrain(Wire& w, int64_t n) {
    if (w.g != nullptr && n > 0) QOVReadFromClient(w.ns->client, nullptr, n, nullptr);
}

/*
** The step's exchange: with full the journals travel first (General to
** the client, Captains to the General); every node votes its failure and
** the General answers 8806 or 8807. 0, or the controlled stop.
*/
QovStatus exchange(Wire& w, bool full) {
    int32_t flag = w.st != QOV_OK ? 1 : 0;
    if (full && w.g != nullptr && journalsToClient(w.g, 0) != QOV_OK) {
        fail(w, kBad);
        flag = 1;
    }
    if (full && w.c != nullptr) journalToGeneral(w.c, JNL_NODE);
    const int32_t sum = ostrelCapAndGenSync(w.ns->ownRank, flag);
    if (w.g != nullptr) ostrelWriteInt(w.ns, sum == 0 ? OSTREL_W_OK : OSTREL_W_FAILED);
    return sum == 0 ? QOV_OK : OSTREL_S_STOP;
}

const uint32_t* intMap(const Wire& w) { return w.g != nullptr ? w.g->intMap : nullptr; }
const uint32_t* charMap(const Wire& w) { return w.g != nullptr ? w.g->charMap : nullptr; }
const uint32_t* doubleMap(const Wire& w) { return w.g != nullptr ? w.g->doubleMap : nullptr; }

int32_t valuesPerObs(const ScenCfObject* o) { return o->kind == SCENCF_KIND_VALUEDATA ? 1 : 2; }
int32_t blockStates(const ScenCfObject* o) { return o->stateCount > 0 ? o->stateCount : 1; }

/* A text of at most cap - 1 bytes (its length first) into out, terminated; a longer one is refused and dropped. */
void wText(Wire& w, char* out, int32_t cap, const QOVChar* what) {
    int32_t raw = 0;
    const int32_t n = wInt(w, 0, cap, what, 0, &raw);
    if (w.g != nullptr && n == 0 && raw > 0) wDrain(w, raw);
    char buf[kNameMax + 1] = {};
    wBytes(w, buf, n, 1, ostrelTable()->typeChar, charMap(w));
    if (out == nullptr) return;
    const int32_t kept = n < cap ? n : cap - 1;
    memcpy(out, buf, static_cast<size_t>(kept));
    out[kept] = 0;
}

/*
** States, value types, horizons and (with the scenario flag) scenarios of
** an object: the description's state information, or the data step's
** tail. Scenario horizon counts must fit the horizons left.
*/
void relayStateInfo(Wire& w, ScenCfObject* o) {
    GridFunctionSlots* t = ostrelTable();
    o->stateCount = wInt(w, 0, kStatesMax, L"number of states");
    const int32_t V = wInt(w, 0, kListMax, L"number of value types");
    o->valueTypes = static_cast<char**>(zalloc(w, static_cast<uint64_t>(V) * sizeof(char*), STAGE_VALUE_TYPES));
    o->valueTypeCount = o->valueTypes != nullptr ? V : 0;
    for (int32_t i = 0; i < V; ++i) {
        char name[kNameMax + 1];
        wText(w, name, kNameMax + 1, L"value-type name length");
        if (o->valueTypes == nullptr) continue;
        const size_t len = strlen(name);
        o->valueTypes[i] = static_cast<char*>(zalloc(w, len + 1, STAGE_VALUE_TYPES));
        if (o->valueTypes[i] != nullptr) memcpy(o->valueTypes[i], name, len + 1);
    }
    o->horizonKind = wInt(w, 0, 2, L"horizon kind");
    o->horizonCount = 0;
    if (o->horizonKind != 0) {
        const int32_t H = wInt(w, 0, kListMax, L"number of horizons");
        if (o->horizonKind == SCEN_HORIZ_NUMBER) {
            o->intHorizons = static_cast<int32_t*>(zalloc(w, 4 * static_cast<uint64_t>(H), STAGE_HORIZONS));
            wBytes(w, o->intHorizons, H, 4, t->typeInt32, intMap(w));
        } else {
            o->dateHorizons = static_cast<double*>(zalloc(w, 8 * static_cast<uint64_t>(H), STAGE_HORIZONS));
            wBytes(w, o->dateHorizons, H, 8, t->typeDouble, doubleMap(w));
        }
        o->horizonCount = H;
    }
    if (o->scenarioFlag == 0) return;
    const int32_t S = wInt(w, 0, kListMax, L"number of scenarios");
    int32_t rawW = 0;
    const int32_t W = wInt(w, 0, SCENCF_SCEN_BYTES, L"scenario name width", 0, &rawW);
    o->scenarios =
        static_cast<ScenCfScenario*>(zalloc(w, static_cast<uint64_t>(S) * sizeof(ScenCfScenario), STAGE_SCENARIOS));
    o->scenarioCount = o->scenarios != nullptr ? S : 0;
    o->scenarioWidth = W;
    int32_t taken = 0;
    for (int32_t s = 0; s < S; ++s) {
        char name[SCENCF_SCEN_BYTES] = {};
        if (W == 0 && rawW > 0) wDrain(w, rawW);
        wBytes(w, name, W, 1, t->typeChar, charMap(w));
        const int32_t h = wInt(w, 0, o->horizonCount - taken, L"scenario's number of horizons");
        if (o->scenarios == nullptr) continue;
        ScenCfScenario& e = o->scenarios[s];
        memcpy(e.name, name, static_cast<size_t>(W));
        e.horizonCount = h;
        /* consecutive slices of the object's horizons, in scenario order */
        if (h > 0 && o->intHorizons != nullptr) e.intHorizons = o->intHorizons + taken;
        if (h > 0 && o->dateHorizons != nullptr) e.dateHorizons = o->dateHorizons + taken;
        taken += h;
    }
}

/* ------------------------------------------------------------ Utility files */

/*
** "scencf_<rank>_<object index>_<which>.utl" as narrow text, in the
** process's private utility directory (mode 0700), else in the directory
** of the work-file prefix. No text of the client goes into the name.
*/
char* utilPath(Wire& w, int32_t index, const char* which) {
    NodeState* ns = w.ns;
    char dir[QOVEUTIL_NAME_CHARS + 1] = {};
    int64_t dirLen = 0;
    if (auto* util = reinterpret_cast<QoveutilExt*>(ns->utilExt); util != nullptr) {
        QOVChar path[QOVEUTIL_NAME_CHARS];
        int64_t len = 0;
        if (util->privateFilePath(util, QOVEUTIL_NAME_CHARS, path, &len) == QOV_OK && len > 0 &&
            len < QOVEUTIL_NAME_CHARS) {
            while (len > 0 && path[len - 1] != L'/') --len;
            bool narrow = true;
            for (int64_t i = 0; i < len; ++i) narrow = narrow && path[i] > 0 && path[i] < 0x80;
            if (narrow) {
                for (int64_t i = 0; i < len; ++i) dir[i] = static_cast<char>(path[i]);
                dirLen = len;
            }
        }
    }
    if (dirLen == 0) {
        const OSTREL_OPTIONS& o = ns->options;
        int32_t n = o.filesPrefixLength < 0 ? 0 : o.filesPrefixLength;
        if (n > static_cast<int32_t>(sizeof o.filesPrefix)) n = static_cast<int32_t>(sizeof o.filesPrefix);
        while (n > 0 && o.filesPrefix[n - 1] != '/') --n;
        memcpy(dir, o.filesPrefix, static_cast<size_t>(n));
        dirLen = n;
    }
    const uint64_t cap = static_cast<uint64_t>(dirLen) + 64;
    char* p = static_cast<char*>(zalloc(w, cap));
    if (p == nullptr) return nullptr;
    memcpy(p, dir, static_cast<size_t>(dirLen));
    snprintf(p + dirLen, cap - static_cast<uint64_t>(dirLen), "scencf_%d_%d_%s.utl", ns->ownRank, index, which);
    return p;
}

/* The path as the file service's text (ASCII and narrow bytes taken one for one). */
int64_t widePath(const char* path, QOVChar* out, int64_t cap) {
    int64_t n = 0;
    while (path[n] != 0 && n < cap - 1) {
        out[n] = static_cast<unsigned char>(path[n]);
        ++n;
    }
    out[n] = 0;
    return n;
}

/* Create one utility file: new (an existing file or a link of the name refused), owner only, read and write. */
void openUtil(Wire& w, ScenCfUtilFile* f, int32_t index, const char* which) {
    f->path = utilPath(w, index, which);
    if (f->path == nullptr || w.ns->ioe == nullptr) {
        fail(w, kBad);
        return;
    }
    QOVChar name[OSTREL_WORK_NAME_MAX + 1];
    const int64_t len = widePath(f->path, name, OSTREL_WORK_NAME_MAX + 1);
    QovIoeOpenParams p{};
    w.ns->ioe->defaultParams(w.ns->ioe, &p);
    p.access = QOVIOE_ACC_READWRITE;
    p.flags |= QOVIOE_F_EXCLUSIVE;
    p.recordLength = 1024;
    QovStatus st = w.ns->ioe->open(w.ns->ioe, name, len, L"scencf", &p, errJnl(w.ns), &f->handle);
    if (st == QOV_OK && f->handle == nullptr) st = kBad;
    if (st != QOV_OK) {
        if (f->handle != nullptr) f->handle->close(f->handle);
        f->handle = nullptr;
        if (QOVJournal* j = errJnl(w.ns); j != nullptr)
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"Failed to open the file '%.*S'.", 0, static_cast<int32_t>(len), name);
        fail(w, kBad);
    }
}

/* Unmap, close and remove one utility file, and forget it. */
void dropUtil(NodeState* ns, ScenCfUtilFile* f) {
    if (f->mappingSize != 0 || f->opened != 0) {
        MappedFile m{f->mapping, f->mappingSize, f->opened, 0};
        ostrelUnmapFile(&m);
    }
    f->mapping = nullptr;
    f->mappingSize = 0;
    f->opened = 0;
    if (f->handle != nullptr) f->handle->close(f->handle);
    f->handle = nullptr;
    if (f->path != nullptr && ns->ioe != nullptr) {
        QOVChar name[OSTREL_WORK_NAME_MAX + 1];
        const int64_t len = widePath(f->path, name, OSTREL_WORK_NAME_MAX + 1);
        if (len > 0) ns->ioe->remove(ns->ioe, name, len);
    }
    ostrelFree(ns, f->path);
    f->path = nullptr;
}

/* Close the file's handle and map it read-only: 0, 0x84BFF904 or 0x84BFF905 (messages 260, 261 written). */
QovStatus mapUtil(NodeState* ns, ScenCfUtilFile* f) {
    if (f->handle != nullptr) f->handle->close(f->handle);
    f->handle = nullptr;
    MappedFile m{};
    const QovStatus st = ostrelMapFile(ns, f->path, 0, nullptr, &m);
    f->mapping = m.bytes;
    f->mappingSize = m.length;
    f->opened = m.opened;
    return st;
}

/* ------------------------------------------------------------ Sets */

void freeSetFiles(NodeState* ns, ScenCfSet* set) {
    if (set == nullptr) return;
    for (int32_t i = 0; i < set->count; ++i) {
        dropUtil(ns, &set->objects[i].uncompressed);
        dropUtil(ns, &set->objects[i].compressed);
    }
}

/* The record the method runtime reads, from the object as it stands (the runtime's own fields kept). */
void fillRecord(ScenCfObject* o) {
    ScenCfDataRecord& r = o->record;
    memset(r.name, 0, sizeof r.name);
    memcpy(r.name, o->name, strnlen(o->name, sizeof r.name - 1));
    r.journalSelector = 1;
    r.keyed = o->hasStates == 0 ? 1 : 0;
    r.groupCount = r.keyed != 0 && o->groups != nullptr ? o->keptKeys : 0;
    r.keyLength = o->keyWidth;
    r.keys = o->keptKeyStore;
    r.groups = o->groups;
    r.horizonMode = o->horizonKind;
    r.states = o->lookup;
    r.objectKind = o->kind;
    r.keyKind = o->keyKind;
    r.stateBy = o->stateIndexFlag != 0 ? SCENCF_STATES_BY_INDEX
                : o->scenarioFlag != 0 ? SCENCF_STATES_BY_SCEN
                : o->horizonKind != 0  ? SCENCF_STATES_BY_HORIZ
                                       : SCENCF_STATES_NONE;
    r.horizonKind = o->horizonKind;
    r.stateCount = o->stateCount;
    r.longestScenario = o->scenarioWidth;
    r.nameCount = o->valueTypeCount;
    r.names = o->valueTypes;
    r.single = r.keyed == 0 ? o->block : nullptr;
    r.hasData = r.keyed == 0 ? &o->posFlag : nullptr;
}

/* The scenario-by-horizon lookup of an object that has none yet: 0, 0x803FC002 or 0x803FC009. */
QovStatus buildLookup(NodeState* ns, ScenCfObject* o) {
    if (o->lookup != nullptr) return QOV_OK;
    if (o->scenarioCount > 0 && o->scenarios != nullptr) {
        o->lookup = CreateScenHorizLookup(nullptr, o->scenarioWidth, o->horizonKind);
        if (o->lookup == nullptr) return QOV_S_NOMEM;
        /* each entry in the lookup's layout: the name, then its fields at the next 8-byte boundary */
        const uint64_t tail = (static_cast<uint64_t>(o->scenarioWidth) + 7) / 8 * 8;
        for (int32_t s = 0; s < o->scenarioCount; ++s) {
            ScenCfScenario& e = o->scenarios[s];
            auto* entry = static_cast<uint8_t*>(ostrelAlloc(ns, tail + sizeof(ScenEntryTail)));
            if (entry == nullptr) return QOV_S_NOMEM;
            memcpy(entry, e.name, static_cast<size_t>(o->scenarioWidth));
            auto* f = reinterpret_cast<ScenEntryTail*>(entry + tail);
            f->horizonCount = e.horizonCount;
            f->horizonNumbers = e.intHorizons;
            f->horizonDates = e.dateHorizons;
            void* got = AddScenToLookup(o->lookup, entry);
            if (got == nullptr) return QOV_S_NOMEM;
            e.lookupEntry = got;
            e.index = reinterpret_cast<ScenEntryTail*>(static_cast<uint8_t*>(got) + tail)->scenarioIndex;
            /* a repeated name adds no horizons: the client sends each scenario once */
            if (got != entry) {
                if (ns->taskJnl != nullptr)
                    qovlMessageToJnl(ns->taskJnl, QOV_LVL_WARN,
                                     L"The scenario '%.*hs' of the object '%hs' is listed twice.", 0, o->scenarioWidth,
                                     e.name, o->name);
                continue;
            }
            if (e.horizonCount > 0 && o->horizonKind != 0 && AddScenHorizonSetToLookup(o->lookup, entry) < 0)
                return kBad;
        }
        SetScenHorizonStateIndexes(o->lookup);
        return QOV_OK;
    }
    if (o->scenarioFlag == 0 && o->horizonKind != 0) {
        o->lookup = CreateScenHorizLookup(nullptr, 0, o->horizonKind);
        if (o->lookup == nullptr) return QOV_S_NOMEM;
        if (AddHorizonSetToLookup(o->lookup, o->horizonCount, o->intHorizons, o->dateHorizons, 0) < 0) return kBad;
        SetScenHorizonStateIndexes(o->lookup);
    }
    return QOV_OK;
}

/* ------------------------------------------------------------ Step 10 */

/* A STRESS run's kept keys at most: the positions (or counterparties) of the Captain's loaded cubes. */
int32_t stressKeyCapacity(const CaptainNode* c, int32_t keyKind) {
    const CaptainCubes* k = c->cubeInfo;
    int64_t n = 0;
    for (int32_t i = 0; k != nullptr && i < k->cubes; ++i)
        n += keyKind == SCENCF_KEYS_CPTY ? k->data[i].cptyCount : k->data[i].positionCount;
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n < 0 ? 0 : n);
}

/* One object's description; a Captain also sets it up (keep false: received into a scratch object only). */
void relayObject(Wire& w, ScenCfObject* o, int32_t index, bool keep) {
    wText(w, o->name, SCENCF_NAME_BYTES, L"object name length");
    o->kind = wInt(w, SCENCF_KIND_CASHFLOW, SCENCF_KIND_VALUEDATA, L"object kind", SCENCF_KIND_CASHFLOW);
    o->keyKind = wInt(w, SCENCF_KEYS_POSITION, SCENCF_KEYS_CPTY, L"key kind", SCENCF_KEYS_POSITION);
    int32_t capacity = wInt(w, -1, INT32_MAX, L"key capacity");
    o->keyWidth = wInt(w, 0, SCENCF_KEY_MAX, L"key width");
    o->stateIndexFlag = wInt(w, INT32_MIN, INT32_MAX, L"state-index flag") != 0 ? 1 : 0;
    o->scenarioFlag = wInt(w, INT32_MIN, INT32_MAX, L"scenario flag") != 0 ? 1 : 0;
    o->hasStates = wInt(w, INT32_MIN, INT32_MAX, L"state information flag") != 0 ? 1 : 0;
    if (o->hasStates != 0) relayStateInfo(w, o);
    else o->doublesPerObs = wInt(w, 0, kListMax, L"doubles per observation");
    if (w.c == nullptr || !keep) return;
    /* the Captain's set-up */
    NodeState* ns = w.ns;
    if (capacity < 0)
        capacity = ns->options.runType == OSTREL_TASK_STRESS ? stressKeyCapacity(w.c, o->keyKind) : kDefaultKeys;
    if (w.st != QOV_OK) return;
    o->block = static_cast<ScenCfPosData*>(zalloc(w, sizeof(ScenCfPosData)));
    o->keyBuffer = static_cast<char*>(zalloc(w, static_cast<uint64_t>(o->keyWidth) + 1));
    if (o->block != nullptr && o->hasStates != 0) {
        o->block->firstObs = static_cast<int32_t*>(zalloc(w, 4 * static_cast<uint64_t>(blockStates(o))));
        o->block->stateObs = static_cast<int32_t*>(zalloc(w, 4 * static_cast<uint64_t>(blockStates(o))));
    }
    if (capacity > 0) {
        o->keptKeyStore = static_cast<char*>(
            zalloc(w, static_cast<uint64_t>(capacity) * static_cast<uint64_t>(o->keyWidth > 0 ? o->keyWidth : 1)));
        if (o->keptKeyStore != nullptr) o->keyCapacity = capacity;
    }
    if (w.st != QOV_OK) return;
    if (o->hasStates == 0) {
        openUtil(w, &o->uncompressed, index, "uncompressed");
        openUtil(w, &o->compressed, index, "compressed");
    } else if ((ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 && o->keyCapacity > 0) {
        openUtil(w, &o->compressed, index, "compressed");
    }
    fillRecord(o);
}

}  // namespace

ScenCfSet* AllocScenCf(NodeState* ns) { return static_cast<ScenCfSet*>(ostrelAlloc(ns, sizeof(ScenCfSet))); }

namespace {

/* The two debug records of a scenario cash-flow step on this node: the run type, then the object count. */
void debugRecords(const NodeState* ns, int32_t objects) {
    const char* job = ns->jobIdStatus == QOV_OK && ns->jobId != nullptr ? ns->jobId : nullptr;
    const int32_t task = ns->options.runType;
    ostrel_debug(job, 0, 1, &task);
    ostrel_debug(job, 1, 1, &objects);
}

}  // namespace

ScenCfSet* GetScenCfForReceive(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->scenCfStress != nullptr) return ns->scenCfStress;
    if (ns->scenCf == nullptr) ns->scenCf = AllocScenCf(ns);
    return ns->scenCf;
}

ScenCfSet* scenCfSetOf(const NodeState* ns) { return ns->scenCfStress != nullptr ? ns->scenCfStress : ns->scenCf; }

QovStatus GeneralReceiveScenCfInfo(GeneralNode* g) {
    NodeState* ns = g->node;
    Wire w{ns, g, nullptr, QOV_OK, 0};
    const int32_t N = wInt(w, INT32_MIN, kObjectsMax, L"object count", -1);
    if (N < 1) return w.st != QOV_OK ? w.st : QOV_OK;
    debugRecords(ns, N);
    if (ns->scenCf == nullptr) ns->scenCf = AllocScenCf(ns);
    ScenCfSet* set = ns->scenCf;
    if (set == nullptr) fail(w, QOV_S_NOMEM);
    ScenCfObject* objects = set != nullptr
                                ? static_cast<ScenCfObject*>(zalloc(w, static_cast<uint64_t>(N) * sizeof(ScenCfObject)))
                                : nullptr;
    ScenCfObject scratch{};
    int32_t maxStates = 0;
    for (int32_t i = 0; i < N; ++i) {
        ScenCfObject* o = objects != nullptr ? &objects[i] : &scratch;
        relayObject(w, o, i, true);
        if (o->stateCount > maxStates) maxStates = o->stateCount;
    }
    const int32_t m = wInt(w, 0, kStatesMax, L"observation capacity");
    if (w.st == QOV_OK) {
        set->count = N;
        set->objects = objects;
        set->obsCapacity = m;
        set->maxStates = maxStates;
        set->relayStates = static_cast<int32_t*>(zalloc(w, 8 * static_cast<uint64_t>(maxStates > 0 ? maxStates : 1)));
        if (m > 0) {
            set->relayTypes = static_cast<int32_t*>(zalloc(w, 4 * static_cast<uint64_t>(m)));
            set->relayValues = static_cast<double*>(zalloc(w, 16 * static_cast<uint64_t>(m)));
        }
        if (w.st == QOV_S_NOMEM && ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(2));
    }
    const QovStatus ex = exchange(w, true);
    if (ex != QOV_OK || w.st != QOV_OK) {
        if (set != nullptr) set->count = 0;
        return OSTREL_S_STOP;
    }
    return QOV_OK;
}

namespace {

bool timed(const NodeState* ns) {
    return (ns->options.runFlags & OSTREL_RUN_TIMING) != 0 && ns->options.interactiveMode == 0;
}

int64_t clockNow() {
    GridFunctionSlots* t = ostrelTable();
    return t != nullptr && t->clockMs != nullptr ? t->clockMs() : 0;
}

/* The step's timing line, when timing is on. */
void timerLine(NodeState* ns, int64_t start) {
    if (!timed(ns) || ns->taskJnl == nullptr) return;
    qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO, L"RSKTIMER-Captain: %hs took %.3f seconds.", 0,
                     "Receiving ScenarioCF/ValueData objects", static_cast<double>(clockNow() - start) / 1000.0);
}

/*
** Message 412: a STRESS run sends no objects although the environment
** holds some and none of this Captain's cubes holds any: their methods
** would read nothing.
*/
void noteNoStressData(NodeState* ns, int32_t N) {
    if (ns->options.runType != OSTREL_TASK_STRESS || ns->taskJnl == nullptr || N != 0) return;
    if (ns->cubes == nullptr || ns->base.cubeCount < 1) return;
    for (int32_t i = 0; i < ns->scenCfCubeCount; ++i)
        if (ns->scenCfCubes[i] != nullptr && ns->scenCfCubes[i]->count > 0) return;
    void** loader = ns->methodInstance;
    auto count =
        loader != nullptr ? reinterpret_cast<int32_t (*)(void**, ScenCfDesc**)>(loader[RSKU_GETSCENCF]) : nullptr;
    ScenCfDesc* descs = nullptr;
    if (count == nullptr || count(loader, &descs) <= 0) return;
    qovlStatusToJnl(ns->taskJnl, QOV_LVL_NOTE, ostrelMsg(412));
}

}  // namespace

QovStatus CpnReceiveScenCfInfo(CaptainNode* c) {
    NodeState* ns = c->node;
    const int64_t start = timed(ns) ? clockNow() : 0;
    Wire w{ns, nullptr, c, QOV_OK, 0};
    const int32_t N = wInt(w, INT32_MIN, INT32_MAX, L"object count");
    if (N < 0) return kBad;
    noteNoStressData(ns, N);
    if (N == 0) {
        /* a STRESS run without objects of its own: its methods read those of the loaded cubes */
        const QovStatus st = ns->options.runType == OSTREL_TASK_STRESS ? UpdateQovrskinstScenCf(c) : QOV_OK;
        timerLine(ns, start);
        return st;
    }
    if (ns->options.runType == OSTREL_TASK_STRESS) {
        /* a STRESS run's objects replace the previous ones */
        if (ns->scenCfStress != nullptr) freeSetFiles(ns, ns->scenCfStress);
        ns->scenCfStress = AllocScenCf(ns);
        if (ns->scenCfStress == nullptr) fail(w, QOV_S_NOMEM);
    }
    ScenCfSet* set = GetScenCfForReceive(c);
    if (set == nullptr) fail(w, QOV_S_NOMEM);
    ScenCfObject* objects = set != nullptr
                                ? static_cast<ScenCfObject*>(zalloc(w, static_cast<uint64_t>(N) * sizeof(ScenCfObject)))
                                : nullptr;
    if (set != nullptr && objects != nullptr) {
        set->count = N;
        set->objects = objects;
    }
    for (int32_t i = 0; i < N; ++i) {
        /* after a failure the rest is still taken, into a scratch object, so that every broadcast is met */
        ScenCfObject scratch{};
        const bool keep = w.st == QOV_OK && objects != nullptr;
        relayObject(w, keep ? &objects[i] : &scratch, i, keep);
    }
    const int32_t m = wInt(w, 0, INT32_MAX, L"observation capacity");
    if (set != nullptr) set->obsCapacity = m;
    if (w.st == QOV_OK && m > 0) {
        for (int32_t i = 0; i < N; ++i) {
            ScenCfObject* o = &objects[i];
            if (o->block == nullptr) continue;
            o->block->valueTypes = static_cast<int32_t*>(zalloc(w, 4 * static_cast<uint64_t>(m)));
            o->block->values =
                static_cast<double*>(zalloc(w, 8 * static_cast<uint64_t>(valuesPerObs(o)) * static_cast<uint64_t>(m)));
        }
    }
    if (w.st == QOV_S_NOMEM && ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(2));
    /* the method runtime's records before the vote, so that a failed hand-over stops every node */
    if (w.st == QOV_OK) fail(w, UpdateQovrskinstScenCf(c));
    const QovStatus ex = exchange(w, true);
    timerLine(ns, start);
    if (ex != QOV_OK || w.st != QOV_OK) {
        freeSetFiles(ns, set);
        if (set != nullptr) set->count = 0;
        return OSTREL_S_STOP;
    }
    return QOV_OK;
}

/* ------------------------------------------------------------ Hand-over */

namespace {

typedef void** (*RuntimeOfFn)(void**);

void** nodeRuntime(const NodeState* ns) {
    if (ns->methodInstance == nullptr) return nullptr;
    auto of = reinterpret_cast<RuntimeOfFn>(ns->methodInstance[RSKU_GETQOVRSKINSTHDL]);
    return of != nullptr ? of(ns->methodInstance) : nullptr;
}

QovStatus handOver(void** inst, ScenCfSet* set, int32_t resultSet) {
    if (set == nullptr) return QOV_OK;
    auto setData =
        reinterpret_cast<QovStatus (*)(void**, int32_t, ScenCfDataRecord*, int32_t)>(inst[QRI_SETSCENCFDATA]);
    for (int32_t i = 0; i < set->count; ++i) {
        fillRecord(&set->objects[i]);
        const QovStatus st = setData(inst, 1, &set->objects[i].record, resultSet);
        if (st != QOV_OK) return st;
    }
    set->handedOver = 1;
    return QOV_OK;
}

}  // namespace

QovStatus UpdateQovrskinstScenCf(CaptainNode* c) {
    NodeState* ns = c->node;
    const int32_t run = ns->options.runType;
    if (run != OSTREL_TASK_PRICE && run != OSTREL_TASK_STRESS) return QOV_OK;
    const ScenCfSet* any = scenCfSetOf(ns);
    bool held = any != nullptr && any->count > 0;
    for (int32_t i = 0; i < ns->scenCfCubeCount; ++i)
        held = held || (ns->scenCfCubes[i] != nullptr && ns->scenCfCubes[i]->count > 0);
    if (!held) return QOV_OK;
    void** inst = nodeRuntime(ns);
    /* a node without the method extension has no runtime to read the objects */
    if (inst == nullptr) return ns->methodInstance == nullptr ? QOV_OK : kBad;
    QovStatus st = QOV_OK;
    if (ns->scenCfStress != nullptr) {
        st = handOver(inst, ns->scenCfStress, -1);
        if (st == QOV_OK) st = SetupScenCfScenLookup(c, ns->scenCfStress);
    }
    if (run == OSTREL_TASK_PRICE) return st == QOV_OK ? handOver(inst, ns->scenCf, 0) : st;
    /* a STRESS run: the objects each loaded cube recorded, with the cube's index */
    for (int32_t i = 0; st == QOV_OK && i < ns->scenCfCubeCount; ++i) {
        ScenCfSet* set = ns->scenCfCubes[i];
        if (set == nullptr || set->count == 0) continue;
        st = handOver(inst, set, i);
        if (st == QOV_OK) st = SetupScenCfScenLookup(c, set);
    }
    return st;
}

QovStatus SetupScenCfScenLookup(CaptainNode* c, ScenCfSet* set) {
    NodeState* ns = c->node;
    if (ns->options.runType != OSTREL_TASK_STRESS || set == nullptr) return QOV_OK;
    for (int32_t i = 0; i < set->count; ++i) {
        const QovStatus st = buildLookup(ns, &set->objects[i]);
        fillRecord(&set->objects[i]);
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

void CheckScenCfScenarios(CaptainNode* c, const char* const* scenarios, int32_t count) {
    NodeState* ns = c->node;
    if (ns->taskJnl == nullptr) return;
    auto check = [&](const ScenCfSet* set) {
        if (set == nullptr) return;
        for (int32_t i = 0; i < set->count; ++i) {
            const ScenCfObject& o = set->objects[i];
            if (o.scenarioWidth == 0) continue;
            for (int32_t s = 0; s < count; ++s)
                if (scenarios[s] != nullptr && strlen(scenarios[s]) > static_cast<size_t>(o.scenarioWidth))
                    qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, ostrelMsg(426), scenarios[s], o.name);
        }
    };
    /* the run's own objects when it sent some, else those of every loaded cube */
    if (ns->scenCfStress != nullptr) return check(ns->scenCfStress);
    if (ns->scenCfCubeCount == 0) return check(ns->scenCf);
    for (int32_t i = 0; i < ns->scenCfCubeCount; ++i) check(ns->scenCfCubes[i]);
}

namespace {

/* The position lookup's tree (its nodes are the pool's) and search key. */
void dropPosLookup(NodeState* ns, ScenCfSet* set) {
    if (set->posLookup != nullptr && set->avl != nullptr) set->avl->destroy(set->posLookup);
    set->posLookup = nullptr;
    ostrelFree(ns, set->posSearch);
    set->posSearch = nullptr;
}

}  // namespace

void CleanupScenCf(NodeState* ns) {
    auto drop = [ns](ScenCfSet* set) {
        if (set == nullptr) return;
        freeSetFiles(ns, set);
        for (int32_t i = 0; i < set->count; ++i) {
            DestroyScenHorizLookup(set->objects[i].lookup);
            set->objects[i].lookup = nullptr;
        }
        dropPosLookup(ns, set);
        set->count = 0;
    };
    drop(ns->scenCf);
    drop(ns->scenCfStress);
    for (int32_t i = 0; i < ns->scenCfCubeCount; ++i) drop(ns->scenCfCubes[i]);
    ns->scenCf = nullptr;
    ns->scenCfStress = nullptr;
    ns->scenCfCubes = nullptr;
    ns->scenCfCubeCount = 0;
}

QovStatus LoadCubeScenCf(NodeState* ns, int32_t cube, int32_t cubes, const CbfScenCfRec* rec) {
    if (cube < 0 || cube >= cubes) return QOV_S_BADARG;
    if (ns->scenCfCubes == nullptr || ns->scenCfCubeCount < cubes) {
        auto* grown = static_cast<ScenCfSet**>(ostrelAlloc(ns, static_cast<uint64_t>(cubes) * sizeof(ScenCfSet*)));
        if (grown == nullptr) return QOV_S_NOMEM;
        for (int32_t i = 0; i < ns->scenCfCubeCount; ++i) grown[i] = ns->scenCfCubes[i];
        ostrelFree(ns, ns->scenCfCubes);
        ns->scenCfCubes = grown;
        ns->scenCfCubeCount = cubes;
    }
    if (ns->scenCfCubes[cube] != nullptr) return QOV_OK;
    return ScenCfSetFromCube(ns, rec, &ns->scenCfCubes[cube]);
}

/* ------------------------------------------------------------ Blocks */

QovStatus WriteScenCfPos(QovIoeFile* f, const ScenCfObject* o, const ScenCfPosData* d, double* pos, int64_t* errors) {
    static const uint8_t zeros[8] = {};
    int64_t at = static_cast<int64_t>(*pos);
    int64_t failed = 0;
    auto put = [&](const void* p, int64_t n) {
        if (n <= 0) return;
        if (f == nullptr || f->writeAt(f, at, p, n) != QOV_OK) ++failed;
        at += n;
    };
    auto pad = [&](int64_t to) {
        const int64_t n = (to - at % to) % to;
        put(zeros, n);
    };
    const int32_t S = blockStates(o);
    const int32_t n = d->count;
    pad(4);
    put(&n, 4);
    pad(4);
    put(d->firstObs, 4 * static_cast<int64_t>(S));
    pad(4);
    put(d->stateObs, 4 * static_cast<int64_t>(S));
    pad(4);
    put(d->valueTypes, 4 * static_cast<int64_t>(n));
    pad(8);
    put(d->values, 8 * static_cast<int64_t>(n) * (o->kind < SCENCF_KIND_VALUEDATA ? 2 : 1));
    *pos = static_cast<double>(at);
    if (errors != nullptr) *errors += failed;
    return failed == 0 ? QOV_OK : kWriteFailed;
}

namespace {

/* The state of one observation of an object with two or more states, or a negative value. */
int32_t observationState(const ScenCfObject* o, const double* obs, int32_t stateCol, int32_t scenCol, int32_t horCol) {
    const double horizon = horCol >= 0 ? obs[horCol] : 0.0;
    const int32_t key = o->horizonKind == SCEN_HORIZ_NUMBER && horizon == horizon ? static_cast<int32_t>(horizon) : 0;
    if (o->stateIndexFlag != 0) return obs[stateCol] == obs[stateCol] ? static_cast<int32_t>(obs[stateCol]) : -1;
    if (o->scenarioFlag != 0) {
        const double scen = obs[scenCol];
        if (scen != scen) return -1;
        if (static_cast<int32_t>(scen) == 0 || o->horizonKind == 0) return static_cast<int32_t>(scen);
        if (o->lookup == nullptr || horizon != horizon) return -1;
        const int32_t i = GetStateIdxByHoriz(o->lookup, static_cast<int32_t>(scen) - 1, key, horizon);
        return i >= 0 ? i + 1 : i;
    }
    /* by horizon: a missing horizon is state 0; without a lookup no state is found */
    if (horizon != horizon) return 0;
    if (o->lookup == nullptr) return -1;
    const int32_t i = GetStateIdxByHoriz(o->lookup, 0, key, horizon);
    return i >= 0 ? i + 1 : i;
}

/*
** The data step's end of one object on a Captain: its kept keys' rows read
** back from the uncompressed file, sorted by state into one block per key
** in the compressed file, which (outside DISTRIBUTE runs) is mapped and
** indexed. 0, or a failure with its stage in w.
*/
void buildBlocks(Wire& w, ScenCfObject* o) {
    NodeState* ns = w.ns;
    QovStatus st = mapUtil(ns, &o->uncompressed);
    if (st != QOV_OK) {
        qovlStatusToJnl(errJnl(ns), QOV_LVL_ERROR, ostrelMsg(439), ns->ownRank);
        fail(w, st, STAGE_BLOCKS);
        return;
    }
    const uint8_t* file = o->uncompressed.mapping;
    const uint64_t size = o->uncompressed.mappingSize;
    const int32_t dpo = o->doublesPerObs;
    /* where each part of an observation lies */
    int32_t col = 0;
    const int32_t stateCol = o->stateIndexFlag != 0 ? col++ : -1;
    const int32_t scenCol = o->scenarioFlag != 0 ? col++ : -1;
    const int32_t horCol = o->horizonKind != 0 ? col++ : -1;
    const int32_t typeCol = col++;
    const int32_t extraCol = o->kind == SCENCF_KIND_CASHFLOW ? col++ : -1;
    const int32_t valueCol = col++;
    if (dpo < col) {
        nodeError(ns, L"The observations of the object '%hs' have %d doubles, fewer than the %d its columns need.",
                  o->name, dpo, col);
        fail(w, kBad, STAGE_BLOCKS);
        return;
    }
    /* every record lies inside the file; the largest gives the block arrays' size */
    int64_t maxObs = 0;
    uint64_t at = 0;
    for (int32_t k = 0; k < o->keptKeys; ++k) {
        int32_t h = -1;
        if (at + 8 <= size) memcpy(&h, file + at, 4);
        if (h < 0 || at + 8 + 8 * static_cast<uint64_t>(h) > size) {
            nodeError(ns, L"The utility file of the object '%hs' is shorter than its records.", o->name);
            fail(w, kBad, STAGE_BLOCKS);
            return;
        }
        if (h / dpo > maxObs) maxObs = h / dpo;
        at += 8 + 8 * static_cast<uint64_t>(h);
    }
    const int32_t S = blockStates(o);
    const int32_t vpo = valuesPerObs(o);
    ScenCfPosData d{};
    d.firstObs = static_cast<int32_t*>(zalloc(w, 4 * static_cast<uint64_t>(S), STAGE_BLOCKS));
    d.stateObs = static_cast<int32_t*>(zalloc(w, 4 * static_cast<uint64_t>(S), STAGE_BLOCKS));
    auto* states = static_cast<int32_t*>(zalloc(w, 4 * static_cast<uint64_t>(maxObs > 0 ? maxObs : 1), STAGE_BLOCKS));
    d.valueTypes = static_cast<int32_t*>(zalloc(w, 4 * static_cast<uint64_t>(maxObs > 0 ? maxObs : 1), STAGE_BLOCKS));
    d.values = static_cast<double*>(
        zalloc(w, 8 * static_cast<uint64_t>(vpo) * static_cast<uint64_t>(maxObs > 0 ? maxObs : 1), STAGE_BLOCKS));
    o->compressedPos = 0;
    int64_t errors = 0;
    at = 0;
    for (int32_t k = 0; k < o->keptKeys && w.st == QOV_OK; ++k) {
        int32_t h = 0;
        memcpy(&h, file + at, 4);
        const auto* rows = reinterpret_cast<const double*>(file + at + 8);
        at += 8 + 8 * static_cast<uint64_t>(h);
        const int32_t n = h / dpo;
        memset(d.firstObs, 0, 4 * static_cast<size_t>(S));
        memset(d.stateObs, 0, 4 * static_cast<size_t>(S));
        for (int32_t i = 0; i < n; ++i) {
            const int32_t s = o->stateCount >= 2
                                  ? observationState(o, rows + static_cast<int64_t>(i) * dpo, stateCol, scenCol, horCol)
                                  : 0;
            if (s < 0 || s >= S) {
                nodeError(ns, L"An observation of the object '%hs' has the state %d, outside 0 to %d.", o->name, s,
                          S - 1);
                fail(w, kBad, STAGE_BLOCKS);
                break;
            }
            states[i] = s;
            ++d.stateObs[s];
        }
        if (w.st != QOV_OK) break;
        /* counting sort: first indexes as running sums in state order, then each observation in file order */
        int32_t running = 0;
        for (int32_t s = 0; s < S; ++s) {
            d.firstObs[s] = running;
            running += d.stateObs[s];
            d.stateObs[s] = 0;
        }
        for (int32_t i = 0; i < n; ++i) {
            const double* obs = rows + static_cast<int64_t>(i) * dpo;
            const int32_t s = states[i];
            const int32_t p = d.firstObs[s] + d.stateObs[s]++;
            d.valueTypes[p] = obs[typeCol] == obs[typeCol] ? static_cast<int32_t>(obs[typeCol]) : 0;
            if (vpo == 2) {
                d.values[2 * p] = obs[extraCol];
                d.values[2 * p + 1] = obs[valueCol];
            } else {
                d.values[p] = obs[valueCol];
            }
        }
        d.count = n;
        if (WriteScenCfPos(o->compressed.handle, o, &d, &o->compressedPos, &errors) != QOV_OK) {
            qovlStatusToJnl(errJnl(ns), QOV_LVL_ERROR, ostrelMsg(439), ns->ownRank);
            fail(w, kBad, STAGE_BLOCKS);
        }
    }
    for (void* p : {static_cast<void*>(d.firstObs), static_cast<void*>(d.stateObs), static_cast<void*>(states),
                    static_cast<void*>(d.valueTypes), static_cast<void*>(d.values)})
        ostrelFree(ns, p);
    if (w.st != QOV_OK || ns->options.runType == OSTREL_TASK_DISTRIBUTE) return;
    st = mapUtil(ns, &o->compressed);
    if (st != QOV_OK) {
        qovlStatusToJnl(errJnl(ns), QOV_LVL_ERROR, ostrelMsg(439), ns->ownRank);
        fail(w, st, STAGE_MAP);
        return;
    }
    /* one block per kept key, pointing into the mapping */
    o->keyBlocks =
        static_cast<ScenCfPosData*>(zalloc(w, static_cast<uint64_t>(o->keptKeys) * sizeof(ScenCfPosData), STAGE_INDEX));
    o->groups = static_cast<void**>(zalloc(w, static_cast<uint64_t>(o->keptKeys) * sizeof(void*), STAGE_INDEX));
    if (w.st != QOV_OK) return;
    auto* base = const_cast<uint8_t*>(o->compressed.mapping);
    const uint64_t csize = o->compressed.mappingSize;
    uint64_t q = 0;
    for (int32_t k = 0; k < o->keptKeys; ++k) {
        ScenCfPosData& b = o->keyBlocks[k];
        q = (q + 3) / 4 * 4;
        if (q + 4 > csize) break;
        memcpy(&b.count, base + q, 4);
        q += 4;
        b.firstObs = reinterpret_cast<int32_t*>(base + q);
        q += 4 * static_cast<uint64_t>(S);
        b.stateObs = reinterpret_cast<int32_t*>(base + q);
        q += 4 * static_cast<uint64_t>(S);
        b.valueTypes = reinterpret_cast<int32_t*>(base + q);
        q += 4 * static_cast<uint64_t>(b.count);
        q = (q + 7) / 8 * 8;
        b.values = reinterpret_cast<double*>(base + q);
        q += 8 * static_cast<uint64_t>(vpo) * static_cast<uint64_t>(b.count);
        o->groups[k] = &b;
    }
    if (q > csize) fail(w, kBad, STAGE_INDEX);
}

/* Append the key buffer to the kept-key store (doubled when full): 0 or 0x803FC002. */
QovStatus keepKey(NodeState* ns, ScenCfObject* o) {
    const uint64_t width = static_cast<uint64_t>(o->keyWidth > 0 ? o->keyWidth : 1);
    if (o->keptKeys >= o->keyCapacity) {
        const int64_t cap = o->keyCapacity > 0 ? 2 * static_cast<int64_t>(o->keyCapacity) : 16;
        if (cap > INT32_MAX) return QOV_S_NOMEM;
        auto* grown = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(cap) * width));
        if (grown == nullptr) return QOV_S_NOMEM;
        if (o->keptKeyStore != nullptr) memcpy(grown, o->keptKeyStore, static_cast<size_t>(o->keptKeys) * width);
        ostrelFree(ns, o->keptKeyStore);
        o->keptKeyStore = grown;
        o->keyCapacity = static_cast<int32_t>(cap);
    }
    memcpy(o->keptKeyStore + static_cast<uint64_t>(o->keptKeys) * width, o->keyBuffer,
           static_cast<size_t>(o->keyWidth));
    return QOV_OK;
}

/* A buffer of at least n doubles: the one given, or a larger one. */
double* growDoubles(NodeState* ns, double* buf, int64_t* capacity, int64_t n) {
    if (n <= *capacity) return buf;
    ostrelFree(ns, buf);
    *capacity = 0;
    auto* p = static_cast<double*>(ostrelAlloc(ns, 8 * static_cast<uint64_t>(n)));
    if (p != nullptr) *capacity = n;
    return p;
}

/* The data step on either role. */
/*
** The instrument ids of the positions of every cube this Captain loaded
** (a STRESS run's data step keeps the instrument keys of its positions):
** each distinct id once, case-blind, in a key store of id-width slots, its
** value its sequence number + 1. Empty without loaded positions; a failed
** allocation gives message 435 and 0x803FC002.
*/
struct PositionKeys {
    QovRskHash* hash = nullptr;
    char* store = nullptr;
    int32_t width = 0;
    int32_t count = 0;
};

/* The instrument id among the node's position variables: its offset in a full row and its width, or false. */
bool instrumentIdVar(const NodeState* ns, int32_t* offset, int32_t* width) {
    for (int32_t i = 0; ns->posVars != nullptr && i < ns->posVarCount; ++i) {
        const NameInfo& v = ns->posVars[i];
        size_t n = strnlen(v.name, sizeof v.name);
        while (n > 0 && v.name[n - 1] == ' ') --n;
        if (n == 6 && strncasecmp(v.name, "INSTID", 6) == 0 && v.attr[0] > 0 && v.attr[1] >= 0) {
            *offset = v.attr[1];
            *width = v.attr[0];
            return true;
        }
    }
    return false;
}

QovStatus positionKeyTable(CaptainNode* c, PositionKeys* out) {
    NodeState* ns = c->node;
    const CaptainCubes* k = c->cubeInfo;
    QovrskPrivate* q = computeOf(c);
    int32_t offset = 0, width = 0;
    if (k == nullptr || q == nullptr || q->cubes == nullptr || q->threads == nullptr || q->threadCount < 1 ||
        !instrumentIdVar(ns, &offset, &width))
        return QOV_OK;
    int64_t total = 0;
    for (int32_t i = 0; i < k->cubes; ++i) total += k->data[i].positionCount;
    if (total == 0) return QOV_OK;
    if (total > INT32_MAX) total = INT32_MAX;
    ThreadCtx* t = q->threads[0];
    auto nomem = [&]() {
        qovlStatusToJnl(errJnl(ns), QOV_LVL_ERROR, ostrelMsg(435), ns->ownRank);
        return QOV_S_NOMEM;
    };
    if (PosReadInit(t) != QOV_OK) return nomem();
    out->width = width;
    out->hash = qovrsk_hashcreateIgnoreCase(ns->base.pool, qovrsk_hashsize(static_cast<int32_t>(total)), out->width, 0);
    out->store = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(total) * static_cast<uint64_t>(out->width)));
    if (out->hash == nullptr || out->store == nullptr) return nomem();
    for (int32_t i = 0; i < k->cubes; ++i) {
        CubeCtx* cube = &q->cubes[i];
        const int32_t n = k->data[i].positionCount;
        if (n <= 0 || cube->positionRows == nullptr) continue;
        /* the full rows, class values rebuilt, hold the id at its place */
        const int64_t fullLength =
            static_cast<int64_t>(cube->storedRowLength) + (q->rowsStoredWhole != 0 ? 0 : q->classAreaLength);
        if (offset + width > fullLength) continue;
        PosCubeReadInit(t, cube, 0, n);
        do {
            const uint8_t* row = PosReadGetFull(t, cube, 0);
            if (row == nullptr || out->count >= total) continue;
            char* slot = out->store + static_cast<int64_t>(out->count) * out->width;
            memcpy(slot, row + offset, static_cast<size_t>(out->width));
            if (qovrsk_hashfind(out->hash, slot) != nullptr) continue;
            if (qovrsk_hashinsert2(out->hash, reinterpret_cast<void*>(static_cast<intptr_t>(out->count) + 1), slot,
                                   nullptr) != 0) {
                PosReadRelease(t);
                return nomem();
            }
            ++out->count;
        } while (PosAdvancePtr(t) == QOV_OK);
        PosReadRelease(t);
    }
    return QOV_OK;
}

/*
** Whether a Captain keeps the key of o in its buffer: every counterparty;
** an instrument key of one of its positions (of its loaded cubes, else of
** the positions it received).
*/
bool keepsKey(ScenCfSet* set, const ScenCfObject* o, const PositionKeys& table) {
    if (o->keyKind == SCENCF_KEYS_CPTY) return true;
    if (o->keyBuffer == nullptr) return false;
    if (table.hash == nullptr) return set->posLookup != nullptr && ScenCfPosLkupFind(set, o->keyBuffer, o->keyWidth);
    /* the key's first bytes, blank-padded to the id width */
    char probe[SCENCF_KEY_MAX + 1];
    if (table.width > SCENCF_KEY_MAX) return false;
    const int32_t n = o->keyWidth < table.width ? o->keyWidth : table.width;
    memcpy(probe, o->keyBuffer, static_cast<size_t>(n));
    memset(probe + n, ' ', static_cast<size_t>(table.width - n));
    return qovrsk_hashfind(table.hash, probe) != nullptr;
}

QovStatus dataStep(Wire& w) {
    NodeState* ns = w.ns;
    GridFunctionSlots* t = ostrelTable();
    ScenCfSet* set = w.g != nullptr ? ns->scenCf : GetScenCfForReceive(w.c);
    const int32_t described = set != nullptr ? set->count : 0;
    const int32_t N = wInt(w, 0, described, L"number of objects of the data", -1);
    const int32_t B = wInt(w, INT32_MIN, INT32_MAX, L"batch size");
    if (N == 0) return QOV_OK;
    if (N < 0 || set == nullptr || N > set->count) return kBad;
    /* the Captain's instrument ids, once, when an object is keyed by position */
    PositionKeys table;
    bool byPosition = false;
    for (int32_t i = 0; i < N; ++i) byPosition = byPosition || set->objects[i].keyKind == SCENCF_KEYS_POSITION;
    if (w.c != nullptr && byPosition && set->posLookup == nullptr) {
        const QovStatus kt = positionKeyTable(w.c, &table);
        if (kt != QOV_OK) fail(w, kt);
    }
    struct TableEnd {
        PositionKeys& k;
        ~TableEnd() { qovrsk_hashdelete(k.hash); }
    } tableEnd{table};
    if (exchange(w, true) != QOV_OK) return OSTREL_S_STOP;
    double* relay = nullptr;
    int64_t relayCap = 0;
    for (int32_t i = 0; i < N; ++i) {
        ScenCfObject* o = &set->objects[i];
        o->dataFlag = 1;
        o->keptKeys = 0;
        o->posFlag = 0;
        int64_t offset = 0, total = 0, last = 0, errors = 0;
        bool ended = false, stopped = false;
        int64_t batchCap = 0;
        for (;;) {
            /* K: -1 the object's keys end, -2 the client ends the run, 1 to the key width a key */
            int32_t K = 0;
            if (w.g != nullptr) {
                int32_t r = 0;
                if (ostrelReadInt(w.g, &r) != QOV_OK) {
                    fail(w, kBad);
                    r = -2;
                } else if (r != -1 && r != -2 && (r < 1 || r > o->keyWidth)) {
                    if (w.st == QOV_OK)
                        nodeError(ns, L"The scenario cash-flow key length %d of the object '%hs' is outside 1 to %d.",
                                  r, o->name, o->keyWidth);
                    fail(w, kBad);
                    r = -2;
                }
                K = r;
            }
            ostrelBcastInt(&K, t->generalRank);
            if (K == -1) break;
            if (K < 0 || K > o->keyWidth) {
                /* the run ends: every node votes its end at the exchange after the keys */
                fail(w, OSTREL_S_STOP);
                ended = true;
                break;
            }
            char* key = o->keyBuffer;
            if (w.g != nullptr) {
                if (K > set->relayKeyCapacity) {
                    ostrelFree(ns, set->relayKey);
                    set->relayKey = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(K)));
                    set->relayKeyCapacity = set->relayKey != nullptr ? K : 0;
                    if (set->relayKey == nullptr) fail(w, QOV_S_NOMEM);
                }
                key = set->relayKey;
            }
            wBytes(w, key, K, 1, t->typeChar, charMap(w));
            if (key != nullptr && K < o->keyWidth && w.c != nullptr)
                memset(key + K, ' ', static_cast<size_t>(o->keyWidth - K));
            const int32_t h = wInt(w, 0, INT32_MAX, L"number of doubles of a key", -1);
            if (h < 0) {
                fail(w, OSTREL_S_STOP);
                ended = true;
                break;
            }
            double* rows = nullptr;
            if (w.g != nullptr) {
                relay = growDoubles(ns, relay, &relayCap, h);
                rows = relay;
            } else {
                o->batch = growDoubles(ns, o->batch, &batchCap, h);
                if (o->doublesPerObs > 0) o->batchCapacity = static_cast<int32_t>(batchCap / o->doublesPerObs);
                rows = o->batch;
            }
            if (rows == nullptr && h > 0) fail(w, QOV_S_NOMEM);
            wBytes(w, rows, h, 8, t->typeDouble, doubleMap(w));
            /* a Captain keeps the counterparties' keys, and the instrument keys of the positions of its loaded cubes */
            if (w.c != nullptr && w.st == QOV_OK && o->uncompressed.handle != nullptr && keepsKey(set, o, table)) {
                if (keepKey(ns, o) != QOV_OK) {
                    qovlStatusToJnl(errJnl(ns), QOV_LVL_ERROR, ostrelMsg(435), ns->ownRank);
                    fail(w, QOV_S_NOMEM);
                } else {
                    ++o->keptKeys;
                    const int32_t head[2] = {h, 0};
                    QovIoeFile* f = o->uncompressed.handle;
                    if (f->writeAt(f, offset, head, 8) != QOV_OK) ++errors;
                    if (h > 0 && f->writeAt(f, offset + 8, rows, 8 * static_cast<int64_t>(h)) != QOV_OK) ++errors;
                    offset += 8 + 8 * static_cast<int64_t>(h);
                }
            }
            if (B > 0) {
                total += h;
                if (total - last >= B) {
                    last = total;
                    if (exchange(w, false) != QOV_OK) {
                        stopped = true;
                        break;
                    }
                }
            }
        }
        if (stopped) return OSTREL_S_STOP;
        if (errors > 0) {
            qovlStatusToJnl(errJnl(ns), QOV_LVL_ERROR, ostrelMsg(439), ns->ownRank);
            fail(w, kBad, STAGE_BLOCKS);
        }
        if (exchange(w, true) != QOV_OK || ended) return OSTREL_S_STOP;
        /* the object's tail */
        relayStateInfo(w, o);
        if (w.c != nullptr) {
            if (w.st == QOV_OK) {
                const QovStatus lk = buildLookup(ns, o);
                if (lk != QOV_OK) fail(w, lk, STAGE_LOOKUPS);
            }
            if (w.st == QOV_OK && o->uncompressed.handle != nullptr && o->keptKeys > 0) buildBlocks(w, o);
            if (w.st != QOV_OK) {
                if (w.st == QOV_S_NOMEM) qovlStatusToJnl(errJnl(ns), QOV_LVL_ERROR, ostrelMsg(435), ns->ownRank);
                qovlStatusToJnl(errJnl(ns), QOV_LVL_ERROR, ostrelMsg(413), ns->ownRank, w.stage);
            }
            fillRecord(o);
        }
        if (exchange(w, true) != QOV_OK) return OSTREL_S_STOP;
    }
    if (relay != nullptr) ostrelFree(ns, relay);
    return w.st;
}

}  // namespace

QovStatus GeneralReceiveSendScenCfData(GeneralNode* g) {
    Wire w{g->node, g, nullptr, QOV_OK, 0};
    return dataStep(w);
}

QovStatus CpnReceiveScenCfData(CaptainNode* c) {
    const ScenCfSet* set = scenCfSetOf(c->node);
    debugRecords(c->node, set != nullptr ? set->count : 0);
    Wire w{c->node, nullptr, c, QOV_OK, 0};
    return dataStep(w);
}

/* ------------------------------------------------------------ Blocks with the positions */

QovStatus GeneralReceiveSendScenCfPos(GeneralNode* g, int32_t dest) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    ScenCfSet* set = ns->scenCf;
    if (set == nullptr || set->count == 0) return QOV_OK;
    auto end = [&](QovStatus st) {
        ostrelSendInt(-1, dest);
        return st;
    };
    for (;;) {
        int32_t index = 0;
        if (ostrelReadInt(g, &index) != QOV_OK) return end(kBad);
        if (index < 0) return end(QOV_OK);
        if (index >= set->count) {
            nodeError(ns, L"The scenario cash flows of a position name the object %d of %d.", index, set->count);
            return end(kBad);
        }
        const ScenCfObject* o = &set->objects[index];
        const int32_t S = o->stateCount;
        /* the whole block first: nothing goes to the Captain before it is known to fit */
        int32_t L = 0;
        if (ostrelReadInt(g, &L) != QOV_OK) return end(kBad);
        if (L < 0 || L > o->keyWidth || o->hasStates == 0) {
            nodeError(ns, L"The scenario cash flows of a position for the object '%hs' do not fit its description.",
                      o->name);
            return end(kBad);
        }
        if (L > set->relayKeyCapacity) {
            ostrelFree(ns, set->relayKey);
            set->relayKey = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(L)));
            set->relayKeyCapacity = set->relayKey != nullptr ? L : 0;
            if (set->relayKey == nullptr) return end(QOV_S_NOMEM);
        }
        if (L > 0 && QOVReadFromClient(ns->client, set->relayKey, L, g->charMap) != QOV_OK) return end(kBad);
        int32_t* first = set->relayStates;
        int32_t* counts = set->relayStates != nullptr ? set->relayStates + set->maxStates : nullptr;
        if (S > 0 && (first == nullptr || S > set->maxStates)) return end(QOV_S_NOMEM);
        if (S > 0 && (QOVReadFromClient(ns->client, first, 4 * static_cast<int64_t>(S), g->intMap) != QOV_OK ||
                      QOVReadFromClient(ns->client, counts, 4 * static_cast<int64_t>(S), g->intMap) != QOV_OK))
            return end(kBad);
        int32_t n = 0;
        if (ostrelReadInt(g, &n) != QOV_OK) return end(kBad);
        const int32_t vpo = valuesPerObs(o);
        bool fits = n >= 0 && n <= set->obsCapacity;
        if (fits && n > 0 &&
            (QOVReadFromClient(ns->client, set->relayTypes, 4 * static_cast<int64_t>(n), g->intMap) != QOV_OK ||
             QOVReadFromClient(ns->client, set->relayValues, 8 * static_cast<int64_t>(vpo) * n, g->doubleMap) !=
                 QOV_OK))
            return end(kBad);
        /* every state's observations lie inside the block, every value type is one of the object's */
        for (int32_t s = 0; fits && s < S; ++s)
            fits = first[s] >= 0 && counts[s] >= 0 && static_cast<int64_t>(first[s]) + counts[s] <= n;
        for (int32_t i = 0; fits && i < n; ++i)
            fits = set->relayTypes[i] >= -3 && set->relayTypes[i] < o->valueTypeCount;
        if (!fits) {
            nodeError(ns, L"The scenario cash flows of a position for the object '%hs' do not fit its description.",
                      o->name);
            return end(kBad);
        }
        ostrelSendInt(index, dest);
        ostrelSendInt(L, dest);
        ostrel_MPI_Send(set->relayKey, L, t->typeChar, dest, 0, t->commWorld);
        ostrel_MPI_Send(first, S, t->typeInt32, dest, 0, t->commWorld);
        ostrel_MPI_Send(counts, S, t->typeInt32, dest, 0, t->commWorld);
        ostrelSendInt(n, dest);
        if (n > 0) {
            ostrel_MPI_Send(set->relayTypes, n, t->typeInt32, dest, 0, t->commWorld);
            ostrel_MPI_Send(set->relayValues, static_cast<int64_t>(vpo) * n, t->typeDouble, dest, 0, t->commWorld);
        }
    }
}

QovStatus CpnReceiveScenCfPos(CaptainNode* c, int32_t source, int32_t a, int32_t b) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    ScenCfSet* set = scenCfSetOf(ns);
    if (set == nullptr || set->count == 0) return QOV_OK;
    for (int32_t i = 0; i < set->count; ++i) set->objects[i].posFlag = 0;
    QovStatus st = QOV_OK;
    const bool distribute = ns->options.runType == OSTREL_TASK_DISTRIBUTE;
    const bool keepHere = distribute || ((ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 &&
                                         (set->keepAll != 0 || ns->ownRank == a || ns->ownRank == b));
    auto take = [&](void* buf, int64_t count, QovGridHandle type) {
        QovStatus moved = QOV_OK;
        qovrSendRecvBcast(buf, count, type, source, ns->ownRank, t->commWorld, ns->ownRank, &moved);
        if (moved != QOV_OK && st == QOV_OK) st = moved == OSTREL_S_NULLBUF ? kBad : moved;
    };
    for (;;) {
        int32_t index = -1;
        ostrelRecvInt(&index, source);
        if (index < 0) return st;
        if (index >= set->count) return kBad;
        ScenCfObject* o = &set->objects[index];
        ScenCfPosData* d = o->block;
        const int32_t S = o->stateCount;
        int32_t L = 0;
        ostrelRecvInt(&L, source);
        const bool keyFits = L >= 0 && L <= o->keyWidth && o->keyBuffer != nullptr;
        take(keyFits ? o->keyBuffer : nullptr, L, t->typeChar);
        if (keyFits && L < o->keyWidth) memset(o->keyBuffer + L, ' ', static_cast<size_t>(o->keyWidth - L));
        const bool states = d != nullptr && d->firstObs != nullptr;
        take(states ? d->firstObs : nullptr, S, t->typeInt32);
        take(states ? d->stateObs : nullptr, S, t->typeInt32);
        int32_t n = 0;
        ostrelRecvInt(&n, source);
        const bool fits = d != nullptr && n >= 0 && n <= set->obsCapacity && (n == 0 || d->valueTypes != nullptr);
        if (n > 0) {
            take(fits ? d->valueTypes : nullptr, n, t->typeInt32);
            take(fits ? d->values : nullptr, static_cast<int64_t>(valuesPerObs(o)) * n, t->typeDouble);
        }
        if (!keyFits || !states || !fits) {
            if (st == QOV_OK) st = kBad;
            continue;
        }
        d->count = n;
        o->posFlag = 1;
        if (keepHere && o->compressed.handle != nullptr) {
            if (keepKey(ns, o) != QOV_OK) {
                if (st == QOV_OK) st = QOV_S_NOMEM;
                continue;
            }
            int64_t errors = 0;
            if (WriteScenCfPos(o->compressed.handle, o, d, &o->compressedPos, &errors) != QOV_OK && st == QOV_OK)
                st = kWriteFailed;
            ++o->keptKeys;
        }
    }
}

QovStatus CpnForwardScenCfPos(CaptainNode* c, int32_t dest) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const ScenCfSet* set = scenCfSetOf(ns);
    if (set == nullptr || set->count == 0) return QOV_OK;
    for (int32_t i = 0; i < set->count; ++i) {
        const ScenCfObject* o = &set->objects[i];
        if (o->posFlag == 0) continue;
        const ScenCfPosData* d = o->block;
        ostrelSendInt(i, dest);
        ostrelSendInt(o->keyWidth, dest);
        ostrel_MPI_Send(o->keyBuffer, o->keyWidth, t->typeChar, dest, 0, t->commWorld);
        ostrel_MPI_Send(d->firstObs, o->stateCount, t->typeInt32, dest, 0, t->commWorld);
        ostrel_MPI_Send(d->stateObs, o->stateCount, t->typeInt32, dest, 0, t->commWorld);
        ostrelSendInt(d->count, dest);
        if (d->count > 0) {
            ostrel_MPI_Send(d->valueTypes, d->count, t->typeInt32, dest, 0, t->commWorld);
            ostrel_MPI_Send(d->values, static_cast<int64_t>(valuesPerObs(o)) * d->count, t->typeDouble, dest, 0,
                            t->commWorld);
        }
    }
    ostrelSendInt(-1, dest);
    return QOV_OK;
}

/* ================================================ The position lookup */

QovStatus CreateScenCfPosLookup(CaptainNode* c) {
    NodeState* ns = c->node;
    ScenCfSet* set = GetScenCfForReceive(c);
    if (set == nullptr) return QOV_S_NOMEM;
    if (set->count == 0 || set->posLookup != nullptr) return QOV_OK;
    int32_t offset = 0, width = 0;
    if (!instrumentIdVar(ns, &offset, &width)) width = 0;
    QOVHandle* h = Exported_QOVHandle;
    if (set->avl == nullptr && h != nullptr)
        set->avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, errJnl(ns), nullptr));
    if (set->avl == nullptr) return 0x803FC009u;
    set->posLookup = scencfCreateKeyTree(set->avl, L"ScencfPosLookup");
    set->idWidth = width;
    set->posSearch = static_cast<ScencfKeyNode*>(ostrelAlloc(ns, scencfKeyNodeSize(width)));
    if (set->posLookup == nullptr || set->posSearch == nullptr) {
        dropPosLookup(ns, set);
        return QOV_S_NOMEM;
    }
    return QOV_OK;
}

QovStatus ScenCfPosLkupInsert(CaptainNode* c, const uint8_t* row) {
    NodeState* ns = c->node;
    ScenCfSet* set = scenCfSetOf(ns);
    if (set == nullptr || set->count == 0 || set->posLookup == nullptr || row == nullptr) return QOV_OK;
    int32_t offset = 0, width = 0;
    if (!instrumentIdVar(ns, &offset, &width) || width != set->idWidth) return QOV_OK;
    auto* node = static_cast<ScencfKeyNode*>(ostrelAlloc(ns, scencfKeyNodeSize(width)));
    if (node == nullptr) return QOV_S_NOMEM;
    scencfKeyInit(node, SCENCF_KEY_EXACT, nullptr, nullptr, 0);
    node->key.length = width;
    qovtwvUpcase(nullptr, reinterpret_cast<const char*>(row) + offset, scencfKeyText(&node->key), width);
    /* an id met before keeps its first node */
    if (set->avl->insert(set->posLookup, node) != node) ostrelFree(ns, node);
    return QOV_OK;
}

bool ScenCfPosLkupFind(ScenCfSet* set, const char* key, int32_t width) {
    if (set == nullptr || set->posLookup == nullptr || set->posSearch == nullptr || key == nullptr) return false;
    const int32_t n = width < set->idWidth ? width : set->idWidth;
    ScencfKeyNode* probe = set->posSearch;
    scencfKeyInit(probe, SCENCF_KEY_EXACT, nullptr, nullptr, 0);
    probe->key.length = n > 0 ? n : 0;
    if (n > 0) qovtwvUpcase(nullptr, key, scencfKeyText(&probe->key), n);
    return set->avl->find(set->posLookup, probe) != nullptr;
}
