/*
** The grid node of ostrel, its entries: the launcher's table, the type
** maps of the client's data, and the three grid entries. The host's grid
** launcher calls gridsetup and then gridinit on the General or gridmain on
** a Captain; the node's other concerns live in the ostrel_*.cpp files.
*/
#include "grid/node/ostrel_internal.h"

#include "grid/datasets/datasets.h"
#include "qovext.h"
#include "qovtwvstat.h"

using namespace ostrelnode;

/* The host grid launcher's table, bound by gridsetup before either main runs. */
void* gridstuff = nullptr;

/* ================================================================ Type maps */

extern "C" {
const uint32_t OSTREL_CROSINFO_map[OSTREL_CROSINFO_MAP_WORDS] = {
    0x09000000, 0x03000001, 0x03000001, 0x08000001, 0x03000001, 0x03000001, 0x05000001, 0x03000001, 0x03000001,
    0x03000001, 0x03000001, 0x03000001, 0x03000001, 0x03000001, 0x03000001, 0x03000001, 0x03000001, 0x03000001,
    0x03000001, 0x03000001, 0x03000001, 0x08000001, 0x08000001, 0x08000001, 0x06400001, 0x0A000000, 0x00000000};
const uint32_t OSTREL_DENSINFO_map[OSTREL_DENSINFO_MAP_WORDS] = {0x09000000, 0x05000001, 0x03000001, 0x03000001,
                                                                 0x03000001, 0x0A000000, 0x00000000};
const uint32_t int32map[2] = {0x1B000000, 0};
const uint32_t doublemap[2] = {0x05000000, 0};
const uint32_t dblmap[2] = {0x05000000, 0};
const uint32_t qovcharmap[2] = {0x1F000000, 0};
}

/* ============================================================ The entries */

extern "C" {

QOV_EXPORT ExtensionRec* ostrel(QOVHandle* h, QOVJournal* j, void* hostArgs) {
    return QovTwvBridgeInit(h, j, hostArgs);
}

/* Keeps the table (a later call replaces it) and returns the address of gridstuff. */
QOV_EXPORT void** gridsetup(void* table) {
    gridstuff = table;
    return &gridstuff;
}

/*
** General main: 0 completed, 1 failed. In one-process mode the body runs
** in the kernel's guarded call: when the Captain gives up, the body ends
** at the blocked transfer and the node is freed here, after the Captain
** thread has ended.
*/
QOV_EXPORT int32_t gridinit(void* hostArg, int32_t captains) {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || ostrelTable() == nullptr) return 1;
    GeneralRun run{hostArg, captains, nullptr, nullptr};
    if (!ostrelSoloMode() || h->qovGuardedCall == nullptr) return generalRun(&run);
    int32_t result = 1;
    if (h->qovGuardedCall(h, generalBody, &run, &result) == QOV_S_GAVEUP) {
        CleanupGeneral(&run.g);
        ostrelTraceClose();
        waitForGridMainThread();
        return 1;
    }
    return result;
}

/* Captain main: 0 completed, 1 failed; in one-process mode guarded as the General. */
QOV_EXPORT int32_t gridmain(void* hostArg, int32_t rank) {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || ostrelTable() == nullptr) return 1;
    CaptainRun run{hostArg, rank, nullptr, nullptr};
    if (!soloContextIsSetup()) return captainRun(&run);
    int32_t result = 1;
    if (h->qovGuardedCall(h, captainBody, &run, &result) == QOV_S_GAVEUP) {
        CleanupCaptain(&run.c);
        ostrelTraceClose();
        return 1;
    }
    return result;
}

}  // extern "C"
