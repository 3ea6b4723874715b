/*
 * Writes the files that run a loopback proftpd with one virtual user, and reads back its command
 * log. WriteProftpdFiles hashes the password first. Only if that works does it write the passwd
 * file, the group file, the configuration and an empty command log below setup.work, the last two
 * at the paths that ProftpdConfigPath and ProftpdCommandLog give. The virtual user reuses the
 * caller's user and group ids. ParseProftpdLogLine splits one line of the log, as written through
 * the "commands" LogFormat, into its time, session, reply, user and command.
 */
#include "tools/lib/proftpd_config.h"

#include <crypt.h>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

const char kProftpdProgram[] = "/usr/sbin/proftpd";
const char kProftpdHoldDefinition[] = "HeldStore";

namespace {

// A SHA-512 crypt hash of the password with a fresh salt; "" when it cannot be made.
std::string HashPassword(const std::string& password)
{
    static const char kSaltChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./";
    std::random_device random;
    std::string setting = "$6$";
    // Sixteen salt characters are drawn from the 64-character set, and random() % 64 always
    // indexes inside it.
    for (int i = 0; i < 16; ++i)
        setting += kSaltChars[random() % 64];
    // crypt_r expects its data zeroed before first use.
    crypt_data data{};
    const char* hash = crypt_r(password.c_str(), setting.c_str(), &data);
    // A failed hash comes back as a null pointer or as a string starting with "*", and both map to
    // ""; a real hash is copied into the returned string before data goes out of scope.
    return hash && hash[0] != '*' ? hash : "";
}

std::string UserName(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    // Without a passwd entry, the numeric id stands in for the name.
    return entry ? entry->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid)
{
    const group* entry = getgrgid(gid);
    return entry ? entry->gr_name : std::to_string(gid);
}

bool WriteText(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // The stream is closed before good is checked, so a failed flush counts as failure; chmod then
    // sets the mode regardless of what the umask gave the new file.
    return out.good() && chmod(path.c_str(), mode) == 0;
}

} // namespace

std::string ProftpdCommandLog(const CProftpdSetup& setup)
{
    return setup.work + "/commands.log";
}

std::string ProftpdConfigPath(const CProftpdSetup& setup)
{
    return setup.work + "/proftpd.conf";
}

bool WriteProftpdFiles(const CProftpdSetup& setup, std::string& error)
{
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const std::string hash = HashPassword(setup.password);
    // Failing here leaves every file unwritten.
    if (hash.empty()) {
        error = "crypt_r cannot hash the password";
        return false;
    }
    std::ostringstream config;
    // Running as root adds RootLogin and "DefaultRoot ~", which keeps the user inside the home; as
    // any other user, neither line appears.
    config << "ServerType standalone\n"
           << "ServerName \"test\"\n"
           << "DefaultAddress 127.0.0.1\n"
           << "SocketBindTight on\n"
           << "UseIPv6 off\n"
           << "Port " << setup.port << "\n"
           << "PidFile " << setup.work << "/proftpd.pid\n"
           << "ScoreboardFile " << setup.work << "/scoreboard\n"
           << "DelayEngine off\n"
           << "DelayTable none\n"
           << "WtmpLog off\n"
           << "UseReverseDNS off\n"
           << "User " << UserName(uid) << "\n"
           << "Group " << GroupName(gid) << "\n"
           << (uid == 0 ? "RootLogin on\n" : "") << "AuthOrder mod_auth_file.c\n"
           << "AuthUserFile " << setup.work << "/passwd\n"
           << "AuthGroupFile " << setup.work << "/group\n"
           << "RequireValidShell off\n"
           << (uid == 0 ? "DefaultRoot ~\n" : "")
           << (setup.allow_overwrite ? "AllowOverwrite on\n" : "AllowOverwrite off\n")
           << (setup.deny_renames ? "<Limit RNFR RNTO>\n  DenyAll\n</Limit>\n" : "") << "Umask 022\n";
    for (const std::string& folder : setup.no_entry_folders)
        config << "<Directory ~/" << folder << ">\n  <Limit CWD XCWD>\n    DenyAll\n  </Limit>\n</Directory>\n";
    config << "MaxInstances 200\n"
           << "TimeoutIdle 600\n"
           << "TimeoutNoTransfer 600\n"
           << "TransferLog none\n"
           << "ServerLog " << setup.work << "/server.log\n"
           << "SystemLog " << setup.work << "/system.log\n"
           << "LogFormat commands \"%{iso8601} %P %s %u %r\"\n"
           << "ExtendedLog " << ProftpdCommandLog(setup) << " ALL commands\n";
    if (!setup.held_store.empty()) {
        // In kilobytes a second: 0.1 bytes.
        config << "<IfDefine " << kProftpdHoldDefinition << ">\n"
               << "<Directory " << setup.home << "/" << setup.held_store << ">\n"
               << "  TransferRate STOR 0.0001\n"
               << "</Directory>\n"
               << "</IfDefine>\n";
    }
    // The fields are user, hash, uid, gid, an empty comment field, home and shell.
    const std::string passwd = setup.user + ":" + hash + ":" + std::to_string(uid) + ":" + std::to_string(gid) +
                               "::" + setup.home + ":/bin/sh\n";
    const std::string group = GroupName(gid) + ":x:" + std::to_string(gid) + ":\n";
    // The chain stops at the first failure, so later files may be missing; the empty log exists so
    // readers can open it before the server writes to it.
    if (!WriteText(setup.work + "/passwd", passwd, 0600) || !WriteText(setup.work + "/group", group, 0600) ||
        !WriteText(ProftpdConfigPath(setup), config.str(), 0644) ||
        !WriteText(ProftpdCommandLog(setup), "", 0644)) {
        error = "cannot write the server's files in " + setup.work;
        return false;
    }
    return true;
}

bool ParseProftpdLogLine(const std::string& text, CProftpdLogLine& out)
{
    // "2026-12-12 18:10:07,440 <pid> <reply> <user> <command line>"
    std::tm parts{};
    int millis = 0;
    int used = 0;
    // All nine conversions must succeed; used then holds the offset just past the reply code and
    // the blanks after it, where the user field starts.
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d,%d %d %d %n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis, &out.session, &out.reply, &used) != 9 ||
        used == 0)
        return false;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the fields as UTC, and a millisecond field of 440 adds 0.44 seconds.
    out.time = double(timegm(&parts)) + millis / 1000.0;
    // The user runs from used to the next blank; everything after that blank is the command,
    // blanks included.
    const size_t blank = text.find(' ', size_t(used));
    if (blank == std::string::npos)
        return false;
    out.user = text.substr(size_t(used), blank - size_t(used));
    out.command = text.substr(blank + 1);
    return true;
}
