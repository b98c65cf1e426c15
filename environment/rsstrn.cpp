/*
** Methods of the environment being saved: the session's method compiler
** made on first need, and the method of a changed method object copied
** from its own environment's method catalogue into the permanent
** environment's; and the display texts of the method type codes.
** Callers: the environment store's commit and merge, the host risk engine.
*/
#include <cstdio>
#include <cstring>

#include "rskeds.h"
#include "rskmeth.h"
#include "rskmlog.h"

namespace {

/* "libref.name" of an environment (libref without trailing blanks) into out (64 bytes). */
void catalogueKey(const EnvironmentRecord* e, char* out) {
    int32_t n = 8;
    while (n > 0 && (e->libref[n - 1] == ' ' || e->libref[n - 1] == '\0')) --n;
    std::snprintf(out, 64, "%.*s.%.*s", n, e->libref, static_cast<int32_t>(e->nameLen), e->name);
}

/* Method type code and the message of table 668 that names it; every other code is 6801. */
struct MethodTypeText {
    int32_t code;
    int32_t number;
};
constexpr MethodTypeText kMethodTypeTexts[] = {
    {1, 6802},   {2, 6803},   {3, 6804},   {4, 6805},   {5, 6806},   {6, 6807},   {7, 6808},   {8, 6809},
    {9, 6810},   {10, 6811},  {11, 6814},  {60, 6812},  {70, 6841},  {80, 6816},  {102, 6821}, {104, 6824},
    {221, 6831}, {222, 6832}, {223, 6833}, {225, 6834}, {226, 6846}, {231, 6826}, {232, 6827}, {233, 6829},
    {234, 6830}, {241, 6841}, {242, 6842}, {243, 6843}, {244, 6844}, {245, 6845},
};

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

int32_t rsstrntMessage(int32_t code) {
    for (const MethodTypeText& t : kMethodTypeTexts)
        if (t.code == code) return t.number;
    return 6801;
}

const char* rsstrnt(RiskSession* s, int32_t code, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return buffer;
    buffer[0] = '\0';
    rskmstr(s != nullptr ? &s->msgContext : nullptr, buffer, size, 668, rsstrntMessage(code));
    return buffer;
}

}  // extern "C"
