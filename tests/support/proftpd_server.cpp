#include "tests/support/proftpd_server.h"

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tools/lib/proftpd_config.h"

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
    return access(kProftpdProgram, X_OK) == 0;
}

ProftpdServer::ProftpdServer() : ProftpdServer(Options()) {}

ProftpdServer::ProftpdServer(const Options& options) : user(options.user), password(options.password)
{
    if (!Installed())
        throw std::runtime_error(std::string(kProftpdProgram) + " is missing: run scripts/setup.sh (package proftpd-core)");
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
    CProftpdSetup setup;
    setup.work = work.Path();
    setup.home = home.Path();
    setup.port = PickFreePort();
    setup.user = user;
    setup.password = password;
    setup.deny_renames = options.deny_renames;
    setup.allow_overwrite = options.allow_overwrite;
    setup.no_entry_folders = options.no_entry_folders;
    setup.held_store = options.held_store;
    port = setup.port;
    if (!WriteProftpdFiles(setup, error))
        return false;
    log_path = ProftpdCommandLog(setup);
    config_path = ProftpdConfigPath(setup);
    start_timeout = options.start_timeout;
    if (Launch(start_timeout, !options.held_store.empty()))
        return true;
    error = ReadFileOrEmpty(work.File("server.err")) + ReadFileOrEmpty(work.File("system.log"));
    return false;
}

bool ProftpdServer::Launch(double timeout, bool hold)
{
    std::vector<std::string> argv = {kProftpdProgram, "--nodaemon", "--config", config_path};
    if (hold)
        argv.insert(argv.end(), {"--define", kProftpdHoldDefinition});
    process = StartServerProcess(argv, work.File("server.err"), {}, true);
    close(process.stdout_fd);
    process.stdout_fd = -1;
    if (WaitForPort(port, process.pid, timeout))
        return true;
    Stop();
    return false;
}

void ProftpdServer::Restart()
{
    Stop();
    // The port of the stopped server may take a moment to be free again.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(start_timeout);
    while (!Launch(start_timeout, false)) {
        if (std::chrono::steady_clock::now() > end)
            throw std::runtime_error("proftpd did not start again: " + ReadFileOrEmpty(work.File("server.err")));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

ProftpdServer::~ProftpdServer()
{
    Stop();
}

void ProftpdServer::Stop()
{
    StopServerProcess(process, true);
}

std::string ProftpdServer::Url(const std::string& path) const
{
    return "ftp://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port) + path;
}

std::vector<ProftpdCommand> ProftpdServer::Commands() const
{
    std::vector<ProftpdCommand> out;
    std::istringstream in(ReadFileOrEmpty(log_path));
    std::string text;
    CProftpdLogLine parsed;
    while (std::getline(in, text)) {
        if (!ParseProftpdLogLine(text, parsed))
            continue;
        ProftpdCommand c;
        c.time = parsed.time;
        c.session = parsed.session;
        c.reply = parsed.reply;
        c.user = parsed.user;
        c.line = parsed.command;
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
    WriteFileOrDie(log_path, "");
}
