#!/usr/bin/env python3
"""The UI tester: starts (or finds) an application, goes through it like a user (fills every
text field with a sample, presses every button it can reach, takes screenshots) and
reports what went wrong.

uitest_driver.py --platform mac|android|ios
                 [--mac-bundle CLASS] [--android-package PKG] [--ios-bundle ID --udid UDID]
                 [--press] [--fill] --name NAME --shot-dir DIR --report FILE --save FILE
                 [--prev FILE] [--test-profile FILE]

"mac" is the desktop: CLASS is the WM_CLASS class of the application's windows, as
`elemscan apps` reports it. Android goes through adb (uiautomator dump, input, screencap);
iOS tools exist only on macOS.

Standard output: one JSON event per line: "qa_start", "qa_item" (one per problem, as found),
"qa_update" (against a previous run of the same target: "fixed" for each problem gone,
"regression" for each new one), "qa_report", "paste" (when there are problems), "qa_done",
and last "done". The report (Markdown) and the results (JSON, naming the target) are written
under temporary names and renamed into place. A previous results file made for another
target is not compared with. Exit code 0 when no problem was found, 1 otherwise (or when the
test could not run), 2 for a wrong command line.

The test profile (JSON, optional): "sample" (text for the fields), "skip" (labels never
pressed), "launch" (argument list that starts the application when it is not running),
"max_actions", "max_seconds".
"""
import argparse
import datetime
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uitools  # noqa: E402

RESULTS_VERSION = 1
FIELD_ROLES = {"AXTextField", "AXTextArea", "AXSearchField"}
BUTTON_ROLES = {"AXButton", "AXCheckBox", "AXRadioButton", "AXLink", "AXTab"}
# Pressing these ends the session on purpose; a tester leaves them alone.
LEAVE_ALONE = re.compile(r"(?i)\b(quit|exit|close|log ?out|sign ?out|delete|remove)\b|退出|关闭|注销|删除")
SAMPLE = "体检测试 Tavi 123"
ANDROID_SAMPLE = "TaviTest123"
LAUNCH_WAIT = 30
# How long an action is given to show its effect (a crash, a window closing).
try:
    SETTLE = max(0.1, float(os.environ.get("TAVI_UITEST_SETTLE", "0.8")))
except ValueError:
    SETTLE = 0.8


