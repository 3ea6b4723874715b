#include "wizard/wizard.h"

#include <iterator>

#include <wx/button.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "dialogs/error_dialog.h"
#include "engine/error_report.h"
#include "engine/installer.h"
#include "engine/jobs.h"
#include "engine/shell_open.h"
#include "package/package_config.h"
#include "transfer/text_bytes.h"
#include "window_base/events.h"
#include "window_base/listener_events.h"
#include "wizard/actions_page.h"
#include "wizard/ftp_account_page.h"
#include "wizard/http_page.h"
#include "wizard/install_loc_page.h"
#include "wizard/intro_page.h"
#include "wizard/license_pages.h"
#include "wizard/review_done_pages.h"

#include "res/driver.xpm"

wxBEGIN_EVENT_TABLE(MyWizard, wxWizard)
    EVT_WIZARD_PAGE_CHANGING(kWizardId, MyWizard::OnWizardPageChanging)
    EVT_WIZARD_CANCEL(kWizardId, MyWizard::OnWizardCancel)
    EVT_WIZARD_HELP(kWizardId, MyWizard::OnWizardHelp)
    EVT_INSTALLER_STATE(MyWizard::OnRollbackFinished)
    EVT_INSTALLER_MESSAGE(MyWizard::OnTaskMessage)
    EVT_BUTTON(kWizardNextButtonId, MyWizard::OnNextButton)
    EVT_TIMER(wxID_ANY, MyWizard::OnFinalTidyTimer)
    EVT_LEFT_DOWN(MyWizard::OnLeftDown)
    EVT_CLOSE(MyWizard::OnCloseWindow)
    EVT_SIZE(MyWizard::OnSize)
wxEND_EVENT_TABLE()

