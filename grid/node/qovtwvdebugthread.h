/*
** Per-thread diagnostic logs of a Captain: every pricing thread writes a
** record when it starts a position and one when it finishes it into a file
** of its own in the utility directory, and optionally every record also
** goes to one node log under a lock. Files rotate after a threshold number
** of counted records: the current file becomes the previous one.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

struct DebugThreadState;

/* null while the logs are off */
extern DebugThreadState* qovTwvDebugThread;

struct DebugThreadParams {
    int32_t     debugThread;   /* the run's debug-thread switch (1 on) */
    int32_t     threshold;     /* records per thread file before rotation; below 1 no rotation */
    int32_t     journalEcho;   /* echo every record to the journal given with it */
    int32_t     nodeLog;       /* one node log of every thread's records, under a lock */
    int32_t     settingOn;     /* OSENV.QOVMPI_DEBUGTHREAD_ENABLED is a non-zero number */
    const char* directory;     /* the utility directory */
    const char* jobText;       /* grid job identifier, or the process id in one-process mode */
    const char* instanceText;  /* one-process mode: the utility directory's instance text */
    int32_t     oneProcess;
    int32_t     threads;       /* pricing threads of the node */
    int32_t     rank;          /* Captain rank */
    int32_t     general;       /* 1 on the General */
};

/*
** Sets the logs up (nothing when they already are). Without the switch
** they are set up only in grid mode with the setting on. *enabled tells
** whether they now exist. 0x803FC002 without memory, 0x803FC009 for a
** name that does not fit or a node log that cannot be started empty.
*/
QovStatus   qovtwvDebugThreadInit(const DebugThreadParams* p, int32_t* enabled);
void        qovtwvDebugThreadTerm();
/* current file of thread index, of the node log for a negative index; null and 0 without it */
const char* qovtwvDebugThreadLogName(int32_t index);
int32_t     qovtwvDebugThreadLogNameLength(int32_t index);
/* counts one record of the thread (and of the node, with the node log) */
QovStatus   qovtwvDebugThreadBumpCount(int32_t thread);
/* one instrument record: base case, or a scenario when a name is given */
void        qovtwvDebugThreadInstInfo_helper(const char* file, int32_t line, QOVJournal* j, int32_t thread, const char* id,
                                             int32_t idLen, const char* type, int32_t typeLen, const char* scen,
                                             int32_t scenLen, int32_t baseCase, const char* info);
/* one traceback record */
void        qovtwvDebugThread_helper(const char* file, int32_t line, QOVJournal* j, int32_t thread, const char* traceback);

struct NodeState;
/*
** The pricing engine's record of one position row: its instrument id (the
** blank-stripped INSTID bytes) and type (INSTTYPE or PRODUCT), under the
** base case or the named scenario. Nothing when this node keeps no logs or
** the row has no instrument type.
*/
void qovtwvDebugThreadPosition(const NodeState* ns, QOVJournal* j, int32_t thread, const uint8_t* row, int64_t rowLength,
                               const char* scen, int32_t scenLen, int32_t baseCase, const char* info);
