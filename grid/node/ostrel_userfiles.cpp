/*
** User files on the grid nodes: the list exchange of steps 8 and 9, the
** copy of step 8 (control files, the agreed mode, the destination folder,
** the files relayed piece by piece, the shared-mode verification) and the
** removal of step 9. Every phase ends at a sync point that every node
** takes, so a failure on one node stops them all at the same place.
*/
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "grid/node/ostrel_internal.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvstat.h"
#include "qovtwvutil.h"

using namespace ostrelnode;

namespace {

constexpr int32_t kPathBytes = 512;      /* a user file's path on a Captain, without its NUL */
constexpr int32_t kVerifyPasses = 60;    /* passes of the shared-mode verification */
constexpr int32_t kVerifyThreshold = 12; /* passes before a pass is reported */
constexpr int32_t kVerifyWaitMs = 5000;  /* wait after each pass */

constexpr int32_t kNoMemListGeneral = 884;
constexpr int32_t kNoMemListCaptain = 883;
constexpr int32_t kNoMemHandles = 885;
constexpr int32_t kNoMemBufferCaptain = 886;
constexpr int32_t kNoMemBufferGeneral = 887;
constexpr int32_t kCannotProbe = 889;
constexpr int32_t kWriteFailed = 890;
constexpr int32_t kReplicatedTest = 891;
constexpr int32_t kSharedTest = 892;
constexpr int32_t kFolderTest = 893;
constexpr int32_t TWVS1_USERFILE_NOCTRLFIL = 894;
constexpr int32_t kSharedFound = 895;
constexpr int32_t kReplicatedFound = 896;
constexpr int32_t kVerifyTimeout = 956;
constexpr int32_t kVerifyFailure = 957;
constexpr int32_t kVerifySuccess = 958;

/* The list of one step as every node holds it. */
struct UserFileList {
    int32_t count = 0;
    char** names = nullptr; /* count NUL-terminated names */
    char* dest = nullptr;   /* the destination text, null when absent */
    int32_t mode = 0;       /* 0 undecided, 1 replicated, 2 shared */
};

void freeList(NodeState* ns, UserFileList* u) {
    if (u->names != nullptr)
        for (int32_t i = 0; i < u->count; ++i) ostrelFree(ns, u->names[i]);
    ostrelFree(ns, u->names);
    ostrelFree(ns, u->dest);
    *u = UserFileList{};
}

void note(NodeState* ns, int32_t level, int32_t number) {
    if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, level, ostrelMsg(number));
}

/*
** A name the Captains may write and delete inside the destination only:
** not empty, not ".", no '/', no "..", no control byte (NUL included).
*/
bool plainName(const char* name, int32_t len) {
    if (len <= 0 || (len == 1 && name[0] == '.')) return false;
    for (int32_t i = 0; i < len; ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x20 || b == 0x7F || b == '/') return false;
        if (b == '.' && i + 1 < len && name[i + 1] == '.') return false;
    }
    return true;
}

/*
** The names of a list the nodes refuse: one that is not a plain name, or
** whose path (the destination followed by the name) does not fit 512
** bytes. Each is journaled; 0x803FC009 when there is one.
*/
QovStatus refuseNames(NodeState* ns, const UserFileList& u, const int32_t* lengths) {
    const size_t destLen = u.dest != nullptr ? std::strlen(u.dest) : 0;
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < u.count; ++i) {
        if (u.names == nullptr || u.names[i] == nullptr) continue;
        const int32_t len = lengths != nullptr ? lengths[i] : static_cast<int32_t>(std::strlen(u.names[i]));
        const int32_t shown = static_cast<int32_t>(strnlen(u.names[i], 64));
        if (!plainName(u.names[i], len)) {
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                             L"The user file name '%.*hs' is refused: a user file name may not hold a '/', '..', "
                             L"a control character or a NUL byte.",
                             0, shown, u.names[i]);
            st = QOV_S_BADARG;
        } else if (destLen + static_cast<size_t>(len) > static_cast<size_t>(kPathBytes)) {
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                             L"The user file '%.*hs' is refused: its path in the destination is longer than %d bytes.",
                             0, shown, u.names[i], kPathBytes);
            st = QOV_S_BADARG;
        }
    }
    return st;
}

/* ------------------------------------------------------------ Sync points */

/* Where the General stands in a step: a journal relay that failed makes the step fail at its end. */
struct GenStep {
    GeneralNode* g;
    bool journalsFailed = false;
    bool stopped = false; /* a sync reported a failure */
};

