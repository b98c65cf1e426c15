/*
** Tests of the variable lists: replacement and duplicates with and without
** name indexes, the lookup modes, dropping, the role arrays, the threaded
** trees under many inserts and removals, and the blob round trip with its
** size checks and the refusal of a foreign process's blob.
*/
#include "zqovvar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qovext.h"
#include "testkit.h"

namespace {

// A fresh instance serves each test, so the kernel, the name texts and the global handle do not
// carry over from one test to the next.
class ZqovVarTest : public ::testing::Test {
protected:
    qovt::Kernel k;
    // A vector would move its strings when it grows, and short ones that hold their characters
    // inside the object would leave the name pointers of earlier templates dangling.
    std::deque<std::wstring> names;    /* keeps template texts alive (stable addresses) */
    void SetUp() override { Exported_QOVHandle = k.h; }
    // Runs before the members are destroyed, so the global handle is cleared while the kernel it
    // points into still exists.
    void TearDown() override { Exported_QOVHandle = nullptr; }

    // Returns a template whose remaining fields are zero or null. Its name points into names, not
    // into the argument, so the template may be copied but must not outlive the fixture.
    ZqovVar var(const wchar_t* name, int32_t number, int32_t role, int32_t kind = 1, int32_t ordinal = 0) {
        names.emplace_back(name);
        ZqovVar v{};
        v.name = names.back().c_str();
        v.nameLen = static_cast<int64_t>(names.back().size());
        v.number = number;
        v.role = role;
        v.kind = kind;
        v.ordinal = ordinal;
        return v;
    }
    // Goes by nameLen, not by a terminator. A failed lookup becomes a text that compares unequal
    // instead of a null dereference.
    static std::wstring nameOf(const ZqovVar* v) {
        return v == nullptr ? L"<null>" : std::wstring(v->name, static_cast<size_t>(v->nameLen));
    }
    static std::vector<std::wstring> order(const ZqovVarList* l) {
        std::vector<std::wstring> out;
        for (const ZqovVar* v = l->first; v != nullptr; v = v->next) out.push_back(nameOf(v));
        return out;
    }
};

/* Both kinds of list: 0 without indexes (a given pool), 1 with indexes (an owned pool). */
class ZqovVarKinds : public ZqovVarTest, public ::testing::WithParamInterface<int> {
protected:
    // Stays null for the indexed list, which owns its pool; TearDown then has no pool to destroy.
    QOVPool* pool = nullptr;
    ZqovVarList* l = nullptr;
    void SetUp() override {
        ZqovVarTest::SetUp();
        if (GetParam() == 0) {
            QOVPoolParams p{};
            pool = k.h->qovPoolCreate(k.h, &p, L"given", nullptr);
            ASSERT_EQ(zqovvarl(pool, &l), 0);
            ASSERT_EQ(l->priv->nameTree, nullptr);
            ASSERT_EQ(l->ownsPool, 0);
        } else {
            ASSERT_EQ(zqovvarl(nullptr, &l), 0);
            ASSERT_NE(l->priv->nameTree, nullptr);
            ASSERT_EQ(l->ownsPool, 1);
        }
    }
    // The list goes first because it was made from the given pool. DestroyList must also null the
    // caller's pointer.
    void TearDown() override {
        EXPECT_EQ(l->DestroyList(&l, 1), 0);
        EXPECT_EQ(l, nullptr);
        if (pool != nullptr) pool->destroy(pool);
        ZqovVarTest::TearDown();
    }
};

TEST_P(ZqovVarKinds, SameNameNumberAndRoleReplacesUnlessDuplicatesAllowed) {
    ZqovVar a = var(L"PRICE", 1, 0, 1, 5);
    ZqovVar b = var(L"PRICE", 1, 0, 1, 3);
    ASSERT_NE(l->AddVar(l, &a), nullptr);
    ZqovVar* nb = l->AddVar(l, &b);
    ASSERT_NE(nb, nullptr);
    EXPECT_EQ(l->nVars, 1);
    EXPECT_EQ(l->first, nb);
    // b has ordinal 3 and the replaced a had 5, so the largest ordinal must be worked out anew,
    // not just kept as a maximum seen so far.
    EXPECT_EQ(l->largest, nb);
    EXPECT_EQ(l->FindVar(l, &a, 2), nb);

    l->flags = ZQOVV_DUPLICATES;
    ZqovVar c = var(L"PRICE", 1, 0, 1, 9);
    ZqovVar* nc = l->AddVar(l, &c);
    EXPECT_EQ(l->nVars, 2);
    // Without indexes the older record, earlier in the list, is found. With them the newer one
    // must win, which a plain zqovval_comparator_adder would not give: on an equal key it returns
    // the node already there and links nothing.
    EXPECT_EQ(l->FindVar(l, &a, 2), GetParam() == 1 ? nc : nb);   /* indexes find the newer */
    EXPECT_EQ(l->largest, nc);
    EXPECT_EQ(l->AddVar(l, nullptr), nullptr);
}

TEST_P(ZqovVarKinds, FindModes) {
    ZqovVar a = var(L"AB", 7, 3);
    ZqovVar b = var(L"A", 8, 1);
    ZqovVar c = var(L"ABC", 7, 5);
    for (ZqovVar* v : {&a, &b, &c}) ASSERT_NE(l->AddVar(l, v), nullptr);
    ZqovVar q = var(L"AB", 7, 9);   /* a role that no record has */
    ZqovVar* m1 = l->FindVar(l, &q, 1);
    // Name and number agree with AB and only role 9 does not. The plain list therefore fails in
    // mode 1, while the indexed one still answers.
    if (GetParam() == 1) EXPECT_EQ(nameOf(m1), L"AB");   /* the role is not consulted */
    else EXPECT_EQ(m1, nullptr);
    EXPECT_EQ(nameOf(l->FindVar(l, &q, 0)), L"AB");
    EXPECT_EQ(l->FindVar(l, &q, 2), nullptr);
    q.role = 3;
    EXPECT_EQ(nameOf(l->FindVar(l, &q, 2)), L"AB");
    ZqovVar byNumber = var(L"zzz", 7, 5);
    // Number 7 belongs to both AB and ABC; role 5 picks ABC, and the name zzz plays no part in
    // mode 3.
    EXPECT_EQ(nameOf(l->FindVar(l, &byNumber, 3)), L"ABC");
    ZqovVar n8 = var(L"", 8, 0);
    // A has role 1 and the query role 0, so in mode 4 number 8 is enough.
    EXPECT_EQ(nameOf(l->FindVar(l, &n8, 4)), L"A");
    EXPECT_EQ(l->FindVar(l, &n8, 5), nullptr);
    ZqovVar prefix = var(L"A", 7, 3);     /* a prefix of AB is another name */
    // Number and role match AB, so the length must decide: compareNames finds the one common
    // character equal and then returns -1, because 1 is less than 2.
    EXPECT_EQ(l->FindVar(l, &prefix, 2), nullptr);
}

TEST_P(ZqovVarKinds, DropAndLargestOrdinal) {
    ZqovVar a = var(L"A", 1, 0, 1, 4);
    ZqovVar b = var(L"B", 2, 0, 1, 9);
    ZqovVar c = var(L"C", 3, 0, 1, 4);
    for (ZqovVar* v : {&a, &b, &c}) ASSERT_NE(l->AddVar(l, v), nullptr);
    EXPECT_EQ(nameOf(l->largest), L"B");
    // B holds the largest ordinal, 9. Dropping it leaves A and C tied at 4, and the list has to
    // search for its new largest.
    l->DropVar(l, &b);
    EXPECT_EQ(l->nVars, 2);
    EXPECT_EQ(nameOf(l->largest), L"A");   /* the first of equals */
    EXPECT_EQ(l->FindVar(l, &b, 0), nullptr);
    ZqovVar other = var(L"A", 1, 1);        /* another role: nothing dropped */
    l->DropVar(l, &other);
    EXPECT_EQ(order(l), (std::vector<std::wstring>{L"A", L"C"}));
    ASSERT_NE(l->AddVar(l, &b), nullptr);   /* a dropped key can come back */
    EXPECT_EQ(nameOf(l->FindVar(l, &b, 2)), L"B");
}

TEST_P(ZqovVarKinds, FinalizeBuildsTheRoleArrays) {
    struct Row {
        const wchar_t* name;
        int32_t role, kind;
    };
    const Row rows[] = {{L"X1", 0, 1}, {L"X2", 0, 0}, {L"Y1", 1, 1}, {L"Y2", 1, 0}, {L"Y3", 1, 1},
                          {L"W", 2, 0},  {L"F", 6, 0},  {L"G", 11, 0}, {L"H", 12, 0}, {L"Z", 0, 7}};
    int32_t n = 0;
    for (const Row& s : rows) {
        ZqovVar v = var(s.name, ++n, s.role, s.kind);
        ASSERT_NE(l->AddVar(l, &v), nullptr);
    }
    ASSERT_EQ(l->FinalizeTheList(l), 0);
    // X1, X2 and Z all have role 0, but Z's kind 7 keeps it out of the count.
    EXPECT_EQ(l->nRole0, 2);
    EXPECT_EQ(l->nRole1, 3);
    EXPECT_EQ(l->nKind1, 3);
    // X2 and Y2. W, F, G and H are of kind 0 too, but the kind counts take in roles 0 and 1 alone.
    EXPECT_EQ(l->nKind0, 2);
    EXPECT_EQ(l->nRole1Kind1, 2);
    EXPECT_EQ(l->nRole2, 1);
    EXPECT_EQ(nameOf(l->role2), L"W");
    EXPECT_EQ(l->nRole6, 1);
    EXPECT_EQ(l->nRole11, 1);
    EXPECT_EQ(nameOf(l->arrRole11[0]), L"G");
    EXPECT_EQ(l->arrRole7, nullptr);
    EXPECT_EQ(nameOf(l->arrRole1Kind1[0]), L"Y1");
    EXPECT_EQ(nameOf(l->arrRole1Kind1[1]), L"Y3");
    EXPECT_EQ(nameOf(l->arrKind0[0]), L"X2");
    EXPECT_EQ(nameOf(l->arrKind0[1]), L"Y2");
    EXPECT_EQ(nameOf(l->arrRole0[1]), L"X2");
    // Finalizing again succeeds but rebuilds nothing: the array keeps its address and its three
    // entries, although Y4 has role 1 and was added in between.
    ZqovVar** before = l->arrRole1;
    ZqovVar late = var(L"Y4", 99, 1, 1);
    ASSERT_NE(l->AddVar(l, &late), nullptr);
    ASSERT_EQ(l->FinalizeTheList(l), 0);
    EXPECT_EQ(l->arrRole1, before);
    EXPECT_EQ(l->nRole1, 3);
}

TEST_P(ZqovVarKinds, SecondSingleRoleRefusesFinalizing) {
    ZqovVar a = var(L"A", 1, 2);
    ZqovVar b = var(L"B", 2, 2);
    ASSERT_NE(l->AddVar(l, &a), nullptr);
    ASSERT_NE(l->AddVar(l, &b), nullptr);
    // role2 is a single pointer, so two variables of role 2 cannot both be represented. The
    // refusal must leave the list marked as not finalized.
    EXPECT_EQ(l->FinalizeTheList(l), -1);
    EXPECT_EQ(l->finalized, 0);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, ZqovVarKinds, ::testing::Values(0, 1));

/* Walks a tree by its threads and checks order, threads and AVL balance. */
int checkSubtree(const ZqovVarNode* n, const ZqovVarNode* lo, const ZqovVarNode* hi, int* count) {
    // lo and hi are the in-order neighbours just outside this subtree, null at the ends of the
    // tree. h receives the measured heights of the left and right sides.
    int h[2];
    for (int d = 0; d < 2; ++d) {
        uintptr_t link = n->link[d];
        auto* c = reinterpret_cast<const ZqovVarNode*>(link & ~QOVEAVL_TAGS);
        if (link & QOVEAVL_THREAD) {
            EXPECT_EQ(c, d == 0 ? lo : hi) << "thread";
            h[d] = 0;
        } else {
            // Going left, n becomes the upper neighbour; going right, the lower one. The right
            // thread of the last node in n's left subtree must thus lead back to n.
            h[d] = checkSubtree(c, d == 0 ? lo : n, d == 0 ? n : hi, count);
        }
    }
    // Right bit minus left bit gives -1, 0 or 1. Comparing it with the measured heights catches
    // stale bits and also a difference of 2, which the bits cannot express.
    const int b = static_cast<int>(n->link[1] & 1) - static_cast<int>(n->link[0] & 1);
    EXPECT_EQ(b, h[1] - h[0]) << "balance";
    ++*count;
    return 1 + std::max(h[0], h[1]);
}

TEST_F(ZqovVarTest, TreesStayBalancedAndThreadedThroughChurn) {
    ZqovVarList* l = nullptr;
    ASSERT_EQ(zqovvarl(nullptr, &l), 0);
    std::mt19937 rng(7);
    std::vector<int> live;
    std::vector<ZqovVar> tmpl;
    // The 3000 names share 97 numbers, about 31 names each: V5, V102 and V199 all get number 5.
    // The number tree must therefore fall back on the name to keep them apart.
    for (int i = 0; i < 3000; ++i) tmpl.push_back(var((L"V" + std::to_wstring(i)).c_str(), i % 97, 0));
    for (int round = 0; round < 6000; ++round) {
        // Each draw toggles one key, adding it if absent and dropping it if present, so inserts
        // and removals mix. The fixed seed makes a failure repeatable.
        int i = static_cast<int>(rng() % 3000);
        auto it = std::find(live.begin(), live.end(), i);
        if (it == live.end()) {
            ASSERT_NE(l->AddVar(l, &tmpl[i]), nullptr);
            live.push_back(i);
        } else {
            l->DropVar(l, &tmpl[i]);
            live.erase(it);
        }
        if (round % 1000 == 999) {
            for (QoveavlTree* t : {l->priv->nameTree, l->priv->numberTree}) {
                int count = 0;
                if (t->root != nullptr) {
                    int height = checkSubtree(static_cast<ZqovVarNode*>(t->root), nullptr, nullptr, &count);
                    // The height of an AVL tree stays below about 1.44 * log2(n + 2). With 1000
                    // nodes the limit here is 14.45, so 14 levels pass and 15 fail.
                    EXPECT_LE(height, 1.45 * std::log2(count + 2));
                }
                // Both trees must hold exactly the live keys; a drop that reached just one of them
                // shows up here.
                EXPECT_EQ(count, static_cast<int>(live.size()));
            }
        }
    }
    EXPECT_EQ(l->nVars, static_cast<int32_t>(live.size()));
    for (int i : live) EXPECT_EQ(nameOf(l->FindVar(l, &tmpl[i], 2)), nameOf(&tmpl[i]));
    DestroyList(&l, 0);
}

TEST_F(ZqovVarTest, NeighboursAndSafeFormsThroughTheExtension) {
    ZqovVarList* l = nullptr;
    ASSERT_EQ(zqovvarl(nullptr, &l), 0);
    for (const wchar_t* n : {L"B", L"D", L"F", L"DD"}) {
        ZqovVar v = var(n, 1, 0);
        ASSERT_NE(l->AddVar(l, &v), nullptr);
    }
    QoveavlExt* x = l->priv->avl;
    QoveavlTree* t = l->priv->nameTree;
    auto key = [](const wchar_t* name) {
        // With nameFirst 1 and mode 0, compareKeys returns the result of the names at once, so the
        // key's number 0 does not matter although the records have number 1.
        ZqovVarKey k{};
        k.name = name;
        k.nameLen = static_cast<int64_t>(std::wcslen(name));
        k.mode = 0;
        k.nameFirst = 1;
        return k;
    };
    auto nodeName = [](void* n) {
        return n == nullptr ? std::wstring(L"<null>")
                            : std::wstring(static_cast<ZqovVarNode*>(n)->key.name,
                                           static_cast<size_t>(static_cast<ZqovVarNode*>(n)->key.nameLen));
    };
    void* before = nullptr;
    void* after = nullptr;
    ZqovVarKey c = key(L"C");
    // The inserts leave D at the root, B on its left and F on its right with DD below F. The
    // search for C goes left to B and stops at B's right thread, so B is before and the thread's
    // target D is after, though the result is null.
    EXPECT_EQ(x->fuzzy(t, &c, &before, &after), nullptr);
    EXPECT_EQ(nodeName(before), L"B");
    EXPECT_EQ(nodeName(after), L"D");
    ZqovVarKey d = key(L"D");
    // On a hit the neighbours come from the subtrees: the last node of D's left side is B, the
    // first of its right side is DD.
    EXPECT_EQ(nodeName(x->safeFuzzy(t, &d, &before, &after)), L"D");
    EXPECT_EQ(nodeName(before), L"B");
    EXPECT_EQ(nodeName(after), L"DD");   /* the shorter name first */
    ZqovVarKey a = key(L"A");
    EXPECT_EQ(x->fuzzy(t, &a, &before, &after), nullptr);
    // B's left thread is null because nothing sorts before it. The B left in before by the
    // previous call must be gone.
    EXPECT_EQ(before, nullptr);
    EXPECT_EQ(nodeName(after), L"B");
    ZqovVarKey f = key(L"F");
    EXPECT_EQ(nodeName(x->safeFind(t, &f)), L"F");
    // Removal unlinks the node and zeroes its links but does not free it, so its key can still be
    // read and the same node inserted again.
    void* removed = x->safeRemove(t, &f);
    EXPECT_EQ(nodeName(removed), L"F");
    EXPECT_EQ(x->safeFind(t, &f), nullptr);
    EXPECT_EQ(nodeName(x->safeInsert(t, removed)), L"F");
    EXPECT_EQ(nodeName(x->find(t, &f)), L"F");
    DestroyList(&l, 0);
}

TEST_F(ZqovVarTest, BlobRoundTripCutsHostIntegersAndDropsHostPointers) {
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"blobs", nullptr);
    ZqovVarList* l = nullptr;
    ASSERT_EQ(zqovvarl(pool, &l), 0);
    int64_t size = 0;
    void* empty = zqovvCreateBlobFromVarList(l, &size, pool);
    ASSERT_NE(empty, nullptr);
    // An empty list gives the bare header of 44 bytes, the base of the size sum and of the offsets
    // further on.
    EXPECT_EQ(size, 44);

