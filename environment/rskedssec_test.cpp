/*
** Tests of the securitization kinds: built in the engine, written with
** their orders and variables, loaded in a fresh risk session and compared
** whole; external tables named in part, empty and absent lists, and the
** read order of the gathered names.
*/
#include "rskeds.h"

#include <cstring>
#include <string>
#include <vector>

#include "risktest.h"

namespace {

// Kind 36 is stored in three tables: the tests pass 95 for the securitization row, 96 for its
// orders and 97 for its variables.
constexpr int32_t kSecuritization = 36;

// Builds the string from the stored length, so the text needs no closing NUL; a null text reads as
// empty.
std::string str(const NameValue& n) { return n.text != nullptr ? std::string(n.text, static_cast<size_t>(n.length)) : ""; }

// Copies the text out of the payload, so a dump taken before fresh() can still be compared after
// it. The semicolon after each list entry keeps an empty list apart from a list holding one empty
// name.
std::string dump(const RiskSecuritization* p) {
    std::string d = "data=" + str(p->dataRef) + " ext=" + str(p->extRef) + " project=" + str(p->project) +
                    " allocation=" + str(p->allocation) + " orders=";
    for (int32_t i = 0; i < p->orderCount; ++i) d += str(p->orders[i]) + ";";
    d += " variables=";
    for (int32_t i = 0; i < p->variableCount; ++i) d += str(p->variables[i]) + ";";
    return d;
}

class Securitizations : public RiskEnvTest {
protected:
    Securitizations() : RiskEnvTest("SECLIB") {}

    // Project, allocation and data set are the same for each object built here, so the tests vary
    // just the name, the external table and the two lists.
    RiskObjectHeader* securitization(const char* name, const char* ext, std::vector<const char*> orders,
                                     std::vector<const char*> vars) {
        RiskObjectHeader* o = object(kSecuritization, 95, name);
        std::vector<NameValue> ov, vv;
        for (const char* n : orders) ov.push_back(nv(n));
        for (const char* n : vars) vv.push_back(nv(n));
        NameValue project = nv("ALM"), allocation = nv("PRORATA"), data = nv("SECLIB.POOL"), e = nv(ext);
        EXPECT_EQ(rsksecurd(rs, &o->payload, &o->usn, &project, nullptr, nullptr, &allocation, &data, &e, ov.data(),
                            static_cast<int32_t>(ov.size()), vv.data(), static_cast<int32_t>(vv.size()), o), 0);
        return o;
    }
    const RiskSecuritization* loaded(const char* name) {
        RiskObjectHeader* o = get(rsp_get_rsksymtbl(rs, kSecuritization, 0), name);
        EXPECT_NE(o, nullptr) << name;
        return o != nullptr ? static_cast<const RiskSecuritization*>(o->payload) : nullptr;
    }
};

TEST_F(Securitizations, RoundTripWithAndWithoutAnExternalTable) {
    RiskObjectHeader* with = securitization("Deal1", "EXTLIB.TRANCHES", {"SENIOR", "MEZZ", "EQUITY"}, {"BAL", "RATE"});
    RiskObjectHeader* without = securitization("Deal2", "", {"A"}, {"BAL"});
    const std::string before[] = {dump(static_cast<RiskSecuritization*>(with->payload)),
                                  dump(static_cast<RiskSecuritization*>(without->payload))};
    write(95, {with, without});
    // The two-level name is split on writing: the libref goes to the 8 bytes at 1000 and the
    // member to the 32 at 968. Deal2 leaves both blank.
    EXPECT_EQ(column(95, 1000, 8), (std::vector<std::string>{"EXTLIB", ""}));
    EXPECT_EQ(column(95, 968, 32), (std::vector<std::string>{"TRANCHES", ""}));
    fresh();
    load(kSecuritization);
    EXPECT_EQ(dump(loaded("DEAL1")), before[0]);
    EXPECT_EQ(dump(loaded("DEAL2")), before[1]);
}

TEST_F(Securitizations, PartExternalTablesEmptyListsAndTheReadOrder) {
    RiskObjectHeader* part = securitization("Part", "EXTLIB.TRANCHES", {"O1", "O2", "O3"}, {});
    RiskObjectHeader* bare = object(kSecuritization, 95, "Bare");   /* no payload: no item rows at all */
    write(95, {part, bare});
    EXPECT_EQ(column(96, 0, 32), (std::vector<std::string>{"PART", "PART", "PART"}));
    EXPECT_EQ(column(97, 0, 32), (std::vector<std::string>{"D"})) << "no variables: one deletion row, none for Bare";
    const char* readOrder[] = {"O3", "O1", "O2"};
    int32_t row = 0;
    // Bytes 32 and 33 hold the two-character order name. The counter moves on with each patched
    // row, so rows O1, O2, O3 become O3, O1, O2, and the load must keep that order rather than
    // sort it.
    patch(96, [&](uint8_t* r) { std::memcpy(r + 32, readOrder[row++], 2); });
    patch(95, [](uint8_t* r) { std::memset(r + 968, ' ', 32); });   /* an external libref without its member */
    fresh();
    load(kSecuritization);
    // EXTLIB alone is not enough to form a table name, so the external table loads as empty.
    EXPECT_EQ(dump(loaded("PART")), "data=SECLIB.POOL ext= project=ALM allocation=PRORATA orders=O3;O1;O2; variables=");
}

}  // namespace
