/*
** The host risk engine's option blocks: the session's own and those of
** projects; setting one option by its code (rskopts), the current values,
** the default texts of the seven format options and the archive libref.
** Callers: the environment store's option tables, the procedures' options.
*/
#include <array>
#include <cstring>
#include <iterator>

#include "qov/risk.h"
#include "rskpool.h"

namespace {

/* What an option code holds. */
enum OptKind : uint8_t {
    kNone = 0,                   /* no option of that code */
    kFlag,                       /* 0 or 1 */
    kInt,                        /* an integer */
    kDouble,                     /* a double */
    kDigit,                      /* a code digit 0..9 */
    kDigitDouble,                /* a digit and a double (option 229) */
    kText,                       /* a text of bounded room */
};

/* A text option's room in the block. */
struct TextSlot {
    int32_t code;                /* option code */
    int32_t offset;              /* first byte in texts */
    int32_t room;                /* bytes */
};

constexpr TextSlot kTexts[RSK_OPTION_TEXTS] = {
    {282, 0, 32},    {281, 32, 32},   {241, 64, 32},   {242, 96, 32},   {243, 128, 32},
    {244, 160, 32},  {245, 192, 32},  {246, 224, 32},  {247, 256, 32},  {289, 288, 32},
    {285, 320, 1024}, {287, 1344, 32}, {248, 1376, 41},
};
static_assert(kTexts[RSK_OPTION_TEXTS - 1].offset + kTexts[RSK_OPTION_TEXTS - 1].room == RSK_OPTION_TEXT_BYTES);

constexpr int32_t kFlags[] = {291, 292, 293, 294, 295, 301, 302, 303, 304, 307, 308, 115, 117, 119, 120,
                              200, 201, 202, 203, 206, 209, 210, 211, 212, 213, 219, 220, 221, 222, 223,
                              224, 227, 228, 230, 231, 233, 235, 236, 250, 251, 254, 255, 256, 257, 267,
                              268, 269, 270, 271, 272, 283, 335, 336, 338, 339};
constexpr int32_t kInts[] = {326, 337, 105, 110, 111};
constexpr int32_t kDoubles[] = {118, 101, 102, 103, 104, 114};
constexpr int32_t kDigits[] = {116, 106, 107, 108, 205, 204};

constexpr std::array<uint8_t, RSK_OPTION_CODES> makeKinds() {
    std::array<uint8_t, RSK_OPTION_CODES> k{};
    for (int32_t c : kFlags) k[c] = kFlag;
    for (int32_t c : kInts) k[c] = kInt;
    for (int32_t c : kDoubles) k[c] = kDouble;
    for (int32_t c : kDigits) k[c] = kDigit;
    for (const TextSlot& t : kTexts) k[t.code] = kText;
    k[229] = kDigitDouble;
    return k;
}
constexpr std::array<uint8_t, RSK_OPTION_CODES> kKinds = makeKinds();

/* The engine's own report types, the first of every session's numbering (rskgtyi). */
constexpr const char* kReportTypes[] = {"HTML", "PDF", "RTF", "TEXT", "CSV", "XML"};
static_assert(std::size(kReportTypes) <= RSK_TYPE_AREA);

/* Default texts of the format options 241 to 247. */
constexpr const char* kDefaultFormats[7] = {"NLNUM16.2", "NLNUM12.5", "NLPCT8.2", "NLDATE", "NLDATM", "NLTIME",
                                            "NLNUM16.2"};

int32_t kindOf(int32_t code) { return code >= 0 && code < RSK_OPTION_CODES ? kKinds[code] : static_cast<int32_t>(kNone); }

int32_t textSlot(int32_t code) {
    for (int32_t i = 0; i < RSK_OPTION_TEXTS; ++i)
        if (kTexts[i].code == code) return i;
    return -1;
}

/*
** A new block: every option clear but the analysis options a run or a
** result query reads, which start at the values a run without its own
** takes: the VaR tail probability 0.05 (101), the relative step 0.0001 of
** a factor's up and down shifts (102) with its least size 0.000001 (103),
** density bandwidth 0.5 (104) over 32 points (105), the first kernel (106)
** and the first percentile definition (108); its type area holds the
** engine's report types.
*/
void defaults(RiskOptionBlock* b) {
    *b = RiskOptionBlock{};
    std::memset(b->archiveLib, ' ', 8);
    b->doubles[101] = 0.05;
    b->doubles[102] = 0.0001;
    b->doubles[103] = 0.000001;
    b->doubles[104] = 0.5;
    b->ints[105] = 32;
    b->ints[106] = 1;
    b->ints[108] = 1;
    std::memset(b->typeArea, ' ', sizeof b->typeArea);
    for (size_t i = 0; i < std::size(kReportTypes); ++i)
        std::memcpy(b->typeArea[i], kReportTypes[i], std::strlen(kReportTypes[i]));
}

/* The session's bytes that mirror the system options of its own block. */
void mirror(RiskSession* s, int32_t code, int32_t value) {
    const uint8_t v = value != 0 ? 1 : 0;
    switch (code) {
    case 301: s->keepLib = v; break;
    case 302: s->autoSaveEnv = v; break;
    case 304: s->searchOption = v; break;
    case 307: s->backupBeforeSave = v; break;
    default: break;
    }
}

}  // namespace