    ZqovVar a = var(L"SPOT", 1, 0, 1, 2);
    names.emplace_back(L"Spot price");
    a.label = names.back().c_str();
    a.labelLen = 10;
    names.emplace_back(L"BEST12.");
    a.format = names.back().c_str();
    a.formatLen = 7;
    const char raw[] = "rawbytes";
    a.raw = raw;
    a.rawLen = 8;
    // The low half is 0xFFFFFFF0 and the high half 5. The blob keeps the low 32 bits as a signed
    // number, so -16 comes back and the 5 is lost.
    a.host64 = (int64_t{5} << 32) | 0xFFFFFFF0;
    a.host72 = 77;
    a.hostPtr104 = &a;
    a.host248 = 248;
    ZqovVar b = var(L"VOL", 2, 1, 0, 1);
    ZqovVar c = var(L"SPOT", 1, 0, 1, 3);   /* the same key again, kept by the rebuild */
    ASSERT_NE(l->AddVar(l, &a), nullptr);
    ASSERT_NE(l->AddVar(l, &b), nullptr);
    // Set before c is added, or c would replace a, which has the same name, number and role.
    l->flags = ZQOVV_DUPLICATES | 4;
    ASSERT_NE(l->AddVar(l, &c), nullptr);
    void* blob = zqovvCreateBlobFromVarList(l, &size, pool);
    ASSERT_NE(blob, nullptr);
    const int64_t w = sizeof(QOVChar);
    // 44 for the header, 80 for each of three variables, 28 characters of text and 8 raw bytes:
    // 404 with four-byte characters, 348 with two-byte ones.
    EXPECT_EQ(size, 44 + 3 * 80 + w * (4 + 10 + 7 + 3 + 4) + 8);

