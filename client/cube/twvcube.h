/*
** The cube descriptor store as the procedure front end and the grid client
** call it: the one descriptor of a run (opened, created, closed), its
** objects by kind, the node and name-info items, the environment objects,
** the price-cube bundle, and the fixes of cube names and grid file paths.
** Implemented in client/cube.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"

/* The extension every cube descriptor name carries. */
inline constexpr char TWV_CUBE_EXTENSION[] = ".rskcdesc";

/* Close modes of TwvCloseCubeDesc. */
inline constexpr int32_t TWV_CUBEDESC_COMMIT  = 1;
inline constexpr int32_t TWV_CUBEDESC_DISCARD = 4;

/* Object kinds of a cube descriptor (the others by number). */
inline constexpr int32_t TWV_CUBEOBJ_OPTIONS      = 0;
inline constexpr int32_t TWV_CUBEOBJ_NNODES       = 1;
inline constexpr int32_t TWV_CUBEOBJ_SCHEMA       = 2;
inline constexpr int32_t TWV_CUBEOBJ_CLASSVARS    = 3;
inline constexpr int32_t TWV_CUBEOBJ_MACHINENAMES = 4;
inline constexpr int32_t TWV_CUBEOBJ_OUTVARS      = 6;
inline constexpr int32_t TWV_CUBEOBJ_VERSION      = 11;
inline constexpr int32_t TWV_CUBEOBJ_CUBENAMES    = 14;
inline constexpr int32_t TWV_CUBEOBJ_CUBEINFO     = 17;
inline constexpr int32_t TWV_CUBEOBJ_FXSPOTS      = 22;
inline constexpr int32_t TWV_CUBEOBJ_USERFILES    = 30;
/* Modes of TwvReadWriteObject and the name-info and machine-name transfers. */
inline constexpr int32_t TWV_CUBEOBJ_READ  = 1;
inline constexpr int32_t TWV_CUBEOBJ_WRITE = 8;

/*
** Open the cube descriptor of the cube name, or create it for PRICE,
** DISTRIBUTE and LOAD_VALUES (0 without doing anything for those kinds
** when no grid file path is set). 0; 3000 without a cube name (note 133)
** or with a path over 1024 bytes (note 856); 1 for CLEAN when the
** descriptor does not exist (note 990); 1012 or 1016 with the note of the
** store's status.
*/
int32_t TwvOpenCubeDesc(RGRDStr* state);
/* Create a new descriptor (never over an existing one, note 47) and write its first VERSION part; 0, 1012 or 3000. */
int32_t TwvCreateCubeDesc(RGRDStr* state);
/*
** Read the VERSION object: note 13 when the version is not 175. Versions
** outside 22..175 (note 655), an unfinished descriptor of another run
** (note 3914) and a missing version (note 3920) end the procedure with 1012.
*/
int32_t TwvReadVersion(RGRDStr* state);
/*
** Read (mode 1) or write (mode 8; 136 the first part of VERSION) one object
** of the open descriptor: 0 done (also with no descriptor, an absent item,
** kinds 13 and 31 and up), 1 an item that cannot be written, or the kind's
** own status. A write that fails ends the procedure with 1012.
*/
int32_t TwvReadWriteObject(RGRDStr* state, int32_t kind, int32_t mode);
/* Message 545: "WRITE" (modes 8 and 136) or "READ", and the kind's trace name ("UNKNOWN" past the kinds). */
void TraceReadWriteObject(RGRDStr* state, int32_t kind, int32_t mode);
/* Read a values cube (OPTIONS first) or a stress cube; *list (when given) receives the cube's list. 0 on success. */
int32_t TwvReadPriceCube(RGRDStr* state, void* nameInfo, void** list);
int32_t TwvReadStressCube(RGRDStr* state, void** list);
/*
** The output variables of a STRESS run reading a cube: the stored ones
** unless the environment changed (an exported store or another project
** named) or the statement asks for variables; the environment's when the
** cube holds no result sets; else the environment's checked against the
** stored ones (notes 3033 to 3036; one only pricing gives, missing: note
** 3058 and the end with 3000), which the run then keeps. 0, or OUTVARS's.
*/
int32_t SetStressOutVars(RGRDStr* state);
/* Write a cube's objects back; 0 on success. */
int32_t TwvWritePriceCube(RGRDStr* state, void* nameInfo, void* list);
int32_t TwvWriteJoinPriceCube(RGRDStr* state, void* nameInfo);
int32_t TwvWriteStressCube(RGRDStr* state, void* list);
int32_t TwvWriteJoinStressCube(RGRDStr* state, void* nameInfo);
/*
** Read (mode 1: nodes 0 to the cube's node count into new records, kept in
** the state) or write (mode 8: the state's cube machines) the node items;
** -1 without a descriptor, else 0.
*/
int32_t TwvReadWriteMachineNames(RGRDStr* state, int32_t mode, int32_t reserved);
/* One node item "Machine<sequence>" of record; -1 without a descriptor. A failed write ends the run with 1012. */
int32_t TwvReadWriteMachine(RGRDStr* state, TwvCubeMachine* record, int32_t mode);
/*
** The same in the join form when join is non-zero (a joined cube's node
** item: the record's sub-cube after the paths, read into its cube index;
** the item's first record). A missing item leaves the record as it was, a
** short one its remaining fields; -1 without a descriptor, else 0.
*/
int32_t TwvReadWriteMachineJoin(RGRDStr* state, TwvCubeMachine* record, int32_t mode, int32_t join);
/* The class variables' name infos (records null: the state's); -1 without a descriptor, 1 when none are stored. */
int32_t TwvReadWriteNameInfo(RGRDStr* state, void* nameInfo, int32_t mode);
/*
** Copy an exported environment store file (which 0 metadata, 1 data) into
** the open descriptor through one 8096-byte buffer; 0 (also without a
** descriptor), or 1 after its note (the store is then marked failed).
*/
int32_t TwvWriteEnvObject(RGRDStr* state, const QOVChar* path, int32_t len, int32_t which);
/*
** Read the stored environment (metadata and data buffers as asked; the
** metadata is loaded into the risk environment); without buffers only the
** availability check. 0, 1 after its note, or the environment's result.
*/
int32_t ReadEnvObject(RGRDStr* state, void** meta, int64_t* metaSize, void** data, int64_t* dataSize);
/* 0 when the environment objects are loaded or a descriptor is open; else note 279 and 1. */
int32_t TwvReadEnvObject(RGRDStr* state);
/* Load what the task kind needs of the stored environment; 0, or -1 after note 432. */
int32_t LoadEnvObjects(RGRDStr* state);
/* Free what reading a descriptor loaded and make a fresh risk environment; 0, or 0x803FC009 after note 144. */
int32_t ReleaseLoadedCubeDesc(RGRDStr* state);
/*
** Copy both environment items byte for byte from the descriptor at source
** (opened as a JOIN opens a sub-cube) into the open descriptor, through one
** fixed buffer. 1 when the source cannot be opened (nothing copied), or
** after note 280, 282 or 276 (a failed write marks the open descriptor
** failed); else 0. The open descriptor, cube name and task kind are as
** they were either way.
*/
int32_t TwvCopyEnvObject(RGRDStr* state, const char* source);
/* The same from length bytes of buffer: 0, or 1 after note 276 when the item cannot be opened. */
int32_t TwvWriteEnvObjectBuf(RGRDStr* state, const void* buffer, int64_t length, int32_t which);
/*
** Make the open descriptor of a stored cube again around its environment
** objects: both read (note 432 and the read's code on failure), then a
** replacement descriptor holding them, which reaches the cube's path only
** when it is closed (note 433 twice when it cannot be started). 0 on success.
*/
int32_t TwvRewriteEnvObject(RGRDStr* state);

