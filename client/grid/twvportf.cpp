/*
** Portfolio filters of the procedure: the PORTFILTER= items of the
** procedure statement, applied on the client to the positions it sends or
** else sent to the grid once; the PORTFILTER statement's and the
** graphical client's filters, which always go to the grid (query option
** -14); and the filter's end with the task.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/front/twvslots.h"
#include "client/front/twvtavrel.h"
#include "client/query/twvqloopstate.h"
#include "client/scenario/qovportf.h"
#include "methods/qovrskrec.h"
#include "qov/sup.h"
#include "twvgrid.h"

namespace {

constexpr int32_t kGroup = TWV_MSG_GROUP;
constexpr int32_t kTagPortfolioFilter = -14;
constexpr int32_t kFindFilterSlot = 159;          /* the environment's stored filter by name */
constexpr uint32_t kRunPositionsKept = 0x8000u;   /* positions distributed and kept with the cube */
constexpr uint32_t kAnswerFailed = 0x803FC009u;   /* the answer could not be read: negative, a refusal */

TwvPortf& portf(RGRDStr* state) { return state->gridClient.portf; }

int32_t positionCount(const RGRDStr* state) {
    const int64_t n = TwvQueryPositionCount(state);
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

/* The environment's stored filter of that name, or null. */
const twvrec::FilterSpec* storedFilter(const RGRDStr* state, const char* name, int32_t length) {
    auto find = twvenv::entry<twvrec::FilterSpec* (*)(void**, const char*, int32_t)>(state, kFindFilterSlot);
    return find != nullptr ? find(twvenv::inst(state), name, length) : nullptr;
}

/* The name of a task kind that takes no PORTFILTER statement, or null. */
const char* refusingTask(int32_t kind) {
    switch (kind) {
    case TWV_TASK_PRICE: return "PRICE";
    case TWV_TASK_RUNPROJECT: return "RUNPROJECT";
    case TWV_TASK_DISTRIBUTE: return "DISTRIBUTE_PORTFOLIO";
    default: return nullptr;
    }
}

/* The -14 request with its items, then the grid's answer: positions that pass, negative when it failed. */
int32_t sendRequest(RGRDStr* state, int32_t source, const TwvPortfItem* items, int32_t n) {
    QovGridChannel* ch = state->gridChannel;
    const TwvChannelWriter w{ch};
    w.i32(kTagPortfolioFilter);
    w.i32(source);
    w.i32(n);
    for (int32_t i = 0; i < n; ++i) {
        const TwvPortfItem& it = items[i];
        if (it.kind == TWV_PORTF_TEXT) {
            w.i32(it.length);
            w.bytes(it.text, it.length);
            continue;
        }
        const twvrec::FilterSpec* f = storedFilter(state, it.text, it.length);
        if (f == nullptr) {
            xpmlog(kGroup, 602, "%d %.*s", it.length, static_cast<int>(it.length), it.text);
            w.i32(0);
            continue;
        }
        const int32_t length = f->text != nullptr ? f->textLen : 0;
        w.i32(length);
        w.bytes(f->text, length);
    }
    /* a failed read is the grid's refusal: its journals are relayed and the answer is the failure status */
    int32_t answer = 0;
    if (ch == nullptr || TwvSafeGridRead(ch, &answer, 4, intmap) != QOV_OK) {
        if (ch != nullptr) TwvReadJournalsFromGrid(state);
        return static_cast<int32_t>(kAnswerFailed);
    }
    return answer;
}

/*
** The items of a filter list: count, texts (each NUL-ended) and kinds (1.0
** an expression, else a name) in the statement's slots. False when they
** cannot be allocated.
*/
bool itemsOf(RGRDStr* state, QovpStmtNode* node, int32_t countSlot, int32_t textSlot, int32_t kindSlot,
             TwvPortfItem** items, int32_t* count) {
    *items = nullptr;
    *count = 0;
    char** texts = nullptr;
    int32_t n = 0;
    if (TwvGetListNames(state->procPool, node, countSlot, textSlot, &texts, &n, nullptr) != QOV_OK) return false;
    if (n <= 0) return true;
    QOVPool* pool = state->procPool;
    auto* out = static_cast<TwvPortfItem*>(pool->alloc(pool, sizeof(TwvPortfItem) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (out == nullptr) return false;
    const QovpSlot* kinds = qovp_node_slot(node, kindSlot);
    const auto* k = kinds != nullptr ? static_cast<const double*>(kinds->ptr) : nullptr;
    const int32_t have = twvSlotListCount(node, kindSlot);
    static char empty[1] = {0};
    for (int32_t i = 0; i < n; ++i) {
        out[i].text = texts != nullptr && texts[i] != nullptr ? texts[i] : empty;
        out[i].length = static_cast<int32_t>(std::strlen(out[i].text));
        out[i].kind = k != nullptr && i < have && k[i] == 1.0 ? TWV_PORTF_TEXT : TWV_PORTF_NAME;
    }
    *items = out;
    *count = n;
    return true;
}

}  // namespace

int32_t TwvPortfStmtProc(RGRDStr* state, QovpStmtNode* node) {
    state->filters.procFilter = 0;
    if (twvSlotListCount(node, 65) <= 0) return 0;
    if (state->taskKind == TWV_TASK_QUERY) {
        xpmlog(kGroup, 2272, nullptr);
        return 1;
    }
    TwvPortfItem* items = nullptr;
    int32_t n = 0;
    if (!itemsOf(state, node, 66, 65, 67, &items, &n)) return 1016;
    portf(state).items = items;
    state->filters.procFilter = n;
    return 0;
}

int32_t TwvPortfSetupProcFilter(RGRDStr* state) {
    TwvPortf& p = portf(state);
    const int32_t n = state->filters.procFilter;
    if (n <= 0 || p.filter != nullptr) return 0;
    const TwvPosVarSet& vars = state->gridClient.positions.pos;
    p.filter = portfReset(nullptr, state->procPool, state->procJournal, state->options.nameEncoding, vars.info, vars.count);
    if (p.filter == nullptr) {
        xpmlog(kGroup, 80, nullptr);
        state->filters.procFilter = 0;
        return 1016;
    }
    for (int32_t i = 0; i < n; ++i) {
        const TwvPortfItem& it = p.items[i];
        if (it.kind == TWV_PORTF_TEXT) {
            portfSetFilter(p.filter, it.text, it.length);
        } else if (const twvrec::FilterSpec* f = storedFilter(state, it.text, it.length)) {
            if (f->text != nullptr && f->textLen > 0) portfSetFilter(p.filter, f->text, f->textLen);
        }
    }
    state->filters.procFilter = 0;
    const int32_t st = portfParse(p.filter);
    if (st != 0) {
        xpmlog(kGroup, 81, nullptr);
        portfClean(p.filter);
        p.filter = nullptr;
        return st;
    }
    return 0;
}

int32_t TwvPortfProcFiltered(RGRDStr* state) {
    PortfolioFilter* f = portf(state).filter;
    if (f == nullptr) return 0;
    return portfEvaluate(f, state->gridClient.positions.pos.row) != 0 ? 0 : 1;
}

int32_t TwvPortfSendProcFilter(RGRDStr* state) {
    const int32_t n = state->filters.procFilter;
    if (n <= 0) return 0;
    state->filters.procFilter = 0;
    const int32_t answer = sendRequest(state, 1, portf(state).items, n);
    const bool quiet = state->taskKind == TWV_TASK_STRESS && state->options.baseCell == 1;
    if (answer < 0) xpmlog(kGroup, 604, nullptr);
    else if (!quiet) xpmlog(kGroup, 603, "%d %d", positionCount(state), answer);
    return answer;
}

int32_t TwvPortfStmt(RGRDStr* state) {
    QovpStmtNode* node = state->filters.portfolioStmt;
    if (node == nullptr) return 0;
    state->filters.portfolioStmt = nullptr;
    if (const char* task = refusingTask(state->taskKind)) {
        xpmlog(kGroup, 600, "%s", task);
        return -1;
    }
    if (state->taskKind == TWV_TASK_QUERY && (state->options.runFlags & kRunPositionsKept) == 0) {
        xpmlog(kGroup, 601, nullptr);
        return -1;
    }
    TwvPortfItem* items = nullptr;
    int32_t n = 0;
    if (!itemsOf(state, node, 1, 2, 3, &items, &n)) return -1;
    const int32_t answer = sendRequest(state, 0, items, n);
    if (answer >= 0) xpmlog(kGroup, 599, "%d %d", positionCount(state), answer);
    else xpmlog(kGroup, 604, nullptr);
    if (items != nullptr) state->procPool->free(state->procPool, items);
    return answer;
}

int32_t TwvPortfFromUI(RGRDStr* state, const TwvPortfItem* items, int32_t n) {
    if (const char* task = refusingTask(state->taskKind)) {
        xpmlog(kGroup, 600, "%s", task);
        return -1;
    }
    return sendRequest(state, 0, items, n);
}

void TwvPortfCleanup(RGRDStr* state) {
    TwvPortf& p = portf(state);
    if (p.filter != nullptr) portfClean(p.filter);
    p.filter = nullptr;
}
