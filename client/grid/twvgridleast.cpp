/*
** Least forms of the grid client routines the procedure front end calls,
** until the grid client modules replace them: the clean-up routines
** (nothing of theirs is ever made in this build), the SCHEMA statement's
** handlers, which refuse it, and the senders of the schemas, which have
** nothing to send.
*/
#include "twvgrid.h"

#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvccstmt.h"
#include "client/front/twvenv.h"
#include "qov/sup.h"

void TwvSchemaStmt(RGRDStr* state, QovpStmtNode*) { twvRefuseNotBuilt(state, "SCHEMA"); }

int32_t TwvStoreSchemaParms(RGRDStr*) {
    twvReportNotBuilt("SCHEMA");
    return 1;
}

/* SCHEMA statements are refused in this build, so there are no foreign keys. */
const NameInfo* TwvFindForeignKey(RGRDStr*, const char*, int32_t) { return nullptr; }

/* The key variables are the cross-class variables alone: no schema gives foreign keys in this build. */
QovStatus TwvSchemaFinalizeKeys(RGRDStr* state) {
    RgrdClassVars& cv = state->classVars;
    const int32_t n = cv.crossVars != nullptr ? cv.crossCount : 0;
    auto* keys = static_cast<NameInfo*>(
        state->procPool->alloc(state->procPool, sizeof(NameInfo) * static_cast<uint64_t>(n > 0 ? n : 1), QOV_ALLOC_ZERO));
    if (keys == nullptr) return static_cast<QovStatus>(0x803FC002u);
    for (int32_t i = 0; i < n; ++i) {
        const TwvCrossClassVar& v = *cv.crossVars[i];
        const int32_t len = v.nameLength > 32 ? 32 : v.nameLength;
        std::memcpy(keys[i].name, v.name, static_cast<size_t>(len));
        keys[i].kind = v.kind == 1 ? 1 : 0;
        keys[i].attr[0] = v.kind == 1 ? 8 : (v.length + 7) / 8 * 8;
    }
    if (cv.keyNameInfo != nullptr) state->procPool->free(state->procPool, cv.keyNameInfo);
    cv.keyNameInfo = keys;
    cv.keyCount = n;
    TwvVerifyHierarchies(state);
    return QOV_OK;
}

int32_t PrepareMitData(RGRDStr* state, const void*) {
    if (state->mitigationData.request.ref != nullptr) twvRefuseNotBuilt(state, "MITDATA");
    return 0;
}

/* No SCHEMA statement is taken in this build: no schema tables, and nothing comes back. */
int32_t TwvSchemaSendInfo(RGRDStr* state) {
    TwvChannelWriter{state->gridChannel}.i32(0);
    return 0;
}

int32_t TwvSchemaSendData(RGRDStr*) { return 0; }

/* No SCHEMAVARS names: the selection count 0. */
int32_t TwvSchemaSendProcVars(RGRDStr* state) {
    TwvChannelWriter{state->gridChannel}.i32(0);
    return 0;
}
