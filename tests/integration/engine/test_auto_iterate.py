"""manage.py and the auto-iterate Stop hook, each run as a program on a temporary HOME."""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("TAVI_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
ENGINE = os.path.join(SOURCE, "resources", "engine")

OTHER_HOOKS = {
    "model": "sonnet",
    "hooks": {
        "Stop": [{"hooks": [{"type": "command", "command": "/usr/local/bin/notify-done"}]}],
        "PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "guard.sh"}]}],
    },
}


class AutoIterateTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="auto-iterate-test-")
        self.engine = os.path.join(self.home, ".config", "auto-iterate", "engine")
        os.makedirs(self.engine)
        for name in ("manage.py", "auto_iterate_hook.py"):
            shutil.copy(os.path.join(ENGINE, name), self.engine)
        self.settings = os.path.join(self.home, ".claude", "settings.json")
        self.bin = os.path.join(self.home, "bin")
        os.makedirs(self.bin)
        # No zenity and no display: semi mode has no way to ask.
        self.env = dict(os.environ, HOME=self.home, PATH=self.bin + ":" + os.path.dirname(sys.executable) + ":/usr/bin:/bin")
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def manage(self, *args, code=0):
        p = subprocess.run([sys.executable, os.path.join(self.engine, "manage.py"), *args], env=self.env,
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, code, p.stderr)
        doc = json.loads(p.stdout)
        self.assertIsInstance(doc, dict)
        return doc

    def hook(self, event):
        p = subprocess.run([sys.executable, os.path.join(self.engine, "auto_iterate_hook.py")], env=self.env,
                           input=json.dumps(event), capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 0, p.stderr)
        return json.loads(p.stdout) if p.stdout.strip() else None

    def write_settings(self, text, mode=0o640):
        os.makedirs(os.path.dirname(self.settings), exist_ok=True)
        with open(self.settings, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(self.settings, mode)

    def read_settings(self):
        with open(self.settings, encoding="utf-8") as f:
            return json.load(f)

    def project(self, name, todo=None):
        path = os.path.join(self.home, name)
        os.makedirs(path)
        if todo is not None:
            with open(os.path.join(path, "TODO.md"), "w", encoding="utf-8") as f:
                f.write(todo)
        return path

    # --- manage.py ---

    def test_status_document_keys_and_types(self):
        doc = self.manage("status")
        self.assertEqual(set(doc), {"state", "hook_installed", "stats"})
        state = doc["state"]
        self.assertIsInstance(state["on"], bool)
        self.assertIsInstance(state["mode"], int)
        self.assertIsInstance(state["bar"], str)
        self.assertIsInstance(state["projects"], list)
        self.assertIsInstance(doc["hook_installed"], bool)
        self.assertIsInstance(doc["stats"]["intercepts"], int)
        self.assertIsInstance(doc["stats"]["last"], str)

    def test_settings_commands_are_kept_privately(self):
        folder = self.project("我的 'site'")
        self.manage("set-on", "1")
        self.manage("set-mode", "1")
        self.manage("set-bar", "high")
        doc = self.manage("add-project", folder)
        self.assertEqual(doc["state"], {"on": True, "mode": 1, "bar": "high", "projects": [folder]})
        self.assertEqual(self.manage("add-project", folder)["state"]["projects"], [folder])
        state_file = os.path.join(self.home, ".config", "auto-iterate", "state.json")
        self.assertEqual(stat.S_IMODE(os.stat(state_file).st_mode), 0o600)
        self.assertEqual(self.manage("remove-project", folder)["state"]["projects"], [])

    def test_bad_arguments_change_nothing(self):
        for args in (("set-on", "yes"), ("set-mode", "2"), ("set-bar",), ("add-project", os.path.join(self.home, "nope")),
                     ("frobnicate",)):
            with self.subTest(args=args):
                doc = self.manage(*args, code=1)
                self.assertTrue(doc["error"])
                self.assertEqual(doc["state"], {"on": False, "mode": 0, "bar": "low", "projects": []})

    def test_install_keeps_other_hooks_and_uninstall_restores(self):
        original = json.dumps(OTHER_HOOKS, indent=4)
        self.write_settings(original, 0o640)
        doc = self.manage("install-global")
        self.assertTrue(doc["hook_installed"])
        installed = self.read_settings()
        self.assertEqual(installed["model"], "sonnet")
        self.assertEqual(installed["hooks"]["PreToolUse"], OTHER_HOOKS["hooks"]["PreToolUse"])
        self.assertIn(OTHER_HOOKS["hooks"]["Stop"][0], installed["hooks"]["Stop"])
        self.assertEqual(len(installed["hooks"]["Stop"]), 2)
        self.assertEqual(stat.S_IMODE(os.stat(self.settings).st_mode), 0o640)
        # A second install does not add a second entry.
        self.manage("install-global")
        self.assertEqual(len(self.read_settings()["hooks"]["Stop"]), 2)
        doc = self.manage("uninstall-global")
        self.assertFalse(doc["hook_installed"])
        self.assertEqual(self.read_settings(), OTHER_HOOKS)
        self.assertEqual(stat.S_IMODE(os.stat(self.settings).st_mode), 0o640)

    def test_a_linked_settings_file_stays_linked(self):
        real = os.path.join(self.home, "dotfiles", "claude-settings.json")
        os.makedirs(os.path.dirname(real))
        with open(real, "w", encoding="utf-8") as f:
            json.dump(OTHER_HOOKS, f)
        os.makedirs(os.path.dirname(self.settings))
        os.symlink(real, self.settings)
        self.assertTrue(self.manage("install-global")["hook_installed"])
        self.assertTrue(os.path.islink(self.settings))
        self.manage("uninstall-global")
        self.assertTrue(os.path.islink(self.settings))
        self.assertEqual(self.read_settings(), OTHER_HOOKS)

    def test_install_without_settings_then_uninstall(self):
        self.assertTrue(self.manage("install-global")["hook_installed"])
        self.assertEqual(stat.S_IMODE(os.stat(self.settings).st_mode), 0o600)
        self.manage("uninstall-global")
        self.assertEqual(self.read_settings(), {})

    def test_broken_settings_are_left_untouched(self):
        cases = {
            "not json": "{\"model\": \"sonnet\",",
            "an array": "[1, 2]",
            "hooks not an object": "{\"hooks\": [1]}",
            "Stop not a list": "{\"hooks\": {\"Stop\": {}}}",
        }
        for name, text in cases.items():
            for command in ("install-global", "uninstall-global"):
                with self.subTest(case=name, command=command):
                    self.write_settings(text, 0o644)
                    before = os.stat(self.settings)
                    doc = self.manage(command, code=1)
                    self.assertIn("error", doc)
                    self.assertFalse(doc["hook_installed"])
                    with open(self.settings, encoding="utf-8") as f:
                        self.assertEqual(f.read(), text)
                    self.assertEqual(os.stat(self.settings).st_ino, before.st_ino)
                    self.assertEqual(os.listdir(os.path.dirname(self.settings)), ["settings.json"])

    # --- the hook ---

    def test_hook_decisions(self):
        todo = "# 待办\n- [x] 首页\n- [ ] 登录页\n"
        cases = [
            # name, on, mode, listed, todo, event extras, blocks
            ("full mode, unfinished", True, 1, True, todo, {}, True),
            ("already continuing", True, 1, True, todo, {"stop_hook_active": True}, False),
            ("switched off", False, 1, True, todo, {}, False),
            ("folder not listed", True, 1, False, todo, {}, False),
            ("everything checked", True, 1, True, "- [x] 首页\n", {}, False),
            ("no todo file", True, 1, True, None, {}, False),
            ("semi mode, nobody to ask", True, 0, True, todo, {}, False),
        ]
        for i, (name, on, mode, listed, text, extra, blocks) in enumerate(cases):
            with self.subTest(case=name):
                folder = self.project("p%d 项目" % i, text)
                self.manage("set-on", "1" if on else "0")
                self.manage("set-mode", str(mode))
                if listed:
                    self.manage("add-project", folder)
                before = self.manage("status")["stats"]["intercepts"]
                answer = self.hook(dict({"session_id": "s", "cwd": os.path.join(folder), "hook_event_name": "Stop",
                                         "stop_hook_active": False}, **extra))
                after = self.manage("status")["stats"]
                if blocks:
                    self.assertEqual(answer["decision"], "block")
                    self.assertIn("登录页", answer["reason"])
                    self.assertEqual(after["intercepts"], before + 1)
                    self.assertTrue(after["last"])
                else:
                    self.assertIsNone(answer)
                    self.assertEqual(after["intercepts"], before)
                self.manage("remove-project", folder)
        log = os.path.join(self.home, ".config", "auto-iterate", "hook.log")
        self.assertEqual(stat.S_IMODE(os.stat(log).st_mode), 0o600)

    def test_semi_mode_asks_the_user(self):
        folder = self.project("semi", "- [ ] 登录页\n")
        self.manage("set-on", "1")
        self.manage("add-project", folder)
        asked = os.path.join(self.home, "asked")
        for answer_code, blocks in ((0, True), (1, False)):
            with self.subTest(yes=blocks):
                zenity = os.path.join(self.bin, "zenity")
                with open(zenity, "w") as f:
                    f.write("#!/bin/sh\necho \"$@\" > '%s'\nexit %d\n" % (asked, answer_code))
                os.chmod(zenity, 0o755)
                self.env["DISPLAY"] = ":99"
                answer = self.hook({"cwd": os.path.join(folder), "stop_hook_active": False})
                self.assertEqual(answer is not None, blocks)
                with open(asked, encoding="utf-8") as f:
                    self.assertIn("登录页", f.read())

    def test_hook_ignores_bad_input(self):
        for text in ("", "not json", "[1]"):
            with self.subTest(text=text):
                p = subprocess.run([sys.executable, os.path.join(self.engine, "auto_iterate_hook.py")], env=self.env,
                                   input=text, capture_output=True, text=True, timeout=30)
                self.assertEqual((p.returncode, p.stdout), (0, ""))


if __name__ == "__main__":
    unittest.main()
