/*
** The node work files of the grid node: their names and the table of open
** ones, the file-system report, the probes of a path that failed to open,
** the disk-cache failure messages and the grid job identifier. The steps,
** the pricing and the data-set code call them.
*/
#include "grid/node/ostrel_internal.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvstat.h"
#include "qovtwvutil.h"

using namespace ostrelnode;

/* ======================================================= Node work files */

const char* const CAPT_FILENAMES[OSTREL_WORK_KINDS] = {"levmap", "price",  "mstore", "dstore", "mktsts",
                                                       "pos",    "result", "bench",  "params"};
// Indexed by the same kind as CAPT_FILENAMES, so the two tables must keep the same order. Only
// kinds 2 and 7 have a name on the general's side.
const char* const GEN_FILENAMES[OSTREL_WORK_KINDS] = {"<none>", "<none>", "mstore", "<none>", "<none>",
                                                      "<none>", "<none>", "bench",  "<none>"};

// Builds prefix, role letter, node, run number and kind into one name and returns its length, or
// -1. The buffer must hold OSTREL_WORK_NAME_MAX + 1 characters. For the prefix "/tmp/x", a captain
// on node 3, clock 5000, pid 12 and kind 1, the run number is 12 ^ 5 = 9 and the name is
// "/tmp/x_C000003_0000000009_price".
int64_t workFileName(const char* prefix, int32_t prefixLen, bool general, int32_t node, int64_t clockMs, int64_t pid,
                     int32_t kind, QOVChar* out) {
    if (kind < 0 || kind >= OSTREL_WORK_KINDS || prefixLen < 0 || prefixLen >= OSTREL_WORK_NAME_MAX) return -1;
    // Each byte becomes one wide character without decoding. The cast keeps bytes above 0x7F from
    // turning into negative values where char is signed.
    for (int32_t i = 0; i < prefixLen; ++i) out[i] = static_cast<unsigned char>(prefix[i]);
    // For a general with pid 1 the run number is the clock's seconds alone: 5000 ms gives 5, not
    // 4.
    if (general && pid == 1) pid = 0;
    // The mask keeps the value within 32 bits, at most 4294967295, so it always fits the ten
    // digits of the format and the field has a fixed width.
    const int64_t run = (pid ^ (clockMs / 1000)) & 0xFFFFFFFFll;
    // The room counts the terminator. Unlike snprintf, swprintf returns a negative value when the
    // text does not fit, so a name that is too long ends as -1 and is not cut.
    const int room = OSTREL_WORK_NAME_MAX + 1 - prefixLen;
    const int n = swprintf(out + prefixLen, static_cast<size_t>(room), L"_%c%06d_%010lld_%s", general ? L'G' : L'C',
                           node, static_cast<long long>(run), general ? GEN_FILENAMES[kind] : CAPT_FILENAMES[kind]);
    if (n < 0) return -1;
    return prefixLen + n;
}

// Returns an open file that the caller must close, or null after any failure. A failed open is
// reported to the journal if there is one; a name that cannot be built or a missing file service
// gives null without a message.
QovIoeFile* openfileOutput(QovIoeExt* ioe, const char* prefix, int32_t prefixLen, QOVJournal* j, int32_t kind,
                           bool general, int32_t node) {
    QOVChar name[OSTREL_WORK_NAME_MAX + 1];
    GridFunctionSlots* t = ostrelTable();
    // Without a clock the time is 0 and the run number rests on the process id alone.
    const int64_t clock = t != nullptr && t->clockMs != nullptr ? t->clockMs() : 0;
    const int64_t len = workFileName(prefix, prefixLen, general, node, clock, getpid(), kind, name);
    // This also stops a kind outside the tables, which would otherwise index them out of range a
    // few lines below.
    if (len < 0 || ioe == nullptr) return nullptr;
    QovIoeOpenParams p{};
    ioe->defaultParams(ioe, &p);
    p.access = QOVIOE_ACC_WRITE;
    p.flags |= QOVIOE_F_EXCLUSIVE;
    QovIoeFile* f = nullptr;
    QOVChar caller[16];
    swprintf(caller, 16, L"%s", general ? GEN_FILENAMES[kind] : CAPT_FILENAMES[kind]);
    const QovStatus st = ioe->open(ioe, name, len, caller, &p, j, &f);
    // Success without a file counts as a failure, and a file handed over together with an error
    // status is closed here so that it does not leak.
    if (st != QOV_OK || f == nullptr) {
        if (f != nullptr) f->close(f);
        if (j != nullptr)
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"Failed to open the file '%.*S'.", 0, static_cast<int32_t>(len), name);
        return nullptr;
    }
    // Registered only once the file is open. closeWorkFiles takes the name off again after it has
    // removed the file.
    guardWorkFile(name, len);
    return f;
}

