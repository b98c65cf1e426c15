/*
** User files on the grid: the "USER_FILES" option checked into the
** procedure's user-files record, the copy of the files to the nodes, their
** removal, and the sync point after results were persisted. Called by the
** procedure statement's handler, the send sequences, the run driver's CLEAN
** and the exit handler. Every exchange reads each journal block and status
** the General sends, whatever failed, so the channel stays in step.
*/
#include "twvuserfiles.h"

#include <cstring>

#include "client/grid/twvgrid.h"
#include "morvane.h"
#include "qov/ext/qovioe.h"
#include "qov/sup.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvstat.h"
#include "twvparse.h"
#include "twvslots.h"

namespace {

constexpr int32_t kGroup = 975;
constexpr int32_t kPathBytes = 512;              /* a local path of a user file, at most */
constexpr int64_t kInt32Max = 2147483647;        /* sizes travel as int32 */
constexpr int32_t kPieceSize = 8096;             /* piece size announced to the nodes */
constexpr int32_t kFailEmpty = 1609;             /* failure points: every file sent as empty, */
constexpr int32_t kFailNoIoe = 1608;             /* the file extension cannot be loaded, */
constexpr int32_t kFailNoOpen = 1607;            /* the file cannot be opened */
constexpr QovStatus TWVS1_USERFILE_FAILSTAT = 0x84BFFB78u; /* path and status of a user file not sent */
constexpr QovStatus kJnlIoeText = 0x84BFFB72u;   /* the file extension's text of the status */
constexpr int32_t kErrorTextChars = 512;

/* Slots of the procedure statement's "USER_FILES" group. */
constexpr int32_t kSlotSrcDir = 130;
constexpr int32_t kSlotSrcNames = 132;
constexpr int32_t kSlotDestDir = 133;
constexpr int32_t kSlotDestNames = 135;
constexpr int32_t kSlotFsType = 136;             /* 1 SHARED, 0 LOCAL or REPLICATED */

TwvUserFiles* record(RGRDStr* state) { return static_cast<TwvUserFiles*>(state->gridSetup.userFiles); }

void setMsg(int32_t* out, int32_t number) {
    if (out != nullptr) *out = number;
}

/* --------------------------------------------------------------- Option */

[[noreturn]] void optionFails(RGRDStr* state, int32_t number, int32_t code, const char* arg = nullptr) {
    if (arg != nullptr) xpmlog(kGroup, number, "%s", arg);
    else xpmlog(kGroup, number, nullptr);
    HandleXexit(state, code, 0);
}

/* A copy of text without leading blanks and tabs and without trailing blanks; 975/2106 and 1016 without memory. */
char* trimmedCopy(RGRDStr* state, const char* text) {
    size_t b = 0, e = std::strlen(text);
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && text[e - 1] == ' ') --e;
    QOVPool* p = state->procPool;
    auto* out = static_cast<char*>(p->alloc(p, e - b + 1, QOV_ALLOC_ZERO));
    if (out == nullptr) optionFails(state, 2106, TWV_RC_RESOURCE);
    std::memcpy(out, text + b, e - b);
    return out;
}

/* The texts of list slot k, each trimmed; *count receives their number. */
char** copyNames(RGRDStr* state, const QovpStmtNode* node, int32_t k, int32_t* count) {
    *count = 0;
    const int32_t n = twvSlotListCount(node, k);
    if (n <= 0) return nullptr;
    QOVPool* p = state->procPool;
    auto** out = static_cast<char**>(p->alloc(p, sizeof(char*) * static_cast<size_t>(n), QOV_ALLOC_ZERO));
    if (out == nullptr) optionFails(state, 2190, TWV_RC_RESOURCE);
    const char* t = static_cast<const char*>(qovp_node_slot(node, k)->ptr);
    for (int32_t i = 0; i < n; ++i) {
        out[i] = trimmedCopy(state, t);
        t += std::strlen(t) + 1;
    }
    *count = n;
    return out;
}

bool endsInSeparator(const char* dir) {
    const size_t n = std::strlen(dir);
    return n > 0 && (dir[n - 1] == '/' || dir[n - 1] == '\\');
}

/*
** A name the nodes can write and later delete inside the destination
** directory only: not empty, no directory separator, no "..", no drive.
*/
bool plainFileName(const char* name) {
    if (name[0] == '\0' || std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr) return false;
    if (std::strstr(name, "..") != nullptr) return false;
    return !(name[0] != '\0' && name[1] == ':');
}

