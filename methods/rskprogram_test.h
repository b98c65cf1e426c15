/*
** Fixture of the program-building tests: a store with a pricing method P
** that reads DISCOUNT.CURRENCY (map DISCOUNT, EUR to IR_EUR), an array
** 10Y, a lag variable IR1 on 0.25, 0.5 and 1 year and the leg MATURITY;
** an executor of the pricing kind registered, pushed, compiled and linked
** through the loader's slots in the order a grid node builds programs.
*/
#pragma once

#include <functional>

#include "cmpexecfixture_test.h"
#include "rskgetref.h"

namespace rskt {

typedef QovStatus (*RegisterFn)(void**, CmpExecutor*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                const CmpInstallOptions*);
typedef QovStatus (*AliasFn)(void**, CmpExecutor*);
typedef QovStatus (*LinkPrcFn)(void**, CmpExecutor*, DvxExec*, int32_t, int32_t);
typedef void (*PtrsFn)(void**, CmpExecutor*);
typedef QovStatus (*InstInitFn)(void**, CmpExecutor*, int32_t, MethodSpec*, int32_t, int32_t);
typedef QovStatus (*StateInitFn)(void**, SimTimeRecord*, MethodSpec*);

/* The store of the program tests, of an export version. */
inline StoreNode programStore(const std::vector<qovt::RefVarDesc>& refs, int32_t v = 131) {
    StoreNode root = fullStore(v);
    setItem(root, L"REFTYPES", qovt::writeRefTypes({{"RiskFactor", 1, 301}, {"DISCOUNT", 1, 321}, {"CURVE", 2, 321},
                                                    {"PMX", 3, 0}}));
    setItem(root, L"TIMEGRID", qovt::writeTimeGrids({{"G4", {3, 6, 12}, 45}}));
    qovt::VarDesc ir1;
    ir1.name = "IR1";
    ir1.type = 2;
    ir1.lagGrid = "G4";
    ir1.coords = {{"1Y", 1.0}};
    qovt::VarDesc ireur;
    ireur.name = "IR_EUR";
    ireur.type = 2;
    ireur.maturity = 7.5;
    ireur.svol = 0.2;
    qovt::VarDesc plain;
    plain.name = "PLAIN";
    setItem(root, L"RFVARS", qovt::writeVars({ir1, ireur, plain}));
    qovt::ArrayDesc tenY;
    tenY.name = "10Y";
    tenY.elementNames = {"IR_EUR", "NOVAR"};
    tenY.values = {0.01, 0.02};
    qovt::ArrayDesc bare;
    bare.name = "BARE";
    bare.unnamedCount = 3;
    setItem(root, L"ARRAY", qovt::writeArrays({tenY, bare}));
    setItem(root, L"REFMAPS", qovt::writeRefMaps({{"DISCOUNT", "EUR", "", "IR_EUR"}, {"DISCOUNT", "USD", "", "3M_RATE"},
                                                  {"DISCOUNT", "3", "", "IR_EUR"}, {"DISCOUNT", "0.1", "", "IR_EUR"},
                                                  {"DISCOUNT", "ARR", "", "10Y"}, {"DISCOUNT", "PLN", "", "PLAIN"},
                                                  {"CURVE", "EUR", "", "10Y"}}));
    qovt::InstTypeDesc swap;
    swap.name = "SWAP";
    swap.pricing = "P";
    setItem(root, L"INSTRUMENTS", qovt::writeInstruments({swap}, v));
    qovt::MethodDesc p = meth("P", 3);
    p.refs = refs;
    p.cf = {{"_CASHFLOW_.MATDATE", "MATURITY", "MATDATE", 1},
            {"_CASHFLOW_.MATAMT", "MATURITY", "MATAMT", 2},
            {"_CASHFLOW_.NUM", "MATURITY", "NUM", 3}};
    addMethods(root, MethodMember::PRICING, {p}, v);
    return root;
}

/* P's source lines as a store keeps them. */
inline const std::vector<std::string> kMethodP = {
    "method P kind=pricing;", "  v = DISCOUNT.CURRENCY;", "  _cashflow_.NUM = _cashflow_.NUM + 1;", "endmethod;"};

/* The program of the tests: what P computes, with the variables a position record would bind. */
inline const char* kProgram =
    "ir_eur = .; plain = .; x = 0;"
    "method P kind=pricing; v = DISCOUNT.CURRENCY; _cashflow_.NUM = _cashflow_.NUM + 1; endmethod;";

class ProgramBuild : public Executor {
protected:
    MethodSpec* p = nullptr;
    int32_t slots = 4;
    bool declareIdentifier = true;                /* the program reads CptyId */
    int32_t kind = 4;                             /* the executor kind (pricing) */
    bool registerOnly = false;                    /* build stops after registration */
    int32_t pvSwitch = 0;                         /* linking takes the post-valuation references too */
    std::function<bool()> declare;                /* more declarations before registration */
    std::function<void(StoreNode&)> storeEdit;   /* changes to the store before the import */
    std::function<void()> beforeRegistration;    /* changes to the loaded records before slot 10 */

    void SetUp() override {
        p = nullptr;
        Executor::SetUp();
    }

