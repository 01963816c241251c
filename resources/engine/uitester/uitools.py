"""Pieces the UI-test scripts share: finding the tools, bounded tool calls, private files."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# No call to a tool may hang the test: a frozen application stalls its accessibility calls.
# TAVI_TOOL_TIMEOUT (seconds) shortens the bound for tests of the scripts themselves.
try:
    TOOL_TIMEOUT = max(1.0, float(os.environ.get("TAVI_TOOL_TIMEOUT", "20")))
except ValueError:
    TOOL_TIMEOUT = 20.0


def elemscan_path():
    """The probe beside the scripts (deployed), else $TAVI_ELEMSCAN, else PATH; None when none."""
    beside = os.path.join(HERE, "elemscan")
    if os.path.isfile(beside) and os.access(beside, os.X_OK):
        return beside
    override = os.environ.get("TAVI_ELEMSCAN", "")
    if override and os.path.isfile(override) and os.access(override, os.X_OK):
        return override
    return shutil.which("elemscan")


def run(cmd, timeout=None, binary=False):
    """(exit code, stdout); exit code None when the tool could not start or timed out."""
    timeout = TOOL_TIMEOUT if timeout is None else timeout
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, b"" if binary else "timeout"
    except OSError as e:
        return None, b"" if binary else str(e)
    if binary:
        return p.returncode, p.stdout
    return p.returncode, p.stdout.decode("utf-8", "replace")


def run_json(cmd, timeout=None):
    """(exit code, object or None, raw text)."""
    code, out = run(cmd, timeout)
    if code is None:
        return None, None, out
    try:
        obj = json.loads(out)
    except ValueError:
        return code, None, out
    return code, obj if isinstance(obj, dict) else None, out


def write_private(path, text):
    """Writes a file of the user's own (0600) under a temporary name, then renames it."""
    folder = os.path.dirname(os.path.abspath(path)) or "."
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(tmp, 0o600)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def listing(key, items, problem=None):
    """Prints a listing object; a problem goes to stderr and makes the exit code 1."""
    sys.stdout.write(json.dumps({key: items}, ensure_ascii=False) + "\n")
    sys.stdout.flush()
    if problem:
        sys.stderr.write(problem + "\n")
        return 1
    return 0
