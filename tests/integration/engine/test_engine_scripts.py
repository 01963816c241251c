"""The director's engine scripts against a fake agent installed as `claude` and `qwen`."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.environ.get("TAVI_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
ENGINE = os.path.join(SOURCE, "resources", "engine")
FAKE = os.path.join(SOURCE, "tests", "fixtures", "fake_agent.py")


def init(session="S1"):
    return {"print": {"type": "system", "subtype": "init", "session_id": session}}


def result(text, ok=True, tokens=1200, session="S1"):
    return {"print": {"type": "result", "subtype": "success" if ok else "error_during_execution", "is_error": not ok,
                      "result": text, "session_id": session, "usage": {"input_tokens": tokens}}}


def control(rid, command):
    return {"print": {"type": "control_request", "request_id": rid,
                      "request": {"subtype": "can_use_tool", "tool_name": "Bash", "input": {"command": command}}}}


class EngineScriptsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="engine-test-")
        self.bin = os.path.join(self.tmp, "bin")
        self.project = os.path.join(self.tmp, "my-site")
        os.makedirs(self.bin)
        os.makedirs(self.project)
        for name in ("claude", "qwen"):
            os.symlink(FAKE, os.path.join(self.bin, name))
        self.steps = os.path.join(self.tmp, "steps.jsonl")
        self.log = os.path.join(self.tmp, "agent.json")
        self.env = dict(os.environ, HOME=self.tmp, FAKE_AGENT_STEPS=self.steps, FAKE_AGENT_LOG=self.log,
                        PATH=self.bin + ":" + os.path.dirname(sys.executable) + ":/usr/bin:/bin")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def script(self, steps):
        with open(self.steps, "w", encoding="utf-8") as f:
            for s in steps:
                f.write(json.dumps(s, ensure_ascii=False) + "\n")

    def agent(self):
        with open(self.log, encoding="utf-8") as f:
            return json.load(f)

    def start(self, *args):
        return subprocess.Popen([sys.executable, os.path.join(ENGINE, "director.py"), *args], env=self.env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True, start_new_session=True)

    def events(self, proc, answers=None, timeout=30):
        """Reads events to the end; `answers` maps an approval id to allow."""
        out = []
        deadline = time.time() + timeout
        for line in proc.stdout:
            ev = json.loads(line)
            out.append(ev)
            if ev["kind"] == "need_approval" and answers is not None:
                proc.stdin.write(json.dumps({"kind": "approval", "id": ev["id"], "allow": answers[ev["id"]]}) + "\n")
                proc.stdin.flush()
            self.assertLess(time.time(), deadline)
        proc.wait(timeout)
        proc.stdout.close()
        proc.stdin.close()
        return out

    def run_director(self, *args, answers=None):
        return self.events(self.start(*args), answers)

    def test_event_mapping(self):
        self.script([{"read": True}, init(),
                     {"print": {"type": "assistant", "message": {"content": [
                         {"type": "text", "text": "我在看代码"},
                         {"type": "tool_use", "name": "Read", "input": {"file_path": "index.html"}}]}}},
                     result("完成了")])
        evs = self.run_director(self.project, "做个页面", "--resume", "OLD", "--worker", "claude")
        self.assertEqual([e["kind"] for e in evs], ["progress", "progress", "done"])
        self.assertEqual(evs[0]["text"], "我在看代码")
        self.assertEqual(evs[1]["text"], "Read index.html")
        self.assertEqual(evs[2], {"kind": "done", "ok": True, "text": "完成了", "session_id": "S1", "ctx_tokens": 1200})
        a = self.agent()
        self.assertEqual(a["name"], "claude")
        self.assertEqual(os.path.realpath(a["cwd"]), os.path.realpath(self.project))
        self.assertIn("--resume", a["argv"])
        self.assertEqual(a["argv"][a["argv"].index("--resume") + 1], "OLD")
        self.assertEqual(json.loads(a["input"][0])["message"]["content"][0]["text"], "做个页面")

    def test_rollover_archives_then_starts_a_fresh_session(self):
        steps = os.path.join(self.tmp, "steps")
        os.makedirs(steps)
        self.env["FAKE_AGENT_STEPS"] = steps
        runs = {1: [{"read": True}, init("OLD"), {"write": {"path": "进度.md", "text": "做完了首页"}}, result("记好了")],
                2: [{"read": True}, init("NEW"), result("接着做完了", tokens=900, session="NEW")]}
        for n, run in runs.items():
            with open(os.path.join(steps, "%d.jsonl" % n), "w", encoding="utf-8") as f:
                f.writelines(json.dumps(s, ensure_ascii=False) + "\n" for s in run)
        evs = self.run_director(self.project, "加个相册页", "--resume", "OLD", "--rollover", "--worker", "claude")
        self.assertEqual([e["kind"] for e in evs], ["progress", "done"])
        self.assertEqual((evs[-1]["session_id"], evs[-1]["ctx_tokens"]), ("NEW", 900))

        def record(n):
            with open(os.path.join(steps, "%d.record.json" % n), encoding="utf-8") as f:
                rec = json.load(f)
            return rec["argv"], json.loads(rec["input"][0])["message"]["content"][0]["text"]

        argv, prompt = record(1)
        self.assertEqual(argv[argv.index("--resume") + 1], "OLD")
        self.assertIn("进度.md", prompt)
        self.assertNotIn("加个相册页", prompt)
        argv, prompt = record(2)
        self.assertNotIn("--resume", argv)
        self.assertIn("先读项目里的 开发方案.md 和 进度.md", prompt)
        self.assertTrue(prompt.endswith("加个相册页"))

    def test_rollover_without_archive_still_works(self):
        # The archiving run fails: a warning, and the fresh session goes ahead.
        steps = os.path.join(self.tmp, "steps")
        os.makedirs(steps)
        self.env["FAKE_AGENT_STEPS"] = steps
        runs = {1: [{"read": True}, init("OLD"), result("崩了", ok=False)], 2: [{"read": True}, init("NEW"), result("好了")]}
        for n, run in runs.items():
            with open(os.path.join(steps, "%d.jsonl" % n), "w", encoding="utf-8") as f:
                f.writelines(json.dumps(s, ensure_ascii=False) + "\n" for s in run)
        evs = self.run_director(self.project, "加个相册页", "--resume", "OLD", "--rollover", "--worker", "claude")
        self.assertEqual([e["kind"] for e in evs], ["progress", "warn", "done"])
        self.assertTrue(evs[-1]["ok"])

    def test_approval_round_trip_and_denial(self):
        for allow, behavior in ((True, "allow"), (False, "deny")):
            with self.subTest(allow=allow):
                self.script([{"read": True}, init(), control("r1", "npm install"), {"read": True}, result("ok")])
                evs = self.run_director(self.project, "装依赖", "--worker", "claude", answers={1: allow})
                ask = [e for e in evs if e["kind"] == "need_approval"]
                self.assertEqual(len(ask), 1)
                self.assertEqual((ask[0]["id"], ask[0]["cmd"], ask[0]["risky"]), (1, "npm install", False))
                reply = json.loads(self.agent()["input"][1])
                self.assertEqual(reply["type"], "control_response")
                self.assertEqual(reply["response"]["request_id"], "r1")
                self.assertEqual(reply["response"]["response"]["behavior"], behavior)

    def test_risky_command_asks_even_in_full_mode(self):
        self.script([{"read": True}, init(), control("a", "ls"), {"read": True}, control("b", "rm -rf build"),
                     {"read": True}, result("ok")])
        evs = self.run_director(self.project, "清理", "--worker", "claude", "--mode", "full", answers={1: False})
        asks = [e for e in evs if e["kind"] == "need_approval"]
        self.assertEqual([(e["cmd"], e["risky"]) for e in asks], [("rm -rf build", True)])
        replies = [json.loads(l)["response"]["response"]["behavior"] for l in self.agent()["input"][1:]]
        self.assertEqual(replies, ["allow", "deny"])

    def test_missing_agent(self):
        os.remove(os.path.join(self.bin, "claude"))
        evs = self.run_director(self.project, "做个页面", "--worker", "claude")
        self.assertEqual([e["kind"] for e in evs], ["error", "done"])
        self.assertFalse(evs[-1]["ok"])
        self.assertIn("claude", evs[0]["text"])

    def test_login_failure(self):
        self.script([{"read": True}, init(), result("Invalid API key · Please run /login", ok=False)])
        evs = self.run_director(self.project, "做个页面", "--worker", "claude")
        self.assertEqual([e["kind"] for e in evs], ["need_login"])

    def test_plan_written(self):
        plan = "# 开发方案\n## 第一步 搭页面\n## 第二步 加样式\n"
        self.script([{"read": True}, init(), {"write": {"path": "开发方案.md", "text": plan}}, result("写好了")])
        evs = self.run_director(self.project, "做一个介绍我自己的网页,要有作品和联系方式", "--plan", "--worker", "claude")
        self.assertEqual([e["kind"] for e in evs], ["plan"])
        self.assertEqual(evs[0]["text"], plan)
        self.assertEqual(evs[0]["session_id"], "S1")
        summary = subprocess.run([sys.executable, os.path.join(ENGINE, "restate.py"), "--summarize-plan", plan],
                                 capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout
        self.assertIn("• 第一步 搭页面\n• 第二步 加样式", summary)

    def test_sigterm_ends_the_group(self):
        self.script([{"read": True}, init(), {"sleep": 60}])
        proc = self.start(self.project, "慢活", "--worker", "claude")
        deadline = time.time() + 20
        while not (os.path.exists(self.log) and self.agent()["input"]):
            self.assertLess(time.time(), deadline)
            time.sleep(0.05)
        agent_pid = self.agent()["pid"]
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(10)
        proc.stdout.close()
        proc.stdin.close()
        deadline = time.time() + 10
        while True:
            try:
                os.kill(agent_pid, 0)
                with open("/proc/%d/stat" % agent_pid) as f:
                    if ") Z " in f.read():
                        break
            except (ProcessLookupError, FileNotFoundError):
                break
            self.assertLess(time.time(), deadline, "the agent outlived SIGTERM")
            time.sleep(0.05)

    def test_dash_h_taken_literally(self):
        self.script([{"read": True}, init(), result("好")])
        evs = self.run_director(self.project, "-h", "--worker", "claude")
        self.assertEqual(evs[-1]["kind"], "done")
        self.assertEqual(json.loads(self.agent()["input"][0])["message"]["content"][0]["text"], "-h")
        out = subprocess.run([sys.executable, os.path.join(ENGINE, "restate.py"), "-h"], capture_output=True,
                             text=True, stdin=subprocess.DEVNULL).stdout
        self.assertEqual(json.loads(out)["brief"], "-h")

    def test_qwen_runs_in_auto_edit_mode_with_a_warning(self):
        self.script([{"print": "改好了 index.html"}, {"print": "全部完成"}])
        evs = self.run_director(self.project, "改标题", "--plan", "--worker", "qwen")
        self.assertEqual([e["kind"] for e in evs], ["warn", "progress", "progress", "done"])
        self.assertTrue(evs[-1]["ok"])
        a = self.agent()
        self.assertEqual(a["name"], "qwen")
        self.assertIn("auto-edit", a["argv"])

    def test_drift_check(self):
        with open(os.path.join(self.project, "开发方案.md"), "w", encoding="utf-8") as f:
            f.write("# 方案\n")
        evs = self.run_director(self.project, "不做博客了,改成商城", "--check-drift", "--worker", "claude")
        self.assertEqual([e["kind"] for e in evs], ["drift"])
        self.assertEqual(evs[0]["requirement"], "不做博客了,改成商城")

    def test_deliver_builds_checks_and_opens_the_page(self):
        tools = os.path.join(self.tmp, "cfg", "mp-tools")
        engine = os.path.join(self.tmp, "cfg", "engine")
        os.makedirs(tools)
        os.makedirs(engine)
        for name in ("director.py", "archetypes.py"):
            shutil.copy(os.path.join(ENGINE, name), engine)
        shutil.copy(os.path.join(ENGINE, "mp-tools", "run-acceptance.js"), tools)
        self.script([{"read": True}, init(), {"write": {"path": "index.html", "text": '<img src="missing.png">'}},
                     result("网页做好了")])
        spec = json.dumps({"who": "小明", "sections": ["简介", "作品"]}, ensure_ascii=False)
        proc = subprocess.Popen([sys.executable, os.path.join(engine, "director.py"), self.project, "--deliver", "profile",
                                 "--spec", spec, "--worker", "claude"], env=self.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        evs = self.events(proc)
        prompt = json.loads(self.agent()["input"][0])["message"]["content"][0]["text"]
        self.assertIn("小明", prompt)
        self.assertIn("个人介绍页", prompt)
        done = evs[-1]
        self.assertEqual((done["kind"], done["ok"]), ("done", True))
        self.assertEqual(done["open"], os.path.join(self.project, "index.html"))
        kinds = [e["kind"] for e in evs]
        self.assertIn("qa_start", kinds)
        if shutil.which("node"):
            self.assertIn("qa_item", kinds)
            qa = [e for e in evs if e["kind"] == "qa_done"][0]
            self.assertEqual((qa["ok"], qa["count"]), (False, 1))
        self.assertFalse(os.path.exists(os.path.join(engine, "__pycache__")))

    def test_restate_rule(self):
        cases = [("改个标题", False), ("帮我做一个介绍我们小店的网页,要有商品列表、联系方式和地图位置", True)]
        for text, confirm in cases:
            with self.subTest(text=text):
                out = json.loads(subprocess.run([sys.executable, os.path.join(ENGINE, "restate.py"), text],
                                                capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout)
                self.assertEqual(out["needs_confirm"], confirm)
                self.assertEqual(out["brief"], text)

    def test_setup_env_reports_missing_tools(self):
        for bins, ready in ((["claude"], False), (["claude", "node"], True), (["node"], False)):
            with self.subTest(bins=bins):
                only = os.path.join(self.tmp, "only-" + "-".join(bins))
                os.makedirs(only)
                for b in bins:
                    os.symlink(FAKE, os.path.join(only, b))
                env = dict(self.env, PATH=only)
                out = subprocess.run([sys.executable, os.path.join(ENGINE, "setup_env.py")], env=env,
                                     capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout
                ev = json.loads(out)
                self.assertEqual((ev["kind"], ev["ready"]), ("env", ready))
                self.assertEqual(ev["text"] == "", ready)

    def test_archetypes(self):
        run = lambda *a: json.loads(subprocess.run([sys.executable, os.path.join(ENGINE, "archetypes.py"), *a],
                                                   capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout)
        listed = run("list")
        self.assertGreaterEqual(len(listed), 1)
        for arch in listed:
            qs = run("questions", arch["id"])
            self.assertTrue(qs)
            for q in qs:
                self.assertIn(q["type"], ("text", "list", "choice"))
        self.assertEqual(run("questions", "nope"), [])

    @unittest.skipIf(shutil.which("node") is None, "node is not installed")
    def test_acceptance_checks_references(self):
        page = os.path.join(self.tmp, "page")
        os.makedirs(page)
        with open(os.path.join(page, "index.html"), "w") as f:
            f.write('<link href="style.css" rel="stylesheet"><img src="logo.png"><a href="https://x.org">x</a>')
        with open(os.path.join(page, "style.css"), "w") as f:
            f.write('body { background: url("bg.jpg"); }')
        tool = os.path.join(ENGINE, "mp-tools", "run-acceptance.js")
        res = json.loads(subprocess.run(["node", tool, page], capture_output=True, text=True).stdout)
        self.assertFalse(res["ok"])
        self.assertEqual(sorted(p["title"] for p in res["problems"]), ["引用的文件不存在 bg.jpg", "引用的文件不存在 logo.png"])
        for name in ("logo.png", "bg.jpg"):
            open(os.path.join(page, name), "w").close()
        res = json.loads(subprocess.run(["node", tool, page], capture_output=True, text=True).stdout)
        self.assertTrue(res["ok"])


if __name__ == "__main__":
    unittest.main()