/*
** The General's sync: the verdict with its own status, the journals (the
** Captains' too after a failure or with gather), then the status word.
** True when the sync reported no failure.
*/
bool genSync(GenStep& s, QovStatus own, bool gather) {
    NodeState* ns = s.g->node;
    const QovStatus st = genSyncPoint(s.g, own);
    if (journalsToClient(s.g, st == QOV_OK && !gather ? 1 : 0) != QOV_OK) s.journalsFailed = true;
    ostrelWriteInt(ns, st == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    if (st != QOV_OK) s.stopped = true;
    return st == QOV_OK;
}

QovStatus genResult(const GenStep& s) {
    if (s.stopped) return TWVS1_CONTROLLED_STOP;
    return s.journalsFailed ? QOV_S_BADARG : QOV_OK;
}

/* The Captain's mirror: its status to the verdict, its journals when the General gathers them. */
bool capSync(CaptainNode* c, QovStatus own, bool gather, bool* stopped) {
    const QovStatus st = capSyncPoint(own);
    if (st != QOV_OK || gather) journalToGeneral(c, JNL_NODE);
    if (st != QOV_OK) *stopped = true;
    return st == QOV_OK;
}

/* ------------------------------------------------------- Forwarded values */

/*
** The Captain that writes when not every one does: the lowest active one
** as the Captains know it (a CLEAN run leaves the General a map without
** any), else Captain 0. Every node takes part, every node learns the same.
*/
void agreeWriter(NodeState* ns) {
    const bool first = !ns->isGeneral && ns->ownRank == ns->firstActive;
    const int32_t top = ostrelAllNodesMax(ns->ownRank, first ? ns->ownRank + 1 : 0);
    ns->userFileWriter = top > 0 ? top - 1 : ns->captains > 0 ? 0 : -1;
}

int32_t firstWriter(const NodeState* ns) { return ns->userFileWriter; }

/* Whether this Captain writes: every Captain in mode 1, else the first active one. */
bool isWriter(const NodeState* ns, int32_t mode) { return mode == 1 || ns->ownRank == firstWriter(ns); }

/* Bytes from the General to the writers: a broadcast in mode 1, else to the first active Captain. */
QovStatus forwardBytes(NodeState* ns, int32_t mode, void* buf, int64_t n) {
    GridFunctionSlots* t = ostrelTable();
    if (mode == 1) return ostrel_MPI_Bcast(buf, n, t->typeChar, ns->generalRank, t->commWorld);
    const int32_t dest = firstWriter(ns);
    return dest < 0 ? QOV_OK : ostrel_MPI_Send(buf, n, t->typeChar, dest, 0, t->commWorld);
}

QovStatus forwardInt(NodeState* ns, int32_t mode, int32_t* v) {
    if (mode == 1) return ostrelBcastInt(v, ns->generalRank);
    const int32_t dest = firstWriter(ns);
    return dest < 0 ? QOV_OK : ostrelSendInt(*v, dest);
}

/* A writer's side of the same. */
QovStatus takeBytes(NodeState* ns, int32_t mode, void* buf, int64_t n) {
    GridFunctionSlots* t = ostrelTable();
    if (mode == 1) return ostrel_MPI_Bcast(buf, n, t->typeChar, ns->generalRank, t->commWorld);
    return ostrel_MPI_Recv(buf, n, t->typeChar, ns->generalRank, 0, t->commWorld, nullptr);
}

QovStatus takeInt(NodeState* ns, int32_t mode, int32_t* v) {
    if (mode == 1) return ostrelBcastInt(v, ns->generalRank);
    return ostrelRecvInt(v, ns->generalRank);
}

/* ----------------------------------------------------------- Paths */

QovIoeExt* ioeOf(NodeState* ns) {
    if (ns->ioe == nullptr) {
        QOVHandle* h = Exported_QOVHandle;
        if (h != nullptr)
            ns->ioe = reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 6, ns->errJnl, nullptr));
    }
    return ns->ioe;
}

/* A narrow path as the file extension's wide text (kPathBytes + 1 characters); its length, 0 when it cannot be had. */
int32_t widePath(NodeState* ns, const char* path, QOVChar* wide) {
    if (ns->toWide == nullptr) return 0;
    int32_t cap = kPathBytes + 1;
    QOVChar* out = wide;
    const int32_t n = qovtwvToQOVChar(ns->toWide, nullptr, path, static_cast<int32_t>(std::strlen(path)), &out, &cap);
    if (n <= 0 || n > kPathBytes) return 0;
    wide[n] = 0;
    return n;
}

/* User file i: the destination followed by its name (the list was checked to fit). */
void filePath(const UserFileList& u, int32_t i, char* out) {
    const char* dest = u.dest != nullptr ? u.dest : "";
    const size_t d = std::strlen(dest), n = std::strlen(u.names[i]);
    std::memcpy(out, dest, d);
    std::memcpy(out + d, u.names[i], n);
    out[d + n] = '\0';
}

/* The destination folder: the destination with one trailing '/' removed. */
void folderPath(const UserFileList& u, char* out) {
    const char* dest = u.dest != nullptr ? u.dest : "";
    size_t d = std::strlen(dest);
    if (d > 0 && dest[d - 1] == '/') --d;
    std::memcpy(out, dest, d);
    out[d] = '\0';
}

bool notFound(QovStatus st) { return st == QOVIOE_S_FILE_NOT_FOUND || st == QOVIOE_S_DIR_NOT_FOUND; }

/* The reason of a failed file operation on path to the task journal. */
void logPath(NodeState* ns, QovStatus st, const char* path, uint8_t isDir) {
    char host[256] = {};
    ostrelTable()->hostName(host, sizeof host);
    QOVChar wide[kPathBytes + 1];
    const int32_t n = widePath(ns, path, wide);
    logCheckIOErr(host, &ns->options, ns->taskJnl, QOV_LVL_ERROR, st, n, wide, isDir);
}

