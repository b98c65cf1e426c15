/*
** Tests of qoveavl: random inserts and removes against std::map with the
** AVL balance and thread invariants checked on the links, neighbours,
** key types, refused creation records, the caller's operation table and
** readers running beside one writer under the tree's lock.
*/
#include "qov/ext/qoveavl.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

/* A node: the two link words, then an int32 key at offset 16. */
struct Node {
    // Some tests insert nodes whose links were never initialised, so insert must write both words
    // before it reads either of them.
    uintptr_t links[2];
    int32_t   key;
    int32_t   payload;
};

/* A node with a double key at offset 16. */
struct DNode {
    uintptr_t links[2];
    double    key;
};

// Clears the tag bits that share the word with the address. A thread with no neighbour comes out
// as nullptr, which checkTree relies on at both ends.
void* ptrOf(uintptr_t l) { return reinterpret_cast<void*>(l & ~QOVEAVL_TAGS); }
// A link with the thread bit set leads to a neighbour in key order, not to a child. Following it
// as a child would make checkSubtree recurse back up the tree.
bool thread(uintptr_t l) { return (l & QOVEAVL_THREAD) != 0; }

/*
** Height of the subtree at n, checking on the way that every balance bit
** matches the heights, no node is out of balance, both balance bits are
** never set, and the keys are ordered. Collects the nodes in order.
*/
int checkSubtree(Node* n, std::vector<Node*>* order) {
    // links[0] is the left side and links[1] the right. Bit 0 of each says that its side is the
    // taller one.
    uintptr_t l = n->links[0], r = n->links[1];
    EXPECT_FALSE((l & 1) && (r & 1)) << "both balance bits at key " << n->key;
    int hl = thread(l) ? 0 : checkSubtree(static_cast<Node*>(ptrOf(l)), order);
    // Pushing between the two recursive calls yields the nodes in order. checkTree then compares
    // that sequence with the map.
    order->push_back(n);
    int hr = thread(r) ? 0 : checkSubtree(static_cast<Node*>(ptrOf(r)), order);
    // Gives -1, 0 or 1. With a left height of 2 and a right height of 1, only the left bit is set,
    // so balance is 0 - 1 = -1, equal to hr - hl.
    int balance = static_cast<int>(r & 1) - static_cast<int>(l & 1);
    EXPECT_EQ(balance, hr - hl) << "balance bits at key " << n->key;
    EXPECT_LE(std::abs(hr - hl), 1) << "out of balance at key " << n->key;
    // A leaf has threads on both sides, so both heights are 0 and it returns 1.
    return 1 + (hl > hr ? hl : hr);
}

/* Checks the tree's shape and threads and that it holds exactly the map's keys. */
void checkTree(QoveavlExt* x, QoveavlTree* t, const std::map<int32_t, Node*>& ref) {
    std::vector<Node*> order;
    if (t->root != nullptr) checkSubtree(static_cast<Node*>(t->root), &order);
    // The sizes must agree before the loop indexes order by map position. ASSERT leaves only this
    // function, so a caller that must stop has to test HasFatalFailure itself.
    ASSERT_EQ(order.size(), ref.size());
    size_t i = 0;
    for (const auto& [k, n] : ref) {
        // The map iterates in ascending key order, so equal pointers at each position prove both
        // the contents and the order of the tree.
        ASSERT_EQ(order[i], n) << "in-order position " << i;
        /* A thread points to the in-order neighbour, or is null at the ends. */
        if (thread(n->links[0])) {
            EXPECT_EQ(ptrOf(n->links[0]), i == 0 ? nullptr : order[i - 1]);
        }
        if (thread(n->links[1])) {
            EXPECT_EQ(ptrOf(n->links[1]), i + 1 == order.size() ? nullptr : order[i + 1]);
        }
        ++i;
    }
    /* The walk by first/next and the backward walk by last/prev agree with the map. */
    std::vector<void*> fwd, back;
    for (void* n = x->first(t); n != nullptr; n = x->next(n)) fwd.push_back(n);
    for (void* n = x->last(t); n != nullptr; n = x->prev(n)) back.push_back(n);
    ASSERT_EQ(fwd.size(), ref.size());
    ASSERT_EQ(back.size(), ref.size());
    for (size_t j = 0; j < fwd.size(); ++j) {
        EXPECT_EQ(fwd[j], order[j]);
        // The backward walk is read from its far end: with five nodes, back[4] pairs with
        // order[0].
        EXPECT_EQ(back[fwd.size() - 1 - j], order[j]);
    }
}

