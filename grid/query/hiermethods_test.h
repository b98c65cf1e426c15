/*
** A grid of Captains on threads of this process for queries under a
** hierarchy whose levels name roll-up methods: each Captain with the
** method loader, runtime and compiler and an environment store of the
** given roll-up methods imported, the General's side of the hierarchy
** option and of values queries by A under A over B. Shared by the
** roll-up tests and the roll-up benchmark.
*/
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "grid/merge/cqfixture_test.h"
#include "grid/node/scripted_store.h"
#include "grid/query/qovrhierprog.h"
#include "grid/query/qovrhierrollup.h"
#include "methods/objrollup.h"
#include "methods/sefraneslots.h"

namespace hiermethods {

using namespace cqfix;

/* The environment store of the Captains with these roll-up methods (name, source lines). */
inline std::vector<uint8_t> rollupImage(QOVHandle* h, const std::vector<std::pair<std::string, std::vector<std::string>>>& methods) {
    qovt::StoreNode root = ostrelt::environmentStore(h, {ostrelt::instType("BOND", "")}, {});
    std::vector<qovt::MethodDesc> list;
    const int32_t v = qovt::VersionDesc{}.version;
    for (const auto& m : methods) {
        qovt::MethodDesc d;
        d.name = m.first;
        d.kind = 21;
        list.push_back(d);
        root.item(L"METHOD_" + std::wstring(m.first.begin(), m.first.end()), qovt::writeMethodSource(h, m.second, v));
    }
    for (qovt::StoreNode& child : root.children) {
        if (child.name == qovt::methodsMemberName(qovt::MethodMember::ROLLUP))
            child.bytes = qovt::writeMethods(qovt::MethodMember::ROLLUP, list, v).bytes;
        if (child.name == qovt::argsMemberName(qovt::MethodMember::ROLLUP)) child.bytes = qovt::writeMethodArgs(list).bytes;
    }
    return qovt::storeImage(h, root);
}

/* The grid of the query tests by state, each Captain with the loader and the store imported. */
struct MethodGrid {
    qovt::Kernel k{ostrelt::extConfig()};
    QOVHandle* previous = Exported_QOVHandle;
    Grid grid;
    std::vector<std::unique_ptr<CpnFixture>> cpns;
    std::unique_ptr<GenFixture> gen;
    std::vector<int32_t> states;
    std::vector<uint8_t> image;
    /*
    ** byPosition: every Captain holds every state of the position pairs 2j, 2j + 1 with j mod N its rank;
    ** allStates market states over positions positions (a benchmark's larger run)
    */
    MethodGrid(int32_t N, const std::vector<std::pair<std::string, std::vector<std::string>>>& methods, bool byPosition = false,
               int32_t threads = 2, int32_t allStates = kStates, int32_t positions = kPositions) {
        Exported_QOVHandle = k.h;
        cqtest::install(grid, N);
        for (int32_t r = 0, at = 0; r < N; ++r) {
            const int32_t n = byPosition ? allStates : allStates / N + (r < allStates % N ? 1 : 0);
            std::vector<int32_t> held;
            for (int32_t p = 0; p < positions; ++p)
                if (!byPosition || (p / 2) % N == r) held.push_back(p);
            cpns.push_back(std::make_unique<CpnFixture>(k.h, r, N, threads, byPosition ? 0 : at, n, byPosition, held));
            cpns.back()->ns.stateCount = allStates;
            states.push_back(n);
            at += n;
        }
        gen = std::make_unique<GenFixture>(k.h, N);
        image = rollupImage(k.h, methods);
        for (auto& c : cpns) {
            EXPECT_EQ(GenLoadQovrskUtil(&c->ns), QOV_OK);
            EXPECT_EQ(rsku_importMetadataFromMemory(&c->c, reinterpret_cast<const char*>(image.data()),
                                                    static_cast<int32_t>(image.size()), 0),
                      QOV_OK);
        }
    }
    ~MethodGrid() {
        for (auto& c : cpns) {
            NodeState& ns = c->ns;
            RollupProgramDestroy(&ns);
            if (ns.methodInstance != nullptr)
                reinterpret_cast<SefraneExtRec*>(ns.methodExtension)->DestroyInstance(ns.methodExtension, ns.methodInstance);
            if (ns.methodExtension != nullptr) k.h->qovExtensionRelease(k.h, ns.methodExtension);
            if (ns.compiler != nullptr) k.h->qovExtensionRelease(k.h, ns.compiler);
            if (ns.utilExt != nullptr) k.h->qovExtensionRelease(k.h, ns.utilExt);
        }
        cpns.clear();
        gen.reset();
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        Exported_QOVHandle = previous;
    }
    std::vector<QovStatus> run(const std::function<QovStatus()>& general) {
        return cqtest::run(grid, [this](int32_t r) { return CaptainQueries(&cpns[static_cast<size_t>(r)]->c); }, general);
    }
    std::string lines(int32_t r) {
        QOVJournal* j = cpns[static_cast<size_t>(r)]->jnl;
        std::string out;
        for (int64_t i = 0; i < j->lineCount(j); ++i) {
            int32_t level = 0;
            const QOVChar* t = nullptr;
            int64_t len = 0;
            j->lineAt(j, i, &level, &t, &len);
            for (int64_t c = 0; c < len; ++c) out += static_cast<char>(t[c]);
            out += "\n";
        }
        return out;
    }
};

/* The General's option -39: the hierarchy of these levels (A top over B), the cube's table of (level, texts of V0 and V1) rows. */
inline void hierarchy(GenFixture& g, const std::vector<std::pair<int32_t, std::array<std::string, 2>>>& rows,
               const std::vector<int32_t>& levels = {0, 1}) {
    const GridFunctionSlots* t = ostrelTable();
    const int32_t me = g.ns.ownRank;
    auto text = [&](const std::string& x) {
        g.bi(static_cast<int32_t>(x.size()));
        if (!x.empty()) ostrel_MPI_Bcast(const_cast<char*>(x.data()), static_cast<int64_t>(x.size()), t->typeChar, me, t->commWorld);
    };
    g.bi(-39);
    text("Desks");
    g.bi(static_cast<int32_t>(levels.size()));
    for (int32_t w : levels) g.bi(w);
    for (int32_t w : {0, 2}) g.bi(w);
    EXPECT_EQ(ostrelCapAndGenSync(me, 0), 0);
    g.bi(0);
    g.bi(1);
    EXPECT_EQ(ostrelCapAndGenSync(me, 0), 0);
    for (const auto& r : rows) {
        g.bi(r.first);
        for (const std::string& x : r.second) text(x);
    }
    g.bi(-2);
    EXPECT_EQ(ostrelCapAndGenSync(me, 0), 0);
}

/* One values query by A under the hierarchy the session holds; got: the General's by-state answer. */
inline QovStatus queryOnce(MethodGrid& mg, Answer* got) {
    GenFixture& g = *mg.gen;
    if (g.word(-9) != 0) return kStop;
    g.announce(0, 1, {-1, -2}, 0, "");
    if (const QovStatus passes = GenRunHierarchicalQuery(&g.g); passes != QOV_OK) {
        journalsToClient(&g.g, 0);
        return passes;
    }
    *got = byStateAnswer(g, mg.states, CpnQueryRowSize(nullptr, 0), 0);
    journalsToClient(&g.g, 0);
    return got->status;
}

/* Values queries by A under the hierarchy; got: the General's by-state answer of the last; the first failure ends the session. */
inline QovStatus queryByA(MethodGrid& mg, const std::vector<std::pair<int32_t, std::array<std::string, 2>>>& rows, Answer* got,
                   int32_t queries = 1, const std::vector<int32_t>& levels = {0, 1}) {
    GenFixture& g = *mg.gen;
    if (!g.setup()) return kStop;
    hierarchy(g, rows, levels);
    for (int32_t i = 0; i < queries; ++i)
        if (const QovStatus st = queryOnce(mg, got); st != QOV_OK) return st;
    return g.word(0) == 0 ? QOV_OK : kStop;
}

/* The largest of a level's two children (B = XX, YY) of V0 plus A / 1000 (the node's class value). */
inline const std::vector<std::string> kLargest = {
    "method RU1 kind=rollup; array v[2]; length c $ 8;",
    "  _rollup_.getInputValues(., v); m = v[1]; if v[2] > m then m = v[2];",
    "  _rollup_.getClassValue(., c, a); _rollup_.setValue(., m + a / 1000);",
    "endmethod;"};

}  // namespace hiermethods
