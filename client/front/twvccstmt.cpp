/*
** CROSSCLASSVARS and the hierarchies: the definition of the run's
** cross-class variables with their roles, aliases and extras, the query
** stage's selections among the key variables, the key-variable and
** hierarchy look-ups and the removal of hierarchies whose levels are no key
** variables. Called by Parse, the query stage and the schema keys.
*/
#include "twvccstmt.h"

#include <cstring>

#include "client/grid/twvgrid.h"
#include "client/gui/twvgui.h"
#include "morvane.h"
#include "twvpool.h"
#include "twvenv.h"
#include "twvparse.h"
#include "zthreads.h"

namespace {

bool sameName(const char* a, int32_t alen, const char* b, int32_t blen) { return twvSameNameFold(a, alen, b, blen); }

// The length is taken from word's terminator, so word must be a terminated literal, while name may
// be a slice of a longer text.
bool is(const char* name, int32_t len, const char* word) {
    return sameName(name, len, word, static_cast<int32_t>(std::strlen(word)));
}

// Both spellings denote the same variable here; define and TwvFindKeyVar use this test to accept
// one where the other is stored.
bool isSource(const char* name, int32_t len) { return is(name, len, "SOURCE") || is(name, len, "InstSource"); }

/* Length of a key's name up to its terminator, and without trailing blanks and NULs. */
int32_t keyLength(const NameInfo& k) { return static_cast<int32_t>(strnlen(k.name, sizeof k.name)); }
int32_t keyTrimmed(const NameInfo& k) {
    int32_t n = keyLength(k);
    while (n > 0 && (k.name[n - 1] == ' ' || k.name[n - 1] == '\0')) --n;
    return n;
}

/* The query stage's selection of n names among the key variables. */
void selectKeys(RGRDStr* state, const QovpNameBlock* chain, int32_t n) {
    RgrdClassVars& cv = state->classVars;
    // More names than key variables are refused as a whole, and the previous selection stays in
    // force.
    if (n > cv.keyCount) {
        xpmlog(TWV_MSG_GROUP, 20, "%d %d", n, cv.keyCount);
        return;
    }
    // The new array is filled before the old one is freed, and n entries are enough because each
    // name stores at most one index.
    int32_t* sel = twvPoolArray<int32_t>(state, n);
    if (sel == nullptr) {
        xpmlog(TWV_MSG_GROUP, 823, nullptr);
        cv.selectedCount = 0;
        return;
    }
    int32_t stored = 0;
    for (int32_t i = 0; i < n; ++i) {
        const char* name = nullptr;
        int32_t len = 0;
        // A name that can't be fetched ends the list, but the indexes stored so far still become
        // the selection.
        if (zgetnmr(chain, i, &name, &len) != 0) break;
        int32_t found = -1;
        for (int32_t k = 0; k < cv.keyCount && found < 0; ++k)
            if (sameName(cv.keyNameInfo[k].name, keyLength(cv.keyNameInfo[k]), name, len)) found = k;
        // Unknown names are reported and skipped without leaving a gap: if the second of three
        // names is unknown, stored ends at 2 and sel holds the indexes of the first and third. A
        // name given twice is stored twice.
        if (found < 0) {
            xpmlog(TWV_MSG_GROUP, 82, "%.*s", len, name);
            continue;
        }
        sel[stored++] = found;
    }
    cv.selectedCount = stored;
    twvPoolFree(state, cv.selection);
    cv.selection = sel;
}

/* Every cross-class variable selected, in order (note 86 when the count changes). */
void selectAll(RGRDStr* state) {
    RgrdClassVars& cv = state->classVars;
    const int32_t before = cv.selectedCount;
    // The count is compared only if a selection existed, so the first call after a definition
    // gives no note.
    if (cv.selection != nullptr) {
        twvPoolFree(state, cv.selection);
        cv.selection = nullptr;
        if (before != cv.crossCount) xpmlog(TWV_MSG_GROUP, 86, "%d %d", before, cv.crossCount);
    }
    cv.selectedCount = cv.crossCount;
    int32_t* sel = twvPoolArray<int32_t>(state, cv.crossCount);
    if (sel == nullptr) {
        xpmlog(TWV_MSG_GROUP, 823, nullptr);
        cv.selectedCount = 0;
        return;
    }
    // The selection is the identity, 0 to crossCount - 1, indexing the cross-class variables,
    // whereas selectKeys stores indexes into keyNameInfo.
    for (int32_t i = 0; i < cv.crossCount; ++i) sel[i] = i;
    cv.selection = sel;
}

/* Roles found among the names of the statement. */
struct Roles {
    // Each role holds the zero-based position of its first matching name, or -1 if there is none.
    // For the names Region, Id, InstID, instId is 1.
    int32_t instId = -1;
    int32_t alType = -1;
    int32_t netting = -1;
    int32_t cpty = -1;
};

Roles prescan(const QovpNameBlock* chain, int32_t n) {
    Roles r;
    for (int32_t i = 0; i < n; ++i) {
        // Only first occurrences count, so the scan can end once all four roles are filled.
        if (r.instId >= 0 && r.alType >= 0 && r.netting >= 0 && r.cpty >= 0) break;
        const char* name = nullptr;
        int32_t len = 0;
        if (zgetnmr(chain, i, &name, &len) != 0) break;
        if (r.instId < 0 && (is(name, len, "InstID") || is(name, len, "Id"))) r.instId = i;
        if (r.alType < 0 && is(name, len, "ALtype")) r.alType = i;
        if (r.netting < 0 && is(name, len, "NettingSetID")) r.netting = i;
        if (r.cpty < 0 && (is(name, len, "CptyId") || is(name, len, "CounterpartyId"))) r.cpty = i;
    }
    return r;
}

/* Define the run's cross-class variables from the n names of the statement and the extras. */
void define(RGRDStr* state, const QovpNameBlock* chain, int32_t n, bool queryStage) {
    RgrdClassVars& cv = state->classVars;
    OSTREL_OPTIONS& o = state->options;
    const Project* project = twvenv::project(state);
    const bool needAlType = project != nullptr && project->setting != 0;
    const bool needNetting = project != nullptr && project->netType != 0;
    // Mode 2 is an active base cell request and takes precedence; mode 1 is an instVals request
    // whose own mode is 4. Either one requires InstID among the variables, but only mode 1 logs
    // message 241 when it is added.
    const int32_t mode = o.baseCell != 0 && o.baseCellStat != -1 ? 2
                       : state->outputRequests.instVals.ref != nullptr && state->outputRequests.instVals.mode == 4
                           ? 1
                           : 0;
    const Roles roles = prescan(chain, n);
    const bool addInstId = mode != 0 && roles.instId < 0;
    const bool addAlType = needAlType && roles.alType < 0;
    const bool addNetting = needNetting && roles.netting < 0;
    // This is an upper bound for the array, since the loop may skip names. With Region and ALtype
    // given, mode 2 and netting needed, InstID and NettingSetID are added and total is 4.
    const int32_t total = n + (addInstId ? 1 : 0) + (addAlType ? 1 : 0) + (addNetting ? 1 : 0);
    // A statement that names the instance identifier itself switches the base cell request off.
    if (o.baseCell != 0 && roles.instId >= 0) {
        xpmlog(TWV_MSG_GROUP, 494, nullptr);
        o.baseCell = 0;
    }
    state->crossClassDefined = 1;
    // The count returns to zero before the allocation, so a failure leaves no count that refers to
    // missing records. The value buffers of the former definition go too, with their pointers
    // cleared against a later use or second free.
    cv.crossCount = 0;
    twvPoolFree(state, cv.valueArray);
    cv.valueArray = nullptr;
    twvPoolFree(state, cv.valueText);
    cv.valueText = nullptr;
    cv.valueTextLength = 0;
    cv.crossVars = twvPoolArray<TwvCrossClassVar*>(state, total);
    if (cv.crossVars == nullptr) {
        xpmlog(TWV_MSG_GROUP, 823, nullptr);
        if (queryStage) return;
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    const char* extras[3];
    int32_t extraCount = 0;
    if (addInstId) extras[extraCount++] = "InstID";
    if (addAlType) extras[extraCount++] = "ALtype";
    if (addNetting) extras[extraCount++] = "NettingSetID";
    for (int32_t i = 0; i < total; ++i) {
        const char* name = nullptr;
        int32_t len = 0;
        if (i < n) {
            if (zgetnmr(chain, i, &name, &len) != 0) break;
        } else {
            // Positions from n on index the extras: with n = 2, i = 2 takes extras[0]. The extras
            // then pass through the same look-ups and checks as the statement's names.
            name = extras[i - n];
            len = static_cast<int32_t>(std::strlen(name));
            if (is(name, len, "InstID") && mode == 1) xpmlog(TWV_MSG_GROUP, 241, nullptr);
            if (is(name, len, "ALtype")) xpmlog(TWV_MSG_GROUP, 624, nullptr);
            if (is(name, len, "NettingSetID")) xpmlog(TWV_MSG_GROUP, 639, nullptr);
        }
        const InstVar* var = twvenv::instVarForName(state, name, len);
        bool statementSpelling = false;
        // When only the other source spelling is an instrument variable, its attributes are used,
        // but the record keeps the name as the statement wrote it.
        if (var == nullptr && isSource(name, len)) {
            const char* other = is(name, len, "SOURCE") ? "InstSource" : "SOURCE";
            var = twvenv::instVarForName(state, other, static_cast<int32_t>(std::strlen(other)));
            statementSpelling = var != nullptr;
        }
        if (var == nullptr && i == roles.cpty) {
            // CptyId has 6 characters and CounterpartyId 14, so the length alone tells which
            // spelling was given and which to try. Unlike the source alias, the record then takes
            // the variable's own name.
            const char* other = len == 6 ? "CounterpartyId" : "CptyId";
            var = twvenv::instVarForName(state, other, static_cast<int32_t>(std::strlen(other)));
        }
        const NameInfo* key = nullptr;
        // The query stage also accepts a foreign key, but only in query and stress tasks; in other
        // tasks a name that matches one is skipped, even if it is an instrument variable too.
        if (queryStage) {
            key = TwvFindForeignKey(state, name, len);
            if (key != nullptr && o.runType != TWV_TASK_QUERY && o.runType != TWV_TASK_STRESS) {
                xpmlog(TWV_MSG_GROUP, 882, "%s %.*s", TwvGetTaskName(state), len, name);
                continue;
            }
            if (key == nullptr && var == nullptr) {
                xpmlog(TWV_MSG_GROUP, 82, "%.*s", len, name);
                continue;
            }
        } else if (var == nullptr) {
            xpmlog(TWV_MSG_GROUP, 829, "%.*s", len, name);
            // Outside the query stage an unknown name ends the run. The code below relies on this
            // call not returning, because var and key are both null here.
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        // These names are rejected even when they resolve to a variable: skipped in the query
        // stage, fatal otherwise.
        if (is(name, len, "Holding") || is(name, len, "ALPosition") || is(name, len, "ShortPosition")) {
            xpmlog(TWV_MSG_GROUP, queryStage ? 82 : 829, "%.*s", len, name);
            if (queryStage) continue;
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        const char* recName = name;
        int32_t recLen = len;
        if (var != nullptr && !statementSpelling) {
            recName = var->name;
            recLen = static_cast<int32_t>(strnlen(var->name, sizeof var->name));
        }
        bool listed = false;
        // The comparison uses the resolved name. If only CounterpartyId exists, the list CptyId,
        // CounterpartyId yields one record, as both resolve to it.
        for (int32_t k = 0; k < cv.crossCount && !listed; ++k)
            listed = sameName(cv.crossVars[k]->name, cv.crossVars[k]->nameLength, recName, recLen);
        if (listed) continue;
        auto* r = twvPoolArray<TwvCrossClassVar>(state, 1);
        if (r == nullptr) {
            xpmlog(TWV_MSG_GROUP, 823, nullptr);
            cv.crossCount = 0;
            return;
        }
        // Name and label are stored as pointers, not copied, so the variable, key or statement
        // text behind them must outlive the record.
        r->name = recName;
        r->nameLength = static_cast<int16_t>(recLen);
        if (var != nullptr) {
            // Type codes 1 and 3 give kind 1, every other code kind 2.
            r->kind = var->typeCode == 1 || var->typeCode == 3 ? 1 : 2;
            r->length = var->length;
            r->label = var->label;
            r->labelLength = static_cast<int16_t>(var->labelLen);
        } else {
            // Without var, key can't be null here, as the query stage has already skipped names
            // that lack both.
            r->kind = key->kind != 0 ? 1 : 2;
            r->length = key->attr[0];
            r->label = key->text;
            r->labelLength = static_cast<int16_t>(key->textLength > 0 ? key->textLength : 0);
        }
        cv.crossVars[cv.crossCount++] = r;
    }
    // A counterparty name in the statement sets the cross-class run flag, but never from the query
    // stage.
    if (roles.cpty >= 0 && !queryStage) o.runFlags |= OSTREL_RUN_CROSSCLASS;
}

}  // namespace

// The first statement with names defines the variables and then selects them all. Once variables
// exist, a further list only selects among the keys, and a statement without names selects
// everything again.
void TwvParseCCStmt(RGRDStr* state, QovpStmtNode* node, int32_t queryStage) {
    const QovpSlot* list = qovp_node_slot(node, 1);
    const bool given = list != nullptr && list->mark != 0 && list->kind == QOVP_SLOT_VARLIST;
    const int32_t n = given ? list->v.count : 0;
    const auto* chain = given ? static_cast<const QovpNameBlock*>(list->ptr) : nullptr;
    if (n > 0) {
        if (state->taskKind == TWV_TASK_REGISTER) {
            // A register task only keeps a pointer to the slot, so the parse node must stay alive
            // until it is used; nothing is defined or selected.
            state->runInfo.registrationVars = const_cast<QovpSlot*>(list);
            return;
        }
        if (state->classVars.crossCount > 0) {
            selectKeys(state, chain, n);
            return;
        }
        define(state, chain, n, queryStage != 0);
    }
    selectAll(state);
}

// Returns 1 for the first matching key and 0 otherwise. Both outputs are optional and are also
// written on a miss, as null and -1; TwvVerifyHierarchy depends on that -1.
int32_t TwvFindKeyVar(RGRDStr* state, const char* name, int32_t len, NameInfo** record, int32_t* index) {
    const RgrdClassVars& cv = state->classVars;
    const bool source = name != nullptr && isSource(name, len);
    for (int32_t k = 0; name != nullptr && cv.keyNameInfo != nullptr && k < cv.keyCount; ++k) {
        NameInfo& key = cv.keyNameInfo[k];
        // The source alias test trims the key's name first, so a blank-padded SOURCE still matches
        // InstSource; the plain comparison uses the untrimmed length.
        const bool match = sameName(key.name, keyLength(key), name, len) ||
                           (source && isSource(key.name, keyTrimmed(key)));
        if (!match) continue;
        if (record != nullptr) *record = &key;
        if (index != nullptr) *index = k;
        return 1;
    }
    if (record != nullptr) *record = nullptr;
    if (index != nullptr) *index = -1;
    return 0;
}

// The slot's text is compared by its stored length, and the first match from the head wins. An
// empty slot or an unknown name gives null.
TwvHierarchy* TwvFindHierarchy(RGRDStr* state, const QovpSlot* slot) {
    if (slot == nullptr || slot->ptr == nullptr) return nullptr;
    const auto* text = static_cast<const char*>(slot->ptr);
    const auto len = static_cast<int32_t>(slot->v.length);
    for (TwvHierarchy* h = state->hierarchiesHead; h != nullptr; h = h->next)
        if (sameName(h->name, static_cast<int32_t>(strnlen(h->name, sizeof h->name)), text, len)) return h;
    return nullptr;
}

// Resolves each level name to its key variable index in levelNumbers. It stops at the first
// unknown level and returns 1, leaving the numbers of later levels untouched.
int32_t TwvVerifyHierarchy(RGRDStr* state, TwvHierarchy* h) {
    for (int32_t i = 0; i < h->levelCount; ++i) {
        const char* level = h->levelNames[i];
        TwvFindKeyVar(state, level, static_cast<int32_t>(std::strlen(level)), nullptr, &h->levelNumbers[i]);
        if (h->levelNumbers[i] == -1) {
            xpmlog(TWV_MSG_GROUP, 653, "%s %s", level, h->name);
            return 1;
        }
    }
    return 0;
}

void TwvVerifyHierarchies(RGRDStr* state) {
    TwvHierarchy* prev = nullptr;
    for (TwvHierarchy* h = state->hierarchiesHead; h != nullptr;) {
        // The successor is read first, so the walk doesn't depend on h after it is unlinked.
        TwvHierarchy* next = h->next;
        if (TwvVerifyHierarchy(state, h) != 0) {
            if (prev != nullptr) {
                prev->next = next;
            } else {
                state->hierarchiesHead = next;
            }
            // Removing the last entry moves the tail back to the last one kept. With A, B, C and C
            // failing, B becomes the tail; if all fail, head and tail are both null. Removed
            // entries are unlinked here, not freed.
            if (state->hierarchiesTail == h) state->hierarchiesTail = prev;
        } else {
            // prev advances only past entries that stay, so several failing neighbours are all
            // bridged from the same predecessor.
            prev = h;
        }
        h = next;
    }
}
