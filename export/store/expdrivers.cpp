/*
** The item "DRIVER" of the project store: every driver of the risk session
** with its label, level, instrument variables (each with up to two
** reference variables), risk factors and the drivers it names, as the
** method and metadata loader reads them back. The drivers of an override
** environment are read through host code the override store submits; that
** store is not made by this build, so the override form is refused.
** Called by the project-store driver.
*/
#include <cstdint>

#include "expstore.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

/* The driver object behind a symbol, or null. */
RiskObjectHeader* driverObject(RiskSession* s, RiskObjectHeader* sym) {
    RiskObjectHeader* o = sym != nullptr ? rssofiq(s, sym) : nullptr;
    return o != nullptr && o->payload != nullptr ? o : nullptr;
}

bool counted(ExpLeaf* leaf, const NameValue& n) {
    return expLeafText(leaf, n.text, n.text != nullptr ? static_cast<int32_t>(n.length) : 0);
}

template <typename Node>
int32_t listLength(const Node* n) {
    int32_t k = 0;
    for (; n != nullptr; n = n->next) ++k;
    return k;
}

}  // namespace

extern "C" {

/*
** One driver record: name, label, level, the instrument variables (a
** second reference is only carried with a first one), the risk factors and
** the drivers named. 0, or 1 once a write failed (the leaf wrote 976/115).
*/
int32_t writeIndividualDriver(ExpLeaf* leaf, const RiskObjectHeader* driver, const RiskDriver* d) {
    const NameValue& label = driver->props.label;
    bool ok = counted(leaf, driver->name) && expLeafText(leaf, label.text, label.text != nullptr ? label.length : 0) &&
              expLeafI32(leaf, static_cast<int32_t>(d->level)) && expLeafI32(leaf, listLength(d->variables));
    for (const RiskDriverVar* v = d->variables; ok && v != nullptr; v = v->next) {
        const bool first = v->ref1.length > 0;
        const bool second = first && v->ref2.length > 0;
        ok = counted(leaf, v->name) && expLeafI32(leaf, first ? 1 : 0);
        if (ok && first) ok = counted(leaf, v->ref1) && expLeafI32(leaf, second ? 1 : 0);
        if (ok && second) ok = counted(leaf, v->ref2);
    }
    ok = ok && expLeafI32(leaf, listLength(d->riskFactors));
    for (const RiskNameNode* n = d->riskFactors; ok && n != nullptr; n = n->next) ok = counted(leaf, n->name);
    ok = ok && expLeafI32(leaf, listLength(d->drivers));
    for (const RiskNameNode* n = d->drivers; ok && n != nullptr; n = n->next) ok = counted(leaf, n->name);
    if (ok) return 0;
    expLeafClose(leaf);
    return 1;
}

/*
** "DRIVER" with the session's drivers: the count, then one record per
** driver symbol in list order. With the override flag the session is the
** one that opened the override environment, whose driver tables the
** environment store has read, so both forms write the same way. A symbol
** without a driver object has nothing the loader could read, so it is
** neither counted nor written. 0; 1 when the item cannot be opened
** (976/130) or a write fails.
*/
int32_t exportDrivers(ExportContext*, RiskSession* s, const char*, int32_t, QoveitemExt* x, QoveitemStore* parent,
                      int32_t) {
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, parent, kExpStoreItems[EXP_I_DRIVER].name, -1, &leaf) != 0) return 1;
    RiskSymTable* t = rsksymKindTable(s, RSK_KIND_DRIVERS);
    const int32_t rc = expWriteCounted(
        &leaf, t, [s](RiskObjectHeader* o) { return driverObject(s, o); },
        [&leaf](RiskObjectHeader*, RiskObjectHeader* d) {
            return writeIndividualDriver(&leaf, d, static_cast<const RiskDriver*>(d->payload));
        });
    expLeafClose(&leaf);
    return rc;
}

}  // extern "C"
