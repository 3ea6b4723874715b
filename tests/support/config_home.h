// Points the user's configuration folder (HOME, and XDG_CONFIG_HOME when asked) into a fresh
// temporary folder for the life of the object, and restores both variables afterwards.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/test_util.h"

class ConfigHome {
public:
    explicit ConfigHome(bool use_xdg)
    {
        Save("HOME", home);
        Save("XDG_CONFIG_HOME", xdg);
        setenv("HOME", dir.Path().c_str(), 1);
        if (use_xdg)
            setenv("XDG_CONFIG_HOME", dir.File("xdg").c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    ~ConfigHome()
    {
        Restore("HOME", home);
        Restore("XDG_CONFIG_HOME", xdg);
    }
    ConfigHome(const ConfigHome&) = delete;
    ConfigHome& operator=(const ConfigHome&) = delete;
    const TempDir& Dir() const { return dir; }

private:
    struct Saved {
        bool set = false;
        std::string value;
    };
    static void Save(const char* name, Saved& saved)
    {
        const char* value = std::getenv(name);
        saved.set = value != nullptr;
        saved.value = value ? value : "";
    }
    static void Restore(const char* name, const Saved& saved)
    {
        if (saved.set)
            setenv(name, saved.value.c_str(), 1);
        else
            unsetenv(name);
    }
    TempDir dir;
    Saved home, xdg;
};
