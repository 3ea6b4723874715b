#include "tests/support/ftp_server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/server_process.h"

namespace {

std::string JsonQuote(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

std::string RulesJson(const std::vector<FtpRule>& rules)
{
    std::ostringstream out;
    out << "[";
    for (size_t i = 0; i < rules.size(); ++i) {
        const FtpRule& r = rules[i];
        out << (i ? ",\n" : "\n") << "{\"command\":" << JsonQuote(r.command) << ",\"action\":" << JsonQuote(r.action)
            << ",\"code\":" << r.code << ",\"text\":" << JsonQuote(r.text) << ",\"match\":" << JsonQuote(r.match)
            << ",\"argument\":" << JsonQuote(r.argument) << ",\"in_path\":" << JsonQuote(r.in_path)
            << ",\"user\":" << JsonQuote(r.user) << ",\"skip\":" << r.skip << ",\"times\":" << r.times
            << ",\"seconds\":" << r.seconds << ",\"after_bytes\":" << r.after_bytes
            << ",\"bytes_per_second\":" << r.bytes_per_second << ",\"pid\":" << r.pid << "}";
    }
    out << "\n]\n";
    return out.str();
}

} // namespace

static FtpRule MakeRule(const std::string& command, const char* action)
{
    FtpRule r;
    r.command = command;
    r.action = action;
    return r;
}

FtpRule FtpRule::Reply(const std::string& command, int code, const std::string& text)
{
    FtpRule r = MakeRule(command, "reply");
    r.code = code;
    r.text = text;
    return r;
}

FtpRule FtpRule::Drop(const std::string& command)
{
    return MakeRule(command, "drop");
}

FtpRule FtpRule::ReplyAndClose(const std::string& command, int code, const std::string& text)
{
    FtpRule r = MakeRule(command, "close");
    r.code = code;
    r.text = text;
    return r;
}

FtpRule FtpRule::LoseReply(const std::string& command)
{
    return MakeRule(command, "lose");
}

FtpRule FtpRule::Delay(const std::string& command, double seconds)
{
    FtpRule r = MakeRule(command, "delay");
    r.seconds = seconds;
    return r;
}

FtpRule FtpRule::Hold(const std::string& command)
{
    return MakeRule(command, "hold");
}

FtpRule FtpRule::DiskFull(const std::string& command, long after_bytes)
{
    FtpRule r = MakeRule(command, "diskfull");
    r.after_bytes = after_bytes;
    return r;
}

FtpRule FtpRule::Kill(const std::string& command, int pid, long after_bytes)
{
    FtpRule r = MakeRule(command, "kill");
    r.pid = pid;
    r.after_bytes = after_bytes;
    return r;
}

FtpRule FtpRule::Freeze(const std::string& command)
{
    return MakeRule(command, "freeze");
}

FtpRule FtpRule::FreezeAfterBytes(const std::string& command, long after_bytes)
{
    FtpRule r = MakeRule(command, "freeze");
    r.after_bytes = after_bytes;
    return r;
}

FtpRule FtpRule::GoDown(const std::string& command)
{
    return MakeRule(command, "down");
}

FtpRule FtpRule::Throttle(const std::string& command, long bytes_per_second)
{
    FtpRule r = MakeRule(command, "throttle");
    r.bytes_per_second = bytes_per_second;
    return r;
}

std::vector<FtpRule> NoPassiveRules()
{
    return {FtpRule::Reply("PASV", 502, "Passive mode disabled."), FtpRule::Reply("EPSV", 502, "Passive mode disabled.")};
}

std::vector<FtpRule> ClosedPassivePortRules()
{
    // A port that was free a moment ago: bound, read and closed again.
    int port = 1;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        close(fd);
    }
    const std::string epsv = "Entering extended passive mode (|||" + std::to_string(port) + "|).";
    const std::string pasv = "Entering passive mode (127,0,0,1," + std::to_string(port / 256) + "," +
                             std::to_string(port % 256) + ").";
    return {FtpRule::Reply("EPSV", 229, epsv), FtpRule::Reply("PASV", 227, pasv)};
}

int FtpServer::OpenSessions() const
{
    return std::atoi(ReadFileOrEmpty(work.File("commands.log.sessions")).c_str());
}

FtpServer::FtpServer() : FtpServer(Options()) {}

