/*
** The environment lifecycle services the store needs before the lifecycle
** itself is built: the environment record's set-up and object properties.
** Callers: the store's loaders.
*/
#include <cstring>

#include "rskeds.h"
#include "rskmlog.h"

namespace {

/*
** Set a property text from its record, cut to cap bytes: in place when it
** fits and no import is under way, else in a new buffer of the session's
** current pool (the old one freed unless an import is under way); flag set
** or cleared with it.
*/
void setText(RiskSession* s, NameValue* nv, const NameValue* from, int64_t cap, int32_t* flags, int32_t flag) {
    if (from == nullptr) return;
    const int64_t n = from->text == nullptr || from->length <= 0 ? 0 : (from->length < cap ? from->length : cap);
    if (n == 0) {
        nv->length = 0;
        *flags &= ~flag;
        return;
    }
    if (nv->text == nullptr || nv->capacity < n || s->importActive) {
        if (nv->text != nullptr && !s->importActive) s->pool->free(s->pool, nv->text);
        nv->text = static_cast<char*>(s->pool->alloc(s->pool, static_cast<uint64_t>(n), 0));
        if (nv->text == nullptr) {
            nv->capacity = nv->length = 0;
            *flags &= ~flag;
            return;
        }
        nv->capacity = n;
    }
    std::memmove(nv->text, from->text, static_cast<size_t>(n));
    nv->length = n;
    *flags |= flag;
}

}  // namespace

extern "C" {

void rskEnvRecordInit(EnvironmentRecord* r, const char* libref, const char* name, int32_t nameLen, const char* label,
                      int32_t labelLen) {
    if (r == nullptr) return;
    std::memset(r->libref, ' ', 8);
    if (libref != nullptr)
        for (int i = 0; i < 8 && libref[i] != '\0'; ++i) r->libref[i] = libref[i];
    int32_t n = nameLen < 0 ? 0 : (nameLen > 32 ? 32 : nameLen);
    r->nameLen = static_cast<int16_t>(n);
    if (n > 0) std::memcpy(r->name, name, static_cast<size_t>(n));
    r->upperNameLen = r->nameLen;
    for (int32_t i = 0; i < n; ++i) r->upperName[i] = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 32) : name[i];
    int32_t l = labelLen < 0 ? 0 : (labelLen > 256 ? 256 : labelLen);
    r->labelLen = static_cast<int16_t>(l);
    if (l > 0) std::memcpy(r->label, label, static_cast<size_t>(l));
    r->memberPath.text = r->memberPath.buf;
    r->memberPath.capacity = 1024;
    r->outputDir.text = r->outputDir.buf;
    r->outputDir.capacity = 1024;
}

int32_t rssptyd(RiskSession* s, RiskProperties* p, const NameValue* label, const NameValue* longLabel,
                const RssPropUpdate* update) {
    if (s == nullptr || p == nullptr) return 1;
    if (p->flags == 0) p->label = NameValue{};
    setText(s, &p->label, label, RSK_LABEL_MAX, &p->flags, RSK_PROP_LABEL);
    setText(s, &p->longLabel, longLabel, RSK_LONG_LABEL_MAX, &p->flags, RSK_PROP_LONG_LABEL);
    if (update != nullptr && (update->flags & RSK_PROP_PROCESSED) != 0) {
        p->flags |= RSK_PROP_PROCESSED;
        p->processed = update->processed;
    }
    return 0;
}

}  // extern "C"
