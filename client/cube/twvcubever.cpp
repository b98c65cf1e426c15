/*
** The three small fixed objects of every cube descriptor: VERSION (format
** version, server version, the unfinished and finished marks, cube type),
** NNODES (the cube's node count) and OUTPUT (the run's output settings).
** Called through TwvReadWriteObject.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr int32_t kUnfinished = 128;
constexpr int32_t kFinished = 0;
constexpr int32_t kFirstMarkedVersion = 130;   /* older descriptors hold the version and the cube type only */
constexpr int32_t kSimIncomplete = 1007;       /* failure simulation: the close leaves the descriptor unfinished */
constexpr uint32_t kByPositions = 0x40000u;    /* second flag word: a by-states cube is priced by positions */

}  // namespace

void twvCubeOutputDefaults(TwvOutputSettings* o) { *o = {0.05, 1, 0, 5, 32, 0, 0, 0.5, 0, 0}; }

int32_t twvCubeVersionObject(RGRDStr* state, int32_t mode) {
    TwvCubeDesc& d = state->cubeDesc;
    if ((mode & TWV_CUBEOBJ_WRITE) != 0) {
        TwvCubeItem it = twvCubeItemOpen(state, "Version", 7, TWV_ITEM_WRITE);
        if (it.item == nullptr) {
            if (mode == TWV_CUBEOBJ_WRITE) {
                twvCubeNoteCannotWrite(state, "VERSION");
            } else {
                xpmlog(TWV_MSG_GROUP, 38, "%s %.*s", "VERSION", static_cast<int>(d.pathLength),
                       d.path != nullptr ? d.path : "");
            }
            return 1;
        }
        if (mode == TWV_CUBEOBJ_WRITE_FIRST) {
            it.i32(TWV_CUBEDESC_VERSION);
            it.i32(TWV_SERVER_VERSION);
            it.i32(kUnfinished);
        } else {
            int32_t type = state->cubeKind;
            if (type == 1 && (state->options.modeFlags & kByPositions) != 0) type = 3;
            it.i32(type);
            /* a descriptor any of whose writes failed is never marked finished */
            if (state->forcedCodePath != kSimIncomplete && d.failed == 0) it.i32(kFinished);
        }
        twvCubeItemClose(it);
        return 0;
    }
    TwvCubeItem it = twvCubeItemOpen(state, "Version", 7, TWV_ITEM_READ);
    d.protocol = 0;
    int32_t version = 0;
    int32_t type = 0;
    int32_t mark = 0;
    if (it.item != nullptr) {
        it.getI32(&version);
        if (version >= kFirstMarkedVersion) {
            it.getI32(&d.protocol);
            it.getI32(&mark);
            it.getI32(&type);
            it.getI32(&mark);
        } else {
            it.getI32(&type);
        }
    }
    twvCubeItemClose(it);
    d.version = version;
    d.unfinished = mark;
    state->cubeVersion = version;
    state->cubeKind = type;
    state->gridClient.items.descVersion = version;
    if (d.protocol != 0 && d.protocol != TWV_SERVER_VERSION)
        xpmlog(TWV_MSG_GROUP, 3915, "%s %d", twvCubeReleaseLabel(d.protocol), d.protocol);
    if (mark != 0 && d.createdHere == 0 && state->forcedCodePath != kSimIncomplete) {
        xpmlog(TWV_MSG_GROUP, 3914, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    if (version == 0) {
        xpmlog(TWV_MSG_GROUP, 3920, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    /* every layout from the oldest version read up to this build's is read; others are refused */
    if (version < TWV_CUBEDESC_OLDEST_READ || version > TWV_CUBEDESC_VERSION) {
        xpmlog(TWV_MSG_GROUP, 655, "%s %d", twvCubeReleaseLabel(version), version);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    return 0;
}

int32_t twvCubeNodeCountObject(RGRDStr* state, int32_t mode) {
    TwvCubeItem it = twvCubeKindItem(state, "NNodes", "NNODES", mode, false);
    if (it.item == nullptr) return mode == TWV_CUBEOBJ_WRITE ? 1 : 0;
    if (mode == TWV_CUBEOBJ_WRITE) {
        it.i32(state->nodesInUse);
    } else {
        int32_t n = 0;
        if (it.getI32(&n)) {
            state->cubeDesc.nodeCount = n;
            state->nodesInUse = n;
            state->gridClient.items.storedNodeCount = n;
        }
    }
    twvCubeItemClose(it);
    return 0;
}

int32_t twvCubeOutputObject(RGRDStr* state, int32_t mode) {
    TwvOutputSettings& o = state->cubeDesc.output;
    const bool write = mode == TWV_CUBEOBJ_WRITE;
    TwvCubeItem it = twvCubeKindItem(state, "OutData", "OUTDATA", mode, true);
    if (it.item == nullptr) {
        if (write) return 1;
        twvCubeOutputDefaults(&o);
        return 0;
    }
    if (write) {
        it.f64(o.level1);
        it.i32(o.setting1);
        it.i32(o.setting2);
        it.i32(o.setting3);
        it.i32(o.setting4);
        it.i32(o.setting5);
        it.f64(o.level2);
        it.i32(o.setting6);
        it.i32(0);
    } else {
        int32_t last = 0;
        it.getF64(&o.level1);
        it.getI32(&o.setting1);
        it.getI32(&o.setting2);
        it.getI32(&o.setting3);
        it.getI32(&o.setting4);
        it.getI32(&o.setting5);
        it.getF64(&o.level2);
        it.getI32(&o.setting6);
        it.getI32(&last);
    }
    twvCubeItemClose(it);
    return 0;
}
