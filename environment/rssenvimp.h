/*
** Making an environment from plain files: the entry of IMPORT ENVIRONMENT
** (the session program's environment writer) and the import itself.
** Callers: quvirel, the tests.
*/
#pragma once

#include "qov/risk.h"
#include "qov/sup.h"

extern "C" {

/*
** Build environment request->libref.name from the folder's CSV files (one
** per object kind, named after its table) and the method file, in a
** staging directory beside the library's environments, and put it in
** place of any environment of that name only when everything was read and
** written. 0, or a status after messages naming the file, line and column
** or the method line; on failure the library is as it was.
*/
QovStatus rssenvImport(RiskSession* rs, const QovsEnvImport* request);

/* The session's environment writer (QovsEnvImportFn): rssenvImport in a risk session of its own. */
QovStatus rssenvImportStatement(void* globalAnchor, void* processAnchor, const QovsEnvImport* request);

}  // extern "C"
