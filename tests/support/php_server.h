// A real web server for tests: PHP's built-in server (`php -S 127.0.0.1:PORT router.php`) on a
// free loopback port, with one of our router scripts from tests/support/. The router finds a
// folder for its records and controls in the environment variable DRIVER_DUMP_DIR (DumpDir()).
// The server is ended by killing its process group (its workers outlive a signal to the parent).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/support/test_util.h"

class PhpServer {
public:
    struct Options {
        std::string router;                      // path of the router script
        std::string docroot;                     // "" = the dump folder
        std::map<std::string, std::string> env;  // more environment for the router
        std::vector<std::string> ini;            // "-d" settings, such as "enable_post_data_reading=0"
        int workers = 0;                         // PHP_CLI_SERVER_WORKERS; 0 = one request at a time
        double start_timeout = 15;
    };

    explicit PhpServer(const Options& options);
    ~PhpServer();
    PhpServer(const PhpServer&) = delete;
    PhpServer& operator=(const PhpServer&) = delete;

    int Port() const { return port; }
    // The server's process id (it leads its own process group); -1 once stopped.
    int Pid() const { return process.pid; }
    // "127.0.0.1:port"
    std::string Host() const;
    // "http://127.0.0.1:port" + path
    std::string Url(const std::string& path) const;
    const std::string& DumpDir() const { return dump.Path(); }
    std::string DumpFile(const std::string& name) const { return dump.File(name); }

    void Stop();

private:
    TempDir work;
    TempDir dump;
    ServerProcess process;
    int port = 0;
};

// The report router (tests/support/report_router.php) keeps each request it receives whole:
// request-N.method, request-N.type (the Content-Type) and request-N.body (the raw body), N from 0.
// It answers "/mailer.php" with the body of the file "reply" in the dump folder ("OK" when
// absent), after waiting the seconds in the file "delay"; a query "?reply=", "?delay=" or
// "?status=" overrides them for one request.
PhpServer::Options ReportRouterOptions();

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::string headers; // the part's header lines, as received
    std::string data;
};

// Splits a multipart body by the boundary named in content_type; false when it is malformed.
bool ParseMultipart(const std::string& content_type, const std::string& body, std::vector<FormPart>& parts);

// The transfer router (tests/support/transfer_router.php): flaky, slow and streaming replies.
PhpServer::Options TransferRouterOptions();
