/*
** The folder a file is to be written into: made with its missing parents
** before the file is created, so that a run writing under a prefix such as
** 'cube/files' needs no folder made beforehand.
*/
#pragma once

#include <cstddef>
#include <cstdint>

/*
** Makes the folder that holds the file `path` (len bytes, -1 for a
** NUL-terminated text): its text up to the last '/', with every missing
** parent, each of mode 0777 less the umask. A path without '/' needs none.
** 0 when the folder is there afterwards; otherwise the errno of the first
** folder that could not be made, whose path is copied into `failed` (room
** bytes, NUL-terminated) when it is given.
*/
int32_t zmkfolderof(const char* path, int32_t len, char* failed, size_t room);
