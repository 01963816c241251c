#!/usr/bin/env python3
"""Settings of the auto-iterate hook, and its place in Claude Code's settings.

Every command prints one JSON object, the state document:
  {"state": {"on": bool, "mode": int, "bar": str, "projects": [str]},
   "hook_installed": bool, "stats": {"intercepts": int, "last": str}}
When a command could not do its work, the object also carries "error" (a sentence for
the user) and the exit status is 1; the files stay as they were.

Files, all under ~/.config/auto-iterate (0700), written as temp file + rename, 0600:
  state.json  the settings above ("on", "mode", "bar", "projects"); written here only
  stats.json  {"intercepts": int, "last": str}; written by the hook only
  hook.log    one line per hook decision; appended by the hook

~/.claude/settings.json is changed only after it parses as a JSON object, and only our
own Stop-hook entry (recognised by the hook script's path in its command) is added or
removed; everything else, and the file's mode, is kept.
"""
import json
import os
import shlex
import sys
import tempfile

HOOK_NAME = "auto_iterate_hook.py"
HOOK_MARK = "/.config/auto-iterate/engine/" + HOOK_NAME


def home():
    return os.path.expanduser("~")


def config_dir():
    return os.path.join(home(), ".config", "auto-iterate")


def engine_dir():
    return os.path.join(config_dir(), "engine")


def settings_path():
    return os.path.join(home(), ".claude", "settings.json")


class Refused(Exception):
    """A file we must not change; the message is shown to the user."""


def write_atomic(path, text, mode=0o600):
    folder = os.path.dirname(path)
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, mode)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def read_json(path, default):
    try:
        with open(path, encoding="utf-8") as f:
            value = json.load(f)
    except (OSError, ValueError):
        return default
    return value if isinstance(value, type(default)) else default


def ensure_config_dir():
    os.makedirs(config_dir(), mode=0o700, exist_ok=True)


def load_state():
    raw = read_json(os.path.join(config_dir(), "state.json"), {})
    projects = raw.get("projects")
    projects = [p for p in projects if isinstance(p, str) and p] if isinstance(projects, list) else []
    mode = raw.get("mode")
    bar = raw.get("bar")
    return {
        "on": raw.get("on") is True,
        "mode": mode if isinstance(mode, int) and not isinstance(mode, bool) and mode in (0, 1) else 0,
        "bar": bar if isinstance(bar, str) and bar in ("high", "low") else "low",
        "projects": projects,
    }


def save_state(state):
    ensure_config_dir()
    write_atomic(os.path.join(config_dir(), "state.json"), json.dumps(state, ensure_ascii=False, indent=2) + "\n")


def load_stats():
    raw = read_json(os.path.join(config_dir(), "stats.json"), {})
    n = raw.get("intercepts")
    last = raw.get("last")
    return {"intercepts": n if isinstance(n, int) and not isinstance(n, bool) and n >= 0 else 0,
            "last": last if isinstance(last, str) else ""}


# --- Claude Code's settings -------------------------------------------------------

def hook_command():
    return "python3 " + shlex.quote(os.path.join(engine_dir(), HOOK_NAME))


def is_ours(entry):
    return isinstance(entry, dict) and isinstance(entry.get("command"), str) and HOOK_MARK in entry["command"]


def read_settings(must_parse):
    """(settings object, exists, mode). A file that is not a JSON object raises Refused
    when must_parse, else gives None."""
    path = settings_path()
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return {}, False, 0o600
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        value = json.loads(text) if text.strip() else {}
    except (OSError, ValueError) as e:
        if must_parse:
            raise Refused("Claude Code 的设置文件 %s 读不懂(%s),没有改动它。请先修好它再试。" % (path, e))
        return None, True, st.st_mode & 0o7777
    if not isinstance(value, dict):
        if must_parse:
            raise Refused("Claude Code 的设置文件 %s 不是一个 JSON 对象,没有改动它。" % path)
        return None, True, st.st_mode & 0o7777
    return value, True, st.st_mode & 0o7777


def stop_groups(settings, must_be_valid):
    hooks = settings.get("hooks")
    if hooks is None:
        return None
    if not isinstance(hooks, dict):
        if must_be_valid:
            raise Refused("Claude Code 设置里的 \"hooks\" 不是对象,没有改动它。")
        return None
    stop = hooks.get("Stop")
    if stop is None:
        return None
    if not isinstance(stop, list):
        if must_be_valid:
            raise Refused("Claude Code 设置里的 \"hooks.Stop\" 不是列表,没有改动它。")
        return None
    return stop


