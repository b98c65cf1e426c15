/*
** The cube descriptor store: the one ".rskcdesc" item store a run holds,
** opened for a stored cube or created for a new one (never over an
** existing one), closed with its finished mark or discarded, and its
** VERSION object read back. Called by the task-kind set-up, the task end
** and the results cube; the objects inside are twvcubeobj.cpp's.
*/
#include "twvcube.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "client/front/morvane.h"
#include "qovext.h"
#include "client/front/twvparse.h"
#include "client/front/twvstore.h"
#include "client/front/twvstress.h"
#include "qov/ext/qovioe.h"
#include "qovjnl.h"
#include "qovtwvstat.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"
#include "support/zfolder.h"

namespace {

constexpr TaskKindMask kKindsCreate = (1u << TWV_TASK_PRICE) | (1u << TWV_TASK_DISTRIBUTE) |
                                      (1u << TWV_TASK_LOAD_VALUES);
constexpr int32_t kTextChars = 512;
constexpr int32_t kSimNotFound = 1701;     /* failure simulation: the create fails with status -8 */
constexpr int32_t kSimNoAccess = 1702;     /* ... with "insufficient authorization", also in the directory test */
constexpr int32_t kMsgNotWritten = 236;    /* the descriptor cannot be written (cube, reason) */

/* The cube path and its length as the state holds them. */
const char* cubePath(const RGRDStr* s) { return s->stmtTexts.cubeName != nullptr ? s->stmtTexts.cubeName : ""; }
int32_t cubePathLength(const RGRDStr* s) { return static_cast<int32_t>(std::strlen(cubePath(s))); }

/* Load the item-store extension when it is not loaded; false when it cannot be. */
bool loadExtension(RGRDStr* s) {
    if (s->cubeDescStore.itemExt != nullptr) return true;
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr) return false;
    QOVJournal* j = (s->options.runFlags & 0x8u) != 0 ? nullptr : s->procJournal;
    s->cubeDescStore.itemExt = h->qovExtensionLoad(h, L"qoveitem", 8, j, nullptr);
    return s->cubeDescStore.itemExt != nullptr;
}

void unloadExtension(RGRDStr* s) {
    if (s->cubeDescStore.itemExt == nullptr) return;
    auto* x = reinterpret_cast<QoveitemExt*>(s->cubeDescStore.itemExt);
    x->unload(x);
    s->cubeDescStore.itemExt = nullptr;
}

/* Keep the cube path for the messages: a pool copy of at most TWV_CUBE_PATH_MAX bytes. */
void keepPath(RGRDStr* s) {
    TwvCubeDesc& d = s->cubeDesc;
    const int32_t n = cubePathLength(s);
    if (d.path == nullptr) d.path = static_cast<char*>(twvCubeAlloc(s, TWV_CUBE_PATH_MAX + 1));
    std::memcpy(d.path, cubePath(s), static_cast<size_t>(n));
    d.path[n] = '\0';
    d.pathLength = n;
}

/* The wide path into wide (TWV_CUBE_PATH_MAX + 1 characters); its length, 0 when it cannot be made. */
int32_t widePath(const RGRDStr* s, QOVChar* wide) {
    const int32_t n = cubePathLength(s);
    if (n == 0) return 0;
    return TwvToWide(cubePath(s), n, wide, TWV_CUBE_PATH_MAX);
}

/* Messages 856 and 3000 for a path longer than the state's copy; false then. */
bool pathFits(RGRDStr* s) {
    const int32_t n = cubePathLength(s);
    if (n <= TWV_CUBE_PATH_MAX) return true;
    xpmlog(TWV_MSG_GROUP, 856, "%.*s %d", static_cast<int>(n), cubePath(s), TWV_CUBE_PATH_MAX);
    return false;
}