// The table is made on first use, with one slot for each kind. closeWorkFiles takes a null slot to
// mean that no file of that kind is open.
QovIoeFile** workFileTable(NodeState* ns) {
    if (ns->fileRecord == nullptr) ns->fileRecord = ostrelAlloc(ns, OSTREL_WORK_KINDS * sizeof(QovIoeFile*));
    return static_cast<QovIoeFile**>(ns->fileRecord);
}

// Closes every file in the table and, on request, deletes it. The table itself stays in place, so
// it can be filled again.
void closeWorkFiles(NodeState* ns, bool remove) {
    QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
    if (files == nullptr) return;
    for (int32_t k = 0; k < OSTREL_WORK_KINDS; ++k) {
        QovIoeFile* f = files[k];
        if (f == nullptr) continue;
        // Cleared before the close, so a second call does not touch the same file again.
        files[k] = nullptr;
        QOVChar name[OSTREL_WORK_NAME_MAX + 1] = {};
        // The name has to be copied before the close, because it is reached through the file
        // object. Cutting the length to OSTREL_WORK_NAME_MAX leaves room for the terminator in the
        // zeroed buffer.
        const int64_t len = f->nameLength < OSTREL_WORK_NAME_MAX ? f->nameLength : OSTREL_WORK_NAME_MAX;
        if (f->name != nullptr && len > 0) wmemcpy(name, f->name, static_cast<size_t>(len));
        f->close(f);
        // The name stays registered when the file is kept, or when there is no file service to
        // delete it with.
        if (remove && len > 0 && ns->ioe != nullptr) {
            ns->ioe->remove(ns->ioe, name, len);
            forgetWorkFile(name, len);
        }
    }
}

// Each figure is rounded down to whole megabytes on its own, so used and available need not add up
// to the capacity. With 4096-byte blocks, 1000000 in all and 250000 free, the result is 3906 MB
// capacity, 976 available, 2929 used and 75 percent.
FileSystemUse fileSystemUse(uint64_t blockSize, uint64_t blocks, uint64_t freeBlocks) {
    FileSystemUse u{};
    const uint64_t capacity = blockSize * blocks, available = blockSize * freeBlocks;
    u.capacityMb = capacity >> 20;
    u.availableMb = available >> 20;
    // Keeps the unsigned subtraction below from wrapping round and the division from meeting a
    // capacity of 0.
    if (available >= capacity) {
        u.usedMb = u.capacityMb;
        u.utilPct = 100;
    } else {
        u.usedMb = (capacity - available) >> 20;
        u.utilPct =
            static_cast<int32_t>(static_cast<double>(capacity - available) / static_cast<double>(capacity) * 100.0);
    }
    return u;
}

