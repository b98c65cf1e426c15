/*
** The places of a mitigation row's identifiers: names compared without
** trailing blanks and whatever their case, a later match winning, and the
** exposure place naming exposures, netting sets, or (on a Captain) either.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "grid/distribution/qovrmit.h"
#include "grid/node/runharness.h"
#include "qovext.h"
#include "testkit.h"

// Each variable's index is encoded in its attributes, so an offset and length read back from the
// store tell which variable was matched. Variable 2, for example, sits at offset 16 with length
// 10.
TEST(MitigationPlaces, TheIdentifiersAreFoundByStrippedNameAndTheLaterMatchWins) {
    struct Case {
        const char* what;
        std::vector<std::string> names;   /* variable i is 8 bytes at offset 8 i, length 8 + i */
        int32_t which;
        int32_t exposure, mitigant, type;   /* the variable found for each place, -1 none */
    } cases[] = {
        {"exposure, mitigant and type", {"EXPOSUREID", "MITIGANTID", "MITIGATIONTYPE"}, MIT_PLACE_ANY, 0, 1, 2},
        {"both exposure names: the later wins", {"EXPOSUREID", "MitigantId", "NETTINGSETID"}, MIT_PLACE_ANY, 2, 1, -1},
        {"the later of two in the other order", {"nettingsetid", "EXPOSUREID  "}, MIT_PLACE_ANY, 1, -1, -1},
        {"blank-padded to 32 characters", {"MITIGANTID                      ", "exposureid"}, MIT_PLACE_ANY, 1, 0, -1},
        {"MITIGANT_ID is not the mitigant", {"MITIGANT_ID", "EXPOSUREID"}, MIT_PLACE_ANY, 1, -1, -1},
        {"exposures only", {"NETTINGSETID", "MITIGANTID", "MITIGATIONTYPE"}, MIT_PLACE_EXPOSURE, -1, 1, -1},
        {"netting sets only", {"NETTINGSETID", "EXPOSUREID", "MITIGANTID"}, MIT_PLACE_NETTING, 0, 2, -1},
    };
    qovt::Kernel k{ostrelt::extConfig()};
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        // A fresh node per case makes mitStoreOf build a new store, so no place found by one case
        // can carry over to the next.
        NodeState ns{};
        QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"node", nullptr);
        std::vector<NameInfo> vars(x.names.size());
        for (size_t i = 0; i < vars.size(); ++i) {
            // Names are padded with blanks and get no terminator, as the stripping code has to
            // cope with. The copy is capped at 32 bytes, which the blank-padded MITIGANTID case
            // fills exactly.
            memset(vars[i].name, ' ', 32);
            memcpy(vars[i].name, x.names[i].data(), std::min<size_t>(32, x.names[i].size()));
            vars[i].attr[0] = 8 + static_cast<int32_t>(i);
            vars[i].attr[1] = 8 * static_cast<int32_t>(i);
        }
        MitStore* s = mitStoreOf(&ns);
        ASSERT_NE(s, nullptr);
        // Checked before any search: a new store must already report the exposure place as absent.
        EXPECT_EQ(s->exposureOffset, -1);
        // The variables must be kept first, because mitFindPlaces searches the store's own list
        // and not the vector.
        ASSERT_EQ(mitKeepVars(&ns, s, vars.data(), static_cast<int32_t>(vars.size())), QOV_OK);
        mitFindPlaces(s, x.which);
        const int32_t want[3] = {x.exposure, x.mitigant, x.type};
        const int32_t offsets[3] = {s->exposureOffset, s->mitigantOffset, s->typeOffset};
        const int32_t lengths[3] = {s->exposureLength, s->mitigantLength, s->typeLength};
        for (int32_t p = 0; p < 3; ++p) {
            // With both exposure names under MIT_PLACE_ANY, want is 2, 1, -1, so the offsets must
            // be 16, 8 and -1.
            EXPECT_EQ(offsets[p], want[p] < 0 ? -1 : 8 * want[p]) << "place " << p;
            // An absent place is judged by its offset alone; its length is not checked.
            if (want[p] >= 0) {
                EXPECT_EQ(lengths[p], 8 + want[p]) << "place " << p;
            }
        }
        ns.base.pool->destroy(ns.base.pool);
    }
}
