/*
** Tests of instrument types and display currencies in the environment:
** instruments built in the engine, written with their item kinds and
** loaded in a fresh risk session field by field (header pass and complete
** load), coded columns the loader refuses, and the display-currency table
** saved from the session's list and read back into it.
*/
#include "rskeds.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "risktest.h"

namespace {

// Adds to the shared environment fixture a builder for instruments, a lookup by name, and text
// renderings of an instrument and of the session's currency list, so that the state before a save
// and after a load can be compared in one check.
class Instruments : public RiskEnvTest {
protected:
    Instruments() : RiskEnvTest("INSTLIB") {}

    // The given spelling stays in usn, while name and name2 hold it upper-cased: "Bond" is stored
    // under BOND, which is why the tests look it up by that name.
    RiskInstrument* make(const char* name) {
        auto* in = reinterpret_cast<RiskInstrument*>(rskedsTakeObject(rs, RSK_FREE_INSTRUMENTS));
        rsk_object_names(&in->h);
        std::string up(name);
        for (char& c : up) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        rskname(rs, &in->h.usn, name, static_cast<int64_t>(std::strlen(name)));
        rskname(rs, &in->h.name, up.data(), static_cast<int64_t>(up.size()));
        rskname(rs, &in->h.name2, up.data(), static_cast<int64_t>(up.size()));
        in->h.type = RSK_TYPE_INSTRUMENT;
        // 21 is the instrument kind, the same number the tests pass to write() and column().
        in->h.listIndex = 21;
        in->h.env = &env;
        // The writer copies all 32 characters without a length, so the group must be padded with
        // blanks for the loaded value to compare equal.
        std::memset(in->modelGroup, ' ', 32);
        return in;
    }
    static RiskRoleData role(const char* r, const char* from, const char* to, double ov) {
        RiskRoleData d{};
        // Blanks go in first because the copies below bring neither padding nor a terminator; each
        // field is later written and compared as 32 characters.
        for (char* f : {d.role, d.from, d.to, d.overrideName, d.tmxName}) std::memset(f, ' ', 32);
        std::memcpy(d.role, r, std::strlen(r));
        std::memcpy(d.from, from, std::strlen(from));
        std::memcpy(d.to, to, std::strlen(to));
        std::memcpy(d.overrideName, "OVR", 3);
        std::memcpy(d.tmxName, "RATINGS", 7);
        d.overrideValue = ov;
        return d;
    }
    RiskInstrument* loaded(const char* name, bool complete) {
        return reinterpret_cast<RiskInstrument*>(get(rsp_get_rsksymtbl(rs, RSK_TYPE_INSTRUMENT, 0), name, complete));
    }
    /* Everything a round trip must keep, as text. */
    static std::vector<std::string> payload(const RiskInstrument* in) {
        // One line per value or list entry, in list order, so a mismatch shows the field and a
        // changed order fails too. The header names and varTable are not part of it.
        std::vector<std::string> out;
        out.push_back("super=" + text(in->superName.text, in->superName.length));
        out.push_back("val=" + std::to_string(in->valRecord1) + std::to_string(in->valRecord2));
        out.push_back("alias=" + std::to_string(in->aliasType) + " fx=" + std::to_string(in->honorFx) +
                      " mc=" + std::to_string(in->mcType) + " reps=" + std::to_string(in->mcReps));
        out.push_back("group=" + std::string(in->modelGroup, 32));
        for (const RiskNameNode* n = in->vars; n != nullptr; n = n->next) out.push_back("var " + text(n->name.text, n->name.length));
        // The number is shown for a numeric default only, since a text default is stored with
        // DEFAULT_N missing. std::to_string keeps six decimals, so 0.05 appears as 0.050000.
        for (const RiskInstDefault* d = in->defaults; d != nullptr; d = d->next)
            out.push_back("def " + text(d->variable.text, d->variable.length) + " " + std::to_string(d->kind) + " " +
                          (d->kind == RSK_DEFAULT_NUMERIC ? std::to_string(d->number) : text(d->text.text, d->text.length)));
        // Slots are listed without a look at inUse, although the writer skips those not in use;
        // the comparison therefore expects each counted slot to be in use.
        for (int32_t i = 0; i < in->slotCount; ++i)
            out.push_back("slot " + std::to_string(in->slots[i].action) + " " + text(in->slots[i].name.text, in->slots[i].name.length));
        for (const RiskInstRole* r = in->roles; r != nullptr; r = r->next)
            out.push_back("role " + std::to_string(r->action) + " " + text(r->name.text, r->name.length) + " " +
                          std::string(r->role, 32) + std::string(r->from, 32) + std::string(r->to, 32) +
                          std::to_string(r->overrideValue) + std::string(r->overrideName, 32) + std::string(r->tmxName, 32));
        for (const RiskInstMethod& m : in->singles)
            if (m.inUse) out.push_back("single " + std::to_string(m.action) + " " + text(m.name.text, m.name.length));
        return out;
    }
    std::vector<std::string> currencies() {
        std::vector<std::string> out;
        // Skips unused entries just as the save does, and takes exactly three characters, so no
        // terminator is needed.
        for (int32_t i = 0; i < rs->currencyCount; ++i)
            if (!rs->currencies[i].unused) out.emplace_back(rs->currencies[i].code, 3);
        return out;
    }
};

/* The standard missing value. */
double missing() {
    // All exponent bits are set and the fraction is not zero, so the value is a NaN and equals
    // nothing, not even itself. The test therefore compares it as text.
    const uint64_t bits = 0xFFFFFE0000000000ull;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// Three instruments take different branches: Bond has variables, defaults and methods of all three
// sorts, Swap has a single method only, and Plain has no items but the widest alias type that
// fits.
TEST_F(Instruments, RoundTripFieldByFieldThroughAFreshSession) {
    RiskInstrument* bond = make("Bond");
    NameValue super = nv("FIXEDINCOME");
    rskname(rs, &bond->superName, super.text, super.length);
    bond->valRecord2 = 1;
    bond->aliasType = 7;
    bond->mcType = 1;
    bond->mcReps = 250;
    std::memcpy(bond->modelGroup, "GROUP A", 7);
    for (const char* v : {"COUPON", "MATURITY", "CCY", "coupon"}) {   /* a name declared twice is kept once */
        NameValue n = nv(v);
        ASSERT_EQ(rskclsv(rs, bond, &n), 0);
    }
    NameValue coupon = nv("COUPON"), ccy = nv("CCY"), odd = nv("ODD");
    ASSERT_EQ(rskdflt(rs, bond, &coupon, nullptr, 0, 1, 0.05), 0);
    ASSERT_EQ(rskdflt(rs, bond, &ccy, "EUR", 3, 2, 0), 0);
    // The loader decides the kind from DEFAULT_C alone, by length 17 and equal bytes, so it cannot
    // tell this text from the mark of a real number.
    ASSERT_EQ(rskdflt(rs, bond, &odd, "_<NUMERIC_VALUE>_", 17, 2, 0), 0);
    NameValue pv = nv("BONDPV"), post = nv("BONDPOST"), cf = nv("BONDCF"), merton = nv("MERTON");
    ASSERT_EQ(rskactd(rs, bond, RSK_INST_ACTION_PRICE, &pv, 0, nullptr), 0);
    ASSERT_EQ(rskactd(rs, bond, RSK_INST_ACTION_POSTLOAD, &post, 0, nullptr), 0);
    ASSERT_EQ(rskactd(rs, bond, 17, &cf, 0, nullptr), 0);
    RiskRoleData r = role("OBLIGOR", "AAA", "DEFAULT", 0.25);
    ASSERT_EQ(rskactd(rs, bond, 4, &merton, 0, &r), 0);
    RiskInstrument* swap = make("Swap");
    swap->valRecord1 = 1;
    swap->honorFx = 1;
    NameValue own = nv("SWAPOWN");
    ASSERT_EQ(rskactd(rs, swap, RSK_INST_ACTION_OWN, &own, 0, nullptr), 0);
    RiskInstrument* plain = make("Plain");
    plain->aliasType = 99;
    write(21, {&bond->h, &swap->h, &plain->h});
    /* A character default whose text is the numeric mark comes back as a number (DEFAULT_N is missing). */
    std::vector<std::string> wantBond = payload(bond);
    // The 2 is the kind field of a numeric default in the list. It differs from the kind argument
    // of rskdflt, where 1 asks for a number and 2 for text.
    for (std::string& line : wantBond)
        if (line.rfind("def ODD", 0) == 0) line = "def ODD 2 " + std::to_string(missing());
    const std::vector<std::string> wantSwap = payload(swap), wantPlain = payload(plain);

    EXPECT_EQ(column(21, 881, 3), (std::vector<std::string>{"V2", "V1", "V0"}));
    // "K" and the digits share three characters: 7 leaves one blank, 99 fills the column.
    EXPECT_EQ(column(21, 884, 3), (std::vector<std::string>{"K7", "K0", "K99"}));
    // Swap and Plain have no variables, so their callback returns -1 and each is left with one row
    // "D". The payload checks below show that such rows do not come back as items.
    EXPECT_EQ(column(22, 32, 32), (std::vector<std::string>{"COUPON", "MATURITY", "CCY", "D", "D"}));
    EXPECT_EQ(column(23, 96, 256), (std::vector<std::string>{"_<NUMERIC_VALUE>_", "EUR", "_<NUMERIC_VALUE>_", "D", "D"}));
    // The writer goes through slots, then model entries, then single methods. Bond thus gives A17,
    // A4, A1 and A2 although its price method was attached first; A3 is Swap's, and only Plain has
    // a "D" row.
    EXPECT_EQ(column(24, 81, 3), (std::vector<std::string>{"A17", "A4", "A1", "A2", "A3", "D"}));

    fresh();
    load(RSK_TYPE_INSTRUMENT);
    EXPECT_EQ(rs->instruments.count, 3);
    /* The header pass keeps the alias type and the methods, not the variables and defaults. */
    RiskInstrument* head = loaded("BOND", false);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->aliasType, 7);
    EXPECT_EQ(head->singles[0].inUse, 1);
    EXPECT_EQ(head->defaults, nullptr);
    EXPECT_EQ(head->vars, nullptr);
    // The loader creates the table before it looks at headerOnly, so it exists after the header
    // pass, though still without variables read from rows.
    EXPECT_NE(head->varTable, nullptr);
    // A complete load clears methods and defaults before reading their rows, so whatever a header
    // pass attached is replaced, not added to.
    EXPECT_EQ(payload(loaded("BOND", true)), wantBond);
    EXPECT_EQ(payload(loaded("SWAP", true)), wantSwap);
    EXPECT_EQ(payload(loaded("PLAIN", true)), wantPlain);
}

TEST_F(Instruments, NamesAreUpperCasedAndVariablesTheSessionKnowsEnterTheTable) {
    NameValue rate = nv("RATE");
    // RATE must be known to the session before it is declared on the instrument, or it would be
    // missing from varTable.
    ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 12, 0), &rate, kit->object(12, "Rate")), 0);
    RiskInstrument* in = make("Loan");
    NameValue super = nv("parentLoan"), v1 = nv("rate"), v2 = nv("notional"), m = nv("loanPv");
    rskname(rs, &in->superName, super.text, super.length);
    ASSERT_EQ(rskclsv(rs, in, &v1), 0);
    ASSERT_EQ(rskclsv(rs, in, &v2), 0);
    ASSERT_EQ(rskactd(rs, in, RSK_INST_ACTION_PRICE, &m, 0, nullptr), 0);
    write(21, {&in->h});
    EXPECT_EQ(column(21, 849, 32), (std::vector<std::string>{"PARENTLOAN"}));
    EXPECT_EQ(column(24, 32, 32), (std::vector<std::string>{"LOANPV"}));
    fresh();
    // The fresh session needs RATE again before the load, because the loader declares each
    // variable row through rskclsv, as the test did above.
    ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 12, 0), &rate, kit->object(12, "Rate")), 0);
    load(RSK_TYPE_INSTRUMENT);
    RiskInstrument* got = loaded("LOAN", true);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(text(got->superName.text, got->superName.length), "PARENTLOAN");
    // Both declared variables count here, whether or not the session knows them; varTable holds
    // just the known one.
    EXPECT_EQ(got->varCount, 2);
    EXPECT_EQ(rsksymCount(got->varTable), 1);   /* RATE is a session variable, NOTIONAL is not */
    EXPECT_NE(rsksym(rs, got->varTable, &rate), nullptr);
}

