/*
** The tests' writer of Monte Carlo stores: the items "INFO", "CONTROL"
** (with the variable count to report) and "VARS" of the store's layout,
** as qovmonte reads them. Used by the extension's tests and the client's
** PRICE set-up tests.
*/
#include "montestore.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qov/ext/qoveitem.h"

namespace qovt {

// Builds Monte Carlo stores through the item-store extension, either a minimal one from a count
// and names or a full model store from a spec, and reads files back as raw bytes. Both writers
// load the extension, create the store, write items in turn while the status stays 0, then close
// the store and release the extension. The extension must outlive the store, so the release comes
// last. The first writer stores info as given, without comparing it with the names, so the two may
// disagree.
int32_t writeMonteStore(QOVHandle* h, const std::string& path, int32_t info, const std::vector<std::string>& names) {
    auto* x = reinterpret_cast<QoveitemExt*>(h->qovExtensionLoad(h, L"qoveitem", 8, nullptr, nullptr));
    if (x == nullptr) return QOVEITEM_S_OPENFILE;
    std::wstring wpath(path.begin(), path.end());
    int32_t st = 0;
    QoveitemStore* s = x->openStore(x, nullptr, wpath.c_str(), static_cast<int32_t>(wpath.size()), QOVEITEM_CREATE, &st);
    if (s == nullptr) {
        x->base.release(&x->base);
        return st;
    }
    QoveitemItem* it = x->openItem(x, s, L"INFO", 4, QOVEITEM_WRITE, &st);
    if (it != nullptr) {
        const int32_t version[2] = {1, 1};
        it->write(it, version, sizeof version, &st);
        it->close(it);
    }
    /* the control record with the count at offset 44, a zero interval and an empty copula section */
    it = st == 0 ? x->openItem(x, s, L"CONTROL", 7, QOVEITEM_WRITE, &st) : nullptr;
    if (it != nullptr) {
        char control[72 + 48 + 46] = {};
        std::memcpy(control + 44, &info, 4);
        it->write(it, control, sizeof control, &st);
        it->close(it);
    }
    it = st == 0 ? x->openItem(x, s, L"VARS", 4, QOVEITEM_WRITE, &st) : nullptr;
    if (it != nullptr) {
        auto count = static_cast<int32_t>(names.size());
        it->write(it, &count, 4, &st);
        for (const std::string& n : names) {
            auto len = static_cast<int32_t>(n.size());
            it->write(it, &len, 4, &st);
            // An empty name is stored as its zero length alone, with no write of zero bytes.
            if (len > 0) it->write(it, n.data(), len, &st);
        }
        it->close(it);
    }
    int32_t closed = x->closeStore(x, s);
    x->base.release(&x->base);
    // An item's failure takes precedence over the status of the close, which is reported only when
    // the items went well.
    return st != 0 ? st : closed;
}

int32_t writeMonteModel(QOVHandle* h, const std::string& path, const MonteModelSpec& spec) {
    auto* x = reinterpret_cast<QoveitemExt*>(h->qovExtensionLoad(h, L"qoveitem", 8, nullptr, nullptr));
    if (x == nullptr) return QOVEITEM_S_OPENFILE;
    std::wstring wpath(path.begin(), path.end());
    int32_t st = 0;
    QoveitemStore* s =
        x->openStore(x, nullptr, wpath.c_str(), static_cast<int32_t>(wpath.size()), QOVEITEM_CREATE, &st);
    if (s == nullptr) {
        x->base.release(&x->base);
        return st;
    }
    // Writes one whole item from bytes. Once st is not 0 each later call does nothing, so the body
    // below can build all its items without checking in between. Empty bytes still create the
    // item, with no content.
    auto item = [&](const std::wstring& name, const std::string& bytes) {
        if (st != 0) return;
        QoveitemItem* it = x->openItem(x, s, name.c_str(), static_cast<int32_t>(name.size()), QOVEITEM_WRITE, &st);
        if (it == nullptr) return;
        if (!bytes.empty()) it->write(it, bytes.data(), static_cast<int32_t>(bytes.size()), &st);
        it->close(it);
    };
    auto put = [](std::string* b, const void* p, size_t n) { b->append(static_cast<const char*>(p), n); };
    const auto n = static_cast<int32_t>(spec.names.size());
    std::vector<int32_t> sizes = spec.modelSizes;
    // Without model sizes a single model takes all the variables. Given sizes are used as they are
    // and should add up to the number of names.
    if (sizes.empty()) sizes.push_back(n);
    std::string b;
    const int32_t version[2] = {1, 1};
    put(&b, version, 8);
    item(L"INFO", b);
    // Index of the current model's first variable. Sizes of 2 and 3 give the models first values
    // of 0 and 2.
    int32_t first = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
        b.clear();
        std::string table = "WORK.MODELS.M" + std::to_string(k + 1) + ".MODPARMS";
        auto len = static_cast<int32_t>(table.size());
        put(&b, &len, 4);
        b += table;
        put(&b, &first, 4);
        put(&b, &sizes[k], 4);
        for (int32_t v = first; v < first + sizes[k]; ++v) {
            const double mean = static_cast<size_t>(v) < spec.means.size() ? spec.means[static_cast<size_t>(v)] : 0;
            // Index of the diagonal element of row v in the packed lower triangle: v = 2 gives 3 +
            // 2 = 5, the last of the six elements of a 3 by 3 matrix. The standard deviation is
            // the root of its absolute value, or 0 when cov is too short.
            const int64_t d = static_cast<int64_t>(v) * (v + 1) / 2 + v;
            const double sd =
                static_cast<size_t>(d) < spec.cov.size() ? std::sqrt(std::fabs(spec.cov[static_cast<size_t>(d)])) : 0;
            put(&b, &mean, 8);
            put(&b, &sd, 8);
        }
        // The method text is optional and comes last, so a model without one simply ends after its
        // mean and deviation pairs.
        if (k < spec.texts.size() && !spec.texts[k].empty()) {
            auto tl = static_cast<int32_t>(spec.texts[k].size());
            put(&b, &tl, 4);
            b += spec.texts[k];
        }
        item(L"MODEL_" + std::to_wstring(k + 1), b);
        first += sizes[k];
    }
    b.clear();
    put(&b, spec.cov.data(), spec.cov.size() * 8);
    // The variances are repeated after the triangle, one per variable: three variables give 6 + 3
    // = 9 doubles, 72 bytes.
    for (int32_t i = 0; i < n; ++i) {
        const size_t d = static_cast<size_t>(i) * (i + 1) / 2 + i;
        const double v = d < spec.cov.size() ? spec.cov[d] : 0;
        put(&b, &v, 8);
    }
    item(L"COV", b);
    // The record starts as zeros and is patched at fixed offsets: the model count at 40, the
    // variable count at 44, the four interval values at 72 to 87 and the seven weekday flags at 88
    // to 115.
    char control[72 + 48 + 46] = {};
    auto models = static_cast<int32_t>(sizes.size());
    std::memcpy(control + 40, &models, 4);
    std::memcpy(control + 44, &n, 4);
    const int32_t iv[4] = {spec.unit, spec.code, spec.multiplier, spec.shift};
    std::memcpy(control + 72, iv, sizeof iv);
    const int32_t weekend[7] = {1, 0, 0, 0, 0, 0, 1};
    std::memcpy(control + 88, weekend, sizeof weekend);
    item(L"CONTROL", std::string(control, sizeof control));
    b.clear();
    put(&b, &n, 4);
    for (const std::string& name : spec.names) {
        auto len = static_cast<int32_t>(name.size());
        put(&b, &len, 4);
        b += name;
    }
    item(L"VARS", b);
    b.clear();
    put(&b, spec.seeds.data(), spec.seeds.size() * 8);
    item(L"SEED", b);
    int32_t closed = x->closeStore(x, s);
    x->base.release(&x->base);
    return st != 0 ? st : closed;
}

// Binary mode keeps line ends and other bytes unchanged, so results can be compared byte for byte.
// An empty file and one that cannot be opened both give an empty string.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace qovt
