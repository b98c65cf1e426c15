/*
** The exports every extension file shares and the deliverable's global
** kernel handle, bound by qovextver/qovextent (extensions) or mcn_main
** (procedure libraries).
*/
#pragma once

#include "qov/extension.h"

/* The kernel handle this deliverable was given; null until bound. */
extern QOVHandle* Exported_QOVHandle;

extern "C" {
/* Writes 7 and 1, then binds the handle as qovextent does; returns 0. */
QovStatus qovextver(QOVHandle* h, int64_t* major, int64_t* minor);
/* Stores the handle in Exported_QOVHandle; returns 0. */
QovStatus qovextent(QOVHandle* h);
/* Copies the 208-byte version record of this library. */
void qovvercn1(void* out);
}
