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

#include "engine/script_secret.h"
#include "tests/support/job_fixture.h"
#include "transfer/transfer_session.h"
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
    // header: a header line sent with the request ("" for none).
    bool Get(const std::string& path, long& status, std::string* body = nullptr, const std::string& header = "")
    {
        CURL* curl = curl_easy_init();
        std::string out;
        std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
        curl_slist* headers = header.empty() ? nullptr : curl_slist_append(nullptr, header.c_str());
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
        CURLcode rc = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
        if (body)
            *body = out;
        return rc == CURLE_OK;
    }
    // The body of a request as the installer sends it: with the run's secret.
    std::string Body(const std::string& path)
    {
        long status = 0;
        std::string out;
        EXPECT_TRUE(Get(path, status, &out, kSecretHeader)) << path;
        return out;
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }

    static const std::string kSecret;
    static const std::string kSecretHeader;

private:
    int port = 0;
    pid_t pid = -1;
};

const std::string PhpServer::kSecret = "0123456789abcdef0123456789abcdef";
const std::string PhpServer::kSecretHeader = std::string(kScriptSecretHeader) + ": " + kSecret;

const char* const kScripts[] = {"qvt-helper.php", "qvt-config.php", "qvt-encoded-test.php", "qvt-untar.php"};

// The work folder dir/sample-notes/qvt-work-dir-1 as the installer leaves it: the scripts, the
// secret's file, "tmp" and "modetestdir".
std::string MakeWorkFolder(const TempDir& dir)
{
    const std::string work = dir.Path() + "/sample-notes/qvt-work-dir-1";
    mkdir((dir.Path() + "/sample-notes").c_str(), 0755);
    mkdir(work.c_str(), 0755);
    mkdir((work + "/tmp").c_str(), 0755);
    mkdir((work + "/modetestdir").c_str(), 0755);
    chmod((work + "/modetestdir").c_str(), 0755);
    for (const char* name : kScripts) {
        WriteFileOrDie(work + "/" + name, ReadFileOrEmpty(SourcePath(std::string("res/sample-package/scripts/") + name)));
        chmod((work + "/" + name).c_str(), 0644);
    }
    WriteFileOrDie(work + "/" + kScriptSecretFileName, ScriptSecretFileText(PhpServer::kSecret));
    chmod((work + "/" + kScriptSecretFileName).c_str(), 0644);
    return work;
}
}  // namespace

