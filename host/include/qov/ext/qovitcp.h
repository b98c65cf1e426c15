/*
** qovitcp, the host's TCP sockets, loaded by name ("qovitcp"). A socket of
** kind "skserver" with the parameters (2, 1, 6, 1) is an IPv4 stream
** socket; it connects to "localhost" only (the loopback address). Used by
** the cube store's requests to the local data-node service.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

struct QovitcpSocket {
    uint32_t tag;                                                           /* 0: QOVITCP_SOCKET_TAG */
    int32_t  fd;                                                            /* 4: -1 when closed */
    void*    host;                                                          /* 8 */
    /* 16: connect to host (wide, len characters) at port: 0, QOV_S_BADARG for another host, QOV_S_FAILED */
    QovStatus (*connect)(QovitcpSocket* s, const QOVChar* host, int64_t len, int32_t port);
    /* 24: read at most len bytes: the count, 0 when the peer closed, -1 on failure */
    int64_t (*read)(QovitcpSocket* s, void* buf, int64_t len);
    /* 32: write len bytes: 0, or 1 when they did not all go */
    int32_t (*write)(QovitcpSocket* s, const void* buf, int64_t len);
    void (*close)(QovitcpSocket* s);                                        /* 40 */
    void (*destroy)(QovitcpSocket* s);                                      /* 48: closes first */
};
static_assert(offsetof(QovitcpSocket, connect) == 16);
static_assert(offsetof(QovitcpSocket, destroy) == 48);

inline constexpr uint32_t QOVITCP_SOCKET_TAG = 0x6b636f73u; /* bytes "sock" */

struct QovitcpExt {
    ExtensionRec base;                                                      /* 0 */
    /*
    ** 80: a socket of kind ("skserver") with params[4] = (2, 1, 6, 1); null
    ** with *st QOV_S_BADARG for another kind or parameters, QOV_S_FAILED
    ** when the system refuses it.
    */
    QovitcpSocket* (*createSocket)(QovitcpExt* x, const int32_t params[4], const char* kind, QovStatus* st);
};
static_assert(offsetof(QovitcpExt, createSocket) == 80);

}  // extern "C"
