/*
** UPDATELIB=: every recorded input-table reference of a libref whose library
** was recorded by path gets the new path once a copy of one of them passes
** the load checks there (the economic-data reference is moved unchecked).
** The load checks themselves and the note on a library the host has
** assigned already. A table the check opens is closed once it passed.
** Called by the front end after a stored cube's descriptor is read.
*/
#include "twvupdlib.h"

#include <cstring>

#include "client/gui/twvgui.h"
#include "morvane.h"
#include "qov/sup.h"
#include "support/zlibpath.h"
#include "twvparse.h"
#include "twvpmx.h"
#include "twvpool.h"
#include "twvstmtrec.h"
#include "twvstore.h"

namespace {

/* Slots of UPDATELIB= in the procedure statement: the LIB= names and the PATH= texts. */
constexpr int32_t kLibNames = 112;
constexpr int32_t kLibPaths = 113;

constexpr char kMasked[] = "<System-specific pathname>";
constexpr char kNoEngine[] = "        ";

int32_t textLen(const char* s) { return s != nullptr ? static_cast<int32_t>(std::strlen(s)) : 0; }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

/* The 8-character blank-padded libref of a name or reference, in upper case. */
void libref8(const char* name, char out[9]) {
    std::memset(out, ' ', 8);
    out[8] = '\0';
    for (int32_t i = 0; i < 8 && name != nullptr && name[i] != '\0'; ++i) out[i] = upperAscii(name[i]);
}

bool sameLibref(const char* a8, const char* name) {
    char b8[9];
    libref8(name, b8);
    return twvSameNameFold(a8, 8, b8, 8);
}

bool engineIs(const char* engine, const char* name) {
    char n8[9];
    libref8(name, n8);
    return twvSameNameFold(engine, 8, n8, 8);
}

bool noEngine(const char* engine) { return engine == nullptr || std::memcmp(engine, kNoEngine, 8) == 0; }

bool generic(const RGRDStr* state) { return (state->options.runFlags & OSTREL_RUN_GENERIC) != 0; }

bool hasOptions(const QovpTableRef* r) { return r->options != nullptr && r->options[0] != '\0'; }

[[noreturn]] void outOfMemory(RGRDStr* state) {
    xpmlog(TWV_MSG_GROUP, 2231, nullptr);
    HandleXexit(state, TWV_RC_RESOURCE, 0);
}

char* copyPath(RGRDStr* state, const char* path) {
    const int32_t n = textLen(path);
    auto* out = twvPoolArray<char>(state, int64_t{n} + 1);
    if (out == nullptr) outOfMemory(state);
    std::memcpy(out, path, static_cast<size_t>(n));
    return out;
}

/* What one kind of reference says on the way, and its label in the checks. */
struct RefKind {
    const char* label;
    int32_t debugNote;            /* member, recorded path */
    int32_t samePath;             /* libref, member */
};
constexpr RefKind kPmxEntries = {"pmx", 589, 2146};
/* the parameter-matrix tables' own notes, named by number where they are logged */
constexpr int32_t kPmxDebugNote = 589;
constexpr int32_t kPmxSamePath = 2146;
static_assert(kPmxEntries.debugNote == kPmxDebugNote && kPmxEntries.samePath == kPmxSamePath);
constexpr RefKind kSimDates = {"simdate", 590, 2147};
constexpr RefKind kHorizonLabels = {"horizonlabels", 591, 2148};

/* The reference of the libref held in slot can be moved to path: the shared rule of the cube record's references. */
bool canMove(RGRDStr* state, const QovpTableRef* ref, const char* lib8, const char* path, const RefKind& k) {
    if (ref == nullptr || !sameLibref(lib8, ref->libref)) return false;
    const int32_t ml = textLen(ref->member);
    if (state->debugFlag != 0) xpmlog(TWV_MSG_GROUP, k.debugNote, "%.*s %s", ml, ref->member, ref->path ? ref->path : "");
    if (hasOptions(ref)) {
        xpmlog(TWV_MSG_GROUP, 607, "%s %.*s %s", ref->libref, ml, ref->member, kNoEngine);
        return false;
    }
    if (twvSameNameFold(ref->path, textLen(ref->path), path, textLen(path))) {
        xpmlog(TWV_MSG_GROUP, k.samePath, "%s %.*s", ref->libref, ml, ref->member);
        return false;
    }
    QovpTableRef copy = *ref;
    copy.path = path;
    return TwvCheckDataSetForLoadPart1(state, &copy, kNoEngine, k.label) == 0 &&
           TwvCheckDataSetForLoadPart2(state, &copy, kNoEngine, k.label) == 0;
}

/*
** The historical-dates reference of cube record cube can be moved to the
** new path. This build keeps one reference per kind and cube record.
*/
bool isLibnameInSimDatesForCube(RGRDStr* state, RgrdCubeHeader* cube, const char* lib8, const char* path) {
    return canMove(state, cube->histDatesTable.ref, lib8, path, kSimDates);
}

bool isLibnameInHorizonLabelsForCube(RGRDStr* state, RgrdCubeHeader* cube, const char* lib8, const char* path) {
    return canMove(state, cube->horizonLabelsTable.ref, lib8, path, kHorizonLabels);
}

/*
** A parameter-matrix table of the cube record recorded under the libref
** can be moved to the new path: the first entry whose recorded path is not
** the new one decides; entries already there are noted and passed over.
*/
bool isLibnameInPmxEntriesForCube(RGRDStr* state, RgrdCubeHeader* cube, const char* lib8, const char* path) {
    for (int32_t i = 0; i < cube->pmxCount && cube->pmxEntries != nullptr; ++i) {
        const InputTableRef& t = cube->pmxEntries[i].table;
        if (!sameLibref(lib8, t.libref)) continue;
        QovpTableRef ref{};
        std::memcpy(ref.libref, t.libref, 8);
        std::memcpy(ref.member, t.member, sizeof ref.member);
        ref.path = t.path;
        ref.options = t.options;
        char engine[9];
        std::memcpy(engine, t.engine[0] != '\0' ? t.engine : kNoEngine, 8);
        engine[8] = '\0';
        const int32_t ml = textLen(ref.member);
        if (state->debugFlag != 0)
            xpmlog(TWV_MSG_GROUP, kPmxDebugNote, "%.*s %s", ml, ref.member, t.path ? t.path : "");
        if (hasOptions(&ref)) {
            xpmlog(TWV_MSG_GROUP, 607, "%s %.*s %s", ref.libref, ml, ref.member, engine);
            return false;
        }
        if (twvSameNameFold(t.path, textLen(t.path), path, textLen(path))) {
            xpmlog(TWV_MSG_GROUP, kPmxSamePath, "%s %.*s", ref.libref, ml, ref.member);
            continue;
        }
        ref.path = path;
        return TwvCheckDataSetForLoadPart1(state, &ref, engine, kPmxEntries.label) == 0 &&
               TwvCheckDataSetForLoadPart2(state, &ref, engine, kPmxEntries.label) == 0;
    }
    return false;
}

/* Give a reference that passed canMove the new path (a copy); debug note as the kind says. */
void movePath(RGRDStr* state, QovpTableRef* ref, const char* path, int32_t debugNote) {
    ref->path = copyPath(state, path);
    if (state->debugFlag != 0) xpmlog(TWV_MSG_GROUP, debugNote, "%.*s %s", textLen(ref->member), ref->member, path);
}

/* The economic-data reference: moved without a check; true when it was. */
bool moveEconomicData(RGRDStr* state, const char* lib8, const char* path) {
    QovpTableRef* ref = state->priceSetup.histEconRef;
    if (ref == nullptr || !sameLibref(lib8, ref->libref)) return false;
    const int32_t ml = textLen(ref->member);
    if (hasOptions(ref)) {
        xpmlog(TWV_MSG_GROUP, 607, "%s %.*s %s", ref->libref, ml, ref->member, kNoEngine);
        return false;
    }
    if (state->debugFlag != 0) xpmlog(TWV_MSG_GROUP, 588, "%.*s %s", ml, ref->member, ref->path ? ref->path : "");
    if (twvSameNameFold(ref->path, textLen(ref->path), path, textLen(path))) {
        xpmlog(TWV_MSG_GROUP, 2138, "%s %.*s", ref->libref, ml, ref->member);
        return false;
    }
    ref->path = copyPath(state, path);
    return true;
}

/* Append (libref, path) to the update list, made first when needed. */
void recordUpdate(RGRDStr* state, const char* lib8, const char* path) {
    TwvLibUpdateList*& list = state->inputTable.updateLibArg;
    if (list == nullptr) list = twvPoolArray<TwvLibUpdateList>(state, 1);
    auto* u = twvPoolArray<TwvLibUpdate>(state, 1);
    if (list == nullptr || u == nullptr) outOfMemory(state);
    std::memcpy(u->libref, lib8, 9);
    u->path = copyPath(state, path);
    (list->last != nullptr ? list->last->next : list->first) = u;
    list->last = u;
    ++list->count;
}

}  // namespace

