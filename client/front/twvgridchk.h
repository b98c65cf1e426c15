/*
** The grid machine check: diagnostic commands run on the grid's head host
** and on every grid machine over the host's ssh extension, everything they
** print kept in one output file. Implemented in twvgridchk.cpp; called by
** the grid connection when CHECK_GRIDIO_FILENAME= names an output file.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

struct QovesshExt;

/* Status values of the check. */
enum : int32_t {
    TWV_GRIDCHK_OK = 0,
    TWV_GRIDCHK_NO_TRANSPORT = -1,
    TWV_GRIDCHK_NO_CHANNEL = -2,
    TWV_GRIDCHK_NO_SSH = -3,
    TWV_GRIDCHK_NO_STREAM = -4,
    TWV_GRIDCHK_NO_JOURNAL = -5,
    TWV_GRIDCHK_NO_GRIDHOST = -6,
    TWV_GRIDCHK_NO_INSTALLLOC = -7,
    TWV_GRIDCHK_BAD_COMMAND = -8,
    TWV_GRIDCHK_NO_SESSION = -9,
    TWV_GRIDCHK_FAILED = -10
};

/*
** Run the check into the file path (pathLen characters; null or 0:
** "sshoutput.txt"): the head host first (the first name of
** "OSENV.GRIDHOST"), then every grid machine whose name does not begin
** with it, stopping at the first host that fails. The status above; every
** failure is reported by its own host message.
*/
int32_t TwvCheckGridIO(const QOVChar* path, int64_t pathLen);
/*
** The host commands on host, then, when all succeeded and installDir is
** not empty, the installation commands; each command's text and output go
** to journal. 0 or the first failure (-8, -9, -10).
*/
int32_t runSshCommands(const char* host, const char* installDir, QovesshExt* ssh, QOVJournal* journal);
