/*
** The host's format module: its installation (routine vector 72, module
** "YXUFM"), the format component that the module is initialised for and
** whose routine vector holds the routines it calls back, and the
** conversion of routine tables for the current host task. Implemented in
** host/supervisor/fmodule.cpp; the environment's format binding calls it.
*/
#pragma once

#include <cstdint>

#include "qov/sup.h"

extern "C" {

inline constexpr int32_t FM_MODULE_VECTOR = 72;                      /* host routine vector */
inline constexpr int32_t FM_MODULE_VERSION = 3;
inline constexpr int32_t FM_MODULE_ID = (FM_MODULE_VERSION << 16) | FM_MODULE_VECTOR;   /* 196680 */
inline constexpr char FM_MODULE_NAME[] = "YXUFM   ";                 /* 8 characters, blank-padded */
inline constexpr char FM_ROUTINE_MODULE[] = "YXUFM";                 /* wiloadv name of its host routines */
inline constexpr int32_t FM_SLOTS = 69;                              /* slots of the routine vector */
inline constexpr int32_t FM_SLOT_SFREE = 47;                         /* afsfree's slot, filled on its own */

/* A component name: length and up to 32 characters (34 bytes). */
struct FmNameRecord {
    int16_t length;              /* 0: characters used */
    char    text[32];            /* 2 */
};
static_assert(sizeof(FmNameRecord) == 34);

/* The format component: what the module was initialised for and its routine vector. */
struct FmComponent {
    uint32_t tag;                /* 'fmcp' once initialised */
    FmNameRecord name;           /* the calling component ("RISK", "CMP") */
    FmNameRecord second;         /* the second name, length 0 none */
    void*    routines[FM_SLOTS]; /* the routine vector */
    int32_t  loaded;             /* dpdload accepted the initialisation */
    /* the list service's shared read buffer for list members; kept over a new initialisation */
    uint32_t flags;              /* FM_FLAG_REALLOC while the buffer is reallocated */
    QovsHostPool* readPool;      /* the buffer's pool, made on first need */
    void*    readBuffer;
    uint64_t readBufferSize;     /* bytes of readBuffer */
};
inline constexpr uint32_t FM_FLAG_REALLOC = 0x80000u;

/* Nonzero once wiinstl installed the module of that id. */
int32_t wiisinstalled(int32_t id);
/*
** Initialise the installed module for component (1 to 32 characters) and
** clear its routine vector; flag texts "N" or "Y". 0, or nonzero (nothing
** changed) before the installation or for a bad name or flag.
*/
int32_t dpdinit(const char* flag1, int32_t value1, const FmNameRecord* component, const char* flag2, int32_t value4,
                int32_t one, const FmNameRecord* second);
/* Finish an initialisation with its status: the status, the component marked loaded when it is 0. */
int32_t dpdload(int32_t value3, int32_t value2, int32_t status);
/* The format component of the session once dpdinit ran in it, else null. */
FmComponent* fmcomgt(void);
/* Convert count routines of table (null slots stay null) into vector for task (the slots as vir2g makes them). */
QovStatus virv2g(void* const* table, void** vector, int32_t count, QovsTask* task, void* procAnchor);

}  // extern "C"