// Writes its line only when probe detail is switched on and the node is not generic. A failed
// query is reported to the journal but not returned to the caller.
void fileSystemReport(NodeState* ns, const char* path, const char* nodeName) {
    if ((ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) == 0 || generic(ns)) return;
    struct statfs fs {};
    if (statfs(path, &fs) != 0) {
        qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, QOV_S_BADARG);
        nodeError(ns, L"The file system of '%hs' cannot be queried.", path);
        return;
    }
    // The f_bavail count leaves out blocks reserved for the superuser, so those blocks are
    // reported as used.
    const FileSystemUse u = fileSystemUse(static_cast<uint64_t>(fs.f_bsize), static_cast<uint64_t>(fs.f_blocks),
                                          static_cast<uint64_t>(fs.f_bavail));
    char host[256] = {};
    // The host name is looked up only if the caller gave none. If the lookup fails or yields an
    // empty name, the report falls back to the form without a machine.
    if (nodeName == nullptr && !ns->oneProcess && ostrelTable()->hostName(host, sizeof host) == QOV_OK && host[0] != 0)
        nodeName = host;
    // In one process the machine is left out even if the caller named one.
    if (nodeName != nullptr && ns->oneProcess == 0)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_WARN,
                         L"FILESYSTEM-INFO: Machine %hs UtilPct:%d Avail:%lu MBytes Used:%lu MBytes Capacity: %lu "
                         L"MBytes FilePath: %hs",
                         0, nodeName, u.utilPct, static_cast<unsigned long>(u.availableMb),
                         static_cast<unsigned long>(u.usedMb), static_cast<unsigned long>(u.capacityMb), path);
    else
        qovlMessageToJnl(
            ns->taskJnl, QOV_LVL_WARN,
            L"FILESYSTEM-INFO: UtilPct:%d Avail:%lu MBytes Used:%lu MBytes Capacity: %lu MBytes FilePath: %hs", 0,
            u.utilPct, static_cast<unsigned long>(u.availableMb), static_cast<unsigned long>(u.usedMb),
            static_cast<unsigned long>(u.capacityMb), path);
}

// Proves that utility files can be used by going through the real steps: check the folder, get a
// file name, open that file for writing, probe it and delete it. The first failing step decides
// the status returned.
QovStatus checkUtilIOErr(NodeState* ns) {
    GridFunctionSlots* t = ostrelTable();
    QOVHandle* h = Exported_QOVHandle;
    char host[256] = {};
    t->hostName(host, sizeof host);
    const int32_t hostLen = static_cast<int32_t>(strlen(host));
    const bool notes = (ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && !generic(ns);
    // Both extensions are kept in the node record and not released here, so later calls find them
    // already loaded.
    if (ns->ioe == nullptr)
        ns->ioe = reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 6, ns->errJnl, nullptr));
    if (ns->utilExt == nullptr) ns->utilExt = h->qovExtensionLoad(h, L"qoveutil", 8, ns->errJnl, nullptr);
    if (ns->ioe == nullptr || ns->utilExt == nullptr) return QOV_S_BADARG;
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    // The folder is checked only when the nodes are separate processes; one process goes straight
    // to the file.
    if (!ns->oneProcess) {
        QOVChar dir[512];
        int64_t len = 0;
        // A missing setting is not an error. It leaves at most a note, and the check below goes on
        // with the folder the call has filled in.
        if (GetUtilityPathForGrid(dir, &len) != QOV_OK && notes)
            qovlMessageToJnl(j, QOV_LVL_NOTE,
                             L"The environment variable QOVOPT_ENV_UTILLOC does not specify a folder location for "
                             L"utility files.  The '/tmp' folder will be used.",
                             0);
        const QovStatus st = checkIOErr(host, t->clockMs(), ns->ioe, j, ns->toWide, dir, len, 1, &ns->options, nullptr);
        if (st != QOV_OK) return st;
    }
    QoveutilExt* util = reinterpret_cast<QoveutilExt*>(ns->utilExt);
    QOVChar name[1024];
    int64_t nameLen = 0;
    QovStatus st = util->utilityFileName(util, nullptr, 0, -1, name, &nameLen);
    if (st != QOV_OK) {
        // This status is passed on without a message, unlike every other failure here.
        if (st == QOV_S_EOD) return st;
        // All five texts take the same arguments, the length of the host name and the name, so a
        // new text has to keep that form.
        const QOVChar* text =
            st == 0x80BFE801u || st == 0x80BFE802u
                ? L"The utility file location could not be found on the machine '%.*hs'."
            : st == 0x80BFE803u
                ? L"The user has insufficient permissions to access the utility file location on the machine '%.*hs'."
            : st == 0x80BFE812u ? L"The length of the utility file location on the machine '%.*hs' is too long."
            : st == 0x80BFE815u
                ? L"There was a host-specific error checking the utility file location on the machine '%.*hs'."
                : L"There was a generic error checking the utility file location on the machine '%.*hs'.";
        qovlMessageToJnl(j, QOV_LVL_ERROR, text, 0, hostLen, host);
        return st;
    }
    if (notes) {
        if (ns->isGeneral)
            qovlMessageToJnl(j, QOV_LVL_NOTE, L"The utility file '%.*S' has been opened for '%.*hs' on the root node.",
                             0, static_cast<int32_t>(nameLen), name, 15, "checkUtilIOFile");
        else
            qovlMessageToJnl(j, QOV_LVL_NOTE, L"The utility file '%.*S' has been opened for '%.*hs' on worker %d.", 0,
                             static_cast<int32_t>(nameLen), name, 15, "checkUtilIOFile", ns->ownRank);
    }
    QovIoeOpenParams p{};
    ns->ioe->defaultParams(ns->ioe, &p);
    p.access = QOVIOE_ACC_WRITE;
    QovIoeFile* f = nullptr;
    st = ns->ioe->open(ns->ioe, name, nameLen, L"checkUtilIOFile", &p, j, &f);
    if (f != nullptr) {
        // Closed before the probe, which is given the same path by name.
        f->close(f);
        st = checkIOErr(host, t->clockMs(), ns->ioe, j, ns->toWide, name, nameLen, 0, &ns->options, nullptr);
    } else {
        logCheckIOErr(host, &ns->options, j, QOV_LVL_ERROR, st != QOV_OK ? st : QOV_S_BADARG, nameLen, name, 0);
        // An open that reports success but yields no file must not reach the caller as success.
        if (st == QOV_OK) st = QOV_S_BADARG;
    }
    // Runs after a failed open too. Its own result is dropped, so the status of the check is what
    // the caller sees.
    ns->ioe->remove(ns->ioe, name, nameLen);
    return st;
}

