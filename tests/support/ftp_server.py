#!/usr/bin/python3
"""A loopback FTP server for the tests (Debian's pyftpdlib; run it with /usr/bin/python3).

    /usr/bin/python3 ftp_server.py CONFIG.json

CONFIG.json (every key optional):
    home            folder served; a fresh temporary folder when absent
    users           [{"name", "password", "perm", "home"}]; perm in pyftpdlib's letters
                    ("elradfmwMT"; M = SITE CHMOD), home relative to the served folder
    max_cons_per_ip control connections allowed from one address (0 = no limit); more get 421
    log             file that receives one line per command: "<session> <user> <command line>";
                    LOG.sessions holds the number of control connections open now
    rules_file      JSON list of fault rules, read again whenever the file changes

A fault rule (the first rule that matches a command acts on it):
    command   the command word ("STOR", "PASV", "SITE CHMOD", ...); "*" matches any
    match     optional text that the command's argument must contain
    argument  optional text that the command's whole argument must be
    in_path   optional text that the path the argument names (from the session's current
              folder, as the server reads it: "/a/lib/x.php" for "x.php" in /a/lib; a command
              without an argument, such as MLSD, names the current folder) must contain
    user      optional user name the session must have logged in as
    skip      let this many matching commands through first (default 0)
    times     act this many times, then let the command through (default: always)
    action    "reply"    answer with code and text instead of running the command
              "drop"     close the control connection without an answer
              "close"    answer with code and text, then close the control connection
              "lose"     run the command, then close the control connection instead of
                         sending its reply (a command that was carried out and whose reply
                         was lost on the way)
              "delay"    wait seconds, then run the command as usual
              "hold"     the command waits, unanswered, until the rules file is next replaced,
                         then runs as usual (or not at all, if its connection closed meanwhile);
                         the rest of the server goes on meanwhile
              "diskfull" run the command (a STOR or APPE), but the file write fails with
                         "No space left on device" after after_bytes bytes (the server then
                         answers 426)
              "freeze"   the whole server stops answering, from this command on: every
                         control and data connection stays open and is never read or answered
                         again, and new connections are accepted (by the system) and greeted
                         never; "*" with skip n freezes it after n commands. With after_bytes
                         on a STOR or APPE, the command runs and the server freezes once the
                         file has received that many bytes (a transfer that stalls)
              "down"     the server goes down at this command, as if killed: the process ends
                         at once, the command gets no reply, the system closes every control
                         and data connection and the port refuses new ones
              "throttle" run the command as usual, but its data connection (the file of a STOR
                         or RETR, a listing) moves at most bytes_per_second bytes a second: a
                         slow link
              "kill"     the client dies at this command: the server sends SIGKILL to the
                         process pid (the test's child that runs the driver), waits until it is
                         gone, then closes the connection without running the command. With
                         after_bytes on a STOR or APPE, the command runs and the client dies once
                         the file has received that many bytes (an upload cut short)
    code, text, seconds, after_bytes, bytes_per_second, pid   the action's values

On start the server prints "PORT <n>" and "HOME <folder>" on stdout, one line each, and serves
127.0.0.1 until it is killed. Active and passive data connections are both allowed.
"""

import errno
import json
import os
import signal
import socket
import sys
import tempfile
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib import handlers as pyftpdlib_handlers
from pyftpdlib.handlers import ActiveDTP, FTPHandler
from pyftpdlib.servers import FTPServer


class Rules:
    def __init__(self, path):
        self.path = path
        self.stamp = None
        self.rules = []
        self.counts = []

    def reload(self):
        if not self.path:
            return
        try:
            st = os.stat(self.path)
            stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
        except OSError:
            stamp = None
        if stamp == self.stamp:
            return
        self.stamp = stamp
        rules = []
        if stamp is not None:
            try:
                with open(self.path, "r", encoding="utf-8") as f:
                    rules = json.load(f)
            except (OSError, ValueError) as err:
                sys.stderr.write("ftp_server: bad rules file: %s\n" % err)
                rules = []
        self.rules = rules
        self.counts = [0] * len(rules)

    def find(self, cmd, arg, user, path_of=None):
        """path_of() gives the path that arg names (None when it names none); asked only by a
        rule with in_path."""
        self.reload()
        for i, rule in enumerate(self.rules):
            want = rule.get("command", "*").upper()
            if want != "*" and want != cmd:
                continue
            if rule.get("match") and rule["match"] not in arg:
                continue
            if rule.get("argument") and rule["argument"] != arg:
                continue
            if rule.get("in_path"):
                path = path_of() if path_of else None
                if path is None or rule["in_path"] not in path:
                    continue
            if rule.get("user") and rule["user"] != user:
                continue
            self.counts[i] += 1
            seen = self.counts[i]
            skip = int(rule.get("skip", 0))
            if seen <= skip:
                continue
            times = int(rule.get("times", -1))
            if times >= 0 and seen - skip > times:
                continue
            return rule
        return None