def hook_installed():
    settings, _, _ = read_settings(False)
    if settings is None:
        return False
    stop = stop_groups(settings, False) or []
    return any(isinstance(g, dict) and isinstance(g.get("hooks"), list) and any(is_ours(h) for h in g["hooks"])
               for g in stop)


def without_ours(stop):
    """The Stop groups without our entries; a group left empty by that goes too."""
    out = []
    for group in stop:
        if isinstance(group, dict) and isinstance(group.get("hooks"), list) and any(is_ours(h) for h in group["hooks"]):
            rest = [h for h in group["hooks"] if not is_ours(h)]
            if rest:
                out.append(dict(group, hooks=rest))
        else:
            out.append(group)
    return out


def write_settings(settings, mode):
    # A settings file linked from elsewhere (a dotfiles folder) stays a link: the file
    # it points at is the one replaced.
    path = os.path.realpath(settings_path())
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    write_atomic(path, json.dumps(settings, ensure_ascii=False, indent=2) + "\n", mode)


def install_global():
    settings, _, mode = read_settings(True)
    stop = stop_groups(settings, True)
    groups = without_ours(stop or [])
    groups.append({"hooks": [{"type": "command", "command": hook_command(), "timeout": 180}]})
    hooks = dict(settings.get("hooks") or {})
    hooks["Stop"] = groups
    settings = dict(settings)
    settings["hooks"] = hooks
    write_settings(settings, mode)


def uninstall_global():
    settings, exists, mode = read_settings(True)
    if not exists:
        return
    stop = stop_groups(settings, True)
    if stop is None:
        return
    groups = without_ours(stop)
    if len(groups) == len(stop) and groups == stop:
        return
    hooks = dict(settings["hooks"])
    if groups:
        hooks["Stop"] = groups
    else:
        del hooks["Stop"]
    settings = dict(settings)
    if hooks:
        settings["hooks"] = hooks
    else:
        del settings["hooks"]
    write_settings(settings, mode)


# --- commands ---------------------------------------------------------------------

def document():
    return {"state": load_state(), "hook_installed": hook_installed(), "stats": load_stats()}


def folder_arg(args):
    if len(args) != 1 or not args[0].strip():
        raise Refused("需要一个目录路径。")
    return os.path.normpath(os.path.abspath(os.path.expanduser(args[0])))


def choice(args, allowed):
    if len(args) != 1 or args[0] not in allowed:
        raise Refused("参数只能是 " + " / ".join(allowed) + "。")
    return args[0]


def run(command, args):
    if command == "status":
        return
    if command == "install-global":
        install_global()
    elif command == "uninstall-global":
        uninstall_global()
    elif command == "set-on":
        state = load_state()
        state["on"] = choice(args, ("1", "0")) == "1"
        save_state(state)
    elif command == "set-mode":
        state = load_state()
        state["mode"] = int(choice(args, ("1", "0")))
        save_state(state)
    elif command == "set-bar":
        state = load_state()
        state["bar"] = choice(args, ("high", "low"))
        save_state(state)
    elif command == "add-project":
        path = folder_arg(args)
        if not os.path.isdir(path):
            raise Refused("目录不存在:" + path)
        state = load_state()
        if path not in state["projects"]:
            state["projects"].append(path)
            save_state(state)
    elif command == "remove-project":
        path = folder_arg(args)
        state = load_state()
        if path in state["projects"]:
            state["projects"] = [p for p in state["projects"] if p != path]
            save_state(state)
    else:
        raise Refused("不认识的命令:" + command)


def main(argv):
    if not argv:
        print("用法: manage.py status|install-global|uninstall-global|set-on 1|0|set-mode 1|0|"
              "set-bar high|low|add-project 路径|remove-project 路径", file=sys.stderr)
        return 2
    error = None
    try:
        run(argv[0], argv[1:])
    except Refused as e:
        error = str(e)
    except OSError as e:
        error = "写文件失败:%s" % e
    doc = document()
    if error:
        doc["error"] = error
        print(error, file=sys.stderr)
    print(json.dumps(doc, ensure_ascii=False))
    return 1 if error else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
