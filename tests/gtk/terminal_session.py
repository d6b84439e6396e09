#!/usr/bin/env python3
"""A command typed into an interactive bash on a pseudo-terminal and run as
its foreground job, then ended the way a user at that terminal ends it:

  close   the terminal goes away (its master is closed): the kernel hangs
          up the foreground group and the shell, which hangs up its jobs;
  ctrl-c:GAP  Ctrl+C typed twice, GAP seconds apart.

  terminal_session.py MODE READY MARK LOG COMMAND_LINE

READY is when to act: "output:TEXT" once the terminal has shown TEXT,
"file:PATH:TEXT" once the file PATH (no colon in it) holds TEXT, or
"store:DB" once the program's store at DB has finished its first set-up.
Every process the command starts carries TANDREL_RUN_TEST_MARK=MARK in its
environment (the shell runs with it). What the terminal shows goes to LOG.
Exits 0 when, within 20 s of the end, nothing marked is left running (with
ctrl-c: nothing but the shell, whose prompt has come back); otherwise 1,
naming what is left. Every wait here is bounded.
"""

import contextlib
import os
import pty
import select
import signal
import sqlite3
import sys
import time

mode, ready, mark, log_path, command_line = sys.argv[1:6]
log = open(log_path, "ab", buffering=0)
PROMPT = b"terminal-session$ "
seen = b""


def say(text):
    print(f"terminal_session: {text}", flush=True)


def drain(fd, seconds):
    """Reads what the terminal shows for up to `seconds`; False once it has closed."""
    global seen
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return True
        readable, _, _ = select.select([fd], [], [], left)
        if not readable:
            return True
        try:
            data = os.read(fd, 4096)
        except OSError:
            return False
        if not data:
            return False
        log.write(data)
        seen += data


def store_ready(db):
    # Closed at once: a reader still open when the program closes its store
    # would keep the store's write-ahead log in place.
    try:
        with contextlib.closing(sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=0.2)) as conn:
            row = conn.execute("SELECT value FROM app_meta WHERE key = 'onboarded'").fetchone()
            return row is not None and row[0] == "true"
    except sqlite3.Error:
        return False


def is_ready():
    kind, _, what = ready.partition(":")
    if kind == "output":
        return what.encode() in seen
    if kind == "file":
        path, _, text = what.partition(":")
        try:
            with open(path, "rb") as f:
                return text.encode() in f.read()
        except OSError:
            return False
    return store_ready(what)


def marked(exclude):
    """The processes still running (not zombies) that carry the mark."""
    found = []
    wanted = f"TANDREL_RUN_TEST_MARK={mark}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in exclude:
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            state = stat[stat.rindex(")") + 2]
            if state == "Z":
                continue
            with open(f"/proc/{entry}/wchan") as f:
                state += " " + f.read().strip()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            parent = stat[stat.rindex(")") + 2 :].split()[1]
            found.append(f"{entry} (parent {parent}, {state}) {command[:80]}")
        except (OSError, ValueError):
            continue
    return found


def wait_for_nothing_marked(exclude, seconds):
    deadline = time.monotonic() + seconds
    while True:
        left = marked(exclude)
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.1)


env = dict(os.environ, PS1=PROMPT.decode(), TANDREL_RUN_TEST_MARK=mark)
shell, master = pty.fork()
if shell == 0:
    os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)

drain(master, 0)
os.write(master, command_line.encode() + b"\n")
deadline = time.monotonic() + 90
while not is_ready():
    if time.monotonic() > deadline or not drain(master, 0.2):
        say(f"{mark}: never ready ({ready})")
        os.kill(shell, signal.SIGKILL)
        sys.exit(1)

if mode == "close":
    os.close(master)
    left = wait_for_nothing_marked(set(), 20)
    try:
        os.waitpid(shell, os.WNOHANG)
    except ChildProcessError:
        pass
else:
    prompts = seen.count(PROMPT)
    os.write(master, b"\x03")
    drain(master, float(mode.partition(":")[2]))
    os.write(master, b"\x03")
    deadline = time.monotonic() + 20
    while seen.count(PROMPT) == prompts and time.monotonic() < deadline:
        if not drain(master, 0.2):
            break
    if seen.count(PROMPT) == prompts:
        say(f"{mark}: the prompt did not come back within 20 s")
    # The script has returned: what it started must be gone already.
    left = wait_for_nothing_marked({shell}, 0)
    os.write(master, b"exit\n")
    drain(master, 5)
    os.close(master)
    for _ in range(50):
        if os.waitpid(shell, os.WNOHANG)[0]:
            break
        time.sleep(0.1)
    else:
        os.kill(shell, signal.SIGKILL)
        os.waitpid(shell, 0)

if left:
    say(f"{mark}: left running: {', '.join(left)}")
    sys.exit(1)
