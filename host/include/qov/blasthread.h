/*
** One BLAS thread for a host program: the session program (quvirel) and the
** grid's node launcher (quvirel-node) call oneBlasThread first thing in main.
*/
#pragma once

#include <cstdlib>

namespace qov {

/*
** The BLAS library the grid extension and the function library load makes
** a worker thread per processor as it loads, and they spin a while after
** each call; every BLAS call of this system runs on one thread, so the
** process asks for none, unless the user has set the thread count. An
** environment setting read at load is the library's only way to do this.
*/
inline void oneBlasThread() {
    if (std::getenv("OPENBLAS_NUM_THREADS") == nullptr && std::getenv("GOTO_NUM_THREADS") == nullptr &&
        std::getenv("OMP_NUM_THREADS") == nullptr)
        setenv("OPENBLAS_NUM_THREADS", "1", 0);
}

}  // namespace qov
