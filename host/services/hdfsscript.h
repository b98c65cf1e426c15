/*
** The request server of the stand-in's start scripts (hdfsscript.cpp),
** as the program quvirel-hdfs and its tests call it.
*/
#pragma once

#include "qov/hdfs.h"

struct HdfsScriptEnv {
    QovHdfsStore* store;        /* the storage back end */
    const char*   host;         /* the data node of this machine: the writer's host of its pieces */
    /* true when a failure of the named kind ("open1", "join") was asked for once and is taken now; may be null */
    bool (*consumeInjection)(QovHdfsStore* s, const char* kind);
};

/* Serve requests from in, answering on out, until in ends: 0, or 1 when the channel broke. */
int32_t qovhHdfsServe(const HdfsScriptEnv& env, int in, int out);

/*
** A loopback TCP socket listening on *port, or on a free port when *port
** is 0 (then set to it): its descriptor, or -1.
*/
int qovhHdfsServiceListen(int32_t* port);
/* Serve requests 17 and 19 on listenFd, one connection at a time, for lifeMs milliseconds. */
void qovhHdfsServeDataNode(QovHdfsStore* s, int listenFd, int64_t lifeMs);