class Avl : public ::testing::Test {
protected:
    qovt::Kernel k;
    QoveavlExt* x = nullptr;
    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        // The loader returns the general extension record. The cast relies on that record being at
        // the start of QoveavlExt.
        x = reinterpret_cast<QoveavlExt*>(k.h->qovExtensionLoad(k.h, L"qoveavl", 0, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so x can still be null
        // here. The kernel k is destroyed after this, so it is alive for the release.
        if (x != nullptr) {
            EXPECT_EQ(x->base.release(&x->base), QOV_OK);
        }
    }
    // Makes a tree for Node. The length counts int32 elements, not bytes, and offset 16 puts the
    // key just after two 8-byte links.
    QoveavlTree* intTree(int32_t length = 1) {
        QoveavlKeyDesc d{length, 16, QOVEAVL_KEY_INT32, 1, nullptr, nullptr};
        return x->create(x, &d, 0, L"TestTree");
    }
};

TEST_F(Avl, RandomInsertsAndRemovesMatchAnOrderedMapAndStayBalanced) {
    QoveavlTree* t = intTree();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->keyOffset, 16);
    EXPECT_EQ(wcscmp(t->name, L"TestTree"), 0);
    // The tree links the caller's own nodes, so their addresses must not change. The vector is
    // sized once and never grows.
    std::vector<Node> pool(3000);
    std::map<int32_t, Node*> ref;
    // A fixed seed repeats the same sequence of operations, so a failure can be reproduced.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int32_t> keyOf(0, 999);
    size_t used = 0;
    for (int step = 0; step < 6000; ++step) {
        int32_t key = keyOf(rng);
        // About two steps in three insert until the 3000 nodes are used up, near step 4500. From
        // then on each step removes, so the tree shrinks under random deletions as well.
        if (rng() % 3 != 0 && used < pool.size()) {
            Node* n = &pool[used++];
            n->key = key;
            void* got = x->insert(t, n);
            auto it = ref.find(key);
            if (it == ref.end()) {
                EXPECT_EQ(got, n);
                ref[key] = n;
            } else {
                // The refused node is not linked, and its pool slot is simply passed over. Later
                // lookups must still return the first node with that key.
                EXPECT_EQ(got, it->second) << "an equal key gives the resident node";
            }
        } else {
            void* got = x->remove(t, &key);
            auto it = ref.find(key);
            if (it == ref.end()) {
                EXPECT_EQ(got, nullptr);
            } else {
                ASSERT_EQ(got, it->second);
                // A removed node comes back with both links cleared, so no stale address or tag
                // remains in it.
                EXPECT_EQ(it->second->links[0], 0u);
                EXPECT_EQ(it->second->links[1], 0u);
                ref.erase(it);
            }
        }
        // The full check visits the whole tree, so it runs at steps 0, 500 and so on up to 5500,
        // and once more after the last step. The single lookup below runs at each step.
        if (step % 500 == 0 || step == 5999) {
            checkTree(x, t, ref);
            if (HasFatalFailure()) return;
        }
        int32_t probe = keyOf(rng);
        auto it = ref.find(probe);
        ASSERT_EQ(x->find(t, &probe), it == ref.end() ? nullptr : it->second);
    }
    /* Remove everything in key order (the deletions that shrink the tree from one side). */
    while (!ref.empty()) {
        // The key is copied because erasing the map entry below would end the life of the
        // original.
        int32_t key = ref.begin()->first;
        ASSERT_EQ(x->remove(t, &key), ref.begin()->second);
        ref.erase(ref.begin());
        // Size 0 is also a multiple of 97, so the emptied tree goes through the check too.
        if (ref.size() % 97 == 0) checkTree(x, t, ref);
    }
    EXPECT_EQ(t->root, nullptr);
    EXPECT_EQ(x->first(t), nullptr);
    EXPECT_EQ(x->destroy(t), QOV_OK);
}

