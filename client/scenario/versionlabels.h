/*
** Release labels of the version numbers that stored and exchanged things
** carry: grid cube files, cube descriptors, exported environments, the
** client-grid protocol and the procedure itself. One source file, compiled
** into every deliverable that shows such a label.
*/
#pragma once

#include <cstdint>

extern "C" {

/* Each gives a constant NUL-terminated label; none fails, allocates or keeps state. */
const char* GetGridFileVersionName(int32_t version);
const char* GetCubeDescVersionName(int32_t version);
const char* GetExportVersionName(int32_t version);
const char* GetProtocolVersionName(int32_t version);
const char* GetServerVersionName(int32_t version);

}  // extern "C"