/* The journal lines of a store that cannot be opened: 850 with the path, 882 with the status's text. */
void journalOpenFailure(RGRDStr* s, const QOVChar* wide, int32_t wideLen, int32_t status) {
    QOVJournal* j = s->procJournal;
    if (j == nullptr) return;
    static const QOVChar kHidden[] = L"<System-specific pathname>";
    const bool hide = (s->options.runFlags & 0x8u) != 0;
    qovlStatusToJnl(j, QOV_LVL_ERROR, TWV_JNL_ITEMSTORE_STATUS,
                    static_cast<int64_t>(hide ? sizeof kHidden / sizeof kHidden[0] - 1 : wideLen),
                    hide ? kHidden : wide, status);
    QOVChar text[kTextChars];
    int64_t len = 0;
    if (qovtwvGetItemStoreErrorString(j, status, text, kTextChars, &len) == QOV_OK ||
        qovtwvGetQovIoeErrorString(j, static_cast<QovStatus>(status), text, kTextChars, &len) == QOV_OK) {
        qovlStatusToJnl(j, QOV_LVL_ERROR, TWV_JNL_OPERATION_TEXT, status, len, text);
    }
}

/* A store that came back with a status is closed at once; the store when it is usable. */
QoveitemStore* openStore(RGRDStr* s, const QOVChar* wide, int32_t wideLen, int32_t mode, int32_t* status) {
    auto* x = reinterpret_cast<QoveitemExt*>(s->cubeDescStore.itemExt);
    *status = 0;
    QoveitemStore* store = x->openStore(x, nullptr, wide, wideLen, mode, status);
    if (store != nullptr && *status != 0) {
        x->closeStore(x, store);
        store = nullptr;
    }
    return store;
}

/* The directory test after a failed create: 882 with its status when the directory is not there. */
void directoryTest(RGRDStr* s) {
    QOVHandle* h = Exported_QOVHandle;
    QOVTranscoder* t = h != nullptr && h->defaultLocale != nullptr ? h->defaultLocale->sessToKernel : nullptr;
    const QovStatus st = s->forcedCodePath == kSimNoAccess
                             ? QOVIOE_S_NO_PRIV
                             : qovtwvDirectoryExistsForFile(nullptr, t, cubePath(s), cubePathLength(s));
    if (st == QOV_OK || s->procJournal == nullptr) return;
    QOVChar text[kTextChars];
    int64_t len = 0;
    if (qovtwvGetQovIoeErrorString(s->procJournal, st, text, kTextChars, &len) != QOV_OK) len = 0;
    qovlStatusToJnl(s->procJournal, QOV_LVL_ERROR, TWV_JNL_OPERATION_TEXT, static_cast<int32_t>(st), len, text);
}

}  // namespace