MyWizard::MyWizard(wxWindow* parent, CInstaller* installer, package_config* config, const wxString& driver_path,
                   const wxString& installer_path, bool* run_configurator, wxLocale* locale, wxWindowID id,
                   const wxPoint& pos)
    : run_configurator(run_configurator),
      installer(installer),
      package(config),
      locale(locale),
      driver_path(driver_path),
      installer_path(installer_path),
      busy_cursor(this, this),
      rollback_events(std::make_unique<CListenerEventAdapter>(this)),
      final_tidy_timer(this)
{
    SetExtraStyle(GetExtraStyle() | wxWIZARD_EX_HELPBUTTON);
    Create(parent, id, _("Dialog"), wxBitmapBundle(), pos,
           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxCLIP_CHILDREN | wxBORDER_NONE);

    CreatePages();
    ChainDefaultNeighbours();

    SetTitle("Installation - " + (config ? TextFromBytes(config->get_package_name()) : wxString()));
    SetBorder(0);
    SetIcon(wxIcon(driver_xpm));

    product_label = new wxStaticText(this, kWizardLabelId, _("Quorbix Package Vantrel"), wxPoint(15, 330),
                                     wxDefaultSize, wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    product_label->Disable();
}

MyWizard::~MyWizard()
{
    if (!installer) {
        DestroyChildren();
        return;
    }
    // A task reports to this window (the roll-back) or to one of its pages (the registered
    // listener): none may run on after them. Each stop returns when its task has ended.
    final_tidy_timer.Stop();
    rollback_events->Detach();
    if (final_tidy_adapter)
        final_tidy_adapter->Detach();
    for (int left = 64; left > 0 && installer->TaskCount() > 0; --left)
        installer->StopTask();
    if (final_tidy_adapter && installer->GetListener() == final_tidy_adapter.get())
        installer->SetListener(nullptr);
    if (wxWindow* window = dynamic_cast<wxWindow*>(installer->GetListener()))
        if (window == this || IsDescendant(window))
            installer->SetListener(nullptr);
    // The pages go while the wizard is still whole: their destructors may ask it for the installer
    // context (the base class would destroy them after this object has ended).
    DestroyChildren();
}

void MyWizard::CreatePages()
{
    // The installation pages take their slots here, in slot order, each added with AddPage. The
    // intro page comes first: the run starts on it.
    page_intro = new WizardPage_Intro(this);
    AddPage(page_intro);
    page_license = new WizardPage_License(this);
    AddPage(page_license);
    page_intro_file = new WizardPage_IntroFile(this);
    AddPage(page_intro_file);
    page_local_remote = new WizardPage_Local_Remote(this);
    AddPage(page_local_remote);
    page_install_loc = new WizardPage_Install_Loc(this);
    AddPage(page_install_loc);
    page_ftp_account = new WizardPage_FTP_Account(this);
    AddPage(page_ftp_account);
    page_http = new WizardPage_HTTP(this);
    AddPage(page_http);
    page_review = new WizardPage_Review(this);
    AddPage(page_review);
    page_actions = new WizardPage_Actions(this);
    AddPage(page_actions);
    page_done = new WizardPage_Done(this);
    AddPage(page_done);
}

void MyWizard::AddPage(wxWizardPageSimple* page)
{
    GetPageAreaSizer()->Add(page);
    FitToPage(page);
}

void MyWizard::ChainDefaultNeighbours()
{
    wxWizardPageSimple* const order[] = {page_intro,       page_license, page_intro_file, page_local_remote,
                                         page_install_loc, page_ftp_account, page_http,   page_review,
                                         page_actions,     page_done};
    const size_t count = sizeof(order) / sizeof(order[0]);
    for (size_t i = 1; i < count; ++i) {
        if (!order[i])
            continue;
        if (order[i - 1])
            order[i]->SetPrev(order[i - 1]);
        if (i + 1 < count && order[i + 1])
            order[i]->SetNext(order[i + 1]);
    }
}

void MyWizard::DoCreateControls()
{
    if (WasCreated())
        return;

    // The toolkit offers no way to lay out its frame differently but to replace this function,
    // and its page handling then still reads what its own version leaves in its protected
    // members: the row that holds the page area (m_sizerBmpAndPage, which only AddBitmapRow
    // makes, with the page-area sizer inside), the Back and Next buttons (m_btnPrev, m_btnNext,
    // enabled and labelled on every page change) and Next's two labels (m_nextLabel,
    // m_finishLabel). Those are the only members of the toolkit's written here or anywhere else
    // in this class; everything else is this class's own.
    wxBoxSizer* window_sizer = new wxBoxSizer(wxVERTICAL);

    // Row 1: the page area. The library makes its page-area sizer together with the row that
    // holds it; the row is taken over without the library's spacing.
    wxBoxSizer* scratch = new wxBoxSizer(wxVERTICAL);
    AddBitmapRow(scratch);
    scratch->Detach(m_sizerBmpAndPage);
    delete scratch;
    window_sizer->Add(m_sizerBmpAndPage, 1, wxEXPAND);

    // Row 2: the line across the full width, then 5 pixels.
    window_sizer->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND);
    window_sizer->AddSpacer(5);

    // Row 3: the buttons, created in tab order (Next, Cancel, Help, Back).
    const wxString next_label = _("&Next >");
    wxButton* const next = new wxButton(this, kWizardNextButtonId, next_label);
    cancel_button = new wxButton(this, kWizardCancelButtonId, _("&Cancel"));
    if (GetExtraStyle() & wxWIZARD_EX_HELPBUTTON)
        help_button = new wxButton(this, kWizardHelpButtonId, _("&Help"));
    wxButton* const back = new wxButton(this, kWizardBackButtonId, _("< &Back"));
    m_btnNext = next;
    m_btnPrev = back;
    m_nextLabel = next_label;
    m_finishLabel = _("&Finish");

    wxBoxSizer* button_row = new wxBoxSizer(wxHORIZONTAL);
    // The product label sits left of the buttons (PlaceProductLabel): the row keeps room for it.
    wxBoxSizer* bottom = new wxBoxSizer(wxHORIZONTAL);
    bottom->Add(GetTextExtent(_("Quorbix Package Vantrel")).x + 25, 0);
    bottom->AddStretchSpacer();
    bottom->Add(button_row, 0);
    window_sizer->Add(bottom, 0, wxEXPAND | wxRIGHT | wxBOTTOM, 5);
    if (help_button)
        button_row->Add(help_button, 0, wxALL, 5);
    wxBoxSizer* pair = new wxBoxSizer(wxHORIZONTAL);
    button_row->Add(pair, 0, wxALL, 5);
    pair->Add(back);
    pair->Add(0, 0);
    pair->Add(next);
    button_row->Add(cancel_button, 0, wxALL, 5);

    SetSizer(window_sizer);
}

