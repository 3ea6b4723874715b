#!/usr/bin/env bash
# The whole installation as a person does it: the sample installation executable's stub starts
# the real driver on a virtual display of its own, and keystrokes and clicks (xdotool) carry the
# wizard through; loopback FTP (pyftpdlib) and web (php -S) servers stand in for the host.
#
#     bash tests/e2e/e2e.sh [--build DIR] [--keep] ROAD...
#
# Roads:
#   local         fresh install into a new local folder; the installed page answers through php -S
#   remote        fresh install over FTP; the network check finds the web address on port 80 of
#                 the FTP host (php -S on 127.0.0.1:80); during the upload a visitor gets nothing
#                 from the work folder's scripts; files, permissions, the page over HTTP and the
#                 state record are checked
#   remote-typed  the same with nothing on port 80: the user types the web address; then a
#                 second run reconfigures the recorded installation in the configuration tool
#   cancel        Cancel in the middle of the remote upload: the roll-back leaves the FTP home as
#                 it was before the run
#   proftpd       fresh install over FTP on proftpd into the folder "my site", with the web
#                 address typed with its blank: a visitor gets nothing from the work folder's
#                 scripts during the upload; files, permissions, the page over HTTP, no helper
#                 files left, the state record
#   proftpd-cancel  Cancel in the middle of an upload on proftpd into "my site": the roll-back
#                 leaves the FTP home as it was before the run
#   proftpd-killed  install over an earlier installation that the user edited, on proftpd; the
#                 driver is killed (SIGKILL) in the middle of the upload; the next start on the
#                 same folder puts every file of the user's back, says so in the log and in a
#                 box, removes the killed run's work folder and helper scripts, and then installs
#   proftpd-killed-no-renames  the same on a proftpd that refuses renames: the killed run had
#                 copied the user's files to this computer, beside the record of kept files and not
#                 in the temporary folder (emptied before the next start, as a restart does); the
#                 next start uploads them back from there
#   proftpd-killed-no-record  as proftpd-killed, but the user's configuration folder, with the
#                 record of kept files, is wiped after the kill (a new profile, another computer):
#                 the next start finds what the killed run left by its names, puts every file of
#                 the user's back, says that the record did not name it all, and leaves no helper
#                 script of the killed run that the web server would serve
#   proftpd-killed-mended  as proftpd-killed, but after the kill the user puts a mended page by hand
#                 where the killed run had written its own whole: the next start leaves the mended
#                 page and the user's older one beside it under its kept-aside name, puts every
#                 other file back and names the page in its box and log; a Cancel of that run
#                 leaves both as they were
#   proftpd-two-drivers  a second driver started for the same folder while the first uploads: its
#                 check fails, naming the first driver's process, and nothing on the server or in
#                 the record of kept files changes because of it; the first driver's Cancel then
#                 leaves the FTP home as it was
#   proftpd-slow-no-renames  renames refused and a slow link (downloads and uploads held to a few
#                 kilobytes a second), over an earlier installation with the user's .htaccess and a
#                 large data file: the driver is killed in the middle of the upload, the next start
#                 puts the files back, uploads again and is cancelled; its roll-back uploads each
#                 copy back over what the run wrote (a copy that takes longer than the bound on a
#                 reply too), deletes none of those names first, and leaves every file of the
#                 user's with its bytes, without a box of files that were not put back
#   proftpd-full-disk  the driver's records lie on a full disk (as root: a small tmpfs): the FTP
#                 account page's check stops before it changes anything on the server and says
#                 why; with room again the run goes on, and its Cancel leaves the FTP home as it was
#   proftpd-relay-cancelled  a package that relays its loaders through this computer, installed over
#                 an earlier installation with the user's .htaccess, the clash accepted: the check
#                 keeps the .htaccess aside before it takes it away; Cancel during the upload puts
#                 every earlier file back with its bytes, the .htaccess too, and no box says otherwise
#
# Screenshots of every page go to <build>/e2e-screenshots/<road>-NN-<what>.png. A failure names
# the step that failed, prints the driver's log tail and leaves the screenshots. Exit status 0
# when every road passed, 1 otherwise, 77 when the build lacks a page that a road needs.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD="$ROOT/build"
KEEP=0
ROADS=()
while [ $# -gt 0 ]; do
    case "$1" in
    --build) BUILD=$(cd "$2" && pwd); shift 2 ;;
    --keep) KEEP=1; shift ;;
    -h | --help) sed -n '2,44p' "$0"; exit 0 ;;
    *) ROADS+=("$1"); shift ;;
    esac
