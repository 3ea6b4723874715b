// The page flow as tables, without a window: one row per rule (first matching rule wins), the
// roads through the whole wizard, and builds in which some pages do not exist yet.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "wizard/page_flow.h"

namespace {

// Inputs from words: "m0".."m3" the mode, and the flags sel (previous_selected), remote, web,
// licence, notes, local (local_allowed), up (uploaded), ver (verified), script (script_done),
// this (this_machine). Every page is built unless the table says otherwise.
CPageFlowInputs In(const std::string& words)
{
    CPageFlowInputs in;
    in.built = AllPageIds();
    std::istringstream stream(words);
    std::string w;
    while (stream >> w) {
        if (w.size() == 2 && w[0] == 'm')
            in.mode = w[1] - '0';
        else if (w == "sel")
            in.previous_selected = true;
        else if (w == "remote")
            in.remote = true;
        else if (w == "web")
            in.web = true;
        else if (w == "licence")
            in.licence = true;
        else if (w == "notes")
            in.notes = true;
        else if (w == "local")
            in.local_allowed = true;
        else if (w == "up")
            in.uploaded = true;
        else if (w == "ver")
            in.verified = true;
        else if (w == "script")
            in.script_done = true;
        else if (w == "this")
            in.this_machine = true;
        else
            ADD_FAILURE() << "unknown word " << w;
    }
    return in;
}

struct Row {
    PageId page;
    const char* inputs;
    PageId expected;
};

void CheckRows(const std::vector<Row>& rows, PageId (*flow)(PageId, const CPageFlowInputs&))
{
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(PageIdName(row.page)) + " [" + row.inputs + "]");
        EXPECT_STREQ(PageIdName(row.expected), PageIdName(flow(row.page, In(row.inputs))));
    }
}

// The pages from page onwards by Next, until there is none.
std::string Road(const CPageFlowInputs& in, PageId from = PageId::Intro)
{
    std::string road = PageIdName(from);
    PageId page = from;
    for (int steps = 0; steps < 20; ++steps) {
        page = FlowNext(page, in);
        if (page == PageId::None)
            return road;
        road += std::string(" ") + PageIdName(page);
    }
    return road + " ...";
}

// The pages from page backwards by Back, until there is none.
std::string BackRoad(const CPageFlowInputs& in, PageId from)
{
    std::string road = PageIdName(from);
    PageId page = from;
    for (int steps = 0; steps < 20; ++steps) {
        page = FlowPrev(page, in);
        if (page == PageId::None)
            return road;
        road += std::string(" ") + PageIdName(page);
    }
    return road + " ...";
}

using P = PageId;

} // namespace

TEST(PageFlow, PreviousPageRules)
{
    CheckRows(
        {
            {P::Intro, "", P::None},
            {P::Intro, "m1 sel remote web licence notes local", P::None},
            {P::License, "", P::Intro},
            {P::License, "m1 notes local", P::Intro},
            {P::IntroFile, "licence", P::License},
            {P::IntroFile, "", P::Intro},
            {P::LocalRemote, "notes licence", P::IntroFile},
            {P::LocalRemote, "licence", P::License},
            {P::LocalRemote, "", P::Intro},
            // Install location and FTP account: mode 1, 2, 3 go back to the intro page; so does
            // a fresh install into a picked installation; then the type page, else its previous.
            {P::InstallLoc, "m1 local licence", P::Intro},
            {P::InstallLoc, "m2 local licence", P::Intro},
            {P::InstallLoc, "m3 local licence", P::Intro},
            {P::InstallLoc, "m0 sel local licence", P::Intro},
            {P::InstallLoc, "m0 local licence notes", P::LocalRemote},
            {P::InstallLoc, "m0 notes licence", P::IntroFile},
            {P::InstallLoc, "m0 licence", P::License},
            {P::InstallLoc, "m0", P::Intro},
            {P::FtpAccount, "m1 remote local", P::Intro},
            {P::FtpAccount, "m2 remote local", P::Intro},
            {P::FtpAccount, "m3 remote local", P::Intro},
            {P::FtpAccount, "m0 sel remote local", P::Intro},
            {P::FtpAccount, "m0 remote local", P::LocalRemote},
            {P::FtpAccount, "m0 remote notes", P::IntroFile},
            {P::FtpAccount, "m0 remote licence", P::License},
            {P::FtpAccount, "m0 remote", P::Intro},
            // Web server: a continued installation goes back to the intro page.
            {P::Http, "m1 remote web", P::Intro},
            {P::Http, "m0 remote web", P::FtpAccount},
            {P::Http, "m3 remote web", P::FtpAccount},
            {P::Http, "m0 web local", P::InstallLoc},
            // Review and actions: the web server page, else what it would go back to.
            {P::Review, "web remote", P::Http},
            {P::Review, "remote", P::FtpAccount},
            {P::Review, "local", P::InstallLoc},
            {P::Review, "m1 remote", P::Intro},
            {P::Actions, "web", P::Http},
            {P::Actions, "remote", P::FtpAccount},
            {P::Actions, "", P::InstallLoc},
            {P::Done, "", P::Actions},
            {P::Done, "m3 remote", P::Actions},
            {P::None, "", P::None},
        },
        FlowPrev);
}

