/*
** Handle binding shared by every extension: qovextver and qovextent.
*/
#include "qovext.h"

extern "C" QOV_EXPORT QovStatus qovextent(QOVHandle* h) {
    Exported_QOVHandle = h;
    return QOV_OK;
}

extern "C" QOV_EXPORT QovStatus qovextver(QOVHandle* h, int64_t* major, int64_t* minor) {
    if (major != nullptr) *major = 7;
    if (minor != nullptr) *minor = 1;
    return qovextent(h);
}
