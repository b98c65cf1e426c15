/*
** The tests' writer of a metadata store (see metaseed.h): the repository
** and the library, schema and tree objects of one library.
*/
#include "metaseed.h"

#include <cstring>

namespace qovt {

// Finds or adds the repository, creates a library, a schema and a tree in it, all named after
// libref, and then links the last two to the library. The steps are chained through st: the first
// failure skips the rest, out keeps the identifiers filled before it, and the connection is still
// released.
int32_t seedMetadataLibrary(const char* repoName, const char* libref, MetaSeed* out) {
    if (repoName == nullptr || libref == nullptr || out == nullptr) return VZQ_S_ARGUMENT;
    *out = MetaSeed{};
    VzqConnection* c = nullptr;
    int32_t st = vzqdefc(&c);
    if (st != 0) return st;
    const auto nameLen = static_cast<int32_t>(std::strlen(repoName));
    st = c->ops->findRepository(c, repoName, nameLen, out->repo);
    // Only the not-found status leads to an add; another failure passes through and stops the
    // chain.
    if (st == VZQ_S_NONE) st = vzqAddRepository(repoName, nameLen, out->repo);
    const auto libLen = static_cast<int32_t>(std::strlen(libref));
    if (st == 0) st = c->ops->createRoot(c, out->repo, "YXULibrary", libref, libLen, out->library);
    if (st == 0) st = c->ops->setAttribute(c, out->library, "Libref", libref, libLen);
    if (st == 0) st = c->ops->createRoot(c, out->repo, "DatabaseSchema", libref, libLen, out->schema);
    if (st == 0) st = c->ops->associate(c, out->schema, "UsedByPackages", out->library);
    if (st == 0) st = c->ops->createRoot(c, out->repo, "Tree", libref, libLen, out->tree);
    if (st == 0) st = c->ops->associate(c, out->tree, "Members", out->library);
    c->ops->release(c);
    return st;
}

}  // namespace qovt
