/*
** The fixture of the project-store driver's tests: a risk session with variables,
** market data and projects made in the session pool, a project store
** created in the step's work directory, and its members read back after
** close (names in creation order, bytes by name).
*/
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "environment/risktest.h"
#include "expstore.h"
#include "expstore_test.h"
#include "hostsession.h"
#include "riskstore.h"

class StoreTest : public ExportContextTest {
protected:
    /* A new store at path as the context's project store. */
    void open() {
        int32_t st = 0;
        const std::wstring w = wide();
        ctx.projectStore = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_CREATE, &st);
        ASSERT_NE(ctx.projectStore, nullptr);
    }
    /* Close the store (written to its file). */
    void close() {
        if (ctx.projectStore != nullptr) x->closeStore(x, ctx.projectStore);
        ctx.projectStore = nullptr;
    }
    /* The members of the closed store (or a group of it) in creation order. */
    std::vector<std::string> members(const wchar_t* group = nullptr) {
        close();
        std::vector<std::string> out;
        int32_t st = 0;
        const std::wstring w = wide();
        QoveitemStore* s = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_READ, &st);
        if (s == nullptr) return {"<no store>"};
        QoveitemStore* g = group != nullptr ? x->openStore(x, s, group, static_cast<int32_t>(wcslen(group)),
                                                          QOVEITEM_READ, &st)
                                            : s;
        QOVChar prev[QOVEITEM_NAME_MAX];
        int32_t prevLen = 0;
        for (int guard = 0; g != nullptr && guard < 1000; ++guard) {
            QOVChar buf[QOVEITEM_NAME_MAX];
            int32_t len = 0, type = 0;
            if (x->nextMember(x, g, prev, prevLen, buf, &len, &type) != 0) break;
            out.emplace_back(buf, buf + len);
            std::memcpy(prev, buf, sizeof(QOVChar) * static_cast<size_t>(len));
            prevLen = len;
        }
        if (g != nullptr && g != s) x->closeStore(x, g);
        x->closeStore(x, s);
        return out;
    }
    /* The bytes of an item of the closed store, or "<none>". */
    std::string item(const wchar_t* name) {
        close();
        int32_t st = 0;
        const std::wstring w = wide();
        QoveitemStore* s = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_READ, &st);
        if (s == nullptr) return "<no store>";
        QoveitemItem* it = x->openItem(x, s, name, static_cast<int32_t>(wcslen(name)), QOVEITEM_READ, &st);
        std::string out = "<none>";
        if (it != nullptr) {
            out.assign(static_cast<size_t>(it->size), '\0');
            if (!out.empty()) it->read(it, out.data(), static_cast<int32_t>(out.size()), nullptr, &st);
            it->close(it);
        }
        x->closeStore(x, s);
        return out;
    }
    static std::string bytes(const qovt::ItemWriter& w) { return std::string(w.bytes.begin(), w.bytes.end()); }
    std::vector<int32_t> numbers() { return qovt::hostMessageNumbers(EXP_MSG_GROUP); }

    /* A session text (pool storage). */
    NameValue text(const std::string& t) {
        char* p = static_cast<char*>(rs->pool->alloc(rs->pool, t.size() + 1, QOV_ALLOC_ZERO));
        std::memcpy(p, t.data(), t.size());
        return NameValue{static_cast<int64_t>(t.size()), static_cast<int64_t>(t.size()), p};
    }
    /* A variable of the session's list (registered as type 12 too). */
    RiskVariable* variable(const std::string& name, int32_t kind = 1, int32_t role = 301) {
        auto* v = static_cast<RiskVariable*>(rs->pool->alloc(rs->pool, sizeof(RiskVariable), QOV_ALLOC_ZERO));
        RiskObjectHeader* o = &v->h;
        rsk_object_names(o);
        std::string upper = name;
        for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        rskname(rs, &o->usn, name.data(), static_cast<int64_t>(name.size()));
        rskname(rs, &o->name, upper.data(), static_cast<int64_t>(upper.size()));
        o->type = 12;
        o->loadState = RSK_LOAD_COMPLETE;
        v->kind = kind;
        v->role = role;
        v->dataType = 1;
        std::memcpy(v->currency, "EUR", 3);
        std::memcpy(v->currencyFrom, "   ", 3);
        if (rs->variables.tail != nullptr) rs->variables.tail->next = o;
        else rs->variables.head = o;
        rs->variables.tail = o;
        ++rs->variables.count;
        EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 12, 0), &o->name, o), 0);
        return v;
    }
    /* A registered object of a type with its payload. */
    RiskObjectHeader* registered(int32_t type, const char* name, void* payload) {
        RiskObjectHeader* o = kit->object(type, name);
        o->payload = payload;
        o->loadState = RSK_LOAD_COMPLETE;
        EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, type, 0), &o->name, o), 0);
        return o;
    }
    /* Market data of a type on a table "lib.member" (session pool). */
    RiskObjectHeader* market(const char* name, int32_t type, const char* table, const char* interval = "",
                             const char* lookup = "") {
        auto* d = static_cast<RiskMarketData*>(rs->pool->alloc(rs->pool, sizeof(RiskMarketData), QOV_ALLOC_ZERO));
        d->type = type;
        d->tableLen = static_cast<int32_t>(std::strlen(table));
        std::memcpy(d->tableBuf, table, static_cast<size_t>(d->tableLen));
        d->table = d->tableBuf;
        d->intervalLen = static_cast<int16_t>(std::strlen(interval));
        std::memcpy(d->interval, interval, static_cast<size_t>(d->intervalLen));
        d->lookupColumn = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(lookup)), d->lookupBuf};
        std::memcpy(d->lookupBuf, lookup, std::strlen(lookup));
        return registered(40, name, d);
    }
    /* A project naming market data. */
    RiskObjectHeader* project(const char* name, std::vector<const char*> mds = {}) {
        auto* p = static_cast<RiskProject*>(rs->pool->alloc(rs->pool, sizeof(RiskProject), QOV_ALLOC_ZERO));
        RiskDataSetRef** link = &p->marketData;
        for (const char* m : mds) {
            auto* r = static_cast<RiskDataSetRef*>(rs->pool->alloc(rs->pool, sizeof(RiskDataSetRef), QOV_ALLOC_ZERO));
            r->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(m)), r->nameBuf};
            std::memcpy(r->nameBuf, m, std::strlen(m));
            *link = r;
            link = &r->next;
            ++p->marketDataCount;
        }
        return registered(30, name, p);
    }
};
