#include "tests/support/proftpd_server.h"

#include <crypt.h>
#include <ctime>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kProgram[] = "/usr/sbin/proftpd";

// A SHA-512 crypt hash of the password with a fresh salt.
std::string HashPassword(const std::string& password)
{
    static const char kSaltChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./";
    std::random_device random;
    std::string setting = "$6$";
    for (int i = 0; i < 16; ++i)
        setting += kSaltChars[random() % 64];
    crypt_data data{};
    const char* hash = crypt_r(password.c_str(), setting.c_str(), &data);
    if (!hash || hash[0] == '*')
        throw std::runtime_error("crypt_r cannot hash the test password");
    return hash;
}

std::string UserName(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid)
{
    const group* entry = getgrgid(gid);
    return entry ? entry->gr_name : std::to_string(gid);
}

// "2026-12-12 18:10:07,440" (the server's local time) as seconds; only differences matter.
bool ParseLogTime(const std::string& text, double& seconds)
{
    std::tm parts{};
    int millis = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d,%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis) != 7)
        return false;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    seconds = double(timegm(&parts)) + millis / 1000.0;
    return true;
}

} // namespace

CommandGap LongestCommandGap(const std::vector<ProftpdCommand>& commands)
{
    CommandGap longest;
    std::map<int, const ProftpdCommand*> last;  // per control connection
    for (const ProftpdCommand& c : commands) {
        auto found = last.find(c.session);
        if (found != last.end()) {
            const double gap = c.time - found->second->time;
            if (gap > longest.seconds) {
                longest.seconds = gap;
                longest.before = found->second->line;
                longest.after = c.line;
            }
        }
        last[c.session] = &c;
    }
    return longest;
}

bool ProftpdServer::Installed()
{
    return access(kProgram, X_OK) == 0;
}

ProftpdServer::ProftpdServer() : ProftpdServer(Options()) {}

ProftpdServer::ProftpdServer(const Options& options) : user_(options.user), password_(options.password)
{
    if (!Installed())
        throw std::runtime_error(std::string(kProgram) + " is missing: run scripts/setup.sh (package proftpd-core)");
    // The port is picked before the server binds it; another process may take it in between,
    // so a start that fails is tried again on another port.
    std::string error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (TryStart(options, error))
            return;
    }
    throw std::runtime_error("proftpd did not start: " + error);
}

bool ProftpdServer::TryStart(const Options& options, std::string& error)
{
    port_ = PickFreePort();
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    // The user and group files must not be readable by others, or the server refuses them.
    WriteFileOrDie(work_.file("passwd"), user_ + ":" + HashPassword(password_) + ":" + std::to_string(uid) + ":" +
                                             std::to_string(gid) + "::" + home_.path() + ":/bin/sh\n");
    WriteFileOrDie(work_.file("group"), GroupName(gid) + ":x:" + std::to_string(gid) + ":\n");
    chmod(work_.file("passwd").c_str(), 0600);
    chmod(work_.file("group").c_str(), 0600);

    std::ostringstream config;
    config << "ServerType standalone\n"
           << "ServerName \"test\"\n"
           << "DefaultAddress 127.0.0.1\n"
           << "SocketBindTight on\n"
           << "UseIPv6 off\n"
           << "Port " << port_ << "\n"
           << "PidFile " << work_.file("proftpd.pid") << "\n"
           << "ScoreboardFile " << work_.file("scoreboard") << "\n"
           << "DelayEngine off\n"
           << "DelayTable none\n"
           << "WtmpLog off\n"
           << "UseReverseDNS off\n"
           << "User " << UserName(uid) << "\n"
           << "Group " << GroupName(gid) << "\n"
           << (uid == 0 ? "RootLogin on\n" : "")
           << "AuthOrder mod_auth_file.c\n"
           << "AuthUserFile " << work_.file("passwd") << "\n"
           << "AuthGroupFile " << work_.file("group") << "\n"
           << "RequireValidShell off\n"
           << (uid == 0 ? "DefaultRoot ~\n" : "")
           << "AllowOverwrite on\n"
           << "Umask 022\n"
           << "MaxInstances 200\n"
           << "TimeoutIdle 600\n"
           << "TimeoutNoTransfer 600\n"
           << "TransferLog none\n"
           << "ServerLog " << work_.file("server.log") << "\n"
           << "SystemLog " << work_.file("system.log") << "\n"
           << "LogFormat commands \"%{iso8601} %P %s %u %r\"\n"
           << "ExtendedLog " << work_.file("commands.log") << " ALL commands\n";
    WriteFileOrDie(work_.file("proftpd.conf"), config.str());
    WriteFileOrDie(work_.file("commands.log"), "");

    process_ = StartServerProcess({kProgram, "--nodaemon", "--config", work_.file("proftpd.conf")},
                                  work_.file("server.err"), {}, true);
    close(process_.stdout_fd);
    process_.stdout_fd = -1;
    if (WaitForPort(port_, process_.pid, options.start_timeout))
        return true;
    Stop();
    error = ReadFileOrEmpty(work_.file("server.err")) + ReadFileOrEmpty(work_.file("system.log"));
    return false;
}

ProftpdServer::~ProftpdServer()
{
    Stop();
}

void ProftpdServer::Stop()
{
    StopServerProcess(process_, true);
}

std::string ProftpdServer::Url(const std::string& path) const
{
    return "ftp://" + user_ + ":" + password_ + "@127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ProftpdCommand> ProftpdServer::Commands() const
{
    std::vector<ProftpdCommand> out;
    std::istringstream in(ReadFileOrEmpty(work_.file("commands.log")));
    std::string text;
    while (std::getline(in, text)) {
        // "<date> <time,ms> <pid> <reply> <user> <command line>"
        std::istringstream fields(text);
        std::string date, time;
        ProftpdCommand c;
        if (!(fields >> date >> time >> c.session >> c.reply >> c.user))
            continue;
        if (!ParseLogTime(date + " " + time, c.time))
            continue;
        fields.get();  // the blank before the command line
        std::getline(fields, c.line);
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> ProftpdServer::CommandLines() const
{
    std::vector<std::string> out;
    for (const ProftpdCommand& c : Commands())
        out.push_back(c.line);
    return out;
}

int ProftpdServer::CountCommands(const std::string& prefix) const
{
    int n = 0;
    for (const ProftpdCommand& c : Commands()) {
        if (c.line.rfind(prefix, 0) == 0)
            ++n;
    }
    return n;
}

int ProftpdServer::SessionCount() const
{
    std::set<int> seen;
    for (const ProftpdCommand& c : Commands())
        seen.insert(c.session);
    return int(seen.size());
}

void ProftpdServer::ClearLog()
{
    // Truncated in place: the server keeps the file open and appends.
    WriteFileOrDie(work_.file("commands.log"), "");
}
