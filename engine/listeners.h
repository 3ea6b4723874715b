// The interfaces through which worker tasks report to windows. Every operation is called on a
// worker thread: an implementation only queues an event for its window and returns at once.
#pragma once

#include <wx/string.h>

#include "transfer/transfer_listener.h"

// The codes that travel through the listeners.

// OnStep.
enum StepCode {
    kStepUpload = 1,             // the package upload begins
    kStepExtract = 2,            // the local extraction begins
    kStepRollbackFTP = 3,        // the roll-back deletes what was created on the FTP server
    kStepRollbackLocal = 4,      // the roll-back deletes what was created in the local folder
    kStepLoaderInstall = 5,      // the loader installation begins
    kStepLoaderAttempt = 15,     // a loader transfer attempt begins
    kStepLoaderConnected = 128,  // the vendor's download site answered
    kStepLoaderDirect = 129,     // loaders go from the download site to the target server
    kStepLoaderDownload = 130,   // loaders are downloaded to this computer
    kStepLoaderUpload = 131,     // loaders are uploaded from this computer
    kStepPermissions = 160,      // the permission pass begins
};

// OnStep, the server probe's steps (CServerProbe::Probe). A step that asks the configuration
// script logs its answer under its code ("Server caps id <code>").
enum ProbeStepCode {
    kProbeUploadTestScript = 16,    // the encoded test script goes up
    kProbeUploadConfigScript = 17,  // the configuration script goes up
    kProbeScriptsUploaded = 18,
    kProbeLoaderVersion = 19,  // the encoded test script is asked for the loader's version
    kProbeUname = 20,
    kProbeUnameMachine = 21,
    kProbeExtensionsDir = 22,
    kProbeCanWrite = 23,
    kProbeCanAppend = 24,
    kProbeServerSoftware = 25,
    kProbeLoadersLoaded = 32,
    kProbeThreadSafe = 33,
    kProbeCGI = 34,
    kProbeDebug = 35,
    kProbeSafeMode = 36,
    kProbeTestGzip = 37,
    kProbeTestUnzip = 38,
    kProbePHPVersion = 39,
    kProbeBadExtensions = 40,
    kProbeTestDl = 41,
    kProbeTestMode = 48,
    kProbeExtensionDirExists = 49,
    kProbeTestURLOpen = 50,
};

// The server probe's 23 step codes in the order in which they are sent.
constexpr int kProbeStepOrder[23] = {kProbeUploadTestScript,
                                     kProbeUploadConfigScript,
                                     kProbeScriptsUploaded,
                                     kProbeLoaderVersion,
                                     kProbeUname,
                                     kProbeTestMode,
                                     kProbeUnameMachine,
                                     kProbeExtensionsDir,
                                     kProbeCanWrite,
                                     kProbeCanAppend,
                                     kProbeBadExtensions,
                                     kProbeServerSoftware,
                                     kProbeLoadersLoaded,
                                     kProbeThreadSafe,
                                     kProbeCGI,
                                     kProbeDebug,
                                     kProbeTestDl,
                                     kProbeSafeMode,
                                     kProbeExtensionDirExists,
                                     kProbeTestURLOpen,
                                     kProbeTestGzip,
                                     kProbeTestUnzip,
                                     kProbePHPVersion};

// OnProgress, first argument.
enum ProgressKind {
    kProgressUpload = 1,
    kProgressExtract = 2,
    kProgressDeleteFTP = 3,
    kProgressDeleteLocal = 4,
    kProgressLoader = 5,
    kProgressPermissions = 160,  // counts items, not bytes
};

// OnState, and the state events that the windows' check and roll-back listeners queue for
// OnWebServerFound and OnRollbackDone (the windows choose those codes; they are listed here so that
// every state code has one name).
enum StateCode {
    kStateUploaded = 1,
    kStateExtracted = 2,
    kStateLoaderInstalled = 5,
    kStateTidied = 6,
    kStateServerTested = 7,
    kStateWebServerFound = 8,  // OnWebServerFound, by default
    kStateConfigRetrieved = 9,
    kStateConfigSaved = 10,     // text: the post-install script's text, or empty
    kStatePostInstallRan = 11,  // text: the script's text
    kRollbackDoneCode = 12,     // OnRollbackDone, by default; the event's ok carries the result
    // OnRollbackDone on the FTP account page, which reports its roll-back's end with the tidy-up's
    // number (the page waits for one task at a time, so the two never meet).
    kStateAccountRollbackEnded = kStateTidied,
};

