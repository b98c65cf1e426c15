/*
** Test helpers of the method compiler tests: a kernel, the "dorvex"
** extension loaded by name, one compiler object, and shortcuts to compile
** a text and read values of slot 0.
*/
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qov/dorvex.h"
#include "testkit.h"

namespace dvxt {

struct Fixture {
    qovt::Kernel   k;
    ExtensionRec*  ext = nullptr;
    const DvxApi*  api = nullptr;
    DvxCompiler*   c = nullptr;
    DvxExec*       e0 = nullptr;

    /* backEnd: 0 the interpreter, 1 native code, -1 as the environment's setting says */
    explicit Fixture(int32_t slots = 1, int32_t backEnd = -1) {
        if (backEnd >= 0) qovh_set_text(k.h, "OSENV.DORVEX_JIT", backEnd == 0 ? "0" : "1");
        ext = k.h->qovExtensionLoad(k.h, L"dorvex", 6, nullptr, nullptr);
        if (ext == nullptr) return;
        api = reinterpret_cast<DorvexExt*>(ext)->api;
        DvxCreateParams p{};
        p.slotCount = slots;
        p.executorFlag = 1;
        c = api->create(ext, &p, nullptr);
        if (c == nullptr) return;
        api->setupLibrary(c);
        api->setupSlots(c);
        e0 = api->slotHandle(c, 0);
    }
    ~Fixture() {
        if (c) api->destroy(c);
        if (ext) k.h->qovExtensionRelease(k.h, ext);
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    /* push, parse, allocate, generate: the first failing status */
    QovStatus compile(const std::string& text) {
        QovStatus st = api->pushText(c, text.data(), int64_t(text.size()));
        if (st == QOV_OK) st = api->parse(c);
        if (st == QOV_OK) st = api->allocate(c);
        if (st == QOV_OK) st = api->generate(c, nullptr, 0, 0);
        return st;
    }
    DvxMethod* method(const char* name) { return api->methodByName(c, name, int64_t(std::strlen(name))); }
    QovStatus run(const char* name, int32_t block = DVX_BLOCK_MAIN, DvxExec* e = nullptr) {
        DvxMethod* m = method(name);
        if (m == nullptr) return DVX_S_NOTFOUND;
        return api->run(e ? e : e0, m, block);
    }
    DvxSymbol* sym(const char* name) { return api->findSymbol(c, name, int64_t(std::strlen(name)), nullptr); }
    double num(const char* name, DvxExec* e = nullptr) {
        DvxSymbol* s = sym(name);
        double* p = s ? api->numAddress(s, e ? e : e0) : nullptr;
        return p ? *p : -12345.678;
    }
    /* character value without trailing blanks; "<none>" when absent */
    std::string text(const char* name, DvxExec* e = nullptr) {
        DvxSymbol* s = sym(name);
        DvxText* t = s ? api->charValue(s, e ? e : e0) : nullptr;
        if (t == nullptr) return "<none>";
        std::string v(t->text, size_t(t->length));
        while (!v.empty() && v.back() == ' ') v.pop_back();
        return v;
    }
    std::string lastError() {
        int32_t line = 0, col = 0;
        char buf[512] = {0};
        if (api->lastError(c, &line, &col, buf, sizeof buf) != QOV_OK) return "";
        return std::to_string(line) + ":" + std::to_string(col) + " " + buf;
    }
};

/*
** The back end the tests expect to run untraced blocks: 1 native code, 0 the
** interpreter, which CTest selects for the second run of these tests with
** DORVEX_JIT=0 in the environment (seeding the setting "OSENV.DORVEX_JIT").
*/
inline int32_t expectedBackEnd() {
    const char* v = std::getenv("DORVEX_JIT");
    return v != nullptr && std::strcmp(v, "0") == 0 ? 0 : 1;
}

/* The last line of a journal as narrow text ("" when it has none). */
inline std::string lastLine(QOVJournal* j) {
    int64_t n = j->lineCount(j);
    if (n == 0) return "";
    int32_t level;
    const QOVChar* t;
    int64_t len;
    j->lineAt(j, n - 1, &level, &t, &len);
    std::string out;
    for (int64_t i = 0; i < len; ++i) out += char(t[i]);
    return out;
}

/* Bit pattern of a double. */
inline uint64_t bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

}  // namespace dvxt