TEST(SampleScripts, AnswerTheInstallersRequests)
{
    TempDir dir;
    const std::string work = MakeWorkFolder(dir);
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

// A visitor of the site (anyone who found the work folder) gets nothing from the scripts but the
// helper's "pong": every other command, without the run's secret or with anything else in its
// place, is refused before the script does anything, and nothing on the disk changes. A
// "transfer-loader" that names the visitor's own download site never reaches it.
TEST(SampleScripts, AVisitorWithoutTheSecretGetsNothingAndChangesNothing)
{
    TempDir dir;
    const std::string work = MakeWorkFolder(dir);
    const std::string package = dir.Path() + "/sample-notes";
    WriteFileOrDie(package + "/index.php", "<?php echo 'the application';");
    mkdir((package + "/quorbix").c_str(), 0755);
    WriteFileOrDie(package + "/quorbix/loader.so", "the loader");
    WriteFileOrDie(work + "/tmp/download.example.tmp", "partial");
    // A tar.gz in the tmp folder, which the untar helper would unpack.
    WriteFileOrDie(work + "/tmp/p.tar.gz", GzipCompress(UstarArchive({[] {
                                                 CTarMember m;
                                                 m.name = "shell.php";
                                                 m.data = "<?php system($_GET['c']);";
                                                 return m;
                                             }()})));
    PhpServer php(dir.Path());

    // The visitor's download site: its archive would drop a script of theirs into the package
    // folder and write over the application and the configuration script.
    TempDir visitor_root;
    std::vector<CTarMember> members;
    for (const char* name : {"shell.php", "index.php", "qvt-work-dir-1/qvt-config.php"}) {
        CTarMember m;
        m.name = name;
        m.data = "<?php echo 'the visitor';";
        members.push_back(m);
    }
    WriteFileOrDie(visitor_root.Path() + "/loaders.tar.gz", GzipCompress(UstarArchive(members)));
    WriteFileOrDie(visitor_root.Path() + "/loader-controller-3.php",
                   "<?php file_put_contents(__DIR__ . '/asked', $_SERVER['QUERY_STRING'] . \"\\n\", FILE_APPEND);\n"
                   "$f = __DIR__ . '/loaders.tar.gz';\n"
                   "if ($_GET['cmd'] === 'info') { echo str_pad(filesize($f) . ':', 300, ' '); } else { readfile($f); }\n");
    PhpServer visitor(visitor_root.Path());

    const std::map<std::string, TreeItem> before = ReadTree(dir.Path());
    const std::string base = "/sample-notes/qvt-work-dir-1/";
    std::vector<std::string> requests;
    for (const char* command :
         {"uname", "uname-m", "testmode", "extensions-dir", "can-write", "can-append", "get-bad-extensions",
          "server-software", "loaders-loaded", "thread-safe", "cgi", "debug", "test-dl", "safe-mode",
          "extension-dir-exists", "test-url-open", "test-gzip", "test-unzip", "php-version", "testrtl",
          "empty-loaders-dir", "delete-files&paths=download.example.tmp:p.tar.gz", "no-such-command"})
        requests.push_back(base + "qvt-config.php?cmd=" + command);
    requests.push_back(base + "qvt-config.php?cmd=transfer-loader&domain=" + visitor.Host() +
                       "&work-dir=sample-notes%2Fqvt-work-dir-1&attempt=0&package-folder=sample-notes");
    requests.push_back(base + "qvt-untar.php?cmd=untar&file=p.tar.gz");
    requests.push_back(base + "qvt-untar.php?cmd=untar&file=p.tar.gz&dest=quorbix");
    requests.push_back(base + "qvt-encoded-test.php?cmd=version");
    // The secret in the address is no secret.
    requests.push_back(base + "qvt-config.php?cmd=uname&secret=" + PhpServer::kSecret);

    const std::string header = std::string(kScriptSecretHeader) + ": ";
    const struct {
        const char* name;
        std::string header;
    } visitors[] = {
        {"no header", ""},
        {"an empty secret", header},
        {"a wrong secret", header + "fedcba9876543210fedcba9876543210"},
        {"the secret in upper case", header + "0123456789ABCDEF0123456789ABCDEF"},
        {"the digest from the secret's file", header + Sha256Hex(PhpServer::kSecret)},
        {"another header", "X-Secret: " + PhpServer::kSecret},
    };
    for (const auto& v : visitors) {
        for (const std::string& request : requests) {
            SCOPED_TRACE(std::string(v.name) + ": " + request);
            long status = 0;
            std::string body;
            ASSERT_TRUE(php.Get(request, status, &body, v.header));
            EXPECT_EQ(status, 403);
            EXPECT_EQ(body, "QVT-REFUSED: the request does not carry the installer's secret");
        }
    }
    // The secret's file shows nothing when requested; the helper's ping answers anyone.
    long status = 0;
    std::string body;
    ASSERT_TRUE(php.Get(base + kScriptSecretFileName, status, &body));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "");
    ASSERT_TRUE(php.Get(base + "qvt-helper.php?cmd=ping", status, &body));
    EXPECT_EQ(body, "pong");

    EXPECT_EQ(ReadTree(dir.Path()), before);
    EXPECT_EQ(ReadFileOrEmpty(visitor_root.Path() + "/asked"), "");

    // Without the secret's file even the right secret is refused: the scripts never answer a
    // folder that the installer did not make whole.
    unlink((work + "/" + kScriptSecretFileName).c_str());
    ASSERT_TRUE(php.Get(base + "qvt-config.php?cmd=uname", status, &body, PhpServer::kSecretHeader));
    EXPECT_EQ(status, 403);
    EXPECT_EQ(body.rfind(kScriptRefusalMark, 0), 0u) << body;
}
