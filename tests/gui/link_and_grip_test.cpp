// The hyperlink and size-grip controls, driven by real mouse input on a virtual display.
// ctest-run-serial
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include "dialogs/hyperlink.h"
#include "dialogs/size_grip.h"
#include "engine/shell_open.h"
#include "tests/gui/support/gui_harness.h"

WX_TEST_APP();

namespace {

// A frame at a fixed place (the virtual display has no window manager to move it).
class ShownFrame {
public:
    explicit ShownFrame(const wxSize& size)
    {
        frame = new wxFrame(nullptr, wxID_ANY, "controls", wxPoint(0, 0), size);
        panel = new wxPanel(frame);
    }
    // The frame is deleted at once rather than through Destroy, which would leave it alive until
    // idle time; pending events are then run so nothing of it reaches the next test.
    ~ShownFrame()
    {
        frame->Hide();
        delete frame;  // at once, so that no window of an earlier test covers the next one
        RunPendingEvents();
    }

    // Returns whether the frame reached the screen within the wait; the extra 0.2 seconds of
    // events let it lay out and paint before any mouse input is simulated.
    bool Show()
    {
        frame->Show();
        frame->Raise();
        const bool shown = WaitUntil([&] { return frame->IsShownOnScreen(); });
        RunEventsFor(0.2);
        return shown;
    }

    wxFrame* frame;
    wxPanel* panel;
};

// Builds the link by class name through the toolkit's run-time type table, so a link only appears
// if wxHyperLink registered itself for dynamic creation. Whatever comes back that is not a
// wxHyperLink is deleted, and the caller gets nullptr; the label is placed at (20, 20) in the
// panel.
wxHyperLink* MakeLink(wxWindow* parent, const wxString& label)
{
    wxObject* object = wxCreateDynamicObject("wxHyperLink");
    auto* link = dynamic_cast<wxHyperLink*>(object);
    if (!link) {
        delete object;
        return nullptr;
    }
    link->Create(parent, wxID_ANY, label, wxPoint(20, 20));
    return link;
}

// The centre in screen coordinates, as the simulated mouse needs; a link at screen (20, 20) sized
// 100x16 gives (70, 28).
wxPoint CentreOnScreen(wxWindow* window)
{
    const wxRect rect = window->GetScreenRect();
    return rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2);
}

class LinkTest : public ::testing::Test {
protected:
    // Every address a link hands over lands in opener.opened; the opener is unset again so no
    // later test sees a pointer to this fixture's member.
    void SetUp() override { SetDefaultShellOpener(&opener); }
    void TearDown() override { SetDefaultShellOpener(nullptr); }
    RecordingOpener opener;
};

} // namespace

TEST_F(LinkTest, CreatedByClassName)
{
    ShownFrame shown(wxSize(300, 120));
    wxHyperLink* link = MakeLink(shown.panel, "http://example.invalid/");
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(wxString("wxHyperLink"), wxString(link->GetClassInfo()->GetClassName()));
    EXPECT_TRUE(link->IsKindOf(CLASSINFO(wxStaticText)));
    // Made without an address, the link keeps the URL empty and holds the address only as its
    // label.
    EXPECT_TRUE(link->GetURL().empty());
    EXPECT_EQ("http://example.invalid/", link->GetLabel());
}

TEST_F(LinkTest, OpenURLKnowsWebFtpAndMailOnly)
{
    ShownFrame shown(wxSize(300, 120));
    wxHyperLink* link = MakeLink(shown.panel, "label");
    ASSERT_NE(nullptr, link);
    struct Case {
        const char* address;
        bool opens;
    } cases[] = {
        {"http://www.example.invalid/help?page=intro", true},
        {"ftp://ftp.example.invalid/pub/", true},
        {"mailto:support@example.invalid", true},
        {"http://example.invalid/redirect?to=file://etc", true},  // handed over unchanged
        {"https://www.example.invalid/", false},
        {"file:///etc/passwd", false},
        {"HTTP://WWW.EXAMPLE.INVALID/", false},
        {"www.example.invalid", false},
        {" http://example.invalid/", false},
        {"", false},
    };
    for (const Case& c : cases) {
        opener.opened.clear();
        link->OpenURL(c.address);
        if (c.opens)
            EXPECT_EQ(std::vector<wxString>{c.address}, opener.opened) << c.address;
        else
            EXPECT_TRUE(opener.opened.empty()) << c.address;
    }
}

