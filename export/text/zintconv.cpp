/*
** Portable interval conversions of the export beyond the 48-byte record:
** the 64-byte record with a custom interval's table, the descriptor
** rebuilt from a portable record, and the interval's name. Called by the
** Monte Carlo store's model set-up and by the export's users.
*/
#include <cstdio>
#include <cstring>

#include "zintqel2port.h"

namespace {

/* Bytes of the rebuilt name's area and of the name text. */
constexpr int32_t kPortNameArea = 22;
constexpr int32_t kNameArea = 24;

int32_t unitOf(char kind) {
    switch (kind) {
        case 'o': return 2;
        case 's': return 0;
        case 'u': return -1;
        default: return 1;
    }
}

// The reverse of unitOf. A letter that unitOf does not list goes out as 1 and so comes back as
// 'd'.
char letterOf(int32_t unit) {
    switch (unit) {
        case 0: return 's';
        case 2: return 'o';
        case -1: return 'u';
        default: return 'd';
    }
}

/* Unit, type, multiplier, shift and weekend of d into the zeroed record; the table is the caller's. */
void fill(const NarrowIntervalDesc* d, PortIntervalX* rec) {
    PortableInterval& r = rec->args.rec;
    r.domain = unitOf(d->kind);
    r.code = d->code;
    r.multiplier = d->multiplier;
    r.shift = d->shift;
    for (int32_t i = 0; i < 7; ++i) r.weekend[i] = d->weekend[i];
}

/* A text under construction in a fixed area; full once anything did not fit. */
struct NameText {
    // The text is not terminated while it grows. Callers pass a cap one below the size of the
    // area, so that area[len] is free for the NUL.
    char* area;
    int32_t cap;
    int32_t len;
    bool full;

    void add(const char* s, int32_t n) {
        // After one refused piece a shorter later one is refused too; otherwise a name could lose
        // its multiplier and still gain its shift.
        if (full || len + n > cap) {
            full = true;
            return;
        }
        std::memcpy(area + len, s, static_cast<size_t>(n));
        len += n;
    }
    void addChar(char c) { add(&c, 1); }
    void addNumber(int64_t v) {
        // Room for the 20 characters of the lowest 64-bit number and the NUL.
        char digits[24];
        const int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(v));
        add(digits, n);
    }
};

/* The base name of d (DT first for a clock unit above HOUR). */
void addBase(NameText& t, const NarrowIntervalDesc* d) {
    // The base goes through its own buffer so that add can check its length against the space
    // left.
    char base[kNameArea];
    int16_t n = 0;
    zintbase(base, &n, d);
    t.add(base, n);
}

}  // namespace

