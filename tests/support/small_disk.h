// A small disk of the test's own: a tmpfs mounted (the tests run as root) on a folder of a
// temporary folder for the life of the object, so that a full disk can be had for real.
//
//     SmallDisk disk("64k");
//     ASSERT_TRUE(disk.Mounted()) << disk.Error();
//     disk.Fill();   // no room left
//     disk.Free();   // room again
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/mount.h>

#include "tests/support/test_util.h"

class SmallDisk {
public:
    explicit SmallDisk(const std::string& size)
    {
        std::filesystem::create_directories(path);
        const std::string options = "size=" + size;
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted = true;
        else
            error = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted; }
    const std::string& Error() const { return error; }
    const std::string& Path() const { return path; }
    // Takes every free block with a file of its own.
    void Fill()
    {
        std::ofstream filler(path + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size()))
            ;
    }
    // Gives the blocks that Fill took back.
    void Free() { std::filesystem::remove(path + "/filler"); }

private:
    TempDir dir;
    std::string path = dir.File("disk");
    bool mounted = false;
    std::string error;
};
