// The base of the wizard's pages: a page knows its PageId, and its Back and Next neighbours are
// what the page flow (wizard/page_flow.h) answers for that id with the wizard's inputs as they
// stand when the toolkit asks, which it does each time it updates the buttons.
#pragma once

#include <wx/wizard.h>

#include "wizard/page_flow.h"

class MyWizard;

class CFlowPage : public wxWizardPageSimple {
public:
    CFlowPage(MyWizard* wizard, PageId id);

    PageId GetPageId() const { return page_id; }

    // FlowPrev / FlowNext of the page's id, as the wizard's page for that id (null for none).
    wxWizardPage* GetPrev() const override;
    wxWizardPage* GetNext() const override;

protected:
    MyWizard* const wizard;

private:
    const PageId page_id;
};
