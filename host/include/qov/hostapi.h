/*
** Host-side kernel API: creating and destroying the one kernel of a process
** and the hooks the host's own programs and tests use. System code never
** includes this header; it sees only QOVHandle and the records it returns.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

/* How a kernel is set up. Zero-initialised means the defaults below. */
struct QovhKernelConfig {
    int32_t noLanguageService;   /* 1: handle's languageService stays null */
    int32_t noEnvironment;       /* 1: do not seed "OSENV.X" from the process environment */
    int32_t noFaultRecovery;     /* 1: no signal handlers (debuggers, sanitizers) */
    int32_t noCatalogue;         /* 1: do not load the message catalogue "lomith" for group 151 */
    const char* extensionPath;   /* colon-separated directories; null: setting "QUVIREL_EXTPATH",
                                    else the directory of the running program's libraries */
    QOVLineSink* defaultSink;    /* sink of the default journal (null: standard error) */
};

/* Create the kernel; null when it cannot be set up. */
QOVHandle* qovh_kernel_create(const QovhKernelConfig* cfg);
/* Destroy the kernel and everything it still owns. */
void qovh_kernel_destroy(QOVHandle* h);

/* Make the n-th allocation from now on fail (1 = the next one); 0 switches it off. */
void qovh_pool_fail_after(QOVPool* pool, int64_t n);

/* The next pool created with this name fails its n-th allocation (tests); 0 disarms. */
void qovh_pool_fail_named(QOVHandle* h, const QOVChar* name, int64_t n);

/* Number of live pools of the kernel (its own pool included): a leak check for tests. */
int64_t qovh_pool_count(QOVHandle* h);

/* Register a built-in host extension, found by qovExtensionLoad before any file. */
QovStatus qovh_register_extension(QOVHandle* h, const QOVChar* name, QovExtFactoryFn factory);

/* Register the catalogue extension record that answers a message group (151). */
QovStatus qovh_register_catalogue(QOVHandle* h, int32_t group, ExtensionRec* rec);

/*
** Open lib<name>.so from the extension search path (see QovhKernelConfig);
** null when it is not found. The same search qovExtensionLoad uses.
*/
void* qovh_library_open(QOVHandle* h, const char* name);
void* qovh_library_symbol(void* lib, const char* symbol);
void  qovh_library_close(void* lib);

/* Seed a setting from the session program (text value). */
QovStatus qovh_set_text(QOVHandle* h, const char* name, const char* value);

/*
** A layer above the kernel that installs itself into every kernel: install
** runs at the end of qovh_kernel_create (a failure ends the creation),
** uninstall at the start of qovh_kernel_destroy, in reverse order of
** adding. The kernel knows nothing of the layers it runs.
*/
struct QovhKernelInstaller {
    QovStatus (*install)(QOVHandle* h);
    void (*uninstall)(QOVHandle* h);
};

/* Add an installer for every kernel created from now on (layers add theirs as their library loads). */
QovStatus qovh_kernel_add_installer(const QovhKernelInstaller* installer);

}  // extern "C"

namespace qovh {

/*
** The host exception of a give-up: thrown by a layer that ends a body run
** by qovGuardedCall (the one-process grid's hand-over when the other side
** posted -1, and its abort), caught by qovGuardedCall alone. System code
** between them is exception-neutral.
*/
struct GiveUp {
    int32_t code;   /* the abort code, or -1 when the other side gave up */
};

}  // namespace qovh
