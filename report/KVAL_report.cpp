// Placeholder until the report program is built.
#include "KVAL.h"
int main() { return 1; }