def emit(kind, **fields):
    sys.stdout.write(json.dumps({"kind": kind, **fields}, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def say(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


class CannotTest(Exception):
    """The test could not run at all (no tool, no application); the message says why."""


class Findings:
    """Problems as they are found (each announced at once), what was covered, the shots."""

    def __init__(self):
        self.problems = []
        self.keys = set()
        self.notes = []
        self.shots = []
        self.fields = [0, 0]   # filled, seen
        self.buttons = [0, 0]  # pressed, seen
        self.windows = []
        self.stopped = ""

    def problem(self, key, severity, dim, desc, shot=None):
        if key in self.keys:
            return
        self.keys.add(key)
        p = {"key": key, "severity": severity, "dim": dim, "desc": desc}
        if shot:
            p["shot"] = shot
        self.problems.append(p)
        emit("qa_item", problem={"severity": severity, "dim": dim, "desc": desc})

    def coverage(self):
        text = "点了 %d/%d 个按钮,填了 %d/%d 个输入框,截图 %d 张" % (
            self.buttons[0], self.buttons[1], self.fields[0], self.fields[1], len(self.shots))
        if self.stopped:
            text += "(" + self.stopped + ")"
        return text


def label_of(node):
    lab = node.get("label")
    return lab if isinstance(lab, str) and lab.strip() else None


def walk(nodes, window=None):
    """Depth first: (node, title of its top-level window)."""
    for n in nodes or []:
        if not isinstance(n, dict):
            continue
        top = window if window is not None else (label_of(n) or "(无标题)")
        yield n, top
        yield from walk(n.get("children"), top)


def element_keys(children):
    """Every interactive element with a key that survives a re-read of the tree."""
    seen, out = {}, []
    for n, win in walk([c for c in children if shown(c)]):
        role = n.get("role")
        if role not in FIELD_ROLES and role not in BUTTON_ROLES:
            continue
        base = "%s|%s|%s" % (role, label_of(n) or "", win)
        seen[base] = seen.get(base, 0) + 1
        out.append((base + "|%d" % seen[base], n, win))
    return out


def shown(node):
    """A hidden window may stay in the tree; its frame then has no size."""
    f = node.get("frame")
    return not isinstance(f, dict) or f.get("w", 1) > 0 or f.get("h", 1) > 0


def windows_of(children):
    return [label_of(n) or "(无标题)" for n in children or [] if isinstance(n, dict) and shown(n)]


class Desktop:
    def __init__(self, opts, profile, findings):
        self.bundle = opts.mac_bundle
        self.opts = opts
        self.profile = profile
        self.f = findings
        self.probe = uitools.elemscan_path()
        self.pid = None
        self.started = None
        self.target_id = self.bundle

    def call(self, *args):
        return uitools.run_json([self.probe, *args])

    def find_pid(self):
        code, obj, _ = self.call("apps")
        if obj is None:
            return None
        for a in obj.get("apps") or []:
            if isinstance(a, dict) and a.get("bundleId") == self.bundle and isinstance(a.get("pid"), int):
                return a["pid"]
        return None

    def launch_command(self):
        cmd = self.profile.get("launch")
        if isinstance(cmd, list) and cmd and all(isinstance(c, str) for c in cmd):
            return cmd
        entry = desktop_entry_exec(self.bundle)
        if entry:
            return entry
        for name in (self.bundle, self.bundle.lower()):
            path = shutil.which(name)
            if path:
                return [path]
        return None

    def start(self):
        if self.probe is None:
            raise CannotTest("找不到 elemscan(它应和测试脚本放在一起)")
        code, obj, raw = self.call("perm")
        if obj is not None and obj.get("accessibilityTrusted") is False:
            raise CannotTest("读不到别的 App 的界面:辅助功能(AT-SPI)没开")
        self.pid = self.find_pid()
        if self.pid is None:
            cmd = self.launch_command()
            if cmd is None:
                raise CannotTest("「%s」没在运行,也不知道怎么启动它(先把它打开再测)" % self.bundle)
            say("启动 " + " ".join(cmd))
            try:
                self.started = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL, start_new_session=True)
            except OSError as e:
                raise CannotTest("启动「%s」失败:%s" % (self.bundle, e))
            deadline = time.time() + LAUNCH_WAIT
            while self.pid is None and time.time() < deadline and self.started.poll() is None:
                time.sleep(0.5)
                self.pid = self.find_pid()
            if self.pid is None:
                self.f.problem("nostart", "致命", "稳定性", "「%s」启动后 %d 秒内没出现窗口" % (self.bundle, LAUNCH_WAIT))
                return False
        # A window shown a moment ago may not be in the accessibility tree yet.
        deadline = time.time() + 10
        while True:
            children = self.tree()
            if children or time.time() >= deadline or not self.alive():
                break
            time.sleep(0.5)
        return True

    def stop(self):
        if self.started is not None and self.started.poll() is None:
            try:
                os.killpg(self.started.pid, signal.SIGTERM)
                self.started.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.started.pid, signal.SIGKILL)
                except OSError:
                    pass

    def alive(self):
        if self.started is not None and self.started.pid == self.pid:
            return self.started.poll() is None
        try:
            os.kill(self.pid, 0)
        except ProcessLookupError:
            return False
        except PermissionError:
            return True
        try:
            with open("/proc/%d/stat" % self.pid) as st:
                return st.read().rsplit(")", 1)[-1].split()[0] != "Z"
        except OSError:
            return True

    def tree(self):
        """The top-level children, [] for none, None when the tree cannot be read."""
        code, obj, _ = self.call("tree", "--pid", str(self.pid))
        if code is None or obj is None or not obj.get("ok"):
            return None
        return [c for c in obj.get("children") or [] if isinstance(c, dict)]

    def shot(self, what):
        if not self.opts.shot_dir:
            return None
        folder = os.path.join(self.opts.shot_dir, "shots")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "%02d-%s.png" % (len(self.f.shots) + 1, re.sub(r"[^\w.-]+", "_", what)[:40]))
        code, obj, _ = self.call("shot", "--pid", str(self.pid), "--out", path)
        if code == 0 and obj is not None and obj.get("ok") and os.path.exists(path):
            self.f.shots.append(path)
            return path
        self.f.notes.append("截图「%s」没截成" % what)
        return None

    def check_windows(self, children):
        for n in children:
            if not shown(n):
                continue
            title = label_of(n) or "(无标题)"
            if not n.get("children"):
                self.f.problem("empty:" + title, "一般", "界面", "窗口「%s」是空的(读不到任何控件)" % title)
            if title not in self.f.windows:
                self.f.windows.append(title)

    def aftermath(self, what, before):
        """After an action: did the application survive, did a window vanish? False: stop."""
        deadline = time.time() + SETTLE
        while time.time() < deadline and self.alive():
            time.sleep(0.1)
        if not self.alive():
            self.f.problem("crash:" + what, "致命", "稳定性", "%s后 App 闪退了(进程没了)" % what)
            self.f.stopped = "App 闪退,后面的没法测了"
            return None
        children = self.tree()
        if children is None:
            self.f.problem("hang:" + what, "严重", "稳定性", "%s后 App 没响应(读不到界面)" % what)
            self.f.stopped = "App 没响应,后面的没法测了"
            return None
        after = windows_of(children)
        for title in set(before):
            if after.count(title) < before.count(title):
                self.f.problem("vanished:%s:%s" % (what, title), "严重", "稳定性",
                               "%s后窗口「%s」不见了" % (what, title), self.shot("after-" + what))
        for title in set(after):
            if after.count(title) > before.count(title):
                self.f.notes.append("%s后打开了窗口「%s」" % (what, title))
                self.shot("window-" + title)
        self.check_windows([n for n in children if (label_of(n) or "(无标题)") not in before])
        if not after:
            self.f.stopped = "窗口都没了,后面的没法测了"
            return None
        return children

    def run(self, max_actions, deadline):
        if not self.start():
            return
        children = self.tree()
        if children is None:
            self.f.problem("noaccess", "严重", "界面", "读不到「%s」的界面(它可能没有开启无障碍支持)" % self.bundle)
            return
        if not children:
            self.f.problem("nowindow", "严重", "界面", "「%s」没有能读到的窗口" % self.bundle)
            return
        self.check_windows(children)
        self.shot("start")
        skip = [s for s in self.profile.get("skip") or [] if isinstance(s, str)]
        sample = self.profile.get("sample") if isinstance(self.profile.get("sample"), str) else SAMPLE
        done, seen_fields, seen_buttons = set(), set(), set()
        actions = 0
        while children:
            if actions >= max_actions or time.time() >= deadline:
                self.f.stopped = "到了本次测试的上限"
                break
            todo = None
            for key, node, win in element_keys(children):
                role, lab = node.get("role"), label_of(node)
                is_field = role in FIELD_ROLES
                if is_field and self.opts.fill:
                    seen_fields.add(key)
                elif not is_field and self.opts.press:
                    seen_buttons.add(key)
                else:
                    continue
                if key in done or node.get("enabled") is False:
                    continue
                if not is_field and lab and (LEAVE_ALONE.search(lab) or lab in skip):
                    continue
                # Fields first, so that buttons act on filled-in forms.
                if todo is None or (is_field and todo[1].get("role") not in FIELD_ROLES):
                    todo = (key, node, win)
            self.f.fields[1], self.f.buttons[1] = len(seen_fields), len(seen_buttons)
            if todo is None:
                break
            key, node, win = todo
            done.add(key)
            actions += 1
            name = label_of(node) or node.get("role")
            before = windows_of(children)
            if node.get("role") in FIELD_ROLES:
                what = "填输入框「%s」" % name
                code, obj, raw = self.call("settext", "--pid", str(self.pid), "--path", node.get("path", ""),
                                           "--text", sample)
                if code == 0 and obj is not None and obj.get("ok"):
                    self.f.fields[0] += 1
                elif code == 0 and obj is not None:
                    self.f.problem("refuse:" + name, "一般", "输入", "输入框「%s」填不进文字:%s" % (name, obj.get("error", "")))
                else:
                    self.f.problem("error:" + what, "一般", "输入", "%s出错了:%s" % (what, err_text(code, obj, raw)))
            else:
                what = "点「%s」" % name
                code, obj, raw = self.call("press", "--pid", str(self.pid), "--path", node.get("path", ""))
                if code == 0 and obj is not None and obj.get("ok"):
                    self.f.buttons[0] += 1
                elif self.alive():
                    self.f.problem("error:" + what, "一般", "交互", "「%s」按不动:%s" % (name, err_text(code, obj, raw)))
            children = self.aftermath(what, before)
        if children:
            self.shot("end")


