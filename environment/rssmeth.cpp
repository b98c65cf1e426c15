/*
** The methods of a risk session loaded on first use: the source lines and
** the kind letter of a method object read from the method catalogue
** (libref.name) of its environment or, when that one lacks it, of the
** environments it inherits from. Called by rssofiq for the objects that
** the risk engine makes by name (rsktrn).
*/
#include <cstring>

#include "rskeds.h"
#include "rskmeth.h"
#include "rssenv.h"

namespace {

/* The source lines and kind of the method from env's catalogue into m: 0, or 1 (not there, unreadable, no memory). */
int32_t loadFrom(RiskSession* s, RiskObjectHeader* o, RiskMethod* m, EnvironmentRecord* env) {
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
    return 0;
}

}  // namespace

/*
** The method's own environment first (the session's working copy for a
** method made by name), then the user's environment the working copy was
** made of, then the session's inheritance list in order.
*/
extern "C" int32_t rssLoadMethod(RiskSession* s, RiskObjectHeader* o) {
    auto* m = o != nullptr ? static_cast<RiskMethod*>(o->payload) : nullptr;
    EnvironmentRecord* own = o != nullptr && o->env != nullptr ? o->env : (s != nullptr ? s->working : nullptr);
    if (s == nullptr || m == nullptr) return 1;
    bool found = own != nullptr && loadFrom(s, o, m, own) == 0;
    if (!found && s->permanent != nullptr && s->permanent != own) found = loadFrom(s, o, m, s->permanent) == 0;
    for (auto* n = static_cast<InheritNode*>(s->inheritHead); !found && n != nullptr; n = n->next)
        if (n->env != nullptr && n->env != own && n->env != s->permanent) found = loadFrom(s, o, m, n->env) == 0;
    if (!found) return 1;
    o->loadState = RSK_LOAD_COMPLETE;
    return 0;
}
