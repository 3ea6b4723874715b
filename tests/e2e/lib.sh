# Helpers of the end-to-end runs (sourced by tests/e2e/e2e.sh): a virtual display of our own, the
# loopback FTP and web servers, the driver started through the test stub, and a person's hands
# on the wizard (xdotool). Every wait has a bound; every process we start is ended by its id.
#
# Globals the caller sets: ROOT (source tree), BUILD (build folder), WORK (scratch folder),
# SHOTS (screenshot folder), ROAD (name of the road now running, for messages and screenshots).

E2E_PIDS=()          # processes to end, each the leader of its own process group
E2E_STEP="start"     # what we are doing now; named by a failure
E2E_SHOT_NO=0
DISP=""              # ":N" of our own display
WID=""               # the wizard window
BOX_PID=""           # when set, the driver process whose message boxes are looked for

log() { printf '[e2e %s] %s\n' "${ROAD:-}" "$*"; }

step() {
    E2E_STEP="$*"
    log "step: $*"
}

# Screenshot of the whole display into SHOTS/<road>-<nn>-<name>.png.
shot() {
    E2E_SHOT_NO=$((E2E_SHOT_NO + 1))
    local file
    file=$(printf '%s/%s-%02d-%s.png' "$SHOTS" "$ROAD" "$E2E_SHOT_NO" "$1")
    timeout 20 import -display "$DISP" -window root "$file" 2>/dev/null || log "screenshot $1 failed"
}

fail() {
    log "FAILED at step: $E2E_STEP${1:+ ($1)}"
    [ -n "$DISP" ] && shot "FAILED"
    if [ -n "${RUN_DIR:-}" ]; then
        [ -f "$RUN_DIR/stub.out" ] && { log "stub output:"; sed 's/^/    /' "$RUN_DIR/stub.out"; }
        local f
        for f in "$RUN_DIR"/QuorbixInstallerLog_*.txt; do
            [ -f "$f" ] && { log "driver log $f (last lines):"; tail -n 25 "$f" | sed 's/^/    /'; }
        done
    fi
    log "screenshots are in $SHOTS; the run's files in $WORK"
    exit 1
}

# Starts a command in a process group of its own, remembered for the clean-up; sets LAST_PID.
start_bg() { # OUT ERR CMD...
    local out=$1 err=$2
    shift 2
    setsid "$@" >"$out" 2>"$err" </dev/null &
    LAST_PID=$!
    E2E_PIDS+=("$LAST_PID")
}

# Ends one process group started by start_bg: TERM, then KILL after a bound.
stop_pid() {
    local pid=$1 i
    [ -n "$pid" ] || return 0
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || return 0
    for i in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 0
}

cleanup() {
    local i
    for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
        stop_pid "${E2E_PIDS[$i]}"
    done
    E2E_PIDS=()
    # A small disk a road mounted (as root) goes with it.
    [ -z "${E2E_MOUNT:-}" ] || umount -l "$E2E_MOUNT" 2>/dev/null || true
    E2E_MOUNT=""
}

# wait_until SECONDS WHAT CMD...: runs CMD every 0.2 s until it succeeds; fails the step after
# SECONDS.
wait_until() {
    local seconds=$1 what=$2
    shift 2
    local end=$((SECONDS + seconds))
    while ! "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$end" ] || fail "gave up after ${seconds}s waiting for $what"
        sleep 0.2
    done
}

free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Our own display: the first free number from 90 up. GTK's cursor blink and animations are
# switched off (settings of the temporary XDG_CONFIG_HOME) so that a settled window stays still.
start_display() {
    local n
    for n in $(seq 90 160); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        start_bg "$WORK/xvfb.out" "$WORK/xvfb.err" Xvfb ":$n" -screen 0 1280x1024x24 -noreset -nolisten tcp
        local pid=$LAST_PID end=$((SECONDS + 15))
        while [ "$SECONDS" -lt "$end" ] && kill -0 "$pid" 2>/dev/null; do
            if [ -e "/tmp/.X11-unix/X$n" ] && DISPLAY=":$n" xdotool getmouselocation >/dev/null 2>&1; then
                DISP=":$n"
                export DISPLAY="$DISP"
                log "display $DISP (pid $pid)"
                return 0
            fi
            sleep 0.1
        done
        stop_pid "$pid" # another run took this number meanwhile: try the next one
    done
    fail "no free display"
}

