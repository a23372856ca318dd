#include "environment.h"

#include <cstdlib>

void set_environment(const char* name, const char* value) {
#ifdef _WIN32
    // The C runtime's copy of the environment, which its getenv reads; an
    // empty value removes the variable.
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}
