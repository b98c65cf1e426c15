/*
** Tests of the scenario cash-flow key trees (built once for the client's
** key record and once for the grid node's): random adds, kills and fuzzy
** finds against std::map with the threads and balance bits checked on the
** links, key equality by kind, the edge cases of empty and one-node
** trees, and the locked operations under readers beside a writer.
*/
#include "scencfkey.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

/* Caller-owned nodes of any key length. */
struct Nodes {
    // The tree only links nodes and does not own them, so they live here until the fixture is
    // destroyed, even after a kill or a refused add. Storage made of 8-byte words keeps the low
    // address bits clear for the tags.
    std::vector<std::unique_ptr<uint64_t[]>> store;
    ScencfKeyNode* make(int32_t kind, const std::string& text) {
        uint64_t bytes = scencfKeyNodeSize(static_cast<int32_t>(text.size()));
        // The trailing parentheses zero the block, so both link words start at 0, which later
        // checks on unlinked nodes rely on. With the client's record, "Pos1" needs 40 + 8 + 4 = 52
        // bytes, rounded up to 56, which makes 7 words.
        store.emplace_back(new uint64_t[bytes / 8]());
        auto* n = reinterpret_cast<ScencfKeyNode*>(store.back().get());
        scencfKeyInit(n, kind, nullptr, text.data(), static_cast<int32_t>(text.size()));
        return n;
    }
};

// The text carries no terminator, so its length must be passed. Trailing blanks are kept here and
// left for canonical to drop.
std::string keyOf(const ScencfKeyNode* n) { return std::string(scencfKeyText(&n->key), n->key.length); }

/* The map's key of a text under a kind: trailing blanks dropped, upper-cased unless exact. */
std::string canonical(std::string s, int32_t kind) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    // The cast to unsigned char is needed because toupper is undefined for negative values. "aB "
    // becomes "AB" under kind 73 and "aB" under kind 83.
    if (kind != SCENCF_KEY_EXACT)
        for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Clears the tag bits so that the link can be used as an address. A thread that leads out of the
// tree gives null.
void* untag(uintptr_t l) { return reinterpret_cast<void*>(l & ~QOVEAVL_TAGS); }
// A thread leads to an in-order neighbour, not to a child, so code that descends must test for it
// first or it would climb back up the tree.
bool isThread(uintptr_t l) { return (l & QOVEAVL_THREAD) != 0; }

/* Height of the subtree; checks every balance against the heights and collects the nodes in order. */
int height(ScencfKeyNode* n, std::vector<ScencfKeyNode*>* order) {
    uintptr_t l = n->links[0], r = n->links[1];
    // Bit 0 of the left link marks a higher left subtree, bit 0 of the right link a higher right
    // one, so both at once would contradict each other.
    EXPECT_FALSE((l & 1) && (r & 1)) << "both balance bits at " << keyOf(n);
    // A thread counts as an empty subtree of height 0, which ends the recursion.
    int hl = isThread(l) ? 0 : height(static_cast<ScencfKeyNode*>(untag(l)), order);
    // Appending between the two recursive calls is what puts the nodes in key order.
    order->push_back(n);
    int hr = isThread(r) ? 0 : height(static_cast<ScencfKeyNode*>(untag(r)), order);
    // The difference of the two bits is -1, 0 or 1 and must equal right height minus left height.
    // With heights 1 on the left and 2 on the right, only the right bit is set, and 1 - 0 matches
    // 2 - 1.
    EXPECT_EQ(static_cast<int>(r & 1) - static_cast<int>(l & 1), hr - hl) << "balance bits at " << keyOf(n);
    EXPECT_LE(std::abs(hr - hl), 1) << "out of balance at " << keyOf(n);
    return 1 + std::max(hl, hr);
}

