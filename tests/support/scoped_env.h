// An environment variable set for one scope and restored (or removed again) at its end.
//
//     ScopedEnv proxy("http_proxy", "http://127.0.0.1:8080");
//
// The environment is the process's: set it while no other thread of the test reads it.
#pragma once

#include <cstdlib>
#include <string>

class ScopedEnv {
public:
    ScopedEnv(const char* variable, const std::string& value) : name(variable)
    {
        if (const char* previous = std::getenv(variable)) {
            had = true;
            old = previous;
        }
        setenv(variable, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (had)
            setenv(name, old.c_str(), 1);
        else
            unsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name;
    bool had = false;
    std::string old;
};
