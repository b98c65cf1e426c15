/*
** Least forms of the front end's other share: its statement handlers refuse
** their statements (OUTPUT takes its SIMSTAT=, ALPHA= and INSTVARS= options
** alone), the metadata
** services refuse what they would have to do, the parameter-matrix sender
** has no table to send, and the releases
** have nothing to release. The name look-up in a statistics list and the
** grid-host check are that share's own. Called by the statement
** interpreter, the common options, the post-parse validation, the send
** sequences and the exit handler.
*/
#include "twvstmtsvc.h"

#include <cstring>

#include "client/grid/twvgridcli.h"
#include "client/gui/twvgui.h"
#include "client/query/twvquery.h"
#include "morvane.h"
#include "qovext.h"
#include "twvparse.h"
#include "twvslots.h"
#include "twvstore.h"

namespace {

constexpr int32_t kOutSimStat = 2, kOutAlpha = 10;       /* OUTPUT's SIMSTAT= and ALPHA= slots */
constexpr int32_t kInstVarsList = 24, kInstVarsFlag = 25; /* INSTVARS=( ) */
constexpr int32_t kSimStatTable = 4;                      /* the statistics table's output slot */
/* Task kinds that take an OUTPUT statement: PRICE, QUERY, STRESS, PORTQUERY and LOAD_VALUES. */
constexpr TaskKindMask kOutputKinds = (1u << TWV_TASK_PRICE) | (1u << TWV_TASK_QUERY) | (1u << TWV_TASK_STRESS) |
                                      (1u << TWV_TASK_PORTQUERY) | (1u << TWV_TASK_LOAD_VALUES);

/* The output table of a table option, opened to be written; a table that cannot be had ends the run. */
void* openOutputTable(RGRDStr* state, const QovpTableRef* ref) {
    XoOpenBlock ob;
    TwvReadBlock(ref, &ob);
    ob.mode = XO_MODE_OUTPUT;
    XoTable* t = nullptr;
    const XoStatus st = xoopen(&t, &ob);
    if (st < 0 || t == nullptr) {
        xprrlog(static_cast<QovStatus>(st));
        HandleXexit(state, TWV_RC_IO, 0);
    }
    return t;
}

}  // namespace

