/*
** The grid layer's place in every kernel: as libquvirel loads, the layer
** adds its installer to the kernel, which then, at each kernel's creation,
** installs the client channel "qovempiclient", binds the bridge and sets
** the launcher that starts grid jobs on MPI; at destruction it unbinds the
** bridge. The kernel itself knows nothing of the grid.
*/
#include "gridhost.h"
#include "mpiconnect.h"
#include "qov/hostapi.h"

namespace {

QovStatus installGrid(QOVHandle* h) {
    QovStatus st = qovg_install(h);
    return st == QOV_OK ? qovh_grid_mpi_launcher_install(nullptr) : st;
}

void uninstallGrid(QOVHandle* h) { qovg_uninstall(h); }

const QovhKernelInstaller kGridInstaller = {installGrid, uninstallGrid};
const QovStatus kAdded = qovh_kernel_add_installer(&kGridInstaller);

}  // namespace
