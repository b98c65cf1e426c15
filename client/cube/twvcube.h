/*
** What the procedure front end calls of the cube descriptor store: closing
** the descriptor and the fixes of cube names and grid file paths. The
** name fixes are complete here (twvcubename.cpp); the descriptor store
** itself has its least form in twvcubedesc.cpp until it is built.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"

/* The extension every cube descriptor name carries. */
inline constexpr char TWV_CUBE_EXTENSION[] = ".rskcdesc";

/* Close modes of TwvCloseCubeDesc. */
inline constexpr int32_t TWV_CUBEDESC_COMMIT  = 1;
inline constexpr int32_t TWV_CUBEDESC_DISCARD = 4;

/* Object kinds of a cube descriptor. */
inline constexpr int32_t TWV_CUBEOBJ_OPTIONS   = 0;
inline constexpr int32_t TWV_CUBEOBJ_NNODES    = 1;
inline constexpr int32_t TWV_CUBEOBJ_SCHEMA    = 2;
inline constexpr int32_t TWV_CUBEOBJ_CUBENAMES = 14;
inline constexpr int32_t TWV_CUBEOBJ_CUBEINFO  = 17;
inline constexpr int32_t TWV_CUBEOBJ_USERFILES = 30;
/* Modes of TwvReadWriteObject and the name-info and machine-name transfers. */
inline constexpr int32_t TWV_CUBEOBJ_READ  = 1;
inline constexpr int32_t TWV_CUBEOBJ_WRITE = 8;

/*
** Open the cube descriptor of the cube name, or create it for PRICE,
** DISTRIBUTE and LOAD_VALUES (0 without doing anything for those kinds
** when no grid file path is set). 0; 3000 without a cube name (note 133);
** 1 for CLEAN when the descriptor does not exist (note 990); 1012 or 1016.
*/
int32_t TwvOpenCubeDesc(RGRDStr* state);
/* Read the VERSION object (note 13 when it is not 175); the read status. */
int32_t TwvReadVersion(RGRDStr* state);
/* Read (mode 1) or write (mode 8) one object of the descriptor. */
int32_t TwvReadWriteObject(RGRDStr* state, int32_t kind, int32_t mode);
/* Read a values cube (OPTIONS first) or a stress cube; *list (when given) receives the cube's list. 0 on success. */
int32_t TwvReadPriceCube(RGRDStr* state, void* nameInfo, void** list);
int32_t TwvReadStressCube(RGRDStr* state, void** list);
/* Write a cube's objects back; 0 on success. */
int32_t TwvWritePriceCube(RGRDStr* state, void* nameInfo, void* list);
int32_t TwvWriteJoinPriceCube(RGRDStr* state, void* nameInfo);
int32_t TwvWriteStressCube(RGRDStr* state, void* list);
int32_t TwvWriteJoinStressCube(RGRDStr* state, void* nameInfo);
/* Read or write the cube's machine names and its name information. */
int32_t TwvReadWriteMachineNames(RGRDStr* state, int32_t mode, int32_t reserved);
int32_t TwvReadWriteNameInfo(RGRDStr* state, void* nameInfo, int32_t mode);
/* Store an exported environment store (0 project metadata, 1 data) in the descriptor; 0 on success. */
int32_t TwvWriteEnvObject(RGRDStr* state, const QOVChar* path, int32_t len, int32_t which);
/* Rewrite the stored environment objects; 0 on success. */
int32_t TwvRewriteEnvObject(RGRDStr* state);

/*
** Close the cube descriptor when one is open (mode 4 discards it, any other
** mode commits); the state then holds no store; release non-zero also
** releases the item-store extension.
*/
void TwvCloseCubeDesc(RGRDStr* state, int32_t mode, int32_t release);
/* Create the results-cube descriptor for the current cube name with the environment objects; 0 (note 433 on failure). */
int32_t TwvInitializeResultsCube(RGRDStr* state);

/*
** Copy the cube name of len bytes without a trailing ".rskcdesc" (note 232
** when it had one) and append ".rskcdesc"; *out receives the NUL-terminated
** copy from pool. No memory: the run ends with 1016.
*/
void TwvFixCubeExtension(QOVPool* pool, const char* name, int32_t len, char** out);
/* Store the short cube name (no directory, no extension) from pool in the cube header. */
void TwvFixCubeName(QOVPool* pool, const char* name, int32_t len, RgrdCubeHeader* header);
/*
** Make the file-name part (after the last "/") of path safe in place: each
** byte above "z" becomes the letter "a" + code % 25, then each byte that is
** not an ASCII letter or digit becomes "_".
*/
void TwvFixGridFilePath(char* path, int32_t len);

/* Write (or read) the position records to the cube descriptor under access mode; nothing without an open descriptor. */
void TwvReadWritePositionInfo(RGRDStr* state, int32_t mode);
/* The same for the quadratic (or load-value) records. */
void TwvReadWriteQuadPositionInfo(RGRDStr* state, int32_t mode);

/*
** The stored lags of the risk-factor variable name (len bytes): 0 when the
** loader knows no such variable or it has no lag grid, else the grid's
** point count, less one when the first lag is 0.
*/
int32_t getRFLagCount(RGRDStr* state, const char* name, int32_t len);