int32_t TwvCreateCubeDesc(RGRDStr* state) {
    if (!pathFits(state)) return TWV_RC_INVALID;
    keepPath(state);
    QOVChar wide[TWV_CUBE_PATH_MAX + 1];
    const int32_t wideLen = widePath(state, wide);
    if (wideLen <= 0) {
        xpmlog(TWV_MSG_GROUP, 708, "%.*s", static_cast<int>(state->cubeDesc.pathLength), state->cubeDesc.path);
        return TWV_RC_IO;
    }
    char shown[TWV_CUBE_PATH_MAX + 64];
    twvShownCubeName(state, shown, sizeof shown);
    const bool simulated = state->forcedCodePath == kSimNotFound || state->forcedCodePath == kSimNoAccess;
    int32_t status = QOVEITEM_S_NOTFOUND;
    if (!simulated) {
        QoveitemStore* existing = openStore(state, wide, wideLen, QOVEITEM_READ, &status);
        if (existing != nullptr) {
            auto* x = reinterpret_cast<QoveitemExt*>(state->cubeDescStore.itemExt);
            x->closeStore(x, existing);
            xpmlog(TWV_MSG_GROUP, 47, "%s", shown);
            return TWV_RC_IO;
        }
    }
    if (status != QOVEITEM_S_NOTFOUND) {
        xpmlog(TWV_MSG_GROUP, 337, "%.*s %d", static_cast<int>(state->cubeDesc.pathLength), state->cubeDesc.path,
               status);
        journalOpenFailure(state, wide, wideLen, status);
        return TWV_RC_IO;
    }
    QoveitemStore* store = nullptr;
    int reason = 0;
    if (state->forcedCodePath == kSimNotFound) {
        status = QOVEITEM_S_OPENFILE;
    } else if (state->forcedCodePath == kSimNoAccess) {
        status = static_cast<int32_t>(QOVIOE_S_NO_PRIV);
    } else {
        /* the descriptor's folder ('cube' of 'cube/bonds') is made when it is missing */
        char folder[TWV_CUBE_PATH_MAX + 1];
        const int32_t made = zmkfolderof(cubePath(state), cubePathLength(state), folder, sizeof folder);
        if (made != 0) {
            unloadExtension(state);
            xpmlog(TWV_MSG_GROUP, kMsgNotWritten, "%s, as its folder %s cannot be made: %s", shown, folder,
                   std::strerror(made));
            return TWV_RC_IO;
        }
        errno = 0;
        store = openStore(state, wide, wideLen, QOVEITEM_CREATE, &status);
        reason = errno;
    }
    if (store == nullptr && status == QOVEITEM_S_INUSE) {
        /* another run is writing this cube now */
        unloadExtension(state);
        xpmlog(TWV_MSG_GROUP, 47, "%s", shown);
        return TWV_RC_IO;
    }
    if (store == nullptr) {
        unloadExtension(state);
        xpmlog(TWV_MSG_GROUP, 355, "%.*s %d", static_cast<int>(state->cubeDesc.pathLength), state->cubeDesc.path,
               status);
        if (status == QOVEITEM_S_OPENFILE && reason != 0)
            xpmlog(TWV_MSG_GROUP, kMsgNotWritten, "%s %s", shown, std::strerror(reason));
        journalOpenFailure(state, wide, wideLen, status);
        directoryTest(state);
        return TWV_RC_IO;
    }
    if (!simulated) {
        /* the cube is ours now; one that a run finished since the test above is still never overwritten */
        int32_t again = 0;
        QoveitemStore* written = openStore(state, wide, wideLen, QOVEITEM_READ, &again);
        if (written != nullptr) {
            auto* x = reinterpret_cast<QoveitemExt*>(state->cubeDescStore.itemExt);
            x->closeStore(x, written);
            x->discardStore(x, store);
            unloadExtension(state);
            xpmlog(TWV_MSG_GROUP, 47, "%s", shown);
            return TWV_RC_IO;
        }
    }
    state->cubeDescStore.store = store;
    state->cubeDesc.createdHere = 1;
    state->cubeDesc.failed = 0;
    state->cubeDesc.version = TWV_CUBEDESC_VERSION;
    /* the front end sets no output settings of its own in this build: the cube keeps the defaults */
    twvCubeOutputDefaults(&state->cubeDesc.output);
    TwvReadWriteObject(state, TWV_CUBEOBJ_VERSION, TWV_CUBEOBJ_WRITE_FIRST);
    return 0;
}

int32_t twvCubeDescReplace(RGRDStr* state) {
    QOVChar wide[TWV_CUBE_PATH_MAX + 1];
    const int32_t wideLen = state->cubeDesc.path != nullptr ? widePath(state, wide) : 0;
    if (wideLen <= 0 || state->cubeDescStore.itemExt == nullptr) return TWV_RC_IO;
    TwvCloseCubeDesc(state, 0, 0);
    int32_t status = 0;
    QoveitemStore* store = openStore(state, wide, wideLen, QOVEITEM_CREATE, &status);
    if (store == nullptr) {
        xpmlog(TWV_MSG_GROUP, 355, "%.*s %d", static_cast<int>(state->cubeDesc.pathLength), state->cubeDesc.path,
               status);
        journalOpenFailure(state, wide, wideLen, status);
        return TWV_RC_IO;
    }
    state->cubeDescStore.store = store;
    state->cubeDesc.createdHere = 1;
    state->cubeDesc.failed = 0;
    state->cubeDesc.version = TWV_CUBEDESC_VERSION;
    TwvReadWriteObject(state, TWV_CUBEOBJ_VERSION, TWV_CUBEOBJ_WRITE_FIRST);
    return 0;
}

