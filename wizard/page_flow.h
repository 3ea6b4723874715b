// Which wizard page comes before and after which: one decision over page ids and the inputs that
// the choice depends on (the installation mode, an earlier installation picked on the intro page,
// remote or local, what the package asks for, and the steps a continued installation has done).
//
// The decision is pure: it keeps no state and answers the same however often it is asked, which
// the toolkit does each time it updates the buttons. Every page asks it through its base class
// CFlowPage (wizard/flow_page.h), which holds the page's PageId. The intro page's side effects
// (restoring the picked installation) happen in that page, before it asks FlowNext.
//
// Pages that are not in `built` are passed over: where a rule names such a page, the answer is
// what that page would answer in the same direction. So the flow never names a page that does not
// exist, and a build with only some pages still runs from the intro page to its last page.
#pragma once

#include <set>

#include "engine/install_mode.h"

enum class PageId { None, Intro, License, IntroFile, LocalRemote, InstallLoc, FtpAccount, Http,
                    Review, Actions, Done };

struct CPageFlowInputs {
    int mode = kInstallFresh;  // an InstallMode (the option kInstallModeOption)
    bool previous_selected = false, remote = false, web = false, licence = false, notes = false,
         local_allowed = false, uploaded = false, verified = false, script_done = false,
         this_machine = false;
    std::set<PageId> built;       // pages that exist in this build; others are skipped
};

// The page before and after page (PageId::None when there is none). For the intro page, FlowNext
// is its choice after the restore of a picked installation: in.mode is then the mode of its radio
// buttons, not the stored option.
PageId FlowPrev(PageId page, const CPageFlowInputs& in);
PageId FlowNext(PageId page, const CPageFlowInputs& in);

// Every page id but None, for a build that has all ten pages.
std::set<PageId> AllPageIds();
// The page's name, for messages and test output ("intro", "licence", ... "done", "none").
const char* PageIdName(PageId page);