/* Whether a path exists: 0, a not-found status, or the test's failure. */
QovStatus pathExists(NodeState* ns, const char* path) { return fileExists(ioeOf(ns), path, nullptr, ns->toWide); }

/* Delete every listed file that exists; the first failure, journaled, ends the loop. */
QovStatus deleteListed(NodeState* ns, const UserFileList& u) {
    QovIoeExt* x = ioeOf(ns);
    if (x == nullptr) return QOV_S_BADARG;
    for (int32_t i = 0; i < u.count; ++i) {
        char path[kPathBytes + 1];
        filePath(u, i, path);
        QovStatus st = pathExists(ns, path);
        if (notFound(st)) continue;
        QOVChar wide[kPathBytes + 1];
        const int32_t n = widePath(ns, path, wide);
        if (st == QOV_OK) st = n > 0 ? x->remove(x, wide, n) : QOV_S_BADARG;
        if (st != QOV_OK && !notFound(st)) { /* gone meanwhile: another Captain of a shared folder */
            logPath(ns, st, path, 0);
            return st;
        }
    }
    return QOV_OK;
}

/* ------------------------------------------------------- The list exchange */

/* A text of len bytes from the client into a zero-filled block of the pool; drained when there is no room. */
char* readText(GeneralNode* g, int32_t len, QovStatus* st) {
    NodeState* ns = g->node;
    char* text = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(len) + 1));
    const QovStatus rd = QOVReadFromClient(ns->client, text, len, nullptr);
    if (text == nullptr && *st == QOV_OK) {
        note(ns, QOV_LVL_ERROR, kNoMemListGeneral);
        *st = QOV_S_NOMEM;
    } else if (text != nullptr && rd != QOV_OK && *st == QOV_OK) {
        *st = rd;
    }
    return text;
}

/* A text broadcast from the General into a zero-filled block; taken whole also without room. */
char* takeText(NodeState* ns, int32_t len, QovStatus* st) {
    GridFunctionSlots* t = ostrelTable();
    char* text = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(len) + 1));
    if (text == nullptr && *st == QOV_OK) {
        note(ns, QOV_LVL_ERROR, kNoMemListCaptain);
        *st = QOV_S_NOMEM;
    }
    QovStatus moved = QOV_OK;
    qovrSendRecvBcast(text, len, t->typeChar, ns->generalRank, -1, t->commWorld, ns->ownRank, &moved);
    if (text != nullptr && moved != QOV_OK && *st == QOV_OK) *st = moved;
    return text;
}

/* Name i of the list and its length, or the text freed when the list has no name table. */
void keepName(NodeState* ns, UserFileList* u, int32_t* lengths, int32_t i, char* text, int32_t len) {
    if (u->names == nullptr) {
        ostrelFree(ns, text);
        return;
    }
    u->names[i] = text;
    lengths[i] = len;
}

/* The texts of a list from the client (step 2 of the exchange): every one read, whatever fails. */
QovStatus readList(GeneralNode* g, UserFileList* u, int32_t* lengths) {
    NodeState* ns = g->node;
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < u->count; ++i) {
        int32_t len = 0;
        const QovStatus rd = ostrelReadInt(g, &len);
        if (rd != QOV_OK) return rd;
        if (len < 0) return QOV_S_BADARG;
        char* text = readText(g, len, &st);
        keepName(ns, u, lengths, i, text, len);
    }
    int32_t len = 0;
    QovStatus rd = ostrelReadInt(g, &len);
    if (rd == QOV_OK && len >= 1) u->dest = readText(g, len, &st);
    if (rd == QOV_OK) rd = ostrelReadInt(g, &u->mode);
    return rd != QOV_OK ? rd : st;
}

/* Broadcast the list to the Captains (step 4). */
QovStatus bcastList(NodeState* ns, UserFileList* u) {
    GridFunctionSlots* t = ostrelTable();
    QovStatus st = QOV_OK;
    auto text = [&](char* s) {
        int32_t len = s != nullptr ? static_cast<int32_t>(std::strlen(s)) : 0;
        QovStatus b = ostrelBcastInt(&len, ns->generalRank);
        if (b == QOV_OK && len > 0) b = ostrel_MPI_Bcast(s, len, t->typeChar, ns->generalRank, t->commWorld);
        if (b != QOV_OK && st == QOV_OK) st = b;
    };
    for (int32_t i = 0; i < u->count; ++i) text(u->names[i]);
    text(u->dest);
    const QovStatus b = ostrelBcastInt(&u->mode, ns->generalRank);
    return st != QOV_OK ? st : b;
}

/* The list as a Captain takes it (step 4). */
QovStatus takeList(NodeState* ns, UserFileList* u, int32_t* lengths) {
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < u->count; ++i) {
        int32_t len = 0;
        ostrelBcastInt(&len, ns->generalRank);
        char* text = takeText(ns, len, &st);
        keepName(ns, u, lengths, i, text, len);
    }
    int32_t len = 0;
    ostrelBcastInt(&len, ns->generalRank);
    if (len > 0) u->dest = takeText(ns, len, &st);
    ostrelBcastInt(&u->mode, ns->generalRank);
    return st;
}