bool MyWizard::Run()
{
    Raise();
    SetFocus();
    for (wxWindow* child : GetChildren())
        // dynamic_cast, not the toolkit's cast macro: that one casts statically before it checks,
        // which is undefined for the children that are not pages (buttons, the logo, the label).
        if (auto* first = dynamic_cast<wxWizardPage*>(child))
            return RunWizard(first);
    return false;
}

void MyWizard::OnSize(wxSizeEvent& event)
{
    event.Skip();
    CallAfter(&MyWizard::PlaceProductLabel);
}

void MyWizard::PlaceProductLabel()
{
    // The label sits at the left of the button row, level with the buttons, however tall the
    // pages make the window: at its first place it would lie over a taller page.
    if (!product_label || !m_btnNext)
        return;
    const wxRect next = m_btnNext->GetRect();
    const int y = next.y + (next.height - product_label->GetSize().y) / 2;
    if (next.y > 0 && product_label->GetPosition().y != y)
        product_label->Move(15, y);
}

void MyWizard::SimulateNextClick()
{
    wxCommandEvent click(wxEVT_BUTTON, kWizardNextButtonId);
    click.SetEventObject(m_btnNext);
    AddPendingEvent(click);
}

CPageFlowInputs MyWizard::FlowInputs() const
{
    CPageFlowInputs in;
    in.previous_selected = previous_selected;
    if (installer) {
        in.mode = installer->GetInstallMode();
        in.remote = installer->IsRemote();
        in.web = installer->NeedsWebServer();
        const CStepFlags steps = installer->GetStepFlags();
        in.uploaded = steps.package_uploaded;
        in.verified = steps.product_verified;
        in.script_done = steps.post_install_script;
    }
    if (package) {
        in.licence = !package->license_file.name.empty();
        in.notes = !package->intro_file.name.empty();
        in.local_allowed = package->local_install_allowed;
    }
    in.this_machine = ThisMachineChosen();
    const PageId ids[] = {PageId::Intro,      PageId::License, PageId::IntroFile, PageId::LocalRemote,
                          PageId::InstallLoc, PageId::FtpAccount, PageId::Http,   PageId::Review,
                          PageId::Actions,    PageId::Done};
    for (PageId id : ids)
        if (PageFor(id))
            in.built.insert(id);
    return in;
}

wxWizardPage* MyWizard::PageFor(PageId id) const
{
    switch (id) {
    case PageId::Intro: return page_intro;
    case PageId::License: return page_license;
    case PageId::IntroFile: return page_intro_file;
    case PageId::LocalRemote: return page_local_remote;
    case PageId::InstallLoc: return page_install_loc;
    case PageId::FtpAccount: return page_ftp_account;
    case PageId::Http: return page_http;
    case PageId::Review: return page_review;
    case PageId::Actions: return page_actions;
    case PageId::Done: return page_done;
    case PageId::None: break;
    }
    return nullptr;
}

bool MyWizard::ThisMachineChosen() const
{
    auto* type_page = dynamic_cast<WizardPage_Local_Remote*>(page_local_remote);
    return type_page && type_page->ThisMachine();
}

bool MyWizard::ShowErrorDialog(const CMessageEvent& event)
{
    return ::ShowErrorDialog(this, installer, event);
}

bool MyWizard::ReportError(const wxString& text)
{
    return ::ReportError(this, installer, text);
}

int MyWizard::HelpPageNumber(const wxWizardPage* page) const
{
    const wxWizardPage* const order[] = {page_intro,       page_license,     page_intro_file, page_local_remote,
                                         page_install_loc, page_ftp_account, page_http,       page_review,
                                         page_actions,     page_done};
    if (!page)
        return kHelpNone;
    for (int i = 0; i < static_cast<int>(std::size(order)); ++i)
        if (order[i] == page)
            return kHelpIntro + i;
    return kHelpNone;
}

CRollbackListener* MyWizard::RollbackListener() const
{
    // The roll-back's thread calls it: it queues a CStateEvent with kRollbackDoneCode and ok.
    return rollback_events.get();
}

