/*
 * Answers which wizard page comes before and after each page, from a decision table over page ids
 * and the flow inputs. Rule gives the raw answer, Answer bounds the depth of the recursion, and
 * Resolve replaces a page missing from in.built with that page's own answer in the same direction,
 * so a chain of missing pages is skipped. Prev and Next let one rule borrow another page's answer:
 * for example, InstallLoc's Next with web off is Http's Next, which is Review for a fresh
 * installation. FlowPrev and FlowNext are the only entry points and start at depth 0.
 */
#include "wizard/page_flow.h"

namespace {

// Each rule may name the answer of another page; the pages form no cycle in either direction,
// and the bound only guards against a future rule that would.
constexpr int kMaxDepth = 32;

enum class Direction { Prev, Next };

PageId Answer(Direction direction, PageId page, const CPageFlowInputs& in, int depth);

// A page that this build lacks is passed over: its own answer in the same direction stands in.
PageId Resolve(Direction direction, PageId page, const CPageFlowInputs& in, int depth)
{
    // None is returned as it is, so "no page" ends the chain instead of being looked up.
    if (page == PageId::None || in.built.count(page))
        return page;
    return Answer(direction, page, in, depth + 1);
}

PageId Prev(PageId page, const CPageFlowInputs& in, int depth)
{
    return Answer(Direction::Prev, page, in, depth + 1);
}

PageId Next(PageId page, const CPageFlowInputs& in, int depth)
{
    return Answer(Direction::Next, page, in, depth + 1);
}

// Back from the install location and FTP account pages.
PageId TargetPrev(const CPageFlowInputs& in, int depth)
{
    // These modes go from the intro page straight to a target page, so Back from a target page
    // returns to the intro page.
    if (in.mode == kInstallContinue || in.mode == kInstallUninstall || in.mode == kInstallConfigure)
        return PageId::Intro;
    if (in.mode == kInstallFresh && in.previous_selected)
        return PageId::Intro;
    // With local installs allowed, the type page stands before the target pages.
    if (in.local_allowed)
        return PageId::LocalRemote;
    // With local installs not allowed, the type page is passed over and its own Back answer
    // decides, so with notes set this gives IntroFile.
    return Prev(PageId::LocalRemote, in, depth);
}

// The page before the remaining pages once the licence, notes and type pages are passed.
PageId AfterIntroPages(const CPageFlowInputs& in)
{
    // Without local installs, remote is the only choice, so the FTP account page follows directly.
    return in.local_allowed ? PageId::LocalRemote : PageId::FtpAccount;
}

PageId TargetPage(const CPageFlowInputs& in)
{
    return in.remote ? PageId::FtpAccount : PageId::InstallLoc;
}

PageId IntroNext(const CPageFlowInputs& in, int depth)
{
    switch (in.mode) {
    case kInstallConfigure:
        // Configure mode with remote goes to the FTP account page, whose Next is Done in this
        // mode; a local configure goes straight to Done.
        return in.remote ? PageId::FtpAccount : PageId::Done;
    case kInstallContinue:
        // A continued installation goes back to its target page until the upload is both done and
        // verified. After that it goes to Done once the script has run; otherwise it goes to the
        // web page, or, with web off, to Http's Next, which is Done in this state.
        if (!(in.uploaded && in.verified))
            return TargetPage(in);
        if (in.script_done)
            return PageId::Done;
        return in.web ? PageId::Http : Next(PageId::Http, in, depth);
    case kInstallUninstall:
        return TargetPage(in);
    default:
        // A fresh installation that picked an earlier installation skips the licence, notes and
        // type pages.
        if (in.previous_selected)
            return TargetPage(in);
        if (in.licence)
            return PageId::License;
        if (in.notes)
            return PageId::IntroFile;
        return AfterIntroPages(in);
    }
}

// The decision table; the raw answer may name a page that this build lacks.
PageId Rule(Direction direction, PageId page, const CPageFlowInputs& in, int depth)
{
    const bool prev = direction == Direction::Prev;
    switch (page) {
    case PageId::Intro:
        return prev ? PageId::None : IntroNext(in, depth);
    case PageId::License:
        if (prev)
            return PageId::Intro;
        return in.notes ? PageId::IntroFile : AfterIntroPages(in);
    case PageId::IntroFile:
        if (prev)
            return in.licence ? PageId::License : PageId::Intro;
        return AfterIntroPages(in);
    case PageId::LocalRemote:
        if (prev)
            return in.notes ? PageId::IntroFile : in.licence ? PageId::License : PageId::Intro;
        // The type page's radio choice, not the remote flag, picks the next page here.
        return in.this_machine ? PageId::InstallLoc : PageId::FtpAccount;
    case PageId::InstallLoc:
        if (prev)
            return TargetPrev(in, depth);
        return in.web ? PageId::Http : Next(PageId::Http, in, depth);
    case PageId::FtpAccount:
        if (prev)
            return TargetPrev(in, depth);
        if (in.mode == kInstallConfigure)
            return PageId::Done;
        return in.web ? PageId::Http : Next(PageId::Http, in, depth);
    case PageId::Http:
        if (prev)
            return in.mode == kInstallContinue ? PageId::Intro : in.remote ? PageId::FtpAccount : PageId::InstallLoc;
        return in.mode == kInstallContinue && in.uploaded && in.verified ? PageId::Done : PageId::Review;
    case PageId::Review:
        // With web off, Back takes what Http would answer, which is the target page for the remote
        // flag.
        if (prev)
            return in.web ? PageId::Http : Prev(PageId::Http, in, depth);
        return PageId::Actions;
    case PageId::Actions:
        if (prev)
            return in.web ? PageId::Http : Prev(PageId::Http, in, depth);
        return PageId::Done;
    case PageId::Done:
        // Back from Done is always Actions; where Actions is missing, Resolve takes Actions' own
        // Back answer.
        return prev ? PageId::Actions : PageId::None;
    case PageId::None:
        break;
    }
    return PageId::None;
}

PageId Answer(Direction direction, PageId page, const CPageFlowInputs& in, int depth)
{
    // Past the bound, the answer is None instead of a deeper call.
    if (depth > kMaxDepth)
        return PageId::None;
    return Resolve(direction, Rule(direction, page, in, depth), in, depth);
}

} // namespace

PageId FlowPrev(PageId page, const CPageFlowInputs& in)
{
    return Answer(Direction::Prev, page, in, 0);
}

PageId FlowNext(PageId page, const CPageFlowInputs& in)
{
    return Answer(Direction::Next, page, in, 0);
}

std::set<PageId> AllPageIds()
{
    // Ten ids, matching the ten values of PageId other than None.
    return {PageId::Intro,      PageId::License, PageId::IntroFile, PageId::LocalRemote, PageId::InstallLoc,
            PageId::FtpAccount, PageId::Http,    PageId::Review,    PageId::Actions,     PageId::Done};
}

const char* PageIdName(PageId page)
{
    switch (page) {
    case PageId::None: return "none";
    case PageId::Intro: return "intro";
    case PageId::License: return "licence";
    case PageId::IntroFile: return "notes";
    case PageId::LocalRemote: return "type";
    case PageId::InstallLoc: return "location";
    case PageId::FtpAccount: return "ftp";
    case PageId::Http: return "http";
    case PageId::Review: return "review";
    case PageId::Actions: return "actions";
    case PageId::Done: return "done";
    }
    // Reached only for a value outside the enum.
    return "?";
}
