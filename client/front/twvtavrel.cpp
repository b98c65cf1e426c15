/*
** The procedure statement's options common to every task kind: fault
** injection, progress table, task kind, debug switches, registration,
** project, worker range, perturbations, currency, grouping, cube name,
** label and dates, code-generation files, filters, manifest, query block,
** environment override library and schema variables; and the list readers
** and cube-name helpers the statement handlers share.
*/
#include "twvtavrel.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/cube/twvcube.h"
#include "client/front/twvstmtsvc.h"
#include "client/grid/twvgrid.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscen.h"
#include "environment/rskeds.h"
#include "morvane.h"
#include "skmem.h"
#include "twvparse.h"
#include "twvslots.h"
#include "zlibpath.h"
#include "zthreads.h"

namespace {

/* Fault-injection points and their base codes. */
struct ForcedPoint {
    const char* name;   /* point name, compared exactly */
    int32_t     base;   /* base code */
};
// The code stored for a point is its base plus the number in slot 78: PMX_ROUNDROBIN with 3 there
// gives 1043.
constexpr ForcedPoint kForcedPoints[] = {
    {"DETAILS_SORT_INIT", 1001},          {"DETAILS_SORT_DATA_PRNT", 1002},
    {"Q_DETAILS_MEM_1", 1003},            {"Q_DETAILS_MEM_2", 1004},
    {"Q_DETAILS_MEMCAP_1", 1005},         {"SMALL_BYPOS_BLOCKSIZE", 1006},
    {"WRITE_INCOMPLETE_CD", 1007},        {"QINSTVARS_GETFX_FAIL", 1030},
    {"PMX_PARAM_FAIL", 1030},             {"PMX_ROUNDROBIN", 1040},
    {"PRICEPOS_MEM_FAIL", 1100},          {"DSCTRL_MEM_FAIL", 1150},
    {"HDFS_LOAD_FAIL", 1200},             {"HDFS_STORE_FAIL", 1250},
    {"XCHG_ROWS_FAIL", 1300},             {"CPN_RX_DSDATA_NOMEM", 1350},
    {"GETJOBID_FAIL", 1400},              {"GETMAXRUNTIME_FAIL", 1450},
    {"GEN_RECV_MERGED_RESULTS_NOMEM", 1500}, {"GEN_SEND_Q_CLIENT_DETAILS_NOMEM", 1520},
    {"USER_FILES_FAIL", 1600},            {"ITEMSTORE_FAIL", 1700},
    {"MONTE_INIT", 7990},                 {"PBPMERGE_FAIL", 8000},
};

constexpr char kProjectOverrideStore[] = "_tavrel_proj_ovr.qoveitem";
constexpr char kMonteOverrideStore[] = "_tavrel_monte.qoveitem";

/* A pool copy of len bytes, NUL-terminated, or the end of the run with 1016. */
char* poolCopy(RGRDStr* state, const char* text, size_t len) {
    // One byte more than the text is requested and never written afterwards, so the terminator
    // comes from the zero-filled allocation. Dropping QOV_ALLOC_ZERO would leave the copy
    // unterminated.
    auto* p = static_cast<char*>(state->procPool->alloc(state->procPool, len + 1, QOV_ALLOC_ZERO));
    if (p == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        // The copy below relies on this call not returning, which is why callers use the result
        // without testing it.
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    std::memcpy(p, text, len);
    return p;
}

/* The text of slot k as a pool copy, or null when the slot holds none. */
char* slotCopy(RGRDStr* state, const QovpStmtNode* node, int32_t k) {
    const char* t = twvSlotText(node, k);
    return t != nullptr ? poolCopy(state, t, std::strlen(t)) : nullptr;
}

/* The length-prefixed name of a routine-35 slot. */
const char* levelName(const QovpStmtNode* node, int32_t k, int16_t* len) {
    const QovpSlot* s = qovp_node_slot(node, k);
    *len = 0;
    // A slot that is unmarked, of another kind or without a pointer yields null and a length of 0.
    if (s == nullptr || s->mark == 0 || s->kind != QOVP_SLOT_LEVNAME || s->ptr == nullptr) return nullptr;
    // The slot's data starts with a two-byte length, and the characters follow at offset 2.
    // Callers must go by that length and not look for a terminator. The length is copied bytewise,
    // so the pointer need not be aligned.
    std::memcpy(len, s->ptr, sizeof *len);
    return static_cast<const char*>(s->ptr) + 2;
}

// Turns the point name in slot 73 into a numeric code on the state. Without a name, the state
// keeps the value it had.
void forcedCodePath(RGRDStr* state, const QovpStmtNode* node) {
    const char* point = twvSlotText(node, 73);
    if (point == nullptr) return;
    int32_t extra = twvSlotInt(node, 78, 0);
    // Stored before the lookup, so an unknown name leaves the bare number of slot 78 in force as
    // well as logging message 670.
    state->forcedCodePath = extra;
    for (const ForcedPoint& p : kForcedPoints) {
        if (std::strcmp(point, p.name) == 0) {
            state->forcedCodePath = p.base + extra;
            return;
        }
    }
    xpmlog(TWV_MSG_GROUP, 670, "%s", point);
}

void progressTable(RGRDStr* state, const QovpStmtNode* node) {
    // The first table set up stays for good; a later statement naming another one is ignored
    // without a message.
    if (state->progressTable != nullptr) return;
    int16_t firstLen = 0;
    const char* first = levelName(node, 82, &firstLen);
    if (first == nullptr) return;
    const QovpSlot* s = qovp_node_slot(node, 82);
    // Librefs are passed as eight blank-padded characters, so the default is padded too and the
    // ninth byte stays NUL.
    char libref[9] = "WORK    ";
    const char* member = first;
    int16_t memberLen = firstLen;
    // With two levels, slot 82 holds the libref and slot 83 the member; with one level, slot 82 is
    // itself the member and WORK applies. A first level mylib becomes "MYLIB" followed by three
    // blanks.
    if (s->level == 2) {
        member = levelName(node, 83, &memberLen);
        if (firstLen > 0 && firstLen <= 8) {
            std::memset(libref, ' ', 8);
            for (int16_t i = 0; i < firstLen; ++i)
                libref[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[i])));
        }
    }
    // A two-level name whose member slot is unusable ends up here with a null member, and no table
    // is set up.
    if (member != nullptr && memberLen > 0) state->progressTable = rskPrgDsInit(state, libref, member, memberLen);
}

