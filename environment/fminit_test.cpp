/*
** Tests of the format-module binding: the component's routine vector in
** slot order with afsfree's handle in slot 47, a second component, the
** host's answer from one of its routines, and refused initialisations.
*/
#include "rskeds.h"

#include <sstream>
#include <string>
#include <vector>

#include "qov/fmod.h"
#include "risktest.h"

namespace {

// Runs fminit inside a risk session and inspects the component that fmcomgt returns afterwards.
// host() looks a routine up in the host's module by name, and the first test compares these
// addresses with the slots that fmgfun filled. The second test initialises again, wrongly and then
// rightly, and checks which component is current.
class FormatModule : public RiskSessionTest {
protected:
    static FmNameRecord name(const char* n) {
        FmNameRecord r{};
        r.length = static_cast<int16_t>(std::strlen(n));
        std::memcpy(r.text, n, static_cast<size_t>(r.length));
        return r;
    }
    int32_t init(const FmNameRecord* component, const char* flag = "N") {
        // The 1279 goes to a parameter that fminit does not use.
        return fminit(flag, "N", 0, 0, 0, 0, 1279, component, 0, nullptr);
    }
    static void* host(const std::string& routine) {
        void* module = nullptr;
        void* fn = nullptr;
        EXPECT_EQ(wiloadv(FM_ROUTINE_MODULE, 5, &module), QOV_OK);
        EXPECT_EQ(viidb2g(module, routine.data(), static_cast<int64_t>(routine.size()), &fn), QOV_OK) << routine;
        return fn;
    }
};

TEST_F(FormatModule, TheComponentHoldsTheRoutinesInSlotOrderAndAfsfreeInSlot47) {
    const FmNameRecord risk = name("RISK");
    ASSERT_EQ(init(&risk), 0);
    EXPECT_NE(wiisinstalled(FM_MODULE_ID), 0);
    FmComponent* c = fmcomgt();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(c->name.text, static_cast<size_t>(c->name.length)), "RISK");
    EXPECT_EQ(c->loaded, 1);
    std::istringstream order(
        "fmxlmsi fmxlprs fmxldsp fmxlget fmxlput edpatt edppd fmzmsgp afstrm2 - fmdspex fmvlget fmvlput fmdsget fmdsput "
        "fmcdget fmcdput fmfiget fmfiput fmlbget fmlbput frmms frmdisp frmprs1 frmprs2 frmpsgr fmtaske frmfcgr fmtask "
        "fntms fntpd fntgtrw frmpspr - pscattn psc0805 pscglin fmdsnst afexlp afexps afexed afexfd afexfm - pscmer aft63 "
        "aft64 afsfree fmabedx - - fsevalf fsexitl fsexitp fsexitf fsegetl - afgdir afhlgr afhlpr afsldir afslgr afslpr "
        "fmsdgr fmsdpr fmndget fmndput fmdscmp -");
    std::vector<std::string> slots;
    // The names are spelled out again here, with "-" for an empty slot, so that a routine moved in
    // fminit's own table fails the comparison.
    for (std::string w; order >> w;) slots.push_back(w);
    ASSERT_EQ(slots.size(), static_cast<size_t>(FM_SLOTS));
    int32_t filled = 0;
    for (int32_t i = 0; i < FM_SLOTS; ++i) {
        if (slots[i] == "-") {
            EXPECT_EQ(c->routines[i], nullptr) << i;
            continue;
        }
        ++filled;
        EXPECT_EQ(c->routines[i], host(slots[i])) << i << " " << slots[i];
    }
    // Of the 69 slots 7 stay empty; the 62 are the 61 routines of the table and afsfree.
    EXPECT_EQ(filled, 62);
    EXPECT_EQ(slots[FM_SLOT_SFREE], "afsfree");
    /* The routines are the host's: this one refuses, naming itself. */
    auto* get = reinterpret_cast<int32_t (*)()>(c->routines[11]);
    // Slot 11 is fmvlget. It can be called without arguments because it refuses at once.
    EXPECT_EQ(get(), static_cast<int32_t>(QOV_S_UNSUPPORTED));
    bool named = false;
    for (const qovs::LogLine& l : s()->lines) named = named || l.text.find("fmvlget is not supported") != std::string::npos;
    EXPECT_TRUE(named);
}

TEST_F(FormatModule, ASecondComponentTakesOverAndBadInitialisationsChangeNothing) {
    const FmNameRecord risk = name("RISK"), cmp = name("CMP"), none{};
    ASSERT_EQ(init(&risk), 0);
    // An empty name, no name and an unknown flag are each refused by dpdinit; fminit then returns
    // before fmgfun, and RISK stays current.
    EXPECT_NE(init(&none), 0);
    EXPECT_NE(init(nullptr), 0);
    EXPECT_NE(init(&cmp, "maybe"), 0);
    ASSERT_NE(fmcomgt(), nullptr);
    EXPECT_EQ(std::string(fmcomgt()->name.text, 4), "RISK");
    ASSERT_EQ(init(&cmp), 0);
    EXPECT_EQ(std::string(fmcomgt()->name.text, static_cast<size_t>(fmcomgt()->name.length)), "CMP");
    // The routines are bound anew for the second component, so its slot 47 must be filled as well.
    EXPECT_NE(fmcomgt()->routines[FM_SLOT_SFREE], nullptr);
}

}  // namespace
