// Worker tasks on real threads with scripted jobs: end reports, pause, resume, stop, answers.
// ctest-labels: tsan
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "support/installer_fixture.h"
#include "support/scripted_tasks.h"
#include "support/test_util.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

// Each test gets a fresh installer whose jobs are the scripted ones in jobs and whose reports go
// to listener. A test swaps in a job by assigning a callable to the matching member of jobs before
// the Start call that runs it.
class WorkerTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The jobs are made before the installer so that SetJobs can hand over the shared object.
        // Tests keep their own pointer to it and change jobs later, and the installer uses the
        // same object.
        jobs = std::make_shared<ScriptedJobs>();
        installer = NewTestInstaller(nullptr, nullptr, dir);
        installer->SetJobs(jobs);
        installer->SetListener(&listener);
    }
    // Ends the installer after each test. Tests that need their tasks gone earlier call
    // EndTestInstaller themselves or use StopTasksFirst, and TearDown then runs on what is left.
    void TearDown() override { EndTestInstaller(installer); }
    // Waits until the task list has `count` entries.
    bool WaitForTaskCount(size_t count) {
        // Polls every millisecond for up to 20000 rounds, about 20 seconds plus scheduling delay,
        // so a task that never ends fails the test instead of hanging it. Returns false if the
        // exact count was never seen.
        for (int i = 0; i < 20000; ++i) {
            if (installer->TaskCount() == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The folder the test installer is made in; it lives as long as the fixture.
    TempDir dir;
    RecordingListener listener;
    // Shared with the installer, so an assignment to one of its members changes what the next
    // started task runs.
    std::shared_ptr<ScriptedJobs> jobs;
    // StopTasksFirst holds a reference to this pointer, so it ends whatever installer the fixture
    // holds when it is destroyed.
    std::unique_ptr<CInstaller> installer;
};

using Lines = std::vector<std::string>;

// Declared after the objects that a test's jobs use: stops and joins the tasks before those go.
struct StopTasksFirst {
    // Locals are destroyed in reverse order of declaration. Declared after the LoopingJobs,
    // Signals and atomics a job captures by reference, this object's destructor runs first, so no
    // task thread still touches them when they go.
    explicit StopTasksFirst(std::unique_ptr<CInstaller>& installer) : installer(installer) {}
    ~StopTasksFirst() { EndTestInstaller(installer); }
    // A reference to the fixture's pointer, not a copy, so EndTestInstaller acts on the member
    // itself.
    std::unique_ptr<CInstaller>& installer;
};

// With no task, every control returns true, the answer and the speed are taken without effect, and
// the listener hears nothing. RunBounded keeps a control that blocks from stalling the run.
TEST_F(WorkerTaskTest, ControlsWithAnEmptyListDoNothing) {
    RunBounded("controls", [&] {
        EXPECT_TRUE(installer->PauseTask());
        EXPECT_TRUE(installer->ResumeTask());
        EXPECT_TRUE(installer->StopTask());
        installer->AnswerTasks(CPausableThread::kAnswerGoOn);
        installer->SetTransferSpeed(100);
    });
    EXPECT_TRUE(listener.Lines().empty());
}

// One case of the end reports: which job fails, what the listeners hear.
struct EndCase {
    const char* name;
    // Changes the scripted jobs before the start; nullptr leaves them as they are.
    std::function<void(ScriptedJobs&)> script;
    // Starts the task; it gets the listener as well, for the Start calls that take one.
    std::function<void(CInstaller&, RecordingListener&)> start;
    // Every line the listener must have heard, in order, once the task has ended. It is empty
    // where a failing job reports nothing at all.
    Lines expected;
};

// Lets gtest print a case by its name, since the std::function members have no printer of their
// own.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndReportTest : public WorkerTaskTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndReportTest, ReportsTheEndOfItsJob) {
    const EndCase& c = GetParam();
    if (c.script) c.script(*jobs);
    c.start(*installer, listener);
    // First the task list must empty; then the installer is ended, so no task thread runs while
    // the lines are compared.
    ASSERT_TRUE(WaitForTaskCount(0));
    EndTestInstaller(installer);
    EXPECT_EQ(listener.Lines(), c.expected);
}

// A job that fails at once, for cases that need the job's failure rather than its work.
const auto kFail = [](InstallerWorkerThread&) { return false; };

// The case name becomes the test's suffix. Successful upload and extract report their step and
// then state N. A failing job mostly reports nothing beyond its step, but tidy still reports state
// 6 and roll-back reports rollback-done 0.
INSTANTIATE_TEST_SUITE_P(
    Tasks, EndReportTest,
    ::testing::Values(
        EndCase{
            "upload_ok", nullptr, [](CInstaller& i, RecordingListener&) { i.StartUpload(); }, {"step 1", "state 1 ''"}},
        EndCase{"upload_already_done",
                [](ScriptedJobs& j) { j.upload = kFail; },
                [](CInstaller& i, RecordingListener&) {
                    CStepFlags flags = i.GetStepFlags();
                    // The scripted upload job would fail, yet the expected lines are those of
                    // upload_ok. With package_uploaded set, the task ends as done without that
                    // job's result deciding it.
                    flags.package_uploaded = true;
                    i.SetStepFlags(flags);
                    i.StartUpload();
                },
                {"step 1", "state 1 ''"}},
        EndCase{"upload_failed",
                [](ScriptedJobs& j) { j.upload = kFail; },
                [](CInstaller& i, RecordingListener&) { i.StartUpload(); },
                {"step 1"}},
        EndCase{"extract_unknown_format",
                nullptr,
                [](CInstaller& i, RecordingListener&) { i.StartLocalInstall(); },
                {"step 2", "message 2 'The package's archive format is not recognised.' 00 -1"}},
        EndCase{"extract_already_uploaded",
                nullptr,
                [](CInstaller& i, RecordingListener&) {
                    CStepFlags flags = i.GetStepFlags();
                    // The same unrecognised format as extract_unknown_format. With the package
                    // already uploaded, the task reports state 2 instead of the format message.
                    flags.package_uploaded = true;
                    i.SetStepFlags(flags);
                    i.StartLocalInstall();
                },
                {"step 2", "state 2 ''"}},
        EndCase{"check_network",
                [](ScriptedJobs& j) {
                    // A check job reports through the check listener, which here is the test
                    // listener passed to StartNetworkCheck. Its calls appear as check-step 80 and
                    // check-passed, and the task adds no state line.
                    j.check = [](InstallerWorkerThread& t) {
                        t.GetCheckListener()->OnCheckStep(80);
                        t.GetCheckListener()->OnCheckPassed();
                        return true;
                    };
                },
                [](CInstaller& i, RecordingListener& l) { i.StartNetworkCheck(&l); },
                {"check-step 80", "check-passed"}},
        EndCase{"rollback_ok",
                nullptr,
                [](CInstaller& i, RecordingListener& l) { i.StartRollback(&l); },
                {"rollback-done 1"}},
        EndCase{"rollback_failed",
                [](ScriptedJobs& j) { j.rollback = kFail; },
                [](CInstaller& i, RecordingListener& l) { i.StartRollback(&l); },
                {"rollback-done 0"}},
        EndCase{
            "loader_ok", nullptr, [](CInstaller& i, RecordingListener&) { i.StartLoaderInstall(); }, {"state 5 ''"}},
        EndCase{"loader_failed",
                [](ScriptedJobs& j) { j.loader = kFail; },
                [](CInstaller& i, RecordingListener&) { i.StartLoaderInstall(); },
                {}},
        EndCase{"tidy_failed_still_reports",
                [](ScriptedJobs& j) { j.tidy = kFail; },
                [](CInstaller& i, RecordingListener&) { i.StartTidy(); },
                {"state 6 ''"}},
        EndCase{"server_test_ok",
                nullptr,
                [](CInstaller& i, RecordingListener& l) { i.StartServerTest(&l); },
                {"web-server-found 1", "state 7 ''"}},
        EndCase{"server_test_401",
                [](ScriptedJobs& j) {
                    // The HTTP test job hands its status back through the reference. A failed test
                    // with 401 makes task 7 report the text ACCESS, which HTTPTestFailureText also
                    // gives for 401 below.
                    j.test_http = [](InstallerWorkerThread&, int&, int& status) {
                        status = 401;
                        return false;
                    };
                },
                [](CInstaller& i, RecordingListener& l) { i.StartServerTest(&l); },
                {"message 7 'ACCESS' 00 -1"}},
        EndCase{"retrieve_ok",
                nullptr,
                [](CInstaller& i, RecordingListener&) { i.StartRetrieveConfigFiles(); },
                {"state 9 ''"}},
        EndCase{"retrieve_failed",
                [](ScriptedJobs& j) { j.retrieve = kFail; },
                [](CInstaller& i, RecordingListener&) { i.StartRetrieveConfigFiles(); },
                {}},
        EndCase{"save_ok_without_script",
                nullptr,
                [](CInstaller& i, RecordingListener&) {
                    // Saving two texts ends with state 10 and an empty reply text.
                    i.StartSaveConfigFiles({"a", "b"});
                },
                {"state 10 ''"}},
        EndCase{"save_failed",
                [](ScriptedJobs& j) { j.save = kFail; },
                [](CInstaller& i, RecordingListener&) { i.StartSaveConfigFiles({}); },
                {}},
        EndCase{"script_ok",
                [](ScriptedJobs& j) {
                    // The reply the job writes becomes the quoted text of the state 11 line.
                    j.script = [](InstallerWorkerThread&, wxString& reply) {
                        reply = "done";
                        return true;
                    };
                },
                [](CInstaller& i, RecordingListener&) { i.StartPostInstallScript(); },
                {"state 11 'done'"}},
        EndCase{"script_failed",
                [](ScriptedJobs& j) { j.script = [](InstallerWorkerThread&, wxString&) { return false; }; },
                [](CInstaller& i, RecordingListener&) { i.StartPostInstallScript(); },
                {}},
        EndCase{
            "job_throws",
            [](ScriptedJobs& j) { j.retrieve = [](InstallerWorkerThread&) -> bool { throw std::runtime_error("x"); }; },
            [](CInstaller& i, RecordingListener&) { i.StartRetrieveConfigFiles(); },
            {"message 9 'The task ended because of an unexpected error.' 00 -1"}}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(WorkerTaskTest, SaveHandsTheTaskACopyOfTheTexts) {
    std::vector<wxString> seen;
    // Declared after seen, which the job writes, so the task ends before seen is destroyed.
    const StopTasksFirst stop_first(installer);
    jobs->save = [&](InstallerWorkerThread& t) {
        seen = t.GetConfigTexts();
        return true;
    };
    std::vector<wxString> texts = {"one", "two"};
    installer->StartSaveConfigFiles(texts);
    // The caller's vector is cleared as soon as the start returns, yet the job still reads both
    // texts: the task holds texts of its own.
    texts.clear();
    ASSERT_TRUE(listener.WaitFor("state 10"));
    // The state line shows the job ran; the empty list shows the task is done, so seen is no
    // longer written.
    ASSERT_TRUE(WaitForTaskCount(0));
    EXPECT_EQ(seen, (std::vector<wxString>{"one", "two"}));
}

TEST_F(WorkerTaskTest, TaskCopiesTheStepFlagsWhenItStarts) {
    CStepFlags seen;
    const StopTasksFirst stop_first(installer);
    jobs->loader = [&](InstallerWorkerThread& t) {
        seen = t.GetStepFlags();
        return true;
    };
    CStepFlags flags = installer->GetStepFlags();
    // Only product_verified is set before the start. The job sees it and still sees
    // package_uploaded false, so the task works with the installer's flags as they stood at the
    // start.
    flags.product_verified = true;
    installer->SetStepFlags(flags);
    installer->StartLoaderInstall();
    ASSERT_TRUE(listener.WaitFor("state 5"));
    EXPECT_TRUE(seen.product_verified);
    EXPECT_FALSE(seen.package_uploaded);
}

// Task 6's failure texts, by the status of the ping's reply.
TEST(ServerTestText, NamesTheFolderTheHostOrTheStatus) {
    struct Case {
        int status;
        const char* expected;
    } cases[] = {
        {500, "A server error (code 500) was encountered\nwhile testing HTTP settings.\n\nPlease check settings, "
              "then click Next to try again."},
        {599, "A server error (code 599) was encountered\nwhile testing HTTP settings.\n\nPlease check settings, "
              "then click Next to try again."},
        {403, "The folder 'app' has been created, but access was denied to the folder\nby the web server.\n\n"
              "Please check folder permissions on the target web server,\nthen click Next to retry."},
        {404, "A folder 'app' has been created, but cannot be located\non the web server.\n\nPlease adjust the URL "
              "so that it points to the location\nof the package install folder on the web, then click \nNext to "
              "retry."},
        {401, "ACCESS"},
        {0, "Unable to connect to the host 'www.example.test:8080'\nPlease check settings, check whether the server "
            "is available,\nand click Next to try again."},
        {302, "Unable to connect to the host 'www.example.test:8080'\nPlease check settings, check whether the "
              "server is available,\nand click Next to try again."},
    };
    // 500 and 599 name the code; 403 and 404 name the folder passed in; 401 gives ACCESS. 302,
    // like no reply at all (0), is reported as a failed connection to the host.
    for (const Case& c : cases)
        EXPECT_EQ(InstallerWorkerThread::HTTPTestFailureText(c.status, "app", "www.example.test:8080")
                      .utf8_string(),
                  c.expected)
            << c.status;
}

TEST_F(WorkerTaskTest, ServerTest404WithoutPackageFolderNamesTheWorkPath) {
    jobs->test_http = [](InstallerWorkerThread&, int&, int& status) {
        status = 404;
        return false;
    };
    // With an empty package folder name, the 404 text names the work folder as the one that was
    // created.
    installer->SetPackageFolderName("");
    installer->SetWorkFolderName("qvt-work-dir-42");
    installer->StartServerTest(&listener);
    ASSERT_TRUE(listener.WaitFor("message 7"));
    ASSERT_EQ(listener.Lines().size(), 1u);
    EXPECT_NE(listener.Lines()[0].find("A folder 'qvt-work-dir-42' has been created"), std::string::npos);
}

TEST_F(WorkerTaskTest, PauseResumeAndStopActOnTheNewestTask) {
    LoopingJob older, newer;
    const StopTasksFirst stop_first(installer);
    // std::ref makes the task call these very LoopingJob objects, so the test can read their
    // counts and signals.
    jobs->retrieve = std::ref(older);
    installer->StartRetrieveConfigFiles();
    ASSERT_TRUE(older.started.Wait());
    jobs->loader = std::ref(newer);
    installer->StartLoaderInstall();
    ASSERT_TRUE(newer.started.Wait());
    ASSERT_EQ(installer->TaskCount(), 2u);

    // PauseTask returns once the newest task stands at its check point. The loader task was
    // started last, so it is the one held.
    RunBounded("PauseTask", [&] { installer->PauseTask(); });
    // The newer task now stands at its check point; the older one goes on.
    const int paused_at = newer.Count();
    // After a 30 ms sleep, the paused task's count must still equal its count at the pause.
    const int older_before = older.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(newer.Count(), paused_at);
    // Gives the older task up to about 20 seconds to count further, so a slow scheduler cannot
    // make a running task look paused.
    for (int i = 0; i < 20000 && older.Count() == older_before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(older.Count(), older_before);

    RunBounded("ResumeTask", [&] { installer->ResumeTask(); });
    // StopTask ends only the newest task and returns after it has ended. One call leaves the older
    // task running; a second call ends that one too.
    RunBounded("StopTask", [&] { installer->StopTask(); });
    EXPECT_TRUE(newer.finished.IsSet());
    EXPECT_FALSE(older.finished.IsSet());
    EXPECT_EQ(installer->TaskCount(), 1u);
    RunBounded("StopTask", [&] { installer->StopTask(); });
    EXPECT_TRUE(older.finished.IsSet());
    EXPECT_EQ(installer->TaskCount(), 0u);
}

TEST_F(WorkerTaskTest, PauseResumePauseWaitsForTheNextCheckpointAgain) {
    LoopingJob job;
    const StopTasksFirst stop_first(installer);
    jobs->retrieve = std::ref(job);
    installer->StartRetrieveConfigFiles();
    ASSERT_TRUE(job.started.Wait());
    RunBounded("PauseTask", [&] { installer->PauseTask(); });
    const int first = job.Count();
    RunBounded("ResumeTask", [&] { installer->ResumeTask(); });
    // The second pause must again wait for a check point. The count there is at least the first
    // one, and then it holds still.
    RunBounded("PauseTask", [&] { installer->PauseTask(); });
    const int second = job.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(job.Count(), second);
    EXPECT_GE(second, first);
    // Resume and stop in one bounded block; the job must have finished by the time both return.
    RunBounded("ResumeTask+StopTask", [&] {
        installer->ResumeTask();
        installer->StopTask();
    });
    EXPECT_TRUE(job.finished.IsSet());
}

TEST_F(WorkerTaskTest, ResumeWithoutPauseDoesNotOpenTheGateTwice) {
    LoopingJob job;
    const StopTasksFirst stop_first(installer);
    jobs->retrieve = std::ref(job);
    installer->StartRetrieveConfigFiles();
    ASSERT_TRUE(job.started.Wait());
    // Two resumes with no pause between them must not leave the gate open beyond the next pause.
    // The unchanged count after that pause shows the job is held.
    RunBounded("ResumeTask twice", [&] {
        installer->ResumeTask();
        installer->ResumeTask();
    });
    RunBounded("PauseTask", [&] { installer->PauseTask(); });
    const int paused_at = job.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(job.Count(), paused_at);
    RunBounded("ResumeTask", [&] { installer->ResumeTask(); });
    // The same with a resume right after a resume that ended a pause: the single pause after them
    // still holds the job.
    RunBounded("ResumeTask again", [&] { installer->ResumeTask(); });
    RunBounded("PauseTask", [&] { installer->PauseTask(); });
    const int again = job.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(job.Count(), again);
    RunBounded("StopTask", [&] { installer->StopTask(); });
}

TEST_F(WorkerTaskTest, ResumeThenStopEndsAPausedTaskAtItsCheckpoint) {
    LoopingJob job;
    const StopTasksFirst stop_first(installer);
    // The roll-back job is used because the roll-back task reports rollback-done even when its job
    // does not succeed.
    jobs->rollback = std::ref(job);
    installer->StartRollback(&listener);
    ASSERT_TRUE(job.started.Wait());
    RunBounded("PauseTask", [&] { installer->PauseTask(); });
    RunBounded("ResumeTask+StopTask", [&] {
        installer->ResumeTask();
        installer->StopTask();
    });
    // StopTask returned after the task's end, roll-back report included.
    EXPECT_TRUE(job.finished.IsSet());
    // 0, as in the rollback_failed case: the stopped job ended without success.
    EXPECT_EQ(listener.Lines(), Lines{"rollback-done 0"});
    EXPECT_EQ(installer->TaskCount(), 0u);
}

TEST_F(WorkerTaskTest, StopEndsAPausedTaskWithoutAResume) {
    LoopingJob job;
    const StopTasksFirst stop_first(installer);
    jobs->retrieve = std::ref(job);
    installer->StartRetrieveConfigFiles();
    ASSERT_TRUE(job.started.Wait());
    RunBounded("PauseTask", [&] { installer->PauseTask(); });
    // StopTask alone must release a task held at its pause check point; if it waited for a resume,
    // the bounded call would fail.
    RunBounded("StopTask", [&] { installer->StopTask(); });
    EXPECT_TRUE(job.finished.IsSet());
    EXPECT_EQ(installer->TaskCount(), 0u);
}

TEST_F(WorkerTaskTest, StopWaitsForTheEndOfTheTask) {
    std::atomic<bool> wound_down{false};
    const StopTasksFirst stop_first(installer);
    // The job returns only after KeepGoing turns false plus another 50 ms. wound_down is therefore
    // true after StopTask only if StopTask waited for the whole job, not just until the request
    // was seen.
    jobs->rollback = [&](InstallerWorkerThread& t) {
        while (t.KeepGoing()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Work after the stop request, still part of the task.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wound_down = true;
        return true;
    };
    installer->StartRollback(&listener);
    ASSERT_TRUE(WaitForTaskCount(1));
    RunBounded("StopTask", [&] { installer->StopTask(); });
    EXPECT_TRUE(wound_down);
    // The job returned true despite the stop, so the report is rollback-done 1: the job's result
    // decides the report, not the stop.
    EXPECT_EQ(listener.Lines(), Lines{"rollback-done 1"});
}

TEST_F(WorkerTaskTest, PauseDoesNotWaitForATaskPastItsLastCheckpoint) {
    // The task reports its end (state 9) and the listener holds it there: no check point follows.
    Signal in_report, release;
    const StopTasksFirst stop_first(installer);
    // on_state runs on the reporting thread while state 9 is being reported. Blocking there keeps
    // the task between its last check point and its end.
    listener.on_state = [&](int) {
        in_report.Set();
        release.Wait();
    };
    installer->StartRetrieveConfigFiles();
    ASSERT_TRUE(in_report.Wait());
    // PauseTask and ResumeTask must both return while the task is held in its report, since it
    // reaches no further check point.
    RunBounded("PauseTask", [&] { installer->PauseTask(); });
    RunBounded("ResumeTask", [&] { installer->ResumeTask(); });
    // Only now is the report let go; the task then leaves the list.
    release.Set();
    ASSERT_TRUE(WaitForTaskCount(0));
}

TEST_F(WorkerTaskTest, PauseDoesNotWaitForATaskThatWaitsForAnAnswer) {
    std::atomic<int> answer{-1};
    const StopTasksFirst stop_first(installer);
    jobs->loader = [&](InstallerWorkerThread& t) {
        t.AskUser(5, "failed", true, true, -1);
        answer = t.WaitForAnswer();
        return t.KeepGoing();
    };
    installer->StartLoaderInstall();
    ASSERT_TRUE(listener.WaitFor("message 5"));
    // A task blocked in WaitForAnswer is at no check point, and PauseTask must still return.
    RunBounded("PauseTask", [&] { installer->PauseTask(); });
    RunBounded("ResumeTask", [&] { installer->ResumeTask(); });
    // kAnswerGoOn reaches the job as 0, and KeepGoing is still true after the pause and resume.
    // The job therefore succeeds and reports state 5.
    installer->AnswerTasks(CPausableThread::kAnswerGoOn);
    ASSERT_TRUE(listener.WaitFor("state 5"));
    EXPECT_EQ(answer, 0);
}

TEST_F(WorkerTaskTest, StopEndsATaskThatWaitsForAnAnswer) {
    std::atomic<int> answer{-1};
    const StopTasksFirst stop_first(installer);
    jobs->loader = [&](InstallerWorkerThread& t) {
        t.AskUser(5, "failed", true, true, -1);
        answer = t.WaitForAnswer();
        return true;
    };
    installer->StartLoaderInstall();
    ASSERT_TRUE(listener.WaitFor("message 5"));
    // StopTask wakes the waiting job with kAnswerCancel and returns after the task has ended.
    RunBounded("StopTask", [&] { installer->StopTask(); });
    EXPECT_EQ(answer, CPausableThread::kAnswerCancel);
    EXPECT_EQ(installer->TaskCount(), 0u);
}

TEST_F(WorkerTaskTest, AStaleAnswerDoesNotAnswerALaterQuestion) {
    Signal go;
    std::atomic<int> answer{-1};
    const StopTasksFirst stop_first(installer);
    jobs->loader = [&](InstallerWorkerThread& t) {
        // The job waits on go before asking, so the first answer arrives while no question is
        // open.
        go.Wait();
        t.AskUser(5, "failed", true, true, -1);
        answer = t.WaitForAnswer();
        return true;
    };
    installer->StartLoaderInstall();
    ASSERT_TRUE(WaitForTaskCount(1));
    installer->AnswerTasks(CPausableThread::kAnswerGoOn);  // nobody asked: dropped
    go.Set();
    ASSERT_TRUE(listener.WaitFor("message 5"));
    installer->AnswerTasks(CPausableThread::kAnswerCancel);
    ASSERT_TRUE(WaitForTaskCount(0));
    // The job gets the later kAnswerCancel, seen here as 2, not the earlier 0 given before its
    // question.
    EXPECT_EQ(answer, 2);
}

TEST_F(WorkerTaskTest, AnAnswerGivenBeforeTheWaitIsKept) {
    // The window answers while the job has not yet reached WaitForAnswer.
    listener.on_message = [&](int, const wxString&) { installer->AnswerTasks(CPausableThread::kAnswerGoOn); };
    std::atomic<int> answer{-1};
    const StopTasksFirst stop_first(installer);
    jobs->loader = [&](InstallerWorkerThread& t) {
        t.AskUser(5, "failed", true, true, -1);
        // The answer is given inside the message report, 20 ms before WaitForAnswer is reached;
        // the job still gets it as 0.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        answer = t.WaitForAnswer();
        return true;
    };
    installer->StartLoaderInstall();
    ASSERT_TRUE(listener.WaitFor("state 5"));
    EXPECT_EQ(answer, 0);
}

TEST_F(WorkerTaskTest, AnAnswerReachesOnlyTheTaskThatAsked) {
    LoopingJob other;
    jobs->retrieve = std::ref(other);
    installer->StartRetrieveConfigFiles();
    ASSERT_TRUE(other.started.Wait());
    std::atomic<int> first{-1}, second{-1};
    const StopTasksFirst stop_first(installer);
    jobs->loader = [&](InstallerWorkerThread& t) {
        t.AskUser(5, "first", true, true, -1);
        first = t.WaitForAnswer();
        t.AskUser(5, "second", true, true, -1);
        second = t.WaitForAnswer();
        return true;
    };
    listener.on_message = [&](int, const wxString& text) {
        // The question's text picks the answer: go on for the first question, cancel for the
        // second.
        installer->AnswerTasks(text == "first" ? CPausableThread::kAnswerGoOn : CPausableThread::kAnswerCancel);
        installer->AnswerTasks(CPausableThread::kAnswerGoOn);  // a second answer to the same question is dropped
    };
    installer->StartLoaderInstall();
    ASSERT_TRUE(listener.WaitFor("state 5"));
    // The loader task has ended and only the looping task is left. It ran the whole time
    // AnswerTasks was handing out answers.
    ASSERT_TRUE(WaitForTaskCount(1));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 2);
    // The looping task never asked; it keeps no answer for a question of its own later.
    RunBounded("StopTask", [&] { installer->StopTask(); });
    EXPECT_TRUE(other.finished.IsSet());
}

TEST_F(WorkerTaskTest, YesNoQuestionGoesThroughTheListener) {
    struct Case {
        int answer;
        bool yes;
    } cases[] = {{0, true}, {2, false}};
    std::atomic<int> result{-1};
    std::atomic<int> answer{0};
    // Answers only yes/no questions, with the value the current case sets. AskYesNo turns 0 into
    // yes and 2 into no.
    listener.on_message = [&](int code, const wxString&) {
        if (code == kYesNoQuestionCode) installer->AnswerTasks(answer);
    };
    jobs->check = [&](InstallerWorkerThread& t) {
        result = t.AskYesNo("Settings changed.") ? 1 : 0;
        return true;
    };
    const StopTasksFirst stop_first(installer);
    // One network check per case. Each task must end before the next starts, so answer and result
    // belong to that case alone.
    for (const Case& c : cases) {
        answer = c.answer;
        result = -1;
        installer->StartNetworkCheck(&listener);
        ASSERT_TRUE(WaitForTaskCount(0));
        EXPECT_EQ(result, c.yes ? 1 : 0) << c.answer;
    }
    // The listener's lines show the question as message 8 with its text.
    EXPECT_TRUE(listener.WaitFor("message 8 'Settings changed.' 01 -1"));
}

// An upload pass as the job attaches it: records what reaches it.
class RecordingPass : public CUploadPassControl {
public:
    // Writes each control it receives into the given log in order, so a test can compare the whole
    // sequence.
    explicit RecordingPass(RecordingListener& log) : log(log) {}
    // Logging in the destructor shows when the pass is deleted, relative to the other controls.
    ~RecordingPass() override { log.Add("pass deleted"); }
    void ClosePauseGate() override { log.Add("pass close"); }
    void OpenPauseGate() override { log.Add("pass open"); }
    void Abort() override {
        log.Add("pass abort");
        // aborted lets a job block until the task aborts its pass.
        aborted.Set();
    }
    void SetSpeed(int kib_per_s) override { log.Add("pass speed " + std::to_string(kib_per_s)); }
    RecordingListener& log;
    Signal aborted;
};

TEST_F(WorkerTaskTest, ControlsReachTheAttachedUploadPass) {
    RecordingListener pass_log;
    Signal attached;
    const StopTasksFirst stop_first(installer);
    jobs->retrieve = [&](InstallerWorkerThread& t) {
        auto* pass = new RecordingPass(pass_log);
        // From here on, the task forwards its controls to this pass.
        t.AttachUploadManager(pass);
        attached.Set();
        pass->aborted.Wait();
        // Left attached: the task deletes it.
        return false;
    };
    installer->StartRetrieveConfigFiles();
    ASSERT_TRUE(attached.Wait());
    // Pause closes the gate, the speed is passed on as given, resume opens the gate, and stop
    // aborts the pass. The deletion follows after the job returns.
    RunBounded("controls", [&] {
        installer->PauseTask();
        installer->SetTransferSpeed(250);
        installer->ResumeTask();
        installer->StopTask();
    });
    EXPECT_EQ(pass_log.Lines(), (Lines{"pass close", "pass speed 250", "pass open", "pass abort", "pass deleted"}));
}

// A pause given while one pass ends holds the job's next pass: the next pass starts with its gate
// closed, and the resume opens it.
TEST_F(WorkerTaskTest, APauseBetweenTwoPassesHoldsTheNextPass) {
    RecordingListener first_log, second_log;
    Signal first_attached, paused, second_attached;
    const StopTasksFirst stop_first(installer);
    jobs->retrieve = [&](InstallerWorkerThread& t) {
        auto* first = new RecordingPass(first_log);
        t.AttachUploadManager(first);
        first_attached.Set();
        // The job waits until the test has paused, so the pause reaches the first pass while it is
        // attached.
        paused.Wait();
        // The first pass ends: its manager goes, the next pass's comes.
        t.DetachUploadManager();
        // The job deletes the detached first pass itself. Its log ends with pass deleted, and no
        // open or abort.
        delete first;
        auto* second = new RecordingPass(second_log);
        // Attached while the task is paused, the new pass has its gate closed at once. The test
        // checks that before it resumes.
        t.AttachUploadManager(second);
        second_attached.Set();
        second->aborted.Wait();
        return false;
    };
    installer->StartRetrieveConfigFiles();
    ASSERT_TRUE(first_attached.Wait());
    RunBounded("pause", [&] { installer->PauseTask(); });
    paused.Set();
    ASSERT_TRUE(second_attached.Wait());
    EXPECT_EQ(second_log.Lines(), Lines{"pass close"});
    RunBounded("resume and stop", [&] {
        installer->ResumeTask();
        installer->StopTask();
    });
    EXPECT_EQ(first_log.Lines(), (Lines{"pass close", "pass deleted"}));
    EXPECT_EQ(second_log.Lines(), (Lines{"pass close", "pass open", "pass abort", "pass deleted"}));
}

// A task whose thread cannot be created.
class NoThreadTask : public InstallerWorkerThread {
public:
    using InstallerWorkerThread::InstallerWorkerThread;

protected:
    // Reports that no thread could be made, so every Start call meets that failure.
    bool CreateTaskThread() override { return false; }
};

class NoThreadInstaller : public CInstaller {
public:
    using CInstaller::CInstaller;
    // Hands the installer tasks that cannot start, built from the installer's own config and
    // trailer.
    InstallerWorkerThread* NewTask() override { return new NoThreadTask(this, config, trailer); }
};

TEST(TaskWithoutThread, ReportsFailureOnItsOwnChannel) {
    TempDir dir;
    RecordingListener listener;
    NoThreadInstaller installer(nullptr, nullptr, wxString(dir.File("bin/driver")), wxString(), "1", "0",
                                wxString());
    installer.SetListener(&listener);
    // Each task reports the failure on its own channel. Most give a numbered message; the network
    // check gives check-failed, roll-back gives rollback-done 0, and tidy gives its plain state 6.
    const std::string text = "'Unable to start a worker thread.'";
    struct Case {
        std::function<void()> start;
        std::string expected;
    } cases[] = {
        {[&] { installer.StartUpload(); }, "message 0 " + text + " 00 -1"},
        {[&] { installer.StartLocalInstall(); }, "message 2 " + text + " 00 -1"},
        {[&] { installer.StartNetworkCheck(&listener); }, "check-failed 0 0 " + text},
        {[&] { installer.StartRollback(&listener); }, "rollback-done 0"},
        {[&] { installer.StartLoaderInstall(); }, "message 5 " + text + " 10 -1"},
        {[&] { installer.StartTidy(); }, "state 6 ''"},
        {[&] { installer.StartServerTest(&listener); }, "message 7 " + text + " 00 -1"},
        {[&] { installer.StartRetrieveConfigFiles(); }, "message 9 " + text + " 00 -1"},
        {[&] { installer.StartSaveConfigFiles({}); }, "message 10 " + text + " 00 -1"},
        {[&] { installer.StartPostInstallScript(); }, "message 5 " + text + " 10 -1"},
    };
    // seen counts the lines so far. Each start must add exactly one line, compared as the last
    // one, and leave no task in the list.
    size_t seen = 0;
    for (const Case& c : cases) {
        c.start();
        const Lines lines = listener.Lines();
        ASSERT_EQ(lines.size(), seen + 1) << c.expected;
        EXPECT_EQ(lines.back(), c.expected);
        seen = lines.size();
        EXPECT_EQ(installer.TaskCount(), 0u);
    }
    // The relays do not keep the deleted tasks.
    EXPECT_EQ(installer.GetUploadRelay().GetTask(), nullptr);
    EXPECT_EQ(installer.GetDownloadRelay().GetTask(), nullptr);
}

TEST_F(WorkerTaskTest, DestructionStopsAndJoinsEveryTask) {
    LoopingJob looping, paused;
    std::atomic<int> answer{-1};
    Signal asked;
    const StopTasksFirst stop_first(installer);
    // Three tasks end up in three states: one looping, one waiting for an answer, and one that the
    // pause holds at a check point.
    jobs->retrieve = std::ref(looping);
    installer->StartRetrieveConfigFiles();
    jobs->loader = [&](InstallerWorkerThread& t) {
        t.AskUser(5, "failed", true, true, -1);
        asked.Set();
        answer = t.WaitForAnswer();
        return false;
    };
    installer->StartLoaderInstall();
    ASSERT_TRUE(asked.Wait());
    jobs->tidy = std::ref(paused);
    installer->StartTidy();
    ASSERT_TRUE(paused.started.Wait());
    ASSERT_TRUE(looping.started.Wait());
    // PauseTask acts on the newest task, the tidy one, so that is the one paused.
    RunBounded("PauseTask", [&] { installer->PauseTask(); });
    // Ending the installer must reach all three tasks. Both looping jobs finish, and the waiting
    // one receives kAnswerCancel.
    EndTestInstaller(installer);
    EXPECT_TRUE(looping.finished.IsSet());
    EXPECT_TRUE(paused.finished.IsSet());
    EXPECT_EQ(answer, CPausableThread::kAnswerCancel);
}

}  // namespace

namespace {

TEST_F(WorkerTaskTest, UploadRelayStopsTheTransferOfAStoppedTask) {
    Signal transferring;
    std::atomic<bool> aborted{false};
    const StopTasksFirst stop_first(installer);
    jobs->upload = [&](InstallerWorkerThread& t) {
        CTransferListener* relay = t.GetTransferListener();
        for (int ul = 0;; ++ul) {
            // A true result from OnTransferProgress makes the job stop its transfer. Until then it
            // reports progress about every millisecond.
            if (relay->OnTransferProgress(0, 0, 1000, ul % 1000, "f.php", 0, 1)) break;
            transferring.Set();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        aborted = true;
        return false;
    };
    installer->StartUpload();
    ASSERT_TRUE(transferring.Wait());
    // While the upload runs, the installer's upload relay points at its task.
    EXPECT_NE(installer->GetUploadRelay().GetTask(), nullptr);
    RunBounded("PauseTask", [&] { installer->PauseTask(); });
    // After the pause, the stop still reaches the job through the relay: the job leaves its loop
    // and fails.
    RunBounded("StopTask", [&] { installer->StopTask(); });
    EXPECT_TRUE(aborted);
    // Once stopped, the relay holds no task. Progress lines were heard, but the failed upload
    // reports no state 1 within the short wait.
    EXPECT_EQ(installer->GetUploadRelay().GetTask(), nullptr);
    EXPECT_TRUE(listener.WaitFor("progress 1 "));
    EXPECT_FALSE(listener.WaitFor("state 1", 0.01));
}

}  // namespace

#include "package/package_trailer.h"
#include "package/tgz_archive.h"
#include "package/zip_archive.h"

namespace {

TEST(ExtractTask, BuildsTheReaderForTheArchiveFormat) {
    struct Case {
        std::string magic;
        bool job_ok;
        const char* reader;
        std::vector<std::string> expected;
    } cases[] = {
        {"\x1F\x8B", true, "tgz", {"step 2", "state 2 ''"}},
        {"PK", true, "zip", {"step 2", "state 2 ''"}},
        {"PK", false, "zip", {"step 2"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.File("setup.bin");
        // Four bytes of stub, then the case's first bytes and two dots. The trailer's offset 4 and
        // length 4 cover exactly those four bytes.
        WriteFileOrDie(path, "stub" + c.magic + "..");
        package_trailer trailer(path);
        trailer.archive_offset = 4;
        trailer.archive_length = 4;
        RecordingListener listener;
        auto jobs = std::make_shared<ScriptedJobs>();
        std::string reader;
        jobs->extract = [&](InstallerWorkerThread&) {
            // jobs->extract_reader is the reader the installer built, and dynamic_cast tells the
            // two kinds apart.
            reader = dynamic_cast<tgz_archive*>(jobs->extract_reader)   ? "tgz"
                     : dynamic_cast<zip_archive*>(jobs->extract_reader) ? "zip"
                                                                          : "other";
            return c.job_ok;
        };
        auto installer = NewTestInstaller(nullptr, &trailer, dir, wxString(path));
        // The format is detected before the task starts; compare extract_unknown_format, which
        // starts without it and gets the format message.
        installer->DetectArchiveFormat();
        installer->SetJobs(jobs);
        installer->SetListener(&listener);
        installer->StartLocalInstall();
        // Ending the installer joins the task, so reader and the lines are final before the
        // checks.
        EndTestInstaller(installer);
        EXPECT_EQ(reader, c.reader);
        // A failed extract job leaves only the step 2 line.
        EXPECT_EQ(listener.Lines(), c.expected);
    }
}

}  // namespace

namespace {

TEST_F(WorkerTaskTest, ControlsCalledFromTheTasksOwnThreadDoNotDeadlock) {
    // A listener that acts at once, on the thread that reports.
    LoopingJob job;
    const StopTasksFirst stop_first(installer);
    // on_message runs on the task's own thread, inside AskUser. The controls called there must not
    // wait for that same thread.
    listener.on_message = [&](int, const wxString&) {
        installer->PauseTask();
        installer->ResumeTask();
        installer->StopTask();
    };
    jobs->retrieve = [&](InstallerWorkerThread& t) {
        t.AskUser(9, "report", false, false, -1);
        // The looping job starts only after the listener's StopTask, so it finishes at once.
        return job(t);
    };
    installer->StartRetrieveConfigFiles();
    ASSERT_TRUE(job.finished.Wait());
    ASSERT_TRUE(WaitForTaskCount(0));
    EXPECT_EQ(job.Count(), 0);  // stopped before its first check point
}

}  // namespace
