/*
** qovitcp, the host's TCP sockets, loaded by name ("qovitcp"). A socket of
** kind "skserver" or "webserver" with the parameters (2, 1, 6, 1) is an
** IPv4 stream socket. A connected socket keeps its writes in a 64 KiB
** buffer that goes out before every read, on close, when it fills and on
** flush; it has TCP_NODELAY and keep-alive set. Used by the cube store's
** requests to the local data-node service and by the interactive session.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

inline constexpr int64_t QOVITCP_WRITE_BUFFER = 65536; /* bytes kept before a write goes out */

struct QovitcpSocket {
    uint32_t tag;                                                           /* 0: QOVITCP_SOCKET_TAG */
    int32_t  fd;                                                            /* 4: -1 when closed */
    void* host;                                                             /* 8: the write buffer */
    /*
    ** 16: connect to host (wide, len characters; a name or a dotted address)
    ** at port: 0, QOV_S_BADARG for a host that does not resolve or a bad
    ** port, QOV_S_FAILED when nobody answers
    */
    QovStatus (*connect)(QovitcpSocket* s, const QOVChar* host, int64_t len, int32_t port);
    /* 24: read at most len bytes (pending writes go out first): the count, 0 when the peer closed, -1 on failure */
    int64_t (*read)(QovitcpSocket* s, void* buf, int64_t len);
    /* 32: write len bytes (buffered): 0, or 1 when they cannot all go */
    int32_t (*write)(QovitcpSocket* s, const void* buf, int64_t len);
    void (*close)(QovitcpSocket* s);                                        /* 40: pending writes go out first */
    void (*destroy)(QovitcpSocket* s);                                      /* 48: closes first */
    /*
    ** 56: bind a listening socket to port (0: any free port) on the address
    ** host (wide, len characters; null: the loopback address): 0, or
    ** QOV_S_BADARG / QOV_S_FAILED
    */
    QovStatus (*listen)(QovitcpSocket* s, const QOVChar* host, int64_t len, int32_t port);
    QovStatus (*localPort)(QovitcpSocket* s, uint16_t* port); /* 64: the port bound */
    QovStatus (*setup)(QovitcpSocket* s, int32_t backlog);    /* 72: start accepting */
    QovitcpSocket* (*accept)(QovitcpSocket* s);               /* 80: a connection, or null */
    int32_t (*flush)(QovitcpSocket* s);                       /* 88: pending writes out: 0 or 1 */
    int64_t sendCalls;                                        /* 96: system send calls made */
    int32_t writeFailed;                                      /* 104: a buffered write could not go */
    int32_t reserved;
};
static_assert(offsetof(QovitcpSocket, connect) == 16);
static_assert(offsetof(QovitcpSocket, destroy) == 48);
static_assert(offsetof(QovitcpSocket, flush) == 88);

inline constexpr uint32_t QOVITCP_SOCKET_TAG = 0x6b636f73u;    /* bytes "sock" */
inline constexpr uint32_t QOVITCP_SELECT_TAG = 0x6c657373u;    /* bytes "ssel" */
inline constexpr uint32_t QOVITCP_EVENTS_ACCEPT = 0x60000000u; /* a connection or data is waiting */

/* A selector: the sockets registered with it are waited on together. */
struct QovitcpSelector {
    uint32_t tag;                                                            /* 0: QOVITCP_SELECT_TAG */
    int32_t count;                                                           /* 4: sockets registered */
    void* host;                                                              /* 8 */
    QovStatus (*add)(QovitcpSelector* sel, QovitcpSocket* s, uint32_t mask); /* 16 */
    /*
    ** 24: wait at most timeoutMs for *ready sockets (in: how many are
    ** wanted; out: how many are ready): 0, or QOV_S_FAILED
    */
    QovStatus (*wait)(QovitcpSelector* sel, int32_t* ready, int32_t timeoutMs);
    void (*destroy)(QovitcpSelector* sel); /* 32 */
};
static_assert(offsetof(QovitcpSelector, destroy) == 32);

struct QovitcpExt {
    ExtensionRec base;                                                      /* 0 */
    /*
    ** 80: a socket of kind ("skserver" or "webserver") with params[4] =
    ** (2, 1, 6, 1); null with *st QOV_S_BADARG for another kind or
    ** parameters, QOV_S_FAILED when the system refuses it.
    */
    QovitcpSocket* (*createSocket)(QovitcpExt* x, const int32_t params[4], const char* kind, QovStatus* st);
    /* 88: a selector of kind "skselect" (params: 24 bytes, all zero), or null */
    QovitcpSelector* (*createSelector)(QovitcpExt* x, const void* params, const char* kind);
};
static_assert(offsetof(QovitcpExt, createSocket) == 80);
static_assert(offsetof(QovitcpExt, createSelector) == 88);

}  // extern "C"
