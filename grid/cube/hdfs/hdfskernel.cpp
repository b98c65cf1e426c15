/*
** The grid's kernel handle for the block table library: the handle the
** extension was given when the host loaded it.
*/
#include "grid/cube/hdfs/hdfstable.h"
#include "qovext.h"

QOVHandle* HdfsKernelHandle() { return Exported_QOVHandle; }