TEST_F(Avl, FuzzyFindGivesTheNeighboursOfPresentAndAbsentKeys) {
    QoveavlTree* t = intTree();
    ASSERT_NE(t, nullptr);
    Node nodes[5];
    const int32_t keys[5] = {10, 20, 30, 40, 50};
    for (int i = 0; i < 5; ++i) {
        nodes[i].key = keys[i];
        ASSERT_EQ(x->insert(t, &nodes[i]), &nodes[i]);
    }
    struct Case {
        int32_t probe;
        // before and after are the strict neighbours, even when the key is found. Probe 35 lies
        // between 30 and 40, so it finds nothing and gives indexes 2 and 3; probe 30 is found and
        // gives 1 and 3.
        int found, before, after;  /* node indexes, -1 for null */
    } cases[] = {
        {30, 2, 1, 3}, {10, 0, -1, 1}, {50, 4, 3, -1}, {5, -1, -1, 0},
        {35, -1, 2, 3}, {55, -1, 4, -1}, {11, -1, 0, 1},
    };
    auto at = [&](int i) -> void* { return i < 0 ? nullptr : &nodes[i]; };
    for (const Case& c : cases) {
        // Its address is neither null nor a node, so an output that fuzzy leaves unwritten cannot
        // pass for a right answer. Both pointers are set back to it before safeFuzzy.
        int sentinel = 0;
        void* before = &sentinel;
        void* after = &sentinel;
        EXPECT_EQ(x->fuzzy(t, &c.probe, &before, &after), at(c.found)) << "probe " << c.probe;
        EXPECT_EQ(before, at(c.before)) << "probe " << c.probe;
        EXPECT_EQ(after, at(c.after)) << "probe " << c.probe;
        before = after = &sentinel;
        EXPECT_EQ(x->safeFuzzy(t, &c.probe, &before, &after), at(c.found)) << "probe " << c.probe;
        EXPECT_EQ(before, at(c.before));
    }
    // Emptying drops the nodes but keeps the header usable: the find below runs on the same tree.
    // The nodes are on this function's stack and stay the test's own.
    EXPECT_EQ(x->empty(t), QOV_OK);
    int32_t probe = 30;
    EXPECT_EQ(x->find(t, &probe), nullptr);
    EXPECT_EQ(x->destroy(t), QOV_OK);
}

