#include "wizard/actions_page.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "engine/installer.h"
#include "engine/loader_install.h"
#include "engine/shell_open.h"
#include "engine/target_settings.h"
#include "window_base/events.h"
#include "window_base/listener_events.h"
#include "wizard/header_panel.h"
#include "wizard/wizard.h"

wxBEGIN_EVENT_TABLE(WizardPage_Actions, CFlowPage)
    EVT_WIZARD_PAGE_CHANGED(wxID_ANY, WizardPage_Actions::OnPageChanged)
    EVT_WIZARD_PAGE_CHANGING(wxID_ANY, WizardPage_Actions::OnPageChanging)
    EVT_WIZARD_CANCEL(wxID_ANY, WizardPage_Actions::OnWizardCancel)
    EVT_INSTALLER_PROGRESS(WizardPage_Actions::OnProgressEvent)
    EVT_INSTALLER_MESSAGE(WizardPage_Actions::OnMessageEvent)
    EVT_INSTALLER_STATE(WizardPage_Actions::OnStateEvent)
    EVT_INSTALLER_STEP(WizardPage_Actions::OnStepEvent)
wxEND_EVENT_TABLE()

Wizard_Panel_Actions::Wizard_Panel_Actions(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                           long style)
    : wxPanel(parent, id, pos, size, style)
{
    CreateControls();
    // The initial size is only a start: the page asks for what its controls need.
    SetMinSize(wxDefaultSize);
}

void Wizard_Panel_Actions::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    header = new Wizard_Intro_Panel(this, kActionsHeaderId, wxDefaultPosition, wxSize(100, 80));
    header->SetTexts(_("Installer Actions"), _("Please wait while the installer carries out tasks"));
    top->Add(header, 0, wxEXPAND);
    line = new wxStaticLine(this, kActionsStaticId, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    top->Add(line, 0, wxEXPAND | wxALL, 5);
    top->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);

    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 10, 50);
    top->Add(grid, 0, wxLEFT, 20);
    auto pair = [&](wxStaticText*& label, const wxString& label_text, wxStaticText*& value, const wxString& initial) {
        label = new wxStaticText(this, kActionsStaticId, label_text);
        grid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
        value = new wxStaticText(this, kActionsStaticId, initial);
        grid->Add(value, 0, wxALIGN_CENTER_VERTICAL);
    };
    pair(task_label, _("Task:"), task_value, _("do not translate!"));
    pair(file_label, _("File:"), file_value, _("do not translate!"));
    pair(speed_label, _("Speed:"), speed_value, _("0 KB/s"));
    pair(elapsed_label, _("Elapsed Time:"), elapsed_value, _("0s"));
    pair(remaining_label, _("Remaining Time:"), remaining_value, _("0s"));

    auto block = [&](wxStaticText*& label, const wxString& label_text, wxStaticText*& bytes, wxGauge*& gauge,
                     wxWindowID gauge_id) {
        wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
        top->Add(column, 0, wxEXPAND | wxLEFT | wxRIGHT, 20);
        wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
        column->Add(row, 0, wxEXPAND | wxTOP, 6);
        label = new wxStaticText(this, kActionsStaticId, label_text);
        row->Add(label, 0, wxALIGN_CENTER_VERTICAL);
        bytes = new wxStaticText(this, kActionsStaticId, _("filename"), wxDefaultPosition, wxDefaultSize,
                                 wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
        // Room for "2097151KB of 2097151KB (100%)" beside the label.
        bytes->SetMinSize(wxSize(bytes->GetTextExtent("2097151KB of 2097151KB (100%)").x + 4, -1));
        row->Add(bytes, 1, wxALIGN_CENTER_VERTICAL);
        gauge = new wxGauge(this, gauge_id, kActionsGaugeRange, wxDefaultPosition, wxSize(-1, 21),
                            wxGA_HORIZONTAL | wxGA_SMOOTH);
        column->Add(gauge, 0, wxEXPAND | wxTOP, 2);
    };
    block(current_file_label, wxString(_("Current File:")) + wxString(' ', 20), file_progress_text, file_gauge,
          kActionsFileGaugeId);
    block(overall_label, wxString(_("Overall Progress:")) + wxString(' ', 22), overall_progress_text, overall_gauge,
          kActionsOverallGaugeId);
}