// Settles the first and last worker, with -1 standing for "not set". A task kind that takes a
// range keeps 2 and 5 as given; another kind gets 0 and -1, plus a message for each value the
// statement supplied. The task kind must already be on the state.
void workerRange(RGRDStr* state, const QovpStmtNode* node) {
    const bool given = twvSlotGiven(node, 80);
    int32_t first = twvSlotInt(node, 80, -1);
    int32_t last = twvSlotInt(node, 88, -1);
    if (last < 0) last = -1;
    if (twvKindIn(state->taskKind, TWV_KINDS_WORKER_RANGE)) {
        if (!given) first = -1;
        // This test has to come before the next one: a first worker of -5 is reset to -1 here, and
        // a last worker given with it is then dropped as having no start.
        if (first < -1) {
            xpmlog(TWV_MSG_GROUP, 980, "%d", first);
            first = -1;
        }
        if (first == -1 && last != -1) {
            xpmlog(TWV_MSG_GROUP, 979, "%s", TwvGetTaskName(state));
            last = -1;
        }
    } else {
        if (given) xpmlog(TWV_MSG_GROUP, 860, "%s", TwvGetTaskName(state));
        first = 0;
        if (last != -1) xpmlog(TWV_MSG_GROUP, 978, "%s", TwvGetTaskName(state));
        last = -1;
    }
    state->startWorker = first;
    state->endWorker = last;
}