RULES = None
LOG = None
# How often a held command looks whether the rules file was replaced.
HOLD_LOOK_SECONDS = 0.02
LOG_LOCK = threading.Lock()
SESSIONS = [0]

# One pending disk-full limit per session, taken by the next file the session opens for writing.
class FreezingFile:
    """Freezes the server once the file has received limit bytes."""
    def __init__(self, real, limit, ioloop):
        self.real = real
        self.left = limit
        self.ioloop = ioloop
        self.name = real.name
        self.closed = False

    def write(self, data):
        self.left -= len(data)
        if self.left <= 0:
            freeze_server(self.ioloop)
        return self.real.write(data)

    def close(self):
        self.closed = True
        self.real.close()

    def __getattr__(self, name):
        return getattr(self.real, name)


class FullDiskFile:
    def __init__(self, real, limit):
        self.real = real
        self.left = limit
        self.name = real.name
        self.closed = False

    def write(self, data):
        if len(data) > self.left:
            if self.left > 0:
                self.real.write(data[:self.left])
                self.left = 0
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        self.left -= len(data)
        return self.real.write(data)

    def close(self):
        self.closed = True
        self.real.close()

    def __getattr__(self, name):
        return getattr(self.real, name)


class KillingFile:
    """Kills the client process once the file has received limit bytes (those are written)."""
    def __init__(self, real, limit, pid):
        self.real = real
        self.left = limit
        self.pid = pid
        self.name = real.name
        self.closed = False

    def write(self, data):
        if not self.pid:
            return len(data)  # the client is dead: what was still on its way goes nowhere
        if len(data) < self.left:
            self.left -= len(data)
            return self.real.write(data)
        self.real.write(data[:self.left])
        self.real.flush()
        kill_client(self.pid)
        self.pid = 0
        return len(data)

    def close(self):
        self.closed = True
        self.real.close()

    def __getattr__(self, name):
        return getattr(self.real, name)


class RuleFS(AbstractedFS):
    def open(self, filename, mode):
        f = super().open(filename, mode)
        kill_after = getattr(self.cmd_channel, "_kill_after", None)
        if kill_after is not None and ("w" in mode or "a" in mode or "+" in mode):
            self.cmd_channel._kill_after = None
            return KillingFile(f, kill_after[0], kill_after[1])
        limit = getattr(self.cmd_channel, "_diskfull_after", None)
        if limit is not None and ("w" in mode or "a" in mode or "+" in mode):
            self.cmd_channel._diskfull_after = None
            return FullDiskFile(f, limit)
        freeze_after = getattr(self.cmd_channel, "_freeze_after", None)
        if freeze_after is not None and ("w" in mode or "a" in mode or "+" in mode):
            self.cmd_channel._freeze_after = None
            return FreezingFile(f, freeze_after, self.cmd_channel.ioloop)
        return f


# pyftpdlib keeps an active data connector after it has handed its socket to the data channel,
# and closes it at the session's next PORT/EPRT (or at the session's end). By then the data channel
# has closed the socket and another session's new socket may have the same descriptor number: the
# late close takes that socket out of the event loop, and its session waits for a reply that never
# comes. A connector that has handed its socket over forgets it, so its close touches nothing.
class HandOverActiveDTP(ActiveDTP):
    def handle_connect(self):
        super().handle_connect()
        if not self._closed:  # not closed on the way: the socket went to the data channel
            self._fileno = None
            self.socket = None
            self._closed = True


