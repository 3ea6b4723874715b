// Pause, resume and stop of a running upload pass, and the controls after an error: none of them
// may deadlock, and every FTP thread has ended when the pass returns. Every wait is bounded.
// ctest-labels: tsan
#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/upload_fixture.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

std::vector<CTarMember> ManyFiles(int count, size_t size) {
    std::vector<CTarMember> members = {TarFolder("pkg/")};
    for (int i = 0; i < count; ++i)
        members.push_back(TarFile("pkg/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin",
                                  Bytes(size + i, i)));
    return members;
}

// Counts progress calls and signals the first one.
class CountingProgress : public CTransferListener {
public:
    bool OnTransferProgress(double, double, double, double, const wxString&, int, int) override {
        calls.fetch_add(1);
        first.Set();
        return false;
    }
    void OnTransferDone() override {}
    void OnTransferStart() override {}
    std::atomic<int> calls{0};
    Signal first;
};

// A running pass on its own thread.
struct RunningPass {
    RunningPass(CFTPUploadManager& manager, UploadFixture& f, int connections)
        : thread([&, connections] {
              result = manager.Run(connections, f.target, kJournalFTP, false);
              returned.Set();
          }) {}
    ~RunningPass() {
        if (thread.joinable()) thread.join();
    }
    std::atomic<bool> result{false};
    Signal returned;
    std::thread thread;
};

TEST(UploadControls, APausedPassWaitsAndFinishesWhenResumed) {
    UploadFixture f;
    f.SetMembers(ManyFiles(40, 3000));
    // Every STOR takes a moment, and the server holds the last file until the pass is resumed,
    // so the pass is certainly still running when it is paused.
    f.server.SetRules({FtpRule::Hold("STOR").Match("f39.bin"), FtpRule::Delay("STOR", 0.2)});
    CountingProgress progress;
    auto manager = std::make_unique<CFTPUploadManager>(false, false, f.caps, &progress, &f.listener, &f.log,
                                                       wxString("site"));
    ASSERT_TRUE(f.Prepare(*manager));
    RunningPass pass(*manager, f, 3);
    ASSERT_TRUE(progress.first.Wait());
    RunBounded("pause", [&] {
        manager->ClosePauseGate();
        manager->ClosePauseGate();  // a second pause returns at once
    });
    // While paused the pass cannot finish: 40 delayed files remain for 3 connections.
    EXPECT_FALSE(pass.returned.Wait(0.5));
    const int stores = f.server.CountCommands("STOR");
    EXPECT_LT(stores, 40);
    f.server.SetRules({});
    RunBounded("resume", [&] { manager->OpenPauseGate(); });
    ASSERT_TRUE(pass.returned.Wait());
    EXPECT_TRUE(pass.result);
    for (int i = 0; i < 40; ++i) {
        const std::string rel = "site/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin";
        EXPECT_TRUE(ReadFileOrEmpty(f.server.HomePath(rel)) == Bytes(3000 + i, i)) << rel;
    }
}

TEST(UploadControls, StopEndsEveryThreadAndReturnsOnlyThen) {
    UploadFixture f;
    f.SetMembers(ManyFiles(40, 20000));
    // The server holds the last file: the stop certainly comes before its end.
    f.server.SetRules({FtpRule::Hold("STOR").Match("f39.bin"), FtpRule::Delay("STOR", 0.2)});
    CountingProgress progress;
    auto manager = std::make_unique<CFTPUploadManager>(false, false, f.caps, &progress, &f.listener, &f.log,
                                                       wxString("site"));
    ASSERT_TRUE(f.Prepare(*manager));
    RunningPass pass(*manager, f, 5);
    ASSERT_TRUE(progress.first.Wait());
    RunBounded("stop", [&] { manager->Abort(); });
    // Abort returns once the pass has joined its threads; Run hands its result back to this test's
    // thread a moment later, so that moment is waited for (briefly) rather than assumed.
    EXPECT_TRUE(pass.returned.Wait(5));
    EXPECT_FALSE(pass.result);
    RunBounded("second stop", [&] { manager->Abort(); });
    EXPECT_EQ(f.MessageCount(240), 0);  // a stop is not an error
    // What was stopped mid-way is not flagged done, so a retry uploads it again.
    pass.thread.join();
    int done = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string rel = "site/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin";
        if (f.log.IsDone(kJournalFTP, wxString(rel))) {
            ++done;
            EXPECT_TRUE(ReadFileOrEmpty(f.server.HomePath(rel)) == Bytes(20000 + i, i)) << rel;
        }
    }
    EXPECT_LT(done, 40);
}

