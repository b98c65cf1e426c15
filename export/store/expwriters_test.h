/*
** Test fixture of the project-store writers: a risk session, a project
** store created (never written to its file) and written through a wrapper
** of the host's item store that counts what is still open and fails the
** write or the open chosen; the bytes and members read back from the open
** store. Builders of variables and projects for the fixtures.
*/
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "environment/risktest.h"
#include "expwriters.h"
#include "hostsession.h"
#include "riskstore.h"

namespace expt {

/* The wrapper's counters and faults (one per test: the item store's entries are plain functions). */
struct Wrap {
    QoveitemExt  real;           /* the host's record */
    int32_t      openItems = 0;  /* items open now */
    int32_t      openGroups = 0; /* groups open now */
    int32_t      closes = 0;     /* items closed */
    int32_t      writes = 0;     /* writes seen */
    int32_t      failWriteAt = 0;/* the write numbered so (from 1) fails */
    std::wstring failOpen;       /* an item or group of this name cannot be opened */
};
inline Wrap* gWrap = nullptr;

struct ItemShim {
    QoveitemItem  pub;           /* what the writer sees; must stay first */
    QoveitemItem* real;
};

inline int32_t shimWrite(QoveitemItem* it, const void* b, int32_t n, int32_t* st) {
    if (++gWrap->writes == gWrap->failWriteAt) {
        *st = QOVEITEM_S_NOMEM;
        return QOVEITEM_S_NOMEM;
    }
    QoveitemItem* r = reinterpret_cast<ItemShim*>(it)->real;
    return r->write(r, b, n, st);
}
inline int32_t shimClose(QoveitemItem* it) {
    auto* sh = reinterpret_cast<ItemShim*>(it);
    --gWrap->openItems;
    ++gWrap->closes;
    const int32_t rc = sh->real->close(sh->real);
    delete sh;
    return rc;
}
inline QoveitemItem* shimOpenItem(QoveitemExt* x, QoveitemStore* s, const QOVChar* n, int32_t l, int32_t m,
                                  int32_t* st) {
    if (gWrap->failOpen == std::wstring(n, static_cast<size_t>(l))) {
        *st = QOVEITEM_S_OPENFILE;
        return nullptr;
    }
    QoveitemItem* r = gWrap->real.openItem(&gWrap->real, s, n, l, m, st);
    (void)x;
    if (r == nullptr) return nullptr;
    auto* sh = new ItemShim{*r, r};
    sh->pub.write = shimWrite;
    sh->pub.close = shimClose;
    ++gWrap->openItems;
    return &sh->pub;
}
inline QoveitemStore* shimOpenStore(QoveitemExt*, QoveitemStore* p, const QOVChar* n, int32_t l, int32_t m,
                                    int32_t* st) {
    if (p != nullptr && gWrap->failOpen == std::wstring(n, static_cast<size_t>(l))) {
        *st = QOVEITEM_S_OPENFILE;
        return nullptr;
    }
    QoveitemStore* g = gWrap->real.openStore(&gWrap->real, p, n, l, m, st);
    if (g != nullptr && p != nullptr) ++gWrap->openGroups;
    return g;
}
inline int32_t shimCloseStore(QoveitemExt*, QoveitemStore* g) {
    --gWrap->openGroups;
    return gWrap->real.closeStore(&gWrap->real, g);
}

class StoreTest : public RiskSessionTest {
protected:
    QoveitemExt* host = nullptr;     /* the host's item store */
    QoveitemExt  x{};                /* the wrapper the writers get */
    Wrap         wrap;
    QoveitemStore* root = nullptr;   /* the store being written */
    std::string  path;

