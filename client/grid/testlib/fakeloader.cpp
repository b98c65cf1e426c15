/*
** A loader instance of the grid client's tests and benchmarks: it answers
** the loader's slots 57, 59, 61, 87, 142, 148, 149, 178, 181 and 182 from a spec (see
** twvloadertest.h). The one file beside the loader's tests that includes
** the loader's own records.
*/
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "client/grid/twvloadertest.h"
#include "methods/qovrskrec.h"
#include "methods/sefraneslots.h"
#include "qovext.h"

namespace {

struct FakeLoader {
    void* words[SEFRANE_INSTANCE_WORDS] = {};
    std::deque<RfVarSpec> envVars;
    std::deque<InstVar> instVars;
    std::deque<InstType> types;
    std::deque<DefaultValue> defaults;
    std::deque<std::string> texts;
    std::deque<Portfolio> portfolios;
    std::deque<ArraySpec> arrays;
    std::deque<PortSource> sources;
    std::deque<RenamePair> renames;
    MethodSpec cptyMethod{};
    bool hasCptyMethods = false;
    Portfolio defaultPortfolio{};
    bool hasDefault = false;
};

std::unique_ptr<FakeLoader> gLoader;

bool same(const char* a, const char* b, int32_t n) {
    if (static_cast<int32_t>(std::strlen(a)) != n) return false;
    for (int32_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

RfVarSpec* findVar(void**, const char* name, int32_t n) {
    for (RfVarSpec& v : gLoader->envVars) {
        if (same(v.name, name, n)) return &v;
    }
    return nullptr;
}

InstVar* instVarForName(void**, const char* name, int32_t n) {
    for (InstVar& v : gLoader->instVars) {
        if (same(v.name, name, n)) return &v;
    }
    return nullptr;
}

int32_t instList(void**, InstType** out) {
    *out = gLoader->types.empty() ? nullptr : &gLoader->types.front();
    return 0;
}

int32_t instVars(void**, InstVar** out) {
    *out = gLoader->instVars.empty() ? nullptr : &gLoader->instVars.front();
    return 0;
}

int32_t portfolioSpecs(void**, Portfolio** out) {
    *out = gLoader->portfolios.empty() ? nullptr : &gLoader->portfolios.front();
    return 0;
}

/* The loader's rule: character kind 0 at its length, a numeric array kind 2 of 8 x (n + 1), else kind 1. */
int32_t nameInfo(void**, QOVPool* pool, NameInfo** out, int32_t* count, const NameInfoDesc* list) {
    int32_t n = 0;
    for (const NameInfoDesc* d = list; d != nullptr; d = d->next) ++n;
    *count = n;
    *out = n > 0 ? static_cast<NameInfo*>(pool->alloc(pool, sizeof(NameInfo) * n, QOV_ALLOC_ZERO)) : nullptr;
    if (n > 0 && *out == nullptr) return -1;
    int32_t i = 0;
    for (const NameInfoDesc* d = list; d != nullptr; d = d->next, ++i) {
        NameInfo& r = (*out)[i];
        const size_t len = d->nameLen >= 0 ? static_cast<size_t>(d->nameLen) : std::strlen(d->name);
        std::memcpy(r.name, d->name, len > 32 ? 32 : len);
        r.kind = d->character != 0 ? 0 : (d->size > 0 ? 2 : 1);
        r.attr[0] = d->character != 0 ? d->size : (d->size > 0 ? 8 * (d->size + 1) : 8);
    }
    return 0;
}

int32_t varList(void**, RfVarSpec** out) {
    *out = gLoader->envVars.empty() ? nullptr : &gLoader->envVars.front();
    return 0;
}

ArraySpec* findArray(void**, const char* name, int32_t n) {
    for (ArraySpec& a : gLoader->arrays) {
        if (same(a.name, name, n)) return &a;
    }
    return nullptr;
}

int32_t cptyMethods(void**, MethodSpec** out) {
    *out = gLoader->hasCptyMethods ? &gLoader->cptyMethod : nullptr;
    return 0;
}

Portfolio* portfolioDefault(void**) { return gLoader->hasDefault ? &gLoader->defaultPortfolio : nullptr; }

}  // namespace

void* fakeLoaderInstance(const FakeLoaderSpec& spec) {
    gLoader = std::make_unique<FakeLoader>();
    FakeLoader& l = *gLoader;
    for (const auto& [name, kind] : spec.envVars) {
        RfVarSpec& v = l.envVars.emplace_back();
        std::memset(&v, 0, sizeof v);
        std::strncpy(v.name, name.c_str(), 32);
        v.typeCode = kind;
    }
    for (const FakeLoaderRoleVar& r : spec.roleVars) {
        RfVarSpec& v = l.envVars.emplace_back();
        std::memset(&v, 0, sizeof v);
        std::strncpy(v.name, r.name.c_str(), 32);
        v.typeCode = r.typeCode;
        v.roleCode = r.roleCode;
        v.valueType = r.dataType;
    }
    RfVarSpec* prevEnv = nullptr;
    for (RfVarSpec& v : l.envVars) {
        if (prevEnv != nullptr) prevEnv->next = &v;
        prevEnv = &v;
    }
    for (const auto& [name, count] : spec.arrays) {
        ArraySpec& a = l.arrays.emplace_back();
        std::memset(&a, 0, sizeof a);
        std::strncpy(a.name, name.c_str(), 35);
        a.elementCount = count;
    }
    l.hasCptyMethods = spec.cptyMethods;
    auto addSource = [&l](const FakeLoaderCptySource& c) -> PortSource& {
        PortSource& src = l.sources.emplace_back();
        std::memset(&src, 0, sizeof src);
        std::strncpy(src.libraryName, c.libref.c_str(), 8);
        std::strncpy(src.memberName, c.member.c_str(), 32);
        std::strncpy(src.typeName, c.typeText.c_str(), 37);
        for (const auto& [from, to] : c.renames) {
            RenamePair& r = l.renames.emplace_back();
            r.sourceName = l.texts.emplace_back(from).data();
            r.newName = l.texts.emplace_back(to).data();
            r.sourceLen = static_cast<int32_t>(from.size());
            r.newLen = static_cast<int32_t>(to.size());
            r.next = src.renames;
            src.renames = &r;
        }
        return src;
    };
    PortSource* prevMit = nullptr;
    for (const FakeLoaderCptySource& c : spec.mitSources) {
        PortSource& src = addSource(c);
        if (prevMit != nullptr) prevMit->next = &src;
        else l.defaultPortfolio.mitHead = &src;
        prevMit = &src;
        ++l.defaultPortfolio.mitCount;
        l.defaultPortfolio.mitTail = &src;
        l.hasDefault = true;
    }
    PortSource* prevSource = nullptr;
    for (const FakeLoaderCptySource& c : spec.cptySources) {
        PortSource& src = l.sources.emplace_back();
        std::memset(&src, 0, sizeof src);
        std::strncpy(src.libraryName, c.libref.c_str(), 8);
        std::strncpy(src.memberName, c.member.c_str(), 32);
        std::strncpy(src.typeName, c.typeText.c_str(), 37);
        for (const auto& [from, to] : c.renames) {
            RenamePair& r = l.renames.emplace_back();
            r.sourceName = l.texts.emplace_back(from).data();
            r.newName = l.texts.emplace_back(to).data();
            r.sourceLen = static_cast<int32_t>(from.size());
            r.newLen = static_cast<int32_t>(to.size());
            r.next = src.renames;
            src.renames = &r;
        }
        if (prevSource != nullptr) prevSource->next = &src;
        else l.defaultPortfolio.cptyHead = &src;
        prevSource = &src;
        ++l.defaultPortfolio.cptyCount;
        l.defaultPortfolio.cptyTail = &src;
        l.hasDefault = true;
    }
    for (const FakeLoaderInstVar& s : spec.instVars) {
        InstVar& v = l.instVars.emplace_back();
        std::memset(&v, 0, sizeof v);
        std::strncpy(v.name, s.name.c_str(), 32);
        v.typeCode = s.kind;
        v.length = s.length;
    }
    InstType* prev = nullptr;
    for (const FakeLoaderType& s : spec.types) {
        InstType& t = l.types.emplace_back();
        std::memset(&t, 0, sizeof t);
        std::strncpy(t.name, s.name.c_str(), 32);
        t.quadFlag = s.quad;
        t.negatedFlag = s.omitted;
        /* the loader holds the defaults newest first */
        for (const FakeLoaderVar& d : s.vars) {
            DefaultValue& v = l.defaults.emplace_back();
            std::memset(&v, 0, sizeof v);
            std::strncpy(v.name, d.name.c_str(), 32);
            v.type = d.type;
            v.length = d.length;
            v.numValue = d.number;
            if (d.type == 2) v.charValue = l.texts.emplace_back(d.text).data();
            v.next = t.defaults;
            t.defaults = &v;
        }
        if (prev != nullptr) prev->next = &t;
        prev = &t;
    }
    InstVar* prevVar = nullptr;
    for (InstVar& v : l.instVars) {
        if (prevVar != nullptr) prevVar->next = &v;
        prevVar = &v;
    }
    Portfolio* prevPort = nullptr;
    for (const auto& [name, path] : spec.portfolios) {
        Portfolio& pf = l.portfolios.emplace_back();
        std::memset(&pf, 0, sizeof pf);
        std::strncpy(pf.name, name.c_str(), sizeof pf.name - 1);
        pf.outputPath = l.texts.emplace_back(path).data();
        if (prevPort != nullptr) prevPort->next = &pf;
        prevPort = &pf;
    }
    l.words[148] = reinterpret_cast<void*>(&portfolioSpecs);
    l.words[59] = reinterpret_cast<void*>(&varList);
    l.words[SEFRANE_FIND_ARRAY] = reinterpret_cast<void*>(&findArray);
    l.words[142] = reinterpret_cast<void*>(&cptyMethods);
    l.words[SEFRANE_GET_PORTFOLIO_DEFAULT] = reinterpret_cast<void*>(&portfolioDefault);
    l.words[178] = reinterpret_cast<void*>(&instVars);
    l.words[182] = reinterpret_cast<void*>(&nameInfo);
    l.words[SEFRANE_FIND_VAR] = reinterpret_cast<void*>(&findVar);
    l.words[87] = reinterpret_cast<void*>(&instList);
    l.words[SEFRANE_GET_INST_VAR_FOR_NAME] = reinterpret_cast<void*>(&instVarForName);
    return l.words;
}

