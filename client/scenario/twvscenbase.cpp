/*
** Base portfolio perturbations on the client: the PORTFOLIOPERTURBATIONS
** table read into records of position-variable changes that apply to every
** valuation of a run, and their wire record, which the stress, stress
** set-up and query-loading send sequences write for the Captains.
*/
#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/grid/twvgridcli.h"
#include "client/gui/twvgui.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "client/scenario/twvscenint.h"

namespace {

constexpr int32_t kGroup = 975;
constexpr char kTableName[] = "PORTFOLIOPERTURBATIONS";
constexpr char kValueTable[] = "SCENARIOANALYSISDATA";   /* the table word of the VALUE-bound notes */

using twvscen::columnText;
using twvscen::specialCode;
using twvscen::standardMissing;

/*
** The index of the position table's quadratic-approximation column named
** name (case-blind), or -1; -1 also when the table has no such columns, so
** that no name is ever taken for one of them.
*/
int32_t checkIfQuadraticColumn(const RGRDStr* state, const char* name, int32_t length) {
    const TwvPositions& pos = state->gridClient.positions;
    if (pos.quad.info == nullptr || pos.quad.count <= 0) return -1;
    return TwvFindPositionNamInfo(pos.quad.info, pos.quad.count, name, length);
}

/* The change type of a whole word (case-blind), or SCEN_PERT_UNKNOWN. */
int32_t changeType(const char* text, int32_t length) {
    struct Word {
        const char* word;
        int32_t code;
    };
    static constexpr Word kWords[] = {
        {"ABS_TIME", SCEN_PERT_ABS_TIME}, {"REL_TIME", SCEN_PERT_REL_TIME}, {"ABS", SCEN_PERT_ABS},
        {"ABSOLUTE", SCEN_PERT_ABS},      {"REL", SCEN_PERT_REL},           {"RELATIVE", SCEN_PERT_REL},
        {"VALUE", SCEN_PERT_VALUE},       {"STD", SCEN_PERT_STD},           {"VOLS", SCEN_PERT_STD},
    };
    for (const Word& w : kWords)
        if (text != nullptr && twvSameNameFold(text, length, w.word, static_cast<int32_t>(std::strlen(w.word))))
            return w.code;
    return SCEN_PERT_UNKNOWN;
}

double number(const ScenColumnBinding& b, int32_t role) {
    if (b.offsets[role] < 0) return standardMissing();
    double v;
    std::memcpy(&v, b.row + b.offsets[role], 8);
    return v;
}

/* A NUL-terminated pool copy, or null for none; *failed when memory ran out. */
char* copyText(RGRDStr* state, const char* p, int32_t n, bool* failed) {
    if (p == nullptr || n <= 0) return nullptr;
    auto* t = static_cast<char*>(state->procPool->alloc(state->procPool, static_cast<size_t>(n) + 1, QOV_ALLOC_ZERO));
    if (t == nullptr) {
        *failed = true;
        return nullptr;
    }
    std::memcpy(t, p, static_cast<size_t>(n));
    return t;
}

/* The records of a read before, given back to the pool. */
void freeRecords(RGRDStr* state, ScenarioState* s) {
    for (BasePerturbation* p = s->basePerts; p != nullptr;) {
        BasePerturbation* next = p->next;
        twvscen::poolFree(state, p->charValue);
        twvscen::poolFree(state, p->ruleValue);
        twvscen::poolFree(state, p);
        p = next;
    }
    s->basePerts = nullptr;
    s->basePertCount = 0;
}

/*
** One row as steps 1 to 9 take it into r: false when the row is skipped
** (with its note, except for an unknown change type).
*/
bool readRow(RGRDStr* state, const ScenColumnBinding& b, int32_t row, BasePerturbation& r, const char** charValue,
             int32_t* charLength, const char** ruleValue, int32_t* ruleLength) {
    int32_t n = 0;
    const char* name = columnText(b, SCEN_COL_VARIABLE, &n);
    while (n > 0 && name[0] == ' ') {
        ++name;
        --n;
    }
    if (n == 0) {
        xpmlog(kGroup, 251, "%s %d", kTableName, row);
        return false;
    }
    const TwvPositions& pos = state->gridClient.positions;
    r.varIndex = TwvFindPositionNamInfo(pos.pos.info, pos.pos.count, name, n);
    if (r.varIndex < 0) {
        if (checkIfQuadraticColumn(state, name, n) >= 0) {
            xpmlog(kGroup, 2237, "%.*s", static_cast<int>(n), name);
        } else {
            xpmlog(kGroup, 249, "%.*s %s %d", static_cast<int>(n), name, kTableName, row);
        }
        return false;
    }
    r.value = number(b, SCEN_COL_VALUE);
    const double cap = number(b, SCEN_COL_CAP);
    const double floor = number(b, SCEN_COL_FLOOR);
    int32_t tn = 0;
    const char* type = columnText(b, SCEN_COL_TYPE, &tn);
    r.changeType = changeType(type, tn);
    if (r.changeType == SCEN_PERT_UNKNOWN) return false;
    r.cap = r.floor = standardMissing();
    if (r.changeType == SCEN_PERT_VALUE) {
        if (!std::isnan(cap)) xpmlog(kGroup, 3901, "%d %s", row, kValueTable);
        if (!std::isnan(floor)) xpmlog(kGroup, 3902, "%d %s", row, kValueTable);
    } else {
        r.cap = cap;
        r.floor = floor;
        if (std::isnan(r.value) && specialCode(r.value) != specialCode(twvscen::ordinaryMissing())) {
            char word[16];
            SetTypeBufTerm(word, r.changeType);
            xpmlog(kGroup, 264, "%s %d %s", kTableName, row, word);
            return false;
        }
    }
    *charValue = columnText(b, SCEN_COL_CHAR_VALUE, charLength);
    return twvscen::readRule(state, b, kTableName, &r.ruleType, ruleValue, ruleLength);
}

}  // namespace