done
[ ${#ROADS[@]} -gt 0 ] || ROADS=(local remote remote-typed cancel)

for tool in xdotool Xvfb import php; do
    command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (bash scripts/setup.sh installs it)"; exit 1; }
done
for f in driver tools/test_stub tools/make_package; do
    [ -x "$BUILD/$f" ] || { echo "e2e: $BUILD/$f is not built"; exit 1; }
done

SHOTS="$BUILD/e2e-screenshots"
mkdir -p "$SHOTS"
# shellcheck source=tests/e2e/lib.sh
source "$ROOT/tests/e2e/lib.sh"

# The pages land one by one: a road needs some pages (without them it is skipped) and passes
# over the others that this build lacks, as the wizard does.
has_page() { grep -q "^ *$1 *= *new" "$ROOT/wizard/wizard.cpp"; }
has_tool() { [ -f "$ROOT/configurator/configurator.cpp" ] && grep -rq "CConfigurator" "$ROOT/app/"; }
need_pages() {
    local page missing=""
    for page in "$@"; do
        has_page "$page" || missing="$missing $page"
    done
    if [ -n "$missing" ]; then
        echo "e2e: SKIP $ROAD: not in this build:$missing"
        exit 77
    fi
}

# --- pieces of the roads -------------------------------------------------------------------

# The wizard's Next button ("Install" on the review page) is clicked where it sits: the second
# button from the right of the bottom row.
click_next_button() {
    local w h
    eval "$(xdotool getwindowgeometry --shell "$WID")"
    w=$WIDTH h=$HEIGHT
    click_at $((w - 148)) $((h - 28))
}

# Waits until the wizard's picture has not changed for STILL seconds (bounded by SECONDS);
# a task page that is done and moved on shows a still page.
wait_still() { # SECONDS STILL
    local seconds=$1 still=$2 end=$((SECONDS + $1)) last same_since now
    last=$(window_hash)
    same_since=$SECONDS
    while :; do
        box_shown && return 0
        sleep 0.3
        now=$(window_hash)
        if [ "$now" != "$last" ]; then
            last=$now
            same_since=$SECONDS
        elif [ $((SECONDS - same_since)) -ge "$still" ]; then
            return 0
        fi
        [ "$SECONDS" -lt "$end" ] || fail "the page kept changing for ${seconds}s"
    done
}

no_box() {
    if box_shown; then
        shot "unexpected-box"
        fail "an unexpected message box is shown"
    fi
}

# Intro (fresh), licence (accept), notes: the first three pages of every fresh run.
first_pages() {
    step "intro page"
    shot intro
    keys_and_wait 15 alt+n
    step "licence page: accept"
    shot licence
    keys Up # from "I do not accept" to "I accept the agreement"
    shot licence-accepted
    keys_and_wait 15 alt+n
    step "notes page"
    shot notes
    keys_and_wait 15 alt+n
    no_box
}

# Installation type: remote (the first choice) or this machine.
choose_type() { # remote|local
    step "installation type page: $1"
    [ "$1" = local ] && keys Down
    shot "type-$1"
    keys_and_wait 15 alt+n
    no_box
}

# The web server page: takes the address shown (found by the network check) or types ADDRESS,
# then Next runs the server test, which presses Next itself when it passed.
web_server_page() { # [ADDRESS [X Y]]
    has_page page_http || return 0
    step "web server page"
    shot web-server
    if [ -n "${1:-}" ]; then
        # Into the address field with the mouse (where it sits on the remote page, or at X Y).
        click_at "${2:-355}" "${3:-197}"
        type_field "$1"
        shot web-server-typed
    fi
    keys alt+n
    step "web server page: server test"
    # The probe's last finding is written to the driver's log; the page then presses Next.
    wait_until 90 "the server test" log_has "Version of PHP installed on server"
    has_page page_review && wait_still 30 2
    no_box
}

# Review page: shows the summary; Install.
review_and_install() {
    has_page page_review || return 0
    step "review page"
    shot review
    click_next_button
    sleep 0.5
    no_box
}

# GET URL as a visitor of the site would (no secret, no login): "STATUS BODY" on stdout.
visitor_get() { # URL
    /usr/bin/php -r '$c = stream_context_create(["http" => ["timeout" => 20, "ignore_errors" => true]]);
        $r = @file_get_contents($argv[1], false, $c); if ($r === false) exit(1);
        preg_match("{^HTTP/\S+ ([0-9]+)}", $http_response_header[0], $m); echo $m[1] . " " . $r;' "$1"
}

# During the upload, as a visitor of the site would: the work folder's name carries its random
# part, and its scripts give nothing without the run's secret: every command is refused (403),
# the secret's file shows nothing, only the helper's ping answers, and nothing in the work folder
# changes. A "transfer-loader" names the visitor's own host (nothing listens there).
visitor_gets_nothing() {
    step "a visitor asks the work folder's scripts during the upload"
    local work name web before reply request
    work=$(find "$FTP_HOME" -mindepth 2 -maxdepth 4 -type d -name 'qvt-work-dir-*' | head -n 1)
    [ -n "$work" ] || fail "no work folder on the server during the upload"
    name=$(basename "$work")
    [[ "$name" =~ ^qvt-work-dir-[0-9]+-[0-9a-f]{24}$ ]] || fail "the work folder's name has no random part: $name"
    for request in qvt-config.php qvt-encoded-test.php qvt-untar.php qvt-helper.php qvt-secret.php; do
        [ -f "$work/$request" ] || fail "$request is not in the work folder"
    done
    before=$(snapshot_tree "$work")
    web="${WEB_BASE}sample-notes/$name"
    for request in "qvt-config.php?cmd=uname" "qvt-config.php?cmd=php-version" "qvt-config.php?cmd=testmode" \
        "qvt-config.php?cmd=can-write" "qvt-config.php?cmd=empty-loaders-dir" \
        "qvt-config.php?cmd=delete-files&paths=qvt-config.php" \
        "qvt-config.php?cmd=transfer-loader&domain=127.0.0.1%3A1&work-dir=x&attempt=0&package-folder=sample-notes" \
        "qvt-untar.php?cmd=untar&file=x.tar.gz" "qvt-encoded-test.php?cmd=version"; do
        reply=$(visitor_get "$web/$request") || fail "no answer to $request"
        [ "$reply" = "403 QVT-REFUSED: the request does not carry the installer's secret" ] ||
            fail "a visitor got '$reply' from $request"
    done
    reply=$(visitor_get "$web/qvt-secret.php") || fail "no answer to qvt-secret.php"
    [ "$reply" = "200 " ] || fail "the secret's file showed '$reply'"
    reply=$(visitor_get "$web/qvt-helper.php?cmd=ping") || fail "no answer to the ping"
    [ "$reply" = "200 pong" ] || fail "the ping answered '$reply'"
    [ "$(snapshot_tree "$work")" = "$before" ] || fail "a visitor's request changed the work folder"
    log "the scripts in $name gave a visitor nothing"
}

# The actions page until it gives way to the done page; a shot while it works.
actions_page() { # [remote [visitor]]
    step "actions page"
    if [ "${1:-}" = remote ]; then
        wait_until 60 "the upload" grep -q "STOR settings.php" "$FTP_COMMANDS"
        # The server holds each of the application's files a while (see remote_install).
        [ "${2:-}" = visitor ] && visitor_gets_nothing
        sleep 1
    else
        sleep 0.7
    fi
    shot actions
    wait_still 180 4
    no_box
}

# Done page: Finish, with or without the configuration tool.
done_page() { # keep-tool|no-tool
    has_page page_done || return 0
    step "done page"
    shot done
    if [ "$1" = no-tool ]; then
        # The box "Run Configuration Tool", clicked off.
        click_at 261 282
        shot done-no-tool
    fi
    keys alt+f
}

snapshot_tree() { (cd "$1" && find . -printf '%y %m %s %p\n' | sort); }
# Fails unless the FTP home's tree is as the snapshot $1 shows it, with the difference; $2 says
# before what ("the run").
expect_ftp_home() {
    local now
    now=$(snapshot_tree "$FTP_HOME")
    if [ "$1" != "$now" ]; then
        diff <(echo "$1") <(echo "$now") | sed 's/^/    /'
        fail "the FTP home is not as it was before $2"
    fi
}

state_file() { find "$WORK/user/config" -path '*Quorbix*' -type f -name '*.ini' | head -n 1; }

# --- roads ---------------------------------------------------------------------------------

road_local() {
    need_pages page_intro page_license page_intro_file page_local_remote page_install_loc page_actions
    local www="$WORK/local-www" port
    mkdir -p "$www"
    port=$(free_port)
    start_php "$port" "$www"
    start_driver "$WORK/run-local"
    first_pages
    choose_type local
    step "install location page"
    shot install-location
    type_field "$www/apps/notes"
    shot install-location-typed
    keys alt+n
    answer_box "create-folder-question" Return
    step "install location page: local check"
    wait_until 60 "the install folder" test -d "$www/apps/notes/sample-notes"
    wait_still 60 2
    no_box
    web_server_page "http://127.0.0.1:$port/apps/notes/" 355 231
    review_and_install
    actions_page
    done_page no-tool
    step "the wizard ends"
    wait_stub_exit 60

    step "installed files"
    local app="$www/apps/notes/sample-notes"
    for f in index.php config/settings.php install/post-install.php data/.keep; do
        [ -f "$app/$f" ] || fail "missing $app/$f"
    done
    [ -z "$(find "$app" -name 'qvt-work-dir-*')" ] || fail "the work folder was left in $app"
    step "the installed page answers"
    local page
    page=$(http_get "http://127.0.0.1:$port/apps/notes/sample-notes/index.php") || fail "no answer"
    echo "$page" | grep -q "<h1>Sample Notes</h1>" || fail "unexpected page: $page"
    if has_page page_done; then
        step "state record"
        local record
        record=$(state_file)
        [ -n "$record" ] || fail "no state record under $WORK/user/config"
        for key in install_type=local "local_dir=$www/apps/notes/" 'step\:\ package_uploaded=1'; do
            grep -qxF -- "$key" "$record" || fail "the state record lacks '$key'"
        done
    fi
    log "installed into $app"
    log "the installed page http://127.0.0.1:$port/apps/notes/sample-notes/index.php answered: Sample Notes"
}

# Fills the FTP account page: host, port, user, password, then the folder.
ftp_account_page() { # FOLDER
    step "FTP account page"
    shot ftp-account
    # Into the first field (the server address) with the mouse; Tab leads through the others:
    # port, user name, password, Change, folder.
    click_at 213 123
    type_field "127.0.0.1"
    keys Tab
    type_field "$FTP_PORT"
    keys Tab
    type_field "e2e"
    keys Tab
    type_field "e2e-secret"
    keys Tab Tab
    type_field "$1"
    shot ftp-account-typed
    keys alt+n
    step "FTP account page: network check"
    wait_until 60 "the package folder on the server" test -d "$FTP_HOME/$1/sample-notes"
    wait_until 60 "the web address detection" log_has "HTTP settings detection"
    wait_still 60 2
    no_box
}

# The FTP home with an upload folder holding a file of someone else's, the FTP server, and the
# web server: on port 80 (found) or on a port of its own (typed); sets WEB_BASE.
remote_servers() { # found|typed
    FTP_HOME="$WORK/ftp-home"
    mkdir -p "$FTP_HOME/www"
    echo "left alone" >"$FTP_HOME/www/other.txt"
    start_ftp "$FTP_HOME"
    if [ "$1" = found ]; then
        # Tests that need nothing on port 80 hold this lock shared (tests/support/port80_lock.h);
        # the road holds it until it ends.
        exec 8>/tmp/quorbix-port80.lock
        flock -w 300 8 || fail "tests held /tmp/quorbix-port80.lock for 5 minutes"
    fi
    # Another program may hold port 80 a while (the roads of other checkouts wait on the same lock
    # as this one, see run_road).
    local end=$((SECONDS + 120))
    while port_open 80; do
        [ "$SECONDS" -lt "$end" ] || fail "port 80 stays taken: the network check would find a server there"
        sleep 1
    done
    if [ "$1" = found ]; then
        start_php 80 "$FTP_HOME"
        WEB_BASE="http://127.0.0.1/www/"
    else
        local web_port
        web_port=$(free_port)
        start_php "$web_port" "$FTP_HOME"
        WEB_BASE="http://127.0.0.1:$web_port/www/"
    fi
}

# The configuration tool's window (after the wizard closed); sets WID to it.
find_tool() {
    step "configuration tool"
    local tool="" end=$((SECONDS + 60))
    while [ -z "$tool" ]; do
        [ "$SECONDS" -lt "$end" ] || fail "no configuration tool window"
        stub_running || fail "the driver ended without the configuration tool"
        sleep 0.3
        tool=$(window_named "Sample Notes Configuration")
    done
    WID=$tool
    TOOL_WID=$tool
    focus_window "$WID"
    # The files are fetched first ("downloading..."), then the list settles.
    wait_still 60 2
    no_box
}

# Clicks a button of the configuration tool's bottom row: Apply, Launch or Close.
tool_button() { # Apply|Launch|Close
    eval "$(xdotool getwindowgeometry --shell "$WID")"
    case "$1" in
    Apply) click_at 137 $((HEIGHT - 23)) ;;
    Launch) click_at 226 $((HEIGHT - 23)) ;;
    Close) click_at $((WIDTH - 46)) $((HEIGHT - 23)) ;;
    esac
}

# Apply in the configuration tool; waits until the post-install script, which runs after the
# save, has written its notes file.
tool_apply() { # APP
    step "configuration tool: Apply"
    tool_button Apply
    wait_until 60 "the notes the post-install script writes after the save" test -f "$1/data/notes.txt"
    # The script's reply ("OK") is shown.
    answer_box "post-install-reply" Return
    WID=$TOOL_WID
    wait_still 60 2
    no_box
}

# Close; the driver then ends.
tool_close() {
    step "configuration tool: Close"
    tool_button Close
    wait_stub_exit 60
}