/* The outputs of the exchange; what is not handed out is freed. */
void handOut(NodeState* ns, UserFileList* u, int32_t* count, char*** names, char** dest, int32_t* mode) {
    if (count != nullptr) *count = u->count;
    if (mode != nullptr) *mode = u->mode;
    if (names != nullptr) {
        *names = u->names;
        u->names = nullptr;
    }
    if (dest != nullptr) {
        *dest = u->dest;
        u->dest = nullptr;
    }
    freeList(ns, u);
}

void clearOutputs(int32_t* count, char*** names, char** dest, int32_t* mode) {
    if (count != nullptr) *count = 0;
    if (names != nullptr) *names = nullptr;
    if (dest != nullptr) *dest = nullptr;
    if (mode != nullptr) *mode = 0;
}

/* The exchange on the General; the step's state records the syncs. */
QovStatus genList(GenStep& s, UserFileList* u) {
    NodeState* ns = s.g->node;
    int32_t n = 0;
    QovStatus st = genStepCount(s.g, &n);
    if (st != QOV_OK || n == 0) return st;
    u->count = n;
    u->names = static_cast<char**>(ostrelAlloc(ns, sizeof(char*) * static_cast<uint64_t>(n)));
    int32_t* lengths = static_cast<int32_t*>(ostrelAlloc(ns, sizeof(int32_t) * static_cast<uint64_t>(n)));
    if (lengths == nullptr) {
        ostrelFree(ns, u->names);
        u->names = nullptr;
    }
    st = u->names == nullptr ? QOV_S_NOMEM : QOV_OK;
    if (st != QOV_OK) note(ns, QOV_LVL_ERROR, kNoMemListGeneral);
    const QovStatus rd = readList(s.g, u, lengths);
    if (st == QOV_OK) st = rd;
    if (st == QOV_OK) st = refuseNames(ns, *u, lengths);
    ostrelFree(ns, lengths);
    QovStatus sent = QOV_OK;
    if (genSync(s, st, false)) sent = bcastList(ns, u);
    genSync(s, sent, true);
    return s.stopped ? TWVS1_CONTROLLED_STOP : QOV_OK;
}

QovStatus cpnList(CaptainNode* c, UserFileList* u, bool* stopped) {
    NodeState* ns = c->node;
    int32_t n = 0;
    QovStatus st = cpnStepCount(&n);
    if (st != QOV_OK || n == 0) return st;
    u->count = n;
    QovStatus own = QOV_OK;
    if (capSync(c, QOV_OK, false, stopped)) {
        u->names = static_cast<char**>(ostrelAlloc(ns, sizeof(char*) * static_cast<uint64_t>(n)));
        int32_t* lengths = static_cast<int32_t*>(ostrelAlloc(ns, sizeof(int32_t) * static_cast<uint64_t>(n)));
        if (lengths == nullptr) {
            ostrelFree(ns, u->names);
            u->names = nullptr;
        }
        if (u->names == nullptr) {
            note(ns, QOV_LVL_ERROR, kNoMemListCaptain);
            own = QOV_S_NOMEM;
        }
        const QovStatus took = takeList(ns, u, lengths);
        if (own == QOV_OK) own = took;
        if (own == QOV_OK) own = refuseNames(ns, *u, lengths);
        ostrelFree(ns, lengths);
    }
    capSync(c, own, true, stopped);
    return *stopped ? TWVS1_CONTROLLED_STOP : QOV_OK;
}

QovStatus removeFolder(NodeState* ns, const UserFileList& u, int32_t keep);

/* ------------------------------------------------------------ Step 8, a Captain */

/* A Captain's part of one step 8. */
struct CopyWork {
    CaptainNode* c;
    NodeState* ns;
    UserFileList list;
    int32_t mode = 0;      /* the agreed mode */
    int32_t dirFlag = 0;   /* this Captain found the destination folder */
    int32_t dirAgreed = 0; /* the quotient of the folder flags */
    QovIoeFile** files = nullptr;
    bool opened = false; /* phase 7 made the files */
    char* buffer = nullptr;
    int32_t bufferSize = 0;
    bool stopped = false;
};

bool quiet(const NodeState* ns) { return (ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) == 0 || generic(ns); }

/* The parent and grandparent of the destination (empty: absent). */
void destinationParents(const char* dest, char* parent, char* grand) {
    parent[0] = grand[0] = '\0';
    size_t d = std::strlen(dest);
    if (d > 0 && dest[d - 1] == '/') --d;
    size_t p = d;
    while (p > 0 && dest[p - 1] != '/') --p;
    if (p == 0) return;
    std::memcpy(parent, dest, p);
    parent[p] = '\0';
    size_t q = p - 1;
    while (q > 0 && parent[q - 1] != '/') --q;
    if (q == 0) return;
    std::memcpy(grand, parent, q);
    grand[q] = '\0';
}