FtpServer::FtpServer(const Options& options)
{
    SetRules(options.rules);
    std::vector<FtpUser> users = options.users;
    if (users.empty())
        users.push_back(FtpUser{"user", "secret"});
    std::ostringstream config;
    config << "{\"home\":" << JsonQuote(home.Path()) << ",\"log\":" << JsonQuote(work.File("commands.log"))
           << ",\"rules_file\":" << JsonQuote(work.File("rules.json"))
           << ",\"max_cons_per_ip\":" << options.max_cons_per_ip << ",\"users\":[";
    for (size_t i = 0; i < users.size(); ++i) {
        config << (i ? "," : "") << "{\"name\":" << JsonQuote(users[i].name)
               << ",\"password\":" << JsonQuote(users[i].password) << ",\"perm\":" << JsonQuote(users[i].perm)
               << ",\"home\":" << JsonQuote(users[i].home) << "}";
    }
    config << "]";
    WriteFileOrDie(work.File("config.json"), config.str() + "}\n");
    // Kept for a restart, which binds the port of the first start.
    WriteFileOrDie(work.File("config.stem"), config.str());
    start_timeout = options.start_timeout;
    Start(start_timeout);
}

void FtpServer::Restart()
{
    Stop();
    WriteFileOrDie(work.File("config.json"),
                   ReadFileOrEmpty(work.File("config.stem")) + ",\"port\":" + std::to_string(port) + "}\n");
    // The port of the killed server may take a moment to be free again.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(start_timeout);
    for (;;) {
        try {
            Start(start_timeout);
            return;
        } catch (const std::runtime_error&) {
            if (std::chrono::steady_clock::now() > end)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

void FtpServer::Start(double timeout)
{
    const int wanted = port;
    process = StartServerProcess(
        {"/usr/bin/python3", SourcePath("tests/support/ftp_server.py"), work.File("config.json")},
        work.File("server.err"), {}, false);
    std::string line = ReadLineWithTimeout(process.stdout_fd, timeout);
    close(process.stdout_fd);
    process.stdout_fd = -1;
    if (line.rfind("PORT ", 0) != 0) {
        Stop();
        throw std::runtime_error("FTP server did not start: " + line + " " +
                                 ReadFileOrEmpty(work.File("server.err")));
    }
    port = std::atoi(line.c_str() + 5);
    if (wanted != 0 && port != wanted) {
        Stop();
        throw std::runtime_error("FTP server came back on another port");
    }
}

FtpServer::~FtpServer()
{
    Stop();
}

void FtpServer::Stop()
{
    StopServerProcess(process, false);
}

bool FtpServer::WaitForEnd(double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (process.pid > 0 && !ProcessEnded(process.pid)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reaped: only the watchdog is left to dismiss.
    process.pid = -1;
    StopServerProcess(process, false);
    return true;
}

std::string FtpServer::Url(const std::string& path, const std::string& user, const std::string& password) const
{
    return "ftp://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port) + path;
}

void FtpServer::SetRules(const std::vector<FtpRule>& rules)
{
    // Written aside and renamed, so the server never reads half a table.
    WriteFileOrDie(work.File("rules.json.new"), RulesJson(rules));
    if (std::rename(work.File("rules.json.new").c_str(), work.File("rules.json").c_str()) != 0)
        throw std::runtime_error("cannot replace the rules file");
}

std::vector<FtpCommand> FtpServer::Commands() const
{
    std::vector<FtpCommand> out;
    std::istringstream in(ReadFileOrEmpty(work.File("commands.log")));
    std::string text;
    while (std::getline(in, text)) {
        FtpCommand c;
        size_t a = text.find(' ');
        size_t b = a == std::string::npos ? a : text.find(' ', a + 1);
        if (b == std::string::npos)
            continue;
        c.session = std::atoi(text.substr(0, a).c_str());
        c.user = text.substr(a + 1, b - a - 1);
        c.line = text.substr(b + 1);
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> FtpServer::CommandLines() const
{
    std::vector<std::string> out;
    for (const FtpCommand& c : Commands())
        out.push_back(c.line);
    return out;
}

bool FtpServer::HasCommand(const std::string& line) const
{
    for (const FtpCommand& c : Commands()) {
        if (c.line == line)
            return true;
    }
    return false;
}

int FtpServer::CountCommands(const std::string& prefix) const
{
    int n = 0;
    for (const FtpCommand& c : Commands()) {
        if (c.line.rfind(prefix, 0) == 0)
            ++n;
    }
    return n;
}

int FtpServer::SessionCount() const
{
    std::vector<int> seen;
    for (const FtpCommand& c : Commands()) {
        bool known = false;
        for (int s : seen)
            known = known || s == c.session;
        if (!known)
            seen.push_back(c.session);
    }
    return int(seen.size());
}

void FtpServer::ClearLog()
{
    WriteFileOrDie(work.File("commands.log"), "");
}
