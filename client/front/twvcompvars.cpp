/*
** The COMPVARS statement and its check: the KEEP or DROP list kept as a
** parse-data item, checked against the project's computed variables after
** parsing, and made the selection the queries' computed columns admit
** names by. Called by the statement interpreter and the post-parse step.
*/
#include "twvcompvars.h"

#include <cstring>

#include "client/gui/twvgui.h"
#include "client/query/twvqloopstate.h"
#include "morvane.h"
#include "twvenv.h"
#include "twvpool.h"
#include "twvstmtrec.h"

namespace {

constexpr int32_t kKeepList = 2, kDropList = 5;   /* COMPVARS KEEP= and DROP= */

[[noreturn]] void endWith(RGRDStr* state, int32_t note) {
    xpmlog(TWV_MSG_GROUP, note, nullptr);
    HandleXexit(state, TWV_RC_RESOURCE, 0);
}

const TwvStmtItem* compvarsItem(const RGRDStr* state) {
    for (const TwvStmtItem* i = state->stmtItemsHead; i != nullptr; i = i->next)
        if (i->kind == TWV_ITEM_COMPVARS) return i;
    return nullptr;
}

/* Report the list's names that are not computed variables of the current project; none is removed. */
void checkNames(RGRDStr* state, const TwvNameList& list) {
    if (list.count <= 0) return;
    twvrec::Project* project = twvenv::project(state);
    if (project == nullptr) return;
    int32_t n = 0;
    for (const twvrec::MethodName* m = project->listHead[twvrec::RSK_PL_COMP]; m != nullptr; m = m->next) ++n;
    auto** valid = twvPoolArray<const char*>(state, n);
    if (valid == nullptr) endWith(state, 102);
    int32_t i = 0;
    for (const twvrec::MethodName* m = project->listHead[twvrec::RSK_PL_COMP]; m != nullptr; m = m->next)
        valid[i++] = m->name;
    if (n > 0) TwvValidateListNames(state, list.count, list.names, n, valid, 883, 884, 885, 0);
    twvPoolFree(state, valid);
}

/* A pool copy of a list (count -1 kept with no names). */
TwvNameList copyList(RGRDStr* state, const TwvNameList& from) {
    TwvNameList to{from.count, nullptr};
    if (from.count <= 0) return to;
    to.names = twvPoolArray<char*>(state, from.count);
    if (to.names == nullptr) endWith(state, 826);
    for (int32_t i = 0; i < from.count; ++i) {
        const size_t len = std::strlen(from.names[i]);
        to.names[i] = twvPoolArray<char>(state, static_cast<int64_t>(len) + 1);
        if (to.names[i] == nullptr) endWith(state, 826);
        std::memcpy(to.names[i], from.names[i], len);
    }
    return to;
}

void freeList(RGRDStr* state, TwvNameList& list) {
    for (int32_t i = 0; list.names != nullptr && i < list.count; ++i) twvPoolFree(state, list.names[i]);
    twvPoolFree(state, list.names);
    list = TwvNameList{};
}

}  // namespace

void TwvHandleCompvarsStmt(RGRDStr* state, QovpStmtNode* node) {
    if (compvarsItem(state) != nullptr) {
        xpmlog(TWV_MSG_GROUP, 827, "%s", "COMPVARS");
        return;
    }
    auto* item = twvPoolArray<TwvStmtItem>(state, 1);
    if (item == nullptr) endWith(state, 826);
    item->kind = TWV_ITEM_COMPVARS;
    if (!twvReadNameList(state, node, kKeepList, &item->keepDrop.keep) ||
        !twvReadNameList(state, node, kDropList, &item->keepDrop.drop))
        endWith(state, 825);
    if (item->keepDrop.keep.count == 0 && item->keepDrop.drop.count == 0) {
        twvPoolFree(state, item);
        return;
    }
    twvAppendStmtItem(state, item);
}

void TwvValidateCompvars(RGRDStr* state) {
    const TwvStmtItem* item = compvarsItem(state);
    if (item == nullptr) return;
    const TwvKeepDrop& kd = item->keepDrop;
    checkNames(state, kd.keep);
    checkNames(state, kd.drop);
    if (kd.keep.count == 0 && kd.drop.count == 0) return;
    TwvComputedLayout& c = twvQueryLoopState(state)->computed;
    TwvCompvarsSelection* sel = c.compvars;
    if (sel != nullptr) {
        freeList(state, sel->first);
        freeList(state, sel->second);
    } else {
        sel = twvPoolArray<TwvCompvarsSelection>(state, 1);
        if (sel == nullptr) endWith(state, 826);
    }
    sel->first = copyList(state, kd.keep);
    sel->second = copyList(state, kd.drop);
    c.compvars = sel;
}