/* One control-file test: 1 found, 0 not found, -1 failed (journaled, *st set). */
int32_t controlFile(CopyWork& w, const char* dir, bool replicated, QovStatus* st) {
    const char* name = replicated ? ".replicated" : ".shared";
    const QovStatus t = fileExists(ioeOf(w.ns), dir, name, w.ns->toWide);
    if (notFound(t)) return 0;
    if (t != QOV_OK) {
        note(w.ns, QOV_LVL_ERROR, replicated ? kReplicatedTest : kSharedTest);
        char path[kPathBytes + 16];
        std::snprintf(path, sizeof path, "%s%s", dir, name);
        logPath(w.ns, t, path, 0);
        *st = t;
        return -1;
    }
    if (!quiet(w.ns) && w.ns->taskJnl != nullptr)
        qovlStatusToJnl(w.ns->taskJnl, QOV_LVL_NOTE, ostrelMsg(replicated ? kReplicatedFound : kSharedFound),
                        static_cast<int32_t>(std::strlen(dir)), dir, w.ns->ownRank);
    return 1;
}

/* Phase 1: the folder flag and this Captain's mode. */
QovStatus controlFiles(CopyWork& w, int32_t* mode) {
    *mode = 0;
    const char* dest = w.list.dest != nullptr ? w.list.dest : "";
    char parent[kPathBytes + 1], grand[kPathBytes + 1];
    destinationParents(dest, parent, grand);
    QovStatus st = QOV_OK;
    if (parent[0] != '\0' && grand[0] != '\0') {
        /* the folder of the first user file's path is the destination folder itself */
        char first[kPathBytes + 1];
        filePath(w.list, 0, first);
        const QovStatus t = qovtwvDirectoryExistsForFile(ioeOf(w.ns), w.ns->toWide, first, -1);
        if (t == QOV_OK) {
            w.dirFlag = 1;
        } else if (!notFound(t)) {
            note(w.ns, QOV_LVL_ERROR, kFolderTest);
            logPath(w.ns, t, dest, 1);
            return t;
        }
    }
    if (w.list.mode != 0) {
        *mode = w.list.mode;
        return QOV_OK;
    }
    const char* places[3] = {parent, grand, w.dirFlag == 1 ? dest : ""};
    for (const char* dir : places) {
        if (dir[0] == '\0') continue;
        for (const bool replicated : {true, false}) {
            const int32_t found = controlFile(w, dir, replicated, &st);
            if (found < 0) return st;
            if (found == 1) {
                *mode = replicated ? 1 : 2;
                return QOV_OK;
            }
        }
    }
    return QOV_OK;
}

/* The agreed value of a per-Captain figure: its all-node sum over the Captains, kept when it is 1 or 2. */
int32_t agreed(NodeState* ns, int32_t own) {
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, own);
    const int32_t q = ns->captains > 0 ? sum / ns->captains : 0;
    return q == 1 || q == 2 ? q : 0;
}

/* Phase 4: the destination folder, made by the writers unless it was found everywhere. */
QovStatus makeFolder(CopyWork& w) {
    if (w.dirAgreed == 1 || !isWriter(w.ns, w.mode)) return QOV_OK;
    char folder[kPathBytes + 1];
    folderPath(w.list, folder);
    if (folder[0] == '\0') return QOV_OK;
    QovIoeExt* x = ioeOf(w.ns);
    QOVChar wide[kPathBytes + 1];
    const int32_t n = widePath(w.ns, folder, wide);
    if (x == nullptr || n == 0) return QOV_S_BADARG;
    const QovStatus st = x->makeDir(x, wide, n);
    if (st == QOV_OK) {
        w.ns->userFolderMade = 1;
        return QOV_OK;
    }
    if (st == QOVIOE_S_FILE_EXISTS) return QOV_OK; /* found by this Captain, or made by another; the probe follows */
    logPath(w.ns, st, folder, 1);
    return st;
}

/* Phase 5: the writers probe the destination for writing. */
QovStatus probeFolder(CopyWork& w) {
    if (!isWriter(w.ns, w.mode)) return QOV_OK;
    char host[256] = {};
    GridFunctionSlots* t = ostrelTable();
    t->hostName(host, sizeof host);
    char folder[kPathBytes + 1];
    folderPath(w.list, folder);
    QOVChar wide[kPathBytes + 1];
    const int32_t n = widePath(w.ns, folder, wide);
    const uint8_t writes = 0;
    const QovStatus st =
        n > 0 ? checkIOErr(host, t->clockMs(), ioeOf(w.ns), w.ns->taskJnl, w.ns->toWide, wide, n, 1, nullptr, &writes)
              : QOV_S_BADARG;
    if (st != QOV_OK && w.ns->taskJnl != nullptr)
        qovlStatusToJnl(w.ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(kCannotProbe), n, wide, w.ns->ownRank);
    return st;
}

void closeFiles(CopyWork& w) {
    if (w.files == nullptr) return;
    for (int32_t i = 0; i < w.list.count; ++i)
        if (w.files[i] != nullptr) w.files[i]->close(w.files[i]);
    ostrelFree(w.ns, w.files);
    w.files = nullptr;
}

