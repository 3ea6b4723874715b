// What keeps the installer's own scripts on the user's web server the installer's alone while a run
// needs them: the name of the run's work folder, which nobody can guess, and the run's secret,
// which every request that makes the scripts act or tell something carries.
//
// The secret (128 bits from the system's cryptographic source, as hexadecimal digits) goes to the
// scripts in two ways that never meet on the web:
//   - over FTP (or, on a local target, into the folder itself), as the file kScriptSecretFileName
//     in the work folder: a PHP file that returns the SHA-256 digest of the secret, so that the
//     web server runs it (and shows nothing) rather than serve it as text, and a reader of the
//     file learns the digest only, not the secret;
//   - with each request, in the header kScriptSecretHeader (transfer/transfer_session.h), never
//     in the address, which web servers write to their logs.
// A script compares the digest of the header's value with the file's and refuses every command
// without a match before it does anything, answering HTTP 403 with a body that begins
// kScriptRefusalMark. The helper script's ping answers anyone: the web-address search pings hosts
// that it only tries, and the secret never goes to those.
//
// Threads: plain functions, any thread.
#pragma once

#include <cstddef>
#include <string>

#include <wx/string.h>

// Fills out with count bytes of the system's cryptographic source (getrandom, else
// /dev/urandom). False when neither gives them.
bool CryptoRandomBytes(void* out, size_t count);

// count bytes of the cryptographic source as 2 * count lower-case hexadecimal digits; "" when the
// source gives none.
std::string RandomHex(size_t count);

// ---- the work folder's name ----

// "qvt-work-dir-" + seconds + "-" + kWorkFolderRandomDigits lower-case hexadecimal digits of the
// cryptographic source: the time keeps the names of one target's runs in order, the random part
// keeps the name (and the kept-aside names that carry it as their stamp) from being guessed.
// Without a random source the older form, "qvt-work-dir-" + seconds.
constexpr size_t kWorkFolderRandomDigits = 24;
wxString NewWorkFolderName(long long seconds);

// The length of the work folder's name that text begins with, in either form: the older
// "qvt-work-dir-<digits>" or "qvt-work-dir-<digits>-<24 lower-case hexadecimal digits>"; the
// longer form when both fit. 0 when text begins with neither. Every code that recognises a work
// folder's name or a stamp made of one (the kept-aside names, the local copies, the put-back of
// an earlier run) asks here.
size_t WorkFolderNameLength(const wxString& text);
bool IsWorkFolderName(const wxString& name);

// ---- the scripts' secret ----

// A new secret: 32 lower-case hexadecimal digits (128 bits) of the cryptographic source; "" when
// the source gives none (the network check then stops before it places any script).
std::string NewScriptSecret();

// The file in the work folder that tells the scripts the secret's digest.
extern const char* const kScriptSecretFileName;  // "qvt-secret.php"
// Its content: "<?php" and a return of the secret's SHA-256 digest (64 lower-case hexadecimal
// digits) as a PHP string.
std::string ScriptSecretFileText(const std::string& secret);

// The SHA-256 digest (FIPS 180-4) of bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::string& bytes);

// The start of a script's refusal: the request did not carry the run's secret.
extern const char* const kScriptRefusalMark;  // "QVT-REFUSED"
// Whether a reply is a script's refusal (HTTP 403 and a body that begins with the mark).
bool IsScriptRefusal(long http_status, const std::string& body);
// What the user and the log are told when a script refused the installer's own request.
wxString ScriptRefusalText();