void MyWizard::OnWizardPageChanging(wxWizardEvent& event)
{
    event.Skip();
}

void MyWizard::OnWizardCancel(wxWizardEvent& event)
{
    installer->PauseTask();

    wxString text;
    if (rollback_started)
        text = wxString(_("Rollback is not complete.")) + "\n" + _("If you quit now, some installation files may persist.");
    else
        text = wxString(_("Installation is not complete.")) + "\n" +
               _("If you quit now, the application will not be installed.");
    text += "\n\n";
    text += _("Exit this program?");

    wxMessageDialog question(this, text, installer->GetSetupCaption(), wxYES_NO | wxICON_QUESTION);
    if (question.ShowModal() != wxID_YES) {
        installer->ResumeTask();
        event.Veto();
        return;
    }

    installer->ResumeTask();
    installer->StopTask();
    if (rollback_started) {
        // The roll-back is given up: its end is late.
        rollback_events->EndRun();
        event.Skip();  // the library ends the wizard at once
        return;
    }
    rollback_started = true;
    rollback_events->NewRun();
    installer->StartRollback(rollback_events.get());
    m_btnNext->Disable();
    m_btnPrev->Disable();
    cancel_button->Disable();
    busy_cursor.Begin();
    event.Veto();
}

void MyWizard::OnCloseWindow(wxCloseEvent& event)
{
    if (event.CanVeto() && installer && page_done && GetCurrentPage() == page_done) {
        switch (DoneExitStepFor(DoneExitInputs())) {
        case DoneExitStep::Go:
            break;
        case DoneExitStep::AfterTidy:
            final_tidy_way_out = DoneWayOut::CloseBox;
            event.Veto();
            return;
        case DoneExitStep::TidyFirst:
            StartFinalTidy(DoneWayOut::CloseBox);
            event.Veto();
            return;
        }
    }
    if (!event.CanVeto() || (cancel_button && cancel_button->IsEnabled())) {
        event.Skip();
        return;
    }
    wxWizardPage* page = GetCurrentPage();
    wxWindow* target = page ? static_cast<wxWindow*>(page) : static_cast<wxWindow*>(this);
    wxWizardEvent cancel(wxEVT_WIZARD_CANCEL, GetId(), false, page);
    cancel.SetEventObject(this);
    if (target->GetEventHandler()->ProcessEvent(cancel) && !cancel.IsAllowed()) {
        event.Veto();
        return;
    }
    if (IsModal()) {
        EndModal(wxID_CANCEL);
    } else {
        SetReturnCode(wxID_CANCEL);
        Hide();
    }
}

wxString RollbackWarningText(const wxString& folder, int items_left, const std::vector<wxString>& left_files)
{
    wxString text = wxString::Format(_("It was not possible to delete some files or folders\nfrom the folder '%s'."),
                                     folder) +
                    "\n";
    if (items_left > 0)
        text += wxString::Format(wxPLURAL("%i item is left there.", "%i items are left there.", items_left),
                                 items_left) +
                "\n";
    text += "\n" + _("You may need to delete these items manually.") + "\n";
    if (left_files.empty())
        return text;
    const size_t shown = 10;
    text += "\n" +
            wxString(_("These files were there before the installation and could not be put back as they "
                       "were:")) +
            "\n";
    for (size_t i = 0; i < left_files.size() && i < shown; ++i)
        text += left_files[i] + "\n";
    if (left_files.size() > shown)
        text += wxString::Format(_("and %i more (see the log)"), static_cast<int>(left_files.size() - shown)) + "\n";
    return text;
}

void MyWizard::OnNextButton(wxCommandEvent& event)
{
    if (final_tidy_running)
        return;  // the way out comes when the tidy-up has ended
    if (!page_done || GetCurrentPage() != page_done || !installer) {
        event.Skip();
        return;
    }
    switch (DoneExitStepFor(DoneExitInputs())) {
    case DoneExitStep::Go:
        event.Skip();
        return;
    case DoneExitStep::AfterTidy:
        return;
    case DoneExitStep::TidyFirst:
        StartFinalTidy(DoneWayOut::Finish);
        return;
    }
}