/* Phase 7: the writers open every listed file for writing; after a failure none stays open. */
QovStatus openFiles(CopyWork& w) {
    if (!isWriter(w.ns, w.mode)) return QOV_OK;
    w.files = static_cast<QovIoeFile**>(ostrelAlloc(w.ns, sizeof(QovIoeFile*) * static_cast<uint64_t>(w.list.count)));
    if (w.files == nullptr) {
        note(w.ns, QOV_LVL_ERROR, kNoMemHandles);
        return QOV_S_NOMEM;
    }
    QovIoeExt* x = ioeOf(w.ns);
    QovIoeOpenParams p{};
    if (x != nullptr) x->defaultParams(x, &p);
    p.access = QOVIOE_ACC_WRITE;
    w.opened = true;
    for (int32_t i = 0; i < w.list.count; ++i) {
        char path[kPathBytes + 1];
        filePath(w.list, i, path);
        QOVChar wide[kPathBytes + 1];
        const int32_t n = widePath(w.ns, path, wide);
        QovStatus st = x != nullptr && n > 0
                           ? x->open(x, wide, n, L"GeneralReceiveUserFiles", &p, w.ns->taskJnl, &w.files[i])
                           : QOV_S_BADARG;
        if (w.files[i] == nullptr && st == QOV_OK) st = QOVIOE_S_GENERIC;
        if (st != QOV_OK) {
            logPath(w.ns, st, path, 0);
            closeFiles(w);
            return st;
        }
    }
    return QOV_OK;
}

/* Phase 8 on a writer: the buffer size and the buffer; a size of 0 or less is refused. */
QovStatus takeBuffer(CopyWork& w) {
    if (!isWriter(w.ns, w.mode)) return QOV_OK;
    int32_t size = 0;
    const QovStatus st = takeInt(w.ns, w.mode, &size);
    if (st != QOV_OK) return st;
    if (size <= 0) return QOV_S_BADARG;
    w.buffer = static_cast<char*>(ostrelAlloc(w.ns, static_cast<uint64_t>(size)));
    if (w.buffer == nullptr) {
        note(w.ns, QOV_LVL_ERROR, kNoMemBufferCaptain);
        return QOV_S_NOMEM;
    }
    w.bufferSize = size;
    return QOV_OK;
}

/* Phase 9 on a writer: file i in pieces; after a failed write the rest is still taken, then the file is closed. */
QovStatus takeFile(CopyWork& w, int32_t i) {
    if (!isWriter(w.ns, w.mode)) return QOV_OK;
    int32_t length = 0;
    QovStatus st = takeInt(w.ns, w.mode, &length);
    QovStatus written = QOV_OK;
    if (st == QOV_OK && length < 0) st = QOV_S_BADARG;
    for (int64_t left = st == QOV_OK ? length : 0; left > 0;) {
        const int32_t piece = left >= w.bufferSize ? w.bufferSize : static_cast<int32_t>(left);
        const QovStatus got = takeBytes(w.ns, w.mode, w.buffer, piece);
        if (got != QOV_OK && st == QOV_OK) st = got;
        if (written == QOV_OK && got == QOV_OK) written = w.files[i]->write(w.files[i], w.buffer, piece);
        left -= piece;
    }
    const QovStatus closed = w.files[i]->close(w.files[i]);
    w.files[i] = nullptr;
    if (written == QOV_OK) written = closed;
    if (written != QOV_OK) {
        note(w.ns, QOV_LVL_ERROR, kWriteFailed);
        char path[kPathBytes + 1];
        filePath(w.list, i, path);
        logPath(w.ns, written, path, 0);
        if (st == QOV_OK) st = QOV_S_BADARG;
    }
    return st;
}

void waitMs(int32_t ms) {
    struct timespec ts {};
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

/* Phase 11 in shared mode: every Captain waits until every listed file is visible. */
QovStatus verifyShared(CopyWork& w) {
    NodeState* ns = w.ns;
    const int32_t n = w.list.count;
    auto* found = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n)));
    if (found == nullptr) return QOV_S_NOMEM;
    const bool detail = (ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0;
    const int32_t threshold = detail ? 0 : kVerifyThreshold;
    QovStatus st = QOV_OK;
    for (int32_t pass = 1;; ++pass) {
        int32_t seen = 0;
        for (int32_t i = 0; i < n && st == QOV_OK; ++i) {
            if (found[i] == 0) {
                char path[kPathBytes + 1];
                filePath(w.list, i, path);
                const QovStatus t = pathExists(ns, path);
                if (t == QOV_OK) found[i] = 1;
                else if (t != QOVIOE_S_FILE_NOT_FOUND) {
                    logPath(ns, t, path, 0);
                    st = t;
                }
            }
            seen += found[i];
        }
        if (st != QOV_OK) break;
        if (seen == n) {
            if ((detail || pass > threshold + 1) && !generic(ns) && ns->taskJnl != nullptr)
                qovlStatusToJnl(ns->taskJnl, QOV_LVL_NOTE, ostrelMsg(kVerifySuccess), ns->ownRank, seen, n, pass,
                                kVerifyPasses);
            waitMs(kVerifyWaitMs);
            break;
        }
        if (pass > threshold + 1 && ns->taskJnl != nullptr)
            qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, ostrelMsg(kVerifyTimeout), ns->ownRank, seen, n, pass,
                            kVerifyPasses);
        waitMs(kVerifyWaitMs);
        if (pass >= kVerifyPasses) {
            if (ns->taskJnl != nullptr)
                qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(kVerifyFailure), ns->ownRank, seen, n);
            st = QOV_S_BADARG;
            break;
        }
    }
    ostrelFree(ns, found);
    return st;
}