# A loopback FTP server (tests/support/ftp_server.py) serving HOME with one user e2e/e2e-secret;
# sets FTP_PORT, FTP_PID and FTP_COMMANDS (its command log).
start_ftp() { # HOME
    local home=$1 config="$WORK/ftp-config.json"
    mkdir -p "$home"
    cat >"$config" <<EOF
{"home": "$home", "log": "$WORK/ftp-commands.log", "rules_file": "$WORK/ftp-rules.json",
 "users": [{"name": "e2e", "password": "e2e-secret", "perm": "elradfmwMT", "home": ""}]}
EOF
    start_bg "$WORK/ftp.out" "$WORK/ftp.err" /usr/bin/python3 "$ROOT/tests/support/ftp_server.py" "$config"
    FTP_PID=$LAST_PID
    wait_until 20 "the FTP server's port" grep -q '^PORT ' "$WORK/ftp.out"
    FTP_PORT=$(sed -n 's/^PORT //p' "$WORK/ftp.out" | head -n 1)
    FTP_COMMANDS="$WORK/ftp-commands.log"
    log "FTP server on 127.0.0.1:$FTP_PORT serving $home (pid $FTP_PID)"
}

# A loopback proftpd (Debian's proftpd-core, unprivileged as with tests/support/proftpd_server.h)
# serving HOME with one user e2e/e2e-secret; every further argument is a line added to its
# configuration. Sets FTP_PORT, FTP_PID and FTP_COMMANDS (its command log, one line per answered
# command). With SAME_PORT set it comes up on that port (a server that comes back after a stop:
# the record of kept files belongs to one server, its host and port).
start_proftpd() { # HOME [CONFIG-LINE...]
    local home=$1 work="$WORK/proftpd" out line
    shift
    [ -x /usr/sbin/proftpd ] || { echo "e2e: SKIP $ROAD: /usr/sbin/proftpd is missing (bash scripts/setup.sh)"; exit 77; }
    [ -x "$BUILD/tools/proftpd_files" ] || fail "$BUILD/tools/proftpd_files is not built"
    mkdir -p "$home" "$work"
    FTP_PORT=${SAME_PORT:-$(free_port)}
    out=$("$BUILD/tools/proftpd_files" "$work" "$home" "$FTP_PORT" e2e e2e-secret) || fail "writing the proftpd files"
    local config
    config=$(sed -n 's/^CONFIG //p' <<<"$out")
    FTP_COMMANDS=$(sed -n 's/^LOG //p' <<<"$out")
    for line in "$@"; do
        printf '%s\n' "$line" >>"$config"
    done
    start_bg "$WORK/proftpd.out" "$WORK/proftpd.err" /usr/sbin/proftpd --nodaemon --config "$config"
    FTP_PID=$LAST_PID
    wait_until 20 "proftpd's port" port_open "$FTP_PORT"
    log "proftpd on 127.0.0.1:$FTP_PORT serving $home (pid $FTP_PID)"
}

# PHP's built-in web server on 127.0.0.1:PORT serving DOCROOT; sets PHP_PID.
start_php() { # PORT DOCROOT
    local port=$1 docroot=$2
    start_bg "$WORK/php-$port.out" "$WORK/php-$port.err" /usr/bin/php -S "127.0.0.1:$port" -t "$docroot"
    PHP_PID=$LAST_PID
    wait_until 20 "the web server on port $port" port_open "$port"
    log "web server on 127.0.0.1:$port serving $docroot (pid $PHP_PID)"
}

# GET URL into stdout (bounded); fails on no answer or an HTTP error.
http_get() {
    /usr/bin/php -r '$c = stream_context_create(["http" => ["timeout" => 20]]);
        $r = @file_get_contents($argv[1], false, $c); if ($r === false) exit(1); echo $r;' "$1"
}

# The sample installation executable, made once per build folder.
make_sample() {
    SAMPLE="$WORK/sample-installer.bin"
    [ -f "$SAMPLE" ] && return 0
    "$BUILD/tools/make_package" "$ROOT/res/sample-package/package.txt" "$SAMPLE" >/dev/null ||
        fail "making the sample installation executable"
}

# Starts the driver through the test stub for one run whose files (the driver's log and what it
# writes beside itself) go to RUN_DIR; HOME and XDG_CONFIG_HOME point into WORK/user so the state
# records of the runs of one road are shared and nothing touches the real user's settings.
start_driver() { # RUN_DIR
    RUN_DIR=$1
    mkdir -p "$RUN_DIR/bin" "$WORK/user/config/gtk-3.0" "$WORK/fakebin" "$WORK/user/tmp"
    ln -sfn "$BUILD/driver" "$RUN_DIR/bin/driver"
    printf '[Settings]\ngtk-cursor-blink = false\ngtk-enable-animations = false\n' \
        >"$WORK/user/config/gtk-3.0/settings.ini"
    # Pages the driver opens in a browser are written down instead.
    printf '#!/bin/sh\necho "$@" >> "%s/opened.txt"\n' "$WORK" >"$WORK/fakebin/xdg-open"
    chmod +x "$WORK/fakebin/xdg-open"
    local sem="e2e_sem_$$_$RANDOM"
    start_bg "$RUN_DIR/stub.out" "$RUN_DIR/stub.err" env \
        HOME="$WORK/user" XDG_CONFIG_HOME="$WORK/user/config" TMPDIR="$WORK/user/tmp" PATH="$WORK/fakebin:$PATH" \
        DISPLAY="$DISP" NO_AT_BRIDGE=1 GDK_BACKEND=x11 LANG=C.UTF-8 LANGUAGE= LC_ALL=C.UTF-8 \
        DRIVER_STUB_SEMAPHORE="$sem" \
        "$BUILD/tools/test_stub" --sem "$sem" --timeout 600 "$RUN_DIR/bin/driver" "$SAMPLE" 1 0
    STUB_PID=$LAST_PID
    find_wizard
}

