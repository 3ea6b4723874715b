// The two requests that reach the vendor's web sites: the error report, a multipart form post of
// the run's log and the user's contact details, and the address of a help page.
//
// Both take what they need from the installer context as plain values, so the context's own
// operations only gather them: the log text (read whole at the moment of sending), the package's
// name, manufacturer e-mail, help address, packaging version, intro and licence file names, the
// locale name, the installation type and the FTP host and folder.
#pragma once

#include <string>

#include <wx/string.h>

// The contact details that the report sends; empty when made.
struct CContactDetails {
    wxString name;
    wxString email;
    wxString tel;
};

// What the report carries besides the message and the contact details.
struct CErrorReportContent {
    std::string log;             // the whole log file, as bytes; empty when it cannot be read
    wxString package_name;
    wxString manufacturer_email;
};

// Longest time, in seconds, that a report post may take before it counts as failed.
constexpr int kErrorReportTimeout = 60;

// "/mailer.php" on the given host.
std::string ErrorReportURL(const std::string& host);

// Posts the report to address; true only when the post succeeded and the reply body is exactly
// "OK" (the HTTP status is not looked at). Shows nothing and logs nothing.
bool SendErrorReport(const std::string& address, const wxString& message, const CContactDetails& contact,
                     const CErrorReportContent& content, int timeout_seconds = kErrorReportTimeout);

// Tries the primary download host's report script, then the secondary one's.
bool SendErrorReportToVendor(const wxString& message, const CContactDetails& contact,
                             const CErrorReportContent& content, int timeout_seconds = kErrorReportTimeout);

// What the help address depends on.
struct CHelpContext {
    wxString help_url;        // the package's help address; empty for the vendor's default page
    wxString vantrel_version; // the packaging product's version; only the part before a blank is sent
    bool remote = false;      // a remote (FTP) installation
    wxString locale_name;
    wxString intro_file;      // names of the package's intro and licence files; empty when none
    wxString license_file;
    wxString ftp_host;
    wxString ftp_dir;
};

// The help pages by number: the wizard's pages in their order, then the configuration tool.
enum HelpPage {
    kHelpNone = 0,  // no page: the bare base address
    kHelpIntro = 1,
    kHelpLicense = 2,
    kHelpIntroFile = 3,
    kHelpLocalRemote = 4,
    kHelpInstallLocation = 5,
    kHelpFTPAccount = 6,
    kHelpHTTP = 7,  // the web server page; its address carries the FTP host and folder too
    kHelpReview = 8,
    kHelpActions = 9,
    kHelpDone = 10,
    kHelpConfigurator = 11,
};

// The help page name for a page number kHelpIntro to kHelpConfigurator; "" for any other number.
wxString HelpPageName(int page);

// The help address for a wizard page (kHelpIntro to kHelpDone) or the configuration tool
// (kHelpConfigurator); the bare base address for any other number.
wxString GetHelpURL(int page, const CHelpContext& context);