def err_text(code, obj, raw):
    if code is None:
        return "没有响应(超时)"
    if obj is not None and obj.get("error"):
        return str(obj["error"])[:200]
    return (raw or "").strip()[:200] or "退出码 %s" % code


def desktop_entry_exec(wm_class):
    """The Exec line (field codes dropped) of a desktop entry for this window class."""
    import shlex
    dirs = [os.environ.get("XDG_DATA_HOME") or os.path.expanduser("~/.local/share")]
    dirs += (os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share").split(":")
    want = wm_class.lower()
    for d in dirs:
        apps = os.path.join(d, "applications")
        try:
            names = sorted(os.listdir(apps))
        except OSError:
            continue
        for name in names:
            if not name.endswith(".desktop"):
                continue
            try:
                with open(os.path.join(apps, name), encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                continue
            fields = dict(re.findall(r"(?m)^(StartupWMClass|Exec)=(.*)$", text))
            if fields.get("StartupWMClass", "").lower() == want or name[:-8].lower() == want:
                try:
                    argv = [a for a in shlex.split(fields.get("Exec", "")) if not re.fullmatch(r"%[a-zA-Z]", a)]
                except ValueError:
                    continue
                if argv:
                    return argv
    return None


class Android:
    def __init__(self, opts, profile, findings):
        self.opts = opts
        self.profile = profile
        self.f = findings
        self.adb = shutil.which("adb")
        self.serial = None
        self.package = opts.android_package
        self.target_id = opts.android_package or ""

    def cmd(self, *args):
        return [self.adb, "-s", self.serial, *args]

    def dump(self):
        code, out = uitools.run(self.cmd("exec-out", "uiautomator", "dump", "/dev/tty"), timeout=30)
        if code is None:
            return None
        start, end = out.find("<?xml"), out.rfind("</hierarchy>")
        if start < 0 or end < 0:
            return None
        try:
            root = ET.fromstring(out[start:end + len("</hierarchy>")])
        except ET.ParseError:
            return None
        return [n.attrib for n in root.iter("node")]

    def running(self):
        code, out = uitools.run(self.cmd("shell", "pidof", self.package))
        return code == 0 and bool(out.strip())

    def shot(self, what):
        if not self.opts.shot_dir:
            return None
        folder = os.path.join(self.opts.shot_dir, "shots")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "%02d-%s.png" % (len(self.f.shots) + 1, re.sub(r"[^\w.-]+", "_", what)[:40]))
        code, data = uitools.run(self.cmd("exec-out", "screencap", "-p"), timeout=30, binary=True)
        if code == 0 and data:
            with open(path, "wb") as f:
                f.write(data)
            self.f.shots.append(path)
            return path
        self.f.notes.append("截图「%s」没截成" % what)
        return None

    def run(self, max_actions, deadline):
        if self.adb is None:
            raise CannotTest("找不到 adb(装 Android SDK platform-tools,或把它放进 PATH)")
        code, out = uitools.run([self.adb, "devices"])
        if code != 0:
            raise CannotTest("adb 用不了:" + str(out).strip()[:200])
        ready = [l.split()[0] for l in out.splitlines()[1:] if len(l.split()) >= 2 and l.split()[1] == "device"]
        if not ready:
            raise CannotTest("没连到安卓手机(要开 USB 调试,或开一个模拟器)")
        self.serial = os.environ.get("ANDROID_SERIAL") if os.environ.get("ANDROID_SERIAL") in ready else ready[0]
        if self.package:
            uitools.run(self.cmd("shell", "monkey", "-p", self.package, "-c", "android.intent.category.LAUNCHER", "1"),
                        timeout=30)
            time.sleep(2)
        nodes = self.dump()
        if nodes is None:
            raise CannotTest("读不到手机屏幕上的界面(uiautomator dump 失败)")
        if not self.package:
            self.package = next((n.get("package") for n in nodes if n.get("package")), "")
            self.target_id = self.package
        self.shot("start")
        sample = self.profile.get("sample") if isinstance(self.profile.get("sample"), str) else ANDROID_SAMPLE
        skip = [s for s in self.profile.get("skip") or [] if isinstance(s, str)]
        done, actions = set(), 0
        while nodes is not None:
            if actions >= max_actions or time.time() >= deadline:
                self.f.stopped = "到了本次测试的上限"
                break
            mine = [n for n in nodes if n.get("package") == self.package]
            fields = [n for n in mine if n.get("class", "").endswith("EditText")]
            buttons = [n for n in mine if n.get("clickable") == "true" and not n.get("class", "").endswith("EditText")]
            self.f.fields[1] = max(self.f.fields[1], len(fields))
            self.f.buttons[1] = max(self.f.buttons[1], len(buttons))
            todo = None
            for n in (fields if self.opts.fill else []) + (buttons if self.opts.press else []):
                name = n.get("text") or n.get("content-desc") or n.get("resource-id") or n.get("class", "?")
                key = (n.get("class"), name, n.get("bounds"))
                if key in done or n.get("enabled") == "false":
                    continue
                if n not in fields and (LEAVE_ALONE.search(name) or name in skip):
                    continue
                todo = (key, n, name)
                break
            if todo is None:
                break
            key, n, name = todo
            done.add(key)
            actions += 1
            m = re.match(r"\[(-?\d+),(-?\d+)\]\[(-?\d+),(-?\d+)\]", n.get("bounds", ""))
            if not m:
                continue
            x, y = (int(m.group(1)) + int(m.group(3))) // 2, (int(m.group(2)) + int(m.group(4))) // 2
            tap_ok = uitools.run(self.cmd("shell", "input", "tap", str(x), str(y)))[0] == 0
            if n in fields:
                what = "填输入框「%s」" % name
                typed = tap_ok and uitools.run(self.cmd("shell", "input", "text", sample.replace(" ", "%s")))[0] == 0
                if typed:
                    self.f.fields[0] += 1
                else:
                    self.f.problem("refuse:" + name, "一般", "输入", "输入框「%s」填不进文字" % name)
            else:
                what = "点「%s」" % name
                if tap_ok:
                    self.f.buttons[0] += 1
                else:
                    self.f.problem("error:" + what, "一般", "交互", "「%s」点不了" % name)
            time.sleep(SETTLE)
            if not self.running():
                self.f.problem("crash:" + what, "致命", "稳定性", "%s后 App 闪退了" % what, self.shot("after-" + name))
                self.f.stopped = "App 闪退,后面的没法测了"
                return
            nodes = self.dump()
            if nodes is not None and not any(x.get("package") == self.package for x in nodes):
                # Left for another app (a share sheet, a browser): come back to ours.
                uitools.run(self.cmd("shell", "input", "keyevent", "4"))
                time.sleep(SETTLE)
                nodes = self.dump()
                if nodes is not None and not any(x.get("package") == self.package for x in nodes):
                    self.f.problem("left:" + what, "严重", "稳定性", "%s后界面跳走了,回不到 App" % what, self.shot("left-" + name))
                    self.f.stopped = "回不到 App,后面的没法测了"
                    return
        self.shot("end")

    def stop(self):
        pass


class Ios:
    def __init__(self, opts, profile, findings):
        self.target_id = "%s@%s" % (opts.ios_bundle or "", opts.udid or "")

    def run(self, max_actions, deadline):
        raise CannotTest("iOS 测试要用 xcrun simctl 和 idb,只有 macOS 上有;这台电脑测不了 iOS。")

    def stop(self):
        pass


def clear_old_shots(shot_dir):
    """The report lists this run's shots only; the last run's are removed."""
    folder = os.path.join(shot_dir, "shots") if shot_dir else None
    if not folder or not os.path.isdir(folder):
        return
    for name in os.listdir(folder):
        if name.endswith(".png"):
            try:
                os.unlink(os.path.join(folder, name))
            except OSError:
                pass


def load_json(path, what):
    if not path:
        return None
    try:
        with open(path, encoding="utf-8") as f:
            obj = json.load(f)
    except (OSError, ValueError) as e:
        say("%s读不了,不用它:%s" % (what, e))
        return None
    if not isinstance(obj, dict):
        say("%s不是一个 JSON 对象,不用它" % what)
        return None
    return obj


def previous(path, target):
    """The problems of the previous run when it tested the same target; else None."""
    prev = load_json(path, "上次的结果")
    if prev is None:
        return None
    if prev.get("target") != target:
        say("上次的结果测的是别的 App(%s),这次不拿来比较" % json.dumps(prev.get("target"), ensure_ascii=False))
        return None
    return [p for p in prev.get("problems") or [] if isinstance(p, dict) and isinstance(p.get("key"), str)]


def report_text(opts, target, findings, fixed, new, ok, cannot):
    now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
    lines = ["# UI体检报告:%s" % opts.name, "",
             "- 时间:%s" % now, "- 平台:%s" % opts.platform, "- 目标:%s" % (target.get("id") or "(手机当前 App)"), ""]
    if cannot:
        lines += ["## 结论", "", "没法体检:" + cannot, ""]
    else:
        lines += ["## 结论", "", "✅ 没发现问题" if ok else "🩺 发现 %d 个问题" % len(findings.problems), ""]
    if findings.problems:
        lines += ["## 问题", ""]
        for i, p in enumerate(findings.problems, 1):
            lines.append("%d. 【%s·%s】%s" % (i, p["severity"], p["dim"], p["desc"]))
            if p.get("shot"):
                lines.append("   截图:%s" % p["shot"])
        lines.append("")
    if fixed:
        lines += ["## 修好了(上次有,这次没有)", ""] + ["- ✅ " + p.get("desc", p["key"]) for p in fixed] + [""]
    if new:
        lines += ["## 新出现的问题(上次没有)", ""] + ["- ⚠️ " + p["desc"] for p in new] + [""]
    if not cannot:
        lines += ["## 覆盖", "", findings.coverage(), ""]
        if findings.windows:
            lines.append("窗口:" + "、".join("「%s」" % w for w in findings.windows))
            lines.append("")
    if findings.notes:
        lines += ["## 备注", ""] + ["- " + n for n in findings.notes] + [""]
    if findings.shots:
        lines += ["## 截图", ""] + ["- " + s for s in findings.shots] + [""]
    return "\n".join(lines)


def paste_text(opts, findings, report):
    lines = ["请帮我修「%s」的这些问题(自动 UI 体检发现的):" % opts.name]
    for i, p in enumerate(findings.problems, 1):
        lines.append("%d. 【%s·%s】%s" % (i, p["severity"], p["dim"], p["desc"]))
    lines.append("完整报告:" + report)
    return "\n".join(lines)


def parse_args(argv):
    ap = argparse.ArgumentParser(prog="uitest_driver.py", add_help=True)
    ap.add_argument("--platform", required=True, choices=["mac", "android", "ios"])
    ap.add_argument("--mac-bundle")
    ap.add_argument("--android-package")
    ap.add_argument("--ios-bundle")
    ap.add_argument("--udid")
    ap.add_argument("--press", action="store_true")
    ap.add_argument("--fill", action="store_true")
    ap.add_argument("--name")
    ap.add_argument("--shot-dir")
    ap.add_argument("--report", required=True)
    ap.add_argument("--save", required=True)
    ap.add_argument("--prev")
    ap.add_argument("--test-profile")
    opts = ap.parse_args(argv)
    if opts.platform == "mac" and not opts.mac_bundle:
        ap.error("--platform mac needs --mac-bundle")
    if opts.platform == "ios" and not opts.ios_bundle:
        opts.ios_bundle = "com.apple.Preferences"
    if not opts.name:
        opts.name = opts.mac_bundle or opts.android_package or opts.ios_bundle or "手机当前 App"
    if not opts.press and not opts.fill:
        opts.press = opts.fill = True
    return opts


def main(argv):
    try:
        opts = parse_args(argv)
    except SystemExit as e:
        if e.code:
            emit("qa_done", ok=False, text="测试员参数不对", count=0)
            emit("done", ok=False, text="没法体检:测试员参数不对。")
        return 2 if e.code else 0
    kinds = {"mac": "桌面 App", "android": "安卓 App", "ios": "iOS App"}
    emit("qa_start", type=kinds[opts.platform])
    profile = load_json(opts.test_profile, "测试配置") or {}
    clear_old_shots(opts.shot_dir)
    findings = Findings()
    tester = {"mac": Desktop, "android": Android, "ios": Ios}[opts.platform](opts, profile, findings)
    max_actions = profile.get("max_actions") if isinstance(profile.get("max_actions"), int) else 80
    max_seconds = profile.get("max_seconds") if isinstance(profile.get("max_seconds"), (int, float)) else 300
    cannot = None
    try:
        tester.run(max_actions, time.time() + max_seconds)
    except CannotTest as e:
        cannot = str(e)
    finally:
        tester.stop()
    target = {"platform": opts.platform, "id": tester.target_id}

    fixed, new = [], []
    if cannot is None:
        prev = previous(opts.prev, target)
        if prev is not None:
            now_keys = {p["key"] for p in findings.problems}
            prev_keys = {p["key"] for p in prev}
            fixed = [p for p in prev if p["key"] not in now_keys]
            new = [p for p in findings.problems if p["key"] not in prev_keys]
        for p in fixed:
            emit("qa_update", status="fixed", desc=p.get("desc") or p["key"])
        for p in new:
            emit("qa_update", status="regression", desc=p["desc"])
    ok = cannot is None and not findings.problems
    count = len(findings.problems)
    uitools.write_private(opts.report, report_text(opts, target, findings, fixed, new, ok, cannot))
    if cannot is None:
        # A run that could not test anything keeps the previous results to compare with.
        results = {"version": RESULTS_VERSION, "target": target, "name": opts.name,
                   "time": datetime.datetime.now().isoformat(timespec="seconds"), "ok": ok,
                   "problems": findings.problems, "coverage": findings.coverage(),
                   "fixed": [p.get("desc") or p["key"] for p in fixed]}
        uitools.write_private(opts.save, json.dumps(results, ensure_ascii=False, indent=2) + "\n")
    emit("qa_report", path=opts.report)
    if findings.problems:
        emit("paste", text=paste_text(opts, findings, opts.report))
    if cannot:
        text = "没法体检「%s」:%s" % (opts.name, cannot)
    elif ok:
        text = "「%s」体检通过,没发现问题" % opts.name + (",修好了 %d 处" % len(fixed) if fixed else "")
    else:
        text = "「%s」体检发现 %d 个问题" % (opts.name, count) + (",修好了 %d 处" % len(fixed) if fixed else "")
    emit("qa_done", ok=ok, text=text, coverage="" if cannot else findings.coverage(), count=count,
         remaining=[p["desc"] for p in findings.problems])
    emit("done", ok=ok, text=text)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
