/*
** User files on the grid: the "USER_FILES" option's record, the copy of the
** files to the nodes before pricing, their removal at the end of a run or
** on CLEAN, and the sync point after results were persisted. Implemented in
** twvuserfiles.cpp; called by the procedure statement's handler, the send
** sequences, the run driver and the exit handler.
*/
#pragma once

#include <cstdint>

#include "rgrdstr.h"

/* The user-files record of the procedure (state->gridSetup.userFiles), from the procedure pool. */
struct TwvUserFiles {
    char*   srcDir;               /* source directory on this machine, ends in "/" or "\" */
    char**  srcNames;             /* source file names */
    int32_t srcCount;             /* entries of srcNames */
    int32_t destSwitches;         /* 0x1 DST_FSTYPE given, 0x2 it is SHARED */
    int32_t stateBits;            /* 0x1 results persisted by the query side, 0x2 read back from the cube */
    int32_t reserved;
    char*   destDir;              /* destination directory on the nodes */
    char**  destNames;            /* names on the nodes, or null (the source names then) */
    int32_t destCount;            /* entries of destNames; 0 when not given */
    int32_t gridAnswer;           /* 0x1 the directory existed on every node, 0x2 one shared file system */
};
static_assert(sizeof(TwvUserFiles) == 56);

inline constexpr int32_t TWV_UF_TYPE_GIVEN  = 0x1;   /* destSwitches */
inline constexpr int32_t TWV_UF_SHARED      = 0x2;
inline constexpr int32_t TWV_UF_PERSISTED   = 0x1;   /* stateBits */
inline constexpr int32_t TWV_UF_READ_BACK   = 0x2;
inline constexpr int32_t TWV_UF_DIR_EXISTED = 0x1;   /* gridAnswer */
inline constexpr int32_t TWV_UF_SHARED_FS   = 0x2;

/*
** Check the "USER_FILES" option of the procedure statement and build the
** record. Outside grid mode the option is noted (975/3097) and ignored.
** Every failure ends the procedure: 1012, or 1016 without memory.
*/
void TwvParseUserFilesArg(RGRDStr* state, QovpStmtNode* node);

/*
** Copy the user files to the nodes. 0; 1 when a journal block did not come;
** 0x803FC009 after any other failure. *msgNumber (may be null) receives the
** number of the message printed for a failure.
*/
int32_t TwvSendUserFilesToGrid(RGRDStr* state, int32_t* msgNumber);

/* Remove the user files from the nodes; 0, 1 or 0x803FC009 as for the copy. */
int32_t TwvRemoveUserFilesFromGrid(RGRDStr* state, int32_t* msgNumber);

/*
** Write the file list (count, names, directory, transfer mode), or the
** count 0 when the task kind sends none; then two journal blocks and
** statuses. *count (may be null) receives the count sent. 0 or 0x803FC009.
*/
int32_t sendUserFileListToGrid(RGRDStr* state, int32_t removal, int32_t mode, int32_t* count, int32_t* msgNumber);

/* The sync point after results were persisted: journals (noJournal) and status (refused). 0 or 0x803FC009. */
int32_t TwvPersistResultsSyncPoint(RGRDStr* state, int32_t noJournal, int32_t refused, int32_t* msgNumber);
