// Small file and path helpers of the package library. They work on std::string and report
// failure by their result, never by an exception.
#pragma once

#include <cstdint>
#include <cstdio>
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
bool ReadFileBytes(const std::string& path, std::string& out);
// Writes every byte of bytes to fd (a write cut short is carried on, EINTR retried); false with
// errno set when a write failed.
bool WriteAll(int fd, const std::string& bytes);
bool file_exists(const std::string& path);
std::string to_lower(const std::string& text);
int32_t count_char(const std::string& text, char c);
// Writes (mode & 0777) as octal text without leading zeros into a buffer of 12 characters.
void mode_to_octal_text(uint32_t mode, char out[12]);

// Opening files without ever blocking. open(2) of a FIFO waits for the other end, and opening a
// device acts on it; a path that a user (or anyone else) could have put such a thing at is opened
// with these instead: the open itself never blocks, and anything that is not a regular file is
// refused with errno EINVAL (kNotRegularFile names the case in texts).
//
// flags: O_RDONLY, or O_WRONLY / O_RDWR with O_CREAT, O_TRUNC, O_EXCL, O_APPEND, O_NOFOLLOW as
// for open(2) (O_CLOEXEC is added; a file is truncated only once it is known to be regular).
// The descriptor returned blocks as usual. -1 with errno on failure.
int OpenRegular(const std::string& path, int flags, int mode = 0666);
// fopen through OpenRegular; mode "rb", "wb" or "ab" (with an optional "e" or "+" ignored).
FILE* FopenRegular(const std::string& path, const char* mode);
// The text for a failure of OpenRegular: "not a regular file" for its refusal, else strerror.
std::string OpenErrorText(int error);
extern const char* const kNotRegularFile;
