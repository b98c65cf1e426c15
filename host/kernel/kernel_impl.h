/*
** Internal layout of the kernel: the handle followed by the state of each
** kernel module. Each module owns its state record and installs its
** operations into the handle.
*/
#pragma once

#include "qov/hostapi.h"

struct QovhPools;
struct QovhJournals;
struct QovhFormat;
struct QovhSettings;
struct QovhLang;
struct QovhSync;
struct QovhThreads;
struct QovhExtensions;

struct QovhKernel {
    QOVHandle        h;          /* first: the handle's address is the kernel's */
    QovhKernelConfig cfg;
    QovhPools*       pools;
    QovhJournals*    journals;
    QovhFormat*      format;
    QovhSettings*    settings;
    QovhLang*        lang;
    QovhSync*        sync;
    QovhThreads*     threads;
    QovhExtensions*  extensions;
    QOVPool*         ownPool;    /* the kernel's own pool (captures, default objects) */
    ExtensionRec*    catalogue;  /* "lomith", loaded for group 151 (null when absent) */
};

inline QovhKernel* qovhK(QOVHandle* h) { return reinterpret_cast<QovhKernel*>(h); }

/*
** Module installers, called in this order by qovh_kernel_create; each fills
** its handle members and its state. Uninstallers run in reverse order.
*/
QovStatus qovh_pools_install(QovhKernel* k);
void      qovh_pools_uninstall(QovhKernel* k);
QovStatus qovh_format_install(QovhKernel* k);     /* formatter and status texts */
void      qovh_format_uninstall(QovhKernel* k);
QovStatus qovh_journals_install(QovhKernel* k);   /* also the default journal */
void      qovh_journals_uninstall(QovhKernel* k);
QovStatus qovh_settings_install(QovhKernel* k);
void      qovh_settings_uninstall(QovhKernel* k);
QovStatus qovh_lang_install(QovhKernel* k);       /* leaves languageService null when switched off */
void      qovh_lang_uninstall(QovhKernel* k);
QovStatus qovh_sync_install(QovhKernel* k);       /* events, waits, locks */
void      qovh_sync_uninstall(QovhKernel* k);
QovStatus qovh_threads_install(QovhKernel* k);    /* threads, faults, default thread */
void      qovh_threads_uninstall(QovhKernel* k);
QovStatus qovh_services_install(QovhKernel* k);   /* kernel services, stack text, random bytes, clock */
void      qovh_services_uninstall(QovhKernel* k);
QovStatus qovh_extensions_install(QovhKernel* k); /* registry, loader, built-in host extensions */
void      qovh_extensions_uninstall(QovhKernel* k);

/*
** Formatting shared by journals and the handle: format into buf (capacity
** cap characters, always NUL-terminated when cap > 0); *outLen receives the
** length the full text needs. Returns QOV_S_TOOSMALL when it was cut.
*/
QovStatus qovh_vformat(QovhKernel* k, const QOVChar* fmt, int64_t fmtLen, QOVChar* buf,
                       int64_t cap, int64_t* outLen, va_list ap);
/* Status text of st with its arguments, by family (catalogue through the registry). */
QovStatus qovh_vstatus(QovhKernel* k, QovStatus st, QOVChar* buf, int64_t cap,
                       int64_t* outLen, va_list ap);
/* As qovh_vstatus, reading at most count of the caller's arguments (-1: not known). */
QovStatus qovh_vstatus_counted(QovhKernel* k, QovStatus st, int32_t count, QOVChar* buf, int64_t cap, int64_t* outLen,
                               va_list ap);