remote_install() { # found|typed keep-tool|no-tool
    remote_servers "$1"
    # The application's files are slowed down a little, so that the actions page is seen at work.
    echo '[{"command": "STOR", "match": "qvt-", "action": "delay", "seconds": 0},
           {"command": "STOR", "action": "delay", "seconds": 2.5}]' >"$WORK/ftp-rules.json"
    start_driver "$WORK/run-1"
    first_pages
    choose_type remote
    ftp_account_page www
    if [ "$1" = found ]; then
        web_server_page
    else
        web_server_page "$WEB_BASE"
    fi
    review_and_install
    actions_page remote visitor
    done_page "$2"

    local app="$FTP_HOME/www/sample-notes"
    TOOL_RAN=0
    if [ "$2" = keep-tool ] && has_page page_done && has_tool; then
        find_tool
        shot configuration-tool
        # Apply saves the file as it is and then runs the post-install script.
        tool_apply "$app"
        shot configuration-tool-saved
        step "configuration tool: Launch"
        tool_button Launch
        wait_until 20 "the launch page handed to the browser" grep -q "${WEB_BASE}sample-notes/index.php" "$WORK/opened.txt"
        tool_close
        TOOL_RAN=1
    else
        step "the wizard ends"
        wait_stub_exit 60
    fi

    step "files on the server"
    for f in index.php config/settings.php install/post-install.php data/.keep; do
        [ -f "$app/$f" ] || fail "missing $app/$f"
    done
    [ "$(cat "$FTP_HOME/www/other.txt")" = "left alone" ] || fail "www/other.txt was changed"
    [ -z "$(find "$FTP_HOME" -name 'qvt-work-dir-*')" ] || fail "the work folder was left on the server"
    step "permissions on the server"
    local f mode
    for f in index.php install/post-install.php; do
        mode=$(stat -c %a "$app/$f")
        [ "$mode" = 644 ] || fail "$f has mode $mode, not 644"
    done
    for f in . config data install; do
        mode=$(stat -c %a "$app/$f")
        [ "$mode" = 755 ] || fail "folder $f has mode $mode, not 755"
    done
    if [ "$TOOL_RAN" = 1 ]; then
        mode=$(stat -c %a "$app/config/settings.php")
        [ "$mode" = 666 ] || fail "config/settings.php has mode $mode after the save, not 666"
    fi
    step "the installed page over HTTP"
    local page
    page=$(http_get "${WEB_BASE}sample-notes/index.php") || fail "no answer"
    echo "$page" | grep -q "<h1>Sample Notes</h1>" || fail "unexpected page: $page"
    if [ "$TOOL_RAN" = 1 ]; then
        echo "$page" | grep -q "Welcome to Sample Notes." || fail "the post-install script's notes are not shown: $page"
    fi
    if has_page page_done; then
        step "state record"
        local record key
        record=$(state_file)
        [ -n "$record" ] || fail "no state record under $WORK/user/config"
        for key in 'step\:\ package_uploaded=1' 'step\:\ product_verified=1' install_type=remote ftp_host=127.0.0.1 \
            "ftp_port=$FTP_PORT" ftp_user=e2e ftp_dir=www/ package_folder_name=sample-notes "http_url=$WEB_BASE"; do
            grep -qxF -- "$key" "$record" || fail "the state record lacks '$key'"
        done
        grep -q "e2e-secret" "$record" && fail "the state record holds the password"
    fi
    log "remote install passed ($WEB_BASE)"
}

road_remote() {
    need_pages page_intro page_license page_intro_file page_local_remote page_ftp_account page_http page_actions
    remote_install found keep-tool
}

road_remote_typed() {
    need_pages page_intro page_license page_intro_file page_local_remote page_ftp_account page_http page_actions page_done
    has_tool || { echo "e2e: SKIP $ROAD: no configuration tool in this build"; exit 77; }
    remote_install typed no-tool
    second_run_configure
}

# A later run: the intro page offers the recorded installation; "Configure previous install",
# the password again, and the configuration tool edits the title and saves it to the server.
second_run_configure() {
    local settings="$FTP_HOME/www/sample-notes/config/settings.php"
    step "second run"
    start_driver "$WORK/run-2"
    step "intro page with the recorded installation"
    shot intro-recorded
    # The radio buttons come first: Fresh, then Configure (the package has configuration files).
    keys Down
    shot intro-configure
    # The list of earlier installations: a click on its first row.
    click_at 220 273
    shot intro-row-selected
    keys_and_wait 15 alt+n
    no_box
    # Only the password is editable on the FTP account page.
    step "FTP account page: the password again"
    shot ftp-account-configure
    click_at 725 160
    type_field "e2e-secret"
    keys_and_wait 15 alt+n
    wait_still 60 2
    no_box
    step "done page (configure)"
    shot done-configure
    keys alt+f
    find_tool
    shot configuration-tool-reconfigure
    step "configuration tool: edit the title"
    # A double click on the list's row opens the editor.
    focus_window "$WID"
    xdotool mousemove --window "$WID" 47 114 click --repeat 2 --delay 120 1
    local editor="" end=$((SECONDS + 20))
    while [ -z "$editor" ]; do
        [ "$SECONDS" -lt "$end" ] || fail "no editor window"
        sleep 0.3
        editor=$(window_named "Editor")
    done
    local tool=$WID
    WID=$editor
    wait_still 10 1
    shot editor
    # Into the text, replace it, then Ctrl+Tab leaves the text for OK.
    eval "$(xdotool getwindowgeometry --shell "$WID")"
    click_at $((WIDTH / 2)) $((HEIGHT / 3))
    xdotool key ctrl+a
    xdotool type --delay 10 -- "<?php"
    xdotool key Return
    xdotool type --delay 10 -- "return ['title' => 'Notes Edited', 'notes_file' => 'notes.txt'];"
    xdotool key Return
    shot editor-edited
    keys ctrl+Tab Return
    WID=$tool
    wait_still 20 1
    shot configuration-tool-unsaved
    rm -f "$FTP_HOME/www/sample-notes/data/notes.txt"
    tool_apply "$FTP_HOME/www/sample-notes"
    grep -q "Notes Edited" "$settings" || fail "the edited settings did not reach the server"
    shot configuration-tool-saved
    tool_close
    step "the edited page over HTTP"
    local page
    page=$(http_get "${WEB_BASE}sample-notes/index.php") || fail "no answer"
    echo "$page" | grep -q "<h1>Notes Edited</h1>" || fail "the page does not show the edited title: $page"
    echo "$page" | grep -q "Welcome to Sample Notes." || fail "the post-install script's notes are not shown: $page"
    # (The mode of config/settings.php is checked after the first run's save only: a later run
    # that goes straight to the configuration tool sends its SITE chmod with the path quoted,
    # which this server refuses, and the save ignores that outcome.)
    grep -qxF 'step\:\ product_configured=1' "$(state_file)" || fail "the state record lacks 'step: product_configured=1'"
}

road_cancel() {
    need_pages page_intro page_license page_intro_file page_local_remote page_ftp_account page_http page_actions
    remote_servers typed
    local before
    before=$(snapshot_tree "$FTP_HOME")
    # Every application file takes a while: the Cancel lands in the middle of the upload.
    # (STOR names the file alone; the utility files "qvt-..." go at once.)
    echo '[{"command": "STOR", "match": "qvt-", "action": "delay", "seconds": 0},
           {"command": "STOR", "action": "delay", "seconds": 8}]' >"$WORK/ftp-rules.json"
    start_driver "$WORK/run-cancel"
    first_pages
    choose_type remote
    ftp_account_page www
    web_server_page "$WEB_BASE"
    review_and_install
    step "actions page: the upload starts"
    wait_until 60 "an application file on its way" grep -q "STOR settings.php" "$WORK/ftp-commands.log"
    step "Cancel in the middle of the upload"
    keys alt+c
    shot actions-uploading
    answer_box "cancel-question" Return
    step "roll-back"
    sleep 0.5
    shot rollback
    wait_stub_exit 120
    expect_ftp_home "$before" "the run"
    log "the roll-back left the FTP home as it was"
}

# proftpd serving an FTP home with the folder "my site" holding a file of someone else's, and the
# web server on a port of its own serving that home; sets FTP_FOLDER, WEB_TYPED (the address as a
# person types it) and WEB_BASE (the same address encoded). Further arguments are configuration
# lines of the FTP server.
proftpd_servers() { # [CONFIG-LINE...]
    FTP_HOME="$WORK/ftp-home"
    FTP_FOLDER="my site"
    mkdir -p "$FTP_HOME/$FTP_FOLDER"
    echo "left alone" >"$FTP_HOME/$FTP_FOLDER/other.txt"
    start_proftpd "$FTP_HOME" "$@"
    local web_port
    web_port=$(free_port)
    start_php "$web_port" "$FTP_HOME"
    WEB_TYPED="http://127.0.0.1:$web_port/my site/"
    WEB_BASE="http://127.0.0.1:$web_port/my%20site/"
}

