/*
** Releasing the librefs of an environment and of everything it inherits:
** the stored library definitions go, and the libref of each store is
** deassigned (rssendl, deassignLibref). Callers: the host risk engine by
** exported name.
*/
#include "qov/sup.h"
#include "rssenv.h"

namespace {

/* Release one record's librefs (not the permanent record of a working one); 1 when something stayed. */
int32_t releaseOne(RiskSession* s, EnvironmentRecord* r) {
    if (rskedsExists(s, r->libref, nullptr, r, nullptr, 0, nullptr, 0) != 0) return 0;
    int32_t failed = rskpthDeleteEnvLibs(s, r) != 0 ? 1 : 0;
    if (r->store == nullptr) r->store = rskedsOpen(s, r->libref, r, nullptr, 0, 0);
    if (r->store == nullptr) return 1;
    char lib[8];
    for (int32_t i = 0; i < 8; ++i) lib[i] = r->store->libref[i];
    rskedsClose(r->store);
    r->store = nullptr;
    if (lib[0] != ' ' && xhldas2(lib) != XO_OK) failed = 1;
    return failed;
}

}  // namespace

extern "C" {

int32_t deassignLibref(RiskSession* s, EnvironmentRecord* r) {
    if (s == nullptr || r == nullptr) return 0;
    int32_t failures = releaseOne(s, r);
    if (r == s->working && s->permanent != nullptr && s->permanent != r) failures += deassignLibref(s, s->permanent);
    return failures;
}

int32_t rssendl(RiskSession* s, const NameValue* ref) {
    if (s == nullptr) return 1;
    int32_t rc = rssenvo(s, ref, nullptr, nullptr, RSSENV_INH_KEEP, nullptr);
    if (rc == 0) rc = build_inherit_list(s, s->working, nullptr, nullptr);
    if (rc != 0) return rc;
    int32_t failures = 0;
    for (auto* n = static_cast<InheritNode*>(s->inheritTail); n != nullptr && !rskerrIsFatal(s); n = n->prev) {
        EnvironmentRecord* r = n->env;
        if (r == nullptr) continue;
        int32_t f = releaseOne(s, r);
        if (r == s->working && s->permanent != nullptr && s->permanent != r) f += deassignLibref(s, s->permanent);
        if (f != 0) ++failures;
    }
    s->changed = 0;
    return failures;
}

}  // extern "C"
