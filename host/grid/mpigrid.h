/*
** The grid function table on MPI: one process per node, the General the
** last rank of MPI_COMM_WORLD. Filled by quvirel-node after MPI_Init_thread
** and before gridsetup; the General's client channel is attached so that
** pending client writes go out before the node blocks in MPI.
*/
#pragma once

#include "gridhost.h"

extern "C" {

/*
** Fill table with the MPI back end: data types, MPI_COMM_WORLD, max, sum
** and the in-place marker as opaque 8-byte values, generalRank = world size
** - 1, every operation, backEnd QOVG_BACKEND_MPI. MPI must be initialised.
** Sends are synchronous (MPI_Ssend) when the setting
** "OSENV.QOVMPI_SYNC_SEND" is 1, and every n-th send to one destination is
** when "OSENV.QOVMPI_MAX_MSGS_BEFORE_SYNC" is n > 0. Errors of MPI come back
** as statuses (truncation and short messages as QOVG_S_MISMATCH).
*/
QovStatus qovh_grid_mpi_setup(QOVHandle* h, GridFunctionSlots* table);

/*
** The General's client channel: flushed before every call that can block
** (receive, broadcast from another root, barrier, reduce, all-reduce,
** all-gather, communicator creation), and flushed and closed before an
** abort ends the job. Null detaches it.
*/
void qovh_grid_mpi_attach_channel(GridFunctionSlots* table, QovGridChannel* ch);

/*
** The node's name in the job: the host mpiexec was told to place this rank
** on, which the back end's host-name operation gives from then on in place
** of the machine's own name (ranks on one machine under several names stay
** apart). Null or empty goes back to the machine's name. Call before
** gridsetup.
*/
void qovh_grid_mpi_node_host(const char* name);

/*
** A non-negative integer setting of h (decimal digits, at most about 10^9),
** or fallback when h has none, it is not set or not such a number.
*/
int32_t qovh_grid_mpi_int_setting(QOVHandle* h, const wchar_t* name, int32_t fallback);

/* Run what the node's code set through the table's setEndHook, when anything (any thread; async-signal-safe). */
void qovh_grid_mpi_run_end_hook(void);

/* Free the back end's state (after the main has returned). */
void qovh_grid_mpi_teardown(GridFunctionSlots* table);

}  // extern "C"

extern "C" {

/*
** The watch of a node's peers: every node tells its peers (the General
** each Captain, a Captain the General) it is alive once a second or so, on
** a communicator of its own, from a thread of its own, whatever its main
** thread does. A peer not heard from for silenceSec seconds is taken for a
** stopped machine: the node says so on its standard error, leaves a line
** "rank seconds host" in the file reportPath (when given; the first node
** to write it wins), and ends the job. Collective over MPI_COMM_WORLD
** (MPI_THREAD_MULTIPLE needed: without it, or with silenceSec 0, nothing
** is watched); ownName is this node's name in the job.
*/
QovStatus qovh_grid_mpi_watch_start(const char* ownName, int32_t silenceSec, const char* reportPath);

/* End the watch (after every node reached the end, before MPI_Finalize); nothing when none runs. */
void qovh_grid_mpi_watch_stop(void);

}  // extern "C"