TEST_F(Avl, KeyTypesOrderBytesDoublesWithMissingValuesAndInt32Vectors) {
    /* Doubles: missing values (NaN patterns) first, each its own key; -0 equals 0. */
    QoveavlKeyDesc dd{1, 16, QOVEAVL_KEY_DOUBLE, 1, nullptr, nullptr};
    QoveavlTree* t = x->create(x, &dd, 0, L"Doubles");
    ASSERT_NE(t, nullptr);
    // Both patterns are NaNs that differ only in their low bits. Comparing with < and == cannot
    // order them, so the tree needs a rule of its own. memcpy puts the exact bits into the
    // doubles.
    uint64_t missA = 0xFFF0000000000001ull, missB = 0xFFF0000000000002ull;
    double values[5] = {2.5, -1.0, 0.0, 0, 0};
    memcpy(&values[3], &missA, 8);
    memcpy(&values[4], &missB, 8);
    DNode dn[5];
    for (int i = 0; i < 5; ++i) {
        dn[i].key = values[i];
        ASSERT_EQ(x->insert(t, &dn[i]), &dn[i]) << i;
    }
    std::vector<void*> order;
    for (void* n = x->first(t); n != nullptr; n = x->next(n)) order.push_back(n);
    // By value this is missA, missB, -1.0, 0.0, 2.5.
    std::vector<void*> want = {&dn[3], &dn[4], &dn[1], &dn[2], &dn[0]};
    EXPECT_EQ(order, want);
    double negZero = -0.0;
    // -0.0 and 0.0 differ in their sign bit, so a comparison of raw bytes would miss this node.
    EXPECT_EQ(x->find(t, &negZero), &dn[2]);
    double other;
    uint64_t missC = 0xFFF0000000000003ull;
    memcpy(&other, &missC, 8);
    EXPECT_EQ(x->find(t, &other), nullptr) << "another missing value is another key";
    EXPECT_EQ(x->destroy(t), QOV_OK);

    /* Int32 vectors (types 9 and 3) compare element by element as signed numbers; bytes compare unsigned. */
    for (int32_t type : {QOVEAVL_KEY_INT32, QOVEAVL_KEY_INTS}) {
        // Length 2 means two int32 elements, 8 bytes of key.
        QoveavlKeyDesc vd{2, 16, type, 1, nullptr, nullptr};
        QoveavlTree* v = x->create(x, &vd, 0, L"Pairs");
        ASSERT_NE(v, nullptr) << type;
        struct VNode {
            uintptr_t links[2];
            int32_t key[2];
        } vn[4] = {{{0, 0}, {1, 5}}, {{0, 0}, {1, -2}}, {{0, 0}, {0, 9}}, {{0, 0}, {-1, 0}}};
        for (auto& n : vn) ASSERT_EQ(x->insert(v, &n), &n);
        std::vector<void*> got;
        for (void* n = x->first(v); n != nullptr; n = x->next(n)) got.push_back(n);
        // The expected order is (-1, 0), (0, 9), (1, -2), (1, 5). Unsigned comparison would put -1
        // last and -2 after 5.
        EXPECT_EQ(got, (std::vector<void*>{&vn[3], &vn[2], &vn[1], &vn[0]})) << "type " << type;
        const int32_t probe[2] = {1, -2};
        EXPECT_EQ(x->find(v, probe), &vn[1]) << type;
        EXPECT_EQ(x->destroy(v), QOV_OK);
    }

    // Length 3 keeps the terminating NUL of key[4] out of the comparison.
    QoveavlKeyDesc bd{3, 16, QOVEAVL_KEY_BYTES, 1, nullptr, nullptr};
    QoveavlTree* b = x->create(x, &bd, 0, nullptr);
    ASSERT_NE(b, nullptr);
    struct BNode {
        uintptr_t links[2];
        char key[4];
    } bn[2] = {{{0, 0}, "ab\xe9"}, {{0, 0}, "abc"}};
    for (auto& n : bn) ASSERT_EQ(x->insert(b, &n), &n);
    // The first two bytes are equal, so the third decides: 0xE9 is 233 and 'c' is 99. As a signed
    // char 0xE9 would be -23 and sort first.
    EXPECT_EQ(x->first(b), &bn[1]) << "0xE9 sorts after 'c'";
    EXPECT_EQ(x->find(b, "abc"), &bn[1]);
    EXPECT_EQ(x->destroy(b), QOV_OK);
}

TEST_F(Avl, BadCreationRecordsAndDeadTreesAreRefused) {
    struct Case {
        // Each record breaks one rule. In the last one the key starts at byte 8, where the second
        // link word lies, so writing links would overwrite the key.
        QoveavlKeyDesc d;
        const char* why;
    } cases[] = {
        {{1, 16, QOVEAVL_KEY_CUSTOM, 1, nullptr, nullptr}, "custom key without a table"},
        {{1, 16, 7, 1, nullptr, nullptr}, "unknown key type"},
        {{0, 16, QOVEAVL_KEY_BYTES, 1, nullptr, nullptr}, "empty key"},
        {{4, 8, QOVEAVL_KEY_BYTES, 1, nullptr, nullptr}, "key over the link words"},
    };
    for (const Case& c : cases) EXPECT_EQ(x->create(x, &c.d, 0, nullptr), nullptr) << c.why;
    EXPECT_EQ(x->create(x, nullptr, 0, nullptr), nullptr);
    QoveavlTree* t = intTree();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(x->insert(t, nullptr), nullptr);
    EXPECT_EQ(x->destroy(t), QOV_OK);
    // An all-zero header stands for a tree that create never returned. destroy must report it and
    // not free it, since it is on the stack.
    QoveavlTree fake{};
    Node n{};
    EXPECT_EQ(x->insert(&fake, &n), nullptr) << "a header the extension did not make";
    EXPECT_EQ(x->destroy(&fake), QOV_S_BADARG);
}