TEST(PageFlow, NextPageRules)
{
    CheckRows(
        {
            {P::License, "notes local", P::IntroFile},
            {P::License, "local", P::LocalRemote},
            {P::License, "", P::FtpAccount},
            {P::IntroFile, "local licence", P::LocalRemote},
            {P::IntroFile, "licence", P::FtpAccount},
            {P::LocalRemote, "this", P::InstallLoc},
            {P::LocalRemote, "this remote", P::InstallLoc},
            {P::LocalRemote, "", P::FtpAccount},
            {P::InstallLoc, "web", P::Http},
            {P::InstallLoc, "", P::Review},
            {P::InstallLoc, "m1 up ver", P::Done},
            {P::FtpAccount, "m3 remote web", P::Done},
            {P::FtpAccount, "m0 remote web", P::Http},
            {P::FtpAccount, "m0 remote", P::Review},
            {P::FtpAccount, "m1 remote up ver", P::Done},
            {P::FtpAccount, "m1 remote up", P::Review},
            {P::Http, "m1 up ver web", P::Done},
            {P::Http, "m1 up web", P::Review},
            {P::Http, "m0 up ver web", P::Review},
            {P::Review, "", P::Actions},
            {P::Actions, "", P::Done},
            {P::Done, "", P::None},
            {P::None, "", P::None},
        },
        FlowNext);
}

// The intro page's choice, after the restore: in the order of its rules.
TEST(PageFlow, IntroNextRules)
{
    CheckRows(
        {
            // Configure.
            {P::Intro, "m3 sel remote licence", P::FtpAccount},
            {P::Intro, "m3 sel licence", P::Done},
            // Continue: upload or verification missing.
            {P::Intro, "m1 sel remote", P::FtpAccount},
            {P::Intro, "m1 sel remote up", P::FtpAccount},
            {P::Intro, "m1 sel ver", P::InstallLoc},
            // Continue: all three steps done.
            {P::Intro, "m1 sel remote up ver script web", P::Done},
            // Continue: only the script missing.
            {P::Intro, "m1 sel remote up ver web", P::Http},
            {P::Intro, "m1 sel remote up ver", P::Done},  // the web server page would go to done
            // Uninstall.
            {P::Intro, "m2 sel remote", P::FtpAccount},
            {P::Intro, "m2 sel", P::InstallLoc},
            // Fresh install into a picked installation.
            {P::Intro, "m0 sel remote licence notes local", P::FtpAccount},
            {P::Intro, "m0 sel licence notes local", P::InstallLoc},
            // Fresh install.
            {P::Intro, "m0 licence notes local", P::License},
            {P::Intro, "m0 notes local", P::IntroFile},
            {P::Intro, "m0 local", P::LocalRemote},
            {P::Intro, "m0", P::FtpAccount},
            {P::Intro, "m0 remote", P::FtpAccount},
        },
        FlowNext);
}