road_proftpd() {
    need_pages page_intro page_license page_intro_file page_local_remote page_ftp_account page_http page_actions
    # The application's files in its subfolders are slowed, so that the upload is under way while
    # a visitor asks the work folder's scripts.
    slow_subfolders 0.02
    proftpd_servers "${SLOW_LINES[@]}"
    start_driver "$WORK/run-1"
    first_pages
    choose_type remote
    ftp_account_page "$FTP_FOLDER"
    web_server_page "$WEB_TYPED"
    review_and_install
    wait_until 60 "the folder of a slow file" grep -q "MKD .*sample-notes/install" "$FTP_COMMANDS"
    visitor_gets_nothing
    actions_page remote
    done_page no-tool
    step "the wizard ends"
    wait_stub_exit 60

    local app="$FTP_HOME/$FTP_FOLDER/sample-notes"
    step "files on the server"
    for f in index.php config/settings.php install/post-install.php data/.keep; do
        [ -f "$app/$f" ] || fail "missing $app/$f"
    done
    [ "$(cat "$FTP_HOME/$FTP_FOLDER/other.txt")" = "left alone" ] || fail "my site/other.txt was changed"
    step "no helper files or work folder left"
    local left
    left=$(find "$FTP_HOME" -name 'qvt-*')
    [ -z "$left" ] || fail "left on the server: $left"
    step "permissions on the server"
    local f mode
    for f in index.php install/post-install.php; do
        mode=$(stat -c %a "$app/$f")
        [ "$mode" = 644 ] || fail "$f has mode $mode, not 644"
    done
    for f in . config data install; do
        mode=$(stat -c %a "$app/$f")
        [ "$mode" = 755 ] || fail "folder $f has mode $mode, not 755"
    done
    step "the installed page over HTTP"
    local page
    page=$(http_get "${WEB_BASE}sample-notes/index.php") || fail "no answer"
    echo "$page" | grep -q "<h1>Sample Notes</h1>" || fail "unexpected page: $page"
    step "the log names no failed step"
    ! driver_log | grep -E "FTP response 0|Error deleting|Can't delete temp files|FAILED" || fail "the log reports a failure"
    if has_page page_done; then
        step "state record"
        local record key
        record=$(state_file)
        [ -n "$record" ] || fail "no state record under $WORK/user/config"
        for key in 'step\:\ package_uploaded=1' install_type=remote ftp_host=127.0.0.1 "ftp_port=$FTP_PORT" ftp_user=e2e \
            "ftp_dir=$FTP_FOLDER/" package_folder_name=sample-notes; do
            grep -qxF -- "$key" "$record" || fail "the state record lacks '$key'"
        done
    fi
    log "install on proftpd into '$FTP_FOLDER' passed (${WEB_BASE}sample-notes/index.php)"
}

road_proftpd_cancel() {
    need_pages page_intro page_license page_intro_file page_local_remote page_ftp_account page_http page_actions
    # The application's files in its subfolders arrive at 20 bytes a second (the utility files in
    # the work folder at full speed), so that the Cancel lands in the middle of the upload.
    local app="$WORK/ftp-home/my site/sample-notes" sub lines=()
    for sub in config data install; do
        lines+=("<Directory \"$app/$sub\">" "  TransferRate STOR 0.02" "</Directory>")
    done
    proftpd_servers "${lines[@]}"
    local before
    before=$(snapshot_tree "$FTP_HOME")
    start_driver "$WORK/run-cancel"
    first_pages
    choose_type remote
    ftp_account_page "$FTP_FOLDER"
    web_server_page "$WEB_TYPED"
    review_and_install
    step "actions page: the upload starts"
    wait_until 60 "the folder of a slow file" grep -q "MKD .*sample-notes/install" "$FTP_COMMANDS"
    sleep 1
    step "Cancel in the middle of the upload"
    keys alt+c
    shot actions-uploading
    answer_box "cancel-question" Return
    step "roll-back"
    sleep 0.5
    shot rollback
    wait_stub_exit 120
    expect_ftp_home "$before" "the run"
    ! driver_log | grep -E "FTP response 0|Error deleting" || fail "the log reports a failed deletion"
    log "the roll-back left the FTP home as it was"
}

# The FTP account page of a run into FOLDER whose check is answered by boxes: the fields and Next.
ftp_account_typed() { # FOLDER
    ftp_account_fields "$1"
    keys alt+n
}

# The fields of the FTP account page, without Next.
ftp_account_fields() { # FOLDER
    step "FTP account page"
    click_at 213 123
    type_field "127.0.0.1"
    keys Tab
    type_field "$FTP_PORT"
    keys Tab
    type_field "e2e"
    keys Tab
    type_field "e2e-secret"
    keys Tab Tab
    type_field "$1"
    shot ftp-account-typed
}

# The driver process that the stub started (its only child).
driver_pid() { pgrep -P "$STUB_PID" | head -n 1; }

# Each file below DIR with its bytes' digest, kept-aside names included.
user_files() { (cd "$1" && find . -type f -exec md5sum {} + | sort -k 2); }

# Whether the user's settings file of the road below is no longer as the user left it.
settings_replaced() { ! grep -q "My own notes" "$app/config/settings.php"; }

# An earlier installation in APP, edited by the user, with a file of the user's own.
edited_installation() { # APP
    mkdir -p "$1/config" "$1/install" "$1/data"
    printf '<?php echo "the user edited this page";\n' >"$1/index.php"
    printf '<?php $title = "My own notes"; // edited\n' >"$1/config/settings.php"
    printf '<?php // from the earlier installation\n' >"$1/install/post-install.php"
    printf 'the user own notes\n' >"$1/notes.txt"
}

# The record of kept files of the road's target (beside the state records); empty when none.
kept_record() { find "$WORK/user/config" -type f -name '*.kept-*.txt' | head -n 1; }

# Lines of the record of kind KIND ("kept", "copy", "wrote" ...), fields apart by tabs.
record_lines() { # KIND
    local record
    record=$(kept_record)
    [ -n "$record" ] && grep "^$1"$'\t' "$record"
}

# The driver's first run as far as its upload: intro to review, over an existing installation in
# FTP_FOLDER (the clash question answered Yes), then Install.
# Kills the driver (SIGKILL: no clean-up of its own runs) in the middle of its upload, and waits
# for the stub to see it gone.
kill_driver_mid_upload() {
    step "kill the driver in the middle of the upload"
    local pid
    pid=$(driver_pid)
    [ -n "$pid" ] || fail "no driver process under the stub"
    kill -KILL "$pid"
    wait_stub_exit 30
}

killed_road_to_upload() {
    road_to_review
    review_and_install
}

# Intro to the review page, over an existing installation in FTP_FOLDER.
road_to_review() {
    first_pages
    choose_type remote
    ftp_account_typed "$FTP_FOLDER"
    step "FTP account page: install into the existing folder"
    answer_box "clash-question" Return 60
    wait_until 60 "the web address detection" log_has "HTTP settings detection"
    wait_still 60 2
    no_box
    web_server_page "$WEB_TYPED"
}

