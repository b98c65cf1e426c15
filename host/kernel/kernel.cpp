/*
** Creation and destruction of the process's kernel: runs the module
** installers in order and unwinds them in reverse.
*/
#include <mutex>
#include <new>
#include <vector>

#include "kernel_impl.h"
#include "qov/hostapi.h"

namespace {

struct Module {
    QovStatus (*install)(QovhKernel*);
    void (*uninstall)(QovhKernel*);
};

/* Order matters: pools first, journals need the formatter, threads need sync. */
constexpr Module kModules[] = {
    {qovh_pools_install, qovh_pools_uninstall},
    {qovh_format_install, qovh_format_uninstall},
    {qovh_journals_install, qovh_journals_uninstall},
    {qovh_settings_install, qovh_settings_uninstall},
    {qovh_lang_install, qovh_lang_uninstall},
    {qovh_sync_install, qovh_sync_uninstall},
    {qovh_threads_install, qovh_threads_uninstall},
    {qovh_services_install, qovh_services_uninstall},
    {qovh_extensions_install, qovh_extensions_uninstall},
};
constexpr int kModuleCount = sizeof(kModules) / sizeof(kModules[0]);

/* The installers of the layers above the kernel, in the order they were added. */
std::mutex gInstallersMu;
std::vector<QovhKernelInstaller>& installers() {
    static std::vector<QovhKernelInstaller> list;
    return list;
}

/* A copy of the list, taken under its lock. */
std::vector<QovhKernelInstaller> installersNow() {
    std::lock_guard<std::mutex> g(gInstallersMu);
    return installers();
}

}  // namespace

extern "C" QOVHandle* qovh_kernel_create(const QovhKernelConfig* cfg) {
    QovhKernel* k = new (std::nothrow) QovhKernel{};
    if (k == nullptr) return nullptr;
    if (cfg != nullptr) k->cfg = *cfg;
    k->h.tag = 0x6b766f71u; /* "qovk" */
    k->h.version = 1;
    k->h.host = k;
    for (int i = 0; i < kModuleCount; ++i) {
        if (kModules[i].install(k) != QOV_OK) {
            while (--i >= 0) kModules[i].uninstall(k);
            delete k;
            return nullptr;
        }
    }
    /* The layers above the kernel (the grid layer among them) install themselves. */
    const std::vector<QovhKernelInstaller> layers = installersNow();
    for (size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].install(&k->h) != QOV_OK) {
            while (i-- > 0) layers[i].uninstall(&k->h);
            for (int m = kModuleCount - 1; m >= 0; --m) kModules[m].uninstall(k);
            delete k;
            return nullptr;
        }
    }
    /* Catalogue-family statuses read their texts from the message catalogue. */
    if (!k->cfg.noCatalogue) {
        k->catalogue = k->h.qovExtensionLoad(&k->h, L"lomith", -1, nullptr, nullptr);
        if (k->catalogue != nullptr &&
            qovh_register_catalogue(&k->h, QOV_CATALOGUE_GROUP, k->catalogue) != QOV_OK) {
            k->catalogue->release(k->catalogue);
            k->catalogue = nullptr;
        }
    }
    return &k->h;
}

extern "C" void qovh_kernel_destroy(QOVHandle* h) {
    if (h == nullptr) return;
    QovhKernel* k = qovhK(h);
    const std::vector<QovhKernelInstaller> layers = installersNow();
    for (size_t i = layers.size(); i-- > 0;) layers[i].uninstall(h);
    if (k->catalogue != nullptr) {
        qovh_register_catalogue(h, QOV_CATALOGUE_GROUP, nullptr);
        k->catalogue->release(k->catalogue);
        k->catalogue = nullptr;
    }
    for (int i = kModuleCount - 1; i >= 0; --i) kModules[i].uninstall(k);
    delete k;
}

extern "C" QovStatus qovh_kernel_add_installer(const QovhKernelInstaller* installer) {
    if (installer == nullptr || installer->install == nullptr || installer->uninstall == nullptr)
        return QOV_S_BADARG;
    std::lock_guard<std::mutex> g(gInstallersMu);
    installers().push_back(*installer);
    return QOV_OK;
}