TEST_F(Instruments, CodesThatAreTooWideOrNotNumbersAreRefused) {
    RiskInstrument* wide = make("Wide");
    // "K100" needs four characters in a column of three, so addFP_INSTRUMENT returns 8 before it
    // writes the row or any child rows.
    wide->aliasType = 100;
    KindTable* t = rskedsOpenDS(env.store, 21, KT_WITH_CHILDREN);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(rskedsWriteDS(t, &wide->h), 8);
    rskedsCloseDS(t);
    NameValue m = nv("M");
    // The engine refuses such actions itself, with 1 rather than the 8 of the row code.
    EXPECT_EQ(rskactd(rs, wide, 100, &m, 0, nullptr), 1);
    EXPECT_EQ(rskactd(rs, wide, -1, &m, 0, nullptr), 1);

    /* Method rows: an action code that is not two digits gives 8; a blank role attaches without role data. */
    KindTable* mt = rskedsOpenDS(env.store, 24, 0);
    ASSERT_NE(mt, nullptr);
    // "XY" is no number and blanks count as none, so both give 8. "5 " and "05" both read as 5,
    // the first filling a slot, the second a model entry because a role is present. Action 1 is a
    // single method, so neither count moves.
    struct Case { const char* code; const char* role; int32_t rc; int32_t slots; int32_t roles; } cases[] = {
        {"AXY", "", 8, 0, 0}, {"A  ", "", 8, 0, 0}, {"A5 ", "", 0, 1, 0}, {"A05", "SELLER", 0, 0, 1}, {"A1", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        RiskInstrument* in = make("Target");
        // Without the reset the role of one case would stay in the row and turn the next method
        // into a model entry.
        rskedsResetDS(mt);
        std::memcpy(mt->row + 32, "PRICER", 6);
        std::memcpy(mt->row + 81, c.code, std::strlen(c.code));
        std::memcpy(mt->row + 84, c.role, std::strlen(c.role));
        // The callback is called directly on the row filled by hand; nothing is written to the
        // table.
        EXPECT_EQ(loadFP_INSTRUMENT_MET(mt, &in->h, 0), c.rc) << c.code;
        EXPECT_EQ(in->slotCount, c.slots) << c.code;
        EXPECT_EQ(in->roleCount, c.roles) << c.code;
        if (c.rc == 0 && c.roles == 1) {
            EXPECT_EQ(in->roles->action, 5);
            EXPECT_EQ(std::string(in->roles->from, 32), std::string(32, ' '));   /* a blank column as 32 blanks */
        }
    }
    rskedsCloseDS(mt);

    /* Valuation records: V1 and V2 set one flag each, any other digit or a letter neither. */
    KindTable* it = rskedsOpenDS(env.store, 21, KT_READONLY | KT_KEY_INDEX | KT_WITH_CHILDREN);
    ASSERT_NE(it, nullptr);
    // The loader reads only the digit after "V". 9 is a number but neither 1 nor 2, and "X" is
    // replaced by 8, so both end with no flag set.
    for (const char* code : {"V1", "V2", "V0", "V9", "VX"}) {
        RiskInstrument* in = make("Coded");
        // Both flags start set, so the checks also prove that the loader clears the one that does
        // not apply.
        in->valRecord1 = in->valRecord2 = 1;
        rskedsResetDS(it);
        std::memcpy(it->row, "CODED", 5);
        std::memcpy(it->row + 881, code, 2);
        std::memcpy(it->row + 884, "K3", 2);
        // The header pass assigns the alias type directly and skips variables and defaults, but it
        // still reads the methods from child kind 24.
        EXPECT_EQ(loadFP_INSTRUMENT(it, &in->h, 1), 0) << code;
        EXPECT_EQ(in->valRecord1, code[1] == '1') << code;
        EXPECT_EQ(in->valRecord2, code[1] == '2') << code;
        EXPECT_EQ(in->aliasType, 3);
    }
    rskedsCloseDS(it);
}

TEST_F(Instruments, DisplayCurrenciesSavedAndReadBack) {
    /* No table: 0, and the list is left alone. */
    ASSERT_EQ(rskcurm(rs, "USD", 1), 0);
    EXPECT_EQ(rskedsLoadDisplayCurrencies(rs, &env), 0);
    EXPECT_EQ(currencies(), (std::vector<std::string>{"USD"}));

    /* An empty list is stored as the one row "000"; reading it empties the session's list. */
    ASSERT_EQ(rskcurm(rs, nullptr, -2), 0);
    ASSERT_EQ(rskedsSaveDisplayCurrencies(rs), 0);
    EXPECT_EQ(column(104, 0, 3), (std::vector<std::string>{"000"}));
    EXPECT_EQ(column(104, 4, 8), (std::vector<std::string>{"6.2"}));
    // With GBP in the list first, the empty result below shows that the load cleared it.
    ASSERT_EQ(rskcurm(rs, "GBP", 1), 0);
    // The list is cleared once a first row is read, and "000" is then skipped, so the status is 11
    // with no codes.
    EXPECT_EQ(rskedsLoadDisplayCurrencies(rs, &env), 11);
    EXPECT_EQ(currencies(), (std::vector<std::string>{}));

    /* Codes in use replace the stored rows; an unused entry is not stored. */
    for (const char* c : {"EUR", "JPY", "CHF"}) ASSERT_EQ(rskcurm(rs, c, 1), 0);
    // Entry 1 is JPY, so the save writes EUR and CHF only.
    rs->currencies[1].unused = 1;
    EXPECT_EQ(rskcurm(rs, "U$D", 1), 1);
    ASSERT_EQ(rskedsSaveDisplayCurrencies(rs), 0);
    EXPECT_EQ(column(104, 0, 3), (std::vector<std::string>{"EUR", "CHF"}));
    fresh();
    EXPECT_EQ(rskedsLoadDisplayCurrencies(rs, &env), 11);
    EXPECT_EQ(currencies(), (std::vector<std::string>{"EUR", "CHF"}));

    /* A stored code the engine refuses gives 1. */
    KindTable* t = rskedsOpenDS(env.store, 104, 0);
    ASSERT_NE(t, nullptr);
    rskedsResetDS(t);
    // The row is written straight to the table because a save can only store codes already in the
    // session's list, and the engine keeps this one out.
    std::memcpy(t->row, "U$D", 3);
    ASSERT_EQ(rskedsDefAdd(t, nullptr), 0);
    rskedsCloseDS(t);
    // The load stops at the refused code. As the list was emptied beforehand, it then holds only
    // codes accepted before that row.
    EXPECT_EQ(rskedsLoadDisplayCurrencies(rs, &env), 1);
}

}  // namespace
