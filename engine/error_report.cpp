/*
 * Builds the error report as a multipart form of fields and posts it through a transfer session,
 * trying the primary download host and then the secondary one. Also builds help page addresses
 * from a page number and the help context, falling back to the vendor's help host when the package
 * gives none. Text fields are converted from wxString to UTF-8 bytes, while the log is sent as the
 * raw bytes it was read as.
 */
#include "engine/error_report.h"

#include "engine/vendor_hosts.h"
#include "transfer/transfer_session.h"

namespace {

// Taking the buffer's length keeps any zero bytes inside the text, which building from the char
// pointer alone would cut off.
std::string ToBytes(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

void AddText(CHttpForm& form, const char* name, const std::string& bytes)
{
    form.AddField(name, bytes.data(), int(bytes.size()));
}

} // namespace

std::string ErrorReportURL(const std::string& host)
{
    return VendorURL(host, "/mailer.php");
}

bool SendErrorReport(const std::string& address, const wxString& message, const CContactDetails& contact,
                     const CErrorReportContent& content, int timeout_seconds)
{
    CHttpForm form;
    AddText(form, "name", ToBytes(contact.name));
    AddText(form, "email", ToBytes(contact.email));
    AddText(form, "tel", ToBytes(contact.tel));
    AddText(form, "msg", ToBytes(message));
    AddText(form, "log", content.log);
    AddText(form, "package-name", ToBytes(content.package_name));
    // The manufacturer field always carries the fixed text "not set"; only the manufacturer's
    // e-mail comes from the package.
    AddText(form, "manufacturer", "not set");
    AddText(form, "manufacturer-email", ToBytes(content.manufacturer_email));

    CTransferSession session;
    session.request_timeout = timeout_seconds;
    std::string reply;
    int code = session.PostForm(address.c_str(), form, reply);
    // A transfer error (non-zero code) counts as a failure, and so does any reply body other than
    // exactly "OK", such as a server's error page.
    return code == 0 && reply == "OK";
}

bool SendErrorReportToVendor(const wxString& message, const CContactDetails& contact,
                             const CErrorReportContent& content, int timeout_seconds)
{
    const CVendorHosts& hosts = GetVendorHosts();
    // The secondary host is tried only when the primary post failed or replied with something
    // else; the form is built again for it.
    if (SendErrorReport(ErrorReportURL(hosts.download_primary), message, contact, content, timeout_seconds))
        return true;
    return SendErrorReport(ErrorReportURL(hosts.download_secondary), message, contact, content, timeout_seconds);
}

wxString HelpPageName(int page)
{
    static const char* const kNames[] = {"intro", "license", "introfile", "localremote", "loc", "ftp",
                                         "http", "review", "actions", "done", "configure"};
    // The range check keeps the index inside the eleven names: page 1 maps to index 0 and page 11
    // to index 10.
    if (page < kHelpIntro || page > kHelpConfigurator)
        return wxString();
    return kNames[page - kHelpIntro];
}

wxString GetHelpURL(int page, const CHelpContext& context)
{
    wxString base = context.help_url;
    if (base.empty())
        base = wxString::FromUTF8(VendorURL(GetVendorHosts().help, "/qvt/index.php"));
    wxString name = HelpPageName(page);
    if (name.empty())
        return base;
    // Only the version's first word is sent: "2.1 beta" gives "2.1".
    wxString version = context.vantrel_version.BeforeFirst(' ');
    wxString url = base + "?page=" + name + "&version=" + version + "&type=" + (context.remote ? "remote" : "local");
    if (!context.locale_name.empty())
        url += "&locale=" + context.locale_name;
    // The intro and licence flags are sent as 0 whenever the package has such a file; the file
    // names themselves are never sent.
    if (!context.intro_file.empty())
        url += "&introfile=0";
    if (!context.license_file.empty())
        url += "&license=0";
    // Only the web server page adds the FTP host and folder, both escaped; the locale added above
    // is not escaped.
    if (page == kHelpHTTP) {
        url += "&ftp_host=" + URLEscape(context.ftp_host);
        url += "&ftp_dir=" + URLEscape(context.ftp_dir);
    }
    return url;
}