void TwvParseUpdateLibArg(RGRDStr* state) {
    QovpStmtNode* node = state->procStmt;
    if (node == nullptr || state->inputTable.updateLibArg != nullptr) return;
    TwvNameList libs{}, paths{};
    if (!twvReadNameList(state, node, kLibNames, &libs) || !twvReadNameList(state, node, kLibPaths, &paths))
        outOfMemory(state);
    const int32_t pairs = libs.count < paths.count ? libs.count : paths.count;
    RgrdCubeHeader* cube = &state->cubeHeader;
    for (int32_t i = 0; i < pairs; ++i) {
        char lib8[9];
        libref8(libs.names[i], lib8);
        const char* path = paths.names[i];
        bool moved = moveEconomicData(state, lib8, path);
        if (isLibnameInPmxEntriesForCube(state, cube, lib8, path)) {
            for (int32_t k = 0; k < cube->pmxCount; ++k) {
                InputTableRef& t = cube->pmxEntries[k].table;
                if (!sameLibref(lib8, t.libref)) continue;
                t.path = copyPath(state, path);
                if (state->debugFlag != 0)
                    xpmlog(TWV_MSG_GROUP, kPmxDebugNote, "%.*s %s", textLen(t.member), t.member, path);
            }
            moved = true;
        }
        if (isLibnameInSimDatesForCube(state, cube, lib8, path)) {
            movePath(state, cube->histDatesTable.ref, path, kSimDates.debugNote);
            moved = true;
        }
        if (isLibnameInHorizonLabelsForCube(state, cube, lib8, path)) {
            movePath(state, cube->horizonLabelsTable.ref, path, kHorizonLabels.debugNote);
            moved = true;
        }
        if (moved) {
            recordUpdate(state, lib8, path);
        } else if (state->debugFlag != 0) {
            xpmlog(TWV_MSG_GROUP, 585, "%d %s", textLen(libs.names[i]), libs.names[i]);
        }
    }
}

