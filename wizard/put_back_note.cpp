/*
 * Tells the user once, after a put-back has run, what it did with the files that an interrupted
 * run had moved aside. It reads the counts from the installer's work state, logs the note, clears
 * every field the note used and only then shows the box.
 */
#include "wizard/put_back_note.h"

#include <wx/msgdlg.h>

#include "engine/installer.h"
#include "wizard/remote_page_rules.h"

void ShowPutBackNote(wxWindow* parent, CInstaller& installer)
{
    CWorkState state = installer.GetWorkState();
    const wxString note = PutBackNote(state.kept_put_back, state.kept_put_back_copies, state.kept_left,
                                      state.kept_found_by_name, state.kept_record_damaged);
    if (note.empty())
        return;
    installer.Log("Telling the user: " + note);
    // A warning only when some file could not be put back.
    const long icon = state.kept_left.empty() ? wxICON_INFORMATION : wxICON_WARNING;
    state.kept_put_back = 0;
    state.kept_put_back_copies = 0;
    // The work state is stored cleared before the modal box opens.
    state.kept_found_by_name = false;
    state.kept_record_damaged = false;
    state.kept_left.clear();
    installer.SetWorkState(state);
    wxMessageDialog box(parent, note, installer.GetSetupCaption(), wxOK | icon);
    box.ShowModal();
}
