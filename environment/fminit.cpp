/*
** Binding the host's format module: fminit installs module "YXUFM"
** (routine vector 72), initialises it for the calling component and has
** fmgfun hand it the table of host routines it calls back, afsfree's
** handle bound on its own into slot 47. Callers: the object, property and
** export services and the method compiler's format component.
*/
#include <cstring>

#include "qov/fmod.h"
#include "qov/rskpds.h"
#include "qovimage.h"
#include "rskeds.h"

namespace {

/* The host routine of each slot of the format component's routine vector; null: empty. */
constexpr const char* kSlots[FM_SLOTS] = {
    "fmxlmsi", "fmxlprs", "fmxldsp", "fmxlget", "fmxlput", "edpatt",  "edppd",   "fmzmsgp", "afstrm2", nullptr,
    "fmdspex", "fmvlget", "fmvlput", "fmdsget", "fmdsput", "fmcdget", "fmcdput", "fmfiget", "fmfiput", "fmlbget",
    "fmlbput", "frmms",   "frmdisp", "frmprs1", "frmprs2", "frmpsgr", "fmtaske", "frmfcgr", "fmtask",  "fntms",
    "fntpd",   "fntgtrw", "frmpspr", nullptr,   "pscattn", "psc0805", "pscglin", "fmdsnst", "afexlp",  "afexps",
    "afexed",  "afexfd",  "afexfm",  nullptr,   "pscmer",  "aft63",   "aft64",   nullptr,   "fmabedx", nullptr,
    nullptr,   "fsevalf", "fsexitl", "fsexitp", "fsexitf", "fsegetl", nullptr,   "afgdir",  "afhlgr",  "afhlpr",
    "afsldir", "afslgr",  "afslpr",  "fmsdgr",  "fmsdpr",  "fmndget", "fmndput", "fmdscmp", nullptr,
};
constexpr char kSfree[] = "afsfree";   /* slot 47, bound on its own */

/* The host routine of that name in module; null (with the status in *st) when the host lacks it. */
void* routine(void* module, const char* name, QovStatus* st) {
    void* fn = nullptr;
    *st = viidb2g(module, name, static_cast<int64_t>(std::strlen(name)), &fn);
    return *st == QOV_OK ? fn : nullptr;
}

}  // namespace

extern "C" {

/*
** Fill the format component's routine vector: the listed host routines
** converted for the current task, then afsfree's handle into slot 47.
** 0, or the failing host status (logged).
*/
int32_t fmgfun(void) {
    FmComponent* c = fmcomgt();
    QovStatus st = c != nullptr ? QOV_OK : QOV_S_UNSUPPORTED;
    void* module = nullptr;
    if (st == QOV_OK) st = wiloadv(FM_ROUTINE_MODULE, static_cast<int64_t>(std::strlen(FM_ROUTINE_MODULE)), &module);
    void* table[FM_SLOTS] = {};
    for (int32_t i = 0; st == QOV_OK && i < FM_SLOTS; ++i)
        if (kSlots[i] != nullptr) table[i] = routine(module, kSlots[i], &st);
    void* sfree = st == QOV_OK ? routine(module, kSfree, &st) : nullptr;
    if (st == QOV_OK) st = virv2g(table, c->routines, FM_SLOTS, xytcur(), v_global_pidb_anchor);
    void* handle = nullptr;
    if (st == QOV_OK) st = vir2g(sfree, &handle, xytcur(), v_global_pidb_anchor);
    if (st != QOV_OK) {
        xprrlog(st);
        return static_cast<int32_t>(st);
    }
    c->routines[FM_SLOT_SFREE] = handle;
    return 0;
}

/*
** Install and initialise the format module for component and hand it its
** routines; the status as dpdload finishes it (0 on success). value3 and
** value2 go to dpdload, value1 and value4 to dpdinit.
*/
int32_t fminit(const char* flag1, const char* flag2, int32_t value1, int32_t, int32_t value2, int32_t value3, int32_t,
               const FmNameRecord* component, int32_t value4, const FmNameRecord* second) {
    int32_t st = wiinstl(FM_MODULE_ID, FM_MODULE_NAME, 1);
    if (st == 0) {
        const int32_t rc = dpdinit(flag1, value1, component, flag2, value4, 1, second);
        if (rc != 0) return rc;
        st = fmgfun();
    }
    return dpdload(value3, value2, st);
}

}  // extern "C"