    void SetUp() override {
        RiskSessionTest::SetUp();
        host = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
        ASSERT_NE(host, nullptr);
        wrap.real = *host;
        gWrap = &wrap;
        x = *host;
        x.openItem = shimOpenItem;
        x.openStore = shimOpenStore;
        x.closeStore = shimCloseStore;
        path = dir("stores") + "/_tavrel_proj.qoveitem";
        const std::wstring w(path.begin(), path.end());
        int32_t st = 0;
        root = host->openStore(host, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_CREATE, &st);
        ASSERT_NE(root, nullptr);
        qovt::clearHostRecords();
    }
    void TearDown() override {
        if (root != nullptr) host->discardStore(host, root);
        gWrap = nullptr;
        host->unload(host);
        RiskSessionTest::TearDown();
    }
    /* Give up the store being written and create it anew; false when it cannot. */
    bool newStore() {
        if (root != nullptr) host->discardStore(host, root);
        const std::wstring w(path.begin(), path.end());
        int32_t st = 0;
        root = host->openStore(host, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_CREATE, &st);
        wrap.openItems = wrap.openGroups = wrap.closes = 0;
        return root != nullptr;
    }
    /*
    ** The bytes of the item at the path of names (groups first), read from
    ** the store still open for writing (never written to its file), or
    ** "<none>".
    */
    std::string item(const std::vector<std::wstring>& names) {
        std::vector<QoveitemStore*> groups;
        QoveitemStore* at = root;
        int32_t st = 0;
        for (size_t i = 0; at != nullptr && i + 1 < names.size(); ++i) {
            at = host->openStore(host, at, names[i].c_str(), static_cast<int32_t>(names[i].size()), QOVEITEM_READ, &st);
            if (at != nullptr) groups.push_back(at);
        }
        std::string out = "<none>";
        QoveitemItem* it = at == nullptr ? nullptr
                                         : host->openItem(host, at, names.back().c_str(),
                                                          static_cast<int32_t>(names.back().size()), QOVEITEM_READ, &st);
        if (it != nullptr) {
            out.assign(static_cast<size_t>(it->size), '\0');
            if (!out.empty()) it->read(it, out.data(), static_cast<int32_t>(out.size()), nullptr, &st);
            it->close(it);
        }
        while (!groups.empty()) {
            host->closeStore(host, groups.back());
            groups.pop_back();
        }
        return out;
    }
    /* The names of the members of the group at path (empty: the root), in creation order. */
    std::vector<std::wstring> members(const std::vector<std::wstring>& groupPath = {}) {
        std::vector<std::wstring> out;
        std::vector<QoveitemStore*> groups;
        QoveitemStore* at = root;
        int32_t st = 0;
        for (const std::wstring& g : groupPath) {
            if (at == nullptr) break;
            at = host->openStore(host, at, g.c_str(), static_cast<int32_t>(g.size()), QOVEITEM_READ, &st);
            if (at != nullptr) groups.push_back(at);
        }
        QOVChar buf[QOVEITEM_NAME_MAX];
        std::wstring prev;
        int32_t len = 0, type = 0;
        while (at != nullptr &&
               host->nextMember(host, at, prev.c_str(), static_cast<int32_t>(prev.size()), buf, &len, &type) == 0) {
            prev.assign(buf, static_cast<size_t>(len));
            out.push_back(prev);
        }
        while (!groups.empty()) {
            host->closeStore(host, groups.back());
            groups.pop_back();
        }
        return out;
    }
    /*
    ** For each write number of at, in a new store: run() fails (answers 1)
    ** with exactly the messages msgs, one item closed and nothing left open.
    */
    template <typename F>
    void expectWriteFailures(F run, std::initializer_list<int32_t> at, const std::vector<int32_t>& msgs) {
        for (int32_t n : at) {
            ASSERT_TRUE(newStore());
            qovt::clearHostRecords();
            wrap.writes = 0;
            wrap.failWriteAt = n;
            EXPECT_EQ(run(), 1) << n;
            EXPECT_EQ(messages(), msgs) << n;
            EXPECT_EQ(wrap.closes, 1) << n;
            EXPECT_EQ(wrap.openItems, 0) << n;
        }
        wrap.failWriteAt = 0;
    }
    std::vector<int32_t> messages() { return qovt::hostMessageNumbers(EXP_MSG_GROUP); }

