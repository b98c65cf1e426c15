/*
** qoveutil, the host's utility-file service, loaded by name ("qoveutil").
** It gives the utility directory (setting "OSENV.QOVOPT_ENV_UTILLOC",
** "/tmp" when unset), fresh utility-file names in it and a private
** directory of the process under it. Used by the disk
** cache, code-generation listings and the work files of the nodes.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

inline constexpr int64_t QOVEUTIL_NAME_CHARS = 512;  /* standard name buffer, with the NUL */
inline constexpr int64_t QOVEUTIL_DIR_MAX    = 128;  /* longest utility directory taken from the setting */
inline constexpr int64_t QOVEUTIL_PREFIX_MAX = 32;   /* longest name prefix */

/*
** The record. Texts are wide and NUL-terminated; lengths are characters
** without the NUL.
*/
struct QoveutilExt {
    ExtensionRec base;                                              /* 0: tag "nevo", versions 1.0.0 */
    /*
    ** The utility directory into buf (cap characters with the NUL): the
    ** setting's value, or "/tmp" when it is unset, empty or longer than
    ** QOVEUTIL_DIR_MAX. QOV_S_TOOSMALL when it does not fit.
    */
    QovStatus (*utilityPath)(QoveutilExt* x, QOVChar* buf, int64_t cap, int64_t* outLen); /* 80 */
    /*
    ** A fresh utility file: <directory>/<prefix>_<12 random letters and
    ** digits>, created exclusively with mode 0600 (so nobody can plant a
    ** file or link under that name) and left empty for the caller to open.
    ** prefix null or prefixLen 0: "qovutl"; a prefix is 1..32 letters,
    ** digits, '_' or '-'. cap -1 means the standard QOVEUTIL_NAME_CHARS.
    ** The usual call is (x, 0, 0, -1, buf, &len). Failures: a qovioe
    ** status for the directory (missing, not writable), QOV_S_TOOSMALL,
    ** QOV_S_BADARG.
    */
    QovStatus (*utilityFileName)(QoveutilExt* x, const QOVChar* prefix, int64_t prefixLen,
                                 int64_t cap, QOVChar* buf, int64_t* outLen); /* 88 */
    /*
    ** A stable file path in this process's private directory, into buf
    ** (cap characters with the NUL; -1 the standard QOVEUTIL_NAME_CHARS):
    ** <utility directory>/qovproc_<6 random characters>/qovwork.lst. The
    ** directory is made with mode 0700 on the first call of the process
    ** (again when the utility directory changed or the directory is gone)
    ** and removed, when it is empty, as the process's last record of the
    ** service is released or at the process's end; the file is not
    ** created. Its directory part is where the nodes put their per-thread
    ** utility files. Failures: a qovioe status for the utility directory,
    ** QOV_S_TOOSMALL, QOV_S_BADARG.
    */
    QovStatus (*privateFilePath)(QoveutilExt* x, int64_t cap, QOVChar* buf, int64_t* outLen); /* 96 */
};
static_assert(offsetof(QoveutilExt, utilityPath) == 80);
static_assert(offsetof(QoveutilExt, utilityFileName) == 88);
static_assert(offsetof(QoveutilExt, privateFilePath) == 96);

/*
** For an end that skips the exit handlers (a grid job's abort): removes
** the process's private directory when it is empty. Safe at any time and
** from any thread; a later privateFilePath makes a new one.
*/
void qovh_qoveutil_leave_private(void);

}  // extern "C"
