/*
** What a new kernel brings with it: the message catalogue for group 151,
** the grid channel extension (the grid layer installs itself) and the
** installers of layers above the kernel, in order, undone on failure.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qov/hostapi.h"

#include "testkit.h"

namespace {

std::wstring statusText(QOVHandle* h, QovStatus st, ...) {
    QOVChar buf[256];
    int64_t len = 0;
    va_list ap;
    va_start(ap, st);
    h->statusBuff(h, nullptr, st, buf, 256, &len, ap);
    va_end(ap);
    return std::wstring(buf, static_cast<size_t>(len < 256 ? len : 255));
}

TEST(KernelStart, CatalogueTextsComeWithTheKernelUnlessSwitchedOff) {
    qovt::Kernel k;
    ASSERT_NE(nullptr, k.h);
    EXPECT_EQ(L"Memory allocation failed.", statusText(k.h, 0x84BFF802u));
    QovhKernelConfig cfg{};
    cfg.noCatalogue = 1;
    qovt::Kernel bare(cfg);
    ASSERT_NE(nullptr, bare.h);
    EXPECT_EQ(L"Message 2 of group 151.", statusText(bare.h, 0x84BFF802u));
}

TEST(KernelStart, GridChannelExtensionIsRegistered) {
    qovt::Kernel k;
    ASSERT_NE(nullptr, k.h);
    ExtensionRec* rec = k.h->qovExtensionLoad(k.h, L"qovempiclient", -1, nullptr, nullptr);
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(QOV_OK, rec->release(rec));
}

/* Two installers of the test's own; they record and fail only while armed. */
struct Recorded {
    bool armed = false;
    bool failSecond = false;
    std::vector<std::string> calls;
} gRec;
QovStatus firstInstall(QOVHandle*) {
    if (gRec.armed) gRec.calls.push_back("install 1");
    return QOV_OK;
}
void firstUninstall(QOVHandle*) {
    if (gRec.armed) gRec.calls.push_back("uninstall 1");
}
QovStatus secondInstall(QOVHandle*) {
    if (!gRec.armed) return QOV_OK;
    gRec.calls.push_back("install 2");
    return gRec.failSecond ? QOV_S_FAILED : QOV_OK;
}
void secondUninstall(QOVHandle*) {
    if (gRec.armed) gRec.calls.push_back("uninstall 2");
}

TEST(KernelStart, LayersInstallInOrderAndAreUndoneInReverse) {
    const QovhKernelInstaller first{firstInstall, firstUninstall}, second{secondInstall, secondUninstall};
    ASSERT_EQ(qovh_kernel_add_installer(&first), QOV_OK);
    ASSERT_EQ(qovh_kernel_add_installer(&second), QOV_OK);
    const QovhKernelInstaller halfMade{firstInstall, nullptr};
    EXPECT_EQ(qovh_kernel_add_installer(&halfMade), QOV_S_BADARG);
    EXPECT_EQ(qovh_kernel_add_installer(nullptr), QOV_S_BADARG);
    gRec.armed = true;
    QovhKernelConfig cfg{};
    cfg.noCatalogue = 1;
    QOVHandle* h = qovh_kernel_create(&cfg);
    ASSERT_NE(h, nullptr);
    qovh_kernel_destroy(h);
    EXPECT_EQ(gRec.calls, (std::vector<std::string>{"install 1", "install 2", "uninstall 2", "uninstall 1"}));
    /* a layer that fails ends the creation; the layers before it are undone */
    gRec.calls.clear();
    gRec.failSecond = true;
    EXPECT_EQ(qovh_kernel_create(&cfg), nullptr);
    EXPECT_EQ(gRec.calls, (std::vector<std::string>{"install 1", "install 2", "uninstall 1"}));
    gRec = Recorded{};
}

}  // namespace
