/*
** The watch of a grid node's peers on MPI: a thread that sends a beat to
** each peer it watches and takes theirs, on a duplicate of the world's
** communicator, and ends the job when a peer has been silent past the
** bound (its process or machine stopped: nothing else keeps a node from
** beating, since the beats do not wait for the node's main thread).
** The node that ends the job first tells every other node that still
** answers, and each, its own included, runs the end hook the node's code
** set (a Captain drops the files it began) before any of them ends: a node
** ended from MPI itself, when it finds a peer gone, runs no handler.
** Started and ended by quvirel-node; the thread is named quvirel-watch.
*/
#include "mpigrid.h"

#define OMPI_SKIP_MPICXX 1 /* the C interface only */
#include <mpi.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "qov/ext/qoveutil.h"

namespace {

constexpr int kBeatTag = 1;
constexpr int kEndTag = 2; /* the job is being ended: run the end hook */
constexpr int32_t kNameBytes = 256;
constexpr int64_t kLongestBeatMs = 1000; /* a beat at least this often */
constexpr int64_t kShortestBeatMs = 50;
constexpr char kThreadName[] = "quvirel-watch"; /* how the thread shows among the node's */

struct Watch {
    MPI_Comm comm;                  /* the beats' own communicator */
    int rank;                       /* this node's */
    int size;                       /* nodes of the job */
    std::vector<char> names;        /* every node's name, kNameBytes each, by rank */
    std::vector<int> peers;         /* ranks watched */
    std::vector<MPI_Request> sends; /* the beat going to each peer */
    std::vector<MPI_Request> recvs; /* the beat awaited from each peer */
    std::vector<int32_t> inbox;     /* where each peer's beat lands */
    std::vector<int64_t> heardMs;   /* when each peer was last heard */
    MPI_Request endRecv;            /* the end word awaited from any node */
    int32_t endWord;                /* where it lands */
    int32_t beat;                   /* what is sent */
    int64_t silenceMs;              /* bound on a peer's silence */
    int64_t periodMs;               /* between two beats */
    std::string report;             /* file of the silent peer's line; empty: none */
    std::mutex mu;
    std::condition_variable wake;
    bool stop; /* guarded by mu */
    std::thread thread;
};

Watch* gWatch = nullptr;

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* nameOf(const Watch* w, int rank) { return &w->names[static_cast<size_t>(rank) * kNameBytes]; }

/*
** How long a node waits between running its end hook and ending, so that
** every node still running has taken the end word (each looks once a
** period) and run its own before the first of them goes.
*/
int64_t endGraceMs(const Watch* w) { return w->periodMs + 500; }

/* End this node as a job ended from outside ends its nodes (what its end-signal handler does is done); no return. */
[[noreturn]] void endNode() {
    raise(SIGTERM);
    MPI_Abort(MPI_COMM_WORLD, 1);
    std::_Exit(1);
}

/* Tell every node but this one and the silent one that the job ends; wait, bounded, for the words to leave. */
void tellTheOthers(Watch* w, int silent, int64_t untilMs) {
    static const int32_t kEnd = 1;
    std::vector<MPI_Request> sent;
    for (int r = 0; r < w->size; ++r) {
        if (r == w->rank || r == silent) continue;
        MPI_Request q = MPI_REQUEST_NULL;
        if (MPI_Isend(&kEnd, 1, MPI_INT32_T, r, kEndTag, w->comm, &q) == MPI_SUCCESS) sent.push_back(q);
    }
    while (steadyMs() < untilMs) {
        int done = 0;
        if (sent.empty() ||
            MPI_Testall(static_cast<int>(sent.size()), sent.data(), &done, MPI_STATUSES_IGNORE) != MPI_SUCCESS || done)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

/* A peer silent past the bound: say which, leave its line for the client, end the job. Does not return. */
[[noreturn]] void peerSilent(Watch* w, size_t i, int64_t silentMs) {
    const int peer = w->peers[i];
    const bool general = peer == w->size - 1;
    const long seconds = static_cast<long>(silentMs / 1000);
    std::fprintf(stderr,
                 "quvirel-node: the %s of rank %d on machine %s has not answered for %ld seconds; ending the job\n",
                 general ? "General" : "Captain", peer, nameOf(w, peer), seconds);
    std::fflush(stderr);
    if (!w->report.empty()) {
        const int fd = open(w->report.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char line[kNameBytes + 64];
            const int n = std::snprintf(line, sizeof line, "%d %ld %s\n", peer, seconds, nameOf(w, peer));
            if (n > 0 && write(fd, line, static_cast<size_t>(n)) < 0)
                std::fprintf(stderr, "quvirel-node: %s\n", std::strerror(errno));
            close(fd);
        }
    }
    /* the exit handlers do not run after an abort: the private directory goes here */
    qovh_qoveutil_leave_private();
    qovh_grid_mpi_run_end_hook();
    const int64_t until = steadyMs() + endGraceMs(w);
    tellTheOthers(w, peer, until);
    const int64_t left = until - steadyMs();
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
    endNode();
}

/* Another node ends the job: run the end hook, give the others their time, end. Does not return. */
[[noreturn]] void endedByPeer(Watch* w) {
    qovh_grid_mpi_run_end_hook();
    std::this_thread::sleep_for(std::chrono::milliseconds(endGraceMs(w)));
    endNode();
}

/* The watch's thread: beat, take the peers' beats, judge their silence, sleep. */
void watchLoop(Watch* w) {
    pthread_setname_np(pthread_self(), kThreadName);
    std::unique_lock<std::mutex> g(w->mu);
    while (!w->stop) {
        g.unlock();
        const int64_t now = steadyMs();
        int ended = 0;
        if (w->endRecv != MPI_REQUEST_NULL && MPI_Test(&w->endRecv, &ended, MPI_STATUS_IGNORE) == MPI_SUCCESS && ended)
            endedByPeer(w);
        for (size_t i = 0; i < w->peers.size(); ++i) {
            int done = 0;
            /* one beat at a time to each peer: a stopped one does not pile them up */
            if (MPI_Test(&w->sends[i], &done, MPI_STATUS_IGNORE) == MPI_SUCCESS && done)
                MPI_Isend(&w->beat, 1, MPI_INT32_T, w->peers[i], kBeatTag, w->comm, &w->sends[i]);
            for (;;) {
                done = 0;
                if (MPI_Test(&w->recvs[i], &done, MPI_STATUS_IGNORE) != MPI_SUCCESS || !done) break;
                w->heardMs[i] = now;
                if (MPI_Irecv(&w->inbox[i], 1, MPI_INT32_T, w->peers[i], kBeatTag, w->comm, &w->recvs[i]) !=
                    MPI_SUCCESS)
                    break;
            }
            if (now - w->heardMs[i] > w->silenceMs) peerSilent(w, i, now - w->heardMs[i]);
        }
        g.lock();
        w->wake.wait_for(g, std::chrono::milliseconds(w->periodMs), [w] { return w->stop; });
    }
}

}  // namespace

extern "C" QovStatus qovh_grid_mpi_watch_start(const char* ownName, int32_t silenceSec, const char* reportPath) {
    int level = 0;
    MPI_Query_thread(&level);
    if (gWatch != nullptr) return QOV_S_FAILED;
    if (silenceSec <= 0 || level < MPI_THREAD_MULTIPLE) return QOV_OK;
    Watch* w = new (std::nothrow) Watch();
    if (w == nullptr) return QOV_S_NOMEM;
    MPI_Comm_rank(MPI_COMM_WORLD, &w->rank);
    MPI_Comm_size(MPI_COMM_WORLD, &w->size);
    if (MPI_Comm_dup(MPI_COMM_WORLD, &w->comm) != MPI_SUCCESS) {
        delete w;
        return QOV_S_FAILED;
    }
    MPI_Comm_set_errhandler(w->comm, MPI_ERRORS_RETURN);
    char own[kNameBytes] = {};
    std::snprintf(own, sizeof own, "%s", ownName != nullptr ? ownName : "");
    w->names.assign(static_cast<size_t>(w->size) * kNameBytes, '\0');
    if (MPI_Allgather(own, kNameBytes, MPI_CHAR, w->names.data(), kNameBytes, MPI_CHAR, w->comm) != MPI_SUCCESS) {
        MPI_Comm_free(&w->comm);
        delete w;
        return QOV_S_FAILED;
    }
    const int general = w->size - 1;
    if (w->rank == general) {
        for (int r = 0; r < general; ++r) w->peers.push_back(r);
    } else {
        w->peers.push_back(general);
    }
    w->silenceMs = static_cast<int64_t>(silenceSec) * 1000;
    w->periodMs = w->silenceMs / 4 < kLongestBeatMs ? w->silenceMs / 4 : kLongestBeatMs;
    if (w->periodMs < kShortestBeatMs) w->periodMs = kShortestBeatMs;
    w->beat = 1;
    w->stop = false;
    if (reportPath != nullptr) w->report = reportPath;
    const size_t n = w->peers.size();
    w->sends.assign(n, MPI_REQUEST_NULL);
    w->recvs.assign(n, MPI_REQUEST_NULL);
    w->inbox.assign(n, 0);
    w->heardMs.assign(n, steadyMs());
    for (size_t i = 0; i < n; ++i)
        MPI_Irecv(&w->inbox[i], 1, MPI_INT32_T, w->peers[i], kBeatTag, w->comm, &w->recvs[i]);
    w->endRecv = MPI_REQUEST_NULL;
    MPI_Irecv(&w->endWord, 1, MPI_INT32_T, MPI_ANY_SOURCE, kEndTag, w->comm, &w->endRecv);
    w->thread = std::thread(watchLoop, w);
    gWatch = w;
    return QOV_OK;
}

extern "C" void qovh_grid_mpi_watch_stop(void) {
    Watch* w = gWatch;
    if (w == nullptr) return;
    {
        std::lock_guard<std::mutex> g(w->mu);
        w->stop = true;
    }
    w->wake.notify_all();
    w->thread.join();
    w->recvs.push_back(w->endRecv);
    for (MPI_Request& r : w->recvs) {
        if (r == MPI_REQUEST_NULL) continue;
        MPI_Cancel(&r);
        MPI_Wait(&r, MPI_STATUS_IGNORE);
    }
    /* a beat still on its way is left to MPI: the peer no longer takes it */
    for (MPI_Request& r : w->sends)
        if (r != MPI_REQUEST_NULL) MPI_Request_free(&r);
    MPI_Comm_free(&w->comm);
    gWatch = nullptr;
    delete w;
}
