/*
** The item "FILTER" of the project store: every portfolio filter of the
** risk session, its name in a 32-byte field and its WHERE text counted, so
** that the grid can evaluate filters without the environment. The text is
** data to the grid's filter evaluator; nothing here runs it. Called by the
** project-store driver, as its last writer before the format XML.
*/
#include <cstdint>

#include "expstore.h"
#include "qov/sup.h"
#include "rskeds.h"

extern "C" {

/*
** "FILTER": the number of filter symbols, then per symbol in list order its
** name and text. Every symbol is counted, so a symbol whose filter object
** cannot be had fails the item: the nodes would read a filter that is not
** the user's. The selection arguments are for callers outside the project
** store; with none, every filter of the session is written. 0; 1 when the
** item cannot be opened (976/130), a write fails (976/115) or a filter is
** missing, the item closed once (the driver writes 976/151).
*/
int32_t exportFilters(ExportContext*, RiskSession* s, const char*, int32_t, QoveitemExt* x, QoveitemStore* parent,
                      int32_t, int32_t) {
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, parent, kExpStoreItems[EXP_I_FILTER].name, -1, &leaf) != 0) return 1;
    RiskSymTable* t = rsksymKindTable(s, RSK_KIND_FILTERS);
    int32_t count = 0;
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = t != nullptr ? rsksymNext(t, &cursor) : nullptr; o != nullptr; o = rsksymNext(t, &cursor))
        ++count;
    bool ok = expLeafI32(&leaf, count);
    cursor = nullptr;
    for (RiskObjectHeader* sym = count > 0 ? rsksymNext(t, &cursor) : nullptr; ok && sym != nullptr;
         sym = rsksymNext(t, &cursor)) {
        RiskObjectHeader* o = rssofiq(s, sym);
        const auto* f = o != nullptr ? static_cast<const RiskFilter*>(o->payload) : nullptr;
        if (f == nullptr) {
            ok = false;
            break;
        }
        const int32_t len = f->text != nullptr && f->textLen > 0 ? f->textLen : 0;
        ok = expLeafFixed(&leaf, o->name.text, o->name.length, 32) && expLeafI32(&leaf, len) &&
             (len == 0 || expLeafWrite(&leaf, f->text, len));
    }
    expLeafClose(&leaf);
    return ok ? 0 : 1;
}

}  // extern "C"