// The roads through the whole wizard by Next, and back by Back from the target pages.
TEST(PageFlow, RoadsThroughTheWizard)
{
    struct Case {
        const char* inputs;
        const char* road;
    } cases[] = {
        // Fresh, remote, with and without licence and notes.
        {"m0 remote web licence notes local", "intro licence notes type ftp http review actions done"},
        {"m0 remote web licence local", "intro licence type ftp http review actions done"},
        {"m0 remote web notes local", "intro notes type ftp http review actions done"},
        {"m0 remote web", "intro ftp http review actions done"},
        {"m0 remote", "intro ftp review actions done"},
        {"m0 remote licence notes", "intro licence notes ftp review actions done"},
        // Fresh, local.
        {"m0 this web licence notes local", "intro licence notes type location http review actions done"},
        {"m0 this web local", "intro type location http review actions done"},
        {"m0 this local", "intro type location review actions done"},
        // Fresh into a picked installation.
        {"m0 sel remote web licence local", "intro ftp http review actions done"},
        {"m0 sel web licence local", "intro location http review actions done"},
        // Continue.
        {"m1 sel remote web licence", "intro ftp http review actions done"},
        {"m1 sel remote up web", "intro ftp http review actions done"},
        {"m1 sel remote up", "intro ftp review actions done"},
        {"m1 sel web local", "intro location http review actions done"},
        {"m1 sel remote up ver web", "intro http done"},
        {"m1 sel up ver", "intro done"},
        {"m1 sel remote up ver script web", "intro done"},
        // Configure.
        {"m3 sel remote web licence", "intro ftp done"},
        {"m3 sel web local", "intro done"},
        // Uninstall (not offered by the intro page): on as a fresh install.
        {"m2 sel remote web", "intro ftp http review actions done"},
        {"m2 sel web local", "intro location http review actions done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs);
        EXPECT_EQ(c.road, Road(In(c.inputs)));
    }
}

TEST(PageFlow, RoadsBack)
{
    struct Case {
        const char* inputs;
        PageId from;
        const char* road;
    } cases[] = {
        {"m0 remote web licence notes local", P::Done, "done actions http ftp type notes licence intro"},
        {"m0 this web licence notes local", P::Actions, "actions http location type notes licence intro"},
        {"m0 remote", P::Actions, "actions ftp intro"},
        {"m0 remote notes", P::Review, "review ftp notes intro"},
        {"m0 sel remote web licence local", P::Review, "review http ftp intro"},
        {"m1 sel remote up ver web", P::Http, "http intro"},
        {"m3 sel remote web", P::FtpAccount, "ftp intro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs);
        EXPECT_EQ(c.road, BackRoad(In(c.inputs), c.from));
    }
}

// Pages that do not exist in a build are passed over; the flow never names one, in either
// direction, and a build with only the first pages ends on its last one.
TEST(PageFlow, PagesNotBuiltArePassedOver)
{
    const std::set<PageId> first_pages = {P::Intro, P::License, P::IntroFile, P::LocalRemote, P::InstallLoc};
    struct Case {
        const char* inputs;
        std::set<PageId> built;
        const char* road;
    } cases[] = {
        {"m0 this web licence notes local", first_pages, "intro licence notes type location"},
        {"m0 remote web licence notes local", first_pages, "intro licence notes type"},
        {"m0 remote web", first_pages, "intro"},
        {"m0 this web licence notes local", {P::Intro, P::LocalRemote, P::InstallLoc, P::Done},
         "intro type location done"},
        {"m0 remote web licence notes local", {P::Intro, P::FtpAccount, P::Http, P::Review},
         "intro ftp http review"},
        {"m1 sel remote up web", {P::Intro, P::Review, P::Done}, "intro review done"},
        {"m1 sel remote up ver web", {P::Intro, P::Review, P::Done}, "intro done"},
        {"m0 web licence", {P::Intro}, "intro"},
        {"m0 web licence", {}, "intro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs);
        CPageFlowInputs in = In(c.inputs);
        in.built = c.built;
        EXPECT_EQ(c.road, Road(in));
    }

    // Back: the missing pages are passed over too.
    CPageFlowInputs in = In("m0 this web licence notes local");
    in.built = {P::Intro, P::LocalRemote, P::InstallLoc};
    EXPECT_EQ("location type intro", BackRoad(in, P::InstallLoc));
    in.built = {P::InstallLoc};
    EXPECT_EQ("location", BackRoad(in, P::InstallLoc));

    // No answer ever names a page outside the build, for any page and any inputs.
    const char* const all_inputs[] = {"m0 remote web licence notes local", "m0 this local", "m1 sel up ver web",
                                      "m1 sel remote", "m3 sel", "m3 sel remote web", "m2 sel remote"};
    for (const char* words : all_inputs) {
        for (const std::set<PageId>& built : {first_pages, std::set<PageId>{P::Intro, P::Done}, std::set<PageId>{}}) {
            CPageFlowInputs flow = In(words);
            flow.built = built;
            for (PageId page : AllPageIds()) {
                const PageId prev = FlowPrev(page, flow), next = FlowNext(page, flow);
                EXPECT_TRUE(prev == P::None || built.count(prev)) << words << " " << PageIdName(page);
                EXPECT_TRUE(next == P::None || built.count(next)) << words << " " << PageIdName(page);
            }
        }
    }
}
