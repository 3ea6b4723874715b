// The ustar and zip writers make archives that standard tools read the same way.
#include "tests/support/test_util.h"
#include "tools/lib/installer_writer.h"
#include "tools/lib/ustar_writer.h"
#include "tools/lib/zip_writer.h"

#include <gtest/gtest.h>

#include <string>

TEST(FixtureWriters, TarToolListsUstarArchive)
{
    TempDir dir;
    // At 215 bytes this path is too long for the 100-byte ustar name field. It still fits when
    // split at its last slash into a 124-byte prefix and a 90-byte name.
    const std::string prefixed = "app/" + std::string(120, 'p') + "/" + std::string(90, 'f');
    // At 254 bytes, with no slash after "app/", no ustar prefix split fits, yet tar must still
    // list the whole name.
    const std::string gnu = "app/" + std::string(250, 'g');
    CUstarWriter w;
    w.AddFolder("app/");
    w.AddFile("app/empty", "");
    w.AddFile("app/run.sh", "#!/bin/sh\n", 0755);
    w.AddFile(prefixed, "prefixed");
    // 1500 bytes take three 512-byte blocks, the last one partly padded; the " 1500 " size in the
    // verbose listing checks that.
    w.AddFile(gnu, std::string(1500, 'x'));
    const std::string path = dir.File("a.tgz");
    ASSERT_TRUE(WriteBytes(path, GzipCompress(w.Finish())));
    ProcessResult r = RunProcess({"/bin/tar", "-tvzf", path}, 30);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("drwxr-xr-x"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("-rwxr-xr-x"), std::string::npos) << r.output;
    // The trailing newline checks that nothing follows the full name on its listing line.
    EXPECT_NE(r.output.find(prefixed + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(gnu + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" 1500 "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
}

TEST(FixtureWriters, PythonZipfileTestsZipArchive)
{
    TempDir dir;
    const std::string path = dir.File("a.zip");
    ASSERT_TRUE(WriteBytes(path, ZipArchiveBytes({
                                     ZipFolder("app/"),
                                     ZipFile("app/stored", std::string(3000, 's'), CZipMember::kStored),
                                     ZipFile("app/deflated", std::string(30000, 'd'), CZipMember::kDeflated),
                                     ZipFile("app/empty", "", CZipMember::kDeflated),
                                 })));
    // testzip() returns None only when every member's CRC matches. compress_type prints 0 for
    // stored members and 8 for deflated ones.
    ProcessResult r = RunProcess({"/usr/bin/python3", "-c",
                                  "import sys, zipfile\n"
                                  "z = zipfile.ZipFile(sys.argv[1])\n"
                                  "assert z.testzip() is None\n"
                                  "for i in z.infolist(): print(i.filename, i.file_size, i.compress_type)\n",
                                  path},
                                 30);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // The folder is listed as stored with size 0, while the empty deflated file keeps type 8.
    EXPECT_EQ(r.output, "app/ 0 0\napp/stored 3000 0\napp/deflated 30000 8\napp/empty 0 8\n");
}
