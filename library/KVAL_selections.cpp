// Placeholder until this module is built.
#include "KVAL_selections.h"
