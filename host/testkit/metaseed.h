/*
** The tests' writer of a metadata store: a repository and, for a library,
** the objects a table registration looks up (the library with its libref,
** the database schema that uses it and the folder tree that holds it).
** It writes through the metadata module's own connection, so the store is
** the module's configured store file.
*/
#pragma once

#include <cstdint>

#include "qov/vzq.h"

namespace qovt {

/* The identifiers of what seedMetadataLibrary made. */
struct MetaSeed {
    char repo[VZQ_ID_MAX];      /* the repository */
    char library[VZQ_ID_MAX];   /* the YXULibrary */
    char schema[VZQ_ID_MAX];    /* the DatabaseSchema, its UsedByPackages holding the library */
    char tree[VZQ_ID_MAX];      /* the Tree, its Members holding the library */
};

/*
** In the configured store: repository repoName (made when there is none)
** and a library of that libref (attribute Libref) with its schema and
** tree. The module must be installed and configured. 0, or the module's
** status.
*/
int32_t seedMetadataLibrary(const char* repoName, const char* libref, MetaSeed* out);

}  // namespace qovt