TEST_F(LinkTest, ClickOpensLabelOrAddress)
{
    ShownFrame shown(wxSize(400, 150));
    const wxString label = "http://example.invalid/a?b=1&c=2";
    wxHyperLink* link = MakeLink(shown.panel, label);
    ASSERT_NE(nullptr, link);
    link->SetForegroundColour(*wxRED);
    ASSERT_TRUE(shown.Show());
    SaveScreenshot(shown.frame, "link_red_label");

    wxUIActionSimulator sim;
    // The pointer is moved first and events run, so the link sees it enter before the button goes
    // down.
    sim.MouseMove(CentreOnScreen(link));
    RunEventsFor(0.2);
    sim.MouseClick();
    ASSERT_TRUE(WaitUntil([&] { return !opener.opened.empty(); })) << "the click did not reach the link";
    EXPECT_EQ(std::vector<wxString>{label}, opener.opened) << "an empty url opens the label";
    // The clicked colours, never set, give the control its default colours back.
    EXPECT_NE(*wxRED, link->GetForegroundColour());

    // With an address set, the click opens the address.
    opener.opened.clear();
    link->SetURL("mailto:sales@example.invalid");
    // The pointer has not moved, so this click lands on the same spot of the link.
    sim.MouseClick();
    ASSERT_TRUE(WaitUntil([&] { return !opener.opened.empty(); }));
    EXPECT_EQ(std::vector<wxString>{"mailto:sales@example.invalid"}, opener.opened);

    // A label that is no known address opens nothing.
    opener.opened.clear();
    link->SetURL("");
    link->SetLabel("https://example.invalid/");
    // Nothing is expected to arrive, so there is no condition to wait for; events run for a fixed
    // 0.3 seconds before the check.
    sim.MouseClick();
    RunEventsFor(0.3);
    EXPECT_TRUE(opener.opened.empty());
}

// The text the toolkit's label widget shows, as a person reads it.
std::string ShownText(wxWindow* label)
{
    using GetText = const char* (*)(void*);
    // The label text is fetched from the loaded GTK library by name, once, so the test needs no
    // GTK headers. When the symbol or the native handle is missing, a placeholder comes back and
    // the comparisons fail instead of crashing.
    static const GetText kGetText = reinterpret_cast<GetText>(dlsym(RTLD_DEFAULT, "gtk_label_get_text"));
    if (!kGetText || !label->GetHandle())
        return "(no label widget)";
    return kGetText(label->GetHandle());
}

TEST_F(LinkTest, TheLabelIsShownAsGiven)
{
    ShownFrame shown(wxSize(460, 120));
    // Ampersands and underscores are the characters a label widget may take as mnemonic markers;
    // each must be shown, stored and given back literally, so "a&&b" stays "a&&b".
    const wxString labels[] = {
        "mailto:sales&support@example.invalid",
        "http://example.invalid/a?b=1&c=2",
        "Smith & Sons",
        "a&&b",
        "&",
        "under_score",
        "http://example.invalid/",
    };
    for (const wxString& given : labels) {
        const std::string label = given.utf8_string();
        SCOPED_TRACE(label);
        // Given when the control is made, and given later.
        wxHyperLink* made = MakeLink(shown.panel, given);
        ASSERT_NE(nullptr, made);
        EXPECT_EQ(label, ShownText(made));
        EXPECT_EQ(label, made->GetLabel().utf8_string());
        EXPECT_EQ(label, made->GetLabelText().utf8_string());
        made->Destroy();

        wxHyperLink* link = MakeLink(shown.panel, "label");
        ASSERT_NE(nullptr, link);
        link->SetLabel(given);
        EXPECT_EQ(label, ShownText(link));
        EXPECT_EQ(label, link->GetLabel().utf8_string());
        link->SetLabelText(given);
        EXPECT_EQ(label, ShownText(link));
        EXPECT_EQ(label, link->GetLabelText().utf8_string());
        // Setting the label it gives back changes nothing.
        link->SetLabel(link->GetLabel());
        EXPECT_EQ(label, ShownText(link));
        link->Destroy();
    }

    wxHyperLink* link = MakeLink(shown.panel, "mailto:sales&support@example.invalid");
    ASSERT_NE(nullptr, link);
    ASSERT_TRUE(shown.Show());
    SaveScreenshot(shown.frame, "link_with_ampersand");
    // A left-button press sent straight to the link's handler, without the mouse, must open the
    // label with its ampersand intact.
    wxMouseEvent click(wxEVT_LEFT_DOWN);
    click.SetEventObject(link);
    link->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(std::vector<wxString>{"mailto:sales&support@example.invalid"}, opener.opened);
}

