/*
** The cube's SCEN_CF block: the scenario cash-flow objects of a set described
** in the cube file (their flags, state index and scenarios), and a set made
** again from the block of a loaded cube. The node, the Captains' receive
** and the persisted query cubes call these.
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

/* ============================================================ The cube's SCEN_CF block */

namespace {

/* What an object's flag word says beside its description: always bit 0. */
constexpr int32_t kCubeDescribed = 1;
// The optional bits add to bit 0: an object with a state index alone gives 1 + 2 = 3, one with
// scenarios alone 5, one with both 7. ScenCfSetFromCube tests the same two bits, so a changed
// value would misread the flags of cubes already written.
constexpr int32_t kCubeStateIndex = 2;
constexpr int32_t kCubeScenarios = 4;

// An object without states is written with one state, so a stateCount of 0 becomes 1.
// ScenCfSetFromCube uses this number as the length of each of the two state arrays of a key block.
int32_t cubeStates(const ScenCfObject* o) { return o->stateCount > 0 ? o->stateCount : 1; }

}  // namespace

// Builds one record per object and hands them over in a single call. The records point into the
// set for value types, horizons, scenario names and kept keys, so the set must stay in place until
// qovrcbfSetScenCfDetails has returned. A failed allocation returns before that call.
QovStatus SetScenCfCubeDetails(NodeState* ns, const ScenCfSet* set, CubeFileContext* cube) {
    const int32_t O = set != nullptr && set->objects != nullptr ? set->count : 0;
    // An empty or missing set still reaches the setter, with a count of 0.
    if (O == 0) return qovrcbfSetScenCfDetails(cube, 0, nullptr);
    auto* out = static_cast<CbfScenCfObject*>(ostrelAlloc(ns, static_cast<uint64_t>(O) * sizeof(CbfScenCfObject)));
    if (out == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < O; ++i) {
        const ScenCfObject* o = &set->objects[i];
        CbfScenCfObject& x = out[i];
        memcpy(x.name, o->name, strnlen(o->name, sizeof x.name));
        x.G = o->kind;
        x.third = o->keyKind;
        x.Y = o->keyWidth > 0 ? o->keyWidth : 0;
        x.F = cubeStates(o);
        x.textCount = o->valueTypes != nullptr ? o->valueTypeCount : 0;
        x.texts = o->valueTypes;
        x.flag = kCubeDescribed | (o->stateIndexFlag != 0 ? kCubeStateIndex : 0) |
                 (o->scenarioFlag != 0 ? kCubeScenarios : 0);
        x.k = o->horizonKind;
        // The kind decides which array is meant: int32 numbers for SCEN_HORIZ_NUMBER, otherwise
        // doubles. The reader derives the element size from the same kind, so x.k and this pointer
        // have to be chosen together.
        const void* horizons = o->horizonKind == SCEN_HORIZ_NUMBER ? static_cast<const void*>(o->intHorizons)
                                                                   : static_cast<const void*>(o->dateHorizons);
        x.n = o->horizonKind != 0 && horizons != nullptr ? o->horizonCount : 0;
        x.array = horizons;
        x.z = o->scenarioWidth > 0 ? o->scenarioWidth : 0;
        // The width test matches the reader, which refuses a block whose scenario names are wider
        // than SCENCF_SCEN_BYTES.
        if (o->scenarios != nullptr && o->scenarioCount > 0 && x.z <= SCENCF_SCEN_BYTES) {
            auto* entries = static_cast<CbfScenCfEntry*>(
                ostrelAlloc(ns, static_cast<uint64_t>(o->scenarioCount) * sizeof(CbfScenCfEntry)));
            if (entries == nullptr) return QOV_S_NOMEM;
            for (int32_t s = 0; s < o->scenarioCount; ++s)
                entries[s] = CbfScenCfEntry{reinterpret_cast<const uint8_t*>(o->scenarios[s].name),
                                            o->scenarios[s].horizonCount, 0};
            x.e = o->scenarioCount;
            x.entries = entries;
        }
        /* the kept keys' blocks: mapped after the data step, else still in the compressed file */
        if (o->keptKeys <= 0 || o->keptKeyStore == nullptr) continue;
        // With mapped blocks each key gets its own record of pointers, in kept-key order. Without
        // them the compressed file's handle is passed instead, and no block is read here.
        if (o->keyBlocks != nullptr) {
            auto* positions = static_cast<CbfScenCfPosition*>(
                ostrelAlloc(ns, static_cast<uint64_t>(o->keptKeys) * sizeof(CbfScenCfPosition)));
            if (positions == nullptr) return QOV_S_NOMEM;
            for (int32_t k = 0; k < o->keptKeys; ++k) {
                const ScenCfPosData& b = o->keyBlocks[k];
                positions[k] = CbfScenCfPosition{
                    b.count, 0, b.firstObs, b.stateObs, b.valueTypes, reinterpret_cast<const uint8_t*>(b.values)};
            }
            x.positions = positions;
        } else if (o->compressed.handle != nullptr) {
            x.positionFile = o->compressed.handle;
        } else {
            continue;
        }
        // The key count and the key store are set only once a source of blocks is known, so an
        // object with neither source is described without keys.
        x.P = o->keptKeys;
        x.trailing = reinterpret_cast<const uint8_t*>(o->keptKeyStore);
    }
    return qovrcbfSetScenCfDetails(cube, O, out);
}