int32_t TwvCheckDataSetForLoadPart1(RGRDStr* state, const QovpTableRef* ref, const char* engine, const char* label) {
    char lib8[9];
    libref8(ref->libref, lib8);
    XoLibInfo info{};
    std::memcpy(info.libref, lib8, 8);
    if (zpthlinfo(&info) == XO_OK) {
        TwvReportPreAssignedLib(state, ref, engine, &info);
        return 0;
    }
    const int32_t ml = textLen(ref->member);
    const XoStatus st = xhlasn2(lib8, noEngine(engine) ? kNoEngine : engine, ref->path, textLen(ref->path), 0, nullptr);
    if (st < 0 || (static_cast<uint32_t>(st) & 0x803FFFFFu) == 0x3808u) {
        if (state->taskKind == TWV_TASK_REPAIR) {
            xpmlog(TWV_MSG_GROUP, 2135, "%s %.*s", ref->libref, ml, ref->member);
            return 0;
        }
        xprrlog(static_cast<QovStatus>(st));
        xpmlog(TWV_MSG_GROUP, 2141, "%s %s %.*s", ref->libref, label, ml, ref->member);
        return static_cast<int32_t>(st);
    }
    xpmlog(TWV_MSG_GROUP, 2143, "%s %s %.8s %s %.*s", ref->libref, generic(state) ? kMasked : ref->path,
           noEngine(engine) ? kNoEngine : engine, label, ml, ref->member);
    return 0;
}

