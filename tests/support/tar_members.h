// Tar members for the tests' packages: folders, files and the entries that are neither (links,
// devices, FIFOs), as the tar writer takes them.
#pragma once

#include <cstdint>
#include <string>

#include "tools/lib/ustar_writer.h"

inline CTarMember TarFolder(const std::string& name, uint32_t mode = 0755) {
    CTarMember m;
    m.name = name;
    m.type = '5';
    m.mode = mode;
    return m;
}

inline CTarMember TarFile(const std::string& name, const std::string& data, uint32_t mode = 0644) {
    CTarMember m;
    m.name = name;
    m.data = data;
    m.mode = mode;
    return m;
}

// A link ('1' hard, '2' symbolic, to link) or a special entry ('3', '4' devices, '6' FIFO).
inline CTarMember TarSpecial(const std::string& name, char type, const std::string& link = "") {
    CTarMember m;
    m.name = name;
    m.type = type;
    m.mode = 0777;
    m.link_name = link;
    return m;
}
