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
#                 the FTP host (php -S on 127.0.0.1:80); files, permissions, the page over HTTP
#                 and the state record are checked
#   remote-typed  the same with nothing on port 80: the user types the web address; then a
#                 second run reconfigures the recorded installation in the configuration tool
#   cancel        Cancel in the middle of the remote upload: the roll-back leaves the FTP home as
#                 it was before the run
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
    -h | --help) sed -n '2,22p' "$0"; exit 0 ;;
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

# The pages a road walks through must be in this build (they land one by one).
need_pages() {
    local page missing=""
    for page in "$@"; do
        grep -q "^ *$page *= *new" "$ROOT/wizard/wizard.cpp" || missing="$missing $page"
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
web_server_page() { # [ADDRESS]
    step "web server page"
    shot web-server
    if [ -n "${1:-}" ]; then
        type_field "$1"
        shot web-server-typed
    fi
    keys alt+n
    step "web server page: server test"
    wait_still 90 3
    no_box
}

# Review page: shows the summary; Install.
review_and_install() {
    step "review page"
    shot review
    click_next_button
    sleep 0.5
    no_box
}

# The actions page until it gives way to the done page; a shot while it works.
actions_page() {
    step "actions page"
    sleep 0.7
    shot actions
    wait_still 180 4
    no_box
}

# Done page: Finish, with or without the configuration tool.
done_page() { # keep-tool|no-tool
    step "done page"
    shot done
    if [ "$1" = no-tool ]; then
        # Focus sits on Finish; the box "Run Configuration Tool" is the control before it.
        keys shift+Tab space
        shot done-no-tool
    fi
    keys alt+f
}

snapshot_tree() { (cd "$1" && find . -printf '%y %m %s %p\n' | sort); }

state_file() { find "$WORK/user/config" -path '*Quorbix*' -type f | head -n 1; }

# --- roads ---------------------------------------------------------------------------------

road_local() {
    need_pages page_intro page_license page_intro_file page_local_remote page_install_loc page_http page_review page_actions page_done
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
    web_server_page "http://127.0.0.1:$port/apps/notes/"
    review_and_install
    actions_page
    done_page no-tool
    step "the wizard ends"
    wait_stub_exit 60
    grep -q "released" "$RUN_DIR/stub.out" 2>/dev/null || log "stub said: $(cat "$RUN_DIR/stub.out")"

    step "installed files"
    local app="$www/apps/notes/sample-notes"
    for f in index.php config/settings.php install/post-install.php; do
        [ -f "$app/$f" ] || fail "missing $app/$f"
    done
    step "the installed page answers"
    local page
    page=$(http_get "http://127.0.0.1:$port/apps/notes/sample-notes/index.php") || fail "no answer"
    echo "$page" | grep -q "<h1>Sample Notes</h1>" || fail "unexpected page: $page"
    echo "$page" | grep -q "Welcome to Sample Notes." || fail "the post-install script did not create the notes: $page"
    step "state record"
    local record
    record=$(state_file)
    [ -n "$record" ] || fail "no state record under $WORK/user/config"
    grep -q "local_dir" "$record" || fail "the record names no local folder"
    LOCAL_INSTALLED="$app"
    LOCAL_URL="http://127.0.0.1:$port/apps/notes/sample-notes/index.php"
    log "installed into $app; http://127.0.0.1:$port/apps/notes/sample-notes/index.php answered"
}

# Fills the FTP account page: host, port, user, password, then the folder.
ftp_account_page() { # FOLDER
    step "FTP account page"
    shot ftp-account
    focus_window "$WID"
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
    wait_until 60 "the work folder on the server" sh -c "ls -d '$FTP_HOME/$1'/* >/dev/null 2>&1"
    wait_still 60 2
    no_box
}

remote_install() { # found|typed
    local mode=$1 web_port
    FTP_HOME="$WORK/ftp-home"
    mkdir -p "$FTP_HOME/www"
    echo "left alone" >"$FTP_HOME/www/other.txt"
    start_ftp "$FTP_HOME"
    # The uploaded files are slowed down a little, so that the actions page is seen at work.
    echo '[{"command": "STOR", "match": "index.php", "action": "delay", "seconds": 1.5}]' >"$WORK/ftp-rules.json"
    if [ "$mode" = found ]; then
        port_open 80 && fail "port 80 is taken: the network check would find another server"
        start_php 80 "$FTP_HOME"
        WEB_BASE="http://127.0.0.1/www/"
    else
        port_open 80 && fail "port 80 is taken: the network check would find a server there"
        web_port=$(free_port)
        start_php "$web_port" "$FTP_HOME"
        WEB_BASE="http://127.0.0.1:$web_port/www/"
    fi
    start_driver "$WORK/run-1"
    first_pages
    choose_type remote
    ftp_account_page www
    if [ "$mode" = found ]; then
        web_server_page
    else
        web_server_page "$WEB_BASE"
    fi
    review_and_install
    actions_page
    done_page no-tool
    step "the wizard ends"
    wait_stub_exit 60

    step "files on the server"
    local app="$FTP_HOME/www/sample-notes"
    for f in index.php config/settings.php install/post-install.php; do
        [ -f "$app/$f" ] || fail "missing $app/$f"
    done
    [ "$(cat "$FTP_HOME/www/other.txt")" = "left alone" ] || fail "www/other.txt was changed"
    step "permissions on the server"
    [ "$(stat -c %a "$app/config/settings.php")" = 666 ] ||
        fail "config/settings.php has mode $(stat -c %a "$app/config/settings.php"), not 666"
    [ "$(stat -c %a "$app/data")" = 777 ] || fail "data has mode $(stat -c %a "$app/data"), not 777"
    step "work folders tidied"
    local left
    left=$(find "$FTP_HOME" -mindepth 2 -maxdepth 2 -name '*' ! -path "$app" ! -name other.txt)
    [ -z "$left" ] || log "left on the server besides the application: $left"
    step "the installed page over HTTP"
    local page
    page=$(http_get "${WEB_BASE}sample-notes/index.php") || fail "no answer"
    echo "$page" | grep -q "<h1>Sample Notes</h1>" || fail "unexpected page: $page"
    echo "$page" | grep -q "Welcome to Sample Notes." || fail "the post-install script did not run: $page"
    step "state record"
    local record
    record=$(state_file)
    [ -n "$record" ] || fail "no state record under $WORK/user/config"
    for key in "step: package_uploaded" "step: product_verified" "step: post_install_script" ftp_host ftp_user http_url; do
        grep -q "$key" "$record" || fail "the state record lacks '$key'"
    done
    grep -qi "password" "$record" && grep -q "e2e-secret" "$record" && fail "the state record holds the password"
    log "remote install passed ($WEB_BASE)"
}

road_remote() {
    need_pages page_intro page_license page_intro_file page_local_remote page_ftp_account page_http page_review page_actions page_done
    remote_install found
}

road_remote_typed() {
    need_pages page_intro page_license page_intro_file page_local_remote page_ftp_account page_http page_review page_actions page_done
    remote_install typed
    second_run_configure
}

# A later run: the intro page offers the recorded installation; "Configure previous install",
# the password again, and the configuration tool edits the title and saves it to the server.
second_run_configure() {
    step "second run"
    start_driver "$WORK/run-2"
    step "intro page with the recorded installation"
    shot intro-recorded
    # The radio buttons come first: Fresh, Configure (the package has configuration files).
    keys Down
    shot intro-configure
    # The list of earlier installations: its first row.
    keys Tab Down
    shot intro-row-selected
    keys_and_wait 15 alt+n
    no_box
    step "FTP account page: the password again"
    shot ftp-account-configure
    # Only the password is editable.
    type_field "e2e-secret"
    keys alt+n
    wait_still 60 2
    no_box
    shot after-account
    step "done page (configure)"
    shot done-configure
    keys alt+f
    step "configuration tool"
    local tool="" end=$((SECONDS + 60))
    while [ -z "$tool" ]; do
        [ "$SECONDS" -lt "$end" ] || fail "no configuration tool window"
        stub_running || fail "the driver ended without the configuration tool"
        sleep 0.3
        tool=$(xdotool search --onlyvisible --name "Configuration" 2>/dev/null | tail -n 1)
    done
    WID=$tool
    focus_window "$WID"
    wait_still 30 2
    shot configuration-tool
    step "configuration tool: edit the title"
    keys Return
    local editor="" end2=$((SECONDS + 20))
    while [ -z "$editor" ] || [ "$editor" = "$tool" ]; do
        [ "$SECONDS" -lt "$end2" ] || fail "no editor window"
        sleep 0.3
        editor=$(xdotool search --onlyvisible --name "." 2>/dev/null | tail -n 1)
    done
    WID=$editor
    shot editor
    focus_window "$WID"
    xdotool key ctrl+a
    xdotool type --delay 10 -- "<?php
return ['title' => 'Notes Edited', 'notes_file' => 'notes.txt'];
"
    shot editor-edited
    keys Tab Return
    WID=$tool
    wait_still 20 1
    shot configuration-tool-unsaved
    step "configuration tool: Apply"
    keys alt+a
    wait_until 60 "the saved settings on the server" grep -q "Notes Edited" "$FTP_HOME/www/sample-notes/config/settings.php"
    wait_still 30 2
    shot configuration-tool-saved
    keys Escape
    wait_stub_exit 60
    step "the edited page over HTTP"
    local page
    page=$(http_get "${WEB_BASE}sample-notes/index.php") || fail "no answer"
    echo "$page" | grep -q "<h1>Notes Edited</h1>" || fail "the page does not show the edited title: $page"
    grep -q "step: product_configured" "$(state_file)" || fail "the state record lacks 'step: product_configured'"
}

road_cancel() {
    need_pages page_intro page_license page_intro_file page_local_remote page_ftp_account page_http page_review page_actions page_done
    FTP_HOME="$WORK/ftp-home"
    mkdir -p "$FTP_HOME/www"
    echo "left alone" >"$FTP_HOME/www/other.txt"
    start_ftp "$FTP_HOME"
    local web_port before after
    web_port=$(free_port)
    start_php "$web_port" "$FTP_HOME"
    before=$(snapshot_tree "$FTP_HOME")
    # Every application file takes a while: the Cancel lands in the middle of the upload.
    echo '[{"command": "STOR", "match": "sample-notes", "action": "delay", "seconds": 2}]' >"$WORK/ftp-rules.json"
    start_driver "$WORK/run-cancel"
    first_pages
    choose_type remote
    ftp_account_page www
    web_server_page "http://127.0.0.1:$web_port/www/"
    review_and_install
    step "actions page: the upload starts"
    wait_until 60 "an application file on its way" grep -q "STOR .*sample-notes" "$WORK/ftp-commands.log"
    shot actions-uploading
    step "Cancel in the middle of the upload"
    keys alt+c
    answer_box "cancel-question" Return
    step "roll-back"
    wait_stub_exit 120
    after=$(snapshot_tree "$FTP_HOME")
    if [ "$before" != "$after" ]; then
        diff <(echo "$before") <(echo "$after") | sed 's/^/    /'
        fail "the FTP home is not as it was before the run"
    fi
    log "the roll-back left the FTP home as it was"
}

# --- main ----------------------------------------------------------------------------------

run_road() {
    ROAD=$1
    WORK=$(mktemp -d "/tmp/e2e-$ROAD.XXXXXX")
    E2E_SHOT_NO=0
    rm -f "$SHOTS/$ROAD"-*.png
    start_display
    make_sample
    case "$ROAD" in
    local) road_local ;;
    remote) road_remote ;;
    remote-typed) road_remote_typed ;;
    cancel) road_cancel ;;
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
