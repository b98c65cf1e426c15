/*
** The host's server component "qovveos" on a grid node: it accepts the
** node at start and keeps the grid table, so that an abort request ends
** the grid job through the table. It has no data sets to serve: reads find
** no rows, and selecting or writing a data set is refused. Registered by
** qovg_install; loaded by a node's bridge.
*/
#include <new>

#include "gridhost.h"
#include "qov/hostapi.h"
#include "qov/ext/qovveos.h"

namespace {

QovStatus veosVersion(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    if (major != nullptr) *major = 1;
    if (minor != nullptr) *minor = 0;
    if (patch != nullptr) *patch = 0;
    return QOV_OK;
}

QovStatus veosDestroy(ExtensionRec* rec) {
    delete reinterpret_cast<QovVeosExt*>(rec);
    return QOV_OK;
}

QovStatus veosStart(QovVeosExt* v, void*, int32_t, GridFunctionSlots* table) {
    if (v == nullptr || table == nullptr) return QOV_S_BADARG;
    v->host = table;
    return QOV_OK;
}

/* Request 35 with 12 ends the job; the column exchange has nothing to exchange. */
QovStatus veosRequest(QovVeosExt* v, int32_t code, void* parameter) {
    if (v == nullptr) return QOV_S_BADARG;
    if (code == QOVVEOS_REQ_ABORT) {
        GridFunctionSlots* t = static_cast<GridFunctionSlots*>(v->host);
        int32_t* const* entry = static_cast<int32_t* const*>(parameter);
        if (t == nullptr || entry == nullptr || entry[0] == nullptr) return QOVVEOS_S_GONE;
        return t->abort(t->commWorld, *entry[0]);
    }
    return QOV_S_UNSUPPORTED;
}

int64_t veosRead(QovVeosExt*, void*, int64_t, int32_t, int32_t* endFlag) {
    if (endFlag != nullptr) *endFlag = 1;
    return 0;
}

QovStatus veosSelect(QovVeosExt*, int32_t, int32_t) { return QOV_S_UNSUPPORTED; }

QovStatus veosWrite(QovVeosExt*, const void*, int64_t) { return QOV_S_UNSUPPORTED; }

ExtensionRec* veosFactory(QOVHandle*, QOVJournal*, void*) {
    QovVeosExt* v = new (std::nothrow) QovVeosExt{};
    if (v == nullptr) return nullptr;
    v->rec.GetReqVersion = veosVersion;
    v->rec.GetVersion = veosVersion;
    v->rec.destroy = veosDestroy;
    v->request = veosRequest;
    v->start = veosStart;
    v->read = veosRead;
    v->select = veosSelect;
    v->write = veosWrite;
    return &v->rec;
}

}  // namespace

extern "C" QovStatus qovg_veos_install(QOVHandle* h) {
    return qovh_register_extension(h, L"qovveos", veosFactory);
}
