/*
** Methods of a risk session and its environments: a method object's
** details loaded on first use from its environment's method catalogue and
** handed to the risk engine; the session's method compiler made on first
** need; the method of a changed method object copied from its own
** environment's method catalogue into the permanent environment's; and the
** display texts of the method type codes.
** Callers: rssofiq, the environment store's commit and merge, the host risk engine.
*/
#include <cstdio>
#include <cstring>

#include "rskeds.h"
#include "rskmeth.h"
#include "rskmlog.h"
#include "rssenv.h"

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

constexpr int32_t kTable = 598;   /* notes of the environment services */

/* What one environment's catalogue gave for a method. */
struct MethodRead {
    char         stored[RSKM_NAME_MAX];
    char         label[RSKM_LABEL_MAX];
    char         kind[1] = {0};
    NameValue    storedName{RSKM_NAME_MAX, 0, stored};
    NameValue    labelText{RSKM_LABEL_MAX, 0, label};
    NameValue    kindText{1, 0, kind};
    RskMethodDesc desc{};
    RskSource    source{};
};

/* The method's records from env's catalogue into read (buffers from pool): the loader's status. */
int32_t readFrom(CmpRecord* r, QOVPool* pool, const RiskObjectHeader* o, EnvironmentRecord* env, MethodRead* read) {
    read->desc.env = env;
    read->desc.name = o->name.text;
    read->desc.nameLength = static_cast<int32_t>(o->name.length);
    read->desc.storedName = &read->storedName;
    read->desc.label = &read->labelText;
    read->desc.kind = &read->kindText;
    read->source.pool = pool;
    return load_method_ds(r, nullptr, pool, &read->desc, &read->source, nullptr);
}

void release(QOVPool* pool, MethodRead* read) {
    if (read->desc.blocks.blocks != nullptr) pool->free(pool, read->desc.blocks.blocks);
    if (read->source.lines != nullptr) pool->free(pool, read->source.lines);
    if (read->source.buffer != nullptr) pool->free(pool, read->source.buffer);
    read->desc.blocks = RskBlockDesc{};
    read->source = RskSource{};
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

int32_t rsstrns(RiskSession* s, SlList*, void*, void*, RiskObjectHeader** out, RiskObjectHeader* o) {
    if (out != nullptr) *out = nullptr;
    if (s == nullptr || o == nullptr || o->type != RSK_TYPE_METHOD || o->payload == nullptr) return 1;
    CmpRecord* compiler = nullptr;
    const int32_t made = rssMethodCompiler(s, &compiler);
    if (made != 0) return made;
    const int32_t option = compiler->obfuscate;

    /* its own environment; one of the working environment (made by name there): then the permanent and the inherited ones */
    EnvironmentRecord* candidates[3] = {o->env != nullptr ? o->env : s->working, nullptr, nullptr};
    QOVPool* pool = s->pool;
    MethodRead read;
    int32_t rc = candidates[0] != nullptr ? readFrom(compiler, pool, o, candidates[0], &read) : 1;
    const int32_t first = rc;
    if (rc != 0 && (o->env == nullptr || o->env == s->working)) {
        release(pool, &read);
        if (s->permanent != nullptr && s->permanent != candidates[0]) rc = readFrom(compiler, pool, o, s->permanent, &read);
        for (auto* n = static_cast<InheritNode*>(s->inheritHead); rc != 0 && n != nullptr; n = n->next) {
            if (n->env == nullptr || n->env == candidates[0] || n->env == s->permanent) continue;
            release(pool, &read);
            rc = readFrom(compiler, pool, o, n->env, &read);
        }
        if (rc != 0) rc = first;
    }
    if (rc != 0) {
        const EnvironmentRecord* e = candidates[0];
        int32_t n = 8;
        while (e != nullptr && n > 0 && (e->libref[n - 1] == ' ' || e->libref[n - 1] == '\0')) --n;
        xpslog("%1zUnknown problem reading method %.*s details from %.*s.%.*s.", static_cast<int32_t>(o->name.length),
               o->name.text, e != nullptr ? n : 0, e != nullptr ? e->libref : "", e != nullptr ? e->nameLen : 0,
               e != nullptr ? e->name : "");
        release(pool, &read);
        compiler->obfuscate = option;
        return rc;
    }

    RiskMethodDetails details{{o->name.length, o->name.length, o->name.text}, read.labelText, read.kindText.length > 0 ? read.kind[0] : 'N'};
    RiskObjectHeader* defined = nullptr;
    if (rsktrnd(s, &details, o, &defined) != 0) {
        rskmlog(&s->msgContext, kTable, 3135, static_cast<int32_t>(o->name.length), o->name.text);
        release(pool, &read);
        compiler->obfuscate = option;
        return 1;
    }
    if (out != nullptr) *out = defined;
    if (compiler->obfuscate != 0) static_cast<RiskMethod*>(defined->payload)->hidden = 1;
    compiler->obfuscate = option;

    const uint8_t loading = s->loading, loading2 = s->loading2;
    s->loading = s->loading2 = 1;
    RiskMethodItems items{read.source.buffer, read.source.used, read.source.lineCount, read.desc.blocks.blocks,
                          read.desc.blocks.count};
    rc = rsktrni(s, defined, &items, RSK_TRNI_LOAD);
    s->loading = loading;
    s->loading2 = loading2;
    release(pool, &read);
    if (rc != 0) {
        rskmlog(&s->msgContext, kTable, 3136, static_cast<int32_t>(o->name.length), o->name.text);
        return 1;
    }
    defined->loadState = RSK_LOAD_COMPLETE;
    return 0;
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
