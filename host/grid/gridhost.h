/*
** Host-side interfaces of the grid layer, shared by the one-process back
** end, the client channel, the bridge, the MPI back end and the node
** launcher. System code never includes this header; it sees grid.h only.
*/
#pragma once

#include <string>

#include "qov/grid.h"
#include "qov/gridany.h"
#include "qov/hostapi.h"

namespace qovg {

/* The kernel's give-up exception, which the one-process hand-over and abort throw. */
using GiveUp = qovh::GiveUp;

/* GRIDHOST: the session's host variable, else the setting "OSENV.GRIDHOST"; empty when neither. */
std::string gridHostValue(QOVHandle* h);

/* Host names in a GRIDHOST value (separated by blanks, commas or semicolons; outer quotes dropped). */
QovStatus gridHostNames(const std::string& value, std::string* names, int32_t room, int32_t* count);

/*
** How long a read may wait: timeoutMs (0: no bound) and, when deadlineMs is
** set (not 0), no longer than until then at nowMs (at least 1 ms);
** *byDeadline tells whether the deadline sets the wait.
*/
inline int64_t boundedWait(int64_t timeoutMs, int64_t deadlineMs, int64_t nowMs, bool* byDeadline) {
    *byDeadline = false;
    if (deadlineMs <= 0) return timeoutMs;
    const int64_t left = deadlineMs - nowMs;
    if (timeoutMs > 0 && left >= timeoutMs) return timeoutMs;
    *byDeadline = true;
    return left > 0 ? left : 1;
}

/* Binds the bridge module to the process's kernel (qovg_install calls it). */
void bridgeBind(QOVHandle* h);
/* Unbinds it when it is still bound to h (qovg_uninstall calls it). */
void bridgeUnbind(QOVHandle* h);

}  // namespace qovg