extern "C" {

int32_t zintqel2portx(NarrowIntervalDesc* d, PortIntervalX* rec) {
    std::memset(rec, 0, sizeof *rec);
    if (d->code == ZINT_CUSTOM) {
        CustomIntervalDef* def = nullptr;
        const QovStatus st = zcustLoad(d, &def);
        // Only a status with the top bit set counts as a failure. The record is still all zero
        // then, as fill comes last.
        if (static_cast<int32_t>(st) < 0) return static_cast<int32_t>(st);
        rec->args.def = def;
    }
    fill(d, rec);
    return 0;
}

int32_t zintqelx2portx(NarrowCustomDesc* d, PortIntervalX* rec) {
    std::memset(rec, 0, sizeof *rec);
    // A table already in the slot is used as it is. For other codes the slot is ignored and the
    // record's pointer stays null.
    CustomIntervalDef* def = d->desc.code == ZINT_CUSTOM ? d->customDef : nullptr;
    if (d->desc.code == ZINT_CUSTOM && def == nullptr) {
        const QovStatus st = zcustLoad(&d->desc, &def);
        if (static_cast<int32_t>(st) < 0) return static_cast<int32_t>(st);
    }
    rec->args.def = def;
    fill(&d->desc, rec);
    return 0;
}

int32_t zintport2qel(const PortableInterval* rec, NarrowIntervalDesc* d) {
    if (rec->code == ZINT_CUSTOM) return ZINT_S_UNKNOWN;
    if (rec->multiplier < 0) return ZINT_S_MULT;
    if (rec->shift < 0) return ZINT_S_SHIFT;
    std::memset(d, 0, sizeof *d);
    // Only code and kind are needed for the base name; multiplier, shift and weekend are added to
    // the text below.
    NarrowIntervalDesc scratch{};
    scratch.code = static_cast<uint8_t>(rec->code & 0xFF);
    scratch.kind = letterOf(rec->domain);
    char area[kPortNameArea] = {};
    NameText t{area, kPortNameArea - 1, 0, false};
    addBase(t, &scratch);
    if (rec->code == ZINT_WEEKDAY) {
        int32_t off = 0;
        for (int32_t i = 0; i < 7; ++i) off += rec->weekend[i] == 1 ? 1 : 0;
        const int32_t work = 7 - off;
        // Days are written only for an unusual weekend: {1,0,0,0,0,1,1} leaves 4 working days and
        // adds "167W". Days 1 and 7 alone, or no day off at all, add nothing.
        const bool usual = work == 5 && rec->weekend[0] == 1 && rec->weekend[6] == 1;
        if (work != 7 && !usual) {
            for (int32_t i = 0; i < 7; ++i)
                if (rec->weekend[i] == 1) t.addChar(static_cast<char>('1' + i));
            t.addChar('W');
        }
    }
    if (rec->multiplier > 1) t.addNumber(rec->multiplier);
    // The record counts shifts from 0 and the name from 1, so shift 2 becomes ".3".
    if (rec->shift != 0) {
        t.addChar('.');
        t.addNumber(static_cast<int64_t>(rec->shift) + 1);
    }
    if (t.full) return ZINT_S_LENGTH;
    area[t.len] = '\0';
    const int32_t st = zintstr(area, t.len, d);
    if (st != 0) std::memset(d, 0, sizeof *d);
    return st;
}

int32_t expzinti2s(char* text, int32_t* size, const NarrowIntervalDesc* d) {
    if (text == nullptr || size == nullptr || d == nullptr) return ZINT_S_NULL;
    if (d->code == ZINT_CUSTOM) {
        const int32_t n = d->nameLen > 0 ? d->nameLen : 0;
        // n equal to *size is refused as well, since the NUL needs a byte: "FISCAL" needs a size
        // of at least 7.
        if (n >= *size || n > static_cast<int32_t>(sizeof d->name)) return ZINT_S_LENGTH;
        std::memset(text, ' ', static_cast<size_t>(*size));
        std::memcpy(text, d->name, static_cast<size_t>(n));
        text[n] = '\0';
        *size = n;
        return 0;
    }
    // Built apart from text, so a name that turns out too long leaves the caller's buffer
    // untouched.
    char area[kNameArea];
    NameText t{area, kNameArea - 1, 0, false};
    addBase(t, d);
    if (d->code == ZINT_WEEKDAY) {
        // Unlike in zintport2qel, a weekend without any day off is not usual here: it adds no
        // digits but still the W, giving "WEEKDAYW".
        bool usual = d->weekend[0] == 1 && d->weekend[6] == 1;
        for (int32_t i = 1; i < 6; ++i) usual = usual && d->weekend[i] != 1;
        if (!usual) {
            for (int32_t i = 0; i < 7; ++i)
                if (d->weekend[i] == 1) t.addChar(static_cast<char>('1' + i));
            t.addChar('W');
        }
    }
    const bool week = t.len == 4 && std::memcmp(area, "WEEK", 4) == 0;
    // A multiplier is followed by a dot even without a shift, as in "MONTH3." and "WEEK1.".
    // "DTWEEK" and "WEEKDAY" fail the exact match above, so their multiplier of 1 is left out.
    const bool withMultiplier = d->multiplier != 1 || week;
    if (withMultiplier) t.addNumber(d->multiplier);
    if (withMultiplier || d->shift != 0) t.addChar('.');
    if (d->shift != 0) t.addNumber(static_cast<int64_t>(d->shift) + 1);
    if (t.full || t.len >= *size) return ZINT_S_LENGTH;
    std::memcpy(text, area, static_cast<size_t>(t.len));
    text[t.len] = '\0';
    *size = t.len;
    return 0;
}

}  // extern "C"