namespace {

/*
** The probe of a wide path shared by the node's entries and the one without
** a node record: a kind with a low byte probes the path as that form; kind 0
** probes its directory and then the path itself.
*/
QovStatus probeWidePath(QovIoeExt* ioe, QOVJournal* j, QOVTranscoder* toWide, const OSTREL_OPTIONS* opts,
                        const uint8_t* readOnly, const QOVChar* path, int32_t length, int32_t kind) {
    GridFunctionSlots* t = ostrelTable();
    char host[256] = {};
    // A failed lookup or an empty name becomes "localhost", so that the messages always have a
    // machine to show. The last byte is set to 0 below in case the name filled the buffer.
    if (t != nullptr && t->hostName != nullptr && t->hostName(host, sizeof host) != QOV_OK) host[0] = 0;
    if (host[0] == 0) std::snprintf(host, sizeof host, "localhost");
    host[255] = 0;
    const int64_t clock = t != nullptr && t->clockMs != nullptr ? t->clockMs() : 0;
    auto probe = [&](const QOVChar* p, int64_t n, uint8_t dir) {
        return checkIOErr(host, clock, ioe, j, toWide, p, n, dir, opts, readOnly);
    };
    // Only the low byte counts: a kind of 0x100 is handled like 0, while 0x101 gets the single
    // probe here.
    if ((kind & 0xFF) != 0) return probe(path, length, 1);
    if (ioe == nullptr) return QOV_S_BADARG;
    QOVChar* dir = nullptr;
    QOVChar* name = nullptr;
    int64_t dirLen = 0, nameLen = 0;
    QovStatus st = ioe->split(ioe, path, length, &dir, &dirLen, &name, &nameLen);
    // A path without a folder part is refused here, so the probe below always has a directory to
    // work on.
    if (st == QOV_OK && (dir == nullptr || dirLen <= 0)) st = QOV_S_BADARG;
    // The folder goes first, and the path is probed only if the folder passed. A missing folder is
    // thus reported as such and not as a bad file.
    if (st == QOV_OK) st = probe(dir, dirLen, 1);
    if (st == QOV_OK) st = probe(path, length, 0);
    // Both parts come from split and go back to the same service. All outcomes after the split
    // meet here, so a new early return above would leak them.
    ioe->freePath(ioe, dir);
    ioe->freePath(ioe, name);
    return st;
}

}  // namespace