/* The file extension's status of dir (name null) or of dir + name, after the path length check. */
QovStatus probe(QovIoeExt* ioe, const char* dir, const char* name, int64_t* size) {
    QOVHandle* h = Exported_QOVHandle;
    QOVTranscoder* t = h != nullptr && h->defaultLocale != nullptr ? h->defaultLocale->sessToKernel : nullptr;
    if (size != nullptr) return getFileSize(ioe, dir, name, size, t);
    return fileExists(ioe, dir, name, t);
}

bool notFound(QovStatus st) { return st == QOVIOE_S_FILE_NOT_FOUND || st == QOVIOE_S_DIR_NOT_FOUND; }

/* Step 7: the source directory, then each file and its size; a failure ends the run. */
void checkFiles(RGRDStr* state, const TwvUserFiles& u) {
    QOVHandle* h = Exported_QOVHandle;
    ExtensionRec* rec = h != nullptr ? h->qovExtensionLoad(h, L"qovioe", 6, state->procJournal, nullptr) : nullptr;
    auto* ioe = reinterpret_cast<QovIoeExt*>(rec);
    if (ioe == nullptr) optionFails(state, 166, TWV_RC_IO, "qovioe");
    int32_t failed = 0;
    const char* arg = nullptr;
    const QovStatus dir = probe(ioe, u.srcDir, nullptr, nullptr);
    if (dir != QOV_OK) {
        failed = dir == QOVIOE_S_NO_PRIV ? 2195 : 2193;
        arg = u.srcDir;
    }
    const size_t dirLen = std::strlen(u.srcDir);
    for (int32_t pass = 0; pass < 2 && failed == 0; ++pass) {
        for (int32_t i = 0; i < u.srcCount && failed == 0; ++i) {
            const char* name = u.srcNames[i];
            arg = name;
            if (dirLen + std::strlen(name) > static_cast<size_t>(kPathBytes)) {
                failed = 2194;
                break;
            }
            int64_t size = 0;
            const QovStatus st = probe(ioe, u.srcDir, name, pass == 0 ? nullptr : &size);
            if (st != QOV_OK) failed = notFound(st) ? 2192 : 2194;
            else if (pass == 1 && (size < 0 || size > kInt32Max)) failed = 2194;
        }
    }
    h->qovExtensionRelease(h, rec);
    if (failed != 0) optionFails(state, failed, TWV_RC_IO, arg);
}

/* ------------------------------------------------------------- Exchanges */

/* journals [N]: 0 when the block came, else message N (kept for the caller) and non-zero. */
bool journalsFail(RGRDStr* state, int32_t number, int32_t* msg) {
    if (TwvReadJournalsFromGrid(state) == 0) return false;
    xpmlog(kGroup, number, nullptr);
    setMsg(msg, number);
    return true;
}

/* status [N]: false when it is 8806, else message N and true. */
bool statusFails(RGRDStr* state, int32_t number, int32_t* msg) {
    if (TwvReadGridStatus(state) == TWV_WORD_OK) return false;
    xpmlog(kGroup, number, nullptr);
    setMsg(msg, number);
    return true;
}

/* The journal lines of a user file that could not be sent: its path and status, and the extension's text. */
void journalNotSent(RGRDStr* state, const char* path, QovStatus st) {
    QOVJournal* j = state->procJournal;
    if (j == nullptr) return;
    qovlStatusToJnl(j, QOV_LVL_ERROR, TWVS1_USERFILE_FAILSTAT, static_cast<int32_t>(std::strlen(path)), path, st);
    QOVChar text[kErrorTextChars];
    int64_t len = 0;
    if (qovtwvGetQovIoeErrorString(j, st, text, kErrorTextChars, &len) == QOV_OK)
        qovlStatusToJnl(j, QOV_LVL_ERROR, kJnlIoeText, st, static_cast<int32_t>(len), text);
}

/*
** One file: int32 0 for an empty path, else its size and bytes; -1 when it
** cannot be sent. true when the file went as it is.
*/
bool sendOneFile(RGRDStr* state, const TwvUserFiles& u, int32_t i) {
    char path[kPathBytes + 1];
    const size_t dirLen = std::strlen(u.srcDir), nameLen = std::strlen(u.srcNames[i]);
    const TwvChannelWriter w{state->gridChannel};
    if (dirLen + nameLen > static_cast<size_t>(kPathBytes)) {
        w.i32(-1);
        return false;
    }
    std::memcpy(path, u.srcDir, dirLen);
    std::memcpy(path + dirLen, u.srcNames[i], nameLen);
    path[dirLen + nameLen] = '\0';
    const int32_t point = state->forcedCodePath;
    if (point == kFailEmpty || path[0] == '\0') {
        w.i32(0);
        return true;
    }
    if (point == kFailNoIoe || point == kFailNoOpen) {
        w.i32(-1);
        journalNotSent(state, path, point == kFailNoIoe ? TWV_S_FAILED : QOVIOE_S_FILE_NOT_FOUND);
        return false;
    }
    const QovStatus st = TwvSendFile(state, path);
    if (st == QOV_OK) return true;
    if (st == TWV_S_FAILED) {
        const QovStatus why = probe(nullptr, path, nullptr, nullptr);
        journalNotSent(state, path, why != QOV_OK ? why : st);
    }
    return false;
}

