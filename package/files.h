// Small file and path helpers of the package library. They work on std::string and report
// failure by their result, never by an exception.
#pragma once

#include <cstdint>
#include <string>

// The driver's own path as start-up stored it (argv[0]); empty until then.
std::string& program_path();
// dir_name(program_path()).
std::string program_folder();

bool is_relative_path(const std::string& path);
// The folder part of a path, without a trailing "/"; "\" is read as "/".
std::string dir_name(const std::string& path);
// Creates every folder of path below base; the last component (the file) is not created.
bool make_path(const std::string& path, const std::string& base);
// The whole file as text, each 8192-byte chunk cut at its first zero byte.
bool read_whole_file(const std::string& path, std::string& out);
// The whole file as bytes, zero bytes included.
bool read_file_bytes(const std::string& path, std::string& out);
bool file_exists(const std::string& path);
std::string to_lower(const std::string& text);
int32_t count_char(const std::string& text, char c);
// Writes (mode & 0777) as octal text without leading zeros into a buffer of 12 characters.
void mode_to_octal_text(uint32_t mode, char out[12]);
