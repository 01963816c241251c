"""The director's project check ("--qa") and repair ("--qa-fix") against the fake agent."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("TAVI_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
ENGINE = os.path.join(SOURCE, "resources", "engine")
FAKE = os.path.join(SOURCE, "tests", "fixtures", "fake_agent.py")

FAILING_TEST = "import unittest\nclass T(unittest.TestCase):\n    def test_sum(self):\n        self.assertEqual(1 + 1, 3)\n"
PASSING_TEST = "import unittest\nclass T(unittest.TestCase):\n    def test_sum(self):\n        self.assertEqual(1 + 1, 2)\n"


class EngineQaTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="engine-qa-")
        self.bin = os.path.join(self.tmp, "bin")
        self.project = os.path.join(self.tmp, "proj")
        os.makedirs(self.bin)
        os.makedirs(self.project)
        for name in ("claude", "qwen"):
            os.symlink(FAKE, os.path.join(self.bin, name))
        self.steps = os.path.join(self.tmp, "steps.jsonl")
        self.log = os.path.join(self.tmp, "agent.json")
        self.env = dict(os.environ, HOME=self.tmp, FAKE_AGENT_STEPS=self.steps, FAKE_AGENT_LOG=self.log,
                        PYTHONDONTWRITEBYTECODE="1",
                        PATH=self.bin + ":" + os.path.dirname(sys.executable) + ":/usr/bin:/bin")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, name, text):
        path = os.path.join(self.project, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def script(self, steps):
        with open(self.steps, "w", encoding="utf-8") as f:
            for s in steps:
                f.write(json.dumps(s, ensure_ascii=False) + "\n")

    def director(self, *args):
        p = subprocess.run([sys.executable, os.path.join(ENGINE, "director.py"), self.project, *args], env=self.env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        return [json.loads(l) for l in p.stdout.splitlines()]

    def test_check_reports_what_the_project_holds(self):
        cases = [
            ("page with a missing file", {"index.html": '<img src="pic.png">'}, False, "网页", "引用的文件不存在 pic.png"),
            ("sound page", {"index.html": "<h1>hi</h1>"}, True, "网页", None),
            ("failing python test", {"test_a.py": FAILING_TEST}, False, "Python 测试", "Python 测试没通过"),
            ("passing python tests folder", {"tests/test_a.py": PASSING_TEST}, True, "Python 测试", None),
        ]
        for name, files, ok, kind, problem in cases:
            with self.subTest(name):
                shutil.rmtree(self.project)
                os.makedirs(self.project)
                for f, text in files.items():
                    self.write(f, text)
                evs = self.director("--qa", "--qa-depth", "fast", "--worker", "claude")
                kinds = [e["kind"] for e in evs]
                self.assertEqual(evs[0], {"kind": "qa_start", "type": kind})
                self.assertEqual(kinds[-2:], ["qa_done", "done"])
                self.assertIs(evs[-2]["ok"], ok)
                self.assertIs(evs[-1]["ok"], ok)
                items = [e["problem"] for e in evs if e["kind"] == "qa_item"]
                self.assertEqual(evs[-2]["count"], len(items))
                report = [e["path"] for e in evs if e["kind"] == "qa_report"]
                self.assertEqual(report, [os.path.join(self.project, "验收报告.md")])
                if problem:
                    self.assertTrue(any(problem in i["desc"] for i in items), items)
                    self.assertIn(problem, [e for e in evs if e["kind"] == "paste"][0]["text"])
                    with open(report[0], encoding="utf-8") as f:
                        self.assertIn(problem, f.read())
                else:
                    self.assertEqual(items, [])
                    self.assertNotIn("paste", kinds)
                self.assertFalse(os.path.exists(self.log), "a check never starts the agent")

    def test_check_of_an_empty_project_says_there_is_nothing_to_check(self):
        evs = self.director("--qa", "--qa-depth", "deep", "--worker", "claude")
        self.assertEqual([e["kind"] for e in evs], ["qa_start", "qa_done", "done"])
        self.assertIs(evs[1]["ok"], False)
        self.assertIn("没有能自动检查", evs[1]["text"])

    def test_fix_hands_the_problems_to_the_agent_and_checks_again(self):
        self.write("test_a.py", FAILING_TEST)
        self.script([{"read": True}, {"print": {"type": "system", "subtype": "init", "session_id": "S2"}},
                     {"write": {"path": "test_a.py", "text": PASSING_TEST}},
                     {"print": {"type": "result", "subtype": "success", "is_error": False, "result": "修好了",
                                "session_id": "S2", "usage": {"input_tokens": 900}}}])
        evs = self.director("--qa-fix", "--qa-depth", "fast", "--resume", "S1", "--worker", "claude")
        updates = [(e["status"], e["desc"].split(":")[0]) for e in evs if e["kind"] == "qa_update"]
        self.assertEqual(updates, [("fixing", "第 1 轮"), ("fixed", "Python 测试没通过")])
        self.assertEqual(evs[-2]["kind"], "qa_done")
        self.assertIs(evs[-2]["ok"], True)
        self.assertEqual(evs[-2]["count"], 0)
        self.assertEqual(evs[-1], {"kind": "done", "ok": True, "text": "体检通过,修好了 1 处", "session_id": "S2",
                                   "ctx_tokens": 900})
        with open(self.log, encoding="utf-8") as f:
            agent = json.load(f)
        self.assertEqual(agent["argv"][agent["argv"].index("--resume") + 1], "S1")
        prompt = json.loads(agent["input"][0])["message"]["content"][0]["text"]
        self.assertIn("Python 测试没通过", prompt)

    def test_fix_that_does_not_help_keeps_the_problem(self):
        self.write("test_a.py", FAILING_TEST)
        self.script([{"read": True}, {"print": {"type": "result", "subtype": "success", "is_error": False,
                                                "result": "改了", "session_id": "S3"}}])
        evs = self.director("--qa-fix", "--qa-depth", "fast", "--worker", "claude")
        self.assertIs(evs[-2]["ok"], False)
        self.assertEqual(evs[-2]["count"], 1)
        self.assertEqual([e["status"] for e in evs if e["kind"] == "qa_update"], ["fixing"])

    def test_qa_switch_needs_its_depth(self):
        # Without "--qa-depth" the words are a request like any other; a bad depth is refused.
        evs = self.director("--qa", "--qa-depth", "thorough", "--worker", "claude")
        self.assertEqual([e["kind"] for e in evs], ["error", "done"])


if __name__ == "__main__":
    unittest.main()