int32_t TwvOpenCubeDesc(RGRDStr* state) {
    const bool create = twvKindIn(state->taskKind, kKindsCreate);
    if (create && state->options.filesPrefixLength == 0) return 0;
    if (state->stmtTexts.cubeName == nullptr) {
        xpmlog(TWV_MSG_GROUP, 133, nullptr);
        return TWV_RC_INVALID;
    }
    if (!loadExtension(state)) return TWV_RC_IO;
    /* a later statement of the step opens its own descriptor: the one an earlier statement opened goes first, one
    ** it was creating unwritten */
    if (state->cubeDescStore.store != nullptr)
        TwvCloseCubeDesc(state, state->cubeDesc.createdHere != 0 ? TWV_CUBEDESC_DISCARD : 0, 0);
    if (create) return TwvCreateCubeDesc(state);
    if (!pathFits(state)) {
        unloadExtension(state);
        return TWV_RC_INVALID;
    }
    keepPath(state);
    QOVChar wide[TWV_CUBE_PATH_MAX + 1];
    const int32_t wideLen = widePath(state, wide);
    if (wideLen <= 0) {
        unloadExtension(state);
        xpmlog(TWV_MSG_GROUP, 708, "%.*s", static_cast<int>(state->cubeDesc.pathLength), state->cubeDesc.path);
        return TWV_RC_RESOURCE;
    }
    int32_t status = 0;
    QoveitemStore* store = openStore(state, wide, wideLen, QOVEITEM_READ, &status);
    if (store != nullptr) {
        state->cubeDescStore.store = store;
        state->cubeDesc.createdHere = 0;
        state->cubeDesc.failed = 0;
        return 0;
    }
    unloadExtension(state);
    char shown[TWV_CUBE_PATH_MAX + 64];
    twvShownCubeName(state, shown, sizeof shown);
    struct Row {
        int32_t status;
        int32_t message;
        int32_t code;
    };
    static constexpr Row kRows[] = {
        {QOVEITEM_S_NOMEM, 402, TWV_RC_RESOURCE},   {QOVEITEM_S_LOCK, 403, TWV_RC_IO},
        {QOVEITEM_S_ITEMLOCKED, 403, TWV_RC_IO},    {QOVEITEM_S_NAMETOOLONG, 404, TWV_RC_IO},
    };
    if (status == QOVEITEM_S_NOTFOUND) {
        const bool clean = state->taskKind == TWV_TASK_CLEAN;
        xpmlog(TWV_MSG_GROUP, clean ? 990 : 401, "%s", shown);
        return clean ? 1 : TWV_RC_IO;
    }
    for (const Row& r : kRows) {
        if (r.status != status) continue;
        xpmlog(TWV_MSG_GROUP, r.message, "%s", shown);
        return r.code;
    }
    /* a store that is there but cannot be read (cut, damaged): the path and the store's own reason as errors */
    journalOpenFailure(state, wide, wideLen, status);
    /* the store's own words for the status, else the system's for a negative error number */
    char reason[kTextChars] = "the item store refused it";
    QOVChar text[kTextChars];
    int64_t len = 0;
    if (state->procJournal != nullptr &&
        qovtwvGetItemStoreErrorString(state->procJournal, status, text, kTextChars, &len) == QOV_OK && len > 0) {
        for (int64_t i = 0; i < len && i < kTextChars - 1; ++i)
            reason[i] = text[i] < 128 ? static_cast<char>(text[i]) : '?';
        reason[len < kTextChars - 1 ? len : kTextChars - 1] = '\0';
    } else if (status < 0 && status > -4096) {
        std::snprintf(reason, sizeof reason, "%s", std::strerror(-status));
    }
    xpmlog(TWV_MSG_GROUP, 2158, "%.*s %d %s", static_cast<int>(state->cubeDesc.pathLength), state->cubeDesc.path,
           status, reason);
    return TWV_RC_IO;
}

