/*
 * Keeps the site's state as files in the PHP server's dump folder: the served archive, the release
 * flag and the fault table are written there, and the request log is read back from it. Each
 * setter therefore takes effect on the server's next request. The free functions build the
 * gzip-compressed ustar archives that SetArchive is given.
 */
#include "tests/support/loader_site.h"

#include <cstdio>
#include <sstream>

#include "tools/lib/installer_writer.h"

namespace {

PhpServer::Options SiteOptions()
{
    PhpServer::Options options;
    options.router = SourcePath("tests/support/loader_site_router.php");
    return options;
}

// Type '0' is a regular ustar file and '5' a folder; folders are given mode 0755.
CTarMember Member(const std::string& name, const std::string& data, char type = '0', uint32_t mode = 0644)
{
    CTarMember m;
    m.name = name;
    m.data = data;
    m.type = type;
    m.mode = mode;
    return m;
}

}  // namespace

LoaderSite::LoaderSite() : server(SiteOptions()) {}

void LoaderSite::SetArchive(const std::string& tar_gz)
{
    WriteFileOrDie(server.DumpFile("loaders.tar.gz"), tar_gz);
}

void LoaderSite::ReleaseDownload()
{
    WriteFileOrDie(server.DumpFile("release-dl"), "go");
}

void LoaderSite::SetFaults(const std::string& json)
{
    // An empty table removes the file rather than writing an empty one.
    if (json.empty())
        std::remove(server.DumpFile("faults").c_str());
    else
        WriteFileOrDie(server.DumpFile("faults"), json);
}

std::vector<std::string> LoaderSite::Requests() const
{
    std::vector<std::string> out;
    std::istringstream in(ReadFileOrEmpty(server.DumpFile("requests")));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Counts matching lines, so a target that contains text twice still counts once.
int LoaderSite::Count(const std::string& text) const
{
    int count = 0;
    for (const std::string& line : Requests())
        if (line.find(text) != std::string::npos)
            ++count;
    return count;
}

std::string EncodedFileScript(const std::string& reply)
{
    // Reply is placed as it is inside a single-quoted PHP literal, so it must hold no quote or
    // backslash.
    return "<?php\nheader('Content-Type: text/plain');\n"
           "if (isset($_GET['cmd']) && $_GET['cmd'] === 'version') { echo '" +
           reply +
           "'; }\n"
           "else { http_response_code(400); echo 'unknown command'; }\n";
}

std::string LoaderArchive(const std::string& reply)
{
    // Fills 70000 bytes with a computed pattern, giving the loader member a non-text body.
    std::string binary(70000, '\0');
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 131 + 7) & 0xff);
    // Each folder member comes before the members inside it.
    return TarGz({
        Member("quorbix/", "", '5', 0755),
        Member("quorbix/quorbix-encoded-file.php", EncodedFileScript(reply)),
        Member("quorbix/quorbix-loader-helper.php", "<?php echo 'help';\n"),
        Member("quorbix/linux/", "", '5', 0755),
        Member("quorbix/linux/quorbix_loader.so", binary),
        Member("quorbix/linux/empty.txt", ""),
    });
}

std::vector<std::string> LoaderArchiveItems()
{
    // Listed in sorted path order, as ReadTree's map yields them, not in archive order.
    return {"quorbix/",
            "quorbix/linux/",
            "quorbix/linux/empty.txt",
            "quorbix/linux/quorbix_loader.so",
            "quorbix/quorbix-encoded-file.php",
            "quorbix/quorbix-loader-helper.php"};
}

std::string TarGz(const std::vector<CTarMember>& members)
{
    return GzipCompress(UstarArchive(members));
}
