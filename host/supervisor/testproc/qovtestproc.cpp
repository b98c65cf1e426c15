/*
** A procedure library of the supervisor tests' own: mcn_main returns an
** image record naming the procedure "qovtestproc", whose entry reads
** options and host variables, uses task resources, writes host messages of
** group 900 that the tests read back, and ends through xexit with the code
** held in the host variable RC, leaving a block of a task pool for the host
** to free. Its exit handlers report what they see of
** the entry's state record through the task anchor chain. With the host
** variable WAITFOR it first writes the file WAITFOR.ready and waits (at most
** 20 seconds) for the file WAITFOR, so that a test can act during a step.
*/
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "qov/extension.h"
#include "qov/sup.h"

namespace {

/* Image and procedure records, laid out as the supervisor reads them. */
struct ProcDesc {
    uint16_t zero;
    uint8_t  ones[6];
    uint64_t size1, size2;
    char     name[16];      /* 24 */
    void   (*entry)();      /* 40 */
    uint64_t w48, w56, w64, w72;
};
static_assert(sizeof(ProcDesc) == 80 && offsetof(ProcDesc, entry) == 40);

struct Image {
    char     key[24];
    uint32_t magic;         /* 24 */
    uint32_t zero;
    uint64_t eight;
    char     texts[56];
    const ProcDesc* const* procs;  /* 96 */
    const char* notice;
    char     tail[8];
};
static_assert(sizeof(Image) == 120 && offsetof(Image, procs) == 96);

/* The entry's state record; lives in the entry's frame. */
struct State {
    int32_t magic;          /* 0x5eed */
    int32_t rc;             /* return code the step ends with */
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

void report(int32_t number) {
    auto* st = static_cast<State*>(*stateSlot());
    if (st == nullptr) {
        xpmlog(900, number, "no state");
        return;
    }
    xpmlog(900, number, "%x %s", static_cast<unsigned>(st->magic), st->note);
}

void firstHandler() { report(11); }
void secondHandler() { report(12); }
void cleanup(void* value) { xpmlog(900, 20, "%s", static_cast<const char*>(value)); }

char gResourceValue[] = "resource cleaned";

extern "C" void qovtestproc() {
    State st{};
    st.magic = 0x5eed;
    std::strcpy(st.note, "started");
    xinit();
    *stateSlot() = &st;
    xytexit(firstHandler);
    xytexit(secondHandler);

    QovsTask* task = xytcur();
    auto* tb = static_cast<QovsTaskBlock*>(xytgblk(task));
    int32_t generic = -1;
    int64_t linesize = -1;
    const char* debug = "";
    int64_t debugLen = 0;
    xoptbgt("GENERIC", -1, &generic);
    xoptigt("LINESIZE", -1, &linesize);
    xoptcgt("DEBUG", -1, &debug, &debugLen);
    xpmlog(900, 1, "GENERIC=%d LINESIZE=%lld DEBUG=%.*s SYN=%d SEM=%d OUT=%llu", generic,
           static_cast<long long>(linesize), static_cast<int>(debugLen), debug,
           tb != nullptr ? tb->synTrace : -1, tb != nullptr ? tb->semTrace : -1,
           tb != nullptr ? static_cast<unsigned long long>(tb->outputLine) : 0ull);

    /* RC with a buffer of 2 first: too small reports the needed length. */
    char small[2];
    int64_t need = 0;
    QovStatus vs = wzosvar("RC", -1, small, sizeof small, &need);
    if (vs == QOV_S_TOOSMALL) xpmlog(900, 2, "%lld", static_cast<long long>(need));
    char value[64] = {};
    int64_t len = 0;
    if (wzosvar("RC", -1, value, sizeof value - 1, &len) == 0) st.rc = std::atoi(value);
    char wait[1024] = {};
    if (wzosvar("WAITFOR", -1, wait, sizeof wait - 8, &len) == 0) {
        std::string go(wait, static_cast<size_t>(len));
        if (FILE* f = std::fopen((go + ".ready").c_str(), "w")) std::fclose(f);
        for (int k = 0; k < 2000 && ::access(go.c_str(), F_OK) != 0; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const char* src = nullptr;
    int64_t srcLen = 0;
    if (qovs_step_source(task, &src, &srcLen) == 0) xpmlog(900, 3, "%.*s", static_cast<int>(srcLen), src);

    void* res = nullptr;
    void* found = nullptr;
    if (wtrscrt(task, cleanup, &res) == 0 && wtrsset(res, gResourceValue) == 0 &&
        xytnsl(task, res, "_TESTRES_", -1, 1) == 0 &&
        xytngl(task, "_TESTRES_", -1, 1, nullptr, &found) == 0 && found == gResourceValue &&
        xytngl(task, "_NONE_", -1, 1, nullptr, nullptr) == QOVS_S_NONAME) {
        xpmlog(900, 4, "resources");
    }
    /* a procedure pool of the task, left to the host to free with the step (a leak checker sees it otherwise) */
    if (QovsHostPool* pool = wmrpc(0, 1024, 0x5004, xytcur())) pool->alloc(pool, 64, 0x2000);
    xpslog("%3zTest procedure running.");
    std::strcpy(st.note, "ending");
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
    std::strcpy(gDesc.name, "qovtestproc");
    gDesc.entry = qovtestproc;
    std::memset(&gImage, 0, sizeof gImage);
    std::strcpy(gImage.key, "YXU_Image_Information=");
    gImage.magic = 0xB0BDEBEDu;
    gImage.eight = 8;
    gImage.procs = gProcs;
    gImage.notice = "supervisor test procedure";
    std::strcpy(gImage.tail, "001");
    return &gImage;
}