// Leaves *out null for an empty block, which is not an error, and for every failure, because the
// set is handed over only at the end. A caller therefore has to test the pointer as well as the
// status.
QovStatus ScenCfSetFromCube(NodeState* ns, const CbfScenCfRec* rec, ScenCfSet** out) {
    *out = nullptr;
    if (rec == nullptr || rec->O <= 0 || rec->objects == nullptr) return QOV_OK;
    ScenCfSet* set = AllocScenCf(ns);
    auto* objects = static_cast<ScenCfObject*>(ostrelAlloc(ns, static_cast<uint64_t>(rec->O) * sizeof(ScenCfObject)));
    if (set == nullptr || objects == nullptr) return QOV_S_NOMEM;
    set->objects = objects;
    set->count = rec->O;
    for (int32_t i = 0; i < rec->O; ++i) {
        const CbfScenCfObjRec& b = rec->objects[i];
        ScenCfObject* o = &objects[i];
        memcpy(o->name, b.name, sizeof b.name);
        // A kind other than value data is read as cash flow, and a key kind other than
        // counterparty as position. The value kind fixes the number of doubles per observation
        // further down.
        o->kind = b.G == SCENCF_KIND_VALUEDATA ? SCENCF_KIND_VALUEDATA : SCENCF_KIND_CASHFLOW;
        o->keyKind = b.third == SCENCF_KEYS_CPTY ? SCENCF_KEYS_CPTY : SCENCF_KEYS_POSITION;
        o->keyWidth = b.Y;
        /* a cube's blocks are filed by key: the runtime finds them by the position's or counterparty's key */
        o->hasStates = 0;
        o->stateCount = b.F;
        o->stateIndexFlag = (b.flag & kCubeStateIndex) != 0 ? 1 : 0;
        o->scenarioFlag = (b.flag & kCubeScenarios) != 0 ? 1 : 0;
        if (b.textCount > 0 && b.texts != nullptr) {
            o->valueTypes = static_cast<char**>(ostrelAlloc(ns, static_cast<uint64_t>(b.textCount) * sizeof(char*)));
            if (o->valueTypes == nullptr) return QOV_S_NOMEM;
            for (int32_t t = 0; t < b.textCount; ++t) {
                const size_t len = strlen(b.texts[t]);
                o->valueTypes[t] = static_cast<char*>(ostrelAlloc(ns, len + 1));
                if (o->valueTypes[t] == nullptr) return QOV_S_NOMEM;
                memcpy(o->valueTypes[t], b.texts[t], len);
            }
            o->valueTypeCount = b.textCount;
        }
        // An unknown horizon kind becomes 0, which means no horizons, and the array is then not
        // read.
        o->horizonKind = b.k == SCEN_HORIZ_NUMBER || b.k == SCEN_HORIZ_DATE ? b.k : 0;
        if (o->horizonKind != 0 && b.n > 0 && b.array != nullptr) {
            /* the image's arrays are aligned to their element size within the block; a copy keeps them usable anyway */
            const uint64_t bytes = static_cast<uint64_t>(b.n) * (o->horizonKind == SCEN_HORIZ_NUMBER ? 4u : 8u);
            void* h = ostrelAlloc(ns, bytes);
            if (h == nullptr) return QOV_S_NOMEM;
            memcpy(h, b.array, bytes);
            o->horizonCount = b.n;
            // Only one of the two pointers is set, and the scenario slices below follow whichever
            // it is.
            if (o->horizonKind == SCEN_HORIZ_NUMBER) o->intHorizons = static_cast<int32_t*>(h);
            else o->dateHorizons = static_cast<double*>(h);
        }
        if (b.e > 0 && b.entries != nullptr) {
            if (b.z > SCENCF_SCEN_BYTES) return kBad;
            o->scenarios =
                static_cast<ScenCfScenario*>(ostrelAlloc(ns, static_cast<uint64_t>(b.e) * sizeof(ScenCfScenario)));
            if (o->scenarios == nullptr) return QOV_S_NOMEM;
            o->scenarioCount = b.e;
            o->scenarioWidth = b.z;
            /* the scenarios take consecutive slices of the horizons, as received */
            int64_t at = 0;
            // With 5 horizons and scenario counts 2, 0 and 3, the slices start at 0, nowhere and
            // 2, and the running position ends at 5. Counts of 2 and 4 would need 6 horizons and
            // give kBad. The 64-bit position keeps the sum from overflowing.
            for (int32_t s = 0; s < b.e; ++s) {
                ScenCfScenario& x = o->scenarios[s];
                memcpy(x.name, b.entries[s], static_cast<size_t>(b.z));
                x.horizonCount = b.entryCounts[s];
                if (x.horizonCount < 0 || at + x.horizonCount > o->horizonCount) return kBad;
                if (x.horizonCount > 0 && o->intHorizons != nullptr) x.intHorizons = o->intHorizons + at;
                if (x.horizonCount > 0 && o->dateHorizons != nullptr) x.dateHorizons = o->dateHorizons + at;
                at += x.horizonCount;
            }
        }
        // An object without key blocks is complete at this point and stays in the set as a
        // description.
        if (b.P <= 0 || b.positions == nullptr) continue;
        // Cash flows have two doubles per observation (16 bytes) and value data one (8 bytes). Any
        // other size would make the copies below read the wrong length.
        if (b.valueBytes != 8 * (o->kind == SCENCF_KIND_VALUEDATA ? 1 : 2)) return kBad;
        o->keyBlocks = static_cast<ScenCfPosData*>(ostrelAlloc(ns, static_cast<uint64_t>(b.P) * sizeof(ScenCfPosData)));
        o->groups = static_cast<void**>(ostrelAlloc(ns, static_cast<uint64_t>(b.P) * sizeof(void*)));
        if (o->keyBlocks == nullptr || o->groups == nullptr) return QOV_S_NOMEM;
        /* the image need not be aligned: every record's groups are copied, values first, then the int32 */
        const uint64_t vpo = o->kind == SCENCF_KIND_VALUEDATA ? 1 : 2, F = static_cast<uint64_t>(b.F);
        // One buffer serves all keys, so it is sized first. For cash flows with F = 2 and two keys
        // of 3 and 1 observations, values = 6 + 2 = 8 and ints = (4 + 3) + (4 + 1) = 12, which
        // makes 64 + 48 = 112 bytes.
        uint64_t values = 0, ints = 0;
        for (int32_t k = 0; k < b.P; ++k) {
            values += vpo * static_cast<uint64_t>(b.positions[k].c);
            ints += 2 * F + static_cast<uint64_t>(b.positions[k].c);
        }
        auto* vbuf = static_cast<double*>(ostrelAlloc(ns, 8 * values + 4 * ints));
        if (vbuf == nullptr) return QOV_S_NOMEM;
        // The int32 part starts behind the last double. The other order could leave the doubles
        // off an 8-byte boundary when the number of int32 is odd.
        auto* ibuf = reinterpret_cast<int32_t*>(vbuf + values);
        for (int32_t k = 0; k < b.P; ++k) {
            const CbfScenCfPosRec& r = b.positions[k];
            const uint64_t c = static_cast<uint64_t>(r.c);
            ScenCfPosData& d = o->keyBlocks[k];
            d.count = r.c;
            d.firstObs = ibuf;
            d.stateObs = ibuf + F;
            d.valueTypes = ibuf + 2 * F;
            d.values = vbuf;
            if (r.keys != nullptr) memcpy(d.firstObs, r.keys, 4 * F);
            if (r.keys2 != nullptr) memcpy(d.stateObs, r.keys2, 4 * F);
            if (r.keys2 == nullptr && F > 0) d.stateObs[0] = r.c; /* older cubes: every observation in state 0 */
            if (c > 0) {
                memcpy(d.valueTypes, r.ints, 4 * c);
                memcpy(d.values, r.values, 8 * vpo * c);
            }
            // Both cursors move by exactly what the sizing loop counted for this key, so the two
            // loops have to change together.
            ibuf += 2 * F + c;
            vbuf += vpo * c;
            o->groups[k] = &d;
        }
        const uint64_t keyBytes = static_cast<uint64_t>(b.P) * static_cast<uint64_t>(b.Y);
        o->keptKeyStore = static_cast<char*>(ostrelAlloc(ns, keyBytes));
        if (o->keptKeyStore == nullptr) return QOV_S_NOMEM;
        if (keyBytes > 0 && b.trailing != nullptr) memcpy(o->keptKeyStore, b.trailing, keyBytes);
        o->keptKeys = b.P;
        // The store is exactly full, so a later keepKey on this object would first allocate a
        // larger one.
        o->keyCapacity = b.P;
    }
    *out = set;
    return QOV_OK;
}
