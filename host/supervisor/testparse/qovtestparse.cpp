/*
** A procedure library of the supervisor tests' own that parses its step:
** mcn_main returns an image record naming the procedure "qovtestparse",
** whose entry reads an option and a host variable, drives xsparse over the
** grammar tparse.g with RUN and QUIT callbacks that write what they receive
** as host messages of group 901, and ends through xexit with the code held
** in the host variable RC. Its exit handler reports the entry's state and
** the statement list it still sees.
*/
#include <cstdlib>
#include <cstring>
#include <string>

#include "qov/extension.h"
#include "qov/parser.h"
#include "qov/sup.h"
#include "qovg_tparse.h"

namespace {

/* Image and procedure records, laid out as the supervisor reads them. */
struct ProcDesc {
    uint16_t zero;          /* 0 */
    uint8_t  ones[6];       /* 2: all bits set */
    uint64_t size1, size2;  /* 8, 16 */
    char     name[16];      /* 24: procedure name */
    void   (*entry)();      /* 40: procedure entry */
    uint64_t w48, w56, w64, w72;
};
static_assert(sizeof(ProcDesc) == 80 && offsetof(ProcDesc, entry) == 40);

struct Image {
    char     key[24];              /* "YXU_Image_Information=" */
    uint32_t magic;                /* 24: 0xB0BDEBED */
    uint32_t zero;
    uint64_t eight;
    char     texts[56];
    const ProcDesc* const* procs;  /* 96: procedure list, null-terminated */
    const char* notice;
    char     tail[8];              /* "001" */
};
static_assert(sizeof(Image) == 120 && offsetof(Image, procs) == 96);

/* The entry's state record; lives in the entry's frame. */
struct State {
    int32_t magic;          /* 0x7a45 */
    int32_t rc;             /* return code the step ends with */
    int32_t runs;           /* RUN callbacks seen */
    char    note[32];       /* what the entry last did */
};

void* gAnchor = nullptr;

/* The state slot at the end of the anchor chain 32, 72, 80, 32. */
void** stateSlot() {
    auto word = [](void* p, size_t off) { return *reinterpret_cast<void**>(static_cast<char*>(p) + off); };
    void* a = word(gAnchor, 32);
    void* b = word(a, 72);
    void* c = word(b, 80);
    return reinterpret_cast<void**>(static_cast<char*>(c) + 32);
}

/* The parse state of the running step, from its task block. */
QovpParseTask* parseTask() {
    void* tb = xytgblk(xytcur());
    return tb != nullptr ? qovp_task(tb) : nullptr;
}

/* "KEYWORD@line:col/group ..." of the cumulative statement list. */
std::string listText(const QovpParseTask* pt) {
    std::string out;
    for (const QovpStmtNode* n = pt != nullptr ? pt->head : nullptr; n != nullptr; n = n->next) {
        if (!out.empty()) out += ' ';
        out += std::string(n->keyword) + "@" + std::to_string(n->line) + ":" + std::to_string(n->column) +
               "/" + std::to_string(n->group);
    }
    return out;
}

/* Shortest text of a number slot. */
std::string numberText(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

std::string slotText(const QovpStmtNode* n, int32_t k) {
    const QovpSlot* s = qovp_node_slot(n, k);
    if (s == nullptr || s->mark == 0) return "-";
    switch (s->kind) {
        case QOVP_SLOT_NUMBER: return numberText(s->v.number);
        case QOVP_SLOT_NAME:
        case QOVP_SLOT_TEXT: return s->ptr != nullptr ? static_cast<const char*>(s->ptr) : "";
        case QOVP_SLOT_NUMLIST: {
            std::string out;
            const double* d = static_cast<const double*>(s->ptr);
            for (int32_t i = 0; i < s->v.count; ++i) out += (i ? "," : "") + numberText(d[i]);
            return out;
        }
        default: return "?";
    }
}

/* A group callback's message: the entry's state note, parser status, the list. */
void reportGroup(int32_t number) {
    auto* st = static_cast<State*>(*stateSlot());
    QovpParseTask* pt = parseTask();
    xpmlog(901, number, "%s status=%d %s", st != nullptr ? st->note : "no-state",
           pt != nullptr ? pt->status : -1, listText(pt).c_str());
}

int32_t onRun() {
    auto* st = static_cast<State*>(*stateSlot());
    if (st != nullptr) ++st->runs;
    reportGroup(2);
    return 0;
}

int32_t onRun2() {
    auto* st = static_cast<State*>(*stateSlot());
    xpmlog(901, 3, "%d", st != nullptr ? st->runs : -1);
    return 0;
}

int32_t onQuit() {
    reportGroup(4);
    QovpParseTask* pt = parseTask();
    for (const QovpStmtNode* n = pt != nullptr ? pt->head : nullptr; n != nullptr; n = n->next) {
        if (n == pt->head) {
            xpmlog(901, 6, "OUT=%s VERBOSE=%d", slotText(n, 0).c_str(), qovp_node_flag(n, 0));
        } else if (std::strcmp(n->keyword, "MODEL") == 0) {
            xpmlog(901, 5, "ID=%s COUNT=%s TITLE=%s LEVELS=%s", slotText(n, 0).c_str(), slotText(n, 1).c_str(),
                   slotText(n, 2).c_str(), slotText(n, 3).c_str());
        }
    }
    return 0;
}

void exitHandler() {
    auto* st = static_cast<State*>(*stateSlot());
    QovpParseTask* pt = parseTask();
    if (st == nullptr) {
        xpmlog(901, 11, "no state");
        return;
    }
    xpmlog(901, 11, "%x %s runs=%d %s", static_cast<unsigned>(st->magic), st->note, st->runs,
           listText(pt).c_str());
}

extern "C" void qovtestparse() {
    State st{};
    st.magic = 0x7a45;
    std::strcpy(st.note, "started");
    xinit();
    *stateSlot() = &st;
    xytexit(exitHandler);

    int64_t linesize = -1;
    xoptigt("LINESIZE", -1, &linesize);
    char greeting[64] = {};
    int64_t len = 0;
    QovStatus gs = wzosvar("GREETING", -1, greeting, sizeof greeting - 1, &len);
    xpmlog(901, 1, "LINESIZE=%lld GREETING=%s", static_cast<long long>(linesize),
           gs == 0 ? greeting : "unset");
    char rc[16] = {};
    if (wzosvar("RC", -1, rc, sizeof rc - 1, &len) == 0) st.rc = std::atoi(rc);

    QovParseControl pcb;
    qovg_tparse_fill(&pcb);
    QovParseParams params{};
    params.run = onRun;
    params.run2 = onRun2;
    params.quit = onQuit;
    std::strcpy(st.note, "parsing");
    int32_t parsed = xsparse(&pcb, &params);
    std::strcpy(st.note, "parsed");
    xpmlog(901, 7, "%d", parsed);
    xpslog("%3zTest parse procedure read %d statement(s).", [] {
        int32_t k = 0;
        QovpParseTask* pt = parseTask();
        for (const QovpStmtNode* n = pt != nullptr ? pt->head : nullptr; n != nullptr; n = n->next) ++k;
        return k;
    }());
    xexit(st.rc, 0);
}

ProcDesc gDesc;
const ProcDesc* const gProcs[] = {&gDesc, nullptr};
Image gImage;

}  // namespace

extern "C" QOV_EXPORT const void* mcn_main(void* globalAnchor, void* processAnchor) {
    gAnchor = globalAnchor;
    std::memset(&gDesc, 0, sizeof gDesc);
    std::memset(gDesc.ones, 0xFF, sizeof gDesc.ones);
    std::strcpy(gDesc.name, "qovtestparse");
    gDesc.entry = qovtestparse;
    std::memset(&gImage, 0, sizeof gImage);
    std::strcpy(gImage.key, "YXU_Image_Information=");
    gImage.magic = 0xB0BDEBEDu;
    gImage.eight = 8;
    gImage.procs = gProcs;
    gImage.notice = "supervisor test parsing procedure";
    std::strcpy(gImage.tail, "001");
    return &gImage;
}
