#!/usr/bin/env python3
"""The director's engine: drives a command-line coding agent for one piece of work and
reports what happens as one JSON event per line on standard output. Approval answers
arrive on standard input as {"kind":"approval","id":N,"allow":true|false}.

director.py PATH REQUEST [--resume SID [--rollover]] [--plan | --check-drift]
            [--drift-confirmed] --worker claude|qwen [--mode full] [--task]
director.py PATH --deliver ARCH --spec JSON --worker claude|qwen
director.py PATH --qa|--qa-fix --qa-depth fast|deep [--resume SID] --worker claude|qwen

REQUEST is always taken literally, even when it looks like an option ("-h").
"""
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

PLAN_FILE = "开发方案.md"
PROGRESS_FILE = "进度.md"
RISKY = re.compile(
    r"\brm\s+-\w*[rf]|\bsudo\b|\bgit\s+push\b|\bnpm\s+publish\b|\bmkfs|\bdd\s+if=|\bchmod\s+-R|"
    r"curl[^|]*\|\s*(sh|bash)|wget[^|]*\|\s*(sh|bash)|>\s*/dev/sd|\bshutdown\b|\breboot\b"
)
ARCHIVE_PROMPT = ("这个会话的上下文快满了,马上要换新会话接着做。先不要继续写代码:把目前的进度写进项目根目录的"
                  "「%s」(做完了什么、还剩什么、关键决定和注意事项),写完就结束。" % PROGRESS_FILE)
LOGIN_HINT = re.compile(r"(?i)(/login|not logged in|log in|invalid api key|authenticat|unauthori[sz]ed|\b401\b|api key)")

_out_lock = threading.Lock()
_agent = None


def emit(kind, **fields):
    fields = {"kind": kind, **fields}
    with _out_lock:
        sys.stdout.write(json.dumps(fields, ensure_ascii=False) + "\n")
        sys.stdout.flush()


class Approvals:
    """Answers from the app, read off standard input on a thread of its own."""

    def __init__(self):
        self._answers = {}
        self._cond = threading.Condition()
        self._closed = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in sys.stdin:
            try:
                msg = json.loads(line)
            except ValueError:
                continue
            if isinstance(msg, dict) and msg.get("kind") == "approval" and isinstance(msg.get("id"), int):
                with self._cond:
                    self._answers[msg["id"]] = msg.get("allow") is True
                    self._cond.notify_all()
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def wait(self, approval_id):
        """True to allow; False when denied or when the app is gone."""
        with self._cond:
            while approval_id not in self._answers and not self._closed:
                self._cond.wait()
            return self._answers.pop(approval_id, False)


def parse(argv):
    if len(argv) < 2:
        return None
    opts = {"path": argv[0], "request": None, "resume": None, "rollover": False, "plan": False,
            "check_drift": False, "drift_confirmed": False, "worker": "claude", "mode": "semi",
            "task": False, "deliver": None, "spec": {}, "qa": None, "qa_depth": "fast"}
    rest = argv[1:]
    if rest[0] == "--deliver" and "--spec" in rest:
        pass
    elif rest[0] in ("--qa", "--qa-fix") and "--qa-depth" in rest:
        opts["qa"] = "fix" if rest[0] == "--qa-fix" else "check"
        rest = rest[1:]
    else:
        opts["request"] = rest[0]
        rest = rest[1:]
    i = 0
    while i < len(rest):
        a = rest[i]
        val = rest[i + 1] if i + 1 < len(rest) else None
        if a in ("--resume", "--worker", "--mode", "--deliver", "--spec", "--qa-depth") and val is None:
            return None
        if a == "--resume":
            opts["resume"] = val; i += 1
        elif a == "--worker":
            opts["worker"] = val; i += 1
        elif a == "--mode":
            opts["mode"] = val; i += 1
        elif a == "--qa-depth" and opts["qa"]:
            if val not in ("fast", "deep"):
                return None
            opts["qa_depth"] = val; i += 1
        elif a == "--deliver":
            opts["deliver"] = val; i += 1
        elif a == "--spec":
            try:
                opts["spec"] = json.loads(val)
            except ValueError:
                return None
            i += 1
        elif a == "--rollover":
            opts["rollover"] = True
        elif a == "--plan":
            opts["plan"] = True
        elif a == "--check-drift":
            opts["check_drift"] = True
        elif a == "--drift-confirmed":
            opts["drift_confirmed"] = True
        elif a == "--task":
            opts["task"] = True
        else:
            return None
        i += 1
    return opts


