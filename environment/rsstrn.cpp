/*
** Methods of the environment being saved: the session's method compiler
** made on first need, and the method of a changed method object copied
** from its own environment's method catalogue into the permanent
** environment's. Callers: the environment store's commit and merge.
*/
#include <cstdio>
#include <cstring>

#include "rskeds.h"
#include "rskmeth.h"

namespace {

/* "libref.name" of an environment (libref without trailing blanks) into out (64 bytes). */
void catalogueKey(const EnvironmentRecord* e, char* out) {
    int32_t n = 8;
    while (n > 0 && (e->libref[n - 1] == ' ' || e->libref[n - 1] == '\0')) --n;
    std::snprintf(out, 64, "%.*s.%.*s", n, e->libref, static_cast<int32_t>(e->nameLen), e->name);
}

bool sameEnvironment(const EnvironmentRecord* a, const EnvironmentRecord* b) {
    return a == b || (std::memcmp(a->libref, b->libref, 8) == 0 && a->nameLen == b->nameLen &&
                      std::memcmp(a->name, b->name, static_cast<size_t>(a->nameLen)) == 0);
}

}  // namespace

extern "C" {

int32_t rssMethodCompiler(RiskSession* s, CmpRecord** out) {
    *out = s != nullptr ? static_cast<CmpRecord*>(rskcmpg(s, 0)) : nullptr;
    if (s == nullptr || *out != nullptr) return s == nullptr ? 1 : 0;
    const int32_t rc = rskicmp(nullptr, nullptr, s, 1);
    *out = static_cast<CmpRecord*>(rskcmpg(s, 0));
    return rc != 0 ? rc : *out == nullptr ? 1 : 0;
}

int32_t rsstrng(RiskSession* s, RiskObjectHeader* o) {
    if (s == nullptr) return 1;
    if (o == nullptr || o->payload == nullptr) return 0;
    const EnvironmentRecord* from = o->env != nullptr ? o->env : s->working;
    const EnvironmentRecord* to = s->permanent;
    if (from == nullptr || to == nullptr) return 1;
    if (sameEnvironment(from, to)) return 0;   /* already in the permanent catalogue */
    CmpRecord* compiler = nullptr;
    const int32_t made = rssMethodCompiler(s, &compiler);
    if (made != 0) return made;
    char name[RSKM_NAME_MAX + 1];
    std::snprintf(name, sizeof name, "%.*s", static_cast<int32_t>(o->name.length), o->name.text);
    char source[64], target[64];
    catalogueKey(from, source);
    catalogueKey(to, target);
    return import_methods(compiler, name, source, target, s->pool);
}

}  // extern "C"
