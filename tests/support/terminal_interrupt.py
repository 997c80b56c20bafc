#!/usr/bin/env python3
"""Ctrl-C at a terminal, for real: runs a command on a pseudo-terminal of its
own (as its session leader), copies what it writes to LOG, and once READY
appears there types the terminal's interrupt character. Prints the
session's id (the command's process id) first; ends 0 when the command has
returned within SECONDS and no process of its session is left, otherwise it
names what is left, kills the session and ends 1.

Usage: terminal_interrupt.py LOG READY SECONDS COMMAND...
"""
import os
import pty
import select
import signal
import sys
import termios
import time


def session_members(sid):
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        # The fields after the command's name in parentheses: state, ppid, pgrp, session.
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] != "Z" and int(fields[3]) == sid:
            members.append(f"{entry} {command}")
    return members


def main():
    log_path, ready, seconds = sys.argv[1], sys.argv[2].encode(), float(sys.argv[3])
    command = sys.argv[4:]
    pid, master = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    print(pid, flush=True)
    seen = b""
    status = None
    interrupted_at = None
    start_deadline = time.monotonic() + 120
    with open(log_path, "wb") as log:
        while status is None:
            now = time.monotonic()
            if interrupted_at is None and now > start_deadline:
                print(f"the command never wrote {ready.decode()!r}", file=sys.stderr)
                break
            if interrupted_at is not None and now > interrupted_at + seconds:
                print(f"the command had not returned {seconds:g} s after Ctrl-C", file=sys.stderr)
                break
            readable, _, _ = select.select([master], [], [], 0.05)
            if readable:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    chunk = b""
                log.write(chunk)
                log.flush()
                seen += chunk
            if interrupted_at is None and ready in seen:
                os.write(master, termios.tcgetattr(master)[6][termios.VINTR])
                interrupted_at = time.monotonic()
            done, code = os.waitpid(pid, os.WNOHANG)
            if done:
                status = code
    time.sleep(0.2)  # a program that was sent its end as the command returned has it now
    left = session_members(pid)
    if left:
        print("left running:\n" + "\n".join(left), file=sys.stderr)
    if status is None or left:
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        for member in left:
            try:
                os.kill(int(member.split()[0]), signal.SIGKILL)
            except ProcessLookupError:
                pass
        if status is None:
            os.waitpid(pid, 0)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