TEST_F(LinkTest, DoubleClickOpensToo)
{
    ShownFrame shown(wxSize(300, 120));
    wxHyperLink* link = MakeLink(shown.panel, "ftp://ftp.example.invalid/");
    ASSERT_NE(nullptr, link);
    ASSERT_TRUE(shown.Show());

    // A synthetic double-click event on its own opens the address once.
    wxMouseEvent dclick(wxEVT_LEFT_DCLICK);
    dclick.SetEventObject(link);
    link->GetEventHandler()->ProcessEvent(dclick);
    EXPECT_EQ(std::vector<wxString>{"ftp://ftp.example.invalid/"}, opener.opened);

    opener.opened.clear();
    wxUIActionSimulator sim;
    sim.MouseMove(CentreOnScreen(link));
    RunEventsFor(0.2);
    // A real double-click also delivers the single presses, so at least two openings are expected,
    // and every one must be the same address.
    sim.MouseDblClick();
    ASSERT_TRUE(WaitUntil([&] { return opener.opened.size() >= 2; })) << opener.opened.size();
    for (const wxString& opened : opener.opened)
        EXPECT_EQ("ftp://ftp.example.invalid/", opened);
}

TEST_F(LinkTest, EnterAndLeaveSetTheCursor)
{
    ShownFrame shown(wxSize(300, 150));
    wxHyperLink* link = MakeLink(shown.panel, "http://example.invalid/");
    ASSERT_NE(nullptr, link);
    ASSERT_TRUE(shown.Show());

    wxUIActionSimulator sim;
    // (250, 120) lies away from the link placed at (20, 20), so the pointer starts outside it.
    sim.MouseMove(wxPoint(250, 120));
    RunEventsFor(0.2);
    // A cursor of our own shows whether the enter and leave handlers ran: each sets the link's
    // cursor, which the control starts without, so the window falls back to the default one.
    link->SetCursor(wxCursor(wxCURSOR_CROSS));
    sim.MouseMove(CentreOnScreen(link));
    ASSERT_TRUE(WaitUntil([&] { return !link->GetCursor().IsOk(); })) << "no enter event";
    link->SetCursor(wxCursor(wxCURSOR_CROSS));
    sim.MouseMove(wxPoint(250, 120));
    ASSERT_TRUE(WaitUntil([&] { return !link->GetCursor().IsOk(); })) << "no leave event";
    EXPECT_TRUE(opener.opened.empty()) << "moving the mouse opens nothing";
}