/* A caller's table: counts its calls and delegates to a tree of the extension's own. */
struct Recorder {
    // The callbacks are plain functions without a context argument, so they reach the extension,
    // the inner tree and the counters through statics. The indexes of calls follow the order of
    // the ops table.
    static inline QoveavlExt* ext = nullptr;
    static inline QoveavlTree* inner = nullptr;
    static inline int calls[8] = {};
};
// The header passed in is the caller's tree, so its keyOffset is the one from the descriptor. The
// node itself is linked into the inner tree.
void* rAdd(QoveavlTree* t, void* n) { ++Recorder::calls[0]; EXPECT_EQ(t->keyOffset, 16); return Recorder::ext->insert(Recorder::inner, n); }
void* rFind(QoveavlTree*, const void* k) { ++Recorder::calls[1]; return Recorder::ext->find(Recorder::inner, k); }
void* rFuzz(QoveavlTree*, const void* k, void** b, void** a) { ++Recorder::calls[2]; return Recorder::ext->fuzzy(Recorder::inner, k, b, a); }
void* rKill(QoveavlTree*, const void* k) { ++Recorder::calls[3]; return Recorder::ext->remove(Recorder::inner, k); }
// The safe entries must receive a header that has a lock. They call the plain operations of the
// inner tree, which is enough here because this test runs on one thread.
void* rSAdd(QoveavlTree* t, void* n) { ++Recorder::calls[4]; EXPECT_NE(t->lock, nullptr); return Recorder::ext->insert(Recorder::inner, n); }
void* rSFind(QoveavlTree*, const void* k) { ++Recorder::calls[5]; return Recorder::ext->find(Recorder::inner, k); }
void* rSFuzz(QoveavlTree*, const void* k, void** b, void** a) { ++Recorder::calls[6]; return Recorder::ext->fuzzy(Recorder::inner, k, b, a); }
void* rSKill(QoveavlTree*, const void* k) { ++Recorder::calls[7]; return Recorder::ext->remove(Recorder::inner, k); }

TEST_F(Avl, CallerOperationTableReceivesEveryOperationWithTheHeader) {
    // Static storage keeps the table alive as long as the tree, which holds its address and not a
    // copy, as the check of t->ops shows.
    static const QoveavlOps ops = {rAdd, rFind, rFuzz, rKill, rSAdd, rSFind, rSFuzz, rSKill};
    Recorder::ext = x;
    Recorder::inner = intTree();
    ASSERT_NE(Recorder::inner, nullptr);
    QoveavlKeyDesc d{32, 16, QOVEAVL_KEY_CUSTOM, 0, &ops, nullptr};
    QoveavlTree* t = x->create(x, &d, 0, L"ScencfPosLookup");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ops, &ops);
    Node a{}, b{};
    a.key = 1;
    b.key = 2;
    int32_t one = 1, two = 2;
    EXPECT_EQ(x->insert(t, &a), &a);
    EXPECT_EQ(x->safeInsert(t, &b), &b);
    EXPECT_EQ(x->find(t, &one), &a);
    EXPECT_EQ(x->safeFind(t, &two), &b);
    void* before = nullptr;
    void* after = nullptr;
    EXPECT_EQ(x->fuzzy(t, &one, &before, &after), &a);
    EXPECT_EQ(after, &b);
    EXPECT_EQ(x->safeFuzzy(t, &two, &before, &after), &b);
    EXPECT_EQ(x->remove(t, &one), &a);
    EXPECT_EQ(x->safeRemove(t, &two), &b);
    // Each operation was called once, so each count must be 1. A plain call routed to its safe
    // counterpart would show as 0 in one slot and 2 in the other.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Recorder::calls[i], 1) << "operation " << i;
    EXPECT_EQ(x->destroy(t), QOV_OK);
    EXPECT_EQ(x->destroy(Recorder::inner), QOV_OK);
}

