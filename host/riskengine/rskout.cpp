/*
** The host risk engine's outputs (the record of a run with its tables and
** cubes), batch reports and aggregations. Callers: the environment store's
** loaders and the procedures that define these objects.
*/
#include <cstring>

#include "qov/risk.h"
#include "rskpool.h"

namespace {

using rskpool::freeChain;
using rskpool::freshPayload;
using rskpool::setText;
using rskpool::zalloc;

void freeCubes(RiskSession* s, RiskOutputCube* c) {
    while (c != nullptr) {
        RiskOutputCube* next = c->next;
        for (NameValue& f : c->fields)
            if (f.text != nullptr) s->pool->free(s->pool, f.text);
        s->pool->free(s->pool, c);
        c = next;
    }
}

}  // namespace

extern "C" {

int32_t rskoutd(RiskSession* s, void** payload, const NameValue*, const NameValue*, const NameValue*,
                const NameValue* subdir, const char* outDirLibref, int32_t, RiskObjectHeader*, int32_t, int32_t) {
    if (s == nullptr || payload == nullptr) return 1;
    if (auto* old = static_cast<RiskOutput*>(*payload)) {
        freeChain(s, old->tables);
        freeCubes(s, old->cubes);
    }
    auto* out = freshPayload<RiskOutput>(s, payload);
    if (out == nullptr) return 2;
    out->sequenceSubdir = NameValue{64, 0, out->sequenceSubdirBuf};
    out->outputPath = NameValue{1024, 0, out->outputPathBuf};
    out->outputDirPath = NameValue{1024, 0, out->outputDirPathBuf};
    out->project = NameValue{RSK_NAME_MAX, 0, out->projectBuf};
    out->sequence = NameValue{RSK_NAME_MAX, 0, out->sequenceBuf};
    out->run = NameValue{RSK_NAME_MAX, 0, out->runBuf};
    std::memset(out->outLibref, ' ', 8);
    std::memset(out->sequenceLibref, ' ', 8);
    if (outDirLibref != nullptr) std::memcpy(out->outDirLibref, outDirLibref, 8);
    else std::memset(out->outDirLibref, ' ', 8);
    return setText(&out->projectSubdir, out->projectSubdirBuf, 64, subdir);
}

int32_t rskoutad(RiskSession* s, RiskOutput* out, const NameValue* name, const NameValue* description) {
    if (s == nullptr || out == nullptr) return 1;
    auto* t = static_cast<RiskOutputTable*>(zalloc(s, sizeof(RiskOutputTable)));
    if (t == nullptr) return 2;
    if (setText(&t->name, t->nameBuf, RSK_NAME_MAX, name) != 0 ||
        setText(&t->description, t->descriptionBuf, 256, description) != 0) {
        s->pool->free(s->pool, t);
        return 1;
    }
    if (out->tablesTail != nullptr) out->tablesTail->next = t;
    else out->tables = t;
    out->tablesTail = t;
    ++out->tableCount;
    return 0;
}

int32_t rskoutac(RiskSession* s, RiskOutput* out, const NameValue* const* fields) {
    if (s == nullptr || out == nullptr || fields == nullptr) return 1;
    auto* c = static_cast<RiskOutputCube*>(zalloc(s, sizeof(RiskOutputCube)));
    if (c == nullptr) return 2;
    for (int32_t i = 0; i < RSK_CUBE_FIELDS; ++i) {
        const NameValue* f = fields[i];
        const int32_t rc = f != nullptr && f->length > 0 ? rskvarstr(s, &c->fields[i], f->text, f->length) : 0;
        if (rc != 0) {
            freeCubes(s, c);
            return rc;
        }
    }
    if (out->cubesTail != nullptr) out->cubesTail->next = c;
    else out->cubes = c;
    out->cubesTail = c;
    ++out->cubeCount;
    return 0;
}

int32_t rskoutdr(RiskSession* s, EnvironmentRecord*, RiskOutput* out, NameValue* path) {
    if (s == nullptr || out == nullptr || path == nullptr || path->text == nullptr) return 1;
    const NameValue& sub = out->sequence.length > 0 ? out->sequenceSubdir : out->projectSubdir;
    const int64_t n = sub.length + 1 + out->run.length;
    if (n > path->capacity) return 1;
    std::memcpy(path->text, sub.text, static_cast<size_t>(sub.length));
    path->text[sub.length] = '/';
    std::memcpy(path->text + sub.length + 1, out->run.text, static_cast<size_t>(out->run.length));
    path->length = n;
    return 0;
}

int32_t rskrepd(RiskSession* s, void** payload, const NameValue*, const NameValue*, const NameValue*,
                const NameValue* file, const NameValue* type, RiskObjectHeader*) {
    if (s == nullptr || payload == nullptr) return 1;
    auto* r = freshPayload<RiskReport>(s, payload);
    if (r == nullptr) return 2;
    if (setText(&r->file, r->fileBuf, 1024, file) != 0) return 1;
    return setText(&r->typeName, r->typeBuf, RSK_NAME_MAX, type);
}

int32_t rskagmd(RiskSession* s, QOVPool*, QOVPool*, void** payload, const NameValue*, const NameValue*,
                const NameValue*, const NameValue* input, const NameValue* resultMember, const NameValue* resultLibref,
                int32_t checkParent, RiskObjectHeader*) {
    if (s == nullptr || payload == nullptr || input == nullptr || input->length <= 0) return 1;
    auto* a = freshPayload<RiskAggregation>(s, payload);
    if (a == nullptr) return 2;
    a->checkParent = checkParent != 0 ? 1 : 0;
    if (setText(&a->input, a->inputBuf, RSK_TABLE_TEXT_MAX, input) != 0 ||
        setText(&a->result, a->resultBuf, RSK_TABLE_TEXT_MAX, resultMember) != 0 ||
        setText(&a->resultLibref, a->resultLibrefBuf, 8, resultLibref) != 0)
        return 1;
    return 0;
}

}  // extern "C"
