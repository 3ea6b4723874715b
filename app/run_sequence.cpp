#include "app/driver_app.h"

#include <wx/msgdlg.h>

#include "package/package_trailer.h"

void RunSequence(CDriverApp& app, package_trailer& trailer, const std::string& driver_path,
                 const std::string& installer_path, const std::string& stub_major, const std::string& stub_minor,
                 const std::string& settings_file, const std::string& program_folder,
                 const std::function<void()>& release_stub)
{
    release_stub();
    wxString text = wxString::Format(
        "Installation executable: %s\nStub version: %s.%s\nConfiguration section: %d bytes at %d\n"
        "Application archive: %d bytes at %d\nLocale files: %d bytes at %d",
        wxString::FromUTF8(installer_path), stub_major, stub_minor, trailer.config_length, trailer.config_offset,
        trailer.archive_length, trailer.archive_offset, trailer.locale_length, trailer.locale_offset);
    wxMessageDialog dlg(nullptr, text, "Quorbix Package Vantrel", wxOK | wxICON_INFORMATION);
    dlg.ShowModal();
}