int32_t TwvReadVersion(RGRDStr* state) {
    const int32_t rc = TwvReadWriteObject(state, TWV_CUBEOBJ_VERSION, TWV_CUBEOBJ_READ);
    const int32_t v = state->cubeDesc.version;
    if (rc == 0 && v != TWV_CUBEDESC_VERSION) xpmlog(TWV_MSG_GROUP, 13, "%s %d", twvCubeReleaseLabel(v), v);
    return rc;
}

int32_t TwvCommitCubeDesc(RGRDStr* state) {
    auto* store = static_cast<QoveitemStore*>(state->cubeDescStore.store);
    auto* x = twvCubeItemExt(state);
    if (store == nullptr || x == nullptr) return 0;
    if (state->cubeDesc.failed != 0) return TWV_RC_IO;
    twvCubeCloseOpenItems(state);
    if (store->writeMarker == -1) TwvReadWriteObject(state, TWV_CUBEOBJ_VERSION, TWV_CUBEOBJ_WRITE);
    errno = 0;
    const int32_t status = x->closeStore(x, store);
    const int reason = errno;
    state->cubeDescStore.store = nullptr;
    if (status == 0) return 0;
    state->cubeDesc.failed = 1;
    char shown[TWV_CUBE_PATH_MAX + 64];
    twvShownCubeName(state, shown, sizeof shown);
    if (reason != 0) {
        xpmlog(TWV_MSG_GROUP, kMsgNotWritten, "%s %s", shown, std::strerror(reason));
    } else {
        xpmlog(TWV_MSG_GROUP, kMsgNotWritten, "%s status %d", shown, status);
    }
    return TWV_RC_IO;
}

void TwvRemoveRunCubeFiles(RGRDStr* state) {
    const TwvGridClient& g = state->gridClient;
    if (g.cubeMachines == nullptr || g.cubeMachineCount <= 0) return;
    QOVHandle* h = Exported_QOVHandle;
    auto* ioe = h != nullptr
                    ? reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 6, state->procJournal, nullptr))
                    : nullptr;
    if (ioe == nullptr) return;
    for (int32_t m = 0; m < g.cubeMachineCount; ++m) {
        for (const char* name : g.cubeMachines[m].files) {
            const int32_t n = static_cast<int32_t>(strnlen(name, TWV_PATH_BYTES));
            QOVChar wide[TWV_PATH_BYTES + 1];
            const int32_t wideLen = n > 0 ? TwvToWide(name, n, wide, TWV_PATH_BYTES) : 0;
            if (wideLen > 0) ioe->remove(ioe, wide, wideLen);
        }
    }
    h->qovExtensionRelease(h, &ioe->base);
}

void TwvCloseCubeDesc(RGRDStr* state, int32_t mode, int32_t release) {
    auto* store = static_cast<QoveitemStore*>(state->cubeDescStore.store);
    auto* x = twvCubeItemExt(state);
    twvCubeCloseOpenItems(state);
    if (store != nullptr && x != nullptr) {
        if (mode == TWV_CUBEDESC_DISCARD) {
            x->discardStore(x, store);
        } else {
            if (store->writeMarker == -1) TwvReadWriteObject(state, TWV_CUBEOBJ_VERSION, TWV_CUBEOBJ_WRITE);
            if (x->closeStore(x, store) != 0) state->cubeDesc.failed = 1;
        }
    }
    state->cubeDescStore.store = nullptr;
    if (release != 0) unloadExtension(state);
}