bool TwvProjectHasInputMethods(const RGRDStr* state) {
    const Project* p = twvenv::project(state);
    return p != nullptr &&
           (p->listHead[twvrec::RSK_PL_INPUT] != nullptr || p->listHead[twvrec::RSK_PL_CINPUT] != nullptr);
}

int32_t GetBasePortPerts(RGRDStr* state) {
    ScenarioState* s = state->scenState;
    if (s == nullptr) return 0;
    freeRecords(state, s);
    ScenColumnBinding& b = s->tables[SCEN_TABLE_BASE_PERTS];
    if (b.table == nullptr) return 0;
    BasePerturbation** tail = &s->basePerts;
    QovStatus status = QOV_OK;
    if (xbyrwnd(b.table, 66) == XO_OK) {
        int32_t row = 0;
        while (status == QOV_OK && xybyget(b.table) == XO_OK && xyvget(b.binding, b.row) == XO_OK) {
            ++row;
            BasePerturbation r{};
            r.kind = SCEN_BASE_PERT_KIND;
            const char* charValue = nullptr;
            const char* ruleValue = nullptr;
            int32_t charLength = 0, ruleLength = 0;
            if (!readRow(state, b, row, r, &charValue, &charLength, &ruleValue, &ruleLength)) continue;
            bool failed = false;
            auto* rec = static_cast<BasePerturbation*>(
                state->procPool->alloc(state->procPool, sizeof(BasePerturbation), QOV_ALLOC_ZERO));
            if (rec != nullptr) {
                *rec = r;
                rec->charValue = copyText(state, charValue, charLength, &failed);
                rec->ruleValue = copyText(state, ruleValue, ruleLength, &failed);
                *tail = rec;
                tail = &rec->next;
                ++s->basePertCount;
            }
            if (rec == nullptr || failed) {
                xpmlog(kGroup, 435, "%s", kTableName);
                status = TWV_S_NOSTATE;
            }
        }
    }
    if (s->basePertCount == 0 && status == QOV_OK) xpmlog(kGroup, 716, "%s", kTableName);
    CloseScenAnalData(state, SCEN_TABLE_BASE_PERTS);
    return static_cast<int32_t>(status);
}

/*
** A DISTRIBUTE run writes nothing unless it is the DISTRIBUTE task of a
** project with input methods. Every other caller writes the record count
** and the records of the table read now; without a table, or when reading
** failed, the count 0 (and the reading status is the result).
*/
int32_t TwvSendBasePortPerts(RGRDStr* state) {
    if (state->options.runType == OSTREL_TASK_DISTRIBUTE &&
        (state->taskKind != TWV_TASK_DISTRIBUTE || !TwvProjectHasInputMethods(state)))
        return 0;
    const int32_t status = GetBasePortPerts(state);
    const ScenarioState* s = state->scenState;
    const int32_t count = status == 0 && s != nullptr ? s->basePertCount : 0;
    QovGridChannel* ch = state->gridChannel;
    bool ok = TwvSafeGridWrite(ch, &count, 4) == QOV_OK;
    for (const BasePerturbation* p = count > 0 ? s->basePerts : nullptr; ok && p != nullptr; p = p->next) {
        const int32_t head[2] = {p->varIndex, p->kind};
        const double values[3] = {p->value, p->cap, p->floor};
        const int32_t charLength = p->charValue != nullptr ? static_cast<int32_t>(std::strlen(p->charValue)) : 0;
        const int32_t types[2] = {p->changeType, p->ruleType};
        const int32_t ruleLength = p->ruleValue != nullptr ? static_cast<int32_t>(std::strlen(p->ruleValue)) : 0;
        ok = TwvSafeGridWrite(ch, head, 8) == QOV_OK && TwvSafeGridWrite(ch, values, 24) == QOV_OK &&
             TwvSafeGridWrite(ch, &charLength, 4) == QOV_OK &&
             (charLength == 0 || TwvSafeGridWrite(ch, p->charValue, charLength) == QOV_OK) &&
             TwvSafeGridWrite(ch, types, 8) == QOV_OK && TwvSafeGridWrite(ch, &ruleLength, 4) == QOV_OK &&
             (ruleLength == 0 || TwvSafeGridWrite(ch, p->ruleValue, ruleLength) == QOV_OK);
    }
    if (!ok) return SCEN_S_CHANNEL;
    return status;
}