    /* A name value of the session's pool holding text. */
    NameValue name(const std::string& text) {
        char* b = static_cast<char*>(rs->pool->alloc(rs->pool, text.size() + 1, QOV_ALLOC_ZERO));
        std::memcpy(b, text.data(), text.size());
        return NameValue{static_cast<int64_t>(text.size()), static_cast<int64_t>(text.size()), b};
    }
    /* A chain of name nodes from the session's pool. */
    RiskNameChain names(const std::vector<std::string>& list) {
        RiskNameChain c{};
        for (const std::string& n : list) {
            auto* node = static_cast<RiskNameNode*>(rs->pool->alloc(rs->pool, sizeof(RiskNameNode), QOV_ALLOC_ZERO));
            std::memcpy(node->buf, n.data(), n.size());
            node->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(n.size()), node->buf};
            if (c.tail != nullptr) c.tail->next = node;
            else c.head = node;
            c.tail = node;
            ++c.count;
        }
        return c;
    }
    /* Append an input data set of that name to the project. */
    void input(RiskProject* p, const std::string& n) {
        auto* r = static_cast<RiskDataSetRef*>(rs->pool->alloc(rs->pool, sizeof(RiskDataSetRef), QOV_ALLOC_ZERO));
        std::memcpy(r->nameBuf, n.data(), n.size());
        r->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(n.size()), r->nameBuf};
        if (p->marketDataTail != nullptr) p->marketDataTail->next = r;
        else p->marketData = r;
        p->marketDataTail = r;
        ++p->marketDataCount;
    }
    /*
    ** A complete object of type of size bytes from the session's pool (its
    ** header first), named usn, registered and appended to list.
    */
    RiskObjectHeader* listed(size_t size, int32_t type, const std::string& usn, RiskObjectList* list) {
        auto* o = static_cast<RiskObjectHeader*>(rs->pool->alloc(rs->pool, size, QOV_ALLOC_ZERO));
        rsk_object_names(o);
        std::string upper = usn;
        for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        rskname(rs, &o->usn, usn.data(), static_cast<int64_t>(usn.size()));
        rskname(rs, &o->name, upper.data(), static_cast<int64_t>(upper.size()));
        o->type = type;
        o->loadState = RSK_LOAD_COMPLETE;
        if (list->tail != nullptr) list->tail->next = o;
        else list->head = o;
        list->tail = o;
        ++list->count;
        EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, type, 0), &o->name, o), 0);
        return o;
    }
    /* A variable of the session's list, registered, with kind, data type and format text. */
    RiskVariable* variable(const std::string& usn, int32_t kind, int32_t dataType = 1, const std::string& format = "") {
        auto* v = reinterpret_cast<RiskVariable*>(listed(sizeof(RiskVariable), 12, usn, &rs->variables));
        v->kind = kind;
        v->dataType = dataType;
        if (!format.empty()) rskvar_get_format(rs, format.data(), static_cast<int64_t>(format.size()), v);
        return v;
    }
    /* A registered, complete object of type with its payload. */
    RiskObjectHeader* registered(int32_t type, const std::string& usn, void* payload) {
        RiskObjectHeader* o = kit->object(type, usn);
        o->payload = payload;
        o->loadState = RSK_LOAD_COMPLETE;
        EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, type, 0), &o->name, o), 0);
        return o;
    }
    /* A project of the session's pool, registered under usn. */
    RiskProject* project(const std::string& usn, RiskObjectHeader** object = nullptr) {
        auto* p = static_cast<RiskProject*>(rs->pool->alloc(rs->pool, sizeof(RiskProject), QOV_ALLOC_ZERO));
        RiskObjectHeader* o = registered(30, usn, p);
        if (object != nullptr) *object = o;
        return p;
    }
};

/* Bytes of a test writer. */
inline std::string bytes(const qovt::ItemWriter& w) { return std::string(w.bytes.begin(), w.bytes.end()); }

}  // namespace expt
