/*
** Two small diagnostic writers of the nodes.
**
** The scenario-transfer trace follows the SCENTRANS output data set through
** the data-set layer: each step of its way (output set-up, line writing and
** buffering, finishing, shipping of utility files, server writes) appends
** one record with its sizes and statuses to a trace file of the node,
** preceded by a record with the call stack. It is switched on per run by
** the client's scenario-transfer switch, on the General and on every
** Captain, and is not available in one-process mode. A trace that stayed
** empty is removed at the node's clean-up.
**
** The debug records are an always-on pair of records the scenario
** cash-flow steps append to a file under /var/tmp on every node.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

struct DebugScenTransState;

/*
** The grid's text setting name (such as "OSENV.OSTREL_DEBUG_DIR") into out,
** capacity bytes: false when it is unset, empty, does not fit or holds a
** character other than a plain printable one.
*/
bool        qovtwvGridSettingText(const QOVChar* name, char* out, int32_t capacity);

/* null while the trace is off */
extern DebugScenTransState* qovTwvDebugScenTrans;

struct DebugScenTransParams {
    int32_t     traceSwitch;   /* the run's scenario-transfer trace switch (1 on) */
    const char* jobText;       /* the node's grid job identifier; null when it could not be determined */
    QOVJournal* nodeJournal;   /* echo lines go here; null for none */
    int32_t     rank;          /* Captain rank (not used on the General) */
    int32_t     general;       /* 1 on the General */
    const char* directory;     /* the utility directory; null to read the grid's setting */
};

/*
** Sets the trace up: nothing when the switch is off, the job identifier is
** unknown or the trace already exists. The file is made and removed again,
** so that the trace starts empty. 0x803FC002 without memory, 0x803FC009
** for a name that does not fit or a file that cannot be made or removed;
** the caller then turns the switch off.
*/
QovStatus   qovtwvDebugScenTransInit(const DebugScenTransParams* p);
/* ends the trace; removes its file when no record was written */
void        qovtwvDebugScenTransTerm();
/* the trace file's full name and its length; null and 0 without trace */
const char* qovtwvDebugScenTransLogName();
int32_t     qovtwvDebugScenTransLogNameLength();
/* records written and writes that failed since the set-up; 0 without trace */
int64_t     qovtwvDebugScenTransRecordCount();
int64_t     qovtwvDebugScenTransFailedCount();

/*
** The record writers. Each takes the source file and line of its call,
** a reserved argument passed as 0, the data-set node number (0 on the
** General, rank + 1 on a Captain) and the data-set type, then its values.
** Without trace they do nothing.
*/
/* the common entry before every record: date, file, line and the call stack; the echo goes to j when given */
void qovtwvDebugScenTrans_helper(const char* file, int32_t line, QOVJournal* j);
void qovtwvDebugScenTransNumDSVars_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId, int32_t type,
                                          int32_t peer, int32_t numDsVars);
void qovtwvDebugScenTransNumDSVarsSt_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId, int32_t type,
                                            int32_t peer, int32_t numDsVars, QovStatus status);
void qovtwvDebugScenTransOutput_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId, int32_t type,
                                       int32_t peer);
void qovtwvDebugScenTransOutputSt_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId, int32_t type,
                                         int32_t peer, QovStatus status);
void qovtwvDebugScenTransWriteBuffer_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId, int32_t type,
                                            int64_t sizeIn);
void qovtwvDebugScenTransWriteBufferSt_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                              int32_t type, int64_t sizeIn, QovStatus status);
void qovtwvDebugScenTransBlockWriteNoop_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                               int32_t type, int64_t sizeIn);
void qovtwvDebugScenTransBlockWriteDirect_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                                 int32_t type, int64_t sizeIn);
void qovtwvDebugScenTransBlockWriteCheck_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                                int32_t type, int64_t remainIn, int64_t bufSize, int64_t bytesWaiting);
void qovtwvDebugScenTransBlockWriteRemain_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                                 int32_t type, int64_t bufRemain, int64_t bytesWaiting);
void qovtwvDebugScenTransBlockWriteBuffer_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                                 int32_t type, int64_t bufSize, int64_t bufRemain, int64_t remainIn);
void qovtwvDebugScenTransBlockFinish_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId, int32_t type,
                                            int64_t bytesWaiting);
void qovtwvDebugScenTransFromFileTotalLen_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                                 int32_t type, int64_t totlen);
void qovtwvDebugScenTransFromFileReadLen_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                                int32_t type, int64_t length);
void qovtwvDebugScenTransFinish_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId, int32_t type);
void qovtwvDebugScenTransFinishSt_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId, int32_t type,
                                         QovStatus status);
void qovtwvDebugScenTransCtxFinishNoError_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                                 int32_t type);
void qovtwvDebugScenTransCtxFinishNoErrorSt_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                                   int32_t type, QovStatus status);
void qovtwvDebugScenTransCtxFinishError_helper(const char* file, int32_t line, int32_t reserved, int32_t rankId,
                                               int32_t type, int64_t dsUtilWrErrCnt);

/*
** One debug record of the scenario cash-flow steps, appended to
** "/var/tmp/ostrel_debug_job_<job>" (or "_pid_<pid>" without a job
** identifier; jobText null): the message code and the value count, then
** for codes 0 (task) and 1 (scenario cash-flow objects) one part per
** value. 0, or -1 when the file cannot be opened or written. The node's
** debug directory, the setting "OSENV.OSTREL_DEBUG_DIR" (plain characters),
** replaces /var/tmp when it is set, and dir replaces both when given.
*/
int32_t ostrel_debug(const char* jobText, int32_t code, int32_t count, const int32_t* values, const char* dir = nullptr);