// OnMessage.
enum MessageCode {
    kMessageOpenPackage = 0,
    // The windows choose these two; no window reads them back.
    kMessageCheckFailed = 0,       // OnCheckFailed, by default (text: what failed)
    kMessagePermissionNotice = 0,  // the done page's notice about permissions, queued on itself
    kMessageExtract = 2,
    kMessageLoaderOrScript = 5,  // with retry mode the poster waits for the answer
    kMessageTidy = 6,
    kMessageHTTPTest = 7,        // text "ACCESS": the server asked for a login
    kMessageConfigRetrieve = 9,
    kMessageConfigSave = 10,
    kMessageUpload = 240,
    kMessagePermissions = 241,
    kMessageSaveLoginRefused = 242,
    kMessageRetrieveLoginRefused = 243,
};

// OnMessage, help_index: the page that the window offers with the message.
enum MessageHelp {
    kNoHelpPage = -1,
    kLoaderHelperPage = 1,  // the loader helper page on the server (CInstaller::GetLoaderHelperURL)
};

// The message code of a yes/no question that a job puts to the user from its task thread.
// The window answers with CInstaller::AnswerTasks: AnswerGoOn yes, AnswerCancel no.
const int kYesNoQuestionCode = 8;

// OnCheckStep.
enum CheckStepCode {
    kCheckCapabilities = 80,
    kCheckWorkFolders = 81,
    kCheckHelperUpload = 82,
    kCheckUntarUpload = 83,
    kCheckWebAddress = 84,
    kCheckMkdir = 85,
    kCheckUpload = 86,
    kCheckDelete = 87,
    kCheckRmdir = 88,
    kCheckOverwrite = 89,
    kCheckPutBack = 90,  // files that an earlier run on the target moved aside go back
};

class CInstallerListener {
public:
    virtual ~CInstallerListener() = default;
    virtual void OnStep(int code) = 0;
    virtual void OnProgress(int kind, int fileDone, int overallDone, int fileTotal, int overallTotal, int moved,
                            const wxString& file, int file_no, int file_count) = 0;
    virtual void OnState(int code, const wxString& text) = 0;
    virtual void OnMessage(int code, const wxString& text, bool offer_send_log, bool retry_mode,
                           int help_index) = 0;
};

class CCheckListener {
public:
    virtual ~CCheckListener() = default;
    virtual void OnCheckStep(int code) = 0;
    virtual void OnWebServerFound(bool found) = 0;
    virtual void OnCheckFailed(int reply_code, int transfer_code, const wxString& text) = 0;
    virtual void OnCheckPassed() = 0;
};

class CRollbackListener {
public:
    virtual ~CRollbackListener() = default;
    virtual void OnRollbackDone(bool ok) = 0;
};

// Implemented by the installer context: extraction, deletion and permission passes.
class CExtractListener {
public:
    virtual void OnExtractStart() = 0;
    virtual bool OnExtractProgress(int fileDone, int overallDone, int fileTotal, int overallTotal,
                                   const wxString& file, int file_no, int file_count) = 0;
    virtual void OnExtractDone() = 0;
    virtual ~CExtractListener() = default;
};

class CDeleteListener {
public:
    virtual ~CDeleteListener() = default;
    virtual void OnDeleteStep(int code) = 0;
    virtual void OnDeleteProgress(int code, int done, int total, const wxString& file, int file_no,
                                  int file_count) = 0;
};

class CPermissionListener {
public:
    virtual ~CPermissionListener() = default;
    virtual void OnPermissionStep(int code) = 0;
    virtual void OnPermissionProgress(int code, const wxString& file, int file_no, int file_count) = 0;
};