# A data connection that moves no faster than the rate of the command whose transfer it carries
# (a "throttle" rule; no limit otherwise): it takes the rate when the transfer begins, reads or
# sends at most a tenth of a second's worth at a time, and sleeps out of the event loop until
# its bytes so far are due.
class PacedDTPHandler(pyftpdlib_handlers.DTPHandler):
    def __init__(self, sock, cmd_channel):
        self._rate = 0
        self._paced = 0
        self._pace_start = None
        self._waker = None
        super().__init__(sock, cmd_channel)

    def _take_rate(self):
        self._rate = getattr(self.cmd_channel, "_transfer_rate", 0)
        if self._rate:
            # What the server has not read yet waits on the sending side, as behind a slow link.
            room = max(2048, self._rate // 4)
            try:
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, room)
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, room)
            except OSError:
                pass

    def enable_receiving(self, type, cmd):
        self._take_rate()
        return super().enable_receiving(type, cmd)

    def push(self, data):
        self._take_rate()
        return super().push(data)

    def push_with_producer(self, producer):
        self._take_rate()
        return super().push_with_producer(producer)

    def use_sendfile(self):
        return not self._rate and super().use_sendfile()

    def _piece(self, size):
        return max(1, min(size, self._rate // 10)) if self._rate else size

    def _pace(self, count):
        if not self._rate or count <= 0:
            return
        now = pyftpdlib_handlers.timer()
        if self._pace_start is None:
            self._pace_start = now
        self._paced += count
        due = self._pace_start + self._paced / float(self._rate)
        if due <= now or self._closed:
            return

        def wake():
            self._waker = None
            if not self._closed:
                self.add_channel(events=self.ioloop.READ if self.receive else self.ioloop.WRITE)

        self.del_channel()
        self._waker = self.ioloop.call_later(due - now, wake, _errback=self.handle_error)

    def recv(self, buffer_size):
        chunk = super().recv(self._piece(buffer_size))
        self._pace(len(chunk))
        return chunk

    def send(self, data):
        sent = super().send(data[:self._piece(len(data))] if self._rate else data)
        self._pace(sent)
        return sent

    def close(self):
        if self._waker is not None and not self._waker.cancelled:
            self._waker.cancel()
        self._waker = None
        super().close()


# The channels that a freeze took out of the event loop: held so that their sockets stay open.
FROZEN = []


class _NeverReady:
    """One end of a socket pair that nobody writes to: keeps the event loop, which runs only while
    it has a socket to watch, and with it the process alive."""

    def __init__(self):
        self.ends = socket.socketpair()

    def fileno(self):
        return self.ends[0].fileno()

    def handle_read_event(self):
        pass

    def handle_write_event(self):
        pass

    def handle_close(self):
        pass


def freeze_server(ioloop):
    """Takes every socket (listener, control and data connections) out of the event loop without
    closing it."""
    if FROZEN:
        return
    for fd, channel in list(ioloop.socket_map.items()):
        FROZEN.append(channel)
        ioloop.unregister(fd)
    idle = _NeverReady()
    FROZEN.append(idle)
    ioloop.register(idle.fileno(), idle, ioloop.READ)


OPEN_SESSIONS = [0]


def count_open_sessions(change):
    """Keeps LOG.sessions at the number of open control connections: a test waits for 0 after a
    client died, when the server has done with all that the client sent."""
    OPEN_SESSIONS[0] += change
    if not LOG:
        return
    fresh = LOG + ".sessions.new"
    with open(fresh, "w", encoding="utf-8") as f:
        f.write("%d\n" % OPEN_SESSIONS[0])
    os.replace(fresh, LOG + ".sessions")


def kill_client(pid):
    """Kills the client process pid and waits (a few seconds at most) until it has died."""
    if pid <= 0:
        return
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        return
    for _ in range(500):
        try:
            with open("/proc/%d/stat" % pid, "r", encoding="utf-8") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            return
        if state in ("Z", "X"):
            return
        time.sleep(0.01)


class RuleHandler(FTPHandler):
    abstracted_fs = RuleFS
    active_dtp = HandOverActiveDTP
    dtp_handler = PacedDTPHandler
    permit_foreign_addresses = True

    def push(self, s):
        # Replies that carry a name (CWD, MKD, PWD) give its bytes back as they came.
        pyftpdlib_handlers.asynchat.async_chat.push(self, s.encode("utf8", self.unicode_errors))

    def on_connect(self):
        SESSIONS[0] += 1
        self._session_no = SESSIONS[0]
        # A connection whose client was gone before it was accepted is closed already.
        self._counted = not self._closed
        if self._counted:
            count_open_sessions(+1)
        self._diskfull_after = None
        self._freeze_after = None
        self._kill_after = None
        self._lose_reply = False
        self._transfer_rate = 0

    def close(self):
        if getattr(self, "_counted", False):
            self._counted = False
            count_open_sessions(-1)
        super().close()

    def respond(self, resp, logfun=None):
        if getattr(self, "_lose_reply", False):
            self._lose_reply = False
            self.close()
            return
        if logfun is None:
            return super().respond(resp)
        return super().respond(resp, logfun)

    def _log_command(self, line):
        if not LOG:
            return
        if line.upper().startswith("PASS "):
            line = "PASS ******"
        with LOG_LOCK:
            with open(LOG, "a", encoding="utf-8", errors="backslashreplace") as f:
                f.write("%d %s %s\n" % (self._session_no, self.username or "-", line))

    def pre_process_command(self, line, cmd, arg):
        self._log_command(line)
        full_cmd = cmd
        if cmd == "SITE" and arg:
            full_cmd = "SITE " + arg.split(" ")[0].upper()
        def path_of():
            if self.fs is None:
                return None
            if not arg:  # a listing of the current folder names that folder
                return self.fs.cwd
            try:
                return self.fs.ftpnorm(arg)
            except Exception:  # a name the server cannot read matches no path
                return None
        rule = RULES.find(full_cmd, arg, self.username or "", path_of) if RULES else None
        self._transfer_rate = 0
        if rule is None:
            return super().pre_process_command(line, cmd, arg)
        action = rule.get("action", "reply")
        if action == "reply":
            code = int(rule.get("code", 550))
            text = rule.get("text", "Refused by test rule.")
            self.respond("%d %s" % (code, text))
            return
        if action == "drop":
            self.close()
            return
        if action == "close":
            self.respond("%d %s" % (int(rule.get("code", 550)), rule.get("text", "Refused by test rule.")))
            self.close_when_done()
            return
        if action == "lose":
            self._lose_reply = True
            return super().pre_process_command(line, cmd, arg)
        if action == "delay":
            seconds = float(rule.get("seconds", 1.0))

            def later():
                if not self._closed:
                    super(RuleHandler, self).pre_process_command(line, cmd, arg)

            self.ioloop.call_later(seconds, later, _errback=self.handle_error)
            return
        if action == "hold":
            stamp = RULES.stamp

            def look():
                if self._closed:
                    return
                RULES.reload()
                if RULES.stamp != stamp:
                    super(RuleHandler, self).pre_process_command(line, cmd, arg)
                else:
                    self.ioloop.call_later(HOLD_LOOK_SECONDS, look, _errback=self.handle_error)

            self.ioloop.call_later(HOLD_LOOK_SECONDS, look, _errback=self.handle_error)
            return
        if action == "freeze":
            if int(rule.get("after_bytes", 0)) > 0:
                self._freeze_after = int(rule["after_bytes"])
                return super().pre_process_command(line, cmd, arg)
            freeze_server(self.ioloop)
            return
        if action == "down":
            # No reply and no goodbye: the sockets close as the process ends.
            os._exit(0)
        if action == "throttle":
            self._transfer_rate = max(1, int(rule.get("bytes_per_second", 1)))
            return super().pre_process_command(line, cmd, arg)
        if action == "kill":
            if int(rule.get("after_bytes", 0)) > 0:
                self._kill_after = (int(rule["after_bytes"]), int(rule.get("pid", 0)))
                return super().pre_process_command(line, cmd, arg)
            kill_client(int(rule.get("pid", 0)))
            self.close()
            return
        if action == "diskfull":
            self._diskfull_after = int(rule.get("after_bytes", 0))
            return super().pre_process_command(line, cmd, arg)
        self.respond("500 Unknown test rule action.")


def main():
    global RULES, LOG
    if len(sys.argv) != 2:
        sys.stderr.write("usage: ftp_server.py CONFIG.json\n")
        return 2
    with open(sys.argv[1], "r", encoding="utf-8") as f:
        config = json.load(f)

    home = config.get("home") or tempfile.mkdtemp(prefix="ftp-home-")
    home = os.path.realpath(home)
    os.makedirs(home, exist_ok=True)
    LOG = config.get("log") or None
    RULES = Rules(config.get("rules_file"))

    authorizer = DummyAuthorizer()
    users = config.get("users") or [{"name": "user", "password": "secret"}]
    for u in users:
        user_home = os.path.join(home, u.get("home", "").lstrip("/"))
        os.makedirs(user_home, exist_ok=True)
        authorizer.add_user(u["name"], u.get("password", ""), user_home,
                            perm=u.get("perm", "elradfmwMT"))

    handler = RuleHandler
    handler.authorizer = authorizer
    handler.banner = "test server ready."
    # Names are bytes: a name that is not UTF-8 reaches the disk (and comes back in listings)
    # byte for byte, as on a server that does not decode names, instead of as U+FFFD.
    handler.unicode_errors = "surrogateescape"
    server = FTPServer(("127.0.0.1", int(config.get("port", 0))), handler)
    server.max_cons = 0
    server.max_cons_per_ip = int(config.get("max_cons_per_ip", 0))

    port = server.socket.getsockname()[1]
    sys.stdout.write("PORT %d\nHOME %s\n" % (port, home))
    sys.stdout.flush()
    server.serve_forever(handle_exit=True)
    return 0


if __name__ == "__main__":
    import logging
    logging.basicConfig(level=logging.CRITICAL)
    sys.exit(main())