    ZqovVarList* r = zqovvCreateVarListFromBlob(blob);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(order(r), (std::vector<std::wstring>{L"SPOT", L"VOL", L"SPOT"}));
    EXPECT_EQ(r->flags, ZQOVV_DUPLICATES | 4);
    // l itself was not finalized, so the rebuild does this on its own; the two SPOT entries make
    // up role 0.
    EXPECT_EQ(r->finalized, 1);
    EXPECT_EQ(r->nRole0, 2);
    const ZqovVar* ra = r->first;
    EXPECT_EQ(ra->host64, static_cast<int64_t>(static_cast<int32_t>(0xFFFFFFF0)));
    EXPECT_EQ(ra->host72, 77);
    EXPECT_EQ(ra->hostPtr104, nullptr);
    EXPECT_EQ(ra->host248, 248);
    EXPECT_EQ(std::wstring(ra->label, 10), L"Spot price");
    EXPECT_EQ(std::wstring(ra->format, 7), L"BEST12.");
    EXPECT_EQ(std::string(static_cast<const char*>(ra->raw), 8), "rawbytes");
    EXPECT_EQ(nameOf(r->FindVar(r, &a, 2)), L"SPOT");
    DestroyList(&r, 0);

    /* A blob object over the blob sees its size from the header. */
    ZqovBlobObject* o = zqovvCreateBlobObject(nullptr, blob);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->size, size);
    ZqovVarList* r2 = o->MakeVarListFromBlob(o);
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r2->nVars, 3);
    DestroyList(&r2, 0);
    EXPECT_EQ(o->DestroyBlob(&o), 0);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(zqovvCreateBlobObject(l, blob), nullptr);     /* exactly one of the two */
    DestroyList(&l, 1);
    pool->destroy(pool);
}