/*
** OUTPUT: the statistics table (SIMSTAT=), the alpha level of its
** statistics (ALPHA=, strictly between 0 and 1) and the query instrument
** variables (INSTVARS=). Only the first OUTPUT statement of a RUN group
** takes effect (975/87 once). Any other option is refused: its table or
** setting has no writer in this build.
*/
void TwvOutputStmt(RGRDStr* state, QovpStmtNode* node) {
    if (!twvKindIn(state->taskKind, kOutputKinds)) {
        xpmlog(TWV_MSG_GROUP, 44, "%s", "OUTPUT");
        return;
    }
    for (int32_t k = 0; k < node->slotCount; ++k)
        if (k != kInstVarsList && k != kOutSimStat && k != kOutAlpha && twvSlotGiven(node, k))
            twvRefuseNotBuilt(state, "OUTPUT");
    for (int32_t f = 0; f < 8 * static_cast<int32_t>(sizeof node->flags); ++f)
        if (f != kInstVarsFlag && twvFlag(node, f)) twvRefuseNotBuilt(state, "OUTPUT");
    RgrdOutputOptions& out = state->outputOptions;
    if (++out.statementCount > 1) {
        if (out.statementCount == 2) xpmlog(TWV_MSG_GROUP, 87, nullptr);
        return;
    }
    if (QovpTableRef* ref = twvSlotTable(node, kOutSimStat)) {
        void*& slot = state->openOutputTables[kSimStatTable];
        if (slot != nullptr) xoclose(static_cast<XoTable*>(slot), 0);
        slot = openOutputTable(state, ref);
    }
    if (twvSlotGiven(node, kOutAlpha)) {
        const double alpha = twvSlotNumber(node, kOutAlpha, twvQueryMissing());
        if (!(alpha > 0.0 && alpha < 1.0)) {
            xpmlog(TWV_MSG_GROUP, 27, nullptr);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        state->querySession.alpha = alpha;
    }
    if (twvFlag(node, kInstVarsFlag)) HandleQryInstVarsParm(state, node);
}

void TwvLinkHandleStmt(RGRDStr* state, QovpStmtNode*) { twvRefuseNotBuilt(state, "UIEXTLINK"); }

void TwvHandleCompvarsStmt(RGRDStr* state, QovpStmtNode*) { twvRefuseNotBuilt(state, "COMPVARS"); }

void handleHorizonStmt(RGRDStr* state, QovpStmtNode*) { twvRefuseNotBuilt(state, "HORIZON"); }

void TwvParametersStmt(RGRDStr* state, QovpStmtNode*) { twvRefuseNotBuilt(state, "PARAMETER"); }

/* No PARAMETER statement is taken in this build: the table count 0. */
int32_t TwvSendPMX(RGRDStr* state) {
    TwvChannelWriter{state->gridChannel}.i32(0);
    return 0;
}

void TwvReleaseParseData(RGRDStr*) {}

int32_t TwvVzqInitialize(QOVPool*, void** out) {
    *out = nullptr;
    twvReportNotBuilt("REGISTER");
    return 1;
}

/* No connection is ever made in this build (TwvVzqInitialize refuses), so every step refuses. */
QovStatus TwvVzqSetupLibraryAndTable(void*, XoTable*) { return QOV_S_BADARG; }

int32_t TwvVzqGetRepository(void*) { return 1; }

int32_t TwvVzqGetLibrary(void*) { return 1; }

QovStatus TwvVzqSetupVariableList(RGRDStr*, void*, XoTable*) { return QOV_S_BADARG; }

QovStatus TwvVzqRegisterTable(void*, int32_t) { return QOV_S_BADARG; }

void TwvVzqRelease(void** holder) {
    if (holder != nullptr) *holder = nullptr;
}

/* Without a list the option names every horizon (count 0); a given list is not read in this build. */
int32_t* TwvGetHorizonIndexList(RGRDStr* state, QovpStmtNode* node, int32_t list, int32_t* count) {
    *count = 0;
    if (!twvSlotGiven(node, list)) return nullptr;
    twvRefuseNotBuilt(state, "HORIZON_INDEXES");
}

void TwvParseUpdateLibArg(RGRDStr* state) { twvRefuseNotBuilt(state, "UPDATELIB"); }

/* COMPVARS is refused in this build, so no statement item of its kind is ever made: nothing to check. */
void TwvValidateCompvars(RGRDStr*) {}

bool TwvFindStatistic(const TwvStatName* head, const char* name) {
    const auto len = static_cast<int32_t>(std::strlen(name));
    for (const TwvStatName* n = head; n != nullptr; n = n->next)
        if (twvSameNameFold(n->name, static_cast<int32_t>(std::strlen(n->name)), name, len)) return true;
    return false;
}

/* PARAMETER is refused in this build and the stores hand out no references: the list stays empty. */
void LoadPmxTableRefsFromExp(RGRDStr*) {}

void FinalizePmxTableRefs(RGRDStr*) {}

void SetPmxTablesInCube(RGRDStr*, RgrdCubeHeader*) {}

void GetPmxTablesFromCubes(RGRDStr*) {}

bool TwvCheckMachineForGridHostMatch(RGRDStr*, const QOVChar* node, int32_t len, int32_t* status) {
    if (status == nullptr) return false;
    QOVHandle* h = Exported_QOVHandle;
    if (node == nullptr || len <= 0 || h == nullptr || h->qovNameValueGet == nullptr) {
        *status = static_cast<int32_t>(0x803FC009u);
        return false;
    }
    static const QOVChar kName[] = L"OSENV.GRIDHOST";
    QOVChar host[1025] = {};
    int64_t bytes = sizeof host - sizeof(QOVChar);
    if (h->qovNameValueGet(h, kName, static_cast<int64_t>(sizeof kName / sizeof kName[0] - 1), QOV_NV_TEXT, host,
                           &bytes) != QOV_OK ||
        bytes <= 0) {
        *status = -6;
        return false;
    }
    const auto hostLen = static_cast<int32_t>(bytes / static_cast<int64_t>(sizeof(QOVChar)));
    auto lower = [](QOVChar c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    auto same = [&](int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            if (lower(node[i]) != lower(host[i])) return false;
        return true;
    };
    if (hostLen == len && same(len)) {
        *status = 0;
        return true;
    }
    auto shortLen = [](const QOVChar* t, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            if (t[i] == '.') return i;
        return n;
    };
    const int32_t a = shortLen(node, len), b = shortLen(host, hostLen);
    if (a == b && same(a)) {
        *status = -11;
        return true;
    }
    *status = -12;
    return false;
}
