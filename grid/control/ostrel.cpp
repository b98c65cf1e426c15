/*
** Entry points of the grid compute extension: the factory and its record,
** and the three grid entries through which the host's grid launcher starts
** a node. The node roles behind gridinit and gridmain come with the grid
** control modules.
*/
#include "qovext.h"
#include "qovextrec.h"

/* The host grid launcher's table, bound by gridsetup before either main runs. */
void* gridstuff = nullptr;

namespace {

QovStatus GetReqVersion(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    return qovExtWriteVersion(major, minor, patch, 7, 1, 1);
}

QovStatus GetVersion(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    return qovExtWriteVersion(major, minor, patch, 1, 0, 0);
}

QovStatus DestroyExtension(ExtensionRec* rec) { return qovExtRecordDestroy(rec); }

/* Builds the 80-byte record in its own pool "QovRskExt"; no tag, no own entries. */
ExtensionRec* SetupOstrelExt(QOVHandle* h, QOVJournal* j, void*) {
    return qovExtRecordCreate(h, j, L"QovRskExt", 80, 0, GetReqVersion, GetVersion,
                              DestroyExtension);
}

}  // namespace

extern "C" {

QOV_EXPORT ExtensionRec* ostrel(QOVHandle* h, QOVJournal* j,
                                                            void* hostArgs) {
    return SetupOstrelExt(h, j, hostArgs);
}

/* Keeps the table (a later call replaces it) and returns the address of gridstuff. */
QOV_EXPORT void** gridsetup(void* table) {
    gridstuff = table;
    return &gridstuff;
}

/* General main: 0 completed, 1 failed. No node role is available in this build yet. */
QOV_EXPORT int32_t gridinit(void* hostArg, int32_t captains) {
    return 1;
}

/* Captain main: 0 completed, 1 failed. No node role is available in this build yet. */
QOV_EXPORT int32_t gridmain(void* hostArg, int32_t rank) {
    return 1;
}

}  // extern "C"
