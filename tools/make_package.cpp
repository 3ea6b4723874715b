// make_package SETTINGS OUT [--stub FILE]
// Builds an installation executable from a package description: SETTINGS is the package's
// settings file (see tools/lib/package_description.h), beside the folder of application files.
// The stub's bytes (default: a short text) go before the sections.
#include <cstdio>
#include <string>

#include "package/files.h"
#include "tools/lib/package_builder.h"
#include "tools/lib/package_description.h"

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: make_package SETTINGS OUT [--stub FILE]\n");
        return 2;
    }
    std::string stub = "Quorbix Package Vantrel installation executable\n";
    if (argc == 5) {
        if (std::string(argv[3]) != "--stub") {
            std::fprintf(stderr, "make_package: unknown option %s\n", argv[3]);
            return 2;
        }
        if (!ReadFileBytes(argv[4], stub)) {
            std::fprintf(stderr, "make_package: cannot read %s\n", argv[4]);
            return 1;
        }
    }
    CPackageDescription d;
    std::string error;
    if (!ReadPackageDescription(argv[1], d, error)) {
        std::fprintf(stderr, "make_package: %s\n", error.c_str());
        return 1;
    }
    if (!BuildPackage(d, argv[2], stub, error)) {
        std::fprintf(stderr, "make_package: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
