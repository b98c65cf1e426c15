/*
** What the node mains use of the output data-set subsystem: the bridge to
** the host's server component and the host-name exchange of a grid start.
*/
#pragma once

#include "grid/node/ostrel.h"
#include "qov/ext/qovveos.h"

/* The factory's work: the extension record of ostrel. */
ExtensionRec* QovTwvBridgeInit(QOVHandle* h, QOVJournal* j, void* hostArgs);

/*
** Bind the server component for this node (grid mode): load "qovveos" and
** start it with the main's two arguments and the grid table. When either
** fails the grid job is aborted (code -1); the result is the record.
*/
QovVeosExt* QovTwvBridgeMain(void* hostArg, int32_t rankOrCount);

/* Ask the server component to abort the job (request 35 with 12); null does nothing. */
QovStatus QovTwvBridgeSetAbort(QovVeosExt* bridge);

/*
** General: tell the client every node's host name (N, the client's
** answer, 512 bytes per node, a second answer); each answer's verdict is
** broadcast. 0, or 0x84BFF90E when the client refuses.
*/
QovStatus GenSyncHostNames(GeneralNode* g);

/* Captain: its side of the exchange (the verdict, its 512-byte host name, the verdict). */
QovStatus CpnSyncHostNames(CaptainNode* c);
