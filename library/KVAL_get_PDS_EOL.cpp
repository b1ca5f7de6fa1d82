// Placeholder until this module is built.
#include "KVAL_get_PDS_EOL.h"
