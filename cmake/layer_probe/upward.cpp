// Compiled with the include directories of the storage/node layer: a header of a higher layer is not found.
#include "db/database.h"