    /*
    ** Imports the store (once per test), makes the executor and runs
    ** registration, aliasing, compilation and linking. With a version the program comes from the store's
    ** members through the pricing loader, else the text is pushed as it is.
    */
    QovStatus build(const std::vector<qovt::RefVarDesc>& refs, const std::string& text = kProgram,
                    int32_t flags = 1, int32_t version = 0) {
        StoreNode root = programStore(refs, version != 0 ? version : 131);
        if (version != 0) {
            root.item(L"METHOD_P", qovt::writeMethodSource(k.h, kMethodP, version));
            root.item(L"METHOD_MODEL1", qovt::writeMethodSource(k.h, {"method model1 kind=model;", "endmethod;"}, version));
            root.item(L"METHOD_MOV1", qovt::writeMethodSource(k.h, {"method mov1 kind=model;", "endmethod;"}, version));
        }
        if (storeEdit) storeEdit(root);
        if (p == nullptr) {
            EXPECT_EQ(importImage(root), 0);
            if (beforeRegistration) beforeRegistration();
            p = method(RSKU_GETPRCMETHOD, "P");
        }
        EXPECT_NE(p, nullptr);
        if (p == nullptr) return QOV_S_FAILED;
        p->inUse = 1;
        DvxCreateParams cp{};
        cp.slotCount = slots;
        x = rt<CreateFn>(QRI_CREATECMPEXECUTOR)(runtime(), &cp);
        EXPECT_NE(x, nullptr);
        if (x == nullptr) return QOV_S_FAILED;
        /* The position variables the node binds before registration. */
        for (auto [name, len] : {std::pair<const char*, int32_t>{"InstType", 8}, {"CURRENCY", 8}, {"CptyId", 8},
                                 {"_CPTYID_INST_", 12}, {"_CPTYID_CPTY_", 12}, {"n", 0}, {"ir_eur", 0}, {"v", 0},
                                 {"LONGK", 40}}) {
            if (!declareIdentifier && strcmp(name, "CptyId") == 0) continue;
            DvxSymbol* s = api->declareSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), len > 0 ? 'c' : 'n', 'v');
            if (s == nullptr || (len > 0 && api->setCharLength(s, len) != QOV_OK)) return QOV_S_FAILED;
        }
        if (declare && !declare()) return QOV_S_FAILED;
        CmpInstallOptions o{12, 8};
        if (QovStatus st = slot<RegisterFn>(RSKU_REGISTERMETADATAQOVCMP)(inst, x, 0, 0, 0, flags, kind, &o); st != 0)
            return st;
        if (registerOnly) return 0;
        if (version != 0) {
            std::vector<uint8_t> image = qovt::storeImage(k.h, root);
            typedef int32_t (*LoadFn)(void**, CmpExecutor*, const void*, int32_t, int32_t, int32_t);
            if (int32_t st = slot<LoadFn>(RSKU_LOADPRICINGPROGRAM)(inst, x, image.data(),
                                                                  static_cast<int32_t>(image.size()), 0, 0);
                st != 0)
                return static_cast<QovStatus>(st);
        }
        if (QovStatus st = api->pushText(x->compiler, text.data(), static_cast<int64_t>(text.size())); st != 0)
            return st;
        if (QovStatus st = api->parse(x->compiler); st != 0) return st;
        slot<AliasFn>(RSKU_ALIASSYMBOLS)(inst, x);
        if (QovStatus st = api->allocate(x->compiler); st != 0) return st;
        if (QovStatus st = api->generate(x->compiler, nullptr, 0, 0); st != 0) return st;
        slot<PtrsFn>(RSKU_SETMETHODPTRS)(inst, x);
        for (int32_t i = 0; i < slots; ++i)
            if (QovStatus st = slot<LinkPrcFn>(RSKU_LINKSYMBOLSPRC)(inst, x, exec(i), pvSwitch, 0); st != 0) return st;
        return 0;
    }
    DvxSymbol* sym(const char* name) {
        return api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
    }
    double* num(const char* name, int32_t s) { return api->numAddress(sym(name), exec(s)); }
    void setText(const char* name, int32_t s, const std::string& v) {
        DvxText* t = api->charValue(sym(name), exec(s));
        ASSERT_NE(t, nullptr) << name;
        ASSERT_EQ(api->assignText(t, v.data(), static_cast<int64_t>(v.size())), QOV_OK);
    }
    std::string text(const char* name, int32_t s) {
        DvxText* t = api->charValue(sym(name), exec(s));
        return t != nullptr ? std::string(t->text, static_cast<size_t>(t->length)) : std::string("<none>");
    }
    /* Slot 31 for an instrument of type SWAP with a currency on a slot. */
    QovStatus instrument(int32_t s, const std::string& currency) {
        setText("InstType", s, "SWAP");
        setText("CURRENCY", s, currency);
        return slot<InstInitFn>(RSKU_INSTRUMENTINIT)(inst, x, s, p, 3, 0);
    }
    /* Slot 33 for a state of time t on a slot. */
    QovStatus state(int32_t s, double t, int32_t index = 0) {
        SimTimeRecord r{};
        r.executor = x;
        r.slot = s;
        r.time = t;
        r.horizonCount = 3;
        r.stateIndex = index;
        return slot<StateInitFn>(RSKU_MKTSTATEINIT)(inst, &r, p);
    }
    /* P run for one state on a slot with IR_EUR's value: the reference's value as the method saw it. */
    double priced(int32_t s, double irEur, double time) {
        *num("ir_eur", s) = irEur;
        EXPECT_EQ(state(s, time), 0);
        EXPECT_EQ(run(p, DVX_BLOCK_MAIN, s), QOV_OK);
        return *num("v", s);
    }
    int32_t slotLinesWith(int32_t s, const std::wstring& part) { return static_cast<int32_t>(count(slotLines(s), part)); }
};

}  // namespace rskt
