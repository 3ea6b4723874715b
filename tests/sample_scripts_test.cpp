// The sample package's server scripts answer the installer's requests as the driver expects.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <curl/curl.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/test_util.h"
#include "tools/lib/installer_writer.h"
#include "tools/lib/ustar_writer.h"

namespace {
int FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    close(s);
    return port;
}

size_t Collect(char* data, size_t size, size_t n, void* out)
{
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// PHP's built-in web server over a folder, ended with its process group.
class PhpServer {
public:
    explicit PhpServer(const std::string& root)
    {
        port = FreePort();
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            std::string address = "127.0.0.1:" + std::to_string(port);
            execlp("php", "php", "-S", address.c_str(), "-t", root.c_str(), (char*)nullptr);
            _exit(127);
        }
        setpgid(pid, pid);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            long status = 0;
            if (Get("/", status))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~PhpServer()
    {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    bool Get(const std::string& path, long& status, std::string* body = nullptr)
    {
        CURL* curl = curl_easy_init();
        std::string out;
        std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
        CURLcode rc = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        if (body)
            *body = out;
        return rc == CURLE_OK;
    }
    std::string Body(const std::string& path)
    {
        long status = 0;
        std::string out;
        EXPECT_TRUE(Get(path, status, &out)) << path;
        return out;
    }

private:
    int port = 0;
    pid_t pid = -1;
};
}  // namespace

TEST(SampleScripts, AnswerTheInstallersRequests)
{
    // The work folder as the installer leaves it: the scripts, "tmp" and "modetestdir".
    TempDir dir;
    const std::string work = dir.Path() + "/sample-notes/qvt-work-dir-1";
    mkdir((dir.Path() + "/sample-notes").c_str(), 0755);
    mkdir(work.c_str(), 0755);
    mkdir((work + "/tmp").c_str(), 0755);
    mkdir((work + "/modetestdir").c_str(), 0755);
    chmod((work + "/modetestdir").c_str(), 0755);
    for (const char* name : {"qvt-helper.php", "qvt-config.php", "qvt-encoded-test.php", "qvt-untar.php"}) {
        WriteFileOrDie(work + "/" + name, ReadFileOrEmpty(SourcePath(std::string("res/sample-package/scripts/") + name)));
        chmod((work + "/" + name).c_str(), 0644);
    }
    WriteFileOrDie(work + "/tmp/download.example.tmp", "x");
    PhpServer php(dir.Path());
    const std::string base = "/sample-notes/qvt-work-dir-1/";

    EXPECT_EQ("pong", php.Body(base + "qvt-helper.php?cmd=ping"));
    EXPECT_NE("pong", php.Body(base + "qvt-helper.php?cmd=other"));
    // No loader on this server: the version reply is not "%i.%i".
    EXPECT_FALSE(std::regex_search(php.Body(base + "qvt-encoded-test.php?cmd=version"), std::regex("^[0-9]+\\.[0-9]+")));

    const std::string config = base + "qvt-config.php?cmd=";
    EXPECT_FALSE(php.Body(config + "uname").empty());
    EXPECT_EQ("420:493", php.Body(config + "testmode"));  // 644 and 755
    EXPECT_TRUE(std::regex_match(php.Body(config + "php-version"), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
    EXPECT_EQ("1", php.Body(config + "can-write"));
    for (const char* flag : {"can-append", "loaders-loaded", "thread-safe", "cgi", "debug", "test-dl", "safe-mode",
                             "extension-dir-exists", "test-url-open", "test-gzip"}) {
        std::string reply = php.Body(config + flag);
        EXPECT_TRUE(reply == "0" || reply == "1") << flag << ": " << reply;
    }
    EXPECT_NE(std::string::npos, php.Body(config + "test-unzip").find("UNZIP SUPPORTED"));
    EXPECT_FALSE(php.Body(config + "server-software").empty());
    // Deletion stays inside the work folder's tmp folder.
    WriteFileOrDie(dir.Path() + "/outside.txt", "keep");
    php.Body(config + "delete-files&paths=download.example.tmp:../../../outside.txt");
    EXPECT_EQ("", ReadFileOrEmpty(work + "/tmp/download.example.tmp"));
    EXPECT_EQ("keep", ReadFileOrEmpty(dir.Path() + "/outside.txt"));

    // The untar helper unpacks an uploaded tar.gz below the package folder, never above it.
    mkdir((dir.Path() + "/payload").c_str(), 0755);
    mkdir((dir.Path() + "/payload/lib").c_str(), 0755);
    WriteFileOrDie(dir.Path() + "/payload/lib/a.txt", "unpacked");
    ProcessResult tar =
        RunProcess({"/bin/tar", "-czf", work + "/tmp/p.tar.gz", "-C", dir.Path() + "/payload", "lib"}, 30);
    ASSERT_EQ(0, tar.exit_code) << tar.output;
    EXPECT_EQ("ERROR: bad arguments", php.Body(base + "qvt-untar.php?cmd=untar&file=p.tar.gz&dest=../up"));
    EXPECT_EQ("OK", php.Body(base + "qvt-untar.php?cmd=untar&file=p.tar.gz&dest=vendor"));
    EXPECT_EQ("unpacked", ReadFileOrEmpty(dir.Path() + "/sample-notes/vendor/lib/a.txt"));

    // Names are judged as they stand in the headers, before anything is unpacked.
    auto member = [](const char* name, char type, const char* link = "") {
        CTarMember m;
        m.name = name;
        m.type = type;
        m.data = type == '0' ? "x" : "";
        m.link_name = link;
        return m;
    };
    struct Hostile {
        const char* name;
        std::vector<CTarMember> members;
        const char* reply;
    } hostile[] = {
        {"climbs out", {member("../escape.txt", '0')}, "ERROR: unsafe entry name"},
        {"absolute", {member("/tmp/escape.txt", '0')}, "ERROR: unsafe entry name"},
        {"link", {member("lib/l", '2', "/etc/passwd")}, "ERROR: not a whole archive of files and folders"},
    };
    for (const Hostile& h : hostile) {
        WriteFileOrDie(work + "/tmp/h.tar.gz", GzipCompress(UstarArchive(h.members)));
        EXPECT_EQ(h.reply, php.Body(base + "qvt-untar.php?cmd=untar&file=h.tar.gz&dest=hostile")) << h.name;
    }
    EXPECT_EQ("", ReadFileOrEmpty(dir.Path() + "/escape.txt"));
    EXPECT_EQ("", ReadFileOrEmpty(dir.Path() + "/sample-notes/escape.txt"));
    struct stat st;
    EXPECT_NE(0, stat((dir.Path() + "/sample-notes/hostile").c_str(), &st));
}
