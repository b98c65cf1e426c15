/*
** Tests of GET_FX_SPOT, the slot-22 lookup and REGISTER_FX on the real
** method compiler over an environment of FX-spot variables: direct,
** inverted and chained pairs on four slots, the per-slot cache, the
** missing-rate warnings counted per slot from two slots at once, and the
** curve registration with its warnings.
*/
#include <cmath>
#include <thread>

#include "cmpexecfixture_test.h"

namespace rskt {
namespace {

// Must match the signature of qovrskfxspot_getFxSpot, because the tests reach that function by
// instance slot and not by its declared name.
typedef double (*GetFxSpotFn)(CmpExecutor*, DvxExec*, const char*, uint8_t);

// The rate multiplies an amount in from to give ccy: fx("FX_EUR", "USD", "EUR") at 1.1 turns 1 EUR
// into 1.1 USD. Swapping the two arguments turns a multiplying pair into a dividing one.
qovt::VarDesc fx(const char* name, const char* ccy, const char* from) {
    qovt::VarDesc v;
    v.name = name;
    v.role = 441;
    v.currency = ccy;
    v.fromCurrency = from;
    return v;
}

class FxSpot : public Executor {
protected:
    void SetUp() override {
        Executor::SetUp();
        qovt::ArrayDesc curve;
        curve.name = "FXCURVE_EUR";
        curve.elementNames = {"1Y"};
        curve.values = {1.1};
        curve.role = 341;
        // With USD as numeraire, EUR is a direct pair, while JPY and ZAR are found only under the
        // reversed key. CHF and MXN need two pairs through GBP, AUD needs three, and SEK needs
        // four, one more than the search allows. The reference map holds EUR to USD as asked but
        // GBP only as USD to GBP, and PLAIN has a type code that REGISTER_FX refuses.
        importEnv({fx("FX_EUR", "USD", "EUR"), fx("FX_JPY", "JPY", "USD"), fx("FX_ZAR", "ZAR", "USD"),
                   fx("FX_GBPCHF", "GBP", "CHF"), fx("FX_USDGBP", "USD", "GBP"), fx("FX_MXNGBP", "MXN", "GBP"),
                   fx("FX_NZDAUD", "NZD", "AUD"), fx("FX_CADNZD", "CAD", "NZD"), fx("FX_USDCAD", "USD", "CAD"),
                   fx("FX_NOKSEK", "NOK", "SEK"), fx("FX_DKKNOK", "DKK", "NOK"), fx("FX_PLNDKK", "PLN", "DKK"),
                   fx("FX_USDPLN", "USD", "PLN")},
                  {curve}, {{"FXC", 2, 0}, {"PLAIN", 1, 0}},
                  {{"FXC", "EUR", "USD", "FXCURVE_EUR"}, {"FXC", "USD", "GBP", "FXCURVE_GBP"}});
        ASSERT_EQ(make(4, CMPE_KIND_PRICING), QOV_OK);
        setNumeraire("USD");
    }
    // Rates are read through the slot's own execution, so a test runs this method on each slot
    // before looking anything up there. The zero for fx_zar reaches the guard against dividing by
    // a tiny rate, and the ones on the SEK chain would give 1 if the search went too deep.
    std::string setRates() {
        return "method rates; fx_eur = 1.1; fx_jpy = 150; fx_zar = 0; fx_gbpchf = 0.85; fx_usdgbp = 1.25;"
               " fx_mxngbp = 20; fx_nzdaud = 2; fx_cadnzd = 3; fx_usdcad = 0.5; fx_noksek = 1; fx_dkknok = 1;"
               " fx_plndkk = 1; fx_usdpln = 1; endmethod;";
    }
    // The lookup reads exactly three bytes of ccy, so shorter codes have to be padded with blanks.
    double spot(int32_t slot, const char* ccy, uint8_t warn) {
        return rt<GetFxSpotFn>(QRI_GETFXSPOT)(x, exec(slot), ccy, warn);
    }
};

TEST_F(FxSpot, DirectInvertedAndChainedPairsOnFourSlots) {
    struct Case { const char* ccy; double rate; };
    // The order matters, since all cases run in turn on one slot's record. SEK follows AUD, so a
    // found chain that was not cleared would return 3 instead of missing. MXN divides by 20 and
    // then multiplies by 1.25, giving 0.0625.
    const Case cases[] = {
        {"   ", 1.0}, {"usd", 1.0}, {"EUR", 1.1}, {"eur", 1.1}, {"JPY", 1.0 / 150}, {"ZAR", NAN},
        {"CHF", 0.85 * 1.25}, {"MXN", 1.25 / 20}, {"AUD", 2.0 * 3 * 0.5}, {"SEK", NAN}, {"XXX", NAN},
    };
    std::string program = setRates();
    for (size_t i = 0; i < std::size(cases); ++i)
        program += "method c" + std::to_string(i) + "; r = get_fx_spot('" + cases[i].ccy + "'); endmethod;";
    ASSERT_EQ(compile(program), QOV_OK);
    for (int32_t slot = 0; slot < 4; ++slot) {
        ASSERT_EQ(runNamed("rates", slot), QOV_OK);
        for (size_t i = 0; i < std::size(cases); ++i) {
            ASSERT_EQ(runNamed("c" + std::to_string(i), slot), QOV_OK);
            double r = num("r", slot);
            if (std::isnan(cases[i].rate)) EXPECT_TRUE(r != r) << cases[i].ccy << " on slot " << slot;
            else EXPECT_NEAR(r, cases[i].rate, 1e-15) << cases[i].ccy << " on slot " << slot;
        }
        EXPECT_EQ(count(slotLines(slot), L"No foreign exchange rate"), 0u) << "GET_FX_SPOT never warns";
    }
}

TEST_F(FxSpot, ALookupIsCachedPerSlotAndReadsTheCurrentValue) {
    // 'chf' differs in bytes from the kept 'CHF' but folds to it, so the second call reuses the
    // chain. Only the node symbols are kept, not their values, hence 0.85 * 2 = 1.7 after the
    // assignment.
    ASSERT_EQ(compile(setRates() + "method twice; r1 = get_fx_spot('CHF'); fx_usdgbp = 2; r2 = get_fx_spot('chf');"
                                   " fx_eur = 1.3; r3 = get_fx_spot('EUR'); endmethod;"),
              QOV_OK);
    ASSERT_EQ(runNamed("rates", 2), QOV_OK);
    ASSERT_EQ(runNamed("twice", 2), QOV_OK);
    EXPECT_NEAR(num("r1", 2), 1.0625, 1e-15);
    EXPECT_NEAR(num("r2", 2), 0.85 * 2, 1e-15) << "the kept chain reads the changed rate";
    EXPECT_NEAR(num("r3", 2), 1.3, 1e-15);
    FxSpotRecord* rec = &ctx(2)->fxSpot;
    EXPECT_EQ(std::string(rec->requested, 3), "EUR");
    EXPECT_EQ(rec->lookedUp, 1);
    DvxSymbol* kept = rec->pair;
    ASSERT_NE(kept, nullptr);
    // Planting another variable in the record shows whether it is reused: a new search would put
    // FX_EUR back and give 1.3. The inverse flag is still 0 from EUR, so the result is 150 and not
    // 1/150.
    rec->pair = api->findSymbol(x->compiler, "FX_JPY", 6, nullptr);
    EXPECT_NEAR(spot(2, "EUR", 0), 150, 1e-12) << "the same currency again reuses the record without a search";
    rec->pair = kept;
    EXPECT_EQ(ctx(1)->fxSpot.lookedUp, 0) << "other slots keep their own records";
}

/* A collation object that counts its upper-casings; with swap it writes j, p, y as E, U, R. */
struct CountingFold {
    QOVCollator c{};
    int32_t upcases = 0;
    bool swap = false;
    CountingFold() {
        c.encoding = QOV_ENC_LATIN1;
        // The callback captures nothing and finds its counter through host, so a copy of this
        // struct would still count into the original.
        c.host = this;
        c.upcase = [](QOVCollator* o, QOVChar* text, int64_t len, int32_t) -> QovStatus {
            auto* f = static_cast<CountingFold*>(o->host);
            ++f->upcases;
            for (int64_t i = 0; i < len; ++i) {
                const QOVChar ch = text[i];
                text[i] = f->swap && ch == L'j'      ? L'E'
                          : f->swap && ch == L'p'    ? L'U'
                          : f->swap && ch == L'y'    ? L'R'
                          : ch >= L'a' && ch <= L'z' ? ch - 32
                                                     : ch;
            }
            return QOV_OK;
        };
    }
};

// foldSlot receives no test state, so the current object is handed to it through this global.
CountingFold* gFold = nullptr;
QOVCollator* foldSlot(void**) { return gFold != nullptr ? &gFold->c : nullptr; }

TEST_F(FxSpot, ASlotUpperCasesEachCurrencyTextOnceThroughItsCollation) {
    ASSERT_EQ(compile(setRates()), QOV_OK);
    auto** loader = static_cast<void**>(x->instance[QRI_W_SEFRANE]);
    ASSERT_NE(loader, nullptr);
    for (int32_t slot = 0; slot < 2; ++slot) ASSERT_EQ(runNamed("rates", slot), QOV_OK);
    void* kept = loader[51];
    CountingFold a, b;
    b.swap = true;
    gFold = &a;
    // From here to the restore at the end the test uses EXPECT only; a failing ASSERT would return
    // early and leave the loader entry replaced.
    loader[51] = reinterpret_cast<void*>(&foldSlot);
    /* positions changing currency on two slots: each text goes through the object once per slot */
    struct Case {
        const char* ccy;
        double rate;
    };
    // "eur" and "Eur" count as two texts, because kept texts are compared byte for byte before
    // folding. No text here equals the upper-case currency in the record, so all 40 calls go to
    // the fold step, yet only the first round reaches the object.
    const Case turns[] = {{"eur", 1.1}, {"jpy", 1.0 / 150}, {"Eur", 1.1}, {"chf", 0.85 * 1.25}, {"jpy", 1.0 / 150}};
    for (int32_t round = 0; round < 4; ++round)
        for (int32_t slot = 0; slot < 2; ++slot)
            for (const Case& c : turns)
                EXPECT_NEAR(spot(slot, c.ccy, 0), c.rate, 1e-15) << c.ccy << " on slot " << slot;
    EXPECT_EQ(a.upcases, 8) << "four texts on each of two slots";
    /* another collation object folds anew: a text kept from the first one is not reused */
    gFold = &b;
    // A text kept from the first object would give JPY and 1/150. The changed object pointer
    // empties the slot's kept texts, so "jpy" is folded again.
    EXPECT_NEAR(spot(0, "jpy", 0), 1.1, 1e-15) << "jpy reads as EUR through the second object";
    EXPECT_NEAR(spot(0, "chf", 0), 0.85 * 1.25, 1e-15);
    EXPECT_EQ(b.upcases, 2);
    EXPECT_EQ(a.upcases, 8);
    // Cleared because it points at a local of this test.
    gFold = nullptr;
    loader[51] = kept;
}

TEST_F(FxSpot, MissingRatesWarnTwentyTimesPerSlotThenOnce) {
    ASSERT_EQ(compile(setRates()), QOV_OK);
    // Calls 1 to 20 each log the missing rate, call 21 logs the closing message, and 22 to 25 only
    // count. Later calls skip the search but still reach the warning, as the record holds neither
    // a pair nor a chain.
    auto many = [&](int32_t slot) {
        for (int32_t i = 0; i < 25; ++i) EXPECT_TRUE(std::isnan(spot(slot, "XXX", 1)));
    };
    std::thread other(many, 1);
    many(0);
    // Both slots' journals are read only after the join, when neither thread writes any more.
    other.join();
    for (int32_t slot = 0; slot < 2; ++slot) {
        std::vector<std::wstring> lines = slotLines(slot);
        EXPECT_EQ(count(lines, L"No foreign exchange rate for XXX to USD was found. Evaluations of positions with "
                               L"currency=XXX will be missing."),
                  20u);
        EXPECT_EQ(count(lines, L"The maximum number of warnings for missing foreign exchange rates"), 1u);
    }
    EXPECT_EQ(count(slotLines(2), L"foreign exchange"), 0u);
}

TEST_F(FxSpot, RegisterFxOncePerInstrumentWithItsWarnings) {
    // The curve arrays are declared here because a map entry resolves only if its target is a
    // symbol of the compiled program. The ccy variable lets one call site take many currencies.
    ASSERT_EQ(compile("array fxcurve_eur[1]; array fxcurve_gbp[1]; length ccy $ 3;"
                      "method eur; call register_fx('FXC', 'EUR'); endmethod;"
                      "method gbp; call register_fx('FXC', 'GBP'); endmethod;"
                      "method usd; call register_fx('FXC', 'USD'); endmethod;"
                      "method arr; call register_fx(fxcurve_eur); endmethod;"
                      "method any; call register_fx('FXC', ccy); endmethod;"),
              QOV_OK);
    FxCurveRecord* rec = &ctx(3)->fxCurve;
    DvxSymbol* eur = api->findSymbol(x->compiler, "FXCURVE_EUR", 11, nullptr);
    DvxSymbol* gbp = api->findSymbol(x->compiler, "FXCURVE_GBP", 11, nullptr);
    // Stands in for the start of a new instrument. The curve is cleared too, since an unresolved
    // call leaves that field untouched.
    auto instrument = [&] {
        rec->registered = 0;
        rec->curve = nullptr;
    };
    ASSERT_EQ(runNamed("eur", 3), QOV_OK);
    EXPECT_EQ(rec->curve, eur);
    EXPECT_EQ(rec->inverted, 0);
    EXPECT_EQ(rt<DvxSymbol* (*)(CmpExecutor*, int32_t)>(23)(x, 3), eur);
    ASSERT_EQ(runNamed("gbp", 3), QOV_OK);
    EXPECT_EQ(rec->curve, eur) << "only the instrument's first call registers";
    instrument();
    // No entry exists for GBP to USD, so the second attempt with the keys swapped finds the curve
    // and sets inverted.
    ASSERT_EQ(runNamed("gbp", 3), QOV_OK);
    EXPECT_EQ(rec->curve, gbp);
    EXPECT_EQ(rec->inverted, 1);
    instrument();
    ASSERT_EQ(runNamed("usd", 3), QOV_OK);
    EXPECT_EQ(rec->curve, nullptr);
    EXPECT_EQ(rec->registered, 1);
    instrument();
    ASSERT_EQ(runNamed("arr", 3), QOV_OK);
    EXPECT_EQ(rec->curve, eur);
    EXPECT_TRUE(slotLines(3).empty());
    // Twelve calls with eleven currencies: the second AAA is already in the slot's table and is
    // not counted, JJJ is the tenth warning and brings the limit note, and KKK stays silent.
    const char* unresolved[] = {"AAA", "BBB", "CCC", "AAA", "DDD", "EEE", "FFF", "GGG", "HHH", "III", "JJJ", "KKK"};
    DvxSymbol* ccy = api->findSymbol(x->compiler, "ccy", 3, nullptr);
    for (const char* c : unresolved) {
        instrument();
        // Sets the variable in slot 3's execution directly, so the next run of the method sees the
        // new currency without a recompile.
        api->assignText(api->charValue(ccy, exec(3)), c, 3);
        ASSERT_EQ(runNamed("any", 3), QOV_OK);
        EXPECT_EQ(rec->curve, nullptr) << c;
    }
    std::vector<std::wstring> lines = slotLines(3);
    EXPECT_EQ(count(lines, L"Unable to resolve FX Curve for FXC."), 10u);
    EXPECT_EQ(count(lines, L"Unable to resolve FX Curve for FXC.AAA.USD in call to REGISTER_FX."), 1u);
    EXPECT_EQ(count(lines, L"The system will instead use a spot rate"), 1u);
    EXPECT_EQ(count(lines, L"At least 10 calls to REGISTER_FX are unable to resolve"), 1u);
    EXPECT_EQ(count(lines, L"KKK"), 0u);
}

TEST_F(FxSpot, RegisterFxRefusesCallSitesThatCannotResolve) {
    const char* bad[] = {
        "call register_fx('PLAIN', 'EUR');",   /* a reference type of another type code */
        "call register_fx('NOTYPE', 'EUR');",  /* no such reference type */
        "call register_fx(nothere);",          /* no environment array */
        "call register_fx('FXC', 3);",         /* a numeric currency */
        "call register_fx('FXC', 'EUR', 'X');",
        "call register_fx('ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG', 'EUR');",  /* 33 characters */
    };
    for (const char* body : bad) {
        // Each body gets a fresh compiler and environment. Tearing down first keeps the calls
        // paired with the framework's own SetUp before the test and TearDown after it.
        TearDown();
        SetUp();
        EXPECT_NE(compile(std::string("method m; nothere = 1; ") + body + " endmethod;"), QOV_OK) << body;
    }
}

}  // namespace
}  // namespace rskt