/* The tree holds exactly the map's nodes in its order, threads point to the in-order neighbours,
** and a walk along right threads from the leftmost node visits them all. */
void checkTree(QoveavlTree* t, const std::map<std::string, ScencfKeyNode*>& ref) {
    std::vector<ScencfKeyNode*> order;
    // height reads its node at once, so an empty tree with its null root must be kept away from
    // it.
    if (t->root != nullptr) height(static_cast<ScencfKeyNode*>(t->root), &order);
    // This has to be fatal, because the loop below indexes order by the map's positions and would
    // run past its end on a shorter tree.
    ASSERT_EQ(order.size(), ref.size());
    size_t i = 0;
    for (const auto& [k, n] : ref) {
        ASSERT_EQ(order[i], n) << "position " << i << " key " << k;
        if (isThread(n->links[0])) {
            // The smallest node has no predecessor, so its left thread must be null. The largest
            // node's right thread is checked in the same way below.
            EXPECT_EQ(untag(n->links[0]), i == 0 ? nullptr : order[i - 1]);
        }
        if (isThread(n->links[1])) {
            EXPECT_EQ(untag(n->links[1]), i + 1 == order.size() ? nullptr : order[i + 1]);
        }
        ++i;
    }
    std::vector<ScencfKeyNode*> walk;
    if (t->root != nullptr) {
        // The walk starts at the leftmost node, found by following left links until one is a
        // thread.
        void* p = t->root;
        while (!isThread(static_cast<ScencfKeyNode*>(p)->links[0])) p = untag(static_cast<ScencfKeyNode*>(p)->links[0]);
        while (p != nullptr) {
            walk.push_back(static_cast<ScencfKeyNode*>(p));
            uintptr_t r = static_cast<ScencfKeyNode*>(p)->links[1];
            // A right thread gives the successor directly. After a real right child, the successor
            // is the leftmost node of that child's subtree, hence the extra descent.
            if (isThread(r)) {
                p = untag(r);
            } else {
                p = untag(r);
                while (!isThread(static_cast<ScencfKeyNode*>(p)->links[0]))
                    p = untag(static_cast<ScencfKeyNode*>(p)->links[0]);
            }
        }
    }
    EXPECT_EQ(walk, order);
}

/* One suite name per build of the key record, so both test binaries list apart. */
#if defined(TWVSCENCF_GRID_BUILD)
#define ScencfKeyTree ScencfGridKeyTree
#endif

