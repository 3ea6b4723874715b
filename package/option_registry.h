// Typed options by id. Option 1 (an int_option) holds the installation mode chosen on the intro
// page: 0 fresh install, 1 continue, 2 uninstall, 3 configure.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class option {
public:
    virtual void reset();
    virtual int32_t kind() const = 0;
    virtual bool set_text(int32_t key, const std::string& text);
    virtual bool set_int(int32_t key, int32_t value);
    virtual std::string get_text(int32_t key) const;
    virtual int32_t get_int(int32_t key) const;
    virtual ~option() = default;

    bool active = true;
};

// The only key under which an int_option stores and reads its integer.
constexpr int32_t kIntOptionKey = 1;

// Kind 1: one integer, stored and read under kIntOptionKey only.
class int_option : public option {
public:
    int32_t kind() const override { return 1; }
    bool set_int(int32_t key, int32_t number) override;
    int32_t get_int(int32_t key) const override;

private:
    int32_t value = 0;
};

// The other kinds (2, 3, 5, 6, 7, 8) store nothing; they differ only in their kind code.
class CPlainOption : public option {
public:
    explicit CPlainOption(int32_t kind) : kind_code(kind) {}
    int32_t kind() const override { return kind_code; }

private:
    int32_t kind_code;
};

class option_registry {
public:
    // Registers the options of kind 1, 2, 3, 6, 5, 7 and 8, each under the id equal to its kind.
    option_registry();
    virtual ~option_registry();
    option_registry(const option_registry&) = delete;
    option_registry& operator=(const option_registry&) = delete;

    // The option registered under id, or nullptr.
    option* get_option(int32_t id) const;

private:
    std::map<int32_t, std::unique_ptr<option>> options;
};