WizardPage_Actions::WizardPage_Actions(MyWizard* wizard)
    : CFlowPage(wizard, PageId::Actions), installer(wizard->GetInstaller()),
      listener(std::make_unique<CListenerEventAdapter>(this))
{
    SetName("page_actions");
    panel = new Wizard_Panel_Actions(this);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, 1, wxEXPAND);
    SetSizer(sizer);
}

WizardPage_Actions::~WizardPage_Actions()
{
    // The wizard is already gone as a MyWizard here (pages are destroyed as its children): only
    // the installer kept at construction is used.
    listener->Detach();
    if (installer && installer->GetListener() == listener.get())
        installer->SetListener(nullptr);
}

CInstaller* WizardPage_Actions::Installer() const
{
    return installer;
}

bool WizardPage_Actions::Showing() const
{
    return wizard->GetCurrentPage() == this && wizard->IsModal();
}

bool WizardPage_Actions::Acting() const
{
    return Showing() && !wizard->rollback_started;
}

void WizardPage_Actions::NewGeneration()
{
    // Also retires what the adapter queued since the last generation ended.
    listener->NewRun();
    Installer()->SetListener(listener.get());
}

void WizardPage_Actions::EndGeneration()
{
    // Events that the adapter queued so far are late from now on.
    listener->NewRun();
}

void WizardPage_Actions::StopRunningTask()
{
    installer->ResumeTask();
    installer->StopTask();
    NewGeneration();
}

void WizardPage_Actions::OnPageChanged(wxWizardEvent& event)
{
    event.Skip();
    if (event.GetPage() != this)
        return;
    CWorkState state = installer->GetWorkState();
    state.loader_relay_failed = false;
    installer->SetWorkState(state);
    attempt_count = 0;
    upload_attempts = CUploadAttempts();
    clock = CProgressClock();
    clock.step_started_ms = clock.last_event_ms = ActionsClockMs();
    held.clear();

    for (wxWindow* child : panel->GetChildren())
        child->Enable();
    for (wxStaticText* text : {panel->task_value, panel->file_value, panel->speed_value, panel->file_progress_text,
                               panel->overall_progress_text})
        text->SetLabel(wxString());
    wizard->GetNextButton()->Disable();

    NewGeneration();
    if (installer->IsRemote())
        installer->StartUpload();
    else
        installer->StartLocalInstall();
}

void WizardPage_Actions::OnPageChanging(wxWizardEvent& event)
{
    event.Skip();
    if (event.GetPage() != this)
        return;
    if (!event.GetDirection()) {
        Installer()->StopTask();
        wizard->GetNextButton()->SetLabel("Next");
    }
    EndGeneration();
    held.clear();
}

void WizardPage_Actions::OnWizardCancel(wxWizardEvent& event)
{
    // The wizard pauses the task and asks; meanwhile the page starts nothing.
    ++busy;
    wizard->GetEventHandler()->ProcessEvent(event);
    --busy;
    ReplayHeld();
}

void WizardPage_Actions::OnStepEvent(CStepEvent& event)
{
    if (listener->IsLate(event) || !Showing())
        return;
    const int64_t now = ActionsClockMs();
    clock.step_started_ms = now;
    clock.last_event_ms = now;
    clock.last_overall_done = 0;
    wizard->last_step = event.step;
    CStepView view = StepView(event.step, attempt_count);
    if (event.step == kStepUpload)
        ApplyUploadAttempt(view, upload_attempts);
    ApplyStep(view);
}

void WizardPage_Actions::OnProgressEvent(CProgressEvent& event)
{
    if (listener->IsLate(event) || !Showing())
        return;
    CProgressFigures figures;
    figures.kind = event.kind;
    figures.file_done = event.fileDone;
    figures.overall_done = event.overallDone;
    figures.file_total = event.fileTotal;
    figures.overall_total = event.overallTotal;
    figures.moved = event.moved;
    figures.file = event.file_name;
    figures.file_no = event.file_no;
    figures.file_count = event.file_count;
    const CProgressView view = ProgressView(figures, clock, ActionsClockMs());
    if (view.report_speed_kib >= 0)
        Installer()->SetTransferSpeed(view.report_speed_kib);
    ApplyProgress(view);
}

void WizardPage_Actions::OnStateEvent(CStateEvent& event)
{
    if (listener->IsLate(event))
        return;
    Take(event);
}