/* Copy steps 2 to 8, after the list went; 0, 1 (return at once) or -1 (go to step 9 failed). */
int32_t copyExchange(RGRDStr* state, TwvUserFiles& u, int32_t* msg) {
    if (journalsFail(state, 3083, msg) || statusFails(state, 3084, msg)) return -1;
    int32_t fsType = 0, existed = 0;
    QovGridChannel* ch = state->gridChannel;
    if (ch->read(ch, &fsType, 4, intmap) != QOV_OK || ch->read(ch, &existed, 4, intmap) != QOV_OK) return -1;
    if (journalsFail(state, 3085, msg) || statusFails(state, 3086, msg)) return -1;
    u.gridAnswer = (existed != 0 ? TWV_UF_DIR_EXISTED : 0) | (fsType == 2 ? TWV_UF_SHARED_FS : 0);
    if (journalsFail(state, 3087, msg) || statusFails(state, 3088, msg)) return -1;
    static constexpr int32_t kReturnAtOnce[3][2] = {{3074, 3075}, {3072, 3073}, {3076, 3077}};
    for (const auto& pair : kReturnAtOnce) {
        if (journalsFail(state, pair[0], msg)) return 1;
        if (statusFails(state, pair[1], msg)) return -1;
    }
    TwvChannelWriter{ch}.i32(kPieceSize);
    if (journalsFail(state, 3070, msg) || statusFails(state, 3071, msg)) return -1;
    int32_t result = 0;
    for (int32_t i = 0; i < u.srcCount; ++i) {
        bool ok = sendOneFile(state, u, i);
        if (journalsFail(state, 3078, msg)) {
            result = 1;
            ok = false;
        } else if (statusFails(state, 3079, msg)) {
            ok = false;
        }
        if (ok) continue;
        if (result == 0) result = -1;
        journalsFail(state, 3080, msg);
        statusFails(state, 3081, msg);
        break;
    }
    if (journalsFail(state, 3095, msg)) return 1;
    if (statusFails(state, 3096, msg) && result == 0) result = -1;
    return result;
}

}  // namespace

/* ================================================================ Option */