/*
** Close the cube descriptor when one is open (mode 4 discards it, any other
** mode commits); the state then holds no store; release non-zero also
** releases the item-store extension.
*/
void TwvCloseCubeDesc(RGRDStr* state, int32_t mode, int32_t release);
/*
** Commit the open descriptor of a cube this run wrote: its finished VERSION
** part, then the store written to its path. 0 (also with no descriptor);
** 1012 when an object write failed before (the descriptor is left open,
** to be discarded) or the store could not be written: note 236 with the
** cube and the system's reason, and the state then holds no store.
*/
int32_t TwvCommitCubeDesc(RGRDStr* state);
/* Remove the cube files this run's grid reported (their machine records), where this process reaches them. */
void TwvRemoveRunCubeFiles(RGRDStr* state);
/* Create the results-cube descriptor for the current cube name with the environment objects; 0 (note 433 on failure). */
int32_t TwvInitializeResultsCube(RGRDStr* state);
/* Write the results cube's bundle into its descriptor (its store the open one) and close it; 0 or the failing code. */
int32_t TwvFinalizeResultsCube(RGRDStr* state);
/* Give up a results cube not written: its descriptor discarded (none is left on disk) and the request cleared. */
void TwvReleaseResultsCube(RGRDStr* state);

/* Separators of a path's directories: '/' and, in the Windows build, '\\' too. */
inline constexpr char TWV_PATH_SEPARATORS_POSIX[] = "/";
inline constexpr char TWV_PATH_SEPARATORS_WINDOWS[] = "/\\";
#if defined(_WIN32)
inline constexpr const char* TWV_PATH_SEPARATORS = TWV_PATH_SEPARATORS_WINDOWS;
#else
inline constexpr const char* TWV_PATH_SEPARATORS = TWV_PATH_SEPARATORS_POSIX;
#endif
/* Where the file name of path (len bytes) starts: after its last separator of separators. */
int32_t TwvFileNameStart(const char* path, int32_t len, const char* separators);

/*
** Copy the cube name of len bytes without a trailing ".rskcdesc" (note 232
** when it had one) and append ".rskcdesc"; *out receives the NUL-terminated
** copy from pool. No memory: the run ends with 1016.
*/
void TwvFixCubeExtension(QOVPool* pool, const char* name, int32_t len, char** out);
/* The "NLDATMS" text of a host date-time in 32 columns, left-aligned, trailing blanks cut, into out (33 bytes); empty when missing. */
void twvCubeTimeText(double value, char* out);
/* Store the short cube name (no directory, no extension) from pool in the cube header. */
void TwvFixCubeName(QOVPool* pool, const char* name, int32_t len, RgrdCubeHeader* header);
/*
** Make the file-name part (after the last "/") of path safe in place: each
** byte above "z" becomes the letter "a" + code % 25, then each byte that is
** not an ASCII letter or digit becomes "_".
*/
void TwvFixGridFilePath(char* path, int32_t len);

/*
** Write (mode 8) the position variables' name infos to the descriptor, or
** read (mode 1) as many as it holds into a new array; nothing without an
** open descriptor. A failed write ends the run with 1012.
*/
void TwvReadWritePositionInfo(RGRDStr* state, int32_t mode);
/* The same for the quadratic (or load-value) records. */
void TwvReadWriteQuadPositionInfo(RGRDStr* state, int32_t mode);

/*
** The stored lags of the risk-factor variable name (len bytes): 0 when the
** loader knows no such variable or it has no lag grid, else the grid's
** point count, less one when the first lag is 0.
*/
int32_t getRFLagCount(RGRDStr* state, const char* name, int32_t len);
