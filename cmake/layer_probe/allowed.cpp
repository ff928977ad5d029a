// Compiled with the include directories of the storage/node layer: its own headers, those of a layer it names
// for its .cpp files only (storage/edge) and those reached through a named layer's headers (types) are found.
#include "storage/edge/edge.h"
#include "storage/node/node.h"
#include "types/value.h"
