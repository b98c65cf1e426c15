/*
** The processor's hardware random source (see zrdrand.h). Availability is
** read from the kernel's processor-feature record; draws are bounded
** retries of the 32-bit instruction behind a replaceable attempt function.
*/
#include "zrdrand.h"

#include <atomic>
#include <cstring>

#include "qovext.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define ZRDRAND_X86 1
#else
#define ZRDRAND_X86 0
#endif

/* Bit 30 of CPUID leaf 1 ECX: the hardware random-number instruction. */
static constexpr uint32_t kRdRandBit = 1u << 30;

/* One attempt of the instruction; the carry flag reports success. */
static int32_t zrdrandHardwareAttempt(uint32_t* out) {
#if ZRDRAND_X86
    uint32_t v = 0;
    unsigned char ok = 0;
    __asm__ __volatile__("rdrand %0; setc %1" : "=r"(v), "=qm"(ok) : : "cc");
    *out = ok ? v : 0u;
    return ok ? 1 : 0;
#else
    *out = 0;
    return 0;
#endif
}

static std::atomic<ZrdrandAttemptFn> gAttempt{nullptr};

ZrdrandAttemptFn zrdrandSetAttempt(ZrdrandAttemptFn fn) {
    return gAttempt.exchange(fn);
}

/* The feature bit from the processor itself, for a process without host. */
static int32_t zrdrandCpuidBit(void) {
#if ZRDRAND_X86
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return 0;
    return (c & kRdRandBit) != 0 ? 1 : 0;
#else
    return 0;
#endif
}

int32_t IsRdRandAvailable(void) {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr) return zrdrandCpuidBit();
    if (h->qovKernelService == nullptr) return 0;
    /* The service fills the record; only the pointer read here starts out null. */
    QOVSysInfo info;
    info.cpu = nullptr;
    if (h->qovKernelService(h, QOV_KSVC_SYSTEM, QOV_KSVC_SYSINFO, &info) != 0) return 0;
    const QOVCpuFeatures* cpu = info.cpu;
    if (cpu == nullptr || cpu->status != 0) return 0;
    return (cpu->featureEcx & kRdRandBit) != 0 ? 1 : 0;
}

QovStatus zrdrandDraw32(uint32_t* out) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = 0;
    ZrdrandAttemptFn attempt = gAttempt.load();
    if (attempt == nullptr) {
        if (!ZRDRAND_X86) return ZRDRAND_S_ABSENT;
        attempt = zrdrandHardwareAttempt;
    }
    for (int i = 0; i < ZRDRAND_MAX_TRIES; ++i) {
        uint32_t v = 0;
        if (attempt(&v) != 0) {
            *out = v;
            return 0;
        }
    }
    return ZRDRAND_S_EXHAUSTED;
}

uint32_t RdRand32(void) {
    uint32_t v = 0;
    if (zrdrandDraw32(&v) != 0) return 0;
    return v;
}

uint16_t RdRand16(void) {
    return (uint16_t)(RdRand32() & 0xFFFFu);
}

double RdRandDb(void) {
    /* The double nearest to 1 / (2^32 - 1): 0xFFFFFFFF gives exactly 1.0. */
    return (double)RdRand32() * 2.3283064370807974e-10;
}
