#include "tests/support/php_server.h"

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "tests/support/server_process.h"

namespace {

bool WaitForStartLine(const std::string& log, int port, int pid, double timeout_seconds)
{
    const std::string line = "(http://127.0.0.1:" + std::to_string(port) + ") started";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(timeout_seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadFileOrEmpty(log).find(line) != std::string::npos)
            return kill(pid, 0) == 0;
        if (kill(pid, 0) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

PhpServer::PhpServer(const Options& options)
{
    std::string docroot = options.docroot.empty() ? dump.Path() : options.docroot;
    std::map<std::string, std::string> env = options.env;
    env["DRIVER_DUMP_DIR"] = dump.Path();
    if (options.workers > 0)
        env["PHP_CLI_SERVER_WORKERS"] = std::to_string(options.workers);
    // A candidate picked free may be taken before php binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int candidate = PickFreePort();
        if (candidate <= 0)
            continue;
        std::vector<std::string> argv = {"/usr/bin/php"};
        for (const std::string& setting : options.ini) {
            argv.push_back("-d");
            argv.push_back(setting);
        }
        argv.push_back("-S");
        argv.push_back("127.0.0.1:" + std::to_string(candidate));
        argv.push_back("-t");
        argv.push_back(docroot);
        argv.push_back(options.router);
        ServerProcess started = StartServerProcess(argv, work.File("server.log"), env, true);
        close(started.stdout_fd);
        started.stdout_fd = -1;
        // The candidate alone does not prove the server is ours: between the pick and php's bind another
        // process may take it. php says on its log that it listens there; wait for that too.
        if (WaitForPort(candidate, started.pid, options.start_timeout) &&
            WaitForStartLine(work.File("server.log"), candidate, started.pid, options.start_timeout)) {
            process = started;
            port = candidate;
            return;
        }
        StopServerProcess(started, true);
    }
    throw std::runtime_error("PHP server did not start: " + ReadFileOrEmpty(work.File("server.log")));
}

PhpServer::~PhpServer()
{
    Stop();
}

void PhpServer::Stop()
{
    StopServerProcess(process, true);
}

std::string PhpServer::Host() const
{
    return "127.0.0.1:" + std::to_string(port);
}

std::string PhpServer::Url(const std::string& path) const
{
    return "http://" + Host() + path;
}

PhpServer::Options ReportRouterOptions()
{
    PhpServer::Options options;
    options.router = SourcePath("tests/support/report_router.php");
    options.ini = {"enable_post_data_reading=0"};
    return options;
}

bool ParseMultipart(const std::string& content_type, const std::string& body, std::vector<FormPart>& parts)
{
    parts.clear();
    size_t at = content_type.find("boundary=");
    if (at == std::string::npos)
        return false;
    std::string boundary = "--" + content_type.substr(at + 9);
    size_t pos = body.find(boundary);
    if (pos != 0)
        return false;
    for (;;) {
        pos += boundary.size();
        if (body.compare(pos, 2, "--") == 0)
            return true; // closing delimiter
        if (body.compare(pos, 2, "\r\n") != 0)
            return false;
        pos += 2;
        size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string::npos)
            return false;
        FormPart part;
        part.headers = body.substr(pos, head_end - pos);
        size_t name_at = part.headers.find("name=\"");
        if (name_at == std::string::npos)
            return false;
        size_t name_end = part.headers.find('"', name_at + 6);
        if (name_end == std::string::npos)
            return false;
        part.name = part.headers.substr(name_at + 6, name_end - name_at - 6);
        size_t data_start = head_end + 4;
        size_t next = body.find("\r\n" + boundary, data_start);
        if (next == std::string::npos)
            return false;
        part.data = body.substr(data_start, next - data_start);
        parts.push_back(part);
        pos = next + 2;
    }
}

PhpServer::Options TransferRouterOptions()
{
    PhpServer::Options options;
    options.router = SourcePath("tests/support/transfer_router.php");
    return options;
}
