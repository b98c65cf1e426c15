/*
** Connect-back of a multi-process grid run. The client side starts the node
** launcher quvirel-node under mpiexec and waits for the General (the last
** rank) to connect back over TCP; the General side connects and proves the
** run's secret with an HMAC challenge, checked both ways. Called by the
** client channel in grid mode and by quvirel-node.
*/
#pragma once

#include <sys/types.h>

#include "gridhost.h"

extern "C" {

inline constexpr int32_t QOVH_GRID_SECRET_BYTES = 32;   /* per-run secret, random bytes */

/* Environment variable that names the secret file on the nodes (the path only). */
#define QOVH_GRID_SECRET_ENV "QOVMPI_SECRET_FILE"
/*
** File beside the secret in which a node that found a peer silent past the
** bound leaves the line "rank seconds host" before it ends the job.
*/
#define QOVH_GRID_SILENT_FILE "silent"
/*
** File beside the secret that keeps mpiexec's output when the launch names
** no file of its own: it names the rank of a node that ended abnormally,
** and is passed on to this process's standard error once the job has ended.
*/
#define QOVH_GRID_OUTPUT_FILE "mpiexec.out"

/* ----------------------------------------------------- Connections */

/* Write all n bytes; QOVG_S_CLOSED when the other end is gone. */
QovStatus qovh_grid_send_all(int fd, const void* buf, int64_t n);

/*
** Read exactly n bytes. timeoutMs 0 waits without limit; QOVG_S_TIMEOUT when
** the time runs out, QOVG_S_CLOSED at end of stream or on a failed read.
*/
QovStatus qovh_grid_recv_all(int fd, void* buf, int64_t n, int64_t timeoutMs);

/*
** A channel transport over connection fd, which it owns from now on: close
** ends the sending side, destroy closes fd. For the General's channel end.
*/
QovStatus qovh_grid_fd_transport(int fd, QovgTransport* out);

/* ------------------------------------------------ Client: listener */

struct QovhGridListener;

/*
** Make a private directory (mode 0700) holding a fresh secret file (mode
** 0600, created exclusively) and a listening socket on bindAddress (null:
** 127.0.0.1) at a free port. Messages go to j (may be null); the secret is
** never written anywhere but the file.
*/
QovStatus qovh_grid_listener_create(const char* bindAddress, QOVJournal* j,
                                    QovhGridListener** out);
int32_t     qovh_grid_listener_port(const QovhGridListener* l);
const char* qovh_grid_listener_secret_path(const QovhGridListener* l);

/*
** Wait at most timeoutMs for a peer that proves the secret. A peer that
** does not (wrong secret, wrong greeting, silence for more than the
** handshake bound) is refused with a journal message and the wait goes on.
** watchPid > 0: give up with QOVG_S_NOLAUNCHER as soon as that child ends.
** On success *outFd is the authenticated connection and *outPeerRep the
** General's data representation.
*/
QovStatus qovh_grid_listener_accept(QovhGridListener* l,
                                    const QovGridDataRep* localRep,
                                    int64_t timeoutMs,
                                    pid_t watchPid,
                                    int* outFd,
                                    QovGridDataRep* outPeerRep);

/* Close the socket, remove the secret file and directory, wipe the secret. */
void qovh_grid_listener_destroy(QovhGridListener* l);

/*
** Remove the private directories (with the secrets in them) of every
** listener not yet destroyed. A normal exit does it by itself; a program
** that ends on a signal calls it first.
*/
void qovh_grid_leave_private(void);

/* ------------------------------------------------ General: connect */

/*
** Connect to host:port and run the General's side of the handshake with the
** secret read from secretPath (a regular file of this user, mode 0600, of
** exactly QOVH_GRID_SECRET_BYTES bytes; anything else is refused). A client
** that does not prove the secret is refused with QOVG_S_REFUSED and a
** message. On success *outFd is the connection, *outPeerRep the client's
** data representation.
*/
QovStatus qovh_grid_connect_back(const char* host,
                                 int32_t port,
                                 const char* secretPath,
                                 const QovGridDataRep* localRep,
                                 int64_t timeoutMs,
                                 QOVJournal* j,
                                 int* outFd,
                                 QovGridDataRep* outPeerRep);

/* ------------------------------------------------ Client: grid job */

/* Switches for test machines only: they weaken protections mpiexec keeps. */
inline constexpr uint32_t QOVH_GRID_TEST_AS_ROOT      = 0x1u;  /* --allow-run-as-root */
inline constexpr uint32_t QOVH_GRID_TEST_OVERSUBSCRIBE = 0x2u; /* --oversubscribe */

/* How the client starts a grid job. Zero fields take the defaults named. */
struct QovhGridLaunch {
    int32_t     captains;          /* Captains (ranks 0..n-1); the General is rank n; >= 1 */
    uint32_t    testFlags;         /* QOVH_GRID_TEST_*; 0 outside tests */
    const char* extension;         /* grid extension name ("ostrel") */
    const char* jobId;             /* job identifier, the nodes' last argument; null: "job" */
    const char* launcher;          /* path of quvirel-node; null: ../bin beside libquvirel */
    const char* mpiexec;           /* mpiexec path or name; null: "mpiexec" from PATH */
    const char* hosts;             /* mpiexec host list, one entry per rank in rank order; null: this machine */
    int32_t     maxRuntimeSec;     /* job time-out; 0: setting "OSENV.QOVMPI_MAXRUNTIME", else 3600 */
    int32_t     connectTimeoutMs;  /* bound on waiting for the General; 0: 60000 */
    const char* const* env;        /* extra "NAME=value" entries for the nodes, null-ended, or null */
    const char* outputPath;        /* file that receives mpiexec's standard output and error; null: inherited */
    QOVJournal* journal;           /* launch messages and refused peers; null: the default journal */
    int32_t     threadsPerNode;    /* pricing threads on every node (bridge request 10); 0: not given */
    const char* clientAddress;     /* IPv4 address the General connects back to; null: see qovh_grid_job_start */
};

struct QovhGridJob;

/*
** Start the job: listener and secret file, then mpiexec with an argument
** vector (never a shell) running captains + 1 ranks of the launcher with
** the five arguments (program, source host, source port, extension, job
** id), then wait for the General to connect back and prove the secret.
** The client listens on, and hands the nodes, clientAddress or the setting
** "OSENV.QOVMPI_CLIENT_ADDR"; without either, 127.0.0.1 when every rank
** runs here, else all interfaces, handing the nodes this machine's address
** on the route to the General's host. With hosts each rank is its own
** application context on the host the list gives it (General last).
** The nodes receive the path of the secret file and the settings
** "OSENV.QOVMPI_MAXRUNTIME", "OSENV.QOVMPI_MAX_MSGS_BEFORE_SYNC",
** "OSENV.QOVMPI_SYNC_SEND" and "QUVIREL_EXTPATH" through their environment.
** On failure the job is ended and nothing is left behind.
*/
QovStatus qovh_grid_job_start(QOVHandle* h, const QovhGridLaunch* p, QovhGridJob** out);

/* The authenticated connection to the General; -1 once closed. */
int qovh_grid_job_fd(const QovhGridJob* job);

/* The General's data representation. */
const QovGridDataRep* qovh_grid_job_peer_rep(const QovhGridJob* job);

/* Close the connection to the General (the General then sees end of stream). */
void qovh_grid_job_close(QovhGridJob* job);

/*
** Wait at most timeoutMs (0: no limit) for mpiexec to end. *outExit is its
** exit code, or 128 + signal. QOVG_S_TIMEOUT when it is still running.
*/
QovStatus qovh_grid_job_wait(QovhGridJob* job, int64_t timeoutMs, int32_t* outExit);

/*
** The job's end as the run's result: close the connection, wait at most
** timeoutMs for mpiexec (ended when it takes longer), and judge its exit.
** 0 when every rank ended well; otherwise QOVG_S_NODEFAILED with a message
** to j naming the node: the rank that mpiexec's output file reports, with
** its host as the job's host list gives it (the ranks' names set by
** qovh_grid_job_name_ranks, else the launch's hosts, else this machine).
*/
QovStatus qovh_grid_job_end(QovhGridJob* job, int64_t timeoutMs, QOVJournal* j);

/* Name the job's ranks for its messages: count host names in rank order (General last). */
void qovh_grid_job_name_ranks(QovhGridJob* job, const char* const* names, int32_t count);

/*
** 1 when the job is gone: the General closed its connection (a node killed
** outright takes the job down with it) or mpiexec has ended; 0 while both
** are there. Does not wait.
*/
int32_t qovh_grid_job_gone(QovhGridJob* job);

/* End the job now: mpiexec is asked to stop, then killed after a short bound. */
QovStatus qovh_grid_job_abort(QovhGridJob* job);

/* Close, abort when still running, reap and free. */
void qovh_grid_job_destroy(QovhGridJob* job);

/*
** A channel transport over the job's connection, which owns the job from
** now on: close ends the client's sending side; end is qovh_grid_job_end
** with a short bound; destroy closes the connection, gives mpiexec the
** same bound to end when end was not called, ends it otherwise, and frees
** the job. For the client's channel end in grid mode.
*/
QovStatus qovh_grid_job_transport(QovhGridJob* job, QovgTransport* out);

/*
** Make the bridge start grid jobs on MPI: installs a launcher (qovg_set_launcher)
** whose start runs qovh_grid_job_start with the request's extension,
** Captain count, node list and journal, the other fields taken from
** defaults (null: all defaults), and returns the client's channel end; its
** abort ends the job most recently started. The texts defaults points to
** must stay valid while the launcher is installed.
*/
QovStatus qovh_grid_mpi_launcher_install(const QovhGridLaunch* defaults);

}  // extern "C"

#include <string>
#include <vector>

/* A host name or IPv4 address mpiexec may be given: letters, digits, '.', '-', '_', not led by '-'. */
bool qovh_grid_plain_host(const std::string& h);

/*
** The argument vector of mpiexec for launch p: the launcher at path, the
** job time-out runtimeSec, the nodes' connect-back address and port, and
** the environment names forwarded to the nodes. Without hosts every rank
** runs here over loopback; with hosts (one per rank, in rank order) the
** allocation gives each host as many slots as the list names it and every
** rank is an application context of its own on its host, so rank i runs on
** the i-th host whatever order OpenMPI would map by. QOV_S_BADARG with a
** message to j when the list does not give one valid host name per rank.
*/
QovStatus qovh_grid_mpiexec_argv(const QovhGridLaunch* p, const std::string& launcher, int32_t runtimeSec,
                                 const std::string& clientAddress, int32_t port,
                                 const std::vector<std::string>& forwarded, QOVJournal* j,
                                 std::vector<std::string>* out);
