/*
** zscodekeys: prints a fresh key set "N:e:d" for the record scrambler, to
** be given as the setting OSENV.TAVREL_LIBKEYS of an installation. N is
** the product of two random primes below 2^16 with 2^24 <= N < 2^32, and
** e d = 1 modulo lcm(p - 1, q - 1), so unscrambling restores every block.
*/
#include <cstdint>
#include <cstdio>
#include <random>

namespace {

bool isPrime(uint32_t v) {
    if (v < 2) return false;
    for (uint32_t f = 2; f * f <= v; ++f)
        if (v % f == 0) return false;
    return true;
}

uint64_t gcd(uint64_t a, uint64_t b) {
    while (b != 0) {
        uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

/* The inverse of e modulo m (gcd(e, m) = 1), by the extended Euclid algorithm. */
uint64_t inverse(uint64_t e, uint64_t m) {
    int64_t t = 0, nt = 1;
    int64_t r = static_cast<int64_t>(m), nr = static_cast<int64_t>(e % m);
    while (nr != 0) {
        int64_t q = r / nr;
        int64_t x = t - q * nt;
        t = nt;
        nt = x;
        x = r - q * nr;
        r = nr;
        nr = x;
    }
    return static_cast<uint64_t>(t < 0 ? t + static_cast<int64_t>(m) : t);
}

}  // namespace

int main() {
    std::random_device rd;
    std::uniform_int_distribution<uint32_t> pick(4097, 65535);
    for (int attempt = 0; attempt < 100000; ++attempt) {
        uint32_t p = pick(rd), q = pick(rd);
        if (p == q || !isPrime(p) || !isPrime(q)) continue;
        uint64_t n = static_cast<uint64_t>(p) * q;
        if (n < (1u << 24) || n > 0xFFFFFFFFull) continue;
        uint64_t lambda = (static_cast<uint64_t>(p) - 1) / gcd(p - 1, q - 1) * (q - 1);
        for (uint64_t e = 65537; e < lambda; e += 2) {
            if (gcd(e, lambda) != 1) continue;
            std::printf("%llu:%llu:%llu\n", static_cast<unsigned long long>(n), static_cast<unsigned long long>(e),
                        static_cast<unsigned long long>(inverse(e, lambda)));
            return 0;
        }
    }
    std::fprintf(stderr, "zscodekeys: no key set found\n");
    return 1;
}
