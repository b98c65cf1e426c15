/*
** Fixture of the executor and program loader tests: the loader instance
** with its runtime, the method compiler loaded by name, a grid node
** record naming it, and an executor made and installed through the
** runtime's slots.
*/
#pragma once

#include <cstdio>
#include <thread>

#include "cmpexecnode_test.h"
#include "rskfixture_test.h"

namespace rskt {

typedef CmpExecutor* (*CreateFn)(void**, DvxCreateParams*);
typedef void (*DestroyFn)(CmpExecutor*);
typedef QovStatus (*InstallFn)(CmpExecutor*, int32_t, const CmpInstallOptions*);
typedef RuntimeCtx* (*CtxFn)(CmpExecutor*, int32_t);
typedef QovStatus (*RunFn)(CmpExecutor*, DvxExec*, MethodSpec*, int32_t, MethodSpec*, int32_t);
typedef QovStatus (*TraceFn)(void**, CmpExecutor*);

class Executor : public Loader {
protected:
    ExtensionRec* dvx = nullptr;
    const DvxApi* api = nullptr;
    void* node = nullptr;
    CmpExecutor* x = nullptr;

    void SetUp() override {
        Loader::SetUp();
        dvx = k.h->qovExtensionLoad(k.h, L"dorvex", 6, nullptr, nullptr);
        ASSERT_NE(dvx, nullptr);
        api = reinterpret_cast<DorvexExt*>(dvx)->api;
        node = testNodeCreate(dvx);
        runtime()[QRI_W_NODE] = node;
    }
    void TearDown() override {
        if (x != nullptr) rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
        if (runtime() != nullptr) runtime()[QRI_W_NODE] = nullptr;
        testNodeDestroy(node);
        Loader::TearDown();
        if (dvx != nullptr) k.h->qovExtensionRelease(k.h, dvx);
    }
    template <typename F>
    F rt(int32_t n) {
        return reinterpret_cast<F>(runtime()[n]);
    }
    /* An executor of n slots installed for kind; the install status through st. */
    QovStatus make(int32_t slots, int32_t kind, int32_t maxHorizon = 12) {
        DvxCreateParams p{};
        p.slotCount = slots;
        x = rt<CreateFn>(QRI_CREATECMPEXECUTOR)(runtime(), &p);
        EXPECT_NE(x, nullptr);
        EXPECT_EQ(p.executorFlag, 1);
        if (x == nullptr) return QOV_S_FAILED;
        CmpInstallOptions o{maxHorizon, 8};
        return rt<InstallFn>(QRI_INSTALLFUNCS)(x, kind, &o);
    }
    QovStatus compile(const std::string& text) {
        QovStatus st = api->pushText(x->compiler, text.data(), static_cast<int64_t>(text.size()));
        if (st == QOV_OK) st = api->parse(x->compiler);
        if (st == QOV_OK) st = api->allocate(x->compiler);
        if (st == QOV_OK) st = api->generate(x->compiler, nullptr, 0, 0);
        return st;
    }
    /* compile, then the program statements on every slot. */
    QovStatus compileAndInit(const std::string& text) {
        QovStatus st = compile(text);
        return st == QOV_OK ? api->runInit(x->compiler, nullptr) : st;
    }
    RuntimeCtx* ctx(int32_t slot) { return rt<CtxFn>(123)(x, slot); }
    DvxExec* exec(int32_t slot) { return api->slotHandle(x->compiler, slot); }
    /* A loader method record for a compiled method. */
    MethodSpec spec(const char* name, int32_t kind) {
        MethodSpec m{};
        snprintf(m.name, sizeof m.name, "%s", name);
        m.kind = kind;
        m.compiled = api->methodByName(x->compiler, name, static_cast<int64_t>(strlen(name)));
        return m;
    }
    QovStatus run(MethodSpec* m, int32_t block = DVX_BLOCK_MAIN, int32_t slot = 0, MethodSpec* caller = nullptr,
                  int32_t nested = 0) {
        return rt<RunFn>(QRI_RUNMETHOD)(x, exec(slot), m, block, caller, nested);
    }
    /* Imports a complete store whose variables, arrays, reference types and maps are the given ones. */
    void importEnv(const std::vector<qovt::VarDesc>& vars, const std::vector<qovt::ArrayDesc>& arrays,
                   const std::vector<qovt::RefTypeDesc>& types, const std::vector<qovt::RefMapDesc>& maps) {
        StoreNode root = fullStore(131);
        setItem(root, L"RFVARS", qovt::writeVars(vars));
        setItem(root, L"ARRAY", qovt::writeArrays(arrays));
        setItem(root, L"REFTYPES", qovt::writeRefTypes(types));
        setItem(root, L"REFMAPS", qovt::writeRefMaps(maps));
        ASSERT_EQ(importImage(root), 0);
    }
    /* Writes a numeraire into every slot's FX records, as installation does from the current project. */
    void setNumeraire(const char* ccy) {
        for (int32_t i = 0; i < api->slotCount(x->compiler); ++i) {
            memcpy(ctx(i)->fxSpot.numeraire, ccy, 3);
            memcpy(ctx(i)->fxCurve.numeraire, ccy, 3);
        }
    }
    /* The numeric value of a variable on a slot (-1 without the variable). */
    double num(const char* name, int32_t slot) {
        DvxSymbol* s = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        EXPECT_NE(s, nullptr) << name;
        return s != nullptr ? *api->numAddress(s, exec(slot)) : -1;
    }
    /* Runs the main block of a compiled method on a slot. */
    QovStatus runNamed(const std::string& name, int32_t slot) {
        MethodSpec m = spec(name.c_str(), 3);
        return run(&m, DVX_BLOCK_MAIN, slot);
    }
    /* The lines of a journal (none for null). */
    static std::vector<std::wstring> journalLines(QOVJournal* jn) {
        std::vector<std::wstring> out;
        for (int64_t i = 0; jn != nullptr && i < jn->lineCount(jn); ++i) {
            int32_t level = 0;
            const QOVChar* text = nullptr;
            int64_t len = 0;
            if (jn->lineAt(jn, i, &level, &text, &len) == QOV_OK) out.emplace_back(text, static_cast<size_t>(len));
        }
        return out;
    }
    /* The lines of a slot's journal. */
    std::vector<std::wstring> slotLines(int32_t slot) { return journalLines(api->slotJournal(exec(slot))); }
    /* Compiles a text that must be refused and gives the compile journal's lines of that compilation. */
    std::vector<std::wstring> refusedLines(const std::string& text) {
        size_t before = journalLines(api->compileJournal(x->compiler)).size();
        EXPECT_NE(compile(text), QOV_OK) << text;
        std::vector<std::wstring> all = journalLines(api->compileJournal(x->compiler));
        return std::vector<std::wstring>(all.begin() + static_cast<long>(before), all.end());
    }
    /* Runs a method on a slot (which must succeed) and gives the journal lines of that run. */
    std::vector<std::wstring> runLines(const std::string& name, int32_t slot) {
        size_t before = slotLines(slot).size();
        EXPECT_EQ(runNamed(name, slot), QOV_OK) << name << " on slot " << slot;
        std::vector<std::wstring> all = slotLines(slot);
        return std::vector<std::wstring>(all.begin() + static_cast<long>(before), all.end());
    }
    /*
    ** Runs a method on slots 0 and 1 at once; each slot's journal must then
    ** hold 20 lines with each and one with closing.
    */
    void expectLimitPerSlot(const std::string& method, const std::wstring& each, const std::wstring& closing) {
        std::thread other([&] { EXPECT_EQ(runNamed(method, 1), QOV_OK); });
        EXPECT_EQ(runNamed(method, 0), QOV_OK);
        other.join();
        for (int32_t slot = 0; slot < 2; ++slot) {
            std::vector<std::wstring> lines = slotLines(slot);
            EXPECT_EQ(count(lines, each), 20u) << slot;
            EXPECT_EQ(count(lines, closing), 1u) << slot;
        }
    }
    /* How many lines hold part. */
    static size_t count(const std::vector<std::wstring>& lines, const std::wstring& part) {
        size_t n = 0;
        for (const std::wstring& l : lines) n += l.find(part) != std::wstring::npos;
        return n;
    }
};

}  // namespace rskt