/* Phases 1 to 12 on a Captain after a list with files. */
void cpnCopy(CopyWork& w) {
    CaptainNode* c = w.c;
    NodeState* ns = w.ns;
    agreeWriter(ns);
    int32_t ownMode = 0;
    if (!capSync(c, controlFiles(w, &ownMode), true, &w.stopped)) return;
    w.mode = agreed(ns, ownMode);
    w.dirAgreed = ostrelCapAndGenSync(ns->ownRank, w.dirFlag) / (ns->captains > 0 ? ns->captains : 1);
    const bool noWriter = w.mode != 1 && firstWriter(ns) < 0;
    if (!capSync(c, w.mode == 0 || noWriter ? QOV_S_BADARG : QOV_OK, true, &w.stopped)) return;
    if (!capSync(c, makeFolder(w), true, &w.stopped)) return;
    if (!capSync(c, probeFolder(w), false, &w.stopped)) return;
    if (!capSync(c, isWriter(ns, w.mode) ? deleteListed(ns, w.list) : QOV_OK, false, &w.stopped)) return;
    if (!capSync(c, openFiles(w), false, &w.stopped)) return;
    if (!capSync(c, takeBuffer(w), false, &w.stopped)) return;
    bool failedFile = false;
    for (int32_t i = 0; i < w.list.count && !failedFile; ++i)
        if (!capSync(c, takeFile(w, i), false, &w.stopped)) failedFile = true;
    if (failedFile) {
        closeFiles(w);
        capSync(c, isWriter(ns, w.mode) ? deleteListed(ns, w.list) : QOV_OK, false, &w.stopped);
    }
    capSync(c, w.mode == 2 && !failedFile ? verifyShared(w) : QOV_OK, false, &w.stopped);
}

/* ------------------------------------------------------------ Step 8, the General */

QovStatus genCopy(GenStep& s, const UserFileList& u) {
    GeneralNode* g = s.g;
    NodeState* ns = g->node;
    agreeWriter(ns);
    if (!genSync(s, QOV_OK, true)) return QOV_OK;
    const int32_t mode = agreed(ns, 0);
    ostrelWriteInt(ns, mode);
    const int32_t dirAgreed = ostrelCapAndGenSync(ns->ownRank, 0) / (ns->captains > 0 ? ns->captains : 1);
    ostrelWriteInt(ns, dirAgreed == 1 ? 1 : 0);
    QovStatus own = QOV_OK;
    if (mode == 0) {
        note(ns, QOV_LVL_ERROR, TWVS1_USERFILE_NOCTRLFIL);
        own = QOV_S_BADARG;
    } else if (mode != 1 && firstWriter(ns) < 0) {
        own = QOV_S_BADARG;
    }
    if (!genSync(s, own, true)) return QOV_OK;
    if (!genSync(s, QOV_OK, true)) return QOV_OK; /* folder */
    for (int32_t phase = 5; phase <= 7; ++phase)  /* probe, stale files, open */
        if (!genSync(s, QOV_OK, false)) return QOV_OK;
    int32_t size = 0;
    own = ostrelReadInt(g, &size);
    if (own != QOV_OK) size = -1;
    forwardInt(ns, mode, &size);
    char* buffer = nullptr;
    if (own == QOV_OK && size <= 0) own = QOV_S_BADARG;
    if (own == QOV_OK) {
        buffer = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(size)));
        if (buffer == nullptr) {
            note(ns, QOV_LVL_ERROR, kNoMemBufferGeneral);
            own = QOV_S_NOMEM;
        }
    }
    if (!genSync(s, own, false)) {
        ostrelFree(ns, buffer);
        return QOV_OK;
    }
    bool failedFile = false;
    for (int32_t i = 0; i < u.count && !failedFile; ++i) {
        int32_t length = 0;
        own = ostrelReadInt(g, &length);
        if (own != QOV_OK) length = -1;
        forwardInt(ns, mode, &length);
        for (int64_t left = length > 0 ? length : 0; left > 0;) {
            const int32_t piece = left >= size ? size : static_cast<int32_t>(left);
            const QovStatus rd = QOVReadFromClient(ns->client, buffer, piece, nullptr);
            if (rd != QOV_OK && own == QOV_OK) own = rd;
            forwardBytes(ns, mode, buffer, piece);
            left -= piece;
        }
        if (!genSync(s, own, false)) failedFile = true;
    }
    ostrelFree(ns, buffer);
    if (failedFile) genSync(s, QOV_OK, false);
    genSync(s, QOV_OK, false); /* verification */
    return QOV_OK;
}

/* ------------------------------------------------------------ Step 9 */