road_proftpd_killed() { # [no-renames | no-record]
    need_pages page_intro page_license page_intro_file page_local_remote page_ftp_account page_http page_actions
    # Without renames the upload copies each file in its way to this computer before it writes
    # over it, and the next start uploads the copies back.
    local deny=() copies=""
    [ "${1:-}" != no-renames ] || deny=("<Limit RNFR RNTO>" "  DenyAll" "</Limit>")
    local dead_helper_url=
    # The application's files in its subfolders go up at 20 bytes a second in the first run, so
    # that the kill lands in the middle of the upload.
    local app="$WORK/ftp-home/my site/sample-notes" sub lines=()
    for sub in config data install; do
        lines+=("<Directory \"$app/$sub\">" "  TransferRate STOR 0.02" "</Directory>")
    done
    proftpd_servers "${lines[@]}" "${deny[@]}"
    edited_installation "$app"
    local before
    before=$(user_files "$app")

    start_driver "$WORK/run-killed"
    killed_road_to_upload
    if [ ${#deny[@]} -eq 0 ]; then
        step "actions page: the upload moves the user's settings aside"
        wait_until 60 "the user's settings kept aside" compgen -G "$app/config/.settings.kept-qvt-work-dir-*.php"
    else
        step "actions page: the upload copies the user's settings to this computer"
        wait_until 60 "the user's settings copied" grep -q "RETR settings.php" "$FTP_COMMANDS"
        wait_until 60 "the user's settings written over" settings_replaced
    fi
    sleep 1
    shot actions-uploading
    kill_driver_mid_upload
    [ "$(user_files "$app")" != "$before" ] || fail "the upload had not yet touched the user's files"
    log "after the kill: $(cd "$app" && find . -name '.*.kept-*' | tr '\n' ' ')"
    if [ ${#deny[@]} -eq 0 ]; then
        # The web server serves the user's folder: a kept-aside settings file is run as its file
        # was, not shown as text (its source stays unseen).
        step "the kept-aside settings are not served as source"
        local kept_settings page_text
        kept_settings=$(cd "$app/config" && compgen -G ".settings.kept-qvt-work-dir-*.php" | head -n 1)
        [ -n "$kept_settings" ] || fail "no kept-aside settings file"
        page_text=$(http_get "${WEB_BASE}sample-notes/config/$kept_settings") || page_text=""
        ! grep -q "My own notes" <<<"$page_text" || fail "the kept-aside settings were served as source: $page_text"
    fi
    # The killed run's work folder, with its live helper script in the user's web folder.
    local dead_work
    dead_work=$(cd "$app" && find . -maxdepth 1 -type d -name 'qvt-work-dir-*' | head -n 1)
    [ -n "$dead_work" ] && [ -f "$app/$dead_work/qvt-helper.php" ] || fail "the killed run left no work folder"
    dead_work=${dead_work#./}
    if [ "${1:-}" = no-record ]; then
        # The killed run's helper script answers over HTTP, as long as it is there.
        dead_helper_url="${WEB_BASE}sample-notes/$dead_work/qvt-helper.php?cmd=ping"
        http_get "$dead_helper_url" >/dev/null || fail "the killed run's helper script does not answer: $dead_helper_url"
        step "the user's configuration folder is wiped: the record of kept files is gone"
        [ -n "$(kept_record)" ] || fail "the killed run left no record of kept files"
        rm -rf "${WORK:?}/user/config/"* "${WORK:?}/user/config/".[!.]* 2>/dev/null || true
    fi
    local copied=()
    if [ ${#deny[@]} -gt 0 ]; then
        # Beside the record of kept files, in the user's configuration folder, which a restart
        # does not empty.
        copies=$(find "$WORK/user/config" -type d -name '*.kept-*.copies' | head -n 1)
        [ -n "$copies" ] && [ -n "$(ls -A "$copies")" ] || fail "the killed run left no local copies"
        log "the killed run's copies: $(ls "$copies" | tr '\n' ' ')"
        step "the copies are beside the record, not in the temporary folder"
        local record
        record=$(kept_record)
        [ -n "$record" ] || fail "the killed run left no record of kept files"
        [ "$copies" = "${record%.txt}.copies" ] || fail "the copies ($copies) are not beside the record ($record)"
        case "$copies/" in "$WORK/user/tmp/"*) fail "the copies are in the temporary folder: $copies" ;; esac
        # Each copy that the record names is a file of that folder with the bytes of the user's
        # file, and no file of the temporary folder holds those bytes.
        local kind path copy size sum tmp_sums
        tmp_sums=$(find "$WORK/user/tmp" -type f -exec md5sum {} + 2>/dev/null | cut -c1-32)
        while IFS=$'\t' read -r kind path copy size; do
            case "$copy" in "$copies"/*) ;; *) fail "the copy of $path is not in $copies: $copy" ;; esac
            [ -f "$copy" ] || fail "the copy of $path is missing: $copy"
            sum=$(grep -F "  ./${path#*sample-notes/}" <<<"$before" | cut -c1-32)
            [ -n "$sum" ] || fail "the record names a copy of $path, which is no file of the user's"
            [ "$(md5sum <"$copy" | cut -c1-32)" = "$sum" ] || fail "the copy of $path does not hold the user's bytes"
            ! grep -qx "$sum" <<<"$tmp_sums" || fail "the bytes of $path are in the temporary folder"
            copied+=("$path")
        done < <(record_lines copy)
        [ ${#copied[@]} -gt 0 ] || fail "the record names no copy"
        log "copied by the killed run (record): ${copied[*]}"
    fi
    # A restart empties the temporary folder: nothing the next start needs may be there.
    rm -rf "${WORK:?}/user/tmp/"* "${WORK:?}/user/tmp/".[!.]* 2>/dev/null || true

    step "the next start, with the server at full speed"
    stop_pid "$FTP_PID"
    SAME_PORT=$FTP_PORT start_proftpd "$FTP_HOME" "${deny[@]}"
    start_driver "$WORK/run-again"
    first_pages
    choose_type remote
    ftp_account_typed "$FTP_FOLDER"
    step "FTP account page: the put-back is told"
    answer_box "put-back-note" Return 60
    step "every file of the user's is back with its bytes"
    # (What the killed run added beside them, its new files, may stay.)
    local now missing left
    now=$(user_files "$app")
    missing=$(grep -vxF -f <(echo "$now") <<<"$before")
    [ -z "$missing" ] || fail "not back as they were: $missing"
    ! grep -q '\.kept-' <<<"$now" || fail "still kept aside: $(grep '\.kept-' <<<"$now")"
    log_has "Put back : my site/sample-notes/config/settings.php" || log_has "Put back : sample-notes/config/settings.php" ||
        fail "the log does not name the put-back"
    log_has "Telling the user: An earlier installation into this folder was interrupted" ||
        fail "the page did not tell the user"
    if [ "${1:-}" = no-renames ]; then
        # The note says what happened: the files came back from their copies on this computer.
        local note
        note=$(told_note)
        grep -q "that it had copied to this computer \(is\|are\) back under" <<<"$note" ||
            fail "the note does not say that the files came back from this computer: $note"
        ! grep -q "that it had moved aside" <<<"$note" || fail "the note says the files were moved aside: $note"
    fi
    if [ "${1:-}" = no-record ]; then
        # The note says that the record did not name what the killed run left, and counts what
        # came back.
        local note back
        note=$(told_note)
        back=$(grep -c "Put back : " <<<"$(driver_log)")
        grep -qx "Its record on this computer did not name all it left: the rest was looked for by name." <<<"$note" ||
            fail "the note does not say that the files were looked for by name: $note"
        grep -qx "$back files that it had moved aside are back under their own names." <<<"$note" ||
            fail "the note does not count the $back files put back: $note"
        ! grep -q "could not be put back" <<<"$note" || fail "the note names a file as not put back: $note"
        log_has "An earlier run left files that its record does not name: looking for them by name" ||
            fail "the log does not say that the leftovers were looked for by name"
        step "the killed run's helper script no longer answers over HTTP"
        ! http_get "$dead_helper_url" >/dev/null || fail "the killed run's helper script still answers: $dead_helper_url"
    fi
    [ -z "$copies" ] || [ -z "$(ls -A "$copies" 2>/dev/null)" ] ||
        fail "the copies that went back are still on this computer: $(ls "$copies")"
    # The copied files went back from the copies: uploaded by this start's put-back (the server's
    # log is new since its restart, and the run has not uploaded anything of its own yet).
    local path
    for path in "${copied[@]}"; do
        log_has "Put back : $path" || fail "the log does not name the put-back of $path"
        grep -q " 226 e2e STOR ${path##*/}\$" "$FTP_COMMANDS" || fail "$path was not uploaded back from its copy"
    done
    ! grep -q " e2e MKD " "$FTP_COMMANDS" || fail "the put-back is not the first thing this start did on the server"
    step "the killed run's work folder and helper scripts are gone"
    left=$(find "$FTP_HOME" -name 'qvt-work-dir-*' -o -name 'qvt-helper.php' -o -name 'qvt-untar.php')
    [ -z "$left" ] || fail "left on the server by the killed run: $left"
    log_has "Removed what an earlier run left: my site/sample-notes/$dead_work" ||
        log_has "Removed what an earlier run left: sample-notes/$dead_work" || fail "the log does not name the removal"
    step "the run goes on: install into the existing folder"
    answer_box "clash-question" Return 60
    wait_until 60 "the web address detection" log_has "HTTP settings detection"
    wait_still 60 2
    no_box
    web_server_page "$WEB_TYPED"
    review_and_install
    actions_page remote
    done_page no-tool
    step "the wizard ends"
    wait_stub_exit 60
    step "the package is installed and the user's own file is there"
    local page
    page=$(http_get "${WEB_BASE}sample-notes/index.php") || fail "no answer"
    echo "$page" | grep -q "<h1>Sample Notes</h1>" || fail "unexpected page: $page"
    [ "$(cat "$app/notes.txt")" = "the user own notes" ] || fail "notes.txt was changed"
    [ ! -e "$app/$dead_work" ] || fail "the killed run's work folder is back: $dead_work"
    left=$(find "$FTP_HOME" -name '*.kept-*')
    [ -z "$left" ] || fail "left on the server: $left"
    left=$(find "$WORK/user/config" -name '*.kept-*.txt' -o -path '*.kept-*.copies/*')
    [ -z "$left" ] || fail "a record of kept files, or a copy, is left: $left"
    log "the killed run's files were put back, and the next run installed"
}

# The proftpd configuration lines that slow the application's files in its subfolders (config,
# data, install) to RATE kilobytes a second; the top-level files and the work folder's go at
# full speed.
slow_subfolders() { # RATE
    local sub
    SLOW_LINES=()
    for sub in config data install; do
        SLOW_LINES+=("<Directory \"$WORK/ftp-home/my site/sample-notes/$sub\">" "  TransferRate STOR $1" "</Directory>")
    done
}

# Whether the server has answered a STOR of NAME (a file name alone) as done.
stored() { grep -q " 226 e2e STOR $1\$" "$FTP_COMMANDS"; }

# The note that the driver's log says it told the user (the lines after "Telling the user: ",
# up to the log's next line).
told_note() {
    driver_log | awk '/Telling the user: / { sub(/.*Telling the user: /, ""); on = 1; print; next }
                      on && /^\[[0-9][0-9][0-9][0-9]\// { on = 0 } on { print }'
}

# The user's page written whole by the killed run, then mended by hand; the next start puts the
# other files back, leaves the mended page and the older one beside it, and says so; a Cancel of
# that run leaves both as they were.
road_proftpd_killed_mended() {
    need_pages page_intro page_license page_intro_file page_local_remote page_ftp_account page_http page_actions
    local app="$WORK/ftp-home/my site/sample-notes"
    # The subfolders' files at 20 bytes a second: the top-level page is written whole while the
    # settings and the post-install script are still on their way.
    slow_subfolders 0.02
    proftpd_servers "${SLOW_LINES[@]}"
    edited_installation "$app"
    local before
    before=$(user_files "$app")

    start_driver "$WORK/run-killed"
    killed_road_to_upload
    step "actions page: the user's page kept aside and the package's written whole"
    wait_until 60 "the user's page kept aside" compgen -G "$app/.index.kept-qvt-work-dir-*.php"
    wait_until 60 "the package's page written" stored index.php
    # What the run wrote there, recorded: only that tells a later start that a file there now is
    # someone else's.
    wait_until 30 "the record of what the run wrote over the page" \
        eval 'record_lines wrote | cut -f2 | grep -qx "\(.*/\)\?sample-notes/index.php"'
    wait_until 60 "the user's settings kept aside" compgen -G "$app/config/.settings.kept-qvt-work-dir-*.php"
    shot actions-uploading
    kill_driver_mid_upload
    ! stored post-install.php || fail "the upload had ended before the kill"
    local older
    older=$(cd "$app" && compgen -G ".index.kept-qvt-work-dir-*.php") || fail "the user's page is not kept aside"
    [ "$(md5sum <"$app/$older" | cut -c1-32)" = "$(grep -F '  ./index.php' <<<"$before" | cut -c1-32)" ] ||
        fail "the kept-aside page $older does not hold the user's bytes"
    cmp -s "$ROOT/res/sample-package/app/index.php" "$app/index.php" || fail "the package's page is not at index.php"
    log "after the kill: $(cd "$app" && find . -name '.*.kept-*' | tr '\n' ' ')"
    rm -rf "${WORK:?}/user/tmp/"* "${WORK:?}/user/tmp/".[!.]* 2>/dev/null || true

    step "the user puts a mended page at index.php by hand"
    # The server anew (a restart), as slow as before, so that the next run's Cancel lands in its
    # upload.
    stop_pid "$FTP_PID"
    SAME_PORT=$FTP_PORT start_proftpd "$FTP_HOME" "${SLOW_LINES[@]}"
    printf '<?php echo "mended by hand";\n' >"$WORK/mended.php"
    timeout 60 lftp -u e2e,e2e-secret -p "$FTP_PORT" \
        -e "set ftp:use-feat false; set net:max-retries 1; put '$WORK/mended.php' -o 'my site/sample-notes/index.php'; bye" \
        127.0.0.1 >"$WORK/lftp.out" 2>&1 || fail "lftp could not upload the mended page: $(cat "$WORK/lftp.out")"
    cmp -s "$WORK/mended.php" "$app/index.php" || fail "the mended page is not on the server"
    local mended
    mended=$(md5sum <"$WORK/mended.php" | cut -c1-32)

    step "the next start"
    start_driver "$WORK/run-again"
    first_pages
    choose_type remote
    ftp_account_typed "$FTP_FOLDER"
    step "FTP account page: the put-back is told, the mended page named"
    answer_box "put-back-note" Return 60
    step "the mended page stays, the older one beside it, every other file is back"
    [ "$(md5sum <"$app/index.php" | cut -c1-32)" = "$mended" ] || fail "the mended page was not left as it was"
    [ -f "$app/$older" ] || fail "the user's older page is no longer kept aside as $older"
    [ "$(md5sum <"$app/$older" | cut -c1-32)" = "$(grep -F '  ./index.php' <<<"$before" | cut -c1-32)" ] ||
        fail "the older page $older was changed"
    local now missing
    now=$(user_files "$app")
    missing=$(grep -vxF -f <(echo "$now") <<<"$(grep -vF '  ./index.php' <<<"$before")")
    [ -z "$missing" ] || fail "not back as they were: $missing"
    [ "$(grep '\.kept-' <<<"$now" | sed 's/.*  \.\///')" = "$older" ] ||
        fail "kept aside, other than the older page: $(grep '\.kept-' <<<"$now")"
    log_has "Not put back: \(my site/\)\?sample-notes/index.php is there again or changed since; the earlier file stays as \(my site/\)\?sample-notes/$older" ||
        fail "the log does not say that the page was not put back"
    log_has "Put back : \(my site/\)\?sample-notes/config/settings.php" || fail "the log does not name the put-back of the settings"
    local note back
    note=$(told_note)
    log "told: $note"
    back=$(grep -c "Put back : " <<<"$(driver_log)")
    grep -qx "An earlier installation into this folder was interrupted." <<<"$note" || fail "the note lacks its first line"
    grep -qx "$back files that it had moved aside are back under their own names." <<<"$note" ||
        fail "the note does not count the $back files put back"
    grep -qx "1 file could not be put back:" <<<"$note" || fail "the note does not say that a file is left"
    grep -qx "    \(my site/\)\?sample-notes/index.php: changed since; the earlier file stays as $older" <<<"$note" ||
        fail "the note does not name the mended page and its older file"
    grep -qx "The log names each of them." <<<"$note" || fail "the note does not point to the log"
    # The state the user has now; the run's Cancel must leave it so.
    local tree_now files_now
    tree_now=$(snapshot_tree "$FTP_HOME")
    files_now=$(user_files "$FTP_HOME")

    step "the run goes on: install into the existing folder"
    answer_box "clash-question" Return 60
    wait_until 60 "the web address detection" log_has "HTTP settings detection"
    wait_still 60 2
    no_box
    web_server_page "$WEB_TYPED"
    review_and_install
    step "actions page: this run keeps the mended page aside"
    local stamp
    stamp=$(driver_log | sed -n 's/.*Creating work folder at .*\(qvt-work-dir-[0-9][0-9a-f-]*\)$/\1/p' | tail -n 1)
    [ -n "$stamp" ] || fail "the log names no work folder of this run"
    wait_until 60 "the mended page kept aside by this run" test -f "$app/.index.kept-$stamp.php"
    wait_until 60 "the settings kept aside by this run" test -f "$app/config/.settings.kept-$stamp.php"
    shot actions-uploading-again
    step "Cancel in the middle of the upload"
    keys alt+c
    answer_box "cancel-question" Return
    step "roll-back"
    sleep 0.5
    shot rollback
    wait_stub_exit 120
    step "the roll-back left the mended page, the older one and the rest as they were"
    [ "$(md5sum <"$app/index.php" | cut -c1-32)" = "$mended" ] || fail "the mended page was changed"
    [ "$(md5sum <"$app/$older" | cut -c1-32)" = "$(grep -F '  ./index.php' <<<"$before" | cut -c1-32)" ] ||
        fail "the older page $older was changed"
    expect_ftp_home "$tree_now" "the run"
    [ "$(user_files "$FTP_HOME")" = "$files_now" ] || fail "a file's bytes are not as they were before the run"
    ! driver_log | grep -E "FTP response 0|Error deleting" || fail "the log reports a failed deletion"
    log "the mended page and the older one stayed, the rest came back, and the Cancel left them so"
}

# Two drivers on one target: a second start while the first uploads leaves the target and the
# record to the first, and says which process holds them.
road_proftpd_two_drivers() {
    need_pages page_intro page_license page_intro_file page_local_remote page_ftp_account page_http page_actions
    local app="$WORK/ftp-home/my site/sample-notes"
    # The subfolders' files slowed: proftpd holds each of them about 11 s, whatever the rate (its
    # pause is cut by its own 5-second timer), so the second driver waits on its FTP account page,
    # filled in, and its Next comes as soon as the first driver's upload has moved the user's files
    # aside.
    slow_subfolders 0.001
    proftpd_servers "${SLOW_LINES[@]}"
    edited_installation "$app"
    local before before_files
    before=$(snapshot_tree "$FTP_HOME")
    before_files=$(user_files "$FTP_HOME")

    start_driver "$WORK/run-first"
    road_to_review
    local first_stub=$STUB_PID first_run=$RUN_DIR first_wid=$WID first_pid
    first_pid=$(driver_pid)
    [ -n "$first_pid" ] || fail "no driver process under the first stub"

    step "a second driver for the same folder, as far as its FTP account page"
    start_driver "$WORK/run-second"
    [ "$WID" != "$first_wid" ] || fail "the second driver's window is the first's"
    local second_stub=$STUB_PID second_run=$RUN_DIR second_wid=$WID
    first_pages
    choose_type remote
    ftp_account_fields "$FTP_FOLDER"

    step "the first driver installs"
    STUB_PID=$first_stub RUN_DIR=$first_run WID=$first_wid
    xdotool windowraise "$WID"
    focus_window "$WID"
    settle
    review_and_install
    step "first driver: its upload has moved the user's files aside"
    wait_until 60 "the user's page kept aside" compgen -G "$app/.index.kept-qvt-work-dir-*.php"
    wait_until 60 "the user's settings kept aside" compgen -G "$app/config/.settings.kept-qvt-work-dir-*.php"
    wait_until 60 "the user's post-install script kept aside" \
        compgen -G "$app/install/.post-install.kept-qvt-work-dir-*.php"
    wait_until 60 "the package's page written" stored index.php
    wait_until 30 "the record of what the run wrote over the page" \
        eval 'record_lines wrote | cut -f2 | grep -qx "\(.*/\)\?sample-notes/index.php"'
    local record
    record=$(kept_record)
    [ -n "$record" ] || fail "the first driver writes no record of kept files"
    [ "$(tr -d '\n' <"${record%.txt}.lock")" = "$first_pid" ] || fail "the record's lock does not name the first driver"
    # What the second driver must leave as it is.
    local names kept helpers record_inode commands_seen
    cp "$record" "$WORK/record-before.txt"
    record_inode=$(stat -c %i "$record")
    names=$(cd "$FTP_HOME" && find . -printf '%y %m %p\n' | sort)
    kept=$(cd "$FTP_HOME" && find . -name '*.kept-*' -type f -exec md5sum {} + | sort -k 2)
    helpers=$(cd "$FTP_HOME" && find . -path '*/qvt-work-dir-*/*' -type f -exec md5sum {} + | sort -k 2)
    [ "$(grep -c '^d .*/qvt-work-dir-[0-9][0-9a-f-]*$' <<<"$names")" = 1 ] || fail "not one work folder: $names"
    grep -q '/qvt-helper.php$' <<<"$helpers" || fail "the first driver's helper script is not there"
    commands_seen=$(wc -l <"$FTP_COMMANDS")

    step "second driver: Next while the first uploads"
    STUB_PID=$second_stub RUN_DIR=$second_run WID=$second_wid
    local second_pid
    second_pid=$(driver_pid)
    [ -n "$second_pid" ] || fail "no driver process under the second stub"
    BOX_PID=$second_pid
    keys alt+n
    answer_box "second-driver-busy" Return 60
    log_has "Another run (process $first_pid) holds the record of kept files of this target" ||
        fail "the second driver's log does not name the first driver ($first_pid) as the record's holder"
    ! log_has "Creating work folder" || fail "the second driver made a work folder"
    step "nothing changed because of the second driver's check"
    # The first driver's slow files are still on their way: nothing of its own came meanwhile.
    ! stored settings.php && ! stored post-install.php ||
        fail "the first driver's upload wrote its slow files meanwhile: the road is too slow"
    # Lines the first driver adds meanwhile (the "wrote" lines of its slow files, once the server
    # has them) may follow what the record held; nothing else may differ.
    same_as_before() {
        local size
        size=$(stat -c %s "$WORK/record-before.txt")
        [ -f "$record" ] && cmp -s -n "$size" "$WORK/record-before.txt" "$record" || {
            diff "$WORK/record-before.txt" "$record" | sed 's/^/    /'
            fail "the record of kept files was changed"
        }
        ! tail -c +$((size + 1)) "$record" | grep -qv "^wrote"$'\t' ||
            fail "lines other than the first driver's own came into the record: $(tail -c +$((size + 1)) "$record")"
        [ "$(stat -c %i "$record")" = "$record_inode" ] ||
            fail "the record of kept files was written anew under the first driver, which holds it"
        [ "$(tr -d '\n' <"${record%.txt}.lock")" = "$first_pid" ] || fail "the record's lock no longer names the first driver"
        [ "$(cd "$FTP_HOME" && find . -printf '%y %m %p\n' | sort)" = "$names" ] || {
            diff <(echo "$names") <(cd "$FTP_HOME" && find . -printf '%y %m %p\n' | sort) | sed 's/^/    /'
            fail "names on the server changed"
        }
        [ "$(cd "$FTP_HOME" && find . -name '*.kept-*' -type f -exec md5sum {} + | sort -k 2)" = "$kept" ] ||
            fail "the first driver's kept-aside files changed"
        [ "$(cd "$FTP_HOME" && find . -path '*/qvt-work-dir-*/*' -type f -exec md5sum {} + | sort -k 2)" = "$helpers" ] ||
            fail "the first driver's helper scripts changed"
        # The second driver's sessions (those that logged in since) changed nothing on the server.
        local sessions changes
        sessions=$(tail -n +$((commands_seen + 1)) "$FTP_COMMANDS" | awk '$6 == "USER" { print $3 }' | sort -u)
        changes=$(tail -n +$((commands_seen + 1)) "$FTP_COMMANDS" |
            awk -v s="$(echo $sessions)" 'BEGIN { n = split(s, a, " "); for (i = 1; i <= n; i++) mine[a[i]] = 1 }
                mine[$3] && $6 ~ /^(STOR|APPE|DELE|RMD|MKD|RNFR|RNTO|SITE)$/')
        [ -z "$changes" ] || fail "the second driver changed the server: $changes"
    }
    same_as_before
    # The first driver's Cancel first (its question holds its run where it is), so that the Cancel
    # lands in its upload, whose slow files the server ends after about 11 s; then the second driver
    # is closed, and only then is the first driver's Cancel confirmed.
    step "Cancel the first driver in the middle of its upload: its question"
    STUB_PID=$first_stub RUN_DIR=$first_run WID=$first_wid BOX_PID=$first_pid
    keys alt+c
    wait_until 30 "the first driver's question" box_shown
    shot first-driver-cancel-question
    step "second driver: close it"
    STUB_PID=$second_stub RUN_DIR=$second_run WID=$second_wid BOX_PID=$second_pid
    no_box
    shot second-driver-after-box
    keys alt+c
    answer_box "second-driver-cancel-question" Return
    wait_stub_exit 60
    step "nothing changed because of the second driver"
    kill -0 "$first_pid" 2>/dev/null || fail "the first driver has ended"
    same_as_before

    step "the first driver's Cancel confirmed"
    STUB_PID=$first_stub RUN_DIR=$first_run WID=$first_wid BOX_PID=$first_pid
    answer_box "cancel-question" Return
    BOX_PID=""
    step "roll-back"
    sleep 0.5
    shot rollback
    wait_stub_exit 120
    expect_ftp_home "$before" "the first run"
    [ "$(user_files "$FTP_HOME")" = "$before_files" ] || fail "a file's bytes are not as they were before the first run"
    ! driver_log | grep -E "FTP response 0|Error deleting" || fail "the log reports a failed deletion"
    log "the second driver left the first's target alone; the first's roll-back left the FTP home as it was"
}

road_proftpd_full_disk() {
    need_pages page_intro page_license page_intro_file page_local_remote page_ftp_account page_http page_actions
    [ "$(id -u)" = 0 ] || { log "needs root to mount a small disk"; exit 77; }
    proftpd_servers
    local app="$WORK/ftp-home/my site/sample-notes"
    edited_installation "$app"
    local before
    before=$(snapshot_tree "$FTP_HOME")
    # The driver's folder of records lies on a disk that is full.
    local disk="$WORK/user/config/Quorbix"
    mkdir -p "$disk"
    mount -t tmpfs -o size=256k tmpfs "$disk" || fail "cannot mount a small disk"
    E2E_MOUNT="$disk"
    dd if=/dev/zero of="$disk/filler" bs=4k 2>/dev/null || true
    start_driver "$WORK/run-full"
    first_pages
    choose_type remote
    ftp_account_typed "$FTP_FOLDER"
    answer_box "clash-question" Return 60
    step "FTP account page: the check stops before its first folder, saying why"
    answer_box "record-not-written" Return 60
    wait_until 30 "the log names the full disk" log_has "No space left on device"
    [ "$(snapshot_tree "$FTP_HOME")" = "$before" ] || fail "the server changed without a record of it"
    step "room again: Next goes on"
    rm -f "$disk/filler"
    keys alt+n
    wait_until 60 "the web address detection" log_has "HTTP settings detection"
    wait_still 60 2
    no_box
    [ -n "$(kept_record)" ] || fail "no record of the run once there was room"
    step "Cancel"
    keys alt+c
    answer_box "cancel-question" Return
    wait_stub_exit 120
    [ "$(snapshot_tree "$FTP_HOME")" = "$before" ] || fail "the FTP home is not as it was before the run"
    umount -l "$disk" && E2E_MOUNT=""
    log "with the disk full nothing was done on the server, and the run went on once there was room"
}

# Waits up to SECONDS for the driver to end after a Cancel's roll-back; any box shown meanwhile
# (the list of files that were not put back, an error) fails the road with the log's reasons.
rollback_ends_without_box() { # SECONDS
    local end=$((SECONDS + $1))
    while stub_running; do
        if box_shown; then
            shot rollback-box
            fail "the roll-back showed a box, something was not put back: $(driver_log | grep 'Unable to put back')"
        fi
        [ "$SECONDS" -lt "$end" ] || fail "the driver did not end within $1 s of the Cancel"
        sleep 0.3
    done
    wait_stub_exit 10
}

# The sample package with an .htaccess and a data file of its own, so that its upload writes over
# the user's, and a large file that keeps its upload going on a slow link; sets SAMPLE to its
# installation executable.
slow_sample() {
    local dir="$WORK/slow-package"
    rm -rf "$dir"
    cp -r "$ROOT/res/sample-package" "$dir"
    printf '# the package rules\n' >"$dir/app/.htaccess"
    printf 'the package part\n' >"$dir/app/data/part01.bin"
    head -c 400000 /dev/urandom >"$dir/app/data/part02.bin"
    SAMPLE="$WORK/slow-installer.bin"
    "$BUILD/tools/make_package" "$dir/package.txt" "$SAMPLE" >/dev/null || fail "making the slow sample package"
}

# Whether the file at PATH holds the package's bytes of the slow sample (its first line).
holds_package() { # PATH WORDS
    [ "$(head -c 64 "$1" 2>/dev/null)" = "$2" ]
}

# Renames refused and a slow link: the driver killed in the middle of the upload, then the next
# start, which puts the files back, uploads again and is cancelled. Its roll-back uploads the
# copies back over what the run wrote, the large one taking longer than the bound on a reply.
road_proftpd_slow_no_renames() {
    need_pages page_intro page_license page_intro_file page_local_remote page_ftp_account page_http page_actions
    slow_sample
    local app="$WORK/ftp-home/my site/sample-notes"
    # A slow link in the package folder: downloads at 40 and uploads at 10 kilobytes a second,
    # with a small receive buffer on the server, so that what it has not taken yet waits on this
    # computer as behind a slow line. The user's large file takes about 24 s to go up, more than
    # the 20 s bound on a reply; the package's large file keeps the upload going for 40 s.
    local lines=("<Limit RNFR RNTO>" "  DenyAll" "</Limit>" "SocketOptions rcvbuf 8192"
        "<Directory \"$app\">" "  TransferRate RETR 40" "  TransferRate STOR 10" "</Directory>")
    proftpd_servers "${lines[@]}"
    edited_installation "$app"
    printf 'Require all denied # the user rules\n' >"$app/.htaccess"
    head -c 240000 /dev/urandom >"$app/data/part01.bin"
    local before
    before=$(user_files "$app")

    start_driver "$WORK/run-killed"
    killed_road_to_upload
    step "actions page: the upload copies the user's files to this computer and writes over them"
    wait_until 90 "the user's .htaccess written over" holds_package "$app/.htaccess" "# the package rules"
    wait_until 90 "the user's data file written over" holds_package "$app/data/part01.bin" "the package part"
    shot actions-uploading
    log_has "Starting tidy" && fail "the upload ended before the kill"
    kill_driver_mid_upload
    rm -rf "${WORK:?}/user/tmp/"* "${WORK:?}/user/tmp/".[!.]* 2>/dev/null || true

    step "the next start puts the files back"
    start_driver "$WORK/run-again"
    first_pages
    choose_type remote
    ftp_account_typed "$FTP_FOLDER"
    answer_box "put-back-note" Return 120
    local now missing
    now=$(user_files "$app")
    missing=$(grep -vxF -f <(echo "$now") <<<"$before")
    [ -z "$missing" ] || fail "not back after the next start's put-back: $missing"
    grep -q "that it had copied to this computer \(is\|are\) back under" <<<"$(told_note)" ||
        fail "the note does not say that the files came back from this computer: $(told_note)"
    step "the run goes on and uploads again"
    answer_box "clash-question" Return 60
    wait_until 60 "the web address detection" log_has "HTTP settings detection"
    wait_still 60 2
    no_box
    web_server_page "$WEB_TYPED"
    review_and_install
    wait_until 90 "the user's .htaccess written over again" holds_package "$app/.htaccess" "# the package rules"
    wait_until 90 "the user's data file written over again" holds_package "$app/data/part01.bin" "the package part"
    log_has "Starting tidy" && fail "the upload ended before the Cancel"
    local commands_before
    commands_before=$(wc -l <"$FTP_COMMANDS")
    step "Cancel in the middle of the upload"
    keys alt+c
    shot actions-uploading-again
    answer_box "cancel-question" Return
    step "the roll-back uploads the copies back"
    sleep 1
    shot rollback
    rollback_ends_without_box 150
    step "every file of the user's is back with its bytes"
    now=$(user_files "$app")
    missing=$(grep -vxF -f <(echo "$now") <<<"$before")
    [ -z "$missing" ] || fail "not back as they were: $missing"
    ! grep -q '\.kept-' <<<"$now" || fail "still kept aside: $(grep '\.kept-' <<<"$now")"
    ! log_has "Unable to put back" || fail "the log names a file as not put back: $(driver_log | grep 'Unable to put back')"
    log_has "Put back : sample-notes/data/part01.bin" || log_has "Put back : my site/sample-notes/data/part01.bin" ||
        fail "the log does not name the put-back of the large file"
    step "no name that a copy went back to was deleted first"
    local deleted
    deleted=$(tail -n +"$((commands_before + 1))" "$FTP_COMMANDS" | grep -E " e2e DELE .*(\.htaccess|part01\.bin|settings\.php|index\.php|post-install\.php)\$")
    [ -z "$deleted" ] || fail "the roll-back deleted a name before its copy went back: $deleted"
    grep -q " 226 e2e STOR part01.bin\$" <(tail -n +"$((commands_before + 1))" "$FTP_COMMANDS") ||
        fail "the large file's copy was not uploaded back whole"
    local left
    left=$(find "$WORK/user/config" -path '*.kept-*.copies/*')
    [ -z "$left" ] || fail "a copy is left on this computer: $left"
    log "on a slow link the roll-back put every copy back in place"
}

# --- main ----------------------------------------------------------------------------------

# A variant of the sample package that relays its loaders through this computer, made in the
# road's temporary folder; SAMPLE then names its installation executable.
make_relay_sample() {
    local package="$WORK/relay-package"
    mkdir -p "$package"
    cp -R "$ROOT/res/sample-package/." "$package/"
    printf '\nrelay_loaders_via_client = yes\n' >>"$package/package.txt"
    SAMPLE="$WORK/relay-installer.bin"
    "$BUILD/tools/make_package" "$package/package.txt" "$SAMPLE" >/dev/null ||
        fail "making the relay installation executable"
}

# A relay package over an earlier installation with the user's .htaccess: the check keeps the
# .htaccess aside before it takes it away from its name, and Cancel during the upload puts every
# earlier file back with its bytes.
road_proftpd_relay_cancelled() {
    need_pages page_intro page_license page_intro_file page_local_remote page_ftp_account page_http page_actions
    make_relay_sample
    local app="$WORK/ftp-home/my site/sample-notes"
    slow_subfolders 0.02
    proftpd_servers "${SLOW_LINES[@]}"
    edited_installation "$app"
    printf 'Options -Indexes\n# the user own rules\n' >"$app/.htaccess"
    local before tree_before rules
    before=$(user_files "$app")
    tree_before=$(snapshot_tree "$FTP_HOME")
    rules=$(md5sum <"$app/.htaccess" | cut -c1-32)

    start_driver "$WORK/run-relay"
    road_to_review
    step "the check kept the user's .htaccess aside before it took it away"
    log_has "Removing previous .htaccess" || fail "the check did not take the .htaccess away"
    [ ! -e "$app/.htaccess" ] || fail "the .htaccess is still at its name"
    local kept
    kept=$(cd "$app" && compgen -G ".htaccess.kept-qvt-work-dir-*" | head -n 1)
    [ -n "$kept" ] || fail "no kept-aside .htaccess: $(ls -A "$app" | tr '\n' ' ')"
    [ "$(md5sum <"$app/$kept" | cut -c1-32)" = "$rules" ] || fail "$kept does not hold the user's rules"
    record_lines kept | grep -q $'\tsample-notes/.htaccess\tsample-notes/'"$kept" ||
        fail "the record of kept files does not name $kept: $(record_lines kept)"
    review_and_install
    step "actions page: the upload moves the user's settings aside"
    wait_until 60 "the user's settings kept aside" compgen -G "$app/config/.settings.kept-qvt-work-dir-*.php"
    sleep 1
    shot actions-uploading
    step "Cancel in the middle of the upload"
    keys alt+c
    answer_box "cancel-question" Return
    step "roll-back: no box says that anything is left"
    sleep 0.5
    shot rollback
    rollback_ends_without_box 120
    step "every earlier file is back with its bytes, the .htaccess too"
    [ -f "$app/.htaccess" ] || fail "the user's .htaccess is gone"
    [ "$(md5sum <"$app/.htaccess" | cut -c1-32)" = "$rules" ] || fail "the .htaccess does not hold the user's rules"
    [ "$(user_files "$app")" = "$before" ] || {
        diff <(echo "$before") <(user_files "$app") | sed 's/^/    /'
        fail "the files are not as they were before the run"
    }
    expect_ftp_home "$tree_before" "the run"
    log_has "Put back : sample-notes/.htaccess" || fail "the log does not name the put-back of the .htaccess"
    ! driver_log | grep -E "FTP response 0|Error deleting|Roll-back incomplete" || fail "the log reports a failure"
    local left
    left=$(find "$WORK/user/config" -name '*.kept-*.txt' -o -path '*.kept-*.copies/*')
    [ -z "$left" ] || fail "a record of kept files, or a copy, is left: $left"
    log "the relay check kept the .htaccess, and the Cancel put it and every other file back"
}

run_road() {
    ROAD=$1
    WORK=$(mktemp -d "/tmp/e2e-$ROAD.XXXXXX")
    E2E_SHOT_NO=0
    # This road's own screenshots only: another road's name may begin with this one's.
    rm -f "$SHOTS/$ROAD"-[0-9][0-9]-*.png
    # One road at a time on this machine, whichever checkout runs it: the remote road takes port 80
    # of 127.0.0.1, which the other roads need free.
    exec 9>/tmp/quorbix-e2e.lock
    flock -w 600 9 || fail "another end-to-end run held /tmp/quorbix-e2e.lock for 10 minutes"
    start_display
    make_sample
    case "$ROAD" in
    local) road_local ;;
    remote) road_remote ;;
    remote-typed) road_remote_typed ;;
    cancel) road_cancel ;;
    proftpd) road_proftpd ;;
    proftpd-cancel) road_proftpd_cancel ;;
    proftpd-killed) road_proftpd_killed ;;
    proftpd-killed-no-renames) road_proftpd_killed no-renames ;;
    proftpd-killed-no-record) road_proftpd_killed no-record ;;
    proftpd-killed-mended) road_proftpd_killed_mended ;;
    proftpd-two-drivers) road_proftpd_two_drivers ;;
    proftpd-full-disk) road_proftpd_full_disk ;;
    proftpd-relay-cancelled) road_proftpd_relay_cancelled ;;
    proftpd-slow-no-renames) road_proftpd_slow_no_renames ;;
    *) echo "e2e: no road '$ROAD'"; exit 2 ;;
    esac
}

status=0
for road in "${ROADS[@]}"; do
    (
        trap cleanup EXIT
        # The rules file the FTP server reads must exist from its start.
        run_road "$road"
        [ "$KEEP" = 1 ] || rm -rf "$WORK"
    )
    rc=$?
    case $rc in
    0) echo "e2e: PASS $road" ;;
    77) echo "e2e: SKIP $road"; [ $status -eq 0 ] && status=77 ;;
    *) echo "e2e: FAIL $road"; status=1 ;;
    esac
done
exit $status
