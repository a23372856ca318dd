// Setting and clearing the process's environment variables from tests, on
// POSIX systems and on Windows, which has no setenv or unsetenv.
#ifndef TAVLIN_TESTS_ENVIRONMENT_H
#define TAVLIN_TESTS_ENVIRONMENT_H

// Sets `name` to `value`; a null value removes the variable. getenv sees
// the change at once.
void set_environment(const char* name, const char* value);

#endif