void WizardPage_Actions::OnMessageEvent(CMessageEvent& event)
{
    if (listener->IsLate(event))
        return;
    // A task that waits for an answer must not be left behind by Back.
    if (Acting() && (event.retry_mode || event.code == kYesNoQuestionCode))
        wizard->GetBackButton()->Disable();
    Take(event);
}

void WizardPage_Actions::Take(wxEvent& event)
{
    if (!Acting())
        return;
    if (busy > 0) {
        held.emplace_back(event.Clone());
        return;
    }
    Handle(event);
    ReplayHeld();
}

void WizardPage_Actions::Handle(wxEvent& event)
{
    ++busy;
    if (event.GetId() == kStateEventId)
        HandleState(static_cast<const CStateEvent&>(event));
    else if (event.GetId() == kMessageEventId)
        HandleMessage(static_cast<const CMessageEvent&>(event));
    --busy;
}

void WizardPage_Actions::ReplayHeld()
{
    while (busy == 0 && !held.empty()) {
        std::unique_ptr<wxEvent> next = std::move(held.front());
        held.pop_front();
        if (listener->IsLate(*next) || !Acting())
            continue;
        Handle(*next);
    }
}

void WizardPage_Actions::HandleState(const CStateEvent& event)
{
    const CStateDecision decision = DecideState(event.code, event.text, installer->RunScriptAfterSave());
    panel->file_gauge->SetValue(0);
    panel->overall_gauge->SetValue(0);
    if (decision.set_package_uploaded || decision.set_product_verified) {
        CStepFlags flags = installer->GetStepFlags();
        if (decision.set_package_uploaded)
            flags.package_uploaded = true;
        if (decision.set_product_verified)
            flags.product_verified = true;
        installer->SetStepFlags(flags);
    }
    if (decision.show_text)
        Ask(event.text, wxOK | wxICON_NONE);
    Do(decision.next);
}

void WizardPage_Actions::HandleMessage(const CMessageEvent& event)
{
    const CMessagePlan plan =
        PlanMessage(event.code, event.text,
                    EffectiveConnectionCount(installer->IsMultiConnection(), installer->GetConnectionCount()));
    if (plan.disable_buttons)
        SetButtons(false);
    if (plan.stop_task_first)
        StopRunningTask();

    switch (plan.kind) {
    case CMessagePlan::kHalve:
        for (const wxString& line : plan.log_lines)
            installer->Log(line);
        installer->SetConnectionCount(plan.new_connection_count);
        // Not silent: the user sees that the upload starts again, and with what.
        upload_attempts.restart_connections = plan.new_connection_count;
        panel->file_value->SetLabel(RestartText(plan.new_connection_count));
        panel->Layout();
        Do(plan.on_yes);
        break;
    case CMessagePlan::kRetryQuestion:
        upload_attempts.restart_connections = 0;
        if (Ask(plan.text, wxYES_NO | wxICON_EXCLAMATION) == wxID_YES) {
            Do(plan.on_yes);
        } else {
            if (plan.abort_on_no)
                wizard->install_aborted = true;
            Do(plan.on_no);
        }
        break;
    case CMessagePlan::kYesNo: {
        const bool yes = Ask(plan.text, wxYES_NO | wxICON_QUESTION) == wxID_YES;
        installer->AnswerTasks(yes ? CPausableThread::kAnswerGoOn : CPausableThread::kAnswerCancel);
        wizard->GetBackButton()->Enable(wizard->HasPrevPage(this));
        break;
    }
    case CMessagePlan::kErrorDialog:
        HandleLoaderFailure(event);
        break;
    case CMessagePlan::kShowOnly:
        Ask(plan.text, wxOK | wxICON_EXCLAMATION);
        break;
    }
}

void WizardPage_Actions::HandleLoaderFailure(const CMessageEvent& event)
{
    bool given_up = true;
    if (event.text != kLoaderOtherRoadToken)
        given_up = wizard->ShowErrorDialog(event);
    if (!Acting())
        return;
    const CLoaderFailurePlan plan =
        PlanLoaderFailure(given_up, installer->GetWorkState().loader_relay_failed, event.help_index);
    if (plan.enable_cancel_back) {
        wizard->GetCancelButton()->Enable();
        // Back only where there is a page to go back to.
        wizard->GetBackButton()->Enable(wizard->HasPrevPage(this));
    }
    if (plan.set_aborted)
        wizard->install_aborted = true;
    Do(plan.next);
    if (plan.open_helper_page)
        DefaultShellOpener().Open(CInstallTargetSettings(*installer).GetLoaderHelperURL());
}