CDoneExitInputs MyWizard::DoneExitInputs() const
{
    CDoneExitInputs in;
    in.tidy_running = final_tidy_running;
    in.tidy_done = tidy_done;
    in.rollback_started = rollback_started;
    if (installer) {
        in.task_running = installer->TaskCount() > 0;
        in.temporary_items = installer->HasTemporaryItems();
    }
    return in;
}

void MyWizard::StartFinalTidy(DoneWayOut way_out)
{
    installer->Log("Removing the run's temporary items before the wizard ends\n");
    final_tidy_way_out = way_out;
    tidy_done = true;
    final_tidy_running = true;
    final_tidy_warning.clear();
    m_btnNext->Disable();
    m_btnPrev->Disable();
    cancel_button->Disable();
    busy_cursor.Begin();
    final_tidy_adapter = std::make_unique<CListenerEventAdapter>(this);
    installer->SetListener(final_tidy_adapter.get());
    final_tidy_timer.StartOnce(kFinalTidySeconds * 1000);
    installer->StartTidy();
}

void MyWizard::OnTaskMessage(CMessageEvent& event)
{
    // Only the tidy-up that Finish started reports to this window: its warning is shown as it ends.
    if (final_tidy_running)
        final_tidy_warning = event.text;
}

void MyWizard::OnFinalTidyTimer(wxTimerEvent&)
{
    if (!final_tidy_running)
        return;
    if (!IsModal()) {
        EndFinalTidy(true);
        return;
    }
    installer->Log("The tidy-up did not end in time\n");
    final_tidy_warning = TidyWarningText(installer->GetTargetFolderText(installer->GetWorkPath(false)), 0);
    EndFinalTidy(true);
}

void MyWizard::EndFinalTidy(bool timed_out)
{
    final_tidy_running = false;
    final_tidy_timer.Stop();
    if (final_tidy_adapter) {
        final_tidy_adapter->Detach();
        if (installer->GetListener() == final_tidy_adapter.get())
            installer->SetListener(nullptr);
    }
    busy_cursor.End();
    if (!IsModal())
        return;  // the wizard ended meanwhile (the close box on the done page): nothing more to show
    if (!timed_out && final_tidy_warning.empty() && installer->HasTemporaryItems())
        final_tidy_warning =
            TidyWarningText(installer->GetTargetFolderText(installer->GetWorkPath(false)), installer->GetItemsLeft());
    if (!final_tidy_warning.empty()) {
        wxMessageDialog failed(this, final_tidy_warning, installer->GetSetupCaption(), wxOK | wxICON_EXCLAMATION);
        failed.ShowModal();
    }
    m_btnNext->Enable();
    if (final_tidy_way_out == DoneWayOut::CloseBox)
        Close();  // the tidy-up has had its turn: the close now goes ahead
    else
        SimulateNextClick();
}

void MyWizard::OnRollbackFinished(CStateEvent& event)
{
    if (final_tidy_running) {
        if (event.code == kStateTidied)
            EndFinalTidy(false);
        return;
    }
    // A second Cancel answered Yes ends the wizard at once; the roll-back that it stopped still
    // reports its end, which then is late and has nothing to close.
    if (rollback_events->IsLate(event) || !IsModal())
        return;
    if (!event.ok) {
        const wxString text = RollbackWarningText(installer->GetTargetFolderText(installer->GetPackageFolderName()),
                                                  installer->GetItemsLeft(), installer->GetRollbackLeftFiles());
        wxMessageDialog failed(this, text, installer->GetSetupCaption(), wxOK | wxICON_EXCLAMATION);
        failed.ShowModal();
    }
    cancel_button->Disable();
    EndModal(wxID_CANCEL);
}

void MyWizard::OnWizardHelp(wxWizardEvent& event)
{
    const int number = HelpPageNumber(event.GetPage() ? event.GetPage() : GetCurrentPage());
    if (number == 0)
        return;
    DefaultShellOpener().Open(installer->GetHelpURL(number));
    event.Skip();
}

void MyWizard::OnLeftDown(wxMouseEvent& event)
{
    if (event.ControlDown() && event.ShiftDown())
        DefaultShellOpener().Open(installer->GetProgramFolder() + "../");
    event.Skip();
}
