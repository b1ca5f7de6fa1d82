// Uses the installed library: builds a value, copies it and checks the copy.
#include <cstdio>
#include <cstring>

#include "KVAL.h"
#include "KVAL_get_PDS_EOL.h"
#include "KVAL_version.h"
#include "VESK_strings.h"

int main() {
    KVAL_value *value = KVAL_new_value(KVAL_TEXT, "installed", 0, nullptr);
    KVAL_value *copy = KVAL_duplicate_value(value);
    char digits[66];
    bool ok = copy && std::strcmp(copy->datum.string, "installed") == 0 &&
              std::strcmp(vesk::ultostring(255, 16, digits), "FF") == 0 && KVAL_VERSION_MAJOR >= 1;
    KVAL_free_value(copy);
    KVAL_free_value(value);
    std::printf("consumer of KVAL %s: %s\n", KVAL_VERSION_STRING, ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
