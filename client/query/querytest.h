/*
** Fixture of the client query tests: the front end's fixture with a table
** of class variables (the first ones cross-class), QUERY statements parsed
** by the procedure grammar, and the records of the query chain shown as
** the grouped names and the restricted values they select.
*/
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/query/twvquery.h"
#include "testlib/frontfixture.h"

class QueryTest : public FrontTest {
protected:
    struct Var {
        const char* name;
        bool numeric;
        int32_t length;           /* character variables */
    };
    std::vector<NameInfo> keys;

    void SetUp() override {
        FrontTest::SetUp();
        state->taskKind = TWV_TASK_QUERY;
        state->options.runType = TWV_TASK_QUERY;
        TwvQuerySessionInit(&state->querySession);
    }
    void TearDown() override {
        QOVLangService* ls = k.h->languageService;
        if (state->querySession.locale != nullptr) ls->localeDestroy(ls, state->querySession.locale);
        state->querySession.locale = nullptr;
        FrontTest::TearDown();
    }
    /* The class-variable table; the first cross of them (all by default) are the cross-class variables. */
    void classVars(const std::vector<Var>& vars, int32_t cross = -1) {
        keys.assign(vars.size(), NameInfo{});
        for (size_t i = 0; i < vars.size(); ++i) {
            std::memcpy(keys[i].name, vars[i].name, std::min(std::strlen(vars[i].name), sizeof keys[i].name));
            keys[i].kind = vars[i].numeric ? 1 : 0;
            keys[i].attr[0] = vars[i].numeric ? 8 : vars[i].length;
        }
        state->classVars.keyNameInfo = keys.data();
        state->classVars.keyCount = static_cast<int32_t>(keys.size());
        state->classVars.crossCount = cross < 0 ? static_cast<int32_t>(keys.size()) : cross;
        state->crossClassDefined = 1;
    }
    /* The node of "QUERY <text>;" in a run of kind task. */
    QovpStmtNode* query(const std::string& text, const std::string& task = "QUERY") {
        return parse("TASK=" + task + "; QUERY " + text + ";")[1];
    }
    /* Parse text as one QUERY statement into the chain; the step's code. */
    int32_t chainOf(const std::string& text, const std::string& task = "QUERY") {
        QovpStmtNode* node = query(text, task);
        return step([&] { TwvParseQueryStmt(state.get(), node); });
    }
    std::vector<CrossClass*> chain() const {
        std::vector<CrossClass*> out;
        for (auto* r = static_cast<CrossClass*>(state->queryChainHead); r != nullptr; r = r->next) out.push_back(r);
        return out;
    }
    /* A record as "{A,B}" for its grouped variables, with "A=v" for restricted ones. */
    std::string shown(const CrossClass* r) const {
        std::string s = "{";
        for (size_t i = 0; i < keys.size(); ++i) {
            if (r->keyFlags[i] == TWV_SEL_ABSENT) continue;
            if (s.size() > 1) s += ",";
            s += keys[i].name;
            if (r->keyFlags[i] == TWV_SEL_VALUE) s += "=" + std::string(r->keyCopies[i] != nullptr ? r->keyCopies[i] : "");
        }
        return s + "}";
    }
    std::vector<std::string> shownChain() const {
        std::vector<std::string> out;
        for (const CrossClass* r : chain()) out.push_back(shown(r));
        return out;
    }
    std::vector<int32_t> positions() const {
        std::vector<int32_t> out;
        for (const CrossClass* r : chain()) out.push_back(r->chainPos);
        return out;
    }
    static int32_t word(CrossClass* r, int32_t k) { return twvCq(r, k); }
    void clearChain() { state->queryChainHead = state->queryChainTail = nullptr; }
};
