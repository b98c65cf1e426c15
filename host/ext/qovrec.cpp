/*
** qovrec, the host's record extension: the compute object of each Captain
** loads it, keeps its record and releases it; nothing more of it is used.
** Registered as a built-in extension by the loader.
*/
#include "qov/extension.h"

#include "hostutil.h"

/* The factory of the built-in "qovrec": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qovrec_factory(QOVHandle* h, QOVJournal* j, void*) {
    return qovh_ext_record_new(h, j, L"QovRec Pool", sizeof(ExtensionRec));
}