extern "C" {

/*
** Register the host extension "qovempiclient" with kernel h and bind the
** bridge module to h (the bridge entry receives no handle). Called once by
** the host program after the kernel is made.
*/
QovStatus qovg_install(QOVHandle* h);
/* Register the server component "qovveos" that grid nodes bind (qovg_install calls it). */
QovStatus qovg_veos_install(QOVHandle* h);
/* Unbind the bridge from kernel h when it is bound to it (the kernel's end calls it). */
void qovg_uninstall(QOVHandle* h);

/* ------------------------------------------------------ Channel ends */

/*
** A raw, ordered, reliable byte transport under one channel end. send and
** recv move the whole length or fail; recv waits at most timeoutMs (0: no
** limit) and fails with QOVG_S_CLOSED once the other end is closed and
** nothing is left. close ends this end's sending; destroy frees it. end
** (null when there is nothing to wait for) waits, bounded, for what runs
** behind the other end to end, after close: 0 when all of it ended well,
** else a failure status with a message to j naming what failed.
*/
struct QovgTransport {
    void* self;                                                                 /* transport state */
    QovStatus (*send)(void* self, const void* buf, int64_t bytes);
    QovStatus (*recv)(void* self, void* buf, int64_t bytes, int64_t timeoutMs);
    void      (*close)(void* self);
    void      (*destroy)(void* self);
    QovStatus (*end)(void* self, QOVJournal* j);
    /* after end: the machine that stopped answering when end gave QOVG_S_SILENT, else "" (null: none) */
    const char* (*silentMachine)(void* self);
};

/*
** A channel end over transport t (copied; the channel owns it from now on),
** whose other end has representation remote (null: this process's). Used
** for the General's end of a connection and by the one-process start.
*/
QovGridChannel* qovg_channel_over(QOVHandle* h, const QovgTransport* t,
                                  const QovGridDataRep* remote);

/* Flush pending writes of a channel end and close its sending side. */
void qovg_channel_close(QovGridChannel* ch);

/*
** Hand the buffered writes of a channel end to its transport now; 0 when
** nothing was pending or all went out, QOVG_S_CLOSED when the end is not
** connected or its other end has gone, QOV_S_BADARG for no channel. Both
** back ends call it on the General's client channel before every call
** that can block (receive, broadcast from another root, barrier, the
** reductions, all-gather, communicator creation, abort), so a client
** never waits for data the General has already written.
*/
QovStatus qovg_channel_flush(QovGridChannel* ch);

/*
** Results of the one-process run started on a client channel: gridinit's
** and gridmain's (1 when they gave up). QOV_S_FAILED while it still runs,
** QOV_S_BADARG when none was started.
*/
QovStatus qovg_channel_results(QovGridChannel* ch, int32_t* general, int32_t* captain);

/* The representation of this process (byte order, widths, session encoding). */
void qovg_local_rep(QOVHandle* h, QovGridDataRep* out);

/* --------------------------------------------------- Type-map conversion */

/*
** Bytes the other end sends for outBytes bytes of local data described by
** map, when the other end has representation from and this one to. A null
** map is raw (the same length). QOVG_S_BADMAP when the map is malformed or
** outBytes does not fit it; QOVG_S_NOTCONVERT when the two representations
** cannot be converted for this map.
*/
QovStatus qovg_map_wire_length(const uint32_t* map, const QovGridDataRep* from,
                               const QovGridDataRep* to, int64_t outBytes, int64_t* wireBytes);

/*
** Convert wireBytes of data in representation from into outBytes of local
** data in representation to, by map. Only what differs is converted: byte
** order of numbers, width of host wide characters, and single-byte
** character sets (through h's language service). wireBytes must be what
** qovg_map_wire_length gives.
*/
QovStatus qovg_map_convert(QOVHandle* h, const uint32_t* map, const QovGridDataRep* from,
                           const QovGridDataRep* to, const void* wire, int64_t wireBytes,
                           void* out, int64_t outBytes);

/* ------------------------------------------ Table members of both back ends */

QovStatus qovg_table_client_read(QovGridChannel* ch, void* buf, int64_t bytes,
                                 const uint32_t* map, GridFunctionSlots* table);
QovStatus qovg_table_client_write(QovGridChannel* ch, const void* buf, int64_t bytes);
QovStatus qovg_table_client_end_set(QovGridChannel* ch);
QovStatus qovg_table_data_reps(QovGridChannel* ch, QovGridDataRep* first, QovGridDataRep* second);
QovStatus qovg_host_name(char* buf, int32_t cap);
QovStatus qovg_last_error_text(char* buf, int32_t cap);
int64_t   qovg_clock_ms(void);

/* ------------------------------------------------- One-process back end */

/* The grid entries of a loaded grid extension. */
struct QovgGridEntries {
    void**  (*gridsetup)(void* table);
    int32_t (*gridinit)(void* hostArg, int32_t captains);
    int32_t (*gridmain)(void* hostArg, int32_t rank);
};

struct QovgLocalRun;

/*
** Start a one-process run: the hand-over block with its four events, the
** table (General rank 1) handed to gridsetup, then two threads, both
** recorded before either runs: the General's, which runs
** gridinit(hostArg, 0), and the Captain's "ostrelThread", which runs
** gridmain(hostArg, 0). client is the General's client channel (may be
** null): it is flushed before every table call of the General that can
** block. When gridinit has returned, generalEnd(endArg) is called (the
** channel closes its end there) before the General thread waits for the
** Captain. j receives the run's own messages (may be null).
*/
QovStatus qovg_local_start(QOVHandle* h,                     /* kernel */
                           const QovgGridEntries* e,         /* the grid extension's entries */
                           void* hostArg,                    /* first argument of both mains */
                           QovGridChannel* client,           /* General's client channel, or null */
                           QOVJournal* j,                    /* the run's messages, or null */
                           void (*generalEnd)(void* endArg), /* called when gridinit returned, or null */
                           void* endArg,                     /* its argument */
                           QovgLocalRun** out);              /* the run */

/*
** Wait at most timeoutMs (0: no limit) for both threads to end; then give
** the two results. QOV_S_TIMEOUT when they have not ended yet.
*/
QovStatus qovg_local_wait(QovgLocalRun* run, int64_t timeoutMs, int32_t* general, int32_t* captain);

/* Join both threads and free the run (the hand-over events included). */
void qovg_local_destroy(QovgLocalRun* run);

/* The table of a run (what gridsetup received). */
GridFunctionSlots* qovg_local_table(QovgLocalRun* run);

/* From the steady clock's millisecond steadyMs on (0: never) neither node waits for the other: both give up. */
void qovg_local_set_deadline(QovgLocalRun* run, int64_t steadyMs);

/* ------------------------------------------------------ Grid launcher */

/* What the bridge asks a launcher to start. */
struct QovgLaunchRequest {
    const char*        extension;       /* grid extension name, e.g. "ostrel" */
    int32_t            captains;        /* number of Captains (ranks 0..n-1; General rank n) */
    int32_t            threadsPerNode;  /* from request 10 (0 when not given) */
    const char* const* nodes;           /* host names: Captains, then the head node */
    int32_t            nodeCount;       /* entries of nodes */
    int32_t            reserved;
    QOVJournal*        journal;         /* where the launcher writes its messages */
    const char* const* env;             /* "NAME=value" settings for the nodes, null-ended, or null */
};

/* A grid launcher: starts a job and hands back the client's channel; aborts it. */
struct QovgLauncher {
    void* self;
    QovStatus (*start)(void* self, QOVHandle* h, const QovgLaunchRequest* r, QovGridChannel** out);
    QovStatus (*abort)(void* self, int32_t code);
    /* 1 when the job started last is gone (its connection closed or its launcher ended), else 0; null: never known */
    int32_t (*gone)(void* self);
};

/* Install the launcher the bridge uses (copied); null removes it. */
QovStatus qovg_set_launcher(const QovgLauncher* l);

/* The bridge module's entry (QOVG_BRIDGE_ENTRY). */
QovStatus qovgbridge_entry(QovBridgeRec* rec, const QovBridgeInit* init);

/* Free the bridge's state behind rec when the session ends; the record is the caller's. */
void qovg_bridge_release(QovBridgeRec* rec);

}  // extern "C"
