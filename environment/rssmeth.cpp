/*
** The methods of a risk session loaded on first use: the source lines and
** the kind letter of a method object read from the method catalogue of
** its environment (libref.name). Called by rssofiq for the objects that
** the risk engine makes by name (rsktrn).
*/
#include <cstring>

#include "rskeds.h"
#include "rskmeth.h"

extern "C" int32_t rssLoadMethod(RiskSession* s, RiskObjectHeader* o) {
    auto* m = o != nullptr ? static_cast<RiskMethod*>(o->payload) : nullptr;
    EnvironmentRecord* env = o != nullptr && o->env != nullptr ? o->env : (s != nullptr ? s->working : nullptr);
    if (s == nullptr || m == nullptr || env == nullptr) return 1;
    QOVPool* pool = s->objectPool != nullptr ? s->objectPool : s->pool;
    char stored[RSKM_NAME_MAX], label[RSKM_LABEL_MAX], kind[1] = {0};
    NameValue storedName{RSKM_NAME_MAX, 0, stored}, labelText{RSKM_LABEL_MAX, 0, label}, kindText{1, 0, kind};
    RskMethodDesc desc{};
    desc.env = env;
    desc.name = o->name.text;
    desc.nameLength = static_cast<int32_t>(o->name.length);
    desc.storedName = &storedName;
    desc.label = &labelText;
    desc.kind = &kindText;
    RskSource source{};
    source.pool = pool;
    int32_t rc = load_method_ds(nullptr, nullptr, pool, &desc, &source, nullptr);
    if (desc.blocks.blocks != nullptr) pool->free(pool, desc.blocks.blocks);
    if (rc == 0) rc = rskmLines(&source);
    RiskMethodLine* lines = nullptr;
    if (rc == 0 && source.lineCount > 0) {
        lines = static_cast<RiskMethodLine*>(
            pool->alloc(pool, sizeof(RiskMethodLine) * static_cast<uint64_t>(source.lineCount), QOV_ALLOC_ZERO));
        if (lines == nullptr) rc = 1;
    }
    if (rc != 0) {
        if (source.lines != nullptr) pool->free(pool, source.lines);
        if (source.buffer != nullptr) pool->free(pool, source.buffer);
        return 1;
    }
    for (int32_t i = 0; i < source.lineCount; ++i) lines[i] = RiskMethodLine{source.lines[i].length, source.lines[i].text};
    if (source.lines != nullptr) pool->free(pool, source.lines);
    m->lines = lines;
    m->lineCount = source.lineCount;
    if (kindText.length > 0) m->kind = kind[0];
    o->loadState = RSK_LOAD_COMPLETE;
    return 0;
}
