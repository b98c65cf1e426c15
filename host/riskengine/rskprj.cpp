/*
** The host risk engine's projects: the project payload, its attributes and
** item lists (filters, input data, methods of ten kinds, analyses, models,
** reports, the sequence), counted texts copied into the session pool and
** the kind-3 correlation set-up. Callers: the environment store's project
** loader and the procedures that define projects.
*/
#include <cstring>
#include <initializer_list>

#include "qov/risk.h"
#include "rskpool.h"

namespace {

using rskpool::zalloc;

/* The name's length, or -1 when it has no text or does not fit in cap characters. */
int64_t fits(const NameValue* nv, int64_t cap) {
    if (nv == nullptr || (nv->text == nullptr && nv->length != 0) || nv->length < 0 || nv->length > cap) return -1;
    return nv->length;
}

/* A counted name of the payload with its own 32-character storage. */
int32_t setName(NameValue* field, char* buf, const NameValue* nv) {
    const int64_t n = fits(nv, RSK_NAME_MAX);
    if (n < 0) return 1;
    if (n > 0) std::memcpy(buf, nv->text, static_cast<size_t>(n));
    *field = NameValue{RSK_NAME_MAX, n, buf};
    return 0;
}

bool sameName(const NameValue& a, const NameValue* b) {
    if (a.length != b->length) return false;
    for (int64_t i = 0; i < a.length; ++i) {
        char x = a.text[i], y = b->text[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

/*
** Append a name to a chain. An ordered list does not take a name twice:
** the duplicate is answered with RSK_PRJ_DUPLICATE and left out.
*/
int32_t append(RiskSession* s, RiskNameChain* c, const NameValue* nv, bool ordered) {
    const int64_t n = fits(nv, RSK_NAME_MAX);
    if (n < 0) return 1;
    if (ordered)
        for (const RiskNameNode* e = c->head; e != nullptr; e = e->next)
            if (sameName(e->name, nv)) return RSK_PRJ_DUPLICATE;
    auto* node = static_cast<RiskNameNode*>(zalloc(s, sizeof(RiskNameNode)));
    if (node == nullptr) return 2;
    if (n > 0) std::memcpy(node->buf, nv->text, static_cast<size_t>(n));
    node->name = NameValue{RSK_NAME_MAX, n, node->buf};
    if (c->tail != nullptr) c->tail->next = node;
    else c->head = node;
    c->tail = node;
    ++c->count;
    return 0;
}

int32_t appendInput(RiskSession* s, RiskProject* p, const NameValue* nv) {
    const int64_t n = fits(nv, RSK_NAME_MAX);
    if (n < 0) return 1;
    for (const RiskDataSetRef* r = p->marketData; r != nullptr; r = r->next)
        if (sameName(r->name, nv)) return RSK_PRJ_DUPLICATE;
    auto* r = static_cast<RiskDataSetRef*>(zalloc(s, sizeof(RiskDataSetRef)));
    if (r == nullptr) return 2;
    if (n > 0) std::memcpy(r->nameBuf, nv->text, static_cast<size_t>(n));
    r->name = NameValue{RSK_NAME_MAX, n, r->nameBuf};
    if (p->marketDataTail != nullptr) p->marketDataTail->next = r;
    else p->marketData = r;
    p->marketDataTail = r;
    ++p->marketDataCount;
    return 0;
}

int32_t appendModel(RiskSession* s, RiskProject* p, const NameValue* nv) {
    const int64_t n = fits(nv, 75);
    if (n < 0) return 1;
    for (const RiskModelRef* m = p->models; m != nullptr; m = m->next)
        if (sameName(m->ref, nv)) return RSK_PRJ_DUPLICATE;
    auto* m = static_cast<RiskModelRef*>(zalloc(s, sizeof(RiskModelRef)));
    if (m == nullptr) return 2;
    if (n > 0) std::memcpy(m->buf, nv->text, static_cast<size_t>(n));
    m->ref = NameValue{75, n, m->buf};
    if (p->modelsTail != nullptr) p->modelsTail->next = m;
    else p->models = m;
    p->modelsTail = m;
    ++p->modelCount;
    return 0;
}

/* The ordered list an attribute code adds to, or null. */
RiskNameChain* orderedList(RiskProject* p, int32_t code) {
    switch (code) {
    case RSK_PRJ_ANALYSIS: return &p->analyses;
    case RSK_PRJ_METHOD_PROJECT: return &p->projectMethods;
    case RSK_PRJ_METHOD_POSTVAR: return &p->postVarMethods;
    case RSK_PRJ_METHOD_POSTPRICE: return &p->postPriceMethods;
    case RSK_PRJ_METHOD_TRADE: return &p->tradeMethods;
    case RSK_PRJ_SEQUENCE: return &p->sequence;
    case RSK_PRJ_METHOD_COMPUTED: return &p->computedMethods;
    case RSK_PRJ_METHOD_PREQUERY: return &p->preQueryMethods;
    case RSK_PRJ_METHOD_ROLLUP: return &p->rollupMethods;
    case RSK_PRJ_METHOD_INPUT: return &p->inputMethods;
    case RSK_PRJ_METHOD_CPTY_INPUT: return &p->cptyInputMethods;
    default: return nullptr;
    }
}

/* An 8-character library attribute, blank-padded; null gives blanks. */
void setLibrary(char* field, const char* lib) {
    if (lib != nullptr) std::memcpy(field, lib, 8);
    else std::memset(field, ' ', 8);
}

}  // namespace

extern "C" {

int32_t rskprjd(RiskSession* s, void** local, const NameValue*, int32_t, int32_t, RiskObjectHeader* o) {
    if (s == nullptr || o == nullptr) return 1;
    auto* p = static_cast<RiskProject*>(zalloc(s, sizeof(RiskProject)));
    if (p == nullptr) return 2;
    p->transactionFile = NameValue{RSK_NAME_MAX, 0, p->transactionFileBuf};
    p->statistics = NameValue{RSK_NAME_MAX, 0, p->statisticsBuf};
    p->crossClass = NameValue{RSK_NAME_MAX, 0, p->crossClassBuf};
    p->optionsTable = NameValue{RSK_NAME_MAX, 0, p->optionsTableBuf};
    p->bucketName = NameValue{RSK_NAME_MAX, 0, p->bucketNameBuf};
    std::memset(p->outLibref, ' ', 8);
    std::memset(p->outPathLibref, ' ', 8);
    std::memset(p->optionsLibref, ' ', 8);
    p->options = rskoptNew(s);
    if (p->options == nullptr) {
        s->pool->free(s->pool, p);
        return 2;
    }
    o->payload = p;
    if (local != nullptr) *local = p;
    return 0;
}

int32_t rskprjf(RiskSession* s, void* payload) {
    auto* p = static_cast<RiskProject*>(payload);
    if (s == nullptr || p == nullptr) return 1;
    using rskpool::freeChain;
    freeChain(s, p->marketData);
    s->pool->free(s->pool, p->output.text);
    if (RiskCorrelation* c = p->correlation; c != nullptr) {
        s->pool->free(s->pool, c->name.text);
        s->pool->free(s->pool, c->dataSet.text);
        /* a kind-2 correlation names a copula object the session keeps */
        if (c->settings != nullptr) {
            rskcopulaClear(s, c->settings);
            s->pool->free(s->pool, c->settings);
        }
        s->pool->free(s->pool, c);
    }
    for (RiskNameChain* chain : {&p->filters, &p->rftSets, &p->analyses, &p->reports, &p->sequence, &p->projectMethods,
                                 &p->tradeMethods, &p->postVarMethods, &p->postPriceMethods, &p->computedMethods,
                                 &p->preQueryMethods, &p->rollupMethods, &p->inputMethods, &p->cptyInputMethods})
        freeChain(s, chain->head);
    freeChain(s, p->models);
    freeChain(s, p->buckets);
    s->pool->free(s->pool, p->options);
    s->pool->free(s->pool, p);
    return 0;
}

/*
** Set one attribute of a project or add one item to its lists. Names
** longer than their field (32 characters, models 75, currency 3) are
** refused with 1, as are unknown codes; 2 without memory; an ordered item
** the list already holds gives RSK_PRJ_DUPLICATE and is left out.
*/
int32_t rskprja(RiskSession* s, RiskProject* p, int32_t code, const NameValue* name, const char* lib, int32_t) {
    if (s == nullptr || p == nullptr) return 1;
    if (RiskNameChain* c = orderedList(p, code)) return append(s, c, name, true);
    switch (code) {
    case RSK_PRJ_TRANSACTION_FILE: return setName(&p->transactionFile, p->transactionFileBuf, name);
    case RSK_PRJ_FILTER: return append(s, &p->filters, name, false);
    case RSK_PRJ_INPUT_DATA: return appendInput(s, p, name);
    case RSK_PRJ_RFT_SET: return append(s, &p->rftSets, name, false);
    case RSK_PRJ_CROSS_CLASS: return setName(&p->crossClass, p->crossClassBuf, name);
    case RSK_PRJ_CURRENCY: {
        const int64_t n = fits(name, 3);
        if (n < 0) return 1;
        std::memset(p->currency, ' ', 3);
        if (n > 0) std::memcpy(p->currency, name->text, static_cast<size_t>(n));
        else p->currency[0] = 0;
        return 0;
    }
    case RSK_PRJ_MODEL: return appendModel(s, p, name);
    case RSK_PRJ_REPORT: return append(s, &p->reports, name, false);
    case RSK_PRJ_OUTPUT:
        if (fits(name, 64) < 0) return 1;
        return rskvarstr(s, &p->output, name->text, name->length);
    case RSK_PRJ_STATISTICS: return setName(&p->statistics, p->statisticsBuf, name);
    case RSK_PRJ_OUT_LIBREF: setLibrary(p->outLibref, lib); return 0;
    case RSK_PRJ_BUCKET_NAME: return setName(&p->bucketName, p->bucketNameBuf, name);
    case RSK_PRJ_OUTPATH_LIBREF: setLibrary(p->outPathLibref, lib); return 0;
    case RSK_PRJ_OPTIONS_LIBREF: setLibrary(p->optionsLibref, lib); return 0;
    case RSK_PRJ_OPTIONS_TABLE: return setName(&p->optionsTable, p->optionsTableBuf, name);
    default: return 1;
    }
}

int32_t rskvarstr(RiskSession* s, NameValue* rec, const char* text, int64_t len) {
    if (s == nullptr || rec == nullptr || len < 0 || (text == nullptr && len > 0)) return 1;
    char* copy = static_cast<char*>(zalloc(s, static_cast<uint64_t>(len > 0 ? len : 1)));
    if (copy == nullptr) return 2;
    if (len > 0) std::memcpy(copy, text, static_cast<size_t>(len));
    if (rec->text != nullptr) s->pool->free(s->pool, rec->text);
    *rec = NameValue{len, len, copy};
    return 0;
}

int32_t rskaggrcfg(RiskSession* s, RiskCorrelation* c, const NameValue* dataSet) {
    if (s == nullptr || c == nullptr || dataSet == nullptr || dataSet->length <= 0 || dataSet->text == nullptr) return 1;
    if (c->dataSet.text != dataSet->text) {
        const int32_t rc = rskvarstr(s, &c->dataSet, dataSet->text, dataSet->length);
        if (rc != 0) return rc;
    }
    c->aggregated = 1;
    return 0;
}

}  // extern "C"
