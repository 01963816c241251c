"""The UI tester's scripts against a fake elemscan and a fake adb."""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("TAVI_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
UITESTER = os.path.join(SOURCE, "resources", "engine", "uitester")
FAKE_ELEMSCAN = os.path.join(SOURCE, "tests", "fixtures", "uitester", "fake_elemscan.py")


def window(title, *children):
    return {"path": "0", "role": "AXWindow", "label": title, "children": list(children)}


def node(path, role, label, **extra):
    return dict({"path": path, "role": role, "label": label}, **extra)


def form():
    """One window with a field, a button and a static text."""
    return [window("Main", node("0.0", "AXTextField", "name"), node("0.1", "AXButton", "OK"),
                   node("0.2", "AXStaticText", "hello"))]


class UiTesterTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="uitester-test-")
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        self.state = os.path.join(self.tmp, "state.json")
        self.log = os.path.join(self.tmp, "calls.jsonl")
        self.folder = os.path.join(self.tmp, "uitest")
        os.makedirs(self.folder)
        self.report = os.path.join(self.folder, "UI体检报告.md")
        self.results = os.path.join(self.folder, "last_mac.json")
        self.apps = []
        self.env = dict(os.environ, HOME=self.tmp, TAVI_ELEMSCAN=FAKE_ELEMSCAN, FAKE_ELEMSCAN_STATE=self.state,
                        FAKE_ELEMSCAN_LOG=self.log, TAVI_TOOL_TIMEOUT="3", TAVI_UITEST_SETTLE="0.3", PYTHONDONTWRITEBYTECODE="1",
                        PATH=self.bin + ":" + os.path.dirname(sys.executable) + ":/usr/bin:/bin")
        self.env.pop("ANDROID_SERIAL", None)

    def tearDown(self):
        for p in self.apps:
            p.kill()
            p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def app(self, bundle="demo"):
        """A process that stands for the application under test."""
        p = subprocess.Popen(["sleep", "600"])
        self.apps.append(p)
        return {"name": bundle.title(), "bundleId": bundle, "pid": p.pid}

    def set_state(self, **state):
        with open(self.state, "w", encoding="utf-8") as f:
            json.dump(state, f, ensure_ascii=False)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(l) for l in f]

    def drive(self, *extra, bundle="demo", prev=True, timeout=60):
        args = [sys.executable, os.path.join(UITESTER, "uitest_driver.py"), "--platform", "mac", "--mac-bundle", bundle,
                "--press", "--fill", "--name", bundle, "--shot-dir", self.folder, "--report", self.report,
                "--save", self.results, *extra]
        if prev and os.path.exists(self.results):
            args += ["--prev", self.results]
        p = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=timeout)
        events = [json.loads(l) for l in p.stdout.splitlines()]
        return p.returncode, events, p.stderr

    def read(self, path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    # --- desktop -------------------------------------------------------------------------

    def test_a_sound_app_passes_with_every_event_in_order(self):
        self.set_state(apps=[self.app()], tree=form())
        code, events, err = self.drive()
        self.assertEqual(code, 0, err)
        self.assertEqual([e["kind"] for e in events], ["qa_start", "qa_report", "qa_done", "done"])
        self.assertEqual(events[0]["type"], "桌面 App")
        self.assertEqual(events[1]["path"], self.report)
        done = events[2]
        self.assertIs(done["ok"], True)
        self.assertEqual(done["count"], 0)
        self.assertEqual(done["remaining"], [])
        self.assertIn("点了 1/1 个按钮,填了 1/1 个输入框", done["coverage"])
        self.assertIs(events[3]["ok"], True)
        # The field is filled before the button is pressed; the static text is left alone.
        actions = [c[0] for c in self.calls() if c[0] in ("settext", "press")]
        self.assertEqual(actions, ["settext", "press"])
        for path in (self.report, self.results):
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertIn("没发现问题", self.read(self.report))
        results = json.loads(self.read(self.results))
        self.assertEqual(results["target"], {"platform": "mac", "id": "demo"})
        self.assertEqual(results["problems"], [])

    def test_each_planted_problem_is_reported(self):
        crash_tree = form()
        cases = [
            # name, state beyond apps, words the problem must hold, severity
            ("crash", {"tree": crash_tree, "press": {"0.1": "crash"}}, "点「OK」后 App 闪退了", "致命"),
            ("window closed", {"tree": form() + [dict(window("Other", node("1.0", "AXButton", "Go")), path="1")],
                               "press": {"0.1": "close"}}, "点「OK」后窗口「Main」不见了", "严重"),
            ("window hidden", {"tree": form(), "press": {"0.1": "hide"}}, "点「OK」后窗口「Main」不见了", "严重"),
            ("press fails", {"tree": form(), "press": {"0.1": "error"}}, "「OK」按不动", "一般"),
            ("press hangs", {"tree": form(), "press": {"0.1": "hang"}}, "「OK」按不动:没有响应", "一般"),
            ("field refuses", {"tree": form(), "settext": {"0.0": "refuse"}}, "输入框「name」填不进文字", "一般"),
            ("empty window", {"tree": [window("Blank")]}, "窗口「Blank」是空的", "一般"),
            ("no window", {"tree": []}, "没有能读到的窗口", "严重"),
        ]
        for name, state, words, severity in cases:
            with self.subTest(name):
                if os.path.exists(self.results):
                    os.unlink(self.results)
                self.set_state(apps=[self.app()], **state)
                code, events, err = self.drive()
                self.assertEqual(code, 1, err)
                items = [e["problem"] for e in events if e["kind"] == "qa_item"]
                self.assertTrue(any(words in p["desc"] and p["severity"] == severity for p in items), items)
                kinds = [e["kind"] for e in events]
                self.assertEqual(kinds[0], "qa_start")
                self.assertEqual(kinds[-4:], ["qa_report", "paste", "qa_done", "done"])
                done = events[-2]
                self.assertIs(done["ok"], False)
                self.assertEqual(done["count"], len(items))
                self.assertIn(words, self.read(self.report))
                self.assertIn(words, events[-3]["text"])
                saved = json.loads(self.read(self.results))
                self.assertTrue(any(words in p["desc"] for p in saved["problems"]))

    def test_a_later_run_of_the_same_app_reports_what_was_fixed(self):
        self.set_state(apps=[self.app()], tree=form(), press={"0.1": "crash"})
        self.assertEqual(self.drive()[0], 1)
        self.set_state(apps=[self.app()], tree=form(), settext={"0.0": "refuse"})
        code, events, err = self.drive()
        self.assertEqual(code, 1)
        updates = [e for e in events if e["kind"] == "qa_update"]
        self.assertEqual([(u["status"], u["desc"]) for u in updates],
                         [("fixed", "点「OK」后 App 闪退了(进程没了)"), ("regression", "输入框「name」填不进文字:该控件不支持 AXValue 设值 err=-25205(非崩溃,跳过)")])
        self.set_state(apps=[self.app()], tree=form())
        code, events, err = self.drive()
        self.assertEqual(code, 0, err)
        self.assertEqual([(e["status"]) for e in events if e["kind"] == "qa_update"], ["fixed"])
        report = self.read(self.report)
        self.assertIn("修好了", report)
        self.assertIn("填不进文字", report)
        self.assertIn("修好了 1 处", events[-1]["text"])

    def test_previous_results_of_another_app_are_not_compared(self):
        self.set_state(apps=[self.app("alpha")], tree=form(), press={"0.1": "crash"})
        self.assertEqual(self.drive(bundle="alpha")[0], 1)
        self.set_state(apps=[self.app("beta")], tree=form())
        code, events, err = self.drive(bundle="beta")
        self.assertEqual(code, 0, err)
        self.assertEqual([e for e in events if e["kind"] == "qa_update"], [])
        self.assertNotIn("修好了", self.read(self.report))
        self.assertIn("别的 App", err)
        self.assertEqual(json.loads(self.read(self.results))["target"], {"platform": "mac", "id": "beta"})

    def test_unusable_previous_results_are_ignored(self):
        for name, text in [("broken", "{not json"), ("list", "[]"), ("no target", '{"problems": [{"key": "crash:x"}]}')]:
            with self.subTest(name):
                with open(self.results, "w", encoding="utf-8") as f:
                    f.write(text)
                self.set_state(apps=[self.app()], tree=form())
                code, events, err = self.drive()
                self.assertEqual(code, 0, err)
                self.assertEqual([e for e in events if e["kind"] == "qa_update"], [])

    def test_buttons_that_end_the_session_are_left_alone(self):
        tree = [window("Main", node("0.0", "AXButton", "Quit"), node("0.1", "AXButton", "关闭"),
                       node("0.2", "AXButton", "Off", enabled=False), node("0.3", "AXButton", "Go"))]
        self.set_state(apps=[self.app()], tree=tree, press={"0.0": "crash", "0.1": "crash", "0.2": "crash"})
        code, events, err = self.drive()
        self.assertEqual(code, 0, err)
        self.assertEqual([c[c.index("--path") + 1] for c in self.calls() if c[0] == "press"], ["0.3"])

    def test_a_run_that_cannot_test_keeps_the_previous_results(self):
        self.set_state(apps=[self.app()], tree=form(), press={"0.1": "crash"})
        self.assertEqual(self.drive()[0], 1)
        before = self.read(self.results)
        cases = [("not running", {"apps": []}, "没在运行"), ("no access", {"trusted": False}, "辅助功能")]
        for name, state, words in cases:
            with self.subTest(name):
                self.set_state(**state)
                code, events, err = self.drive()
                self.assertEqual(code, 1)
                self.assertEqual([e["kind"] for e in events], ["qa_start", "qa_report", "qa_done", "done"])
                self.assertIs(events[2]["ok"], False)
                self.assertIn(words, events[2]["text"])
                self.assertIn(words, self.read(self.report))
                self.assertEqual(self.read(self.results), before)

    def test_an_app_that_is_not_running_is_started_from_the_profile(self):
        # The launch command writes the state that makes the app visible to the probe.
        launcher = os.path.join(self.bin, "launch-demo")
        with open(launcher, "w") as f:
            f.write("#!/bin/sh\npython3 -c 'import json,os,sys; json.dump({\"apps\":[{\"name\":\"Demo\",\"bundleId\":\"demo\","
                    "\"pid\":os.getppid()}],\"tree\":json.load(open(sys.argv[1]))}, open(sys.argv[2],\"w\"))' \"$1\" \"$2\"\n"
                    "exec sleep 600\n")
        os.chmod(launcher, 0o755)
        tree_file = os.path.join(self.tmp, "tree.json")
        with open(tree_file, "w") as f:
            json.dump(form(), f)
        profile = os.path.join(self.tmp, "profile.json")
        with open(profile, "w") as f:
            json.dump({"launch": [launcher, tree_file, self.state]}, f)
        self.set_state(apps=[])
        code, events, err = self.drive("--test-profile", profile)
        self.assertEqual(code, 0, err)
        self.assertIn("启动", err)

    def test_a_wrong_command_line_exits_2(self):
        p = subprocess.run([sys.executable, os.path.join(UITESTER, "uitest_driver.py"), "--platform", "mac"],
                           env=self.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 2)
        self.assertEqual(json.loads(p.stdout.splitlines()[-1])["kind"], "done")

    # --- phones ----------------------------------------------------------------------------

    def phone(self, platform, *extra):
        results = os.path.join(self.folder, "last_%s.json" % platform)
        p = subprocess.run([sys.executable, os.path.join(UITESTER, "uitest_driver.py"), "--platform", platform, *extra,
                            "--press", "--fill", "--name", "x", "--shot-dir", self.folder, "--report", self.report,
                            "--save", results], env=self.env, capture_output=True, text=True, timeout=60)
        return p.returncode, [json.loads(l) for l in p.stdout.splitlines()]

    def fake_adb(self, script):
        path = os.path.join(self.bin, "adb")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(path, 0o755)

    def test_phones_that_cannot_be_tested_say_why(self):
        cases = [("ios", [], None, "只有 macOS"),
                 ("android", [], None, "找不到 adb"),
                 ("android", ["--android-package", "com.x"], 'echo "List of devices attached"\n', "没连到安卓手机")]
        for platform, extra, adb, words in cases:
            with self.subTest(platform=platform, words=words):
                if adb is not None:
                    self.fake_adb(adb)
                code, events = self.phone(platform, *extra)
                self.assertEqual(code, 1)
                self.assertEqual([e["kind"] for e in events], ["qa_start", "qa_report", "qa_done", "done"])
                self.assertIn(words, events[2]["text"])

    def test_android_screen_is_filled_and_tapped(self):
        dump = ('<?xml version="1.0"?><hierarchy rotation="0">'
                '<node class="android.widget.FrameLayout" package="com.x" clickable="false" bounds="[0,0][100,100]">'
                '<node class="android.widget.EditText" package="com.x" text="" clickable="true" enabled="true" bounds="[0,0][100,20]"/>'
                '<node class="android.widget.Button" package="com.x" text="OK" clickable="true" enabled="true" bounds="[0,40][100,60]"/>'
                '</node></hierarchy>')
        log = os.path.join(self.tmp, "adb.log")
        self.fake_adb('echo "$@" >> %s\n' % log +
                      'case "$*" in\n'
                      '  devices) printf "List of devices attached\\nemu-1\\tdevice\\n";;\n'
                      '  *"uiautomator dump"*) printf \'%s\\nUI hierchary dumped to: /dev/tty\\n\';;\n' % dump +
                      '  *pidof*) echo 4242;;\n'
                      '  *screencap*) printf PNG;;\n'
                      'esac\n')
        code, events = self.phone("android")
        self.assertEqual(code, 0, events)
        with open(log) as f:
            calls = f.read().splitlines()
        self.assertIn("-s emu-1 shell input tap 50 10", calls)
        self.assertIn("-s emu-1 shell input text TaviTest123", calls)
        self.assertIn("-s emu-1 shell input tap 50 50", calls)
        self.assertEqual(json.loads(self.read(os.path.join(self.folder, "last_android.json")))["target"],
                         {"platform": "android", "id": "com.x"})

    # --- listings --------------------------------------------------------------------------

    def listing(self, script, *args):
        p = subprocess.run([sys.executable, os.path.join(UITESTER, script), *args], env=self.env,
                           capture_output=True, text=True, timeout=30)
        return p.returncode, json.loads(p.stdout), p.stderr

    def test_desktop_apps_are_listed_by_window_class(self):
        self.set_state(apps=[{"name": "Demo", "bundleId": "demo", "pid": 1}, {"name": "", "bundleId": "x", "pid": 2},
                             {"name": "Y", "bundleId": "", "pid": 3}, {"name": "Demo 2", "bundleId": "demo", "pid": 4}])
        self.assertEqual(self.listing("ax_mac.py", "apps"), (0, {"apps": [{"name": "Demo", "bundleId": "demo"}]}, ""))

    def test_desktop_listing_without_a_probe_is_empty(self):
        env = dict(self.env, TAVI_ELEMSCAN="/nonexistent")
        p = subprocess.run([sys.executable, os.path.join(UITESTER, "ax_mac.py"), "apps"], env=env,
                           capture_output=True, text=True, timeout=30)
        self.assertEqual((p.returncode, json.loads(p.stdout)), (1, {"apps": []}))
        self.assertIn("elemscan", p.stderr)

    def test_android_devices_come_from_adb(self):
        code, obj, err = self.listing("ax_android.py", "devices")
        self.assertEqual((code, obj), (1, {"devices": []}))
        self.assertIn("adb", err)
        self.fake_adb('printf "* daemon started\\nList of devices attached\\nemu-1\\tdevice\\nR58\\tunauthorized\\n\\n"\n')
        self.assertEqual(self.listing("ax_android.py", "devices"),
                         (0, {"devices": [{"serial": "emu-1", "state": "device"}, {"serial": "R58", "state": "unauthorized"}]}, ""))

    def test_ios_listings_stay_empty_with_a_reason(self):
        for args, key in ((["targets"], "targets"), (["apps", "--udid", "U"], "apps")):
            code, obj, err = self.listing("ax_ios.py", *args)
            self.assertEqual((code, obj), (1, {key: []}))
            self.assertIn("macOS", err)


if __name__ == "__main__":
    unittest.main()
