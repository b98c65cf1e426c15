/*
** The exported item stores of a run: locating and loading the project,
** override and data stores through the loader instance, the encoding and
** export-version report; input tables opened from a libref or a path; the
** registration of output tables; name-info records read from the grid
** channel; the computed-variable search. Called by the task-kind set-up,
** the PRICE and STRESS handlers, the cube code and the grid client.
*/
#include "twvstore.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "client/grid/twvgridcli.h"
#include "client/gui/twvgui.h"
#include "client/scenario/twvscen.h"
#include "environment/rskeds.h"
#include "morvane.h"
#include "qovcmp.h"
#include "qovext.h"
#include "qovtwvutil.h"
#include "twvenv.h"
#include "twvparse.h"
#include "twvstmtsvc.h"
#include "zlibpath.h"

namespace {

constexpr char kProjectStore[] = "_tavrel_proj.qoveitem";
constexpr char kDataStore[] = "_tavrel_data.qoveitem";
constexpr char kMonteStore[] = "_tavrel_monte.qoveitem";

/* Longest encoding name handed to a note. */
constexpr size_t kEncodingNameMax = 64;

/* Kinds that price, and so always need the data store. */
constexpr TaskKindMask kKindsNeedData = (1u << TWV_TASK_PRICE) | (1u << TWV_TASK_RUNPROJECT) |
                                        (1u << TWV_TASK_STRESS) | (1u << TWV_TASK_DISTRIBUTE) |
                                        (1u << TWV_TASK_LOAD_VALUES);
/* Kinds whose project-override store is used only when an override library was named. */
constexpr TaskKindMask kKindsOverrideOnlyGiven = (1u << TWV_TASK_PRICE) | (1u << TWV_TASK_RUNPROJECT) |
                                                 (1u << TWV_TASK_DISTRIBUTE) | (1u << TWV_TASK_LOAD_VALUES);

/* Length of an 8-character libref without trailing blanks. */
int32_t librefLength(const char* libref) {
    // Blanks and NULs are both trimmed, so an all-blank libref gives 0. Eight bytes must be
    // readable, whatever the length of the text.
    int32_t n = 8;
    while (n > 0 && (libref[n - 1] == ' ' || libref[n - 1] == '\0')) --n;
    return n;
}

/* The three store paths: the bare file names, or under the library's first directory. */
void locateStores(RGRDStr* state) {
    RgrdStorePaths& p = state->storePaths;
    std::memset(p.data, 0, sizeof p.data);
    std::memset(p.project, 0, sizeof p.project);
    std::memset(p.monte, 0, sizeof p.monte);
    // This stays null when no libref was given and when the library has no path, and in both cases
    // the stores are named by their bare file names.
    const char* dir = nullptr;
    int32_t dirLen = 0;
    // The buffer is declared outside the branch because dir points into it until the paths are
    // built at the end.
    char first[RGRD_STORE_PATH_BYTES];
    if (state->storeLibref == nullptr) {
        xpmlog(TWV_MSG_GROUP, 231, nullptr);
    } else {
        XoLibInfo info{};
        std::memcpy(info.libref, state->storeLibref, 8);
        if (zpthlinfo(&info) != 0 || info.path == nullptr) {
            xpmlog(TWV_MSG_GROUP, 233, nullptr);
        } else {
            NameValue in{info.pathLen, info.pathLen, const_cast<char*>(info.path)};
            NameValue out{static_cast<int64_t>(sizeof first), 0, first};
            // The library path may name several directories. The result is used by its length, not
            // by a terminator, which is why dirLen travels with dir.
            rskpthSinglePathFromPath(nullptr, &in, &out);
            dir = first;
            dirLen = static_cast<int32_t>(out.length);
            const int32_t n = librefLength(state->storeLibref);
            xpmlog(TWV_MSG_GROUP, 234, "%d %.*s", n, static_cast<int>(n), state->storeLibref);
        }
    }
    struct { char* path; const char* file; } stores[] = {{p.data, kDataStore}, {p.project, kProjectStore},
                                                         {p.monte, kMonteStore}};
    for (auto& s : stores) {
        if (dir == nullptr) {
            std::snprintf(s.path, RGRD_STORE_PATH_BYTES, "%s", s.file);
        } else {
            // With the directory "/data/env" and dirLen 9 the data path becomes
            // "/data/env/_tavrel_data.qoveitem". A path too long for the buffer is cut and still
            // terminated.
            std::snprintf(s.path, RGRD_STORE_PATH_BYTES, "%.*s/%s", static_cast<int>(dirLen), dir, s.file);
        }
    }
}

int32_t sessionEncoding();

/* Wide copy of a narrow path into the state's 1024-character buffer (taken once); characters made. */
int32_t widePath(RGRDStr* state, const char* path, QOVChar** holder) {
    // The holder decides who owns the buffer: the members of the store paths keep theirs for the
    // next call, while a caller with a local holder frees it itself.
    if (*holder == nullptr) {
        *holder = static_cast<QOVChar*>(
            state->procPool->alloc(state->procPool, RGRD_STORE_PATH_BYTES * sizeof(QOVChar), QOV_ALLOC_ZERO));
        // HandleXexit ends the procedure, so the code below can count on having a buffer.
        if (*holder == nullptr) {
            xpmlog(TWV_MSG_GROUP, 25, nullptr);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
    }
    // A reused buffer may hold a longer path from an earlier call. Clearing it and converting at
    // most one character less than its size leaves the new text terminated.
    std::memset(*holder, 0, RGRD_STORE_PATH_BYTES * sizeof(QOVChar));
    return TwvToWide(path, static_cast<int32_t>(std::strlen(path)), *holder,
                     static_cast<int32_t>(RGRD_STORE_PATH_BYTES) - 1);
}

/* True when the run needs the data store. */
bool needsData(RGRDStr* state) {
    // The pricing kinds need the data store whatever else is set; another kind needs it through a
    // flag bit, user statistics or at least one computed column.
    const OSTREL_OPTIONS& o = state->options;
    return twvKindIn(state->taskKind, kKindsNeedData) || (o.runFlags & 0x4000u) != 0 ||
           (o.modeFlags & 0x100000u) != 0 || twvenv::userStatistics(state) != nullptr ||
           state->queryOptions.computedCount > 0;
}

/* The session's encoding: the language service's, or the setting when it says so. */
int32_t sessionEncoding() {
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    int32_t enc = ls != nullptr ? ls->sessionEncoding(ls) : QOV_ENC_UTF8;
    // The service answers with this status in place of an encoding to send the caller to the
    // setting. Only the service can return it, so h is not null here.
    if (static_cast<QovStatus>(enc) == TWV_S_SESSION_CEI) {
        int64_t v = 0;
        int64_t size = sizeof v;
        // 22 is the number of characters in the setting's name and must change with it. When the
        // setting can't be read, UTF-8 is used, as it is without a language service.
        enc = h->qovNameValueGet(h, L"QOVNLS.QEL_SESSION_CEI", 22, QOV_NV_INT64, &v, &size) == QOV_OK
                  ? static_cast<int32_t>(v)
                  : QOV_ENC_UTF8;
    }
    return enc;
}

/* The name of an encoding (at most 64 bytes) into name[65]. */
void encodingName(int32_t enc, char* name) {
    // The name stays empty when there is no service or it does not know the encoding, so a note
    // can print it either way.
    name[0] = '\0';
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    QOVEncodingInfo info{};
    if (ls != nullptr && ls->encodingInfo(ls, enc, &info) == QOV_OK && info.name != nullptr) {
        std::snprintf(name, kEncodingNameMax + 1, "%s", info.name);
    }
}

// HandleEncoding leaves out its notes 2001 and 2002 while this bit is set.
bool genericOn(const RGRDStr* state) { return (state->options.runFlags & 0x8u) != 0; }

}  // namespace

// Converts from the session encoding and returns the number of characters made. The callers rely
// on that count, or on a cleared buffer and a cap one below its size, since no terminator is added
// here.
int32_t TwvToWide(const char* text, int32_t len, QOVChar* out, int32_t cap) {
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    QOVTranscoder* t = ls != nullptr ? ls->toKernelCreate(ls, sessionEncoding(), 0, 0) : nullptr;
    int32_t n = 0;
    if (t != nullptr) {
        // The converter gets the addresses of copies, so out and cap are unchanged if the fallback
        // below needs them.
        QOVChar* buf = out;
        int32_t room = cap;
        n = qovtwvToQOVChar(t, nullptr, text, len, &buf, &room);
        t->destroy(t);
    }
    // When the conversion made nothing of a non-empty text, the bytes are widened one by one,
    // which is right for ASCII. The cast to unsigned char keeps a byte such as 0xE9 at 0x00E9
    // where char is signed.
    if (n <= 0 && len > 0) {
        n = len < cap ? len : cap;
        for (int32_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
    }
    return n;
}

// Does nothing without an override path. If the store can't be loaded, the path is cleared, so
// later code sees a run without an override.
void TwvLoadProjectOverride(RGRDStr* state) {
    RgrdStorePaths& p = state->storePaths;
    if (p.projectOverride[0] == '\0') return;
    QOVChar wide[RGRD_STORE_PATH_BYTES];
    const int32_t n = TwvToWide(p.projectOverride, static_cast<int32_t>(std::strlen(p.projectOverride)), wide,
                                static_cast<int32_t>(RGRD_STORE_PATH_BYTES) - 1);
    // Only -1 counts as a failed load; with another result the path is kept.
    if (twvenv::loadOverride(state, wide, n) != -1) return;
    // The substitute has eight blanks because librefLength reads eight bytes; it gives 0 and the
    // note then prints no name.
    const char* lib = state->overrideLibref != nullptr ? state->overrideLibref : "        ";
    const int32_t ln = librefLength(lib);
    xpmlog(TWV_MSG_GROUP, 758, "%d %.*s", ln, static_cast<int>(ln), lib);
    std::memset(p.projectOverride, 0, sizeof p.projectOverride);
}

// Loads in a fixed order: project store, override, project by name, currency, encoding report,
// data. Returns 0 on success, 1 when the project or data store fails, and otherwise the status of
// the project selection.
int32_t LoadJQXItemStore(RGRDStr* state) {
    RgrdStorePaths& p = state->storePaths;
    locateStores(state);
    // STRESS is not among these kinds, so it keeps an override path even when no override library
    // was named.
    if (twvKindIn(state->taskKind, kKindsOverrideOnlyGiven) && state->overrideLibref == nullptr) {
        std::memset(p.projectOverride, 0, sizeof p.projectOverride);
    }
    const int32_t projectLen = widePath(state, p.project, &p.projectWide);
    const int32_t dataLen = widePath(state, p.data, &p.dataWide);
    const int32_t loaded = twvenv::loadMinimal(state, p.projectWide, projectLen);
    if (loaded != 0) {
        // A nonzero result of any kind ends the load with 1; -4 also tells the GUI why, by a
        // message and an error code.
        if (loaded == -4) {
            static const char kText[] = "Unsupported_version_of_exported_item_store";
            static const char kCode[] = "veoexport.unsupported.version";
            TwvSendGuiMessage(state, kText, static_cast<int32_t>(sizeof kText - 1));
            TwvRegisterGuiErrorCode(state, kCode, static_cast<int32_t>(sizeof kCode - 1));
        }
        return 1;
    }
    // The bit is set from the loaded store and not cleared here when the store lacks the flag, so
    // a bit set earlier stays.
    if (twvenv::intOf(state, SEFRANE_GET_GBM_FLAG, 0) != 0) state->options.modeFlags |= 0x8000u;
    if (p.projectOverride[0] != '\0') {
        // Starting from null makes widePath take a new buffer, which is given back to the pool
        // below. The project and data buffers stay with the state.
        QOVChar* wide = nullptr;
        const int32_t n = widePath(state, p.projectOverride, &wide);
        if (n > 0 && twvenv::loadOverride(state, wide, n) == -1 &&
            zfexist(p.monteOverride, static_cast<int32_t>(std::strlen(p.monteOverride))) != 0) {
            const char* lib = state->overrideLibref != nullptr ? state->overrideLibref : "        ";
            const int32_t ln = librefLength(lib);
            xpmlog(TWV_MSG_GROUP, 758, "%d %.*s", ln, static_cast<int>(ln), lib);
            std::memset(p.projectOverride, 0, sizeof p.projectOverride);
        }
        state->procPool->free(state->procPool, wide);
    }
    // An empty name leaves the project as the store loaded it.
    if (state->envName[0] != '\0') {
        const int32_t st = twvenv::setProjectByName(state, state->envName);
        if (st != 0) {
            xpmlog(TWV_MSG_GROUP, 480, "%d %s", static_cast<int>(std::strlen(state->envName)), state->envName);
            return st;
        }
    }
    if (state->currency[0] != '\0') {
        // The currency is taken as three characters, and the local copy supplies the terminator.
        char cur[4] = {state->currency[0], state->currency[1], state->currency[2], '\0'};
        twvenv::setNumeraire(state, cur);
    }
    // The report asks the loaded environment for its version and encoding, so it has to come after
    // the project store.
    HandleEncoding(state, 0);
    if (needsData(state)) {
        // Just the first RUN group imports the data; a later group passes straight on to the
        // successful return.
        if (state->firstRunGroup && twvenv::importData(state, p.dataWide, dataLen, 3) != 0) {
            /* a run must not go on without its data */
            return 1;
        }
    } else if (state->taskKind == TWV_TASK_QUERY) {
        // A query that needs no data drops the narrow path. Other kinds without need of the data
        // keep theirs.
        std::memset(p.data, 0, sizeof p.data);
    }
    return 0;
}

// Mode 0 reports on the stores just loaded and may name their library. Another mode uses note 2005
// on a mismatch and stays silent when the encodings agree. Both modes also set the name encoding
// and the folding object in the state.
void HandleEncoding(RGRDStr* state, int32_t mode) {
    const int32_t version = twvenv::intOf(state, SEFRANE_GET_EXPORT_VERSION, 0);
    const char* label = GetExportVersionName(version);
    const int32_t storeEnc = twvenv::intOf(state, SEFRANE_GET_ENCODING, 0);
    // This is kept whether or not it equals the session's encoding, since names from the store are
    // in the store's encoding.
    state->options.nameEncoding = storeEnc;
    const int32_t sessionEnc = sessionEncoding();
    // This decides whether the note about an older export version may follow. Mode 0 leaves it
    // true; another mode allows it only for cube version 175, in both branches below.
    bool check = true;
    if (storeEnc != sessionEnc) {
        char storeName[kEncodingNameMax + 1];
        char sessionName[kEncodingNameMax + 1];
        encodingName(storeEnc, storeName);
        encodingName(sessionEnc, sessionName);
        if (mode == 0 && state->storeLibref != nullptr) {
            const int32_t n = librefLength(state->storeLibref);
            xpmlog(TWV_MSG_GROUP, 2003, "%d %.*s %s %d %s %s", n, static_cast<int>(n), state->storeLibref, label,
                   version, storeName, sessionName);
        } else {
            xpmlog(TWV_MSG_GROUP, mode == 0 ? 2004 : 2005, "%s %d %s %s", label, version, storeName, sessionName);
        }
        check = mode == 0 || state->cubeVersion == 175;
    } else if (mode == 0) {
        // Agreement is reported by a purely informative note, which the generic flag suppresses;
        // the mismatch notes above do not depend on that flag.
        if (!genericOn(state)) {
            char name[kEncodingNameMax + 1];
            encodingName(storeEnc, name);
            if (state->storeLibref != nullptr) {
                const int32_t n = librefLength(state->storeLibref);
                xpmlog(TWV_MSG_GROUP, 2001, "%d %.*s %s %d %s", n, static_cast<int>(n), state->storeLibref, label,
                       version, name);
            } else {
                xpmlog(TWV_MSG_GROUP, 2002, "%s %d %s", label, version, name);
            }
        }
    } else {
        check = state->cubeVersion == 175;
    }
    // An older version is noted and the run goes on; a store of the current version or a newer one
    // gives no note.
    if (check && version < TWV_EXPORT_VERSION_CURRENT) {
        xpmlog(TWV_MSG_GROUP, 2034, "%s %d", GetExportVersionName(TWV_EXPORT_VERSION_CURRENT),
               TWV_EXPORT_VERSION_CURRENT);
    }
    // The folding object is made once and then kept in the state. If it can't be made the member
    // stays null, so a later call tries again.
    if (storeEnc > 0 && state->runOptions.foldingObject == nullptr) {
        QOVHandle* h = Exported_QOVHandle;
        QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
        QOVCollator* fold = nullptr;
        if (ls != nullptr && ls->caseFoldCreate(ls, storeEnc, 0, &fold, h) == QOV_OK) {
            state->runOptions.foldingObject = fold;
        }
    }
}

/* ================================================================ Input tables */

void TwvReadBlock(const QovpTableRef* ref, XoOpenBlock* ob) {
    // Fills a block for reading. The libref is padded with blanks to its fixed width, while the
    // member goes by its length. Neither length is checked here, so the names in the reference
    // must already fit.
    std::memset(ob, 0, sizeof *ob);
    std::memset(ob->libref, ' ', sizeof ob->libref);
    std::memcpy(ob->libref, ref->libref, std::strlen(ref->libref));
    ob->memberLen = static_cast<int16_t>(std::strlen(ref->member));
    std::memcpy(ob->member, ref->member, static_cast<size_t>(ob->memberLen));
    std::memcpy(ob->memtype, "DATA    ", 8);
    ob->mode = XO_MODE_READ;
    ob->limit = -1;
    ob->one = 1;
}

// On return the handle holds an open table, because a failed open ends the procedure. The handle
// must be null or an open table on entry, since a table found there is closed.
void TwvOpenOutputHandle(RGRDStr* state, const QovpTableRef* ref, void** handle) {
    XoOpenBlock ob;
    TwvReadBlock(ref, &ob);
    // Output differs from the read block in the mode alone, so that one field is overwritten.
    ob.mode = XO_MODE_OUTPUT;
    XoTable* t = nullptr;
    const XoStatus st = xoopen(&t, &ob);
    if (st < 0 || t == nullptr) {
        xprrlog(static_cast<QovStatus>(st));
        HandleXexit(state, TWV_RC_IO, 0);
    }
    // The earlier table is closed only after the new one has opened; after a failure the handle
    // still refers to the earlier table.
    if (*handle != nullptr) xoclose(static_cast<XoTable*>(*handle), 0);
    *handle = t;
}

// The slot must be a valid index of the state's output tables. A second call for the same slot
// closes the table it held.
void TwvKeepOutputTable(RGRDStr* state, const QovpTableRef* ref, int32_t slot) {
    TwvOpenOutputHandle(state, ref, &state->openOutputTables[slot]);
}

int32_t TwvOpenDataSet(const char* libref, const char* member, XoTable** out, const char* path) {
    // A null path becomes length 0, which means that the libref must already be assigned.
    const int32_t pathLen = path != nullptr ? static_cast<int32_t>(std::strlen(path)) : 0;
    return TwvOpenDataSet2(libref, static_cast<int32_t>(std::strlen(member)), member, out, pathLen, path, 1, 1);
}

namespace {

/* Does the work of TwvOpenDataSet2 with GENERIC off. */
int32_t openDataSet(const char* libref, int32_t memberLen, const char* member, XoTable** out, int32_t pathLen,
                    const char* path, int32_t input, int32_t openOption) {
    XoLibInfo info{};
    // Eight bytes are copied without looking for a terminator, so the caller must pass a libref
    // padded to that width.
    std::memcpy(info.libref, libref, 8);
    XoStatus st = xhlinf2(&info);
    if (pathLen > 0 && path != nullptr) {
        // The mask drops bits 22 to 30 of the status, so the comparison holds whatever those bits
        // are. This one status leads to assigning the libref to the path; a libref already
        // assigned is used as it stands.
        if ((static_cast<uint32_t>(st) & 0x803FFFFFu) == 0x80003806u) {
            st = xhlasn2(libref, "        ", path, pathLen, 0, nullptr);
        }
        // 0x3808 has no sign bit and would pass as a success in the test for negative values, so
        // it is refused by name.
        if (st < 0 || (static_cast<uint32_t>(st) & 0x803FFFFFu) == 0x3808u) {
            xprrlog(static_cast<QovStatus>(st));
            xpmlog(TWV_MSG_GROUP, 193, "%.*s %.8s", static_cast<int>(pathLen), path, libref);
            return TWV_OPEN_NOLIB;
        }
        // The information is read again because the libref may have been assigned just now, and
        // the engine name is needed below.
        if (st == XO_OK) xhlinf2(&info);
    } else if (st != XO_OK) {
        // Without a path there is nothing to assign, so a status other than XO_OK refuses the
        // table, even a positive one.
        const int32_t n = librefLength(libref);
        xpmlog(TWV_MSG_GROUP, 748, "%d %.*s", n, static_cast<int>(n), libref);
        return TWV_OPEN_NOLIB;
    }
    XoOpenBlock block{};
    std::memcpy(block.libref, libref, 8);
    // The count is forced into 0 to 32 before the copy: 40 becomes 32 and -1 becomes 0.
    const int32_t n = memberLen < 0 ? 0 : memberLen > 32 ? 32 : memberLen;
    block.memberLen = static_cast<int16_t>(n);
    std::memcpy(block.member, member, static_cast<size_t>(n));
    // Input with the open option gives 0x4000001, plain input 1 and output 2; the option has no
    // effect on output.
    block.mode = input != 0 ? (openOption != 0 ? 0x4000001 : 1) : 2;
    bool memoryOrHdfs = false;
    // The first seven characters of the library's engine are compared with these names, folding
    // ASCII letters only. One match is enough.
    for (const char* engine : {"YXUIOLA", "YXUHDAT"}) {
        bool same = true;
        for (int i = 0; i < 7; ++i) {
            const unsigned char c = static_cast<unsigned char>(info.engine[i]);
            if ((c >= 'a' && c <= 'z' ? c - 32 : c) != static_cast<unsigned char>(engine[i])) same = false;
        }
        memoryOrHdfs = memoryOrHdfs || same;
    }
    // These engines are opened without the option bit, so 0x4000001 becomes 1. Modes 1 and 2 do
    // not have the bit and stay as they are.
    if (memoryOrHdfs) block.mode &= ~0x4000000;
    block.limit = -1;
    block.one = 1;
    st = xoopen(out, &block);
    // A positive status still counts as opened. A failure here gives a different code from a
    // library that can't be reached, so the caller can tell them apart.
    if (st < 0) {
        xprrlog(static_cast<QovStatus>(st));
        return TWV_OPEN_REFUSED;
    }
    return 0;
}

}  // namespace

// Switches the GENERIC option off while the table is opened and on again afterwards. The work sits
// in a function of its own so that its early returns all pass through the restoring step here.
int32_t TwvOpenDataSet2(const char* libref, int32_t memberLen, const char* member, XoTable** out,
                        int32_t pathLen, const char* path, int32_t input, int32_t openOption) {
    int32_t generic = 0;
    xoptbgt("GENERIC", 7, &generic);
    if (generic != 0) xoptbst("GENERIC", 7, 0);
    const int32_t rc = openDataSet(libref, memberLen, member, out, pathLen, path, input, openOption);
    if (generic != 0) xoptbst("GENERIC", 7, 1);
    return rc;
}

/* ================================================================ Registration */

QovStatus TwvRegisterTable(RGRDStr* state, TwvVzqReg** connection, XoTable* table, int32_t flag) {
    // The steps build on one another in this order: library and table, repository, library lookup,
    // variable list, and last the registration itself. The first failure ends the sequence.
    if (connection == nullptr || *connection == nullptr || table == nullptr) return QOV_S_BADARG;
    QovStatus st = TwvVzqSetupLibraryAndTable(*connection, table);
    if (st != 0) return st;
    // This is the one failure that also releases the connection, through the caller's own pointer.
    // After the others the connection stays with the caller.
    if (TwvVzqGetRepository(*connection) != 0) {
        TwvVzqRelease(connection);
        return QOV_S_BADARG;
    }
    if (TwvVzqGetLibrary(*connection) != 0) return QOV_S_BADARG;
    st = TwvVzqSetupVariableList(state, *connection, table);
    if (st != 0) return st;
    return TwvVzqRegisterTable(*connection, flag);
}

/* ================================================================ Grid channel */

QovStatus TwvGridReadNameInfo(RGRDStr* state, NameInfo* records, int32_t count) {
    // The map describes 32-bit integers, so the channel can convert them; names, kinds and labels
    // go through the character map instead.
    static const uint32_t kInts[2] = {qovgMapWord(QOVG_KIND_INT32, 0, 0), 0};
    QovGridChannel* ch = state->gridChannel;
    if (ch == nullptr) return QOV_S_BADARG;
    const uint32_t* chars = state->gridClient.charMap;
    for (int32_t i = 0; i < count; ++i) {
        NameInfo& r = records[i];
        // A record arrives as a 32-byte name, one kind byte, six integers and then a label whose
        // length is the sixth integer. The reads must keep this order and these sizes to stay in
        // step with the sender.
        int32_t ints[6] = {};
        QovStatus st = ch->read(ch, r.name, 32, chars);
        // Each read depends on the one before, so the first failure is the status returned and
        // nothing more is taken from the channel.
        if (st == 0) st = ch->read(ch, &r.kind, 1, chars);
        if (st == 0) st = ch->read(ch, ints, sizeof ints, kInts);
        if (st != 0) return st;
        // The name may fill all 32 bytes, so its terminator is set here and not expected from the
        // channel.
        r.terminator = '\0';
        std::memcpy(r.attr, ints, sizeof r.attr);
        r.textLength = ints[5];
        // The length comes from the other end and is checked before it is used as an allocation
        // and read size; 0 to 65535 is accepted.
        if (r.textLength < 0 || r.textLength > 65535) return QOV_S_BADARG;
        // With length 0 the text pointer is left as the caller had it, so the records should come
        // in cleared.
        if (r.textLength > 0) {
            auto* label = static_cast<char*>(
                state->procPool->alloc(state->procPool, static_cast<uint64_t>(r.textLength) + 1, QOV_ALLOC_ZERO));
            if (label == nullptr) return QOV_S_NOMEM;
            st = ch->read(ch, label, r.textLength, chars);
            if (st != 0) {
                // Only the label of the failing record is freed; those of earlier records stay in
                // the pool, attached to their records.
                state->procPool->free(state->procPool, label);
                return st;
            }
            label[r.textLength] = '\0';
            r.text = label;
        }
    }
    return 0;
}

// Returns the first entry of that name without regard to case, or null when the list is empty or
// has no such entry. The name itself must not be null.
TwvCompvar* TwvFindCompvar(TwvCompvar* first, const char* name) {
    const size_t len = std::strlen(name);
    for (TwvCompvar* c = first; c != nullptr; c = c->next) {
        // Equal lengths are required first, so "pl" does not find "pl2". Entries without a name
        // are skipped.
        if (c->name != nullptr && std::strlen(c->name) == len && strncasecmp(c->name, name, len) == 0) return c;
    }
    return nullptr;
}