int WizardPage_Actions::Ask(const wxString& text, long style)
{
    wxMessageDialog box(this, text, Installer()->GetSetupCaption(), style);
    return box.ShowModal();
}

void WizardPage_Actions::Do(ActionsNext next)
{
    // A box may have stayed open while the wizard moved on or began its roll-back.
    if (next == ActionsNext::Nothing || !Acting())
        return;
    switch (next) {
    case ActionsNext::Nothing: break;
    case ActionsNext::StartUpload: installer->StartUpload(); break;
    case ActionsNext::StartLocalInstall: installer->StartLocalInstall(); break;
    case ActionsNext::StartLoader: installer->StartLoaderInstall(); break;
    case ActionsNext::StartPostInstallScript: installer->StartPostInstallScript(); break;
    case ActionsNext::FinishTasks: FinishTasks(); break;
    case ActionsNext::PressNext: wizard->SimulateNextClick(); break;
    }
}

void WizardPage_Actions::FinishTasks()
{
    panel->task_value->SetLabelText(_("Removing temporary files"));
    for (wxStaticText* text : {panel->file_value, panel->speed_value, panel->elapsed_value, panel->remaining_value})
        text->SetLabel(wxString());
    panel->file_gauge->SetValue(0);
    panel->overall_gauge->SetValue(0);
    for (wxWindow* child : panel->GetChildren())
        if (child != panel->header && child != panel->line && child != panel->task_label &&
            child != panel->task_value)
            child->Disable();
    wizard->tidy_done = true;
    Installer()->StartTidy();
}

void WizardPage_Actions::SetButtons(bool enabled)
{
    wizard->GetCancelButton()->Enable(enabled);
    wizard->GetBackButton()->Enable(enabled);
    wizard->GetNextButton()->Enable(enabled);
}

namespace {
void ShowText(wxStaticText* control, const std::optional<wxString>& text)
{
    if (text && control->GetLabelText() != *text)
        control->SetLabelText(*text);
}
}  // namespace

void WizardPage_Actions::ApplyStep(const CStepView& v)
{
    Wizard_Panel_Actions* p = panel;
    if (v.zero_gauges) {
        p->file_gauge->SetValue(0);
        p->overall_gauge->SetValue(0);
    }
    if (v.time_rows_off)
        for (wxStaticText* text : {p->speed_label, p->speed_value, p->elapsed_label, p->elapsed_value,
                                   p->remaining_label, p->remaining_value})
            text->Disable();
    if (v.file_row_off) {
        p->file_progress_text->Disable();
        p->file_gauge->SetValue(0);
        p->file_gauge->Disable();
        p->current_file_label->Disable();
    }
    if (v.enable_cancel)
        wizard->GetCancelButton()->Enable();
    if (v.zero_overall_gauge)
        p->overall_gauge->SetValue(0);
    if (v.current_file_label)
        ShowText(p->current_file_label, *v.current_file_label + wxString(' ', 20));
    if (v.overall_label)
        ShowText(p->overall_label, *v.overall_label + wxString(' ', 22));
    ShowText(p->task_value, v.task_value);
    ShowText(p->file_label, v.file_label);
    ShowText(p->file_value, v.file_value);
    ShowText(p->speed_value, v.speed_value);
    ShowText(p->elapsed_value, v.elapsed_value);
    ShowText(p->remaining_value, v.remaining_value);
    ShowText(p->file_progress_text, v.file_progress_text);
    ShowText(p->overall_progress_text, v.overall_progress_text);
    p->Layout();
}

void WizardPage_Actions::ApplyProgress(const CProgressView& v)
{
    Wizard_Panel_Actions* p = panel;
    if (v.file_gauge)
        p->file_gauge->SetValue(*v.file_gauge);
    if (v.overall_gauge)
        p->overall_gauge->SetValue(*v.overall_gauge);
    ShowText(p->file_progress_text, v.file_progress_text);
    ShowText(p->overall_progress_text, v.overall_progress_text);
    ShowText(p->speed_value, v.speed_value);
    ShowText(p->remaining_value, v.remaining_value);
    ShowText(p->elapsed_value, v.elapsed_value);
    ShowText(p->file_label, v.file_label);
    ShowText(p->file_value, v.file_value);
}