/* Step 9's phase 3 on a writer: the folder goes when the client did not keep it and this Captain made it. */
QovStatus removeFolder(NodeState* ns, const UserFileList& u, int32_t keep) {
    if (keep != 0 || u.dest == nullptr || u.dest[0] == '\0' || ns->userFolderMade == 0) return QOV_OK;
    char folder[kPathBytes + 1];
    folderPath(u, folder);
    QOVChar wide[kPathBytes + 1];
    const int32_t n = widePath(ns, folder, wide);
    QovIoeExt* x = ioeOf(ns);
    if (x == nullptr || n == 0) return QOV_S_BADARG;
    const QovStatus st = x->remove(x, wide, n);
    if (st == QOV_OK || notFound(st)) {
        ns->userFolderMade = 0;
        return QOV_OK;
    }
    if (st == QOVIOE_S_NOT_EMPTY) {
        /* something else was put there: the folder stays, with its content */
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_NOTE,
                         L"The user file folder '%.*hs' on worker %d holds other files and is kept.", 0,
                         static_cast<int32_t>(std::strlen(folder)), folder, ns->ownRank);
        ns->userFolderMade = 0;
        return QOV_OK;
    }
    logPath(ns, st, folder, 1);
    return st;
}

}  // namespace

QovStatus GeneralReceiveUserFileList(GeneralNode* g, int32_t* count, char*** names, char** dest, int32_t* mode) {
    clearOutputs(count, names, dest, mode);
    GenStep s{g};
    UserFileList u;
    const QovStatus st = genList(s, &u);
    if (st != QOV_OK) {
        freeList(g->node, &u);
        return st;
    }
    handOut(g->node, &u, count, names, dest, mode);
    return s.journalsFailed ? QOV_S_BADARG : QOV_OK;
}

QovStatus CpnReceiveUserFileList(CaptainNode* c, int32_t* count, char*** names, char** dest, int32_t* mode) {
    clearOutputs(count, names, dest, mode);
    bool stopped = false;
    UserFileList u;
    const QovStatus st = cpnList(c, &u, &stopped);
    if (st != QOV_OK) {
        freeList(c->node, &u);
        return st;
    }
    handOut(c->node, &u, count, names, dest, mode);
    return QOV_OK;
}

QovStatus GeneralReceiveUserFiles(GeneralNode* g) {
    NodeState* ns = g->node;
    GenStep s{g};
    UserFileList u;
    const QovStatus st = genList(s, &u);
    if (st != QOV_OK && !s.stopped) {
        freeList(ns, &u);
        return st;
    }
    if (!s.stopped && u.count > 0) genCopy(s, u);
    freeList(ns, &u);
    genSync(s, s.stopped ? TWVS1_CONTROLLED_STOP : QOV_OK, false);
    return genResult(s);
}

QovStatus CpnReceiveUserFiles(CaptainNode* c) {
    NodeState* ns = c->node;
    CopyWork w{c, ns, {}};
    const QovStatus st = cpnList(c, &w.list, &w.stopped);
    if (st != QOV_OK && !w.stopped) {
        freeList(ns, &w.list);
        return st;
    }
    if (!w.stopped && w.list.count > 0) cpnCopy(w);
    closeFiles(w);
    if (w.stopped && w.list.count > 0) {
        /* a copy that failed leaves nothing behind: the files it made, then the folder it made */
        if (w.opened) deleteListed(ns, w.list);
        removeFolder(ns, w.list, 0);
    }
    ostrelFree(ns, w.buffer);
    freeList(ns, &w.list);
    capSync(c, w.stopped ? TWVS1_CONTROLLED_STOP : QOV_OK, false, &w.stopped);
    return w.stopped ? TWVS1_CONTROLLED_STOP : QOV_OK;
}

QovStatus GeneralRemoveUserFiles(GeneralNode* g) {
    NodeState* ns = g->node;
    GenStep s{g};
    UserFileList u;
    const QovStatus st = genList(s, &u);
    if (st != QOV_OK && !s.stopped) {
        freeList(ns, &u);
        return st;
    }
    agreeWriter(ns);
    if (genSync(s, s.stopped ? TWVS1_CONTROLLED_STOP : QOV_OK, false)) {
        int32_t keep = 0;
        const QovStatus rd = ostrelReadInt(g, &keep);
        if (rd != QOV_OK) keep = 1;
        forwardInt(ns, u.mode, &keep);
        genSync(s, rd, false);
    }
    freeList(ns, &u);
    return genResult(s);
}

QovStatus CpnRemoveUserFiles(CaptainNode* c) {
    NodeState* ns = c->node;
    bool stopped = false;
    UserFileList u;
    const QovStatus st = cpnList(c, &u, &stopped);
    if (st != QOV_OK && !stopped) {
        freeList(ns, &u);
        return st;
    }
    agreeWriter(ns);
    const bool writer = isWriter(ns, u.mode);
    const QovStatus deleted = !stopped && writer ? deleteListed(ns, u) : QOV_OK;
    if (capSync(c, stopped ? TWVS1_CONTROLLED_STOP : deleted, false, &stopped)) {
        int32_t keep = 1;
        QovStatus own = writer ? takeInt(ns, u.mode, &keep) : QOV_OK;
        if (own == QOV_OK && writer) own = removeFolder(ns, u, keep);
        capSync(c, own, false, &stopped);
    }
    freeList(ns, &u);
    return stopped ? TWVS1_CONTROLLED_STOP : QOV_OK;
}