QovStatus CheckIOErrQOV(NodeState* ns, const QOVChar* path, int32_t length, int32_t kind) {
    // Tested before the pointer, so a null path of length 0 is accepted as nothing to probe.
    if (length == 0) return QOV_OK;
    if (path == nullptr || length < 0) return QOV_S_BADARG;
    // Messages go to the task's journal, or to the error journal while no task journal is set.
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    return probeWidePath(ns->ioe, j, ns->toWide, &ns->options, nullptr, path, length, kind);
}

QovStatus QovTwvCheckIOErrQOV(QovIoeExt* ioe, QOVJournal* j, const QOVChar* path, int32_t length, int32_t kind,
                              const uint8_t* readOnly) {
    if (length == 0) return QOV_OK;
    if (path == nullptr || length < 0 || ioe == nullptr) return QOV_S_BADARG;
    const uint8_t writes = 0;
    // No flag means a writing run. The pointer then refers to the local above, which lives until
    // the probe has returned.
    if (readOnly == nullptr) readOnly = &writes;
    /* a writing run's directory probe names its test file in narrow text */
    QOVTranscoder* toWide = nullptr;
    QOVLangService* ls = Exported_QOVHandle != nullptr ? Exported_QOVHandle->languageService : nullptr;
    // The converter is made only for a writing run and may stay null, for instance when there is
    // no language service. It belongs to this call and is destroyed below.
    if (*readOnly == 0 && ls != nullptr && ls->toKernelCreate != nullptr)
        toWide = ls->toKernelCreate(ls, QOV_ENC_UTF8, 0, 0);
    const QovStatus st = probeWidePath(ioe, j, toWide, nullptr, readOnly, path, length, kind);
    if (toWide != nullptr) toWide->destroy(toWide);
    return st;
}

// Widens a narrow path and hands it to CheckIOErrQOV. Empty, null and negative input is treated as
// it is there, but a path of more than OSTREL_WORK_NAME_MAX bytes is refused as well.
QovStatus CheckIOErr(NodeState* ns, const char* path, int32_t length, int32_t kind) {
    if (length == 0) return QOV_OK;
    if (path == nullptr || length < 0 || length > OSTREL_WORK_NAME_MAX) return QOV_S_BADARG;
    QOVChar wide[OSTREL_WORK_NAME_MAX + 1];
    // The converter gets the buffer and its capacity by address, yet the array itself is passed on
    // below, so the text has to land in this array.
    QOVChar* wp = wide;
    int32_t cap = OSTREL_WORK_NAME_MAX + 1;
    // A node without a converter ends up with 0 characters and is refused in the same way as a
    // failed conversion.
    const int32_t n = ns->toWide != nullptr ? qovtwvToQOVChar(ns->toWide, nullptr, path, length, &wp, &cap) : 0;
    if (n <= 0) return QOV_S_BADARG;
    return CheckIOErrQOV(ns, wide, n, kind);
}

// Turns the result of a disk-cache allocation into one message: -2 means no disk space, -1 a file
// that did not open, and any other value except 0 a lack of memory. The path is used for -1 alone.
void reportAllocWithDiskCacheError(int32_t result, QOVJournal* j, int32_t cacheKind, const char* path) {
    if (result == 0 || j == nullptr) return;
    const bool scen = cacheKind == 1;
    // The kind is checked before the result, so an unknown kind gets this message whichever
    // failure occurred.
    if (cacheKind != 1 && cacheKind != 2) {
        qovlMessageToJnl(j, QOV_LVL_ERROR, L"The disk caching function received an unexpected type: %d.", 0, cacheKind);
    } else if (result == -2) {
        qovlMessageToJnl(j, QOV_LVL_ERROR,
                         scen ? L"There was not enough space on disk to hold the scenario pricing results."
                              : L"There was not enough space on disk to hold the mitigation data.",
                         0);
    } else if (result == -1) {
        qovlMessageToJnl(j, QOV_LVL_ERROR,
                         scen ? L"The utility file '%hs' could not be opened for scenario pricing."
                              : L"The utility file '%hs' could not be opened for mitigation data.",
                         0, path != nullptr ? path : "");
    } else {
        qovlMessageToJnl(j, QOV_LVL_ERROR,
                         scen ? L"There is not enough memory for scenario pricing."
                              : L"There is not enough memory for mitigation data.",
                         0);
    }
}

