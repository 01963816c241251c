#!/usr/bin/env python3
"""Claude Code's Stop hook for auto-iterate.

Reads the hook's JSON object on stdin ("cwd", "stop_hook_active", ...). When the
session's folder is (inside) a listed project and auto-iterate is on, it looks for
unfinished work and, when there is some, asks the agent to go on by printing
{"decision": "block", "reason": ...}. Anything unexpected lets the agent stop.

Unfinished work, kept conservative so the agent is never sent round for nothing:
  lenient ("bar" low):  unchecked items "- [ ] ..." in TODO.md (or todo.md) at the
                        project's root
  strict ("bar" high):  the same in every .md file at the project's root
Never blocks while "stop_hook_active" is true: the agent is already continuing because
of a stop hook, and one more round would make a loop.

Semi mode (mode 0) asks the user first with zenity when a display and zenity are there;
without a way to ask it lets the agent stop. Full mode (mode 1) continues at once.

Each decision is appended to ~/.config/auto-iterate/hook.log; each intervention counts
in stats.json ("intercepts", "last").
"""
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import manage  # noqa: E402

UNCHECKED = re.compile(r"^\s*[-*+]\s+\[ \]\s+(.+?)\s*$")
MAX_ITEMS = 8
ASK_SECONDS = 120


def log(line):
    try:
        manage.ensure_config_dir()
        path = os.path.join(manage.config_dir(), "hook.log")
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
        with os.fdopen(fd, "a", encoding="utf-8") as f:
            f.write(time.strftime("%Y-%m-%d %H:%M:%S") + " " + line + "\n")
    except OSError:
        pass


def count_intercept():
    manage.ensure_config_dir()
    lock_path = os.path.join(manage.config_dir(), ".stats.lock")
    fd = os.open(lock_path, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        stats = manage.load_stats()
        stats["intercepts"] += 1
        stats["last"] = time.strftime("%m-%d %H:%M")
        manage.write_atomic(os.path.join(manage.config_dir(), "stats.json"), json.dumps(stats, ensure_ascii=False) + "\n")
    finally:
        os.close(fd)


def project_of(cwd, projects):
    here = os.path.realpath(cwd)
    for p in projects:
        root = os.path.realpath(p)
        if here == root or here.startswith(root.rstrip("/") + "/"):
            return root
    return None


def unfinished(root, strict):
    names = []
    try:
        entries = sorted(os.listdir(root))
    except OSError:
        return []
    for name in entries:
        if name in ("TODO.md", "todo.md") or (strict and name.lower().endswith(".md")):
            names.append(name)
    items = []
    for name in names:
        path = os.path.join(root, name)
        if not os.path.isfile(path):
            continue
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = UNCHECKED.match(line)
                    if m:
                        items.append("%s: %s" % (name, m.group(1)))
        except OSError:
            continue
    return items


def user_agrees(root, items):
    zenity = shutil.which("zenity")
    if not zenity or not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
        log("semi: 没有能提问的方式(zenity),不拦截 " + root)
        return False
    text = "AI 还有没做完的事(%s):\n\n%s\n\n让它接着做吗?" % (root, "\n".join("• " + i for i in items[:MAX_ITEMS]))
    try:
        r = subprocess.run([zenity, "--question", "--title=AI 编程·自动迭代", "--no-markup", "--text=" + text,
                            "--ok-label=继续改", "--cancel-label=先不用", "--timeout=%d" % ASK_SECONDS],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=ASK_SECONDS + 10)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return r.returncode == 0


def decide(event):
    """The hook's answer (a dict to print) or None to let the agent stop."""
    if event.get("stop_hook_active") is True:
        log("已在续写中,不再拦截")
        return None
    state = manage.load_state()
    if not state["on"]:
        return None
    cwd = event.get("cwd")
    if not isinstance(cwd, str) or not cwd:
        cwd = os.getcwd()
    root = project_of(cwd, state["projects"])
    if root is None:
        return None
    items = unfinished(root, state["bar"] == "high")
    if not items:
        log("检查通过 " + root)
        return None
    if state["mode"] != 1 and not user_agrees(root, items):
        log("用户没让继续 " + root)
        return None
    shown = items[:MAX_ITEMS]
    reason = ("项目里还有没做完的事项,请接着完成它们,做完一项就把它勾上([x]):\n"
              + "\n".join("- " + i for i in shown)
              + ("\n(还有 %d 项)" % (len(items) - len(shown)) if len(items) > len(shown) else ""))
    try:
        count_intercept()
    except OSError as e:
        log("计数失败: %s" % e)
    log("拦截,让 AI 继续: %s (%d 项)" % (root, len(items)))
    return {"decision": "block", "reason": reason}


def main():
    try:
        event = json.loads(sys.stdin.read() or "{}")
    except ValueError:
        log("收到的不是 JSON,不拦截")
        return 0
    if not isinstance(event, dict):
        return 0
    answer = decide(event)
    if answer is not None:
        print(json.dumps(answer, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
