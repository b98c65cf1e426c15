/*
** The extension record convention and the entry points every extension
** file exports. The host loads an extension by name (its own registry
** first, then lib<name>.so on the search path), calls qovextver (or
** qovextent), then the factory named like the file, and hands the record
** to whoever asked. The record's release entry unloads it.
*/
#pragma once

#include "qov/kernel.h"

/* Marks a name that a deliverable exports (its export list still decides). */
#if defined(_WIN32)
#define QOV_EXPORT __declspec(dllexport)
#else
#define QOV_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

typedef QovStatus (*QovVersionGetter)(ExtensionRec* rec, int64_t* major, int64_t* minor,
                                      int64_t* patch);

/* The record a factory returns. Offsets are fixed; words not named stay 0. */
struct ExtensionRec {
    uint32_t tag;                                      /* 0: QOV_TAG_NEVO or 0 */
    uint32_t reserved;
    void*    hostWord;                                 /* 8: filled by the host (load bookkeeping) */
    QovStatus (*release)(ExtensionRec* rec);           /* 16: filled by the host: destroy and unload */
    QovVersionGetter GetReqVersion;                    /* 24: host version the extension requires */
    QovVersionGetter GetVersion;                       /* 32: the extension's own version */
    void*    reserved40;                               /* 40 */
    QovStatus (*destroy)(ExtensionRec* rec);           /* 48: destroys the record's pool */
    void*    reserved56[2];                            /* 56 */
    QOVPool* pool;                                     /* 72 */
    /* 80 onward: entries and data of the particular extension */
};
static_assert(offsetof(ExtensionRec, tag) == 0);
static_assert(offsetof(ExtensionRec, hostWord) == 8);
static_assert(offsetof(ExtensionRec, release) == 16);
static_assert(offsetof(ExtensionRec, GetReqVersion) == 24);
static_assert(offsetof(ExtensionRec, GetVersion) == 32);
static_assert(offsetof(ExtensionRec, destroy) == 48);
static_assert(offsetof(ExtensionRec, pool) == 72);
static_assert(sizeof(ExtensionRec) == 80);

/* The extension's own words start here. */
inline void** qovExtWords(ExtensionRec* rec) { return reinterpret_cast<void**>(rec + 1); }

/* Exports of every extension file. */
typedef QovStatus (*QovExtVerFn)(QOVHandle* h, int64_t* major, int64_t* minor);
typedef QovStatus (*QovExtEntFn)(QOVHandle* h);
typedef void      (*QovVercn1Fn)(void* out208);
/* The factory: (kernel handle, journal for failures or null, caller data). */
typedef ExtensionRec* (*QovExtFactoryFn)(QOVHandle* h, QOVJournal* j, void* callerData);

/* A host extension built into the kernel: name and factory. */
struct QovBuiltinExtension {
    const QOVChar*  name;
    QovExtFactoryFn factory;
};

}  // extern "C"