def ctx_tokens(usage):
    if not isinstance(usage, dict):
        return None
    total = 0
    for k in ("input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens"):
        v = usage.get(k)
        if isinstance(v, int):
            total += v
    return total or None


def tool_brief(name, inp):
    if not isinstance(inp, dict):
        return name
    for key in ("command", "file_path", "path", "pattern", "url"):
        if isinstance(inp.get(key), str):
            return "%s %s" % (name, inp[key][:120])
    return name


def inside(project, p):
    try:
        full = os.path.realpath(os.path.join(project, p))
        root = os.path.realpath(project)
        return full == root or full.startswith(root + os.sep)
    except (TypeError, ValueError):
        return False


def run_claude(opts, prompt, approvals):
    """Returns (ok, text, session_id, ctx, login_needed)."""
    global _agent
    cmd = ["claude", "-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
           "--permission-prompt-tool", "stdio"]
    if opts["resume"] and not opts["rollover"]:
        cmd += ["--resume", opts["resume"]]
    _agent = subprocess.Popen(cmd, cwd=opts["path"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, encoding="utf-8", errors="replace", bufsize=1)
    err_lines = []
    threading.Thread(target=lambda: err_lines.extend(_agent.stderr.read().splitlines()[-50:]), daemon=True).start()
    user = {"type": "user", "message": {"role": "user", "content": [{"type": "text", "text": prompt}]}}
    _agent.stdin.write(json.dumps(user, ensure_ascii=False) + "\n")
    _agent.stdin.flush()
    session, ctx, result, ok = None, None, "", False
    ids = [0]  # approval ids, counted over the questions actually asked
    got_result = False
    for line in _agent.stdout:
        try:
            msg = json.loads(line)
        except ValueError:
            continue
        if not isinstance(msg, dict):
            continue
        t = msg.get("type")
        if isinstance(msg.get("session_id"), str):
            session = msg["session_id"]
        if t == "assistant":
            content = (msg.get("message") or {}).get("content") or []
            for block in content if isinstance(content, list) else []:
                if not isinstance(block, dict):
                    continue
                if block.get("type") == "text" and block.get("text", "").strip():
                    emit("progress", text=block["text"].strip()[:300])
                elif block.get("type") == "tool_use":
                    emit("progress", text=tool_brief(block.get("name", "?"), block.get("input")))
            c = ctx_tokens((msg.get("message") or {}).get("usage"))
            if c:
                ctx = c
        elif t == "control_request":
            req = msg.get("request") or {}
            if req.get("subtype") != "can_use_tool":
                answer = {"subtype": "success", "request_id": msg.get("request_id"), "response": {}}
            else:
                allow = decide(opts, req, approvals, ids)
                inp = req.get("input") if isinstance(req.get("input"), dict) else {}
                body = {"behavior": "allow", "updatedInput": inp} if allow else \
                    {"behavior": "deny", "message": "用户没有允许运行这条命令,请跳过它继续。"}
                answer = {"subtype": "success", "request_id": msg.get("request_id"), "response": body}
            _agent.stdin.write(json.dumps({"type": "control_response", "response": answer}, ensure_ascii=False) + "\n")
            _agent.stdin.flush()
        elif t == "result":
            got_result = True
            ok = not msg.get("is_error") and msg.get("subtype") == "success"
            result = msg.get("result") if isinstance(msg.get("result"), str) else ""
            c = ctx_tokens(msg.get("usage"))
            if c:
                ctx = c
            try:
                _agent.stdin.close()
            except OSError:
                pass
    _agent.wait()
    text = result or "\n".join(err_lines[-5:])
    login = (not ok) and bool(LOGIN_HINT.search(text or "") or LOGIN_HINT.search("\n".join(err_lines)))
    if not got_result and not text:
        text = "AI 工程师中途退出了(退出码 %s)" % _agent.returncode
    return ok, text, session, ctx, login


def decide(opts, req, approvals, ids):
    tool = req.get("tool_name") or "?"
    inp = req.get("input") if isinstance(req.get("input"), dict) else {}
    cmd = inp.get("command") if isinstance(inp.get("command"), str) else ""
    if tool != "Bash":
        target = inp.get("file_path") or inp.get("path")
        if not isinstance(target, str) or inside(opts["path"], target):
            return True
    risky = bool(RISKY.search(cmd))
    if opts["mode"] == "full" and not risky:
        emit("progress", text="自动放行:" + (cmd or tool)[:200])
        return True
    ids[0] += 1
    approval_id = ids[0]
    text = "工程师想运行一条命令" if tool == "Bash" else "工程师想用 %s 动项目外的文件" % tool
    emit("need_approval", id=approval_id, text=text, cmd=cmd or tool_brief(tool, inp), risky=risky)
    return approvals.wait(approval_id)


def run_qwen(opts, prompt):
    global _agent
    emit("warn", text="Qwen Code 不能逐条问你,这次用「自动改文件」模式:它直接改项目里的文件,不会自己运行命令。")
    _agent = subprocess.Popen(["qwen", "-p", prompt, "--approval-mode", "auto-edit"], cwd=opts["path"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, encoding="utf-8", errors="replace", bufsize=1)
    lines = []
    for line in _agent.stdout:
        line = line.rstrip()
        if line:
            lines.append(line)
            emit("progress", text=line[:300])
    _agent.wait()
    ok = _agent.returncode == 0
    text = "\n".join(lines[-3:])
    return ok, text, None, None, (not ok) and bool(LOGIN_HINT.search("\n".join(lines)))


def work(opts, prompt, approvals):
    if opts["worker"] == "qwen":
        return run_qwen(opts, prompt)
    return run_claude(opts, prompt, approvals)


def acceptance(project):
    tool = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "mp-tools", "run-acceptance.js")
    emit("qa_start", type="网页")
    if shutil.which("node") is None or not os.path.exists(tool):
        emit("qa_done", ok=False, text="没法自动验收(缺 node 或验收工具)", count=0)
        return
    p = subprocess.run(["node", tool, project], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    try:
        res = json.loads(p.stdout)
    except ValueError:
        emit("qa_done", ok=False, text="验收工具出错了", count=0)
        return
    for prob in res.get("problems", []):
        emit("qa_item", problem=prob)
    n = len(res.get("problems", []))
    emit("qa_done", ok=bool(res.get("ok")), text="验收通过" if res.get("ok") else "验收发现 %d 个问题" % n,
         coverage="检查了 %d 个文件" % res.get("checked", 0), count=n)

# --- project checks ("体检") -------------------------------------------------------------
# The least that tells whether a project works, picked from what the project holds:
#   a page (index.html at the root)      the acceptance tool (mp-tools/run-acceptance.js)
#   Python tests (test_*.py, tests/)     python3 -m unittest discover
#   package.json with a real "test"      npm test
# Each problem becomes one "qa_item"; the report "验收报告.md" is written in the project.
QA_REPORT = "验收报告.md"
QA_LIMITS = {"fast": {"timeout": 120, "rounds": 1}, "deep": {"timeout": 300, "rounds": 3}}


def _tail(text, n=12):
    lines = [l for l in (text or "").splitlines() if l.strip()]
    return "\n".join(lines[-n:])


def _run_check(cmd, cwd, timeout):
    """(exit code or None on time-out / failed start, output)."""
    env = dict(os.environ, PYTHONPATH=cwd, PYTHONDONTWRITEBYTECODE="1")
    try:
        p = subprocess.run(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           encoding="utf-8", errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "超过 %d 秒没跑完" % timeout
    except OSError as e:
        return None, str(e)
    return p.returncode, (p.stdout or "") + (p.stderr or "")


def _has_python_tests(project):
    if os.path.isdir(os.path.join(project, "tests")):
        return True
    try:
        return any(n.startswith("test_") and n.endswith(".py") for n in os.listdir(project))
    except OSError:
        return False


def _npm_test(project):
    try:
        with open(os.path.join(project, "package.json"), encoding="utf-8") as f:
            script = (json.load(f).get("scripts") or {}).get("test")
    except (OSError, ValueError, AttributeError):
        return False
    return isinstance(script, str) and script.strip() and "no test specified" not in script


def run_checks(project, depth):
    """(kinds checked, problems, coverage text). A problem: {"key", "severity", "dim", "desc"};
    the key stays the same from one run to the next while the problem lasts."""
    timeout = QA_LIMITS[depth]["timeout"]
    kinds, problems, covered = [], [], []
    if os.path.exists(os.path.join(project, "index.html")):
        kinds.append("网页")
        here = os.path.dirname(os.path.abspath(__file__))
        # Deployed beside the engine folder; in the application's resources, inside it.
        tool = next((t for t in (os.path.join(os.path.dirname(here), "mp-tools", "run-acceptance.js"),
                                 os.path.join(here, "mp-tools", "run-acceptance.js")) if os.path.exists(t)), None)
        if shutil.which("node") is None or tool is None:
            problems.append({"key": "page-tool", "severity": "一般", "dim": "网页", "desc": "没法检查网页(缺 node 或验收工具)"})
        else:
            code, out = _run_check(["node", tool, project], project, timeout)
            try:
                res = json.loads(out.strip().splitlines()[-1]) if out.strip() else None
            except ValueError:
                res = None
            if not isinstance(res, dict):
                problems.append({"key": "page-tool", "severity": "一般", "dim": "网页", "desc": "验收工具出错了:" + _tail(out, 3)})
            else:
                for prob in res.get("problems") or []:
                    if isinstance(prob, dict):
                        desc = str(prob.get("title") or prob.get("desc") or "网页有问题")
                        problems.append({"key": "page:" + desc, "severity": "严重", "dim": "网页", "desc": desc})
                covered.append("网页 %d 个文件" % res.get("checked", 0))
    if _has_python_tests(project):
        kinds.append("Python 测试")
        start = "tests" if os.path.isdir(os.path.join(project, "tests")) else "."
        code, out = _run_check([sys.executable, "-m", "unittest", "discover", "-s", start, "-p", "test_*.py"],
                               project, timeout)
        if code != 0:
            problems.append({"key": "python-tests", "severity": "严重", "dim": "测试",
                             "desc": "Python 测试没通过:\n" + _tail(out)})
        covered.append("Python 测试")
    if _npm_test(project):
        kinds.append("npm test")
        if shutil.which("npm") is None:
            problems.append({"key": "npm-tool", "severity": "一般", "dim": "测试", "desc": "没法跑 npm test(没装 npm)"})
        else:
            code, out = _run_check(["npm", "test", "--silent"], project, timeout)
            if code != 0:
                problems.append({"key": "npm-test", "severity": "严重", "dim": "测试", "desc": "npm test 没通过:\n" + _tail(out)})
        covered.append("npm test")
    return kinds, problems, "、".join(covered)


def _shown(p):
    return {k: p[k] for k in ("severity", "dim", "desc")}


def write_qa_report(project, kinds, problems, fixed, coverage):
    lines = ["# 验收报告", "", "- 检查了:" + ("、".join(kinds) or "(没有能自动检查的东西)"), ""]
    lines += ["## 结论", "", "✅ 都通过了" if not problems else "发现 %d 个问题" % len(problems), ""]
    for i, p in enumerate(problems, 1):
        lines.append("%d. 【%s·%s】%s" % (i, p["severity"], p["dim"], p["desc"]))
    if fixed:
        lines += ["", "## 修好了", ""] + ["- ✅ " + d for d in fixed]
    if coverage:
        lines += ["", "覆盖:" + coverage]
    path = os.path.join(project, QA_REPORT)
    fd, tmp = tempfile.mkstemp(prefix=".验收报告.", dir=project)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(tmp, path)
    except OSError:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        return None
    return path


def qa(opts, approvals):
    project, depth = opts["path"], opts["qa_depth"]
    kinds, problems, coverage = run_checks(project, depth)
    emit("qa_start", type="、".join(kinds))
    if not kinds:
        text = "这个项目还没有能自动检查的东西(网页入口 index.html、Python 测试或 npm test)"
        emit("qa_done", ok=False, text=text, coverage="", count=0, remaining=[])
        emit("done", ok=False, text=text)
        return 0
    for p in problems:
        emit("qa_item", problem=_shown(p))
    fixed, extra = [], {}
    if opts["qa"] == "fix" and problems:
        if shutil.which(opts["worker"]) is None:
            emit("error", text="没找到 AI 工程师「%s」,只能先告诉你问题。" % opts["worker"])
        else:
            for rnd in range(QA_LIMITS[depth]["rounds"]):
                emit("qa_update", status="fixing", desc="第 %d 轮" % (rnd + 1))
                prompt = ("体检发现下面这些问题,请逐个修好(改完自己再跑一遍检查确认):\n" +
                          "\n".join("%d. 【%s·%s】%s" % (i, p["severity"], p["dim"], p["desc"])
                                    for i, p in enumerate(problems, 1)))
                ok, text, session, ctx, login = work(opts, prompt, approvals)
                if session:
                    extra["session_id"] = session
                    opts["resume"] = session
                if ctx:
                    extra["ctx_tokens"] = ctx
                if login:
                    emit("need_login", text="AI 工程师还没登录,登录好后我接着修。", **extra)
                    return 0
                kinds, now, coverage = run_checks(project, depth)
                before = {p["key"] for p in problems}
                after = {p["key"] for p in now}
                for p in problems:
                    if p["key"] not in after:
                        fixed.append(p["desc"])
                        emit("qa_update", status="fixed", desc=p["desc"])
                for p in now:
                    if p["key"] not in before:
                        emit("qa_update", status="regression", desc=p["desc"])
                problems = now
                if not problems:
                    break
    report = write_qa_report(project, kinds, problems, fixed, coverage)
    if report:
        emit("qa_report", path=report)
    if problems:
        emit("paste", text="请帮我修这个项目的问题(自动体检发现的):\n" + "\n".join(
            "%d. 【%s·%s】%s" % (i, p["severity"], p["dim"], p["desc"]) for i, p in enumerate(problems, 1)) +
            ("\n完整报告:" + report if report else ""))
    ok = not problems
    if ok:
        text = "体检通过" + (",修好了 %d 处" % len(fixed) if fixed else "")
    else:
        text = "体检发现 %d 个问题" % len(problems) + (",修好了 %d 处" % len(fixed) if fixed else "")
    emit("qa_done", ok=ok, text=text, coverage=coverage, count=len(problems), remaining=[p["desc"] for p in problems])
    emit("done", ok=ok, text=text, **extra)
    return 0


def main(argv):
    opts = parse(argv)
    if opts is None:
        emit("error", text="引擎参数不对")
        emit("done", ok=False, text="没法开始:引擎参数不对。")
        return 2
    if opts["worker"] not in ("claude", "qwen"):
        opts["worker"] = "claude"
    if not os.path.isdir(opts["path"]):
        emit("done", ok=False, text="项目文件夹不见了:" + opts["path"])
        return 1
    if opts["qa"]:
        # A check needs no agent; a fix without one still reports the problems.
        return qa(opts, Approvals())
    if shutil.which(opts["worker"]) is None:
        emit("error", text="没找到 AI 工程师「%s」。请先在终端里安装:%s" % (
            opts["worker"], "npm i -g @anthropic-ai/claude-code" if opts["worker"] == "claude" else "npm i -g @qwen-code/qwen-code"))
        emit("done", ok=False, text="AI 工程师还没装好,装好后再叫我。")
        return 1
    approvals = Approvals()
    plan_path = os.path.join(opts["path"], PLAN_FILE)

    if opts["deliver"]:
        here = os.path.dirname(os.path.abspath(__file__))
        sys.path.insert(0, here)
        sys.dont_write_bytecode = True
        import archetypes
        prompt = archetypes.prompt(opts["deliver"], opts["spec"])
        ok, text, session, ctx, login = work(opts, prompt, approvals)
        if login:
            emit("need_login", text="AI 工程师还没登录,登录好后我接着做。")
            return 0
        acceptance(opts["path"])
        page = os.path.join(opts["path"], "index.html")
        extra = {"open": page} if ok and os.path.exists(page) else {}
        emit("done", ok=ok, text=text or ("网页做好了" if ok else "网页没做成"), session_id=session or "", **extra)
        return 0

    req = opts["request"]
    if opts["check_drift"] and not opts["drift_confirmed"] and os.path.exists(plan_path) and \
            re.search(r"(改成|换成|不要.{0,8}了|重新做|推翻|改做|别做)", req):
        emit("drift", text="你这个要求跟之前定的方案不太一样,是要改方向吗?", summary=req[:60], requirement=req)
        return 0

    if opts["plan"] and opts["worker"] == "claude":
        prompt = ("先不要写代码。为下面的需求写一份开发方案,保存为项目根目录的「%s」:用中文,分步骤,"
                  "每步一个 ## 标题,写清楚做什么、怎么验收。\n需求:%s" % (PLAN_FILE, req))
    else:
        prompt = req
        if opts["drift_confirmed"]:
            prompt = "用户确认改方向,新的要求如下(以此为准,需要的话更新 %s):\n%s" % (PLAN_FILE, req)
    if opts["rollover"]:
        if opts["resume"] and opts["worker"] == "claude":
            # The full session writes down where things stand before a fresh one takes over.
            emit("progress", text="先让工程师把进度记到「%s」…" % PROGRESS_FILE)
            a_ok, _, _, _, a_login = work(dict(opts, rollover=False), ARCHIVE_PROMPT, approvals)
            if a_login:
                emit("need_login", text="AI 工程师还没登录,登录好后我接着做。")
                return 0
            if not a_ok:
                emit("warn", text="进度没记下来,新会话从「%s」和项目文件接着做。" % PLAN_FILE)
        prompt = ("(接着之前的工作做:先读项目里的 %s 和 %s 了解做到哪了,做完这件事后把进度更新到 %s)\n"
                  % (PLAN_FILE, PROGRESS_FILE, PROGRESS_FILE)) + prompt

    ok, text, session, ctx, login = work(opts, prompt, approvals)
    extra = {}
    if session:
        extra["session_id"] = session
    if ctx:
        extra["ctx_tokens"] = ctx
    if login:
        emit("need_login", text="AI 工程师还没登录,登录好后我接着做。", **extra)
        return 0
    if opts["plan"] and opts["worker"] == "claude" and ok:
        try:
            with open(plan_path, encoding="utf-8") as f:
                plan = f.read()
        except OSError:
            plan = ""
        if plan.strip():
            emit("plan", text=plan, **extra)
            return 0
        emit("done", ok=False, text="工程师没把方案写出来,再试一次?", **extra)
        return 0
    emit("done", ok=ok, text=text or ("做完了" if ok else "这步没做成"), **extra)
    return 0


def _on_term(signum, frame):
    if _agent is not None and _agent.poll() is None:
        try:
            _agent.terminate()
        except OSError:
            pass
    os._exit(143)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, _on_term)
    sys.exit(main(sys.argv[1:]))
