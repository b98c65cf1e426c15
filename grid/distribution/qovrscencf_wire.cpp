/*
** The wire of the scenario cash-flow exchange: one node's side of each read,
** broadcast and receive, the items relayed object by object, and the
** objects' utility files and look-ups. The info and data steps
** (qovrscencf.cpp, qovrscencf_data.cpp) run their streams over it.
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

#include "grid/distribution/qovrscencf_internal.h"

using namespace qovrscencf_internal;

namespace qovrscencf_internal {

void fail(Wire& w, QovStatus s, int32_t stage) {
    if (w.st != QOV_OK) return;
    w.st = s;
    w.stage = stage;
}

QOVJournal* errJnl(const NodeState* ns) { return ns->errJnl != nullptr ? ns->errJnl : ns->taskJnl; }

void* zalloc(Wire& w, uint64_t bytes, int32_t stage) {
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
int32_t wInt(Wire& w, int32_t lo, int32_t hi, const QOVChar* what, int32_t refused, int32_t* raw) {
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

}  // namespace qovrscencf_internal

namespace {

/* The General drops n bytes the client sent for an item it refused. */
void wDrain(Wire& w, int64_t n) {
    if (w.g != nullptr && n > 0) QOVReadFromClient(w.ns->client, nullptr, n, nullptr);
}

}  // namespace

namespace qovrscencf_internal {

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
    return sum == 0 ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

const uint32_t* intMap(const Wire& w) { return w.g != nullptr ? w.g->intMap : nullptr; }
const uint32_t* charMap(const Wire& w) { return w.g != nullptr ? w.g->charMap : nullptr; }
const uint32_t* doubleMap(const Wire& w) { return w.g != nullptr ? w.g->doubleMap : nullptr; }

int32_t valuesPerObs(const ScenCfObject* o) { return o->kind == SCENCF_KIND_VALUEDATA ? 1 : 2; }
int32_t blockStates(const ScenCfObject* o) { return o->stateCount > 0 ? o->stateCount : 1; }

}  // namespace qovrscencf_internal

namespace {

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

}  // namespace

namespace qovrscencf_internal {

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

}  // namespace qovrscencf_internal

namespace {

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

}  // namespace

namespace qovrscencf_internal {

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

}  // namespace qovrscencf_internal

namespace {

/* ------------------------------------------------------------ Step 10 */

/* A STRESS run's kept keys at most: the positions (or counterparties) of the Captain's loaded cubes. */
int32_t stressKeyCapacity(const CaptainNode* c, int32_t keyKind) {
    const CaptainCubes* k = c->cubeInfo;
    int64_t n = 0;
    for (int32_t i = 0; k != nullptr && i < k->cubes; ++i)
        n += keyKind == SCENCF_KEYS_CPTY ? k->data[i].cptyCount : k->data[i].positionCount;
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n < 0 ? 0 : n);
}

}  // namespace

namespace qovrscencf_internal {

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

}  // namespace qovrscencf_internal
