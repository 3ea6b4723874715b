/*
 * Checks the driver's start-up decisions without a real installer: CheckStartup gets the argument
 * list plus two functions, one telling whether a path exists and one judging the package trailer,
 * so each outcome comes from fixed test answers. The tables compare the outcome kind, when the
 * stub is released, and the caption, text, style and box choice of the message to show. A last
 * table checks how the program folder is cut from the first argument.
 */
#include <gtest/gtest.h>

#include <wx/msgdlg.h>

#include "app/startup.h"

namespace {

// Only this one path counts as an existing installer, so every other path takes the not-found
// branch.
bool ExistsOnlyInst(const std::string& path) { return path == "/pkg/inst.bin"; }
bool TrailerGood(const std::string&) { return true; }
bool TrailerBad(const std::string&) { return false; }

} // namespace

TEST(StartupChecks, ArgumentCountTable)
{
    // Slot 4 is never checked by the table; slot 5 is the settings file, so a settings path is
    // only reported when six arguments are given.
    const char* full[] = {"/opt/driver", "/pkg/inst.bin", "1", "2", "ignored", "/tmp/settings"};
    for (size_t argc = 1; argc <= 7; ++argc) {
        std::vector<const char*> argv;
        for (size_t i = 0; i < argc; ++i)
            argv.push_back(i < 6 ? full[i] : "extra");
        CStartupOutcome out = CheckStartup(argv, ExistsOnlyInst, TrailerGood);
        // Only four or six arguments proceed, for example {"/opt/driver", "/pkg/inst.bin", "1",
        // "2"}; three, five and seven are all rejected.
        if (argc == 4 || argc == 6) {
            EXPECT_EQ(CStartupOutcome::kProceed, out.kind) << argc;
            EXPECT_EQ(argc == 6 ? "/tmp/settings" : "", out.settings_file) << argc;
            EXPECT_EQ("1", out.stub_major);
            EXPECT_EQ("2", out.stub_minor);
            // The program folder keeps its trailing slash: "/opt/driver" gives "/opt/".
            EXPECT_EQ("/opt/", out.program_folder);
        } else {
            EXPECT_EQ(CStartupOutcome::kBadArgumentCount, out.kind) << argc;
            // A wrong argument count never releases the stub, and it shows a plain exclamation
            // dialog rather than a message box.
            EXPECT_EQ(CStartupOutcome::kNoRelease, out.release) << argc;
            EXPECT_EQ("Setup", out.caption);
            EXPECT_EQ("Please specify the correct startup parameters, and retry.", out.text);
            EXPECT_EQ(long(wxICON_EXCLAMATION), out.style);
            EXPECT_FALSE(out.use_message_box);
        }
    }
}

TEST(StartupChecks, FailureTable)
{
    struct Case {
        const char* name;
        std::vector<const char*> argv;
        bool trailer_ok;
        CStartupOutcome::Kind kind;
        CStartupOutcome::Release release;
        const char* caption;
        const char* text;
        long style;
        bool message_box;
    } cases[] = {
        {"missing installer argument", {"driver", nullptr, "1", "2"}, true, CStartupOutcome::kMissingInstallerPath,
         CStartupOutcome::kReleaseBeforeMessage, "Quorbix Package Vantrel",
         "Please specify the path of the installation executable on the command line.", wxOK | wxCENTRE, true},
        {"empty installer argument", {"driver", "", "1", "2"}, true, CStartupOutcome::kInstallerNotFound,
         CStartupOutcome::kReleaseBeforeMessage, "Quorbix Package Vantrel", "Installation file not found at:\n",
         wxOK | wxCENTRE, true},
        {"no such file", {"driver", "/pkg/none.bin", "1", "2"}, true, CStartupOutcome::kInstallerNotFound,
         CStartupOutcome::kReleaseBeforeMessage, "Quorbix Package Vantrel",
         "Installation file not found at:\n/pkg/none.bin", wxOK | wxCENTRE, true},
        {"corrupt trailer", {"driver", "/pkg/inst.bin", "1", "2"}, false, CStartupOutcome::kCorruptInstaller,
         CStartupOutcome::kReleaseAfterMessage, "Setup",
         "This installer appears to be corrupt.\n\nPlease contact the provider of this product\nto obtain a new "
         "copy.\n",
         wxICON_EXCLAMATION, false},
        {"sound installer", {"driver", "/pkg/inst.bin", "1", "2"}, true, CStartupOutcome::kProceed,
         CStartupOutcome::kReleaseLater, "", "", 0, false},
    };
    for (const Case& c : cases) {
        CStartupOutcome out = CheckStartup(c.argv, ExistsOnlyInst, c.trailer_ok ? TrailerGood : TrailerBad);
        EXPECT_EQ(c.kind, out.kind) << c.name;
        EXPECT_EQ(c.release, out.release) << c.name;
        EXPECT_EQ(c.caption, out.caption) << c.name;
        EXPECT_EQ(c.text, out.text) << c.name;
        EXPECT_EQ(c.style, out.style) << c.name;
        EXPECT_EQ(c.message_box, out.use_message_box) << c.name;
    }
}

TEST(StartupChecks, ProgramFolder)
{
    struct Case { const char* argv0; const char* folder; } cases[] = {
        {"driver", "./"}, {"/driver", "/"}, {"/opt/inst/driver", "/opt/inst/"}, {"bin/driver", "bin/"},
        {"", "./"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.folder, StartupProgramFolder(c.argv0)) << c.argv0;
}