extern "C" {

int32_t rskopts(RiskSession* s, int32_t code, RiskOptionBlock* block, int32_t value, const char* text, int64_t len,
                double d) {
    if (s == nullptr || block == nullptr) return 1;
    switch (kindOf(code)) {
    case kFlag:
        if (value != 0 && value != 1) return 1;
        block->ints[code] = value;
        if (block == s->options) mirror(s, code, value);
        return 0;
    case kInt:
        block->ints[code] = value;
        return 0;
    case kDouble:
        block->doubles[code] = d;
        return 0;
    case kDigit:
    case kDigitDouble:
        if (value < 0 || value > 9) return 1;
        block->ints[code] = value;
        if (kindOf(code) == kDigitDouble) block->doubles[code] = d;
        return 0;
    case kText: {
        const TextSlot& slot = kTexts[textSlot(code)];
        if (len < 0 || len > slot.room || (len > 0 && text == nullptr)) return 1;
        if (len > 0) std::memcpy(block->texts + slot.offset, text, static_cast<size_t>(len));
        block->textLen[textSlot(code)] = static_cast<int16_t>(len);
        return 0;
    }
    default:
        return 1;
    }
}

RiskOptionBlock* rskoptNew(RiskSession* s) {
    if (s == nullptr) return nullptr;
    auto* b = static_cast<RiskOptionBlock*>(rskpool::zalloc(s, sizeof(RiskOptionBlock)));
    if (b != nullptr) defaults(b);
    return b;
}

RiskOptionBlock* rskoptb(RiskSession* s) {
    if (s == nullptr) return nullptr;
    if (s->options == nullptr) s->options = rskoptNew(s);
    return s->options;
}

int32_t rskoptg(RiskSession* s, int32_t code, int32_t* value, double* d) {
    const RiskOptionBlock* b = rskoptb(s);
    if (b == nullptr || kindOf(code) == kNone) return 1;
    if (value != nullptr) *value = b->ints[code];
    if (d != nullptr) *d = b->doubles[code];
    return 0;
}

int32_t rskoptInt(const RiskOptionBlock* b, int32_t code) {
    return b != nullptr && kindOf(code) != kNone ? b->ints[code] : 0;
}

double rskoptDouble(const RiskOptionBlock* b, int32_t code) {
    return b != nullptr && kindOf(code) != kNone ? b->doubles[code] : 0.0;
}

const char* rskoptText(const RiskOptionBlock* b, int32_t code, int64_t* len) {
    const int32_t i = textSlot(code);
    if (len != nullptr) *len = 0;
    if (b == nullptr || i < 0) return nullptr;
    if (len != nullptr) *len = b->textLen[i];
    return b->texts + kTexts[i].offset;
}

const char* rskoptDefaultFormat(int32_t code) { return code >= 241 && code <= 247 ? kDefaultFormats[code - 241] : nullptr; }

const char* rskoptFormat(const RiskOptionBlock* b, int32_t code, int64_t* len) {
    const char* def = rskoptDefaultFormat(code);
    if (len != nullptr) *len = 0;
    if (b == nullptr || def == nullptr) return nullptr;
    int64_t n = 0;
    const char* set = rskoptText(b, code, &n);
    if (n > 0) {
        if (len != nullptr) *len = n;
        return set;
    }
    if (len != nullptr) *len = static_cast<int64_t>(std::strlen(def));
    return def;
}

const char* rskoptArchiveLib(const RiskOptionBlock* b) { return b != nullptr ? b->archiveLib : nullptr; }

void rskoptSetArchiveLib(RiskOptionBlock* b, const char* libref) {
    if (b == nullptr) return;
    std::memset(b->archiveLib, ' ', 8);
    for (int32_t i = 0; libref != nullptr && i < 8 && libref[i] != '\0'; ++i) b->archiveLib[i] = libref[i];
}

}  // extern "C"