/*
** The grid job identifier: the fifth argument of this process's command
** line (executable, source host, source port, extension name, job id),
** read once, up to 1024 bytes, through the file service. A command line
** the service cannot find gives "unknown"; one with fewer than five
** arguments leaves out empty and gives 0x803FC009.
*/
QovStatus getJobIdFromCmdLine(NodeState* ns, char* out, int32_t cap) {
    constexpr QovStatus kFailed = 0x803FC009u;
    if (out == nullptr || cap < 1) return QOV_S_BADARG;
    // Emptied first, because the last line decides between success and failure by looking at the
    // first character.
    out[0] = 0;
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    const bool errors = (ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0;
    const bool notes = errors && !generic(ns) && j != nullptr;
    QOVChar path[64];
    // On Linux this file holds the arguments one after another, each ended by a zero byte, which
    // is what the loop further down relies on.
    const int pathLen = swprintf(path, 64, L"/proc/%d/cmdline", static_cast<int>(getpid()));
    if (pathLen <= 0) return kFailed;
    if (notes && ns->isGeneral)
        qovlMessageToJnl(j, QOV_LVL_NOTE, L"DEBUG: The cmdline file for this ostrel job on the root node is '%.*S'.", 0,
                         pathLen, path);
    else if (notes)
        qovlMessageToJnl(j, QOV_LVL_NOTE, L"DEBUG: The cmdline file for this ostrel job on worker %d is '%.*S'.", 0,
                         ns->ownRank, pathLen, path);
    QOVHandle* h = Exported_QOVHandle;
    // The node's own file service is used if it is there. Otherwise one is loaded for this call
    // only and is not stored in the node record.
    QovIoeExt* io = ns->ioe;
    ExtensionRec* loaded = nullptr;
    if (io == nullptr && h != nullptr) {
        loaded = h->qovExtensionLoad(h, L"qovioe", 6, ns->errJnl, nullptr);
        io = reinterpret_cast<QovIoeExt*>(loaded);
    }
    if (io == nullptr) return kFailed;
    // Every return from here on has to go through this helper, or an extension loaded just for
    // this call would never be released.
    auto done = [&](QovStatus st) {
        if (loaded != nullptr) h->qovExtensionRelease(h, loaded);
        return st;
    };
    char host[256] = {};
    GridFunctionSlots* t = ostrelTable();
    if (t != nullptr && t->hostName != nullptr) t->hostName(host, sizeof host);
    QovIoeOpenParams p{};
    io->defaultParams(io, &p);
    p.access = QOVIOE_ACC_READ;
    QovIoeFile* f = nullptr;
    QovStatus st = io->open(io, path, pathLen, L"getJobIdFromCmdLine", &p, j, &f);
    if (st != QOV_OK || f == nullptr) {
        if (f != nullptr) f->close(f);
        const unsigned long long file = reinterpret_cast<uintptr_t>(f);
        // The status that leads to "unknown" below is reported only when probe detail is on; other
        // failures are always reported if there is a journal.
        if (j != nullptr && (errors || st != QOVIOE_S_FILE_LOCKED)) {
            if (ns->isGeneral)
                qovlMessageToJnl(j, QOV_LVL_ERROR,
                                 L"A failure occurred attempting to open the command file on the root node: "
                                 L"file=0x%016llX, rc=0x%08X.",
                                 0, file, st);
            else
                qovlMessageToJnl(j, QOV_LVL_ERROR,
                                 L"A failure occurred attempting to open the command file on worker %d: "
                                 L"file=0x%016llX, rc=0x%08X.",
                                 0, ns->ownRank, file, st);
        }
        // Counts as success for the caller, with the word cut to fit if the buffer is shorter than
        // 8 bytes.
        if (st == QOVIOE_S_FILE_LOCKED) {
            std::snprintf(out, static_cast<size_t>(cap), "%s", "unknown");
            return done(QOV_OK);
        }
        logCheckIOErr(host, &ns->options, j, QOV_LVL_ERROR, st != QOV_OK ? st : kFailed, pathLen, path, 0);
        return done(st != QOV_OK ? st : kFailed);
    }
    char buf[1025];
    int64_t got = 0;
    st = f->read(f, buf, 1024, &got);
    // A command line is normally shorter than the 1024 bytes asked for, so the truncation and
    // end-of-data statuses are accepted and the byte count tells how much there is.
    if (st != QOV_OK && st != QOVIOE_S_TRUNC && st != QOV_S_EOD) {
        if (j != nullptr && ns->isGeneral)
            qovlMessageToJnl(j, QOV_LVL_ERROR,
                             L"A failure occurred attempting to read the command file on the root node: rc=0x%08X.", 0,
                             st);
        else if (j != nullptr)
            qovlMessageToJnl(j, QOV_LVL_ERROR,
                             L"A failure occurred attempting to read the command file on worker %d: rc=0x%08X.", 0,
                             ns->ownRank, st);
        logCheckIOErr(host, &ns->options, j, QOV_LVL_ERROR, st, pathLen, path, 0);
        f->close(f);
        // A read error is returned as the fixed failure code, whereas a failed open above passes
        // on its own status when it has one. The file must be closed before the service is
        // released.
        return done(kFailed);
    }
    // An impossible count is taken as no data. This keeps the terminator below inside the buffer,
    // and the call then ends with the failure code.
    if (got < 0 || got > 1024) got = 0;
    if (notes)
        qovlMessageToJnl(j, QOV_LVL_NOTE,
                         ns->isGeneral
                             ? L"DEBUG: The read operation of the command file returned %d bytes on the root node."
                             : L"DEBUG: The read operation of the command file returned %d bytes on worker %d.",
                         0, static_cast<int32_t>(got), ns->ownRank);
    f->close(f);
    // The buffer has 1025 bytes, so index 1024 is valid after a full read.
    buf[got] = 0;
    static const char* const kLabels[5] = {"EXEC_FILE", "SOURCE_HOST", "SOURCE_PORT", "EXT_NAME", "JOB_ID"};
    int64_t at = 0;
    // Walks the arguments by position and stops at the fifth or at the end of the data. With "run"
    // and "h1", 7 bytes including both zero bytes, the position goes 0, 4, 7 and the loop ends
    // with nothing stored.
    for (int32_t arg = 0; arg < 5 && at < got; ++arg) {
        // Bounded by the bytes left, so a last argument cut off by the 1024-byte limit still ends
        // at the data's end.
        const int32_t len = static_cast<int32_t>(strnlen(buf + at, static_cast<size_t>(got - at)));
        if (notes) {
            const int32_t labelLen = static_cast<int32_t>(strlen(kLabels[arg]));
            if (ns->isGeneral)
                qovlMessageToJnl(j, QOV_LVL_NOTE,
                                 L"DEBUG: The cmdline file contents for the %.*hs item on the root node is '%*hs'.", 0,
                                 labelLen, kLabels[arg], len, buf + at);
            else
                qovlMessageToJnl(j, QOV_LVL_NOTE,
                                 L"DEBUG: The cmdline file contents for the %.*hs item on worker %d is '%*hs'.", 0,
                                 labelLen, kLabels[arg], ns->ownRank, len, buf + at);
        }
        if (arg == 4) {
            // Leaves one byte for the terminator: a 12-character identifier and a cap of 8 give 7
            // characters. The cut is not reported.
            const int32_t keep = len < cap - 1 ? len : cap - 1;
            memcpy(out, buf + at, static_cast<size_t>(keep));
            out[keep] = 0;
        }
        // Steps over the argument and its zero byte. An empty argument still moves the position by
        // 1, so the positions of the later ones stay right.
        at += len + 1;
    }
    // A fifth argument that is present but empty fails just like one that is missing.
    return done(out[0] != 0 ? QOV_OK : kFailed);
}
