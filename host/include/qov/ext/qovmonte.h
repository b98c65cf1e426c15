/*
** qovmonte, the host's Monte Carlo extension, loaded by name ("qovmonte"):
** here its read operation, which takes the information value and the
** variable list out of a Monte Carlo store, the item store
** _tavrel_monte.qoveitem that VEOEXPORT writes (docs/monte-carlo-store.md).
** It reads two of its items:
**   "CONTROL"  the 72-byte control record: its int32 at offset 44, the
**              number of simulated variables, is the information value
**              the grid reads
**   "VARS"     int32 count, then per variable int32 length (1 to 32)
**              and that many bytes of its name
** All integers little-endian.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

inline constexpr int32_t QOVMONTE_NAME_MAX = 32;

/* One variable of a Monte Carlo store, in store order. */
struct QovmonteVar {
    char         name[QOVMONTE_NAME_MAX + 1];   /* NUL-terminated */
    int32_t      nameLen;
    QovmonteVar* next;
};

struct QovmonteExt {
    ExtensionRec base;                                              /* 0: tag "nevo", versions 1.0.0 */
    /*
    ** Read the store at path (len wide characters): its information value
    ** into *info and its variables into *vars (null when it has none; the
    ** list comes from the extension's pool and is freed with freeVars).
    ** 0, or the item store's status (a journal line says which part
    ** failed); QOV_S_BADARG for null arguments, QOVEITEM_S_INVALID for a
    ** count or a name length out of range.
    */
    int32_t (*read)(QovmonteExt* x, const QOVChar* path, int32_t len, QOVJournal* j, int32_t* info,
                    QovmonteVar** vars);                            /* 80 */
    void (*freeVars)(QovmonteExt* x, QovmonteVar* vars);            /* 88 */
};
static_assert(offsetof(QovmonteExt, read) == 80);
static_assert(offsetof(QovmonteExt, freeVars) == 88);

}  // extern "C"
