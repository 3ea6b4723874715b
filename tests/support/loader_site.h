// A loader download site of our own for tests: tests/support/loader_site_router.php under PHP's
// built-in server on a loopback port, serving the archive the test gives it, with fault modes
// (see the router for each key). Two of them play the primary and the secondary download host.
//
//     LoaderSite primary, secondary;
//     primary.SetArchive(LoaderArchive("success"));
//     primary.SetFaults(R"({"test": "ok"})");          // the primary fails its test
//     SetVendorHosts({primary.host(), secondary.host(), "help.invalid"});
#pragma once

#include <string>
#include <vector>

#include "tests/support/php_server.h"
#include "tools/lib/ustar_writer.h"

class LoaderSite {
public:
    LoaderSite();
    // "127.0.0.1:port"
    std::string Host() const { return server.Host(); }
    void SetArchive(const std::string& tar_gz);
    // The JSON fault table; "" clears it.
    void SetFaults(const std::string& json);
    // Lets a download that the fault "dl_hold" holds go on.
    void ReleaseDownload();
    // The request targets received so far, in order.
    std::vector<std::string> Requests() const;
    // The number of requests whose target contains text.
    int Count(const std::string& text) const;
    void Stop() { server.Stop(); }

private:
    PhpServer server;
};

// The script that the loader archive brings as the encoded test file: answers "?cmd=version"
// with reply.
std::string EncodedFileScript(const std::string& reply);

// A loader archive as the download site serves it (gzip-compressed tar): the loader folder with
// the encoded test file answering reply, a binary loader, the loader helper page and an empty
// file, in a sub-folder of its own as well.
std::string LoaderArchive(const std::string& reply = "success");
// The files that LoaderArchive brings, relative to the package folder ("x/" for folders).
std::vector<std::string> LoaderArchiveItems();
// Any archive of the given members, gzip-compressed.
std::string TarGz(const std::vector<CTarMember>& members);