// Gives each test an empty key tree from a freshly loaded extension. TearDown runs before the
// members are destroyed, so the tree goes while the nodes it links still exist.
class ScencfKeyTree : public ::testing::Test {
protected:
    qovt::Kernel k;
    QoveavlExt* x = nullptr;
    QoveavlTree* t = nullptr;
    Nodes nodes;
    void SetUp() override {
        x = reinterpret_cast<QoveavlExt*>(k.h->qovExtensionLoad(k.h, L"qoveavl", 7, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        t = scencfCreateKeyTree(x, L"ScencfPosLookup");
        ASSERT_NE(t, nullptr);
        // The comparator takes pointers to whole nodes and reaches the key itself, so any other
        // offset would shift what it reads.
        EXPECT_EQ(t->keyOffset, 0);
        EXPECT_EQ(t->ops, &twvscencfCustomKey);
    }
    void TearDown() override {
        // TearDown also runs after a fatal failure in SetUp, so either pointer can still be null.
        // The tree is destroyed before the extension that made it is released.
        if (t != nullptr) {
            EXPECT_EQ(x->destroy(t), QOV_OK);
        }
        if (x != nullptr) x->base.release(&x->base);
    }
};

TEST_F(ScencfKeyTree, RandomAddsKillsAndFuzzyFindsMatchAnOrderedMap) {
    // The fixed seed makes a failing step come up again on the next run.
    std::mt19937 rng(2026);
    const char letters[] = "aAbBcC";
    auto randomText = [&] {
        // One to three letters make few distinct keys, 3 + 9 + 27 = 39 when case is ignored, so
        // adds and kills often meet a resident. Letters sort above the blank, so the map's order
        // of "A" before "AB" agrees with blank padding.
        std::string s(1 + rng() % 3, ' ');
        for (char& c : s) c = letters[rng() % 6];
        return s + std::string(rng() % 3, ' ');   /* trailing blanks do not make another key */
    };
    for (int32_t kind : {73, SCENCF_KEY_EXACT}) {
        SCOPED_TRACE(kind);
        std::map<std::string, ScencfKeyNode*> ref;
        for (int step = 0; step < 4000; ++step) {
            std::string text = randomText();
            std::string key = canonical(text, kind);
            auto it = ref.find(key);
            ScencfKeyNode* probe = nodes.make(kind, text);
            // About two steps in three add and the rest kill, so the tree fills up and still loses
            // nodes throughout.
            if (rng() % 3 != 0) {
                void* got = twvscencfCustomKey_adder(t, probe);
                if (it == ref.end()) {
                    ASSERT_EQ(got, probe);
                    ref[key] = probe;
                } else {
                    ASSERT_EQ(got, it->second) << "an equal key gives the resident node";
                }
            } else {
                // The probe is a separate node with an equal key, so the killer must return the
                // resident it unlinked, with its link words cleared.
                void* got = twvscencfCustomKey_killer(t, probe);
                if (it == ref.end()) {
                    ASSERT_EQ(got, nullptr);
                } else {
                    ASSERT_EQ(got, it->second);
                    EXPECT_EQ(it->second->links[0], 0u);
                    EXPECT_EQ(it->second->links[1], 0u);
                    ref.erase(it);
                }
            }
            /* A fuzzy find of another text: the node or its neighbours in the map's order. */
            ScencfKeyNode* fp = nodes.make(kind, randomText());
            std::string fk = canonical(keyOf(fp), kind);
            // Each output starts as its own address, which is neither null nor a node, so an
            // output the call leaves unwritten fails the checks.
            void *before = &before, *after = &after;
            void* found = twvscencfCustomKey_fuzzier(t, fp, &before, &after);
            auto lo = ref.lower_bound(fk);
            bool present = lo != ref.end() && lo->first == fk;
            ASSERT_EQ(found, present ? lo->second : nullptr) << fk;
            ASSERT_EQ(twvscencfCustomKey_finder(t, fp), found);
            ASSERT_EQ(before, lo == ref.begin() ? nullptr : std::prev(lo)->second) << fk;
            // lower_bound gives the match or the next larger key, so the successor is one further
            // on only for a match. Among G, M and S, probe H has neighbours G and M, while probe M
            // has G and S.
            auto hi = present ? std::next(lo) : lo;
            ASSERT_EQ(after, hi == ref.end() ? nullptr : hi->second) << fk;
            if (step % 250 == 0) {
                checkTree(t, ref);
                // A fatal assertion inside checkTree leaves only that function, so the test must
                // stop itself here.
                if (HasFatalFailure()) return;
            }
        }
        checkTree(t, ref);
        while (!ref.empty()) {
            auto it = std::next(ref.begin(), static_cast<long>(rng() % ref.size()));
            ASSERT_EQ(twvscencfCustomKey_killer(t, it->second), it->second);
            ref.erase(it);
            // An empty map also satisfies this, since 0 % 13 is 0, so the last kill is followed by
            // a check too.
            if (ref.size() % 13 == 0) checkTree(t, ref);
        }
        // The next kind needs an empty tree, because its probes would order residents of the
        // previous kind by a different rule.
        EXPECT_EQ(t->root, nullptr);
    }
}

TEST_F(ScencfKeyTree, KeysAreBlankPaddedTextsComparedByTheProbesKind) {
    struct Case {
        int32_t kind;
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {73, "ab", "AB", true},   {83, "ab", "AB", false},  {73, "AB", "AB  ", true}, {83, "AB", "AB  ", true},
        {73, "AB", "ABC", false}, {83, "AB", "ABC", false}, {73, "ABC", "AB", false}, {73, "", "  ", true},
        {73, "AB", "AB\t", false},
    };
    // Each pair is compared in both directions and then through the tree, which must agree with
    // the comparator. The tab case shows that only blanks count as padding.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + "|" + c.b + "|" + std::to_string(c.kind));
        ScencfKeyNode* a = nodes.make(c.kind, c.a);
        ScencfKeyNode* b = nodes.make(c.kind, c.b);
        int32_t ab = scencfCustKeyIdComp(a, b), ba = scencfCustKeyIdComp(b, a);
        EXPECT_EQ(ab == 0, c.equal);
        EXPECT_EQ(ab < 0, ba > 0) << "the order is antisymmetric";
        ASSERT_EQ(twvscencfCustomKey_adder(t, a), a);
        // An equal key returns the resident a and leaves b unlinked, so b is killed below only
        // when the keys differ.
        EXPECT_EQ(twvscencfCustomKey_adder(t, b), c.equal ? a : b);
        ASSERT_EQ(twvscencfCustomKey_killer(t, a), a);
        if (!c.equal) {
            ASSERT_EQ(twvscencfCustomKey_killer(t, b), b);
        }
        ASSERT_EQ(t->root, nullptr);
    }
    /* Only the probe's kind counts: an exact probe misses a resident of another case. */
    ScencfKeyNode* resident = nodes.make(73, "Pos1");
    ASSERT_EQ(twvscencfCustomKey_adder(t, resident), resident);
    EXPECT_EQ(twvscencfCustomKey_finder(t, nodes.make(73, "POS1")), resident);
    EXPECT_EQ(twvscencfCustomKey_finder(t, nodes.make(83, "POS1")), nullptr);
    // The exact kind still pads with blanks, so the extra blank does not prevent the match.
    EXPECT_EQ(twvscencfCustomKey_finder(t, nodes.make(83, "Pos1 ")), resident);
}

TEST_F(ScencfKeyTree, EmptyAndOneNodeTreesAndRepeatedAdds) {
    void *before = &before, *after = &after;
    ScencfKeyNode* m = nodes.make(73, "M");
    EXPECT_EQ(twvscencfCustomKey_fuzzier(t, m, &before, &after), nullptr);
    EXPECT_EQ(before, nullptr);
    EXPECT_EQ(after, nullptr);
    EXPECT_EQ(twvscencfCustomKey_killer(t, m), nullptr) << "empty tree";
    ASSERT_EQ(twvscencfCustomKey_adder(t, m), m);
    // The thread flag alone means a null address and no balance bits: both neighbours of a lone
    // node lie outside the tree.
    EXPECT_EQ(m->links[0], QOVEAVL_THREAD);
    EXPECT_EQ(m->links[1], QOVEAVL_THREAD);
    ScencfKeyNode* again = nodes.make(73, "m");
    EXPECT_EQ(twvscencfCustomKey_adder(t, again), m);
    EXPECT_EQ(again->links[0], 0u) << "the second node is not linked";
    EXPECT_EQ(t->root, m);
    // G becomes the left child of M and S the right one, so the tree is balanced without a
    // rotation and M stays the root.
    ScencfKeyNode* g = nodes.make(73, "G");
    ScencfKeyNode* s = nodes.make(73, "S");
    ASSERT_EQ(twvscencfCustomKey_adder(t, g), g);
    ASSERT_EQ(twvscencfCustomKey_adder(t, s), s);
    struct Probe {
        const char* text;
        ScencfKeyNode* before;
        ScencfKeyNode* after;
    } probes[] = {{"A", nullptr, g}, {"Z", s, nullptr}, {"H", g, m}, {"M", g, s}};
    for (const Probe& p : probes) {
        twvscencfCustomKey_fuzzier(t, nodes.make(73, p.text), &before, &after);
        EXPECT_EQ(before, p.before) << p.text;
        EXPECT_EQ(after, p.after) << p.text;
    }
    EXPECT_EQ(twvscencfCustomKey_fuzzier(t, nodes.make(73, "H"), nullptr, nullptr), nullptr) << "outputs optional";
    // M has two children here, so its links hold real child addresses that a mistaken removal
    // would disturb.
    uintptr_t rootLinks[2] = {m->links[0], m->links[1]};
    EXPECT_EQ(twvscencfCustomKey_killer(t, nodes.make(73, "K")), nullptr);
    EXPECT_EQ(m->links[0], rootLinks[0]) << "an absent key changes nothing";
    EXPECT_EQ(m->links[1], rootLinks[1]);
    ASSERT_EQ(twvscencfCustomKey_killer(t, g), g);
    ASSERT_EQ(twvscencfCustomKey_killer(t, s), s);
    ASSERT_EQ(twvscencfCustomKey_killer(t, m), m);
    EXPECT_EQ(t->root, nullptr) << "deleting the only node empties the tree";
}

TEST_F(ScencfKeyTree, LockedOperationsLetReadersRunBesideAWriter) {
    constexpr int kKeys = 400;
    std::vector<ScencfKeyNode*> fixed, moving;
    // The F keys stay in the tree for the whole run while the M keys come and go, so rebalancing
    // happens around nodes the readers are looking for.
    for (int i = 0; i < kKeys; ++i) {
        fixed.push_back(nodes.make(73, "F" + std::to_string(i)));
        moving.push_back(nodes.make(73, "M" + std::to_string(i)));
        ASSERT_EQ(twvscencfCustomKey_safe_adder(t, fixed.back()), fixed.back());
    }
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&, r] {
            for (int round = 0; !stop.load(); ++round) {
                // The step of 7 shares no factor with 400, so a reader reaches all keys in 400
                // rounds. Adding r gives each thread a different start.
                ScencfKeyNode* f = fixed[(round * 7 + r) % kKeys];
                if (twvscencfCustomKey_safe_finder(t, f) != f) ++misses;
                // The neighbours are not checked, because one of them may be a moving node that
                // the writer is adding or removing.
                void *b = nullptr, *a = nullptr;
                if (twvscencfCustomKey_safe_fuzzier(t, f, &b, &a) != f) ++misses;
            }
        });
    // Even passes add all moving nodes and odd passes remove them, so after pass 19 only the fixed
    // ones remain.
    for (int pass = 0; pass < 20; ++pass)
        for (int i = 0; i < kKeys; ++i) {
            void* want = moving[i];
            void* got = pass % 2 == 0 ? twvscencfCustomKey_safe_adder(t, moving[i])
                                      : twvscencfCustomKey_safe_killer(t, moving[i]);
            ASSERT_EQ(got, want) << "pass " << pass;
        }
    // The flag must be set before the joins, since the readers loop until they see it.
    stop = true;
    for (auto& th : readers) th.join();
    EXPECT_EQ(misses.load(), 0) << "every resident key stays findable while others come and go";
}

}  // namespace