TEST_F(ZqovVarTest, DamagedOrForeignBlobsAreRefused) {
    ZqovVarList* l = nullptr;
    ASSERT_EQ(zqovvarl(nullptr, &l), 0);
    ZqovVar a = var(L"NAME", 1, 0);
    ASSERT_NE(l->AddVar(l, &a), nullptr);
    int64_t size = 0;
    auto* blob = static_cast<unsigned char*>(zqovvCreateBlobFromVarList(l, &size, l->pool));
    ASSERT_NE(blob, nullptr);
    // Every damaged blob starts as a copy of these bytes, so a refusal comes from the one field
    // changed in it.
    std::vector<unsigned char> good(blob, blob + size);

    struct Case {
        const char* what;
        int64_t at;
        int32_t value;
    };
    const Case cases[] = {
        {"name length past the end", 44 + 24, 1000000},
        {"negative raw length", 44 + 52, -1},
        {"more variables than fit", 32, 2},
        {"character width", 36, 3},
        {"total size below the header", 24, 20},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bad = good;
        std::memcpy(bad.data() + c.at, &c.value, 4);
        // The total size is eight bytes wide, unlike the other patched fields, so the whole field
        // is written again.
        if (c.at == 24) {
            int64_t total = c.value;
            std::memcpy(bad.data() + 24, &total, 8);
        }
        EXPECT_EQ(zqovvCreateVarListFromBlob(bad.data()), nullptr) << c.what;
    }
    /* A total size that claims less than the variables need. */
    std::vector<unsigned char> shortTotal = good;
    // Count and lengths stay true here; the blob is refused because their sum exceeds the stated
    // total by one byte.
    int64_t less = size - 1;
    std::memcpy(shortTotal.data() + 24, &less, 8);
    EXPECT_EQ(zqovvCreateVarListFromBlob(shortTotal.data()), nullptr);

    /* Another process's identity: the exchange extension does not vouch for it. */
    std::vector<unsigned char> foreign = good;
    // An exclusive-or with a nonzero value always changes the byte, whatever identity stood there.
    foreign[0] ^= 0x55;
    EXPECT_EQ(zqovvCreateBlobObject(nullptr, foreign.data()), nullptr);
    EXPECT_EQ(zqovvCreateVarListFromBlob(foreign.data()), nullptr);

    // The unchanged copy still yields a list, which shows that the patches caused the refusals and
    // that a blob may be read at another address than the one it was created at.
    ZqovVarList* ok = zqovvCreateVarListFromBlob(good.data());
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->nVars, 1);
    DestroyList(&ok, 0);
    DestroyList(&l, 0);
}

}  // namespace