void TwvParseUserFilesArg(RGRDStr* state, QovpStmtNode* node) {
    const char* srcDir = twvSlotText(node, kSlotSrcDir);
    if (srcDir == nullptr) return;
    int32_t allowed = 1;
    if (xoptbgt("TWVUSERFILES", -1, &allowed) != QOV_OK) allowed = 1;
    if (!ActuallyUsingGrid(state)) {
        xpmlog(kGroup, 3097, nullptr);
        return;
    }
    if (allowed == 0) optionFails(state, 3082, TWV_RC_IO);
    if (record(state) != nullptr) {
        xpmlog(kGroup, 3093, nullptr);
        state->procPool->free(state->procPool, record(state));
        state->gridSetup.userFiles = nullptr;
    }
    auto* u = static_cast<TwvUserFiles*>(state->procPool->alloc(state->procPool, sizeof(TwvUserFiles), QOV_ALLOC_ZERO));
    if (u == nullptr) optionFails(state, 2106, TWV_RC_RESOURCE);
    state->gridSetup.userFiles = u;
    u->srcDir = trimmedCopy(state, srcDir);
    u->srcNames = copyNames(state, node, kSlotSrcNames, &u->srcCount);
    const char* destDir = twvSlotText(node, kSlotDestDir);
    u->destDir = trimmedCopy(state, destDir != nullptr ? destDir : "");
    u->destNames = copyNames(state, node, kSlotDestNames, &u->destCount);
    if (u->destCount != 0 && u->destCount != u->srcCount) {
        xpmlog(kGroup, 2196, "%d %d", u->destCount, u->srcCount);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    if (twvSlotGiven(node, kSlotFsType)) {
        u->destSwitches = TWV_UF_TYPE_GIVEN;
        if (twvSlotInt(node, kSlotFsType, 0) == 1) u->destSwitches |= TWV_UF_SHARED;
    }
    if (u->srcDir[0] == '\0') optionFails(state, 2187, TWV_RC_IO);
    if (!endsInSeparator(u->srcDir)) optionFails(state, 2185, TWV_RC_IO, u->srcDir);
    for (int32_t i = 0; i < u->srcCount; ++i)
        if (!plainFileName(u->srcNames[i])) optionFails(state, 2188, TWV_RC_IO, u->srcNames[i]);
    if (u->destDir[0] == '\0') optionFails(state, 2189, TWV_RC_IO);
    if (!endsInSeparator(u->destDir)) optionFails(state, 2186, TWV_RC_IO, u->destDir);
    for (int32_t i = 0; i < u->destCount; ++i)
        if (!plainFileName(u->destNames[i])) optionFails(state, 2198, TWV_RC_IO, u->destNames[i]);
    checkFiles(state, *u);
}

/* ============================================================= Exchanges */

int32_t sendUserFileListToGrid(RGRDStr* state, int32_t removal, int32_t mode, int32_t* count, int32_t* msg) {
    const TwvUserFiles* u = record(state);
    const int32_t kind = state->taskKind;
    bool send = u != nullptr && u->srcCount + u->destCount > 0;
    if (send && kind != TWV_TASK_CLEAN) {
        if (removal == 0) send = (u->stateBits & TWV_UF_READ_BACK) == 0;
        else send = (kind == TWV_TASK_PRICE || kind == TWV_TASK_STRESS) &&
                    (u->stateBits & (TWV_UF_PERSISTED | TWV_UF_READ_BACK)) == 0;
    }
    const int32_t n = !send ? 0 : u->destCount > 0 ? u->destCount : u->srcCount;
    if (count != nullptr) *count = n;
    const TwvChannelWriter w{state->gridChannel};
    w.i32(n);
    if (n == 0) return 0;
    char** names = u->destCount > 0 ? u->destNames : u->srcNames;
    for (int32_t i = 0; i < n; ++i) {
        const auto len = static_cast<int32_t>(std::strlen(names[i]));
        w.i32(len);
        w.bytes(names[i], len);
    }
    const auto dirLen = static_cast<int32_t>(std::strlen(u->destDir));
    w.i32(dirLen);
    w.bytes(u->destDir, dirLen);
    w.i32(mode);
    bool failed = journalsFail(state, 3065, msg);
    failed = statusFails(state, 3066, msg) || failed;
    failed = journalsFail(state, 3067, msg) || failed;
    failed = statusFails(state, 3068, msg) || failed;
    return failed ? static_cast<int32_t>(TWV_S_FAILED) : 0;
}

int32_t TwvSendUserFilesToGrid(RGRDStr* state, int32_t* msg) {
    TwvUserFiles* u = record(state);
    int32_t mode = 0;
    if (u != nullptr && (u->destSwitches & TWV_UF_TYPE_GIVEN) != 0) mode = (u->destSwitches & TWV_UF_SHARED) ? 2 : 1;
    int32_t count = 0;
    int32_t result = sendUserFileListToGrid(state, 0, mode, &count, msg) != 0 ? -1 : 0;
    if (result == 0 && count > 0) result = copyExchange(state, *u, msg);
    if (result == 1) return 1;
    if (journalsFail(state, 2199, msg)) return 1;
    if (statusFails(state, 3064, msg)) result = -1;
    return result == 0 ? 0 : static_cast<int32_t>(TWV_S_FAILED);
}

int32_t TwvRemoveUserFilesFromGrid(RGRDStr* state, int32_t* msg) {
    const TwvUserFiles* u = record(state);
    const int32_t mode = u != nullptr && (u->gridAnswer & TWV_UF_SHARED_FS) != 0 ? 2 : 1;
    const int32_t listed = sendUserFileListToGrid(state, 1, mode, nullptr, msg);
    if (TwvReadJournalsFromGrid(state) != 0) {
        if ((u != nullptr && u->srcCount + u->destCount > 0) || state->debugFlag) xpmlog(kGroup, 3072, nullptr);
        setMsg(msg, 3072);
        return 1;
    }
    bool failed = statusFails(state, 3073, msg);
    if (listed != 0) return listed;
    TwvChannelWriter{state->gridChannel}.i32(u != nullptr && (u->gridAnswer & TWV_UF_DIR_EXISTED) != 0 ? 1 : 0);
    if (journalsFail(state, 3089, msg)) return 1;
    failed = statusFails(state, 3090, msg) || failed;
    return failed ? static_cast<int32_t>(TWV_S_FAILED) : 0;
}

int32_t TwvPersistResultsSyncPoint(RGRDStr* state, int32_t noJournal, int32_t refused, int32_t* msg) {
    if (journalsFail(state, noJournal, msg)) return static_cast<int32_t>(TWV_S_FAILED);
    if (statusFails(state, refused, msg)) return static_cast<int32_t>(TWV_S_FAILED);
    return 0;
}
