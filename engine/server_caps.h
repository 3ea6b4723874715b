// What the FTP capability test, the permission probe and the server probe learned about the
// target server. A plain record: tasks copy it, change the copy and store the whole copy back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/string.h>

struct CServerCaps {
    bool mkdir_ok;
    bool upload_ok;
    bool rmdir_ok;
    bool delete_ok;
    bool overwrite_ok;
    bool rename_ok;  // RNFR/RNTO renames a file (a file in the way is moved aside, not lost)
    bool chmod_quote_path;
    bool chmod_tested;
    bool thread_safe;
    bool cgi;
    bool debug;
    bool safe_mode;
    bool loader_present;
    bool loaders_loaded;
    bool test_gzip;
    bool test_unzip;
    bool test_dl;
    bool extension_dir_exists;
    bool test_url_open;
    bool can_write;
    bool can_append;
    bool chmod_works;
    bool bad_ext_dbg;
    bool bad_ext_ixed;
    char server_software[100];
    char os_name[10];
    char machine[10];
    char uname[1024];
    char php_version[256];
    char extensions_dir[256];
    char file_perms[4];
    char folder_perms[4];
    int32_t loader_major;
    int32_t loader_minor;
    int32_t php_major;
    int32_t php_minor;
    int32_t php_patch;
};

// Every flag false, every number 0, every text empty, then file_perms "644" and folder_perms "755".
void ResetServerCaps(CServerCaps& caps);

// Bounded copy into a zero-terminated text field of size bytes: keeps at most size - 1 bytes and
// never cuts a UTF-8 sequence in two. Text after a zero byte is not copied.
void CopyCapsText(char* field, size_t size, const std::string& text);
void CopyCapsText(char* field, size_t size, const wxString& text);
void CopyCapsText(char* field, size_t size, const char* text);

template <size_t N, typename Text>
void SetCapsText(char (&field)[N], const Text& text)
{
    CopyCapsText(field, N, text);
}

// A text field as a string; reads at most N bytes even when the field lost its terminator.
template <size_t N>
wxString CapsText(const char (&field)[N])
{
    size_t length = 0;
    while (length < N && field[length] != '\0')
        ++length;
    return wxString::FromUTF8(field, length);
}