stub_running() { kill -0 "$STUB_PID" 2>/dev/null; }

# Waits for the stub (and so the driver) to end; fails after the bound.
wait_stub_exit() { # SECONDS
    local end=$((SECONDS + ${1:-30}))
    while stub_running; do
        [ "$SECONDS" -lt "$end" ] || fail "the driver did not end within ${1:-30}s"
        sleep 0.2
    done
    wait "$STUB_PID" 2>/dev/null
    STUB_STATUS=$?
}

# The visible top-level window whose title is exactly NAME (the newest when several); empty when
# none.
window_named() {
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n 1
}

find_wizard() {
    step "wait for the wizard window"
    local end=$((SECONDS + 60))
    WID=""
    while [ -z "$WID" ]; do
        stub_running || fail "the driver ended before its window showed"
        [ "$SECONDS" -lt "$end" ] || fail "no wizard window after 60s"
        sleep 0.3
        WID=$(window_named "Installation - Sample Notes")
    done
    focus_window "$WID"
    settle
}

focus_window() {
    xdotool mousemove --window "$1" 5 5 2>/dev/null
    xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1" 2>/dev/null
    sleep 0.1
}

# A digest of what a window shows now.
window_hash() { timeout 10 import -display "$DISP" -window "${1:-$WID}" rgb:- 2>/dev/null | md5sum | cut -c1-32; }

# Waits until the wizard shows the same picture twice 0.4 s apart (bounded).
settle() {
    local end=$((SECONDS + ${1:-15})) a b
    a=$(window_hash)
    while :; do
        sleep 0.4
        b=$(window_hash)
        [ "$a" = "$b" ] && return 0
        [ "$SECONDS" -lt "$end" ] || { log "window did not settle (going on)"; return 0; }
        a=$b
    done
}

# Presses keys on the wizard and waits until its picture changes, then until it settles.
keys_and_wait() { # SECONDS KEY...
    local seconds=$1
    shift
    local before
    before=$(window_hash)
    focus_window "$WID"
    xdotool key --delay 60 "$@"
    local end=$((SECONDS + seconds))
    while [ "$(window_hash)" = "$before" ]; do
        [ "$SECONDS" -lt "$end" ] || fail "nothing changed after pressing $* (${seconds}s)"
        sleep 0.2
    done
    settle
}

keys() {
    focus_window "$WID"
    xdotool key --delay 60 "$@"
    sleep 0.3
}

# Replaces the text of the focused field with TEXT.
type_field() {
    focus_window "$WID"
    xdotool key ctrl+a BackSpace
    xdotool type --delay 15 -- "$1"
    sleep 0.2
}

# Clicks at X,Y of the wizard window.
click_at() {
    focus_window "$WID"
    xdotool mousemove --window "$WID" "$1" "$2" click 1
    sleep 0.3
}

# The visible message box titled "Sample Notes Setup" (the newest when several); only the
# driver process BOX_PID's when that is set (two drivers on one display). Empty when none.
box_window() {
    xdotool search --onlyvisible ${BOX_PID:+--all --pid "$BOX_PID"} --name '^Sample Notes Setup$' 2>/dev/null | tail -n 1
}

# Waits for a message box titled "Sample Notes Setup" (bounded), screenshots it as NAME and
# answers with KEY (Return for the default button, Escape, alt+y, alt+n ...).
answer_box() { # NAME KEY [SECONDS]
    local name=$1 key=$2 seconds=${3:-30} box="" end
    step "answer the box '$name' with $key"
    end=$((SECONDS + seconds))
    while [ -z "$box" ]; do
        stub_running || fail "the driver ended while a box was awaited"
        [ "$SECONDS" -lt "$end" ] || fail "no message box after ${seconds}s"
        sleep 0.2
        box=$(box_window)
    done
    sleep 0.5
    shot "$name"
    focus_window "$box"
    xdotool key "$key"
    local end2=$((SECONDS + 15))
    while xdotool search --onlyvisible --name '^Sample Notes Setup$' 2>/dev/null | grep -qx "$box"; do
        [ "$SECONDS" -lt "$end2" ] || fail "the box did not close after $key"
        sleep 0.2
    done
    focus_window "$WID"
}

# True while a box titled "Sample Notes Setup" is shown.
box_shown() { [ -n "$(box_window)" ]; }

# The driver's log of the current run.
driver_log() { cat "$RUN_DIR"/QuorbixInstallerLog_*.txt 2>/dev/null; }
log_has() { driver_log | grep -q -- "$1"; }