TEST_F(Avl, ReadersSeeAConsistentTreeWhileOneWriterInsertsAndRemoves) {
    QoveavlTree* t = intTree();
    ASSERT_NE(t, nullptr);
    /* Even keys stay in the tree throughout; the writer churns the odd ones. */
    std::vector<Node> stable(500), churn(500);
    for (int i = 0; i < 500; ++i) {
        stable[i].key = 2 * i;
        ASSERT_EQ(x->safeInsert(t, &stable[i]), &stable[i]);
        churn[i].key = 2 * i + 1;
    }
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        // r is captured by value because the loop changes it. The rest is captured by reference
        // and must outlive the threads, which end at the join below.
        readers.emplace_back([&, r] {
            // Each reader has its own generator, because mt19937 must not be shared between
            // threads without a lock.
            std::mt19937 rng(r);
            while (!stop.load()) {
                int32_t key = 2 * static_cast<int32_t>(rng() % 500);
                if (x->safeFind(t, &key) != &stable[key / 2]) ++misses;
                void* before = nullptr;
                void* after = nullptr;
                int32_t odd = key + 1;
                void* got = x->safeFuzzy(t, &odd, &before, &after);
                // For key 40 the probe is 41: if it is absent, before must be stable[20]. If the
                // writer has it in the tree, before is not judged. The pointers are compared but
                // not followed, as the writer may be changing those nodes.
                if (got == nullptr && before != &stable[key / 2]) ++misses;
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        for (auto& n : churn) ASSERT_EQ(x->safeInsert(t, &n), &n);
        for (auto& n : churn) ASSERT_EQ(x->safeRemove(t, &n.key), &n);
    }
    stop = true;
    // The readers must have ended before misses is judged and before checkTree, which follows the
    // links directly without taking the lock.
    for (auto& th : readers) th.join();
    EXPECT_EQ(misses.load(), 0);
    std::map<int32_t, Node*> ref;
    for (auto& n : stable) ref[n.key] = &n;
    checkTree(x, t, ref);
    EXPECT_EQ(x->destroy(t), QOV_OK);
}

// A visitor for walk: 0 asks for the next node and 1 stops the walk. ctx carries the vector of the
// keys seen.
int32_t countUntilThree(void* node, void* ctx) {
    auto* seen = static_cast<std::vector<int32_t>*>(ctx);
    seen->push_back(static_cast<Node*>(node)->key);
    return seen->size() == 3 ? 1 : 0;
}

TEST_F(Avl, WalkVisitsInKeyOrderAndStopsWhenAsked) {
    QoveavlTree* t = intTree();
    ASSERT_NE(t, nullptr);
    Node n[5];
    const int32_t keys[5] = {40, 10, 50, 20, 30};
    for (int i = 0; i < 5; ++i) {
        n[i].key = keys[i];
        x->insert(t, &n[i]);
    }
    std::vector<int32_t> seen;
    // A walk that the visitor stops reports QOV_S_FAILED, so the caller can tell it from a full
    // one. The third key stops it here, and 40 and 50 are not visited.
    EXPECT_EQ(x->walk(t, countUntilThree, &seen), QOV_S_FAILED);
    EXPECT_EQ(seen, (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(x->walk(t, nullptr, nullptr), QOV_S_BADARG);
    EXPECT_EQ(x->destroy(t), QOV_OK);
}

}  // namespace