TEST(SizeGripTest, AlwaysTwelveSquareWithResizeCursor)
{
    ShownFrame shown(wxSize(200, 100));
    const wxSize asked[] = {wxDefaultSize, wxSize(50, 30), wxSize(1, 1), wxSize(12, 40), wxSize(0, 0)};
    // Whatever size is asked for, including the default and zero, the grip ends up 12x12. Its id
    // and name are kept as given, and it carries a cursor that is not the hourglass.
    for (const wxSize& size : asked) {
        auto* grip = new SizeGrip(shown.panel, 10084, wxDefaultPosition, size, wxNO_BORDER, wxDefaultValidator,
                                  "scrollBar");
        EXPECT_EQ(wxSize(12, 12), grip->GetSize()) << size.x << "x" << size.y;
        EXPECT_EQ(wxSize(12, 12), grip->GetBestSize());
        EXPECT_EQ(10084, grip->GetId());
        EXPECT_EQ("scrollBar", grip->GetName());
        EXPECT_TRUE(grip->GetCursor().IsOk());
        EXPECT_FALSE(grip->GetCursor().IsSameAs(*wxHOURGLASS_CURSOR));
        delete grip;
    }
}

TEST(SizeGripTest, DraggingResizesTheWindow)
{
    ShownFrame shown(wxSize(300, 200));
    shown.frame->SetMinSize(wxSize(220, 160));
    // The stretch spacer pushes the grip to the bottom, and right alignment puts it in the panel's
    // bottom-right corner.
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddStretchSpacer();
    auto* grip = new SizeGrip(shown.panel, 10084, wxDefaultPosition, wxSize(12, 12), wxNO_BORDER,
                              wxDefaultValidator, "scrollBar");
    sizer->Add(grip, 0, wxALIGN_RIGHT);
    shown.panel->SetSizer(sizer);
    shown.frame->Layout();
    ASSERT_TRUE(shown.Show());
    const wxSize start = shown.frame->GetSize();
    // GetBottomRight is inclusive, hence the added (1, 1). A 12x12 grip at (288, 188) ends at
    // (299, 199), and the added (1, 1) gives (300, 200), which matches a 300x200 client area.
    auto grip_in_corner = [&] {
        const wxRect rect = grip->GetRect();
        return rect.GetBottomRight() + wxPoint(1, 1) == wxPoint(shown.panel->GetClientSize().x,
                                                                 shown.panel->GetClientSize().y);
    };
    ASSERT_TRUE(WaitUntil(grip_in_corner));
    SaveScreenshot(shown.frame, "size_grip_in_corner");

    wxUIActionSimulator sim;
    // A press at the grip's centre, then four moves of a quarter each with integer division. For
    // (80, 50) the offsets are (20, 12), (40, 25), (60, 37) and (80, 50), so the last move covers
    // the full distance.
    auto drag = [&](const wxPoint& by) {
        const wxPoint from = CentreOnScreen(grip);
        sim.MouseMove(from);
        RunEventsFor(0.1);
        sim.MouseDown();
        RunEventsFor(0.1);
        for (int step = 1; step <= 4; ++step) {
            sim.MouseMove(from + wxPoint(by.x * step / 4, by.y * step / 4));
            RunEventsFor(0.05);
        }
        sim.MouseUp();
    };

    // The frame must grow by exactly the drag distance, and the button release must hand the mouse
    // capture back.
    drag(wxPoint(80, 50));
    EXPECT_TRUE(WaitUntil([&] { return shown.frame->GetSize() == start + wxSize(80, 50); }))
        << shown.frame->GetSize().x << "x" << shown.frame->GetSize().y;
    EXPECT_TRUE(WaitUntil(grip_in_corner)) << "the grip follows the corner";
    EXPECT_TRUE(WaitUntil([&] { return !grip->HasCapture(); })) << "the button release ends the drag";

    // Not below the window's minimum size.
    drag(wxPoint(-400, -400));
    EXPECT_TRUE(WaitUntil([&] { return shown.frame->GetSize() == wxSize(220, 160); }))
        << shown.frame->GetSize().x << "x" << shown.frame->GetSize().y;
    EXPECT_TRUE(WaitUntil(grip_in_corner));

    // Moving the mouse without a button down resizes nothing.
    const wxSize before = shown.frame->GetSize();
    sim.MouseMove(CentreOnScreen(grip));
    RunEventsFor(0.1);
    sim.MouseMove(CentreOnScreen(grip) + wxPoint(60, 60));
    RunEventsFor(0.3);
    EXPECT_EQ(before, shown.frame->GetSize());
}
