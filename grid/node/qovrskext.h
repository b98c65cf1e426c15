/*
** The extension record of ostrel, made by the factory through the bridge's
** init entry.
*/
#pragma once

#include "qov/extension.h"

/*
** Builds the 80-byte record in its own pool "QovRskExt" (all-zero pool
** parameters): the required host version 7.1.1 at 24, the own version
** 1.0.0 at 32, the destroy operation at 48 and the pool at 72. Null when
** the pool or the record cannot be had; with a journal the failure is
** written as message 2 at level 4.
*/
ExtensionRec* SetupOstrelExt(QOVHandle* h, QOVJournal* j, void* hostArgs);
