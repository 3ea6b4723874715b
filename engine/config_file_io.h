// What the configuration-file and post-install-script jobs need beside the transfer session:
// the names and addresses of the package's configuration files on the target, local reads and
// replacing writes, and a fetch listener that bounds what a server may send.
#pragma once

#include <cstddef>
#include <string>

#include <wx/string.h>

#include "engine/listeners.h"

// The largest configuration file that is fetched, and the longest reply of the post-install
// script that is taken; a longer one fails the fetch instead of filling memory.
constexpr size_t kMaxConfigFileBytes = 16u << 20;
constexpr size_t kMaxScriptReplyBytes = 256u << 10;

// A configuration path of the package with every "\" turned into "/", so that the file is
// addressed the same way when it is fetched and when it is saved.
std::string ConfigFileName(const std::string& path);

// [package folder + "/"] + name.
std::string ConfigRelativePath(const std::string& package_folder, const std::string& name);

// The local installation folder as a path prefix: "\" turned into "/" and one "/" at the end.
std::string LocalFolderPrefix(const std::string& local_dir);

// The name with control characters shown as "?", for messages and log lines.
std::string PrintableName(const std::string& name);

// The bytes up to the first zero byte.
std::string UpToFirstZero(const std::string& bytes);

// True for a permission text that SITE chmod may carry: three or four octal digits.
bool IsPermissionText(const std::string& mode);

// Reads a whole local file (up to its first zero byte) in pieces of 8192 bytes. False when it
// cannot be opened or read.
bool ReadLocalConfigFile(const std::string& path, std::string& out);

// The name beside path under which a new content is written before it replaces the file: hidden,
// and ending as the file's own name does, so that a web server serving the folder treats it as it
// treats the file (a ".php" file is run, never shown as text): "." + the name without its extension
// + ".saving-" + tag + the extension ("config/settings.php" gives "config/.settings.saving-TAG.php";
// a name that begins with "." gets no second one).
std::string SavingName(const std::string& path, const std::string& tag);

enum class LocalWriteResult { Written, OpenFailed, WriteFailed };

// Writes data as the new content of path: into a new file beside it, which then replaces path,
// so that a failed or cut write leaves the old file as it was. The new file keeps the old file's
// permission bits (a new path gets those that the process's umask allows). A path that is a
// symbolic link is written through to the file it points at. error receives the system's text.
LocalWriteResult ReplaceLocalFile(const std::string& path, const std::string& data, std::string& error);

// The address of the post-install script: web address + [escaped package folder + "/"] +
// escaped script path, then "?locale=" + the escaped language name when it is not empty. The
// web address is used as it is. False when a part holds CR, LF or NUL.
bool PostInstallScriptAddress(const std::string& web_address, const std::string& package_folder,
                              const std::string& script, const std::string& locale, std::string& out);

// The address of an interactive post-install script, which the browser opens: the web address as
// entered, without a login typed into it, + the package folder + "/" (only when the folder is not empty) + the script +
// "?locale=" + the locale (only when the locale is not empty). The package folder's names are
// percent-encoded for an address path (EncodeURLPathText); the script and the locale are used as
// they are. The wizard's done page and the configuration tool both open it.
wxString InteractiveScriptAddress(const wxString& http_url, const wxString& package_folder, const wxString& script,
                                  const wxString& locale);

// Follows a fetch: ends it (the transfer then fails with kTransferAborted) when the task is asked
// to stop or more than `limit` bytes arrive or are announced.
class CFetchLimit : public CTransferListener {
public:
    CFetchLimit(CTaskCheckpoint* task, size_t limit) : task(task), limit(limit) {}
    bool OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow, const wxString& file,
                            int file_no, int file_count) override;
    void OnTransferDone() override {}
    void OnTransferStart() override {}

    // Also true when a finished body is longer than the limit.
    bool Exceeded(size_t body_size) const { return exceeded || body_size > limit; }
    bool Stopped() const { return stopped; }
    size_t Limit() const { return limit; }

private:
    CTaskCheckpoint* task;
    size_t limit;
    bool exceeded = false;
    bool stopped = false;
};