int32_t TwvCheckDataSetForLoadPart2(RGRDStr* state, const QovpTableRef* ref, const char* engine, const char* label) {
    if (!noEngine(engine) && (engineIs(engine, "YXUHDAT") || engineIs(engine, "HADOOP"))) return 0;
    XoOpenBlock ob;
    TwvReadBlock(ref, &ob);
    XoTable* t = nullptr;
    const XoStatus st = xoopen(&t, &ob);
    const int32_t ml = textLen(ref->member);
    if (st < 0 || t == nullptr) {
        if (state->taskKind == TWV_TASK_REPAIR) {
            xpmlog(TWV_MSG_GROUP, 2137, "%s %s %.*s", label, ref->libref, ml, ref->member);
            return 0;
        }
        xpmlog(TWV_MSG_GROUP, 2144, "%s %s %.*s", label, ref->libref, ml, ref->member);
        xprrlog(static_cast<QovStatus>(st));
        return st < 0 ? static_cast<int32_t>(st) : static_cast<int32_t>(QOV_S_BADARG);
    }
    int64_t rows = 0;
    if (xoinfo(t, XO_INFO_NOBS, &rows) == XO_OK && rows == 0)
        xpmlog(TWV_MSG_GROUP, 2145, "%s %.*s", label, ml, ref->member);
    xoclose(t, 0);
    return 0;
}

void TwvReportPreAssignedLib(RGRDStr* state, const QovpTableRef* ref, const char* engine, const XoLibInfo* lib) {
    const bool debug = state->debugFlag != 0;
    if ((generic(state) && !debug) || !sameLibref(lib->libref, ref->libref)) return;
    const bool libOptions = lib->options != nullptr && lib->optionsLen > 0;
    const bool refOptions = hasOptions(ref);
    const bool refEngine = !noEngine(engine);
    const char* here = libOptions ? lib->options : lib->path;
    int32_t hereLen = libOptions ? lib->optionsLen : lib->pathLen;
    const char* recorded = refOptions ? ref->options : ref->path;
    const int32_t recordedLen = textLen(recorded);
    /* compared only when both were assigned the same way */
    const bool equal = libOptions == refOptions && twvSameNameFold(here, hereLen, recorded, recordedLen) &&
                       (!refEngine || twvSameNameFold(lib->engine, 8, engine, 8));
    int32_t note = (refEngine ? 2249 : 2251) + (libOptions ? 0 : 1);
    if (equal) {
        if (!debug) return;
        note += 4;
    } else if (!libOptions && generic(state)) {
        here = kMasked;
        hereLen = static_cast<int32_t>(sizeof kMasked - 1);
    }
    const int32_t ml = textLen(ref->member);
    if (refEngine) {
        xpmlog(TWV_MSG_GROUP, note, "%s %.*s %d %.*s %.8s %.*s %.8s", ref->libref, ml, ref->member, hereLen, hereLen,
               here != nullptr ? here : "", lib->engine, recordedLen, recorded != nullptr ? recorded : "", engine);
    } else {
        xpmlog(TWV_MSG_GROUP, note, "%s %.*s %d %.*s %.8s %.*s", ref->libref, ml, ref->member, hereLen, hereLen,
               here != nullptr ? here : "", lib->engine, recordedLen, recorded != nullptr ? recorded : "");
    }
}
