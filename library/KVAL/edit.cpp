// Placeholder until this concern is built.
#include "internal.h"