// Accepts a code of exactly three characters and stores it in upper case, so usd becomes USD. On a
// wrong task kind or length, a message is logged and the earlier currency stays.
void currency(RGRDStr* state, const QovpStmtNode* node) {
    const char* text = twvSlotText(node, 68);
    if (text == nullptr) return;
    if (!twvKindIn(state->taskKind, TWV_KINDS_CURRENCY)) {
        xpmlog(TWV_MSG_GROUP, 720, "%s", TwvGetTaskName(state));
        return;
    }
    size_t len = std::strlen(text);
    if (len != 3) {
        xpmlog(TWV_MSG_GROUP, 719, "%d %s", static_cast<int>(len), text);
        return;
    }
    // Three bytes are written and no terminator, so this loop alone does not make the field a C
    // string.
    for (size_t i = 0; i < 3; ++i) state->currency[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
}

// Pairs the grouping text of slot 89 with the number of slot 90. The number has no meaning without
// the text, so it is reset to 0, with message 986 if it was nonzero.
void grouping(RGRDStr* state, const QovpStmtNode* node) {
    const int32_t value = twvSlotInt(node, 90, 0);
    const int32_t kind = state->taskKind;
    state->groupBy = slotCopy(state, node, 89);
    if (state->groupBy == nullptr) {
        if (value != 0) xpmlog(TWV_MSG_GROUP, 986, nullptr);
        state->groupByThread = 0;
    } else if (kind == TWV_TASK_PRICE || kind == TWV_TASK_RUNPROJECT || kind == TWV_TASK_LOAD_VALUES) {
        state->groupByThread = value;
    } else if (kind == TWV_TASK_DISTRIBUTE) {
        // This kind gets a message but still keeps both values, unlike the kinds in the last
        // branch, which lose both.
        xpmlog(TWV_MSG_GROUP, 987, nullptr);
        state->groupByThread = value;
    } else {
        xpmlog(TWV_MSG_GROUP, 988, nullptr);
        state->groupBy = nullptr;
        state->groupByThread = 0;
    }
}

void cubeNameAndDates(RGRDStr* state, const QovpStmtNode* node) {
    RgrdStmtTexts& st = state->stmtTexts;
    RgrdCubeHeader& h = state->cubeHeader;
    st.cubeName = slotCopy(state, node, 30);
    const char* label = twvSlotText(node, 44);
    if (label != nullptr) {
        size_t len = std::strlen(label);
        // The label is cut before either copy is made, so the statement text and the cube header
        // hold the same characters. The header field needs room for one byte beyond the limit, for
        // the terminator.
        if (len > RGRD_CUBE_LABEL_CHARS) len = RGRD_CUBE_LABEL_CHARS;
        st.cubeLabel = poolCopy(state, label, len);
        std::memcpy(h.label, label, len);
        h.label[len] = '\0';
    }
    // A standard missing value is a NaN. It marks a date that was not given, and the isnan tests
    // below depend on that.
    const double missing = skmissv_struct[SKMISS_STANDARD];
    st.cubeDateTime = h.cubeDateTime = twvSlotNumber(node, 46, missing);
    st.expireDateTime = h.expireDateTime = twvSlotNumber(node, 47, missing);
    st.alertDateTime = h.alertDateTime = twvSlotNumber(node, 50, missing);
    // The order is checked only when both dates are present. An alert at the same moment as the
    // expiry passes; a later one ends the run.
    if (!std::isnan(st.expireDateTime) && !std::isnan(st.alertDateTime) && st.alertDateTime > st.expireDateTime) {
        xpmlog(TWV_MSG_GROUP, 418, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
}

void codegenNames(RGRDStr* state, const QovpStmtNode* node) {
    // The position in this array is the index into codegenFile, so reordering the slots would
    // assign the names to different files.
    static const int32_t kSlots[6] = {29, 63, 76, 79, 61, 110};
    for (int32_t i = 0; i < 6; ++i) {
        const char* t = twvSlotText(node, kSlots[i]);
        // The word NO in any letter case means no file and is stored as null, just like an absent
        // slot. The length test keeps longer names that begin with those letters, such as node.c.
        bool none = t != nullptr && std::strlen(t) == 2 && std::toupper(static_cast<unsigned char>(t[0])) == 'N' &&
                    std::toupper(static_cast<unsigned char>(t[1])) == 'O';
        state->stmtTexts.codegenFile[i] = t == nullptr || none ? nullptr : poolCopy(state, t, std::strlen(t));
    }
}

/* The path of an override store under the override library into path (1024 bytes). */
void overrideStorePath(const char* libref, const char* file, char* path) {
    // Clearing the whole buffer also terminates the fallback below, since strncpy adds no NUL when
    // the name fills its limit.
    std::memset(path, 0, RGRD_STORE_PATH_BYTES);
    XoLibInfo info{};
    // Eight bytes are read whatever the name's length, so the caller must pass a blank-padded
    // libref.
    std::memcpy(info.libref, libref, 8);
    // If the library has no known path, the bare file name is used, which makes the path a
    // relative one; the run goes on.
    if (zpthlinfo(&info) != 0 || info.path == nullptr) {
        xpmlog(TWV_MSG_GROUP, 233, "%.8s", libref);
        std::strncpy(path, file, RGRD_STORE_PATH_BYTES - 1);
        return;
    }
    char dir[RGRD_STORE_PATH_BYTES];
    NameValue in{info.pathLen, info.pathLen, const_cast<char*>(info.path)};
    // The first field is the room in dir and the second receives the length of the result, which
    // bounds the print below; dir itself is not initialised.
    NameValue out{static_cast<int64_t>(sizeof dir), 0, dir};
    rskpthSinglePathFromPath(nullptr, &in, &out);
    // Trailing blanks are left out of the message: a libref of OVR and five blanks is shown as
    // three characters.
    int32_t shown = 8;
    while (shown > 0 && libref[shown - 1] == ' ') --shown;
    xpmlog(TWV_MSG_GROUP, 234, "%.*s", static_cast<int>(shown), libref);
    // A directory of /data/ovr gives /data/ovr/_tavrel_monte.qoveitem for the second store. A
    // result that is too long is cut but still terminated.
    std::snprintf(path, RGRD_STORE_PATH_BYTES, "%.*s/%s", static_cast<int>(out.length), dir, file);
}

void overrideLibrary(RGRDStr* state, const QovpStmtNode* node) {
    // Both pointers are cleared first, so a statement without the option does not keep the library
    // of an earlier one.
    state->overrideLibref = nullptr;
    state->monteOverrideLibref = nullptr;
    const QovpSlot* s = qovp_node_slot(node, 58);
    if (s == nullptr || s->mark != 2) return;
    char* libref = poolCopy(state, s->v.libname, 8);
    // Both fields point at the same pool copy, so it must not be freed through each of them.
    state->overrideLibref = libref;
    state->monteOverrideLibref = libref;
    overrideStorePath(libref, kProjectOverrideStore, state->storePaths.projectOverride);
    overrideStorePath(libref, kMonteOverrideStore, state->storePaths.monteOverride);
}

}  // namespace

// Applies the shared options in a fixed order. An option that does not suit the task kind is
// mostly logged and ignored, while failures that make the run pointless go through HandleXexit.
void HandleTavrelStmtCommon(RGRDStr* state, QovpStmtNode* node) {
    OSTREL_OPTIONS& o = state->options;
    forcedCodePath(state, node);
    progressTable(state, node);
    state->cubeHeader.version = TWV_CUBE_HEADER_VERSION;
    // Must be set before workerRange, currency and grouping run, because they read the task kind
    // from the state.
    state->taskKind = twvSlotInt(node, 14, TWV_TASK_NONE);
    const int32_t kind = state->taskKind;
    int32_t vnl = twvSlotInt(node, 45, 0);
    if (vnl == 1 || vnl == 2) xpmlog(TWV_MSG_GROUP, 286, nullptr);

    state->debugFlag = twvFlag(node, 1);
    state->debugParse = twvFlag(node, 9);
    state->debugPortPerts = twvFlag(node, 10);
    state->debugNoError = twvFlag(node, 12);
    state->debugTiming = twvFlag(node, 13);
    state->debugMemUsage = twvFlag(node, 14);
    // The default is 1, so the flag is set unless slot 21 explicitly holds 0. Mode flags are only
    // added here, never cleared.
    if (twvSlotInt(node, 21, 1) != 0) o.modeFlags |= OSTREL_MODE_BASE;

    // A failed connection is not fatal: it is logged and the pointer is reset to null.
    if (twvFlag(node, 11) && TwvVzqInitialize(state->procPool, &state->vzqConnection) != 0) {
        xpmlog(TWV_MSG_GROUP, 753, nullptr);
        state->vzqConnection = nullptr;
    }
    if ((state->engineFlags & 0x2000) != 0) {
        // With both bits set, handling stops here: the project, worker range, cube name, filters
        // and everything below are left unread.
        if ((state->engineFlags & 0x1000) != 0) return;
        if (!twvKindIn(kind, TWV_KINDS_ENGINE)) {
            xpmlog(TWV_MSG_GROUP, 288, nullptr);
            HandleXexit(state, TWV_RC_IO, 0);
        }
    }

    const char* project = twvSlotText(node, 56);
    if (project != nullptr) {
        if (twvKindIn(kind, TWV_KINDS_PROJECT)) {
            // At most one character less than the field's size is copied, and the last byte is not
            // written here.
            std::strncpy(state->envName, project, sizeof state->envName - 1);
        } else {
            xpmlog(TWV_MSG_GROUP, 481, "%s", TwvGetTaskName(state));
        }
    }
    workerRange(state, node);
    if (twvSlotGiven(node, 57)) TwvBenchStmt(state, node, 1);
    if ((twvSlotListCount(node, 22) > 0 || twvSlotListCount(node, 42) > 0) && !twvKindIn(kind, TWV_KINDS_OUTVARS)) {
        xpmlog(TWV_MSG_GROUP, 638, nullptr);
    }
    QovpTableRef* perts = twvSlotTable(node, 52);
    if (perts != nullptr) {
        if (!twvKindIn(kind, TWV_KINDS_PERTURB)) {
            // The wrong task kind costs only the option, but a table that suits the kind and
            // cannot be set up ends the run.
            xpmlog(TWV_MSG_GROUP, 717, "%s", TwvGetTaskName(state));
        } else if (TwvSetupScenAnalXV(state, perts, 1) != 0) {
            xpmlog(TWV_MSG_GROUP, 336, "%s", "PORTFOLIOPERTURBATIONS");
            HandleXexit(state, TWV_RC_IO, 0);
        }
    }
    currency(state, node);
    if (twvSlotInt(node, 91, 0) != 0) o.modeFlags |= OSTREL_MODE_RFTS_ALL_THREADS;
    grouping(state, node);
    if (twvSlotGiven(node, 48)) {
        if (twvKindIn(kind, TWV_KINDS_POS_GROUP)) {
            state->positionGroup = twvSlotInt(node, 48, 0);
            // The group is held on the state and in the options; a change to one must be made to
            // the other.
            o.positionGroup = state->positionGroup;
        } else {
            xpmlog(TWV_MSG_GROUP, 642, "%s", TwvGetTaskName(state));
        }
    }
    cubeNameAndDates(state, node);
    codegenNames(state, node);
    // Needs the cube name that cubeNameAndDates stored, and replaces it with the corrected one
    // that later steps see.
    VerifyCubeName(state);
    int32_t rc = TwvInitFilters(state, node);
    if (rc != 0) HandleXexit(state, rc, 0);
    rc = TwvPortfStmtProc(state, node);
    if (rc != 0) HandleXexit(state, rc, 0);
    state->outputRequests.manifest.ref = twvSlotTable(node, 55);
    o.queryBlockSize = twvSlotInt(node, 64, OSTREL_DEFAULT_QUERY_BLOCK);
    overrideLibrary(state, node);
    if (twvSlotInt(node, 70, 0) != 0) {
        // This option requires a cube name, so the test must follow the steps that store and
        // correct it.
        if (state->stmtTexts.cubeName == nullptr) {
            xpmlog(TWV_MSG_GROUP, 134, "%s", "KEEPALLINSTTYPES");
            HandleXexit(state, TWV_RC_IO, 0);
        }
        o.runFlags |= OSTREL_RUN_KEEP_INSTTYPES;
    }
    int32_t schemaVars = twvSlotListCount(node, 77);
    if (schemaVars > 0) {
        // Each cell is 33 bytes wide: a name of up to 32 characters and its terminator.
        state->schemaInfo.schemaVars = TwvGetListOfNames(state, node, 33, schemaVars, 77);
        if (state->schemaInfo.schemaVars == nullptr) {
            xpmlog(TWV_MSG_GROUP, 25, nullptr);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
        // The count is set only once the names exist, so a positive count from here always has an
        // array behind it.
        state->schemaInfo.schemaVarCount = schemaVars;
    }
}

/* =============================================================== List readers */

namespace {

/* The int32 count a count slot points at; false when it has no pointer. */
bool countOf(const QovpStmtNode* node, int32_t countSlot, int32_t* count) {
    const QovpSlot* c = qovp_node_slot(node, countSlot);
    if (c == nullptr || c->mark == 0 || c->ptr == nullptr) return false;
    *count = *static_cast<const int32_t*>(c->ptr);
    return true;
}

/*
** A list reader's opening: no list in *out, a zero *count and *flag (when
** given), then the list's length in *n; false when the reader returns
** QOV_OK at once: no count, or an empty list (*flag 1 then).
*/
template <class List>
bool listLength(const QovpStmtNode* node, int32_t countSlot, List* out, int32_t* count, int32_t* flag, int32_t* n) {
    *out = nullptr;
    *count = 0;
    if (flag != nullptr) *flag = 0;
    *n = 0;
    if (!countOf(node, countSlot, n)) return false;
    // A negative count is treated like an empty list.
    if (*n <= 0) {
        if (flag != nullptr) *flag = 1;
        return false;
    }
    return true;
}

}  // namespace

// Reads strings stored back to back, each ending in NUL. With a count of 3, the bytes of A, an
// empty string and BC give "A", null and "BC". The array and each string are separate pool blocks
// that pass to the caller.
QovStatus TwvGetListNames(QOVPool* pool, const QovpStmtNode* node, int32_t countSlot, int32_t textSlot, char*** names,
                          int32_t* count, int32_t* flag) {
    int32_t n = 0;
    if (!listLength(node, countSlot, names, count, flag, &n)) return QOV_OK;
    const QovpSlot* s = qovp_node_slot(node, textSlot);
    const char* p = s != nullptr ? static_cast<const char*>(s->ptr) : nullptr;
    auto** out = static_cast<char**>(pool->alloc(pool, sizeof(char*) * static_cast<size_t>(n), QOV_ALLOC_ZERO));
    if (out == nullptr) return QOV_S_NOMEM;
    // The text slot must hold as many strings as the count says, since nothing else bounds the
    // walk. Without any text, the caller still gets the full count, with null entries.
    for (int32_t i = 0; i < n && p != nullptr; ++i) {
        size_t len = std::strlen(p);
        if (len > 0) {
            out[i] = static_cast<char*>(pool->alloc(pool, len + 1, QOV_ALLOC_ZERO));
            if (out[i] == nullptr) {
                for (int32_t j = 0; j < i; ++j) pool->free(pool, out[j]);
                pool->free(pool, out);
                // The outputs still hold the null and 0 set at the start, so the caller never sees
                // a partial list.
                return QOV_S_NOMEM;
            }
            std::memcpy(out[i], p, len);
        }
        p += len + 1;
    }
    *names = out;
    *count = n;
    return QOV_OK;
}

QovStatus TwvGetListIntVals(QOVPool* pool, const QovpStmtNode* node, int32_t countSlot, int32_t valueSlot,
                            int32_t** values, int32_t* count, int32_t* flag) {
    int32_t n = 0;
    if (!listLength(node, countSlot, values, count, flag, &n)) return QOV_OK;
    const QovpSlot* s = qovp_node_slot(node, valueSlot);
    const auto* v = s != nullptr ? static_cast<const double*>(s->ptr) : nullptr;
    // The count slot sets the length of the result, and this is how many values are really there.
    // With a count of 5 and 3 values, the last two entries stay 0.
    int32_t have = twvSlotListCount(node, valueSlot);
    auto* out = static_cast<int32_t*>(pool->alloc(pool, sizeof(int32_t) * static_cast<size_t>(n), QOV_ALLOC_ZERO));
    if (out == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < n && i < have && v != nullptr; ++i) {
        double d = std::trunc(v[i]);
        // Converting a double outside the int32 range is undefined, so the limits are tested
        // before the cast. 2.9 becomes 2, -2.9 becomes -2, 3e9 becomes INT32_MAX and a missing
        // value 0.
        out[i] = std::isnan(d) ? 0 : d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(d);
    }
    *values = out;
    *count = n;
    return QOV_OK;
}

// Builds an array of pointers into one block of fixed-width cells. The result is null both for a
// count or width of 0 or less and for lack of memory, so callers that must tell these apart check
// the count first.
char** TwvGetListOfNames(RGRDStr* state, const QovpStmtNode* node, int32_t width, int32_t count, int32_t slot) {
    QOVPool* pool = state->procPool;
    if (count <= 0 || width <= 0) return nullptr;
    auto** out = static_cast<char**>(pool->alloc(pool, sizeof(char*) * static_cast<size_t>(count), QOV_ALLOC_ZERO));
    if (out == nullptr) return nullptr;
    // The factors are widened before multiplying, so a large count cannot overflow 32 bits.
    auto* block = static_cast<char*>(
        pool->alloc(pool, static_cast<uint64_t>(count) * static_cast<uint64_t>(width), QOV_ALLOC_ZERO));
    if (block == nullptr) {
        pool->free(pool, out);
        return nullptr;
    }
    const QovpSlot* s = qovp_node_slot(node, slot);
    // A slot of another kind still gives a full array, with an empty string in each cell.
    const auto* chain = s != nullptr && s->kind == QOVP_SLOT_VARLIST ? static_cast<const QovpNameBlock*>(s->ptr) : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        out[i] = block + static_cast<size_t>(i) * static_cast<size_t>(width);
        const char* name = nullptr;
        int32_t len = 0;
        if (chain != nullptr && zgetnmr(chain, i, &name, &len) == 0) {
            /* a longer name is cut so that every cell stays terminated */
            std::memcpy(out[i], name, static_cast<size_t>(len < width ? len : width - 1));
        }
    }
    return out;
}

void TwvReleaseListOfNames(RGRDStr* state, char** names) {
    if (names == nullptr) return;
    // The first entry is the start of the shared block, so this frees the text of all names at
    // once; it must be read before the array goes. Callers must not reorder or replace that entry,
    // and lists from TwvGetListNames, with a block per string, do not belong here.
    state->procPool->free(state->procPool, names[0]);
    state->procPool->free(state->procPool, names);
}

/* ============================================================ Cube and paths */

void VerifyCubeName(RGRDStr* state) {
    char* name = state->stmtTexts.cubeName;
    if (name == nullptr) return;
    auto len = static_cast<int32_t>(std::strlen(name));
    char* fixed = nullptr;
    TwvFixCubeExtension(state->procPool, name, len, &fixed);
    state->stmtTexts.cubeName = fixed;
    // The header is filled from the name with its extension already corrected, so the order of the
    // two calls matters.
    TwvFixCubeName(state->procPool, fixed, static_cast<int32_t>(std::strlen(fixed)), &state->cubeHeader);
}

int32_t TwvSetGridFilePath(const char* text, int32_t len, char* dest, int32_t cap) {
    if (len > cap) {
        xpmlog(TWV_MSG_GROUP, 41, "%d %d", len, cap);
        return 1;
    }
    std::memcpy(dest, text, static_cast<size_t>(len));
    // A path that fills the buffer exactly is accepted without a terminator: with a capacity of 8,
    // seven characters get a NUL and eight do not. Readers of dest must respect the capacity.
    if (len < cap) dest[len] = '\0';
    // A path ending in a slash names no file and is refused, though dest has already been
    // overwritten by then.
    if (len > 0 && text[len - 1] == '/') {
        xpmlog(TWV_MSG_GROUP, 733, "%.*s", static_cast<int>(len), text);
        return 1;
    }
    TwvFixGridFilePath(dest, len);
    return 0;
}

bool taskIsForOnly_CubeInfo_Or_Manifest(const RGRDStr* state) {
    const int32_t n = state->runInfo.stmtCount;
    // The cube information case needs exactly two statements, while a manifest request must be the
    // sole statement.
    return (n == 2 && state->runInfo.cubeInfoStmt) || (n == 1 && state->outputRequests.manifest.ref != nullptr);
}