TEST(UploadControls, StopWhilePausedDoesNotBlock) {
    UploadFixture f;
    f.SetMembers(ManyFiles(30, 20000));
    // The server holds the last file: the pause and the stop certainly come before its end.
    f.server.SetRules({FtpRule::Hold("STOR").Match("f29.bin"), FtpRule::Delay("STOR", 0.05)});
    CountingProgress progress;
    auto manager = std::make_unique<CFTPUploadManager>(false, false, f.caps, &progress, &f.listener, &f.log,
                                                       wxString("site"));
    ASSERT_TRUE(f.Prepare(*manager));
    RunningPass pass(*manager, f, 4);
    ASSERT_TRUE(progress.first.Wait());
    manager->ClosePauseGate();
    RunBounded("stop while paused", [&] { manager->Abort(); });
    EXPECT_TRUE(pass.returned.Wait(5));
    EXPECT_FALSE(pass.result);
}

TEST(UploadControls, PauseAndStopAfterAnErrorDoNotBlock) {
    UploadFixture f;
    f.SetMembers(ManyFiles(20, 5000));
    f.server.SetRules({FtpRule::Reply("STOR", 553, "Refused.").Match("f5.bin")});
    auto manager = f.NewManager();
    ASSERT_TRUE(f.Prepare(*manager));
    Signal reported;
    f.listener.on_message = [&](int, const wxString&) { reported.Set(); };
    RunningPass pass(*manager, f, 5);
    ASSERT_TRUE(reported.Wait());
    // The error closed the gate; the window's Cancel pauses again, then stops without resuming.
    RunBounded("pause after error", [&] { manager->ClosePauseGate(); });
    RunBounded("stop after error", [&] { manager->Abort(); });
    EXPECT_TRUE(pass.returned.Wait(5));
    EXPECT_FALSE(pass.result);
    EXPECT_EQ(f.MessageCount(240), 1);
}

TEST(UploadControls, ResumingAfterAnErrorEndsThePass) {
    UploadFixture f;
    f.SetMembers(ManyFiles(20, 5000));
    f.server.SetRules({FtpRule::Reply("STOR", 553, "Refused.").Match("f5.bin")});
    auto manager = f.NewManager();
    ASSERT_TRUE(f.Prepare(*manager));
    Signal reported;
    f.listener.on_message = [&](int, const wxString&) { reported.Set(); };
    RunningPass pass(*manager, f, 3);
    ASSERT_TRUE(reported.Wait());
    RunBounded("resume after error", [&] { manager->OpenPauseGate(); });
    ASSERT_TRUE(pass.returned.Wait());
    EXPECT_FALSE(pass.result);
    EXPECT_EQ(f.MessageCount(240), 1);
}

TEST(UploadControls, AStopBeforeThePassStartsMeansItNeverStarts) {
    UploadFixture f;
    f.SetMembers(ManyFiles(3, 100));
    auto manager = f.NewManager();
    ASSERT_TRUE(f.Prepare(*manager));
    RunBounded("early stop", [&] { manager->Abort(); });
    bool ok = true;
    RunBounded("run after stop", [&] { ok = manager->Run(3, f.target, kJournalFTP, false); });
    EXPECT_FALSE(ok);
    EXPECT_FALSE(manager->RunPass(3, {}, UploadPassMode::Delete));
    EXPECT_EQ(f.server.SessionCount(), 0);
}

TEST(UploadControls, SpeedChangesWhileThePassRuns) {
    UploadFixture f;
    f.SetMembers(ManyFiles(30, 9000));
    auto manager = f.NewManager();
    ASSERT_TRUE(f.Prepare(*manager));
    RunningPass pass(*manager, f, 3);
    for (int speed : {0, 10, 20, 100, 5}) manager->SetSpeed(speed);
    ASSERT_TRUE(pass.returned.Wait());
    EXPECT_TRUE(pass.result);
    EXPECT_EQ(manager->GetSpeed(), 5);
    EXPECT_EQ(ReadFileOrEmpty(f.server.HomePath("site/d1/f29.bin")), Bytes(9029, 29));
}

}  // namespace
