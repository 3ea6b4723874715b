/*
 * Gives the base option defaults that refuse every set and read back empty text or 0. int_option
 * overrides them for kIntOptionKey only. The registry builds one option per kind and looks each up
 * by id.
 */
#include "package/option_registry.h"

void option::reset()
{
    active = false;
}

bool option::set_text(int32_t, const std::string&)
{
    return false;
}

bool option::set_int(int32_t, int32_t)
{
    return false;
}

std::string option::get_text(int32_t) const
{
    return "";
}

int32_t option::get_int(int32_t) const
{
    return 0;
}

bool int_option::set_int(int32_t key, int32_t number)
{
    if (key != kIntOptionKey)
        return false;
    value = number;
    return true;
}

int32_t int_option::get_int(int32_t key) const
{
    // Any other key reads 0, the same as an unset value.
    return key == kIntOptionKey ? value : 0;
}

option_registry::option_registry()
{
    options[1] = std::make_unique<int_option>();
    for (int32_t kind : {2, 3, 6, 5, 7, 8})
        options[kind] = std::make_unique<CPlainOption>(kind);
}

option_registry::~option_registry() = default;

option* option_registry::get_option(int32_t id) const
{
    auto it = options.find(id);
    return it == options.end() ? nullptr : it->second.get();
}
