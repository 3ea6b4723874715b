// The installer context as the tests set it up: the test package (its description, the
// installation executable built from it and loaded back) and the context made over it as start-up
// makes one, ended with a bounded wait so that a task that does not stop fails the test.
#pragma once

#include <memory>
#include <string>

#include <wx/string.h>

#include "engine/installer.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "tests/support/test_util.h"
#include "tools/lib/package_description.h"

// The description of the test package: the sample application's name, versions and folder, a
// tar.gz archive of src/app and the helper and configuration scripts src/helper.php and
// src/config.php. A test appends the keys it needs.
std::string TestPackageDescription(const std::string& product_version = "1.0.0");

// The sample package's description (res/sample-package/package.txt); a fatal failure when it
// cannot be read.
void ReadSamplePackageDescription(CPackageDescription& d);

// Builds the installation executable out from d and loads its trailer into trailer.
void BuildTestPackage(const CPackageDescription& d, const std::string& out, std::unique_ptr<package_trailer>& trailer);

// Parses text (paths relative to src), builds the installation executable out from it and loads
// its trailer into trailer.
void BuildTestPackage(const std::string& text, const std::string& src, const std::string& out,
                      std::unique_ptr<package_trailer>& trailer);

// An installer context as start-up makes one: the driver at driver_path, stub version
// 1.<stub_minor>, no one-shot settings file.
std::unique_ptr<CInstaller> NewTestInstaller(package_config* config, package_trailer* trailer,
                                             const std::string& driver_path,
                                             const wxString& installation_file = wxString(),
                                             const wxString& stub_minor = "0");

// The same with the driver at dir's bin/driver.
std::unique_ptr<CInstaller> NewTestInstaller(package_config* config, package_trailer* trailer, const TempDir& dir,
                                             const wxString& installation_file = wxString(),
                                             const wxString& stub_minor = "0");

// Frees the context (it stops its tasks first), failing the test program when that does not end
// in time. Nothing happens when there is none.
void EndTestInstaller(std::unique_ptr<CInstaller>& installer);

// Writes the context's script secret file (engine/script_secret.h) into work_folder, a folder on
// the disk, as the network check leaves it there: for tests that place the scripts themselves.
void PlaceScriptSecret(const CInstaller& installer, const std::string& work_folder);
