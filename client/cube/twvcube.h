/*
** What the procedure front end calls of the cube descriptor store: closing
** the descriptor and the fixes of cube names and grid file paths. The
** name fixes are complete here (twvcubename.cpp); the descriptor store
** itself has its least form in twvcubeleast.cpp until it is built.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"

/* The extension every cube descriptor name carries. */
inline constexpr char TWV_CUBE_EXTENSION[] = ".rskcdesc";

/* Close modes of TwvCloseCubeDesc. */
inline constexpr int32_t TWV_CUBEDESC_COMMIT  = 1;
inline constexpr int32_t TWV_CUBEDESC_DISCARD = 4;

/*
** Close the cube descriptor when one is open (mode 4 discards it, any other
** mode commits); the state then holds no store; release non-zero also
** releases the item-store extension.
*/
void TwvCloseCubeDesc(RGRDStr* state, int32_t mode, int32_t release);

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
