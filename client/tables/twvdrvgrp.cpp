/*
** The driver expansion table of a STRESS run: how every risk driver of the
** risk environment expands into further drivers, risk factors (and the
** elements of risk-factor arrays), and instrument variables with the risk
** factors the grid expanded them to. Written once the grid's expansion was
** read; each row fills some of the five columns and leaves the others blank.
*/
#include <cstring>

#include "twvtables.h"

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/front/twvstore.h"
#include "client/scenario/twvscenario.h"

namespace {

constexpr int32_t kNameBytes = 32;
constexpr int32_t kListName = 33; /* bytes of a name in the drivers' and the expansion's lists */

/* The bound places of a row, one per column. */
struct DriverRow {
    char driver[kNameBytes];
    char driver2[kNameBytes];
    char instVar[kNameBytes];
    char riskFactor[kNameBytes];
    char element[kNameBytes];
};

/* at most limit bytes of text up to its NUL, blank-padded to 32 */
void setName(char* to, const char* text, int32_t limit) {
    std::memset(to, ' ', kNameBytes);
    if (text != nullptr)
        std::memcpy(to, text, strnlen(text, static_cast<size_t>(limit < kNameBytes ? limit : kNameBytes)));
}

void noMemory(RGRDStr* state) {
    xpmlog(TWV_MSG_GROUP, 25, nullptr);
    HandleXexit(state, TWV_RC_RESOURCE, 0);
}

bool declare(RGRDStr* state, TwvSlotDecl& d) {
    void** handle = &state->priceSetup.drvGrpTable;
    if (d.row == nullptr) {
        d.row = twvPoolArray<XoRow>(state, 1);
        if (d.row == nullptr) noMemory(state);
    }
    twvPoolFree(state, d.bytes);
    d.bytes = twvPoolArray<uint8_t>(state, sizeof(DriverRow));
    if (d.bytes == nullptr) noMemory(state);
    d.row->table = static_cast<XoTable*>(*handle);
    XoVarList* vars = nullptr;
    XoStatus st = xvputi(d.row->table, 5, 33, &vars);
    if (st != XO_OK || vars == nullptr) {
        xprrlog(st);
        TwvCloseDSNoNotes(handle);
        return false;
    }
    const auto* row = reinterpret_cast<const DriverRow*>(d.bytes);
    int32_t c = 0;
    twvTextColumn(state, vars, "DRIVER", 0, row->driver, kNameBytes, false, &c);
    twvTextColumn(state, vars, "DRIVER2", 0, row->driver2, kNameBytes, false, &c);
    twvTextColumn(state, vars, "INSTRUMENTVAR", 0, row->instVar, kNameBytes, false, &c);
    twvTextColumn(state, vars, "RISKFACTOR", 0, row->riskFactor, kNameBytes, false, &c);
    twvTextColumn(state, vars, "RFARRAY_ELEM", 0, row->element, kNameBytes, false, &c);
    st = xvpute(vars);
    if (st != XO_OK) {
        xvputt(vars);
        xprrlog(st);
        xpmlog(TWV_MSG_GROUP, 3052, "%s", "OUTDRVGRPRF");
        TwvCloseDSNoNotes(handle);
        return false;
    }
    d.vars = vars;
    return true;
}

struct Writer {
    RGRDStr* state;
    TwvSlotDecl* decl;
    DriverRow* row;
    int32_t rows; /* written for the current driver */

    void write() {
        XoTable* t = decl->row->table;
        xyvput(decl->vars, nullptr);
        const XoStatus st = t->write(decl->row);
        t->status = st;
        if (st != XO_OK || t->reportFlags == 2) xofprc(decl->row, st, 4);
        ++rows;
    }
    /* a row for the risk factor set in the row, then one per element when an array has its name */
    void riskFactor() {
        write();
        int32_t n = kNameBytes;
        while (n > 0 && row->riskFactor[n - 1] == ' ') --n;
        const twvrec::ArraySpec* a = n > 0 ? twvenv::findArray(state, row->riskFactor, n) : nullptr;
        if (a == nullptr || a->elements == nullptr) return;
        for (int32_t e = 0; e < a->elementCount; ++e) {
            setName(row->element, a->elements[e].name, static_cast<int32_t>(sizeof a->elements[e].name));
            write();
        }
        setName(row->element, nullptr, 0);
    }
};

}  // namespace

void TwvDriversGroupsRFDS(RGRDStr* state) {
    void** handle = &state->priceSetup.drvGrpTable;
    if (*handle == nullptr) return;
    if (state->taskKind != TWV_TASK_STRESS) {
        TwvCloseDSNoNotes(handle);
        return;
    }
    TwvSlotDecl& d = twvTableWork(state)->driverTable;
    if (d.vars == nullptr && !declare(state, d)) return;
    auto getDrivers = twvenv::entry<int32_t (*)(void**, twvrec::DriverSpec**)>(state, SCEN_SLOT_DRIVERS);
    twvrec::DriverSpec* list = nullptr;
    if (getDrivers == nullptr || getDrivers(twvenv::inst(state), &list) != 0 || list == nullptr) return;
    Writer w{state, &d, reinterpret_cast<DriverRow*>(d.bytes), 0};
    DriverRow& row = *w.row;
    for (const twvrec::DriverSpec* drv = list; drv != nullptr; drv = drv->next) {
        std::memset(&row, ' ', sizeof row);
        setName(row.driver, drv->name, static_cast<int32_t>(sizeof drv->name));
        w.rows = 0;
        for (int32_t i = 0; i < drv->driverCount && drv->driverNames != nullptr; ++i) {
            setName(row.driver2, drv->driverNames[i], kListName);
            w.write();
        }
        setName(row.driver2, nullptr, 0);
        for (int32_t i = 0; i < drv->rfCount && drv->rfNames != nullptr; ++i) {
            setName(row.riskFactor, drv->rfNames[i], kListName);
            w.riskFactor();
        }
        setName(row.riskFactor, nullptr, 0);
        for (int32_t i = 0; i < drv->ivCount && drv->entries != nullptr; ++i) {
            const char* iv = drv->entries[i].ivName;
            int32_t n = 0;
            const char* names =
                TwvDriverExpansion(state, iv, static_cast<int32_t>(strnlen(iv, sizeof drv->entries[i].ivName)), &n);
            /* an instrument variable the grid did not expand gives no rows */
            if (names == nullptr) continue;
            setName(row.instVar, iv, static_cast<int32_t>(sizeof drv->entries[i].ivName));
            if (n <= 0) w.write();
            for (int32_t k = 0; k < n; ++k) {
                setName(row.riskFactor, names + int64_t{k} * kListName, kListName);
                w.riskFactor();
            }
            setName(row.riskFactor, nullptr, 0);
        }
        setName(row.instVar, nullptr, 0);
        if (w.rows == 0) w.write();
    }
}

void TwvCloseDriversGroupsRFDS(RGRDStr* state) {
    void** handle = &state->priceSetup.drvGrpTable;
    if (*handle == nullptr) return;
    auto* t = static_cast<XoTable*>(*handle);
    if (state->vzqConnection != nullptr) TwvRegisterTable(state, &state->vzqConnection, t, 0);
    xomsg(t);
    /* the column list belongs to the table: it is given back while the table is open */
    if (state->queryTableState != nullptr) TwvReleaseSlotDecl(state, twvTableWork(state)->driverTable);
    const XoStatus st = xoclose(t, 0);
    if (st != XO_OK) xprrlog(st);
    *handle = nullptr;
}
