/*
** The tests' writer of Monte Carlo stores: the items "INFO", "CONTROL"
** (with the variable count to report) and "VARS" of the store's layout,
** as qovmonte reads them. Used by the extension's tests and the client's
** PRICE set-up tests.
*/
#include "montestore.h"

#include <cstring>

#include "qov/ext/qoveitem.h"

namespace qovt {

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
            if (len > 0) it->write(it, n.data(), len, &st);
        }
        it->close(it);
    }
    int32_t closed = x->closeStore(x, s);
    x->base.release(&x->base);
    return st != 0 ? st : closed;
}

}  // namespace qovt
