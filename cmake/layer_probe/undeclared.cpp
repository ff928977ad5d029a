// Compiled with the include directories of the storage/node layer: a header of a lower layer that storage/node
// does not name, and no layer it names includes from its headers, is not found.
#include "log/log.h"
